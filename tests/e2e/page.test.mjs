// The real page in Debian's chromium, served by vesk-harness (the launcher's
// own shell App) against the real vesk-devserver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import {
  startDevserver, startHarness, launcherEnv, tempDir, stop, exited, chromiumArgs,
} from './servers.mjs';

let dev, harness, browser, home;

before(async () => {
  dev = await startDevserver();
  home = tempDir('orvane-e2e-home-');
  harness = await startHarness(launcherEnv(dev, home));
  // rebind.test stands for an attacker's name that resolves to loopback.
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
    args: [...chromiumArgs, '--host-resolver-rules=MAP rebind.test 127.0.0.1'] });
});

after(async () => {
  if (browser) await browser.close();
  if (harness) await stop(harness.child);
  if (dev) await dev.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

// A fresh page with its console problems collected.
async function openPage(url = harness.url) {
  const page = await browser.newPage({ viewport: { width: 860, height: 560 } });
  page.problems = [];
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(m.text()); });
  page.on('pageerror', (e) => page.problems.push(String(e)));
  await page.goto(url);
  return page;
}

async function windowState() {
  return (await harness.request('_window')).json();
}

// The window state once pred holds (the page's window calls are asynchronous).
async function windowStateWhen(pred, ms = 10000) {
  const end = Date.now() + ms;
  let st = await windowState();
  while (!pred(st) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 50));
    st = await windowState();
  }
  return st;
}

async function emit(name, payload) {
  const r = await harness.request('_emit', { method: 'POST', body: JSON.stringify({ name, payload }) });
  assert.ok(r.ok);
}

test('the page loads under its policy and runs its start sequence', async () => {
  const res = await fetch(harness.url);
  assert.match(res.headers.get('content-security-policy') || '', /default-src 'self'/);
  const page = await openPage();
  await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor();
  assert.equal(await page.locator('#statusText b').textContent(), 'up\u00a0to\u00a0date');
  // The start update really installed the published game.
  for (const [rel, content] of Object.entries(dev.files)) {
    assert.ok(readFileSync(join(home, 'game', rel)).equals(Buffer.from(content)), rel);
  }
  assert.match(readFileSync(join(home, 'game', 'reslauncher', 'settings.ini'), 'utf8'), /^CVERSION=1$/m);
  assert.equal(await page.locator('#version').textContent(), 'v0.4.37');
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('plat-linux')));
  assert.equal(await page.getByRole('region', { name: 'Vesk Orvane launcher preview' }).count(), 1);
  assert.equal(await page.locator('#debugPill').isHidden(), true);
  await page.waitForTimeout(300);
  assert.deepEqual(page.problems, []);
  // Inline script is refused by the policy.
  const inline = await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.body.appendChild(s);
    return window.__inlineRan === true;
  });
  assert.equal(inline, false);
  await page.close();
});

test('a call is answered after the events it sent', async () => {
  const page = await openPage();
  await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor();
  // Each update run reports "Up to date." last; the answer of the run must
  // not overtake that report, or the page would draw the report over the
  // answer. The two travel on different connections, so an overtaking shows
  // only now and then: many runs make it show.
  const finals = await page.evaluate(async () => {
    const messages = [];
    window.orvane.on('update:progress', (s) => messages.push(s.Message));
    const out = [];
    for (let i = 0; i < 200; i++) {
      await window.orvane.call('Update');
      out.push(messages.filter((m) => m === 'Up to date.').length);
    }
    return out;
  });
  assert.deepEqual(finals, finals.map((_, i) => i + 1));
  await page.close();
});

test('server pill for each status answer', async () => {
  const n = (12345).toLocaleString('en-US');
  const cases = [
    { doc: '{"up": true, "online": 12345}', text: 'Server online', bad: false, players: n },
    { doc: '{"up": false, "online": 0}', text: 'Server offline', bad: true, players: '0' },
    { doc: '{"up": true}', text: 'Server online', bad: false, players: null },
    { doc: '{}', text: 'Server status unknown', bad: false, players: null },
    { doc: 'not json', text: 'Server unreachable', bad: true, players: null },
    { doc: '{"up": true}', fault: 503, text: 'Server unreachable', bad: true, players: null },
  ];
  for (const c of cases) {
    dev.writeDoc('status.json', c.doc);
    if (c.fault) await dev.faults('/api/v1/status', [{ kind: 'status', status: c.fault }]);
    const page = await openPage();
    const pill = page.locator('#serverPill');
    await pill.waitFor({ state: 'visible' });
    assert.equal(await page.locator('#serverText').textContent(), c.text, c.doc);
    assert.equal(await pill.evaluate((e) => e.classList.contains('bad')), c.bad, c.doc);
    if (c.players === null) {
      assert.equal(await page.locator('#players').isHidden(), true, c.doc);
    } else {
      assert.equal(await page.locator('#players').textContent(), c.players, c.doc);
    }
    await page.close();
  }
  dev.writeDoc('status.json', '{"up": true, "online": 128}');
});

test('news tags, tabs, escaping and links', async () => {
  dev.writeDoc('news.json', JSON.stringify({
    headlines: [
      { title: '[Hotfix] Login fix', url: '/news/hotfix', date: 'Dec 1' },
      { title: '[Maintenance] Tonight', url: '#', date: 'Dec 2' },
      { title: '[Event] Harvest <b>moon</b>', url: 'javascript:alert(1)', date: 'Dec 3' },
      { title: '[Dungeon] Vault', url: 'https://elsewhere.example/v', date: 'Dec 4' },
      { title: 'Plain & simple', url: '', date: '<i>soon</i>' },
    ],
    banners: [],
  }));
  const page = await openPage();
  const rows = page.locator('#newsList li[data-index]');
  await page.locator('#newsList li', { hasText: 'Login fix' }).waitFor();
  const got = await rows.evaluateAll((lis) => lis.map((li) => [
    li.querySelector('.tag').textContent, li.querySelector('.tag').className, li.querySelector('.title').textContent,
    li.querySelector('.date').textContent, li.dataset.category,
  ]));
  assert.deepEqual(got, [
    ['PATCH', 'tag gold', 'Login fix', 'Dec 1', 'update'],
    ['NEWS', 'tag grey', 'Tonight', 'Dec 2', 'news'],
    ['EVENT', 'tag teal', 'Harvest <b>moon</b>', 'Dec 3', 'event'],
    ['DUNGEON', 'tag violet', 'Vault', 'Dec 4', 'dungeon'],
    ['NEWS', 'tag grey', 'Plain & simple', '<i>soon</i>', 'news'],
  ]);
  assert.equal(await page.locator('#newsList b, #newsList i').count(), 0);

  const tabs = { Updates: ['Login fix'], Events: ['Harvest <b>moon</b>'], Dungeons: ['Vault'],
    News: ['Tonight', 'Plain & simple'], All: ['Login fix', 'Tonight', 'Harvest <b>moon</b>', 'Vault', 'Plain & simple'] };
  for (const [tab, titles] of Object.entries(tabs)) {
    await page.locator('#newsTabs .tab', { hasText: tab }).click();
    assert.deepEqual(await page.locator('#newsList li .title').allTextContents(), titles, tab);
    assert.equal(await page.locator('#newsTabs .tab.selected').textContent(), tab);
  }

  // Clicks: own address (resolved against the web site), the web site for
  // "#", nothing for a script address.
  const before = (await windowState()).opened.length;
  await page.locator('#newsList li', { hasText: 'Login fix' }).click();
  await page.locator('#newsList li', { hasText: 'Tonight' }).click();
  await page.locator('#newsList li', { hasText: 'Harvest' }).click();
  await page.locator('#newsList li', { hasText: 'Vault' }).click();
  // Each click is its own call, answered concurrently: the order of the
  // openings is not the order of the clicks.
  const opened = (await windowStateWhen((st) => st.opened.length >= before + 4)).opened.slice(before);
  assert.deepEqual(opened.toSorted(),
    [dev.base + '/news/hotfix', dev.base, dev.base, 'https://elsewhere.example/v'].toSorted());
  await page.close();
});

test('news failure keeps the sample headlines', async () => {
  await dev.faults('/launcher/news.json', [{ kind: 'status', status: 404 }]);
  const page = await openPage();
  await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor();
  await page.waitForTimeout(500);
  assert.ok((await page.locator('#newsList li[data-index]').count()) >= 4);
  assert.deepEqual(
    [...new Set(await page.locator('#newsList li').evaluateAll((l) => l.map((x) => x.dataset.category)))].sort(),
    ['dungeon', 'event', 'news', 'update']);
  await page.close();
});

test('Play stays disabled until files are ready and both fields are filled', async () => {
  const page = await openPage();
  const play = page.locator('#playBtn');
  assert.equal(await page.locator('#acctBtn').isHidden(), true);
  await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor();
  assert.equal(await play.isDisabled(), true);
  await page.fill('#username', 'Aria');
  assert.equal(await play.isDisabled(), true);
  await page.fill('#password', '   ');
  assert.equal(await play.isDisabled(), true);
  await page.fill('#password', 'secret');
  assert.equal(await play.isDisabled(), false);
  assert.equal(await play.textContent(), 'Play');

  // Reveal keeps the focus in the field.
  await page.focus('#password');
  await page.click('#revealBtn');
  assert.equal(await page.getAttribute('#password', 'type'), 'text');
  assert.equal(await page.getAttribute('#revealBtn', 'aria-label'), 'Hide password');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');

  // An account the login service does not know: the flow ends on its message.
  await page.press('#password', 'Enter');
  await page.locator('#signinMsg.error', { hasText: 'Unknown user or wrong password.' }).waitFor();
  assert.equal(await play.isDisabled(), false);

  // While a client runs with multi-client on, Play offers another game; the
  // running account itself is refused.
  await emit('clients:changed', [{ id: 1, account: 'aria', authId: 7, pid: 4242, started: new Date().toISOString() }]);
  await page.locator('#ingameCard').waitFor({ state: 'visible' });
  assert.equal(await play.textContent(), 'Play another');
  await play.click();
  await page.locator('#signinMsg.error', { hasText: 'Aria is already playing. Pick another account to start a second game.' }).waitFor();
  await emit('game:exited', { account: 'aria', minutes: 75, left: 0 });
  await page.locator('#signinMsg', { hasText: "aria's game closed after 1h 15m." }).waitFor();
  await emit('clients:changed', []);
  await page.locator('#ingameCard').waitFor({ state: 'hidden' });
  await page.close();
});

test('progress, background states and the failure-details dialog', async () => {
  const page = await openPage();
  await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor();
  await emit('update:progress', { Message: 'Downloading game files', File: '', Files: 3, TotalFiles: 10, Bytes: 2500000000, TotalBytes: 5000000000, Done: false });
  await page.locator('#statusText', { hasText: 'Downloading game files' }).waitFor();
  assert.equal(await page.locator('#bottombar').getAttribute('class'), 'bar-downloading');
  assert.equal(await page.locator('#counters').textContent(), '· 2.50 GB / 5.00 GB · 3 files');
  assert.equal(await page.locator('#progressFill').evaluate((e) => e.style.width), '50%');

  await emit('bgupdate:state', { state: 'error', installed: 3, latest: 4, error: 'patch data/a.pak: <disk> full', retryIn: 0 });
  await page.locator('#statusText', { hasText: 'Update failed - retrying in 1 min, you can still play' }).waitFor();
  await page.click('#bottombar');
  const dlg = page.getByRole('dialog', { name: 'Update failed details' });
  await dlg.waitFor();
  assert.equal(await page.locator('#failText').textContent(), 'patch data/a.pak: <disk> full');
  await page.click('#failCopy');
  await page.locator('#failCopy', { hasText: 'Copied!' }).waitFor();
  await page.locator('#failCopy', { hasText: 'Copy details' }).waitFor();
  await page.click('#failClose');
  await dlg.waitFor({ state: 'hidden' });

  await emit('bgupdate:state', { state: 'patching', installed: 3, latest: 4 });
  await page.locator('#statusText', { hasText: 'Updating... (v4)' }).waitFor();
  assert.equal(await page.locator('#playBtn').textContent(), 'Updating...');
  await emit('bgupdate:state', { state: 'uptodate', installed: 4, latest: 4 });
  await page.locator('#statusText', { hasText: 'Game files up to date (v4)' }).waitFor();
  await page.close();
});

test('launcher-update notice', async () => {
  const page = await openPage();
  await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor();
  await emit('launcher:update', { available: true, version: 'v0.5.0', command: 'sudo apt install <vesk>', restart: false });
  const box = page.locator('#luNotice');
  await box.waitFor({ state: 'visible' });
  assert.equal(await box.textContent(), 'Launcher v0.5.0 is available. Update it with sudo apt install <vesk>');
  assert.equal(await box.locator('code').textContent(), 'sudo apt install <vesk>');
  await emit('launcher:update', { available: true, version: 'v0.5.1', command: '', restart: true });
  await page.locator('#luRestart').waitFor({ state: 'visible' });
  assert.equal(await box.textContent(), 'Launcher v0.5.1 is available. It installs when the launcher restarts.Restart now');
  await emit('launcher:update', { available: true, version: '', command: '', restart: false });
  await page.locator('#luNotice', { hasText: 'Launcher update is available. Update it with your package manager' }).waitFor();
  await page.close();
});

test('restart to update: refused while a sign-in waits, restarts the launcher when nothing runs', async () => {
  // Harnesses of their own: this one quits and starts again.
  const busyHome = tempDir('orvane-e2e-home-');
  const busy = await startHarness(launcherEnv(dev, busyHome));
  try {
    const page = await openPage(busy.url);
    await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor();
    // A signed-in account holds a client slot until Launch: no restart.
    const login = await page.evaluate(() => window.orvane.call('Login', 'alice', 'a-pw'));
    assert.equal(login.ok, true, JSON.stringify(login));
    await busy.request('_emit', { method: 'POST', body: JSON.stringify({ name: 'launcher:update',
      payload: { available: true, version: 'v0.5.1', command: '', restart: true } }) });
    await page.locator('#luRestart').click();
    await page.locator('#luRestart', { hasText: 'Close the game first' }).waitFor();
    await page.locator('#luRestart', { hasText: 'Restart now' }).waitFor();
    assert.equal(busy.child.exitCode, null);
    await page.close();
  } finally {
    await stop(busy.child);
    rmSync(busyHome, { recursive: true, force: true });
  }

  const idleHome = tempDir('orvane-e2e-home-');
  const idle = await startHarness(launcherEnv(dev, idleHome));
  let next = null;
  try {
    const page = await openPage(idle.url);
    await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor();
    await idle.request('_emit', { method: 'POST', body: JSON.stringify({ name: 'launcher:update',
      payload: { available: true, version: 'v0.5.1', command: '', restart: true } }) });
    await page.locator('#luRestart').click();
    await page.locator('#luRestart', { hasText: 'Restarting...' }).waitFor();
    assert.ok(await page.locator('#luRestart').isDisabled());
    // The harness quits and a new one starts; it prints its own address on
    // the same output.
    assert.equal(await exited(idle.child), 0);
    const end = Date.now() + 30000;
    const addr = /^harness: (http:\/\/\S+\/)\?token=([0-9a-f]{32})$/;
    while (!next && Date.now() < end) {
      const lines = idle.child.lines.filter((l) => addr.test(l));
      if (lines.length >= 2) {
        const m = addr.exec(lines[1]);
        next = { base: m[1], token: m[2] };
      } else {
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    assert.ok(next, 'no second harness:\n' + idle.child.lines.join('\n'));
    assert.notEqual(next.token, idle.token);
    await page.close();
  } finally {
    if (next) {
      // The new launcher is no child of ours: it is asked to quit.
      await fetch(next.base + '_call', { method: 'POST', headers: { 'X-Orvane-Token': next.token },
        body: JSON.stringify({ id: 1, name: 'Quit', args: [] }) }).catch(() => {});
      const end = Date.now() + 10000;
      while (Date.now() < end) {
        try { await fetch(next.base); } catch { break; }
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    await stop(idle.child);
    rmSync(idleHome, { recursive: true, force: true });
  }
});

test('debug marker and question boxes answered by the harness policy', async () => {
  const home2 = tempDir('orvane-e2e-home-');
  const second = await startHarness(launcherEnv(dev, home2, { ORVANE_DEBUG: '1', ORVANE_HARNESS_CONFIRM: 'Cancel' }));
  try {
    const page = await openPage(second.url);
    await page.locator('#debugPill').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#debugPill').getAttribute('title'),
      'Debug mode: logging to launcher-debug.log / game-debug.log');
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('debug')));
    // The verify question is asked through the window's dialog and refused.
    assert.equal(await page.evaluate(() => window.orvane.call('ConfirmVerify')), false);
    const st = await (await second.request('_window')).json();
    assert.deepEqual(st.dialogs.map((d) => [d.type, d.title, d.button, d.answer]),
      [['question', 'Verify & repair', 'Verify', 'Cancel']]);
    // A call that cannot be made rejects; the page keeps working.
    await assert.rejects(page.evaluate(() => window.orvane.call('NoSuchOperation')), /no bound operation/);
    await page.close();
  } finally {
    await stop(second.child);
    rmSync(home2, { recursive: true, force: true });
  }
  // The default policy confirms.
  const page = await openPage();
  assert.equal(await page.evaluate(() => window.orvane.call('ConfirmVerify')), true);
  await page.close();
});

test('only the page of this run reaches the shell', async () => {
  const minimised = (await windowState()).minimised;
  const port = new URL(harness.base).port;
  // Another local program: without the run's token, or with another, the
  // saved passwords stay where they are.
  for (const headers of [{}, { 'X-Orvane-Token': '0'.repeat(32) }]) {
    const r = await fetch(harness.base + '_call', { method: 'POST', headers,
      body: JSON.stringify({ id: 1, name: 'LoadCreds', args: [] }) });
    assert.equal(r.status, 403);
  }
  // The page opened without its token shows, but its calls and events are
  // refused.
  const bare = await openPage(harness.base);
  await assert.rejects(bare.evaluate(() => window.orvane.call('IsDebug')), /forbidden/);
  await bare.close();
  // A web page of another origin submitting a form, even with the token, is
  // refused by its Origin.
  const evil = await browser.newPage();
  const action = harness.base + '_window?token=' + harness.token;
  await evil.route('http://evil.example/', (r) => r.fulfill({ contentType: 'text/html',
    body: `<form method="post" enctype="text/plain" action="${action}">` +
      '<input name=\'{"action":"minimise","x":"\' value=\'"}\'></form>' }));
  await evil.goto('http://evil.example/');
  const [answer] = await Promise.all([evil.waitForResponse((r) => r.url().startsWith(harness.base)),
    evil.evaluate(() => document.forms[0].submit())]);
  assert.equal(answer.status(), 403);
  assert.match(await answer.text(), /foreign Origin/);
  // A name of the attacker's that resolves to loopback (DNS rebinding) gets
  // nothing, not even the page.
  const rebound = await evil.goto(`http://rebind.test:${port}/?token=${harness.token}`);
  assert.equal(rebound.status(), 403);
  assert.equal(await evil.evaluate(async (t) => (await fetch('/_window?token=' + t)).status, harness.token), 403);
  await evil.close();
  assert.equal((await windowState()).minimised, minimised);
  // The address as the harness prints it works, under localhost too.
  const own = await openPage(`http://localhost:${port}/?token=${harness.token}`);
  assert.equal(await own.evaluate(() => window.orvane.call('IsDebug')), false);
  await own.close();
});

test('window buttons and links go through the shell; close ends the harness', async () => {
  const page = await openPage();
  await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor();
  const before = await windowState();
  await page.click('#minBtn');
  await page.click('#discordBtn');
  await page.click('#websiteBtn');
  await page.click('#forgotLink');
  const after = await windowStateWhen((st) => st.opened.length >= before.opened.length + 3 && st.minimised > before.minimised);
  assert.equal(after.minimised, before.minimised + 1);
  assert.deepEqual(after.opened.slice(before.opened.length),
    ['https://discord.gg/veskorvane', dev.base, dev.base + '/account/reset']);
  await page.click('#closeBtn');
  assert.equal(await exited(harness.child), 0);
  await page.close();
});

test('a failing start update shows the error bar and its details', async () => {
  const failHome = tempDir('orvane-e2e-fail-');
  const answers = Array.from({ length: 12 }, () => ({ kind: 'status', status: 404 }));
  await dev.faults('/launcher/manifest.json', answers);
  const failing = await startHarness(launcherEnv(dev, failHome));
  try {
    const page = await openPage(failing.url);
    await page.locator('#statusText', { hasText: 'Update failed - you can still play' }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator('#bottombar').getAttribute('class'), 'bar-error');
    await page.click('#bottombar');
    const dlg = page.getByRole('dialog', { name: 'Update failed details' });
    await dlg.waitFor();
    assert.match(await page.locator('#failText').textContent(), /manifest/);
    await page.close();
  } finally {
    await fetch(dev.base + '/_control/faults', { method: 'DELETE' });
    await stop(failing.child);
    rmSync(failHome, { recursive: true, force: true });
  }
});

test('the start update shows live progress while files download', async () => {
  const slowHome = tempDir('orvane-e2e-slow-');
  // Every store download sends part of its body, then pauses, so the page
  // shows the update half-way.
  const answers = Array.from({ length: 8 }, () => ({ kind: 'pause', after: 60000, ms: 2500 }));
  await dev.faults('/store/*', answers);
  const slow = await startHarness(launcherEnv(dev, slowHome));
  try {
    const page = await openPage(slow.url);
    await page.locator('#counters', { hasText: ' / ' }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator('#bottombar').getAttribute('class'), 'bar-downloading');
    // Whole files count here: "· done / total files" (a size pair when bytes are known).
    assert.match(await page.locator('#counters').textContent(), /^· (\d+ \/ \d+ files|\S+ ?[KMG]?B \/ )/);
    // The first report may come before any byte arrived: wait for the bar to move.
    await page.waitForFunction(() => parseFloat(document.getElementById('progressFill').style.width) > 0,
      null, { timeout: 30000 });
    const width = await page.evaluate(() => parseFloat(document.getElementById('progressFill').style.width));
    assert.ok(width > 0 && width < 100, 'bar at ' + width + '%');
    await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor({ timeout: 60000 });
    assert.equal(await page.evaluate(() => document.getElementById('progressFill').style.width), '100%');
    await page.close();
  } finally {
    await fetch(dev.base + '/_control/faults', { method: 'DELETE' });
    await stop(slow.child);
    rmSync(slowHome, { recursive: true, force: true });
  }
});
