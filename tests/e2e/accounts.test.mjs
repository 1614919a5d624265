// The accounts view and the Rosetta dialog end to end: the page in Debian's
// chromium, vesk-harness against vesk-devserver's HTTPS login, passwords in
// the real Secret Service of the suite's private D-Bus session
// (tests/e2e/run), and vesk-fakeclient as the game's "Client.exe". Every test
// has its own harness and home; every client it starts is stopped by its
// cleanup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import {
  startDevserver, startHarness, launcherEnv, tempDir, stop, chromiumArgs, ACCOUNTS, sleep, until,
  storedSecret, clientRecords, endClients,
} from './servers.mjs';

const require = createRequire(import.meta.url);
let dev, browser;

before(async () => {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
    throw new Error('accounts tests need the private D-Bus session with gnome-keyring of tests/e2e/run');
  }
  dev = await startDevserver();
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
});

after(async () => {
  if (browser) await browser.close();
  if (dev) await dev.close();
});

const account = (name) => ACCOUNTS.find((a) => a.name === name);
// One launcher in a private home (prefs: a launcher.json to start with), and
// its cleanup: every client it started ends before the harness stops.
async function openLauncher(t, prefs = null) {
  const home = tempDir('orvane-e2e-accounts-');
  if (prefs) {
    const file = join(home, 'config', 'VeskOrvane', 'launcher.json');
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, JSON.stringify(prefs));
  }
  const debug = process.env.E2E_DEBUG ? { ORVANE_DEBUG: '1' } : {};
  const harness = await startHarness(launcherEnv(dev, home, debug));
  const l = { home, harness, game: join(home, 'game'), log: join(home, 'clients.log'), pages: [] };
  t.after(async () => {
    for (const p of l.pages) await p.close().catch(() => {});
    const gone = await endClients(l);
    await stop(harness.child);
    // The accounts of this test leave the shared store.
    for (const a of ACCOUNTS) {
      try { execFileSync('secret-tool', ['clear', 'service', 'VeskOrvane', 'username', 'password:' + a.name]); } catch { /* none */ }
    }
    rmSync(home, { recursive: true, force: true });
    assert.ok(gone, 'a game client outlived its test');
  });
  return l;
}

async function openPage(l, options = {}) {
  const page = await browser.newPage({ viewport: { width: 860, height: 560 }, ...options });
  l.pages.push(page);
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(String(e)));
  await page.goto(l.harness.url);
  await page.waitForFunction(() => window.orvane && typeof window.orvane.on === 'function');
  return page;
}

const callOp = (page, name, ...args) => page.evaluate(([n, a]) => window.orvane.call(n, ...a), [name, args]);

async function filesReady(page) {
  await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor({ timeout: 30000 });
}

async function openView(page) {
  await page.locator('#accountsBtn').click();
  await page.locator('#acctView').waitFor({ state: 'visible' });
}

const card = (page, name) => page.locator(`#acctCards .acct-card[data-key="${name.toLowerCase()}"]`);

// What a card shows: name, tag, status, result (text and style), its buttons.
async function cardView(page, name) {
  return card(page, name).evaluate((c) => ({
    name: c.querySelector('.acct-name').textContent,
    tag: c.querySelector('.env-tag') ? c.querySelector('.env-tag').textContent : '',
    status: c.querySelector('.acct-status').textContent,
    result: c.querySelector('.acct-result').textContent,
    style: c.querySelector('.acct-result').className.replace('acct-result', '').trim(),
    buttons: [...c.querySelectorAll('button')].map((b) => b.textContent + (b.disabled ? ' (disabled)' : '') +
      (b.title && !b.classList.contains('acct-x') ? ' [' + b.title + ']' : '')),
    inGame: c.classList.contains('in-game'),
  }));
}

const cardNames = (page) => page.locator('#acctCards .acct-card:not(.acct-add) .acct-name').allTextContents();

async function addAccount(page, name, password) {
  if (await page.locator('#acctAddForm').isHidden()) await page.click('#acctAddOpen');
  await page.fill('#acctAddName', name);
  await page.fill('#acctAddPass', password);
  await page.click('#acctAddSave');
}

const addResult = (page) => page.locator('#acctAddMsg').evaluate((m) => ({ text: m.textContent, cls: m.className }));

test('the accounts view adds, plays and forgets accounts through the Secret Service', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  await filesReady(page);
  await openView(page);
  assert.equal(await page.locator('#acctTitle').textContent(), 'Accounts');
  assert.equal(await page.locator('.acct-empty').textContent(),
    'No saved accounts yet. Add one, or sign in with Remember me ticked.');
  assert.equal(await page.locator('#acctEnv').isHidden(), true);
  assert.equal(await page.locator('#playAllBtn').isDisabled(), true);

  // A redraw (here on a change of the running clients) keeps a half-typed
  // form and its focus.
  await page.click('#acctAddOpen');
  await page.fill('#acctAddName', 'ali');
  const r = await l.harness.request('_emit', { method: 'POST', body: JSON.stringify({ name: 'clients:changed', payload: [] }) });
  assert.equal(r.status, 200);
  await sleep(300);
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'acctAddName');
  assert.equal(await page.inputValue('#acctAddName'), 'ali');

  // The form's own refusals, then the login service's.
  await page.fill('#acctAddName', '   ');
  await page.fill('#acctAddPass', 'x');
  await page.press('#acctAddPass', 'Enter');
  assert.deepEqual(await addResult(page), { text: 'Enter the account name and its password.', cls: 'acct-result error' });
  await addAccount(page, 'alice', 'wrong-password');
  await page.locator('#acctAddMsg.error:not(:text("Checking..."))').waitFor();
  const refusal = await addResult(page);
  assert.notEqual(refusal.text, '');
  assert.notEqual(refusal.text, 'Enter the account name and its password.');
  assert.equal(await page.inputValue('#acctAddPass'), '', 'the password is emptied after a refusal');
  assert.equal(await page.inputValue('#acctAddName'), 'alice');
  assert.equal(storedSecret('alice'), null);

  // Accepted: the form closes, the card shows, the store holds the password
  // and the sign-in card's menu lists the account.
  await addAccount(page, ' alice ', account('alice').password);
  await card(page, 'alice').waitFor();
  assert.equal(await page.locator('#acctAddForm').isHidden(), true);
  assert.equal(await page.inputValue('#acctAddName'), '');
  assert.equal(storedSecret('alice'), account('alice').password);
  await addAccount(page, 'bob', account('bob').password);
  await card(page, 'bob').waitFor();
  assert.deepEqual(await cardNames(page), ['bob', 'alice']);
  assert.equal(await page.locator('.acct-empty').count(), 0);
  assert.equal(await page.locator('#acctEnv').textContent(), 'Live');
  assert.equal(await page.locator('#acctBtn').isHidden(), false);
  assert.deepEqual(await cardView(page, 'alice'), {
    name: 'alice', tag: 'Live', status: 'Ready', result: '', style: '', buttons: ['×', 'Play'], inGame: false,
  });
  assert.equal(await page.locator('#playAllBtn').isDisabled(), false);

  // Play on two cards: each starts its own client.
  await card(page, 'alice').locator('.acct-play').click();
  await page.locator('.acct-card[data-key="alice"] .acct-result.ok').waitFor({ timeout: 20000 });
  await card(page, 'bob').locator('.acct-play').click();
  await page.locator('.acct-card[data-key="bob"] .acct-result.ok').waitFor({ timeout: 20000 });
  const recs = await until(() => (clientRecords(l).length >= 2 ? clientRecords(l) : null));
  assert.ok(recs, 'two clients did not start');
  const tokens = recs.map((r) => r.argv[r.argv.indexOf('-vad_token') + 1]).sort();
  assert.deepEqual(tokens, [account('alice').token, account('bob').token]);
  await page.locator('.acct-card[data-key="bob"].in-game').waitFor();
  const alice = await cardView(page, 'alice');
  assert.match(alice.status, /^In game since \d\d:\d\d · 0 min$/);
  assert.equal(alice.result, 'Started');
  assert.equal(alice.style, 'ok');
  assert.deepEqual(alice.buttons, ['×', 'In game (disabled)']);
  assert.equal(alice.inGame, true);
  // Everybody plays: nothing left for Play all.
  assert.equal(await page.locator('#playAllBtn').isDisabled(), true);

  // Removal asks first; Keep keeps.
  await card(page, 'bob').locator('.acct-x').click();
  assert.deepEqual((await cardView(page, 'bob')).buttons, ['×', 'Remove', 'Keep']);
  await card(page, 'bob').locator('button', { hasText: 'Keep' }).click();
  assert.deepEqual((await cardView(page, 'bob')).buttons, ['×', 'In game (disabled)']);
  assert.equal(storedSecret('bob'), account('bob').password);
  await card(page, 'bob').locator('.acct-x').click();
  await card(page, 'bob').locator('button', { hasText: 'Remove' }).click();
  await card(page, 'bob').waitFor({ state: 'detached' });
  assert.deepEqual(await cardNames(page), ['alice']);
  assert.equal(storedSecret('bob'), null);
  assert.equal(storedSecret('alice'), account('alice').password);

  // Closing by the backdrop; the menu of the sign-in card follows.
  await page.mouse.click(20, 540);
  await page.locator('#acctView').waitFor({ state: 'hidden' });
  await page.click('#acctBtn');
  const menu = await page.locator('#acctMenu .menu-item .name').allTextContents();
  assert.deepEqual(menu, ['alice']);
  assert.deepEqual(page.problems, []);
});

test('Play all follows the multi-client setting', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  await filesReady(page);
  for (const name of ['alice', 'bob']) assert.equal(await callOp(page, 'AddAccount', name, account(name).password), '');
  assert.equal(await callOp(page, 'SetMultiClient', false), '');
  await page.reload();
  await filesReady(page);
  await openView(page);
  await card(page, 'alice').waitFor();
  assert.equal(await page.locator('#playAllBtn').isDisabled(), true);
  assert.equal(await page.locator('#playAllHint').textContent(), 'Allow multiple game clients in Settings to use Play all');

  // One game at a time: the other card is blocked while alice plays.
  await card(page, 'alice').locator('.acct-play').click();
  await page.locator('.acct-card[data-key="alice"].in-game').waitFor({ timeout: 20000 });
  const bob = await cardView(page, 'bob');
  assert.deepEqual(bob.buttons, ['×', 'Play (disabled) [Allow multiple game clients in Settings to start another]']);
  assert.equal(bob.status, 'Ready');
  assert.equal(clientRecords(l).length, 1);

  // Multi-client on: Play all starts the account that does not play yet.
  assert.equal(await callOp(page, 'SetMultiClient', true), '');
  await page.reload();
  await filesReady(page);
  await openView(page);
  await page.locator('.acct-card[data-key="alice"].in-game').waitFor();
  assert.equal(await page.locator('#playAllHint').textContent(), '');
  await page.locator('#playAllBtn:not([disabled])').waitFor();
  // What the view shows the moment Play all is pressed (the start itself may
  // be over a moment later).
  const pressed = await page.evaluate(() => {
    document.getElementById('playAllBtn').click();
    const result = (key) => document.querySelector(`.acct-card[data-key="${key}"] .acct-result`).textContent;
    return {
      hint: document.getElementById('playAllHint').textContent,
      label: document.getElementById('playAllBtn').textContent,
      disabled: document.getElementById('playAllBtn').disabled,
      alice: result('alice'),
      bob: result('bob'),
    };
  });
  assert.deepEqual(pressed, { hint: 'Starting accounts one by one...', label: 'Starting...', disabled: true, alice: '', bob: 'Waiting...' });
  await page.locator('.acct-card[data-key="bob"] .acct-result.ok').waitFor({ timeout: 20000 });
  await page.locator('#playAllBtn', { hasText: 'Play all' }).waitFor();
  await page.locator('.acct-card[data-key="bob"].in-game').waitFor();
  assert.equal((await cardView(page, 'bob')).result, 'Started');
  assert.equal(await page.locator('#playAllBtn').isDisabled(), true);
  const recs = await until(() => (clientRecords(l).length >= 2 ? clientRecords(l) : null));
  assert.ok(recs, 'Play all did not start bob');
  assert.equal(recs.length, 2);
  assert.deepEqual(page.problems, []);
});

test('account names are shown as text, and the view passes axe', async (t) => {
  const odd = '<img src=x onerror="window.__hit=1">&amp;';
  const l = await openLauncher(t, {
    environment: 'production', migrated: true, remembered: { production: true },
    accounts: { production: [odd, 'carol'] },
  });
  // axe is injected as a script of its own, which the page's policy forbids.
  const page = await openPage(l, { bypassCSP: true });
  await openView(page);
  await page.locator('#acctCards .acct-name', { hasText: 'carol' }).waitFor();
  assert.deepEqual(await cardNames(page), [odd, 'carol']);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  assert.equal(await page.locator('#acctCards img').count(), 0);
  assert.equal(await page.locator('#acctCards .acct-x').first().getAttribute('aria-label'), 'Remove ' + odd);
  assert.equal(await page.locator('#acctCards .acct-name').first().getAttribute('title'), odd);

  // Also with the removal question and the add form open.
  await page.locator('#acctCards .acct-x').nth(1).click();
  await page.click('#acctAddOpen');
  await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  const result = await page.evaluate(() => window.axe.run('#acctView'));
  const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
  assert.deepEqual(bad, []);
  await page.keyboard.press('Escape');
  await page.locator('#acctView').waitFor({ state: 'hidden' });
  assert.deepEqual(page.problems, []);
});

test('the Rosetta dialog asks, installs, and retries the update', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  await filesReady(page);
  const emit = async (name, payload) => {
    const r = await l.harness.request('_emit', { method: 'POST', body: JSON.stringify({ name, payload }) });
    assert.equal(r.status, 200);
  };
  assert.equal(await page.locator('#rosettaDialog').isHidden(), true);
  await emit('rosetta:needed', 'softwareupdate --install-rosetta --agree-to-license <b>x</b>');
  await page.locator('#rosettaDialog').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#rosettaTitle').textContent(), 'One more step: install Rosetta 2');
  assert.equal(await page.locator('#rosettaCmd').textContent(), 'softwareupdate --install-rosetta --agree-to-license <b>x</b>');
  assert.equal(await page.locator('#rosettaCmd b').count(), 0);
  assert.equal(await page.locator('#rosettaStatus').textContent(), '');

  // On this system the installer cannot run: its answer in red, the button back.
  await page.click('#rosettaInstall');
  await page.locator('#rosettaStatus.error').waitFor();
  assert.notEqual(await page.locator('#rosettaStatus').textContent(), '');
  assert.equal(await page.locator('#rosettaInstall').textContent(), 'Install Rosetta');
  assert.equal(await page.locator('#rosettaInstall').isDisabled(), false);

  // Copy command reads "Copied!" for a moment.
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('#rosettaCopy');
  await page.locator('#rosettaCopy', { hasText: 'Copied!' }).waitFor();
  await page.locator('#rosettaCopy', { hasText: 'Copy command' }).waitFor({ timeout: 3000 });

  // Retry closes the dialog and runs the update again.
  const seen = await dev.requests();
  const before = seen.length ? seen[seen.length - 1].seq : 0;
  await page.click('#rosettaRetry');
  await page.locator('#rosettaDialog').waitFor({ state: 'hidden' });
  assert.ok(await until(async () => (await dev.requests(before)).some((e) => e.path === '/launcher/manifest.json')),
    'no update run after Retry');
  await filesReady(page);

  // A second event opens it again with a fresh status; the close icon closes.
  await emit('rosetta:needed', 'softwareupdate --install-rosetta --agree-to-license');
  await page.locator('#rosettaDialog').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#rosettaStatus').textContent(), '');
  await page.click('#rosettaX');
  await page.locator('#rosettaDialog').waitFor({ state: 'hidden' });
  assert.deepEqual(page.problems, []);
});
