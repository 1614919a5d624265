// Starts the programs the page tests need (vesk-devserver, vesk-harness,
// Debian's chromium) in private folders and stops them again.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, mkdirSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = dirname(fileURLToPath(import.meta.url));
export const binDir = process.env.ORVANE_BIN_DIR || resolve(here, '../../build/bin');

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Runs a program and waits until a line of its standard output matches re;
// gives the child and the match.
export function startProgram(cmd, args, env, re, timeoutMs = 20000) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const lines = [];
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${cmd}: no line matching ${re} in ${timeoutMs} ms:\n${lines.join('\n')}`));
    }, timeoutMs);
    child.stderr.on('data', (d) => { if (process.env.ORVANE_TEST_VERBOSE) process.stderr.write(d); });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${cmd} ended (${code}) before it was ready:\n${lines.join('\n')}`));
    });
    const rl = createInterface({ input: child.stdout });
    child.lines = lines;
    rl.on('line', (line) => {
      lines.push(line);
      const m = re.exec(line);
      if (m && !child.ready) {
        child.ready = true;
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolvePromise({ child, match: m });
      }
    });
  });
}

// Runs a program to its end; rejects when it fails.
export function runProgram(cmd, args, env = process.env) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolvePromise(out) : reject(new Error(`${cmd} exited ${code}:\n${out}`))));
  });
}

export function stop(child) {
  return new Promise((resolvePromise) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolvePromise();
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => { clearTimeout(timer); resolvePromise(); });
    child.kill('SIGTERM');
  });
}

export function exited(child, timeoutMs = 10000) {
  return new Promise((resolvePromise) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolvePromise(child.exitCode);
    const timer = setTimeout(() => resolvePromise(null), timeoutMs);
    child.once('exit', (code) => { clearTimeout(timer); resolvePromise(code); });
  });
}

// The game accounts the devserver's login service knows.
export const ACCOUNTS = [
  { name: 'alice', password: 'a-pw', authId: 501, token: 'tok-alice', storeTicket: 'st-alice' },
  { name: 'bob', password: 'b-pw', authId: 502, token: 'tok-bob', storeTicket: 'st-bob' },
  { name: 'carol', password: 'c-pw', authId: 503, token: 'tok-carol', storeTicket: 'st-carol' },
  { name: 'dora', password: 'd-pw', authId: 504, code: 'banned' },
];

// What the launcher is told about the game server and the store.
export const GAME_SERVER = '127.0.0.1';
export const GAME_PORT = 9010;
export const STORE_URL = 'https://play.vesk-orvane.example/shop?lang=en';

// The development server with its state folder (service documents and the
// login accounts). opts.files adds files to (or replaces files of) the
// published game; opts.packs publishes optional packs with it, each
// { id, name, description, files }.
export async function startDevserver(opts = {}) {
  const dir = tempDir('orvane-e2e-dev-');
  const store = join(dir, 'store');
  const state = join(dir, 'state');
  mkdirSync(store, { recursive: true });
  mkdirSync(state, { recursive: true });
  writeFileSync(join(state, 'accounts.json'), JSON.stringify({ accounts: ACCOUNTS }));
  // The addresses are printed first, the state folder last.
  const { child } = await startProgram(join(binDir, 'vesk-devserver'),
    ['--store', store, '--state', state, '--listen', '127.0.0.1:0', '--tls-listen', '127.0.0.1:0'],
    { ...process.env }, /^state: /);
  const line = (key) => {
    const l = child.lines.find((x) => x.startsWith(key + ': '));
    if (!l) throw new Error(`vesk-devserver printed no ${key} line:\n${child.lines.join('\n')}`);
    return l.slice(key.length + 2);
  };
  const base = line('http');
  const tlsBase = line('https');
  const ca = line('ca');
  // A small game published as version 1, so that the page's start update has
  // something real to install. Its client is the stand-in game program, so
  // that Play starts a real process.
  const src = join(dir, 'game-src');
  const files = {
    'Client.exe': readFileSync(join(binDir, 'vesk-fakeclient')),
    'data/textures.pak': 'x'.repeat(300000),
    'data/sounds.pak': 'y'.repeat(120000),
    'ressystem/Option.mco': 'o'.repeat(64),
    ...(opts.files || {}),
  };
  const write = (root, tree) => {
    for (const [rel, content] of Object.entries(tree)) {
      mkdirSync(dirname(join(root, rel)), { recursive: true });
      writeFileSync(join(root, rel), content);
    }
  };
  write(src, files);
  const packArgs = [];
  for (const p of opts.packs || []) {
    const pdir = join(dir, 'pack-' + p.id);
    write(pdir, p.files);
    packArgs.push('--pack', p.id + '=' + pdir);
    if (p.name) packArgs.push('--pack-name', p.id + '=' + p.name);
    if (p.description) packArgs.push('--pack-description', p.id + '=' + p.description);
  }
  await runProgram(join(binDir, 'vesk-publish'),
    ['--src', src, '--out', store, '--version', '1', '--base-url', base + '/store', ...packArgs]);
  return {
    child, base, tlsBase, ca, state, store, files,
    writeDoc(name, text) { writeFileSync(join(state, name), text); },
    async faults(path, answers) {
      const r = await fetch(base + '/_control/faults', { method: 'POST', body: JSON.stringify({ path, answers }) });
      if (!r.ok) throw new Error('faults: ' + (await r.text()));
    },
    async clearFaults() {
      const r = await fetch(base + '/_control/faults', { method: 'DELETE' });
      if (!r.ok) throw new Error('faults: ' + (await r.text()));
    },
    // The request log entries after seq.
    async requests(since = 0) {
      const r = await fetch(base + '/_control/log?since=' + since);
      return (await r.json()).requests;
    },
    async close() { await stop(child); rmSync(dir, { recursive: true, force: true }); },
  };
}

// The environment of a launcher (or harness) aimed at the devserver, in a
// private home.
export function launcherEnv(dev, home, extra = {}) {
  mkdirSync(join(home, 'run'), { recursive: true, mode: 0o700 });
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith('ORVANE_')) delete env[k];
  return {
    ...env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
    ORVANE_GAME_DIR: join(home, 'game'),
    ORVANE_CLIENT_CONFIG_URL: dev.base + '/api/v1/client-config',
    ORVANE_NEWS_URL: dev.base + '/launcher/news.json',
    ORVANE_STATUS_URL: dev.base + '/api/v1/status',
    ORVANE_MANIFEST_URL: dev.base + '/launcher/manifest.json',
    ORVANE_WEB_URL: dev.base,
    // Credentials and tokens only travel over HTTPS: the devserver's TLS
    // listener, trusted through its own CA.
    ORVANE_AUTH_URL: dev.tlsBase + '/api/v1/auth/login',
    ORVANE_BEAT_URL: dev.tlsBase + '/api/v1/ac/beat',
    ORVANE_EVENT_URL: dev.base + '/api/v1/launcher/event',
    ORVANE_SELFUPDATE_URL: dev.base + '/launcher',
    ORVANE_GAME_SERVER: GAME_SERVER,
    ORVANE_GAME_PORT: String(GAME_PORT),
    ORVANE_STORE_URL: STORE_URL,
    SSL_CERT_FILE: dev.ca,
    VESK_FAKECLIENT_LOG: join(home, 'clients.log'),
    ...extra,
  };
}

// A harness and its address: url is the page's (with the run's token, as the
// harness prints it), base the address without it; request() reaches one of
// its own endpoints ("_window", "_emit") with the token, as the page does.
export async function startHarness(env) {
  const { child, match } = await startProgram(join(binDir, 'vesk-harness'), [], env,
    /^harness: (http:\/\/\S+\/)\?token=([0-9a-f]{32})$/);
  const [url, base, token] = [match[1] + '?token=' + match[2], match[1], match[2]];
  const request = (path, init = {}) => fetch(base + path, {
    ...init, headers: { ...(init.headers || {}), 'X-Orvane-Token': token },
  });
  return { child, url, base, token, request };
}

export const chromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export function haveChromium() {
  return existsSync('/usr/bin/chromium');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it gives a truthy value; the last value after ms.
export async function until(fn, ms = 15000) {
  const end = Date.now() + ms;
  let v = await fn();
  while (!v && Date.now() < end) {
    await sleep(50);
    v = await fn();
  }
  return v;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The records the stand-in client wrote to its log, one per start.
export function clientRecords(l) {
  if (!existsSync(l.log)) return [];
  return readFileSync(l.log, 'utf8').split('\n').filter((x) => x).map((x) => JSON.parse(x));
}

// The password the Secret Service holds for an account of the live
// environment, as another client of the store (secret-tool) sees it; null
// when there is none.
export function storedSecret(name) {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', 'VeskOrvane', 'username', 'password:' + name],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
}

// Ends the stand-in clients a launcher l ({ game, log }) started: asks them to
// stop, then signals them; whether every one has gone within 10 s.
export async function endClients(l) {
  const pids = clientRecords(l).map((r) => r.pid);
  if (existsSync(l.game)) writeFileSync(join(l.game, 'fakeclient.stop'), '');
  for (const pid of pids) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
  }
  return until(() => pids.every((pid) => !alive(pid)), 10000);
}
