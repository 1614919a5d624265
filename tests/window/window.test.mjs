// vesk-launcher in a real X display (Xvfb) with the devserver behind it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startDevserver, launcherEnv, tempDir, stop, exited, binDir, until, alive } from '../e2e/servers.mjs';
import { startXvfb, screenshot, countColour, distinctColours, xdotool } from './xvfb.mjs';

const artifacts = process.env.ORVANE_ARTIFACTS;
let xvfb, dev, home, exeDir, env;

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  xvfb = await startXvfb();
  dev = await startDevserver();
  home = tempDir('orvane-window-');
  // A copy of the launcher, so that its debug log lands in the test's folder.
  exeDir = join(home, 'bin');
  mkdirSync(exeDir);
  copyFileSync(join(binDir, 'vesk-launcher'), join(exeDir, 'vesk-launcher'));
  env = launcherEnv(dev, home, { DISPLAY: xvfb.display, ORVANE_DEBUG: '1', NO_AT_BRIDGE: '1' });
});

after(async () => {
  if (dev) await dev.close();
  if (xvfb) xvfb.child.kill('SIGTERM');
  if (home) rmSync(home, { recursive: true, force: true });
});

// Starts the launcher; resolves once its page reported the first paint.
function startLauncher() {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const child = spawn(join(exeDir, 'vesk-launcher'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const lines = [];
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('no first paint:\n' + lines.join('\n'))); }, 30000);
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`launcher ended (${code}):\n` + lines.join('\n'))); });
    createInterface({ input: child.stderr }).on('line', (line) => {
      lines.push(line);
      if (/launcher: first paint after \d+ ms/.test(line) && !child.painted) {
        child.painted = true;
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolve({ child, lines, ms: Date.now() - started });
      }
    });
  });
}

function debugLog() {
  return readFileSync(join(exeDir, 'launcher-debug.log'), 'utf8');
}

async function waitForLog(re, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (re.test(debugLog())) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

test('the window shows the page, hands a second start over and ends when closed', async () => {
  const { child } = await startLauncher();
  try {
    // The frameless window: one top-level window with the debug title, 860 x 560.
    const id = xdotool(xvfb.display, 'search', '--sync', '--name', '^Vesk Orvane - DEBUG$').split('\n')[0];
    const geo = xdotool(xvfb.display, 'getwindowgeometry', '--shell', id);
    const g = Object.fromEntries(geo.split('\n').map((l) => l.split('=')));
    assert.equal(Number(g.WIDTH), 860);
    assert.equal(Number(g.HEIGHT), 560);
    const rect = { x: Number(g.X), y: Number(g.Y), w: 860, h: 560 };

    // Let the start sequence settle, then look at the screen.
    await new Promise((r) => setTimeout(r, 1500));
    const img = screenshot(xvfb.display, join(artifacts, 'launcher-window.png'));
    const area = rect.w * rect.h;
    const dark = countColour(img, [13, 17, 23], 6, rect);
    assert.ok(dark > area * 0.05, `dark background: ${dark} of ${area} pixels`);
    assert.ok(distinctColours(img, rect) > 200, 'a drawn page, not a blank window');
    // The gold of the logo and the Play button.
    assert.ok(countColour(img, [242, 177, 52], 40, rect) > 200, 'gold present');
    // Outside the window the screen stays black.
    assert.equal(countColour(img, [0, 0, 0], 0, { x: 0, y: 0, w: 100, h: 50 }), 5000);

    // A second start tells the running window and ends.
    const second = spawn(join(exeDir, 'vesk-launcher'), [], { env, stdio: 'ignore' });
    assert.equal(await exited(second, 20000), 0);
    assert.ok(await waitForLog(/instance: second start - bringing this window to the front/), debugLog());
    assert.match(debugLog(), /instance: another launcher is running - no self-update, no migration; handing over to it/);

    // The page's close button closes the window and the process ends.
    xdotool(xvfb.display, 'mousemove', String(rect.x + 860 - 25), String(rect.y + 24), 'click', '1');
    assert.equal(await exited(child, 15000), 0);
  } finally {
    await stop(child);
  }
  const log = debugLog();
  assert.match(log, /=== launcher debug session start \(pid \d+\) ===/);
  assert.match(log, /client config: nothing to apply/);
  // The first launcher runs the background updates (on unless ORVANE_BG_UPDATE
  // switches them off); the second one handed over before starting anything.
  assert.match(log, /bgupdate: on/);
  assert.doesNotMatch(log, /bgupdate: off/);
});

// --- The server switch: a real restart into the other environment.

// A launcher of its own (copy, home and game folders per environment) for
// the switch tests: no game-folder override, so each environment uses its own
// folder under ~/Games.
// With developer set, a ".orvane-dev" marker beside the copy makes it a developer's
// launcher, whose Settings offer the Server page on every server.
function switchWorld(name, prefs, developer = false) {
  const h = join(home, name);
  const bin = join(h, 'bin');
  mkdirSync(join(h, 'config', 'VeskOrvane'), { recursive: true });
  mkdirSync(bin, { recursive: true });
  copyFileSync(join(binDir, 'vesk-launcher'), join(bin, 'vesk-launcher'));
  if (developer) writeFileSync(join(bin, '.orvane-dev'), '');
  writeFileSync(join(h, 'config', 'VeskOrvane', 'launcher.json'), JSON.stringify(prefs));
  // No session bus: the credential store fails at once instead of asking for
  // a keyring password on the test's display.
  const e = launcherEnv(dev, h, {
    DISPLAY: xvfb.display, ORVANE_DEBUG: '1', NO_AT_BRIDGE: '1', DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + join(h, 'no-bus'),
  });
  delete e.ORVANE_GAME_DIR;
  return {
    home: h, bin, env: e, clients: join(h, 'clients.log'),
    log: () => (existsSync(join(bin, 'launcher-debug.log')) ? readFileSync(join(bin, 'launcher-debug.log'), 'utf8') : ''),
    // The launcher processes that wrote the log, in order, each with its lines.
    sessions() {
      const out = [];
      for (const line of this.log().split('\n')) {
        const m = /=== launcher debug session start \(pid (\d+)\) ===/.exec(line);
        if (m) out.push({ pid: Number(m[1]), lines: [] });
        else if (out.length) out[out.length - 1].lines.push(line);
      }
      return out;
    },
  };
}

function spawnLauncher(w) {
  return spawn(join(w.bin, 'vesk-launcher'), [], { env: w.env, stdio: 'ignore' });
}

// Waits for session n (0-based) of w to have painted its page and finished
// its start update; gives the session.
async function sessionReady(w, n) {
  const s = await until(() => {
    const all = w.sessions();
    const cur = all[n];
    return cur && cur.lines.some((l) => /launcher: first paint after/.test(l)) &&
      cur.lines.some((l) => /update: (done|ERROR)/.test(l)) ? cur : null;
  }, 30000);
  assert.ok(s, `session ${n} did not come up:\n${w.log()}`);
  return s;
}

const configLine = (s) => s.lines.find((l) => / config: env=/.test(l)) || '';

// The launcher's window on the screen.
function windowRect() {
  const id = xdotool(xvfb.display, 'search', '--sync', '--onlyvisible', '--name', '^Vesk Orvane - DEBUG$').split('\n')[0];
  const g = Object.fromEntries(xdotool(xvfb.display, 'getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), w: 860, h: 560 };
}

// The test-server banner's gold "Back to Live" button: the columns of the
// top bar (right of the logo) that are mostly solid gold, which the
// banner's gold text is not; null when there are none.
function backToLive(img, rect) {
  const gold = (x, y) => {
    const i = (y * img.width + x) * 3;
    return Math.abs(img.data[i] - 242) <= 6 && Math.abs(img.data[i + 1] - 177) <= 6 && Math.abs(img.data[i + 2] - 52) <= 6;
  };
  const cols = [];
  for (let x = rect.x + 200; x < rect.x + 620; x++) {
    let n = 0;
    for (let y = rect.y + 4; y < rect.y + 44; y++) if (gold(x, y)) n++;
    if (n >= 12) cols.push(x);
  }
  // The widest run of neighbouring columns.
  let best = [0, -1];
  for (let a = 0; a < cols.length;) {
    let b = a;
    while (b + 1 < cols.length && cols[b + 1] === cols[b] + 1) b++;
    if (b - a > best[1] - best[0]) best = [a, b];
    a = b + 1;
  }
  if (best[1] - best[0] < 20) return null;
  const x = Math.round((cols[best[0]] + cols[best[1]]) / 2);
  const ys = [];
  for (let y = rect.y + 4; y < rect.y + 44; y++) if (gold(x, y) || gold(x + 3, y) || gold(x - 3, y)) ys.push(y);
  return { x, y: Math.round((ys[0] + ys[ys.length - 1]) / 2) };
}

const click = (x, y) => xdotool(xvfb.display, 'mousemove', String(x), String(y), 'click', '1');
const settle = () => new Promise((r) => setTimeout(r, 1500));

test('switching to live from the test banner restarts the launcher on the other server', async () => {
  const w = switchWorld('switch', { environment: 'staging' });
  const first = spawnLauncher(w);
  let pids = [first.pid];
  try {
    const s0 = await sessionReady(w, 0);
    assert.equal(s0.pid, first.pid);
    assert.match(configLine(s0), new RegExp(`config: env="staging" gameDir="${join(w.home, 'Games', 'Vesk Orvane \\(Test\\)')}"`));
    const rect = windowRect();
    await settle();
    const img = screenshot(xvfb.display, join(artifacts, 'launcher-test-server.png'));
    const button = backToLive(img, rect);
    assert.ok(button, 'the test-server banner is not shown');

    // Back to Live: the answer first, the window closes half a second later
    // and the process ends; a new launcher process comes up on live.
    const clicked = Date.now();
    click(button.x, button.y);
    assert.ok(await until(() => /env: quitting to restart into the new environment/.test(w.log()), 10000), w.log());
    assert.equal(await exited(first, 15000), 0);
    assert.ok(Date.now() - clicked >= 450, 'the window closed before the half second');
    const s1 = await sessionReady(w, 1);
    pids.push(s1.pid);
    assert.notEqual(s1.pid, first.pid);
    assert.ok(alive(s1.pid));
    assert.match(configLine(s1), new RegExp(`config: env="production" gameDir="${join(w.home, 'Games', 'Vesk Orvane')}"`));
    assert.ok(existsSync(join(w.home, 'Games', 'Vesk Orvane', 'Client.exe')), 'the live folder was not installed');
    assert.match(s0.lines.join('\n') + w.sessions()[0].lines.join('\n'), /env: switched to "production" \(takes effect on restart\)/);
    // The new process is the primary: it waited for the old one's lock.
    assert.ok(s1.lines.some((l) => /bgupdate: on/.test(l)), s1.lines.join('\n'));
    await settle();
    const img2 = screenshot(xvfb.display, join(artifacts, 'launcher-after-switch.png'));
    assert.equal(backToLive(img2, windowRect()), null, 'the live launcher shows the test banner');

    // Closing the new window ends it without another restart.
    const r = windowRect();
    click(r.x + 860 - 25, r.y + 24);
    assert.ok(await until(() => !alive(s1.pid), 15000), 'the restarted launcher did not close');
    await new Promise((res) => setTimeout(res, 1500));
    assert.equal(w.sessions().length, 2);
  } finally {
    for (const pid of pids) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
    }
    await stop(first);
  }
});

test('with a game running the switch is stored, not restarted, and the next start uses it', async () => {
  const w = switchWorld('busy', { environment: 'staging', accounts: { staging: ['alice', 'bob'] } });
  const first = spawnLauncher(w);
  let clientPid = 0;
  const game = join(w.home, 'Games', 'Vesk Orvane (Test)');
  try {
    await sessionReady(w, 0);
    const rect = windowRect();
    await settle();
    // Sign in and play from the sign-in card.
    click(rect.x + 150, rect.y + 324);
    xdotool(xvfb.display, 'key', 'ctrl+a');
    xdotool(xvfb.display, 'type', '--delay', '15', 'alice');
    click(rect.x + 150, rect.y + 369);
    xdotool(xvfb.display, 'key', 'ctrl+a');
    xdotool(xvfb.display, 'type', '--delay', '15', 'a-pw');
    xdotool(xvfb.display, 'key', 'Return');
    const rec = await until(() => (existsSync(w.clients) ? readFileSync(w.clients, 'utf8').trim() : ''), 30000);
    assert.ok(rec, 'the game client did not start:\n' + w.log());
    clientPid = JSON.parse(rec.split('\n')[0]).pid;

    // The accounts view over the running game, for the eye.
    await settle();
    click(rect.x + 727, rect.y + 24);
    await settle();
    const view = screenshot(xvfb.display, join(artifacts, 'accounts-view.png'));
    assert.ok(countColour(view, [76, 175, 125], 30, rect) > 300, 'no in-game card outlined in green');
    assert.ok(distinctColours(view, rect) > 200);
    xdotool(xvfb.display, 'key', 'Escape');
    await settle();

    // Back to Live while the game runs: stored, no restart.
    const img = screenshot(xvfb.display, join(artifacts, 'launcher-switch-refused.png'));
    const button = backToLive(img, rect);
    assert.ok(button, 'the test-server banner is not shown');
    click(button.x, button.y);
    assert.ok(await until(() => /env: not restarting - 0 operation\(s\) in progress, 1 game client\(s\) running/.test(w.log()), 10000),
      w.log());
    assert.match(w.log(), /env: switched to "production" \(takes effect on restart\)/);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(first.exitCode, null, 'the launcher quit while a game runs');
    assert.equal(w.sessions().length, 1);
    assert.equal(JSON.parse(readFileSync(join(w.home, 'config', 'VeskOrvane', 'launcher.json'), 'utf8')).environment, 'production');

    // The game ends; closing the window now ends the launcher for good.
    writeFileSync(join(game, 'fakeclient.stop'), '');
    process.kill(clientPid, 'SIGTERM');
    assert.ok(await until(() => !alive(clientPid), 10000));
    await settle();
    screenshot(xvfb.display, join(artifacts, 'launcher-switch-stored.png'));
    click(rect.x + 860 - 25, rect.y + 24);
    assert.equal(await exited(first, 15000), 0, w.log());
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(w.sessions().length, 1, 'the launcher restarted although nothing asked it to');

    // The next start comes up on the stored environment.
    const next = spawnLauncher(w);
    try {
      const s1 = await sessionReady(w, 1);
      assert.match(configLine(s1), /config: env="production"/);
      const r = windowRect();
      click(r.x + 860 - 25, r.y + 24);
      assert.equal(await exited(next, 15000), 0);
    } finally {
      await stop(next);
    }
  } finally {
    if (clientPid) {
      try { process.kill(clientPid, 'SIGTERM'); } catch { /* gone */ }
    }
    await stop(first);
  }
});

// Settings → Server → "Play on" moved by `step` options, then Save, all from
// the keyboard: the gear opens the dialog with the focus on its first tab, End
// selects the last tab (Server), and Tab cycles through the close button, the
// choice, Cancel and Save.
function switchFromSettings(rect, step) {
  click(rect.x + 762, rect.y + 24);
  const keys = (...k) => xdotool(xvfb.display, 'key', '--delay', '150', ...k);
  return new Promise((r) => setTimeout(r, 800)).then(() => {
    keys('End', 'Tab', 'Tab');
    keys(step > 0 ? 'Down' : 'Up');
    return new Promise((r) => setTimeout(r, 300));
  }).then(() => {
    // The focused choice stays dark with light text (a native menu list
    // would turn light and hide its text).
    const img = screenshot(xvfb.display, join(artifacts, `settings-server-${step > 0 ? 'test' : 'live'}.png`));
    const choice = { x: rect.x + 612, y: rect.y + 112, w: 130, h: 26 };
    assert.ok(countColour(img, [11, 16, 22], 10, choice) > choice.w * choice.h * 0.5, 'the focused server choice is not dark');
    keys('Tab', 'Tab', 'Return');
  });
}

test('switching live to test and back through the Settings dialog restarts the launcher each time', async () => {
  const w = switchWorld('settings-switch', { environment: 'production' }, true);
  const first = spawnLauncher(w);
  const pids = [first.pid];
  const live = join(w.home, 'Games', 'Vesk Orvane');
  const testDir = join(w.home, 'Games', 'Vesk Orvane (Test)');
  try {
    const s0 = await sessionReady(w, 0);
    assert.match(configLine(s0), new RegExp(`config: env="production" gameDir="${live}"`));
    await settle();

    // Live → Test: the answer first, the window closes half a second later,
    // and a new process comes up on the test server with its own folder.
    const clicked = Date.now();
    await switchFromSettings(windowRect(), 1);
    assert.ok(await until(() => /env: quitting to restart into the new environment/.test(w.log()), 10000), w.log());
    assert.equal(await exited(first, 15000), 0);
    assert.ok(Date.now() - clicked >= 450, 'the window closed before the half second');
    assert.match(w.log(), /env: switched to "staging"/);
    const s1 = await sessionReady(w, 1);
    pids.push(s1.pid);
    assert.notEqual(s1.pid, first.pid);
    assert.match(configLine(s1), new RegExp(`config: env="staging" gameDir="${testDir.replace(/[()]/g, '\\$&')}"`));
    assert.ok(existsSync(join(testDir, 'Client.exe')), 'the test folder was not installed:\n' + s1.lines.join('\n'));
    assert.equal(JSON.parse(readFileSync(join(w.home, 'config', 'VeskOrvane', 'launcher.json'), 'utf8')).environment, 'staging');
    assert.ok(s1.lines.some((l) => /bgupdate: on/.test(l)), 'the restarted launcher is not the primary:\n' + s1.lines.join('\n'));
    await settle();
    screenshot(xvfb.display, join(artifacts, 'launcher-settings-test.png'));

    // Test → Live, the same way.
    await switchFromSettings(windowRect(), -1);
    assert.ok(await until(() => w.sessions().length >= 3, 15000), 'no restart back to live:\n' + w.log());
    assert.ok(await until(() => !alive(s1.pid), 15000), 'the test-server launcher did not end');
    const s2 = await sessionReady(w, 2);
    pids.push(s2.pid);
    assert.match(configLine(s2), new RegExp(`config: env="production" gameDir="${live}"`));
    assert.equal(JSON.parse(readFileSync(join(w.home, 'config', 'VeskOrvane', 'launcher.json'), 'utf8')).environment, 'production');

    const r = windowRect();
    click(r.x + 860 - 25, r.y + 24);
    assert.ok(await until(() => !alive(s2.pid), 15000), 'the live launcher did not close');
    await new Promise((res) => setTimeout(res, 1500));
    assert.equal(w.sessions().length, 3);
  } finally {
    for (const pid of pids) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
    }
    await stop(first);
  }
});
