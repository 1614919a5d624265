// Sign-in and play end to end: the page in Debian's chromium, vesk-harness
// (the launcher's shell App) signing in against vesk-devserver's HTTPS login,
// passwords in the real Secret Service of the suite's private D-Bus session
// (tests/e2e/run), and vesk-fakeclient started as the game's "Client.exe".
// Every test has its own harness and home; every client a test starts is
// stopped by its cleanup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { realpathSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import {
  startDevserver, startHarness, launcherEnv, tempDir, stop, chromiumArgs, ACCOUNTS, GAME_SERVER, GAME_PORT,
  STORE_URL, sleep, until, alive, storedSecret, clientRecords,
  endClients,
} from './servers.mjs';

let dev, browser;

before(async () => {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
    throw new Error('play tests need the private D-Bus session with gnome-keyring of tests/e2e/run');
  }
  dev = await startDevserver();
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
});

after(async () => {
  if (browser) await browser.close();
  if (dev) await dev.close();
});

const account = (name) => ACCOUNTS.find((a) => a.name === name);
// One launcher in a private home, and its cleanup: every client it started
// is ended before the harness stops.
async function openLauncher(t, extra = {}) {
  const home = tempDir('orvane-e2e-play-');
  // E2E_DEBUG=1 turns on the launcher's debug log (beside the harness
  // program, shared by every harness of the run) to look into a failure.
  const debug = process.env.E2E_DEBUG ? { ORVANE_DEBUG: '1' } : {};
  const harness = await startHarness(launcherEnv(dev, home, { ...debug, ...extra }));
  const l = { home, harness, url: harness.url, game: join(home, 'game'), log: join(home, 'clients.log'), pages: [] };
  t.after(async () => {
    for (const p of l.pages) await p.close().catch(() => {});
    const gone = await endClients(l);
    await stop(harness.child);
    rmSync(home, { recursive: true, force: true });
    assert.ok(gone, 'a game client outlived its test');
  });
  return l;
}

// The launcher's page, with the bridge events it receives recorded in
// window.__seen.
async function openPage(l) {
  const page = await browser.newPage({ viewport: { width: 860, height: 560 } });
  l.pages.push(page);
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(String(e)));
  await page.goto(l.url);
  await page.waitForFunction(() => window.orvane && typeof window.orvane.on === 'function');
  await page.evaluate(() => {
    window.__seen = [];
    for (const name of ['clients:changed', 'game:exited', 'accounts:played']) {
      window.orvane.on(name, (payload) => window.__seen.push({ name, payload }));
    }
  });
  return page;
}

async function reload(page) {
  await page.reload();
  await page.waitForFunction(() => window.orvane && typeof window.orvane.on === 'function');
  await page.evaluate(() => {
    window.__seen = [];
    for (const name of ['clients:changed', 'game:exited', 'accounts:played']) {
      window.orvane.on(name, (payload) => window.__seen.push({ name, payload }));
    }
  });
}

const seen = (page, name) => page.evaluate((n) => window.__seen.filter((e) => e.name === n).map((e) => e.payload), name);

// Waits for the n-th event of that name and gives all of them.
async function events(page, name, n) {
  const list = await until(async () => {
    const got = await seen(page, name);
    return got.length >= n ? got : null;
  });
  assert.ok(list, `fewer than ${n} "${name}" events: ${JSON.stringify(await seen(page, name))}`);
  return list;
}

const callOp = (page, name, ...args) => page.evaluate(([n, a]) => window.orvane.call(n, ...a), [name, args]);

// The start update has installed the published game: Play may be used.
async function filesReady(page) {
  try {
    await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor({ timeout: 30000 });
  } catch (e) {
    const bar = await page.locator('#bottombar').evaluate((b) => b.textContent).catch(() => '?');
    throw new Error(`the start update did not finish (bar: ${bar}): ${e.message}`);
  }
}

// The stand-in client's records, one per start.
async function startedClients(l, n) {
  const got = await until(() => {
    const r = clientRecords(l);
    return r.length >= n ? r : null;
  });
  assert.ok(got, `fewer than ${n} game clients started: ${JSON.stringify(clientRecords(l))}`);
  return got;
}

// The command line the launcher builds for an account.
function commandLine(l, a) {
  return [join(l.game, 'Client.exe'), '-vad_server', GAME_SERVER, '-p', String(GAME_PORT), '-vad_token', a.token,
    '-vad_store', STORE_URL + '&t=' + a.storeTicket];
}

async function signIn(page, name, password, remember) {
  await page.fill('#username', name);
  await page.fill('#password', password);
  await page.setChecked('#remember', remember);
  await page.locator('#playBtn:not([disabled])').click();
}

const message = (page) => page.locator('#signinMsg').evaluate((e) => ({ text: e.textContent, cls: e.className }));

async function messageIs(page, text, cls) {
  await page.locator('#signinMsg', { hasText: text }).waitFor();
  assert.deepEqual(await message(page), { text, cls: 'msg' + (cls ? ' ' + cls : '') });
}

const inGameRows = (page) => page.locator('#ingameList li').evaluateAll((lis) => lis.map((li) => ({
  account: li.querySelector('.acct').textContent, tooltip: li.title,
})));

// The saved-account menu, opened: its account names and their IN GAME marks.
async function menuItems(page) {
  if (await page.locator('#acctMenu').isHidden()) await page.click('#acctBtn');
  return page.locator('#acctMenu .menu-item').evaluateAll((items) => items.map((i) => (i.dataset.other
    ? i.textContent : i.querySelector('.name').textContent + (i.querySelector('.ingame') ? ' [IN GAME]' : ''))));
}

async function windowState(l) {
  return (await l.harness.request('_window')).json();
}

async function loginRequests() {
  return (await dev.requests()).filter((e) => e.path === '/api/v1/auth/login');
}

test('sign-in with Remember me starts the client, keeps the account and shows its exit', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  await filesReady(page);
  assert.equal(await page.locator('#acctBtn').isHidden(), true);
  const alice = account('alice');

  await signIn(page, 'alice', alice.password, true);
  await messageIs(page, 'alice is in game. Pick another account to play more.', 'ok');

  // The client runs with the command line the launcher builds, in the game
  // folder.
  const [rec] = await startedClients(l, 1);
  assert.deepEqual(rec.argv, commandLine(l, alice));
  assert.equal(rec.cwd, realpathSync(l.game));
  assert.ok(alive(rec.pid));

  // The shell tells the page; the card lists the account.
  const changes = await events(page, 'clients:changed', 1);
  assert.equal(changes[0].length, 1);
  assert.equal(changes[0][0].account, 'alice');
  assert.equal(changes[0][0].authId, alice.authId);
  assert.equal(changes[0][0].pid, rec.pid);
  await page.locator('#ingameCard').waitFor({ state: 'visible' });
  const rows = await inGameRows(page);
  assert.equal(rows.length, 1);
  assert.equal(rows[0].account, 'alice');
  assert.match(rows[0].tooltip, new RegExp(`^alice - in game since \\d\\d:\\d\\d \\(process ${rec.pid}\\)$`));
  assert.equal(await page.locator('#playBtn').textContent(), 'Play another');
  assert.equal((await windowState(l)).minimised, 1);

  // Its heartbeat reaches the service over TLS with the session's token.
  const beat = await until(async () => (await dev.requests()).find((e) => e.path === '/api/v1/ac/beat' &&
    e.body && e.body.pid === rec.pid));
  assert.ok(beat, 'no heartbeat for the client');
  assert.equal(beat.tls, true);
  assert.equal(beat.body.token, alice.token);

  // Closing is refused while the game runs: the window is minimised instead.
  await page.click('#closeBtn');
  assert.ok(await until(async () => (await windowState(l)).minimised === 2), 'close did not minimise');
  assert.equal(l.harness.child.exitCode, null);

  // Remembered: in the menu, marked in game, its password in the Secret
  // Service.
  assert.deepEqual(await menuItems(page), ['alice [IN GAME]', 'Use another account…']);
  assert.equal(storedSecret('alice'), alice.password);

  // A new page is prefilled from the store.
  await reload(page);
  await until(async () => (await page.inputValue('#password')) !== '');
  assert.equal(await page.inputValue('#username'), 'alice');
  assert.equal(await page.inputValue('#password'), alice.password);
  assert.equal(await page.isChecked('#remember'), true);
  await page.locator('#ingameCard').waitFor({ state: 'visible' });
  assert.deepEqual(await menuItems(page), ['alice [IN GAME]', 'Use another account…']);

  // The player closes the game.
  const shownBefore = (await windowState(l)).shown;
  process.kill(rec.pid, 'SIGTERM');
  const [exit] = await events(page, 'game:exited', 1);
  assert.deepEqual(exit, { account: 'alice', minutes: 0, left: 0 });
  await messageIs(page, "alice's game closed.", '');
  await page.locator('#ingameCard').waitFor({ state: 'hidden' });
  assert.ok(await until(async () => {
    const c = await seen(page, 'clients:changed');
    return c.length > 0 && c.at(-1).length === 0;
  }), 'no "clients:changed" with an empty list');
  assert.deepEqual(await callOp(page, 'RunningClients'), []);
  assert.equal((await windowState(l)).shown, shownBefore + 1);
  assert.equal(await page.locator('#playBtn').textContent(), 'Play');
  assert.deepEqual(page.problems, []);
});

test('refused sign-ins show their sentence, start nothing and save nothing', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  await filesReady(page);
  const cases = [
    { name: 'alice', password: 'wrong', text: 'Unknown user or wrong password.' },
    { name: 'nobody', password: 'x', text: 'Unknown user or wrong password.' },
    { name: 'dora', password: account('dora').password, text: 'This account is banned.' },
    { name: 'alice', password: account('alice').password, fault: 503, text: 'Server error. Please try again.' },
  ];
  for (const c of cases) {
    if (c.fault) await dev.faults('/api/v1/auth/login', [{ kind: 'status', status: c.fault }]);
    await signIn(page, c.name, c.password, true);
    await page.locator('#signinMsg.error', { hasText: c.text }).waitFor();
    assert.deepEqual(await message(page), { text: c.text, cls: 'msg error' }, c.name);
    assert.equal(await page.locator('#playBtn').isDisabled(), false, c.name);
    assert.equal(await page.locator('#playBtn').textContent(), 'Play', c.name);
    assert.equal(await page.locator('#acctBtn').isHidden(), true, c.name);
  }
  assert.deepEqual(clientRecords(l), []);
  assert.deepEqual(await callOp(page, 'RunningClients'), []);
  assert.deepEqual(await seen(page, 'clients:changed'), []);
  assert.equal(storedSecret('dora'), null);
  assert.deepEqual(await callOp(page, 'LoadCreds'), { username: '', password: '', accounts: null });

  // The refused sign-ins left no reservation behind: with one client
  // allowed, the right password still starts the game.
  assert.equal(await callOp(page, 'SetMultiClient', false), '');
  await reload(page);
  await filesReady(page);
  await signIn(page, 'alice', account('alice').password, false);
  await messageIs(page, 'Playing - close the game to play again.', 'ok');
  const [rec] = await startedClients(l, 1);
  assert.deepEqual(rec.argv, commandLine(l, account('alice')));
  await page.locator('#playBtn', { hasText: 'Playing...' }).waitFor();
  assert.equal(await page.locator('#playBtn').isDisabled(), true);
});

test('several clients at once when allowed; with one allowed a second is refused', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  await filesReady(page);
  const alice = account('alice');
  const bob = account('bob');

  await signIn(page, 'alice', alice.password, false);
  await messageIs(page, 'alice is in game. Pick another account to play more.', 'ok');
  await signIn(page, 'bob', bob.password, false);
  await messageIs(page, 'bob is in game. Pick another account to play more.', 'ok');
  const recs = await startedClients(l, 2);
  assert.deepEqual(recs.map((r) => r.argv), [commandLine(l, alice), commandLine(l, bob)]);
  assert.ok(recs.every((r) => alive(r.pid)));
  await until(async () => (await inGameRows(page)).length === 2);
  assert.deepEqual((await inGameRows(page)).map((r) => r.account), ['alice', 'bob']);
  assert.deepEqual((await callOp(page, 'RunningClients')).map((c) => [c.account, c.pid]),
    [['alice', recs[0].pid], ['bob', recs[1].pid]]);

  // The shell refuses an account that plays, whatever its case, before
  // asking the login service.
  const logins = (await loginRequests()).length;
  assert.deepEqual(await callOp(page, 'Login', ' ALICE ', alice.password), {
    ok: false, authId: 0, badCredentials: false,
    message: 'ALICE is already playing. Pick another account to start a second game.',
  });

  // One client allowed: this page still offers Play, the shell refuses.
  assert.equal(await callOp(page, 'SetMultiClient', false), '');
  assert.equal(await callOp(page, 'GetMultiClient'), false);
  await signIn(page, 'carol', account('carol').password, false);
  await messageIs(page, 'The game is already running. Allow multiple game clients in Settings to start another.',
    'error');
  assert.equal((await loginRequests()).length, logins);
  assert.equal(clientRecords(l).length, 2);
  assert.equal((await callOp(page, 'RunningClients')).length, 2);

  // A new page knows the setting: Play stays disabled while games run.
  await reload(page);
  await filesReady(page);
  await page.fill('#username', 'carol');
  await page.fill('#password', account('carol').password);
  await page.locator('#playBtn', { hasText: 'Playing...' }).waitFor();
  assert.equal(await page.locator('#playBtn').isDisabled(), true);

  // The window comes back only when the last client has ended.
  const shown = (await windowState(l)).shown;
  process.kill(recs[1].pid, 'SIGTERM');
  assert.deepEqual((await events(page, 'game:exited', 1))[0], { account: 'bob', minutes: 0, left: 1 });
  await messageIs(page, "bob's game closed.", '');
  await until(async () => (await inGameRows(page)).length === 1);
  assert.deepEqual((await inGameRows(page)).map((r) => r.account), ['alice']);
  assert.equal((await windowState(l)).shown, shown);
  process.kill(recs[0].pid, 'SIGTERM');
  assert.deepEqual((await events(page, 'game:exited', 2))[1], { account: 'alice', minutes: 0, left: 0 });
  await page.locator('#ingameCard').waitFor({ state: 'hidden' });
  assert.ok(await until(async () => (await windowState(l)).shown === shown + 1), 'the window was not restored');
  // Nothing runs: with one client allowed, Play is offered again.
  await page.locator('#playBtn:not([disabled])', { hasText: 'Play' }).waitFor();
});

test('PlayAll starts every remembered account in order, paced, and reports each', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  await filesReady(page);
  for (const name of ['alice', 'bob', 'carol']) {
    assert.equal(await callOp(page, 'AddAccount', name, account(name).password), '', name);
  }
  // Most recent first.
  assert.deepEqual((await callOp(page, 'LoadCreds')).accounts, ['carol', 'bob', 'alice']);
  assert.equal(clientRecords(l).length, 0);

  assert.equal(await callOp(page, 'SetMultiClient', false), '');
  assert.deepEqual(await callOp(page, 'PlayAll'), [
    { account: '', ok: false, message: 'Allow multiple game clients in Settings to play every account at once.' },
  ]);
  assert.equal(await callOp(page, 'SetMultiClient', true), '');

  const all = callOp(page, 'PlayAll');
  // A second run while the first one is pausing between accounts.
  await events(page, 'accounts:played', 1);
  assert.deepEqual(await callOp(page, 'PlayAll'), [
    { account: '', ok: false, message: 'Play all is already starting your accounts.' },
  ]);
  const results = await all;
  const want = ['carol', 'bob', 'alice'].map((name) => ({ account: name, ok: true, message: '' }));
  assert.deepEqual(results, want);
  assert.deepEqual(await events(page, 'accounts:played', 3), want);

  const recs = await startedClients(l, 3);
  assert.deepEqual(recs.map((r) => r.argv), ['carol', 'bob', 'alice'].map((n) => commandLine(l, account(n))));
  // Each start waits 3 s after the one before. The stand-in stamps its own
  // start after exec, which may trail the launcher's start by a moment: the
  // bound leaves 50 ms for that.
  for (let i = 1; i < recs.length; i++) {
    const gap = Date.parse(recs[i].start) - Date.parse(recs[i - 1].start);
    if (process.env.ORVANE_TEST_VERBOSE) console.log(`# PlayAll start gap ${i}: ${gap} ms`);
    assert.ok(gap >= 2950, `start ${i} came ${gap} ms after the one before`);
  }
  assert.deepEqual((await callOp(page, 'RunningClients')).map((c) => c.account), ['carol', 'bob', 'alice']);
  await until(async () => (await inGameRows(page)).length === 3);

  // Everyone plays: nothing more to start, nothing reported (an empty list
  // may come as null).
  assert.deepEqual((await callOp(page, 'PlayAll')) ?? [], []);
  await sleep(200);
  assert.equal((await seen(page, 'accounts:played')).length, 3);
  assert.equal(clientRecords(l).length, 3);
  await reload(page);
  assert.deepEqual(await menuItems(page), ['carol [IN GAME]', 'bob [IN GAME]', 'alice [IN GAME]',
    'Use another account…']);

  // One saved account by name: the name as typed is matched to the list.
  assert.equal(await callOp(page, 'PlayAccount', ' Nobody '), 'Nobody is not a saved account.');
  assert.equal(await callOp(page, 'PlayAccount', ' BOB '),
    'bob is already playing. Pick another account to start a second game.');
  assert.equal(clientRecords(l).length, 3);
});

test('the saved-account menu fills, picks the next account and forgets', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  await filesReady(page);
  for (const name of ['alice', 'bob', 'carol']) {
    assert.equal(await callOp(page, 'AddAccount', name, account(name).password), '', name);
  }
  await reload(page);
  await filesReady(page);
  // Prefilled with the most recent account.
  await until(async () => (await page.inputValue('#password')) !== '');
  assert.equal(await page.inputValue('#username'), 'carol');
  assert.equal(await page.inputValue('#password'), account('carol').password);
  assert.deepEqual(await menuItems(page), ['carol', 'bob', 'alice', 'Use another account…']);

  // Choosing an account fills the form with its saved password.
  await page.locator('#acctMenu .menu-item', { hasText: 'bob' }).click();
  await until(async () => (await page.inputValue('#username')) === 'bob');
  assert.equal(await page.inputValue('#password'), account('bob').password);
  assert.equal(await page.isChecked('#remember'), true);
  assert.equal(await page.locator('#acctMenu').isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'playBtn');

  // After a start the form offers the next remembered account: bob went to
  // the front of the list when he was saved again, so carol follows him.
  await page.click('#playBtn');
  await messageIs(page, 'bob is in game. Next up: carol.', 'ok');
  assert.equal(await page.inputValue('#username'), 'carol');
  assert.equal(await page.inputValue('#password'), account('carol').password);
  assert.equal(await page.isChecked('#remember'), true);
  assert.deepEqual((await startedClients(l, 1))[0].argv, commandLine(l, account('bob')));
  assert.deepEqual(await menuItems(page), ['bob [IN GAME]', 'carol', 'alice', 'Use another account…']);

  // "×" forgets the account and its password, and empties the form that
  // holds it.
  assert.equal(storedSecret('carol'), account('carol').password);
  await page.locator('#acctMenu .menu-item', { hasText: 'carol' }).locator('.forget').click();
  await until(async () => !(await page.locator('#acctMenu').textContent()).includes('carol'));
  assert.deepEqual(await menuItems(page), ['bob [IN GAME]', 'alice', 'Use another account…']);
  assert.equal(await page.inputValue('#username'), '');
  assert.equal(await page.inputValue('#password'), '');
  assert.equal(storedSecret('carol'), null);
  assert.deepEqual(await callOp(page, 'LoadAccount', 'carol'), { username: '', password: '', accounts: ['bob', 'alice'] });

  // "Use another account…" empties the form.
  await page.fill('#username', 'someone');
  await page.setChecked('#remember', true);
  await menuItems(page);
  await page.locator('#acctMenu .menu-item.other').click();
  assert.equal(await page.inputValue('#username'), '');
  assert.equal(await page.inputValue('#password'), '');
  assert.equal(await page.isChecked('#remember'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'username');

  // Playing a remembered account with Remember me unticked forgets it.
  await menuItems(page);
  await page.locator('#acctMenu .menu-item', { hasText: 'alice' }).click();
  await until(async () => (await page.inputValue('#password')) !== '');
  await page.setChecked('#remember', false);
  await page.click('#playBtn');
  await messageIs(page, 'alice is in game. Pick another account to play more.', 'ok');
  await startedClients(l, 2);
  assert.deepEqual(await menuItems(page), ['bob [IN GAME]', 'Use another account…']);
  assert.equal(storedSecret('alice'), null);
  const left = await callOp(page, 'LoadAccount', 'alice');
  assert.deepEqual(left, { username: '', password: '', accounts: ['bob'] });

  // A new page sees the same list.
  await reload(page);
  assert.deepEqual(await menuItems(page), ['bob [IN GAME]', 'Use another account…']);
  await until(async () => (await page.inputValue('#username')) === 'bob');
  assert.equal(await page.inputValue('#password'), account('bob').password);

  // A remembered account whose password has gone from the store: choosing it
  // asks for the password; playing it by name says why it cannot.
  assert.equal(await callOp(page, 'AddAccount', 'carol', account('carol').password), '');
  execFileSync('secret-tool', ['clear', 'service', 'VeskOrvane', 'username', 'password:carol']);
  await reload(page);
  await menuItems(page);
  await page.locator('#acctMenu .menu-item', { hasText: 'carol' }).click();
  await until(async () => (await page.inputValue('#username')) === 'carol');
  assert.equal(await page.inputValue('#password'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  assert.equal(await callOp(page, 'PlayAccount', 'Carol'),
    'No saved password for carol. Sign in once with Remember me ticked.');
  assert.equal(clientRecords(l).length, 2);
  assert.deepEqual(page.problems, []);
});

test('a harness told to stop while a client runs ends; the client keeps running', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  await filesReady(page);
  await signIn(page, 'alice', account('alice').password, false);
  const [rec] = await startedClients(l, 1);
  await page.locator('#ingameCard').waitFor({ state: 'visible' });
  // The close button is refused while the game runs...
  await page.click('#closeBtn');
  assert.ok(await until(async () => (await windowState(l)).minimised === 2), 'close did not minimise');
  assert.equal(l.harness.child.exitCode, null);
  // ...a termination request is not: the harness ends by itself, in good
  // order, and leaves the game running as the launcher would.
  const child = l.harness.child;
  const ended = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  child.kill('SIGTERM');
  const result = await Promise.race([ended, sleep(10000).then(() => 'still running')]);
  assert.deepEqual(result, { code: 0, signal: null });
  assert.ok(alive(rec.pid), 'the client ended with the harness');
});
