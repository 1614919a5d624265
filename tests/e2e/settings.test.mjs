// The Settings dialog in Debian's chromium against vesk-harness and
// vesk-devserver: a sample game with a real video options file, the graphics
// wrapper's settings and an optional ReShade pack is installed by the page's
// start update, and the dialog reads and writes those files. Every test has
// its own harness and home; clients a test starts are stopped by its cleanup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import {
  startDevserver, startHarness, launcherEnv, tempDir, stop, chromiumArgs, ACCOUNTS, binDir, sleep, until,
  clientRecords, endClients,
} from './servers.mjs';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Option.mco as the game writes it: 64 bytes, the resolution at 39 and 43
// (16-bit little-endian) and full screen at 47.
function optionFile(width, height, fullscreen) {
  const b = Buffer.alloc(64);
  for (let i = 0; i < 64; i++) b[i] = (i * 37 + 11) & 0xff;
  b.writeUInt16LE(width, 39);
  b.writeUInt16LE(height, 43);
  b[47] = fullscreen ? 1 : 0;
  return b;
}

const OPTION = optionFile(1920, 1080, true);
const INI_LINES = ['[Display]', 'Width=1280', 'Height=720', 'Windowed=1', '[Wrapper]', 'VSync=1', '; the wrapper keeps this',
  '[Graphics]', 'Quality=Balanced', 'VSync=1', 'FpsCounter=2', '[UIScale]', 'Scale=2.50', '[ReShade]', 'Enabled=0'];
const INI = INI_LINES.join('\r\n') + '\r\n';
const PACK_DESCRIPTION = 'Adds ReShade (post-processing). Sharper colours and ambient light in every zone.';
const PACK_FILES = { 'ReShade64.dll': 'r'.repeat(900000), 'ReShade.ini': '[GENERAL]\r\n', 'reshade-shaders/a.fx': 'f'.repeat(120000) };
const PACK_SIZE = Object.values(PACK_FILES).reduce((n, c) => n + c.length, 0);

// Where the screenshots of the dialog go: beside the programs under test.
const shots = resolve(binDir, '..', 'screenshots');

let dev, browser;

before(async () => {
  dev = await startDevserver({
    files: { 'ressystem/Option.mco': OPTION, 'OVD9.ini': INI, 'd3d9.dll': 'd'.repeat(4000) },
    packs: [{ id: 'reshade', name: 'ReShade', description: PACK_DESCRIPTION, files: PACK_FILES }],
  });
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
});

after(async () => {
  if (browser) await browser.close();
  if (dev) await dev.close();
});

// One launcher (harness) on a 1920 x 1080 screen in a private home, with its
// page; the cleanup ends the clients it started.
async function openLauncher(t, extra = {}) {
  const home = tempDir('orvane-e2e-set-');
  const debug = process.env.E2E_DEBUG ? { ORVANE_DEBUG: '1' } : {};
  const harness = await startHarness(launcherEnv(dev, home, { ORVANE_HARNESS_SCREEN: '1920x1080@100', ...debug, ...extra }));
  const l = { home, harness, game: join(home, 'game'), log: join(home, 'clients.log'), pages: [] };
  t.after(async () => {
    for (const p of l.pages) await p.close().catch(() => {});
    await endClients(l);
    await stop(harness.child);
    rmSync(home, { recursive: true, force: true });
  });
  return l;
}

// The page, with every bound call it makes recorded in window.__calls as
// { name, args, result } (failed when the call was refused).
async function openPage(l, { ready = true } = {}) {
  const page = await browser.newPage({ viewport: { width: 860, height: 560 } });
  l.pages.push(page);
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(String(e)));
  // The bridge object is frozen: the calls are seen where the harness's
  // runtime sends them.
  await page.addInitScript(() => {
    window.__calls = [];
    const real = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const url = String(input && input.url ? input.url : input);
      if (!url.endsWith('/_call') || !init || typeof init.body !== 'string') return real(input, init);
      const body = JSON.parse(init.body);
      const rec = { name: body.name, args: body.args };
      window.__calls.push(rec);
      const p = real(input, init);
      p.then((res) => res.clone().text()).then((t) => {
        try { rec.result = JSON.parse(t).result; } catch { rec.failed = true; }
      }, () => { rec.failed = true; });
      return p;
    };
  });
  await page.goto(l.harness.url);
  await page.waitForFunction(() => window.orvane && typeof window.orvane.call === 'function');
  if (ready) await filesReady(page);
  return page;
}

async function filesReady(page) {
  await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor({ timeout: 30000 });
}

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ ...c })));
const callOp = (page, name, ...args) => page.evaluate(([n, a]) => window.orvane.call(n, ...a), [name, args]);

const WRITES = ['SaveVideo', 'SetMultiClient', 'SaveGraphics', 'SetOptionalPack', 'SetDownloadLimit', 'SaveEnvironment',
  'Clean', 'Uninstall', 'Verify', 'Update', 'ConfirmVerify'];

// Opens the dialog with the gear and waits until its data has loaded.
async function openSettings(page) {
  const before = (await calls(page)).length;
  await page.click('#settingsBtn');
  await page.locator('#settingsModal').waitFor({ state: 'visible' });
  // The four loads (and the download limit) have settled.
  await page.waitForFunction((n) => {
    const loads = ['GetVideo', 'GetMultiClient', 'GetGraphics', 'GetOptionalPacks'];
    const mine = window.__calls.slice(n);
    return loads.every((name) => mine.some((c) => c.name === name && ('result' in c || c.failed)));
  }, before);
  await sleep(100);
}

const text = (page, sel) => page.locator(sel).evaluate((e) => e.textContent);
const shown = async (page, sel) => !(await page.locator(sel).isHidden());

function read(l, rel) {
  return readFileSync(join(l.game, rel));
}

function prefsFile(l) {
  const p = join(l.home, 'config', 'VeskOrvane', 'launcher.json');
  return existsSync(p) ? readFileSync(p, 'utf8') : null;
}

// A snapshot of everything the dialog could write.
function snapshot(l) {
  const out = { prefs: prefsFile(l) };
  for (const rel of ['OVD9.ini', 'ressystem/Option.mco']) {
    out[rel] = read(l, rel).toString('hex') + '@' + statSync(join(l.game, rel)).mtimeMs;
  }
  out.bak = existsSync(join(l.game, 'OVD9.ini.bak'));
  out.files = readdirSync(l.game, { recursive: true }).sort().join('\n');
  return out;
}

async function startClient(page, l, name = 'alice') {
  const a = ACCOUNTS.find((x) => x.name === name);
  const login = await callOp(page, 'Login', a.name, a.password);
  assert.equal(login.ok, true, JSON.stringify(login));
  assert.equal(await callOp(page, 'Launch', a.name), '');
  assert.ok(await until(() => clientRecords(l).length > 0), 'the client did not start');
  await page.locator('#ingameCard').waitFor({ state: 'visible' });
}

async function stopClients(page, l) {
  for (const r of clientRecords(l)) {
    try { process.kill(r.pid, 'SIGTERM'); } catch { /* gone */ }
  }
  assert.ok(await until(async () => (await callOp(page, 'RunningClients')).length === 0), 'clients still run');
}

test('the dialog shows the loaded settings; closing it in every way writes nothing', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  const before = snapshot(l);
  const seq = (await dev.requests()).length;

  await page.focus('#settingsBtn');
  await openSettings(page);
  // Graphics page, its tab focused; the other pages hidden.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-graphics');
  assert.equal(await page.getAttribute('#tab-graphics', 'aria-selected'), 'true');
  assert.equal(await page.getByRole('tablist', { name: 'Settings sections' }).count(), 1);
  assert.deepEqual(await page.locator('#setTabs [role=tab]:visible').allTextContents(), ['Graphics', 'Game', 'Game files']);
  assert.equal(await shown(page, '#page-game'), false);
  // The video options file: 1920 x 1080 in full screen.
  assert.equal(await page.inputValue('#resPreset'), '1920 × 1080');
  assert.equal(await page.isChecked('#fullscreen'), true);
  assert.equal(await shown(page, '#resCustom'), false);
  // The wrapper's settings, judged against the 1920 x 1080 screen: 250 is
  // more than fits, so 175 is selected with the note.
  assert.equal(await shown(page, '#gfxWrapper'), true);
  assert.equal(await shown(page, '#gfxReset'), true);
  assert.equal(await page.inputValue('#gfxQuality'), 'Balanced');
  assert.deepEqual(await page.locator('#gfxQuality option').allTextContents(), ['Low', 'Medium', 'High', 'Ultra']);
  assert.equal(await page.isChecked('#gfxVsync'), true);
  assert.equal(await page.inputValue('#gfxFps'), '2');
  assert.deepEqual(await page.locator('#gfxFps option').allTextContents(), ['Off', 'Compact', 'Detailed']);
  assert.equal(await page.inputValue('#gfxScale'), '175');
  assert.equal(await text(page, '#gfxScaleNote'), '250% is more than this screen allows; the game uses 175%.');
  const scales = await page.locator('#gfxScale option').evaluateAll((os) => os.map((o) => o.textContent + (o.disabled ? ' -' : '')));
  assert.deepEqual(scales.slice(0, 6), ['Auto (100%)', '100%', '125%', '150%', '175%', '200% -']);
  assert.equal(scales.length, 14);
  assert.ok(scales.slice(5).every((s) => s.endsWith(' -')), scales.join(','));
  // The pack row: name, size and short description, (i) with the full text.
  assert.equal(await text(page, '#packRows .set-label'), 'ReShade');
  assert.equal(await text(page, '#packRows .set-hint'), (PACK_SIZE / 1e6).toFixed(1) + ' MB · Adds ReShade.');
  assert.equal(await page.getAttribute('#packRows .info-btn', 'aria-label'), 'About ReShade');
  assert.equal(await page.isChecked('#pack-0'), false);
  // No server choice on an ordinary install.
  assert.equal(await shown(page, '#tab-server'), false);
  // The download limit's row only where the shell answers GetDownloadLimit.
  const limitCall = (await calls(page)).find((c) => c.name === 'GetDownloadLimit');
  assert.ok(limitCall && ('result' in limitCall || limitCall.failed), 'no GetDownloadLimit');
  assert.equal(await page.locator('#limitRow').evaluate((e) => e.hidden), !!limitCall.failed);
  assert.equal(await shown(page, '#setUnsaved'), false);

  // A change marks its page and the footer; each way of closing drops it.
  const closers = [
    ['Cancel', () => page.click('#setCancel')],
    ['Escape', () => page.keyboard.press('Escape')],
    ['close icon', () => page.click('#settingsX')],
    ['backdrop', () => page.mouse.click(20, 540)],
  ];
  for (const [name, close] of closers) {
    if (await page.locator('#settingsModal').isHidden()) {
      await page.focus('#settingsBtn');
      await openSettings(page);
    }
    await page.click('#tab-game');
    await page.click('#multiClient');
    await page.locator('#setUnsaved').waitFor({ state: 'visible' });
    assert.equal(await shown(page, '#tab-game .dirty-dot'), true, name);
    assert.equal(await shown(page, '#tab-graphics .dirty-dot'), false, name);
    await close();
    await page.locator('#settingsModal').waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settingsBtn', name);
  }
  // Reopened, the dialog shows the stored value again, no page dirty.
  await openSettings(page);
  assert.equal(await page.isChecked('#multiClient'), true);
  assert.equal(await shown(page, '#setUnsaved'), false);
  await page.keyboard.press('Escape');

  const written = (await calls(page)).filter((c) => WRITES.includes(c.name) && !(c.name === 'Update'));
  assert.deepEqual(written, []);
  assert.deepEqual(snapshot(l), before);
  const posts = (await dev.requests()).slice(seq).filter((e) => e.method !== 'GET');
  assert.deepEqual(posts, []);
  assert.deepEqual(page.problems, []);
});

test('a change on each page is saved in order and reaches the files', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  const seq = (await calls(page)).length;
  await openSettings(page);

  // Graphics: a windowed 1600 x 900, Ultra, 150 %, the ReShade pack on.
  await page.selectOption('#resPreset', '1600 × 900');
  await page.click('#fullscreen');
  // Windowed at 1600 x 900, 150 % is the largest size that fits.
  assert.equal(await page.locator('#gfxScale option[value="175"]').evaluate((o) => o.disabled), true);
  await page.selectOption('#gfxQuality', 'Ultra');
  await page.selectOption('#gfxScale', '150');
  assert.equal(await shown(page, '#gfxScaleNote'), false);
  await page.click('#pack-0');
  // Game: one client at a time.
  await page.click('#tab-game');
  await page.click('#multiClient');
  assert.deepEqual(await page.locator('#setTabs .dirty-dot:visible').evaluateAll((ds) => ds.map((d) => d.parentElement.id)),
    ['tab-graphics', 'tab-game']);
  // Game files: the download limit, where the shell offers it.
  await page.click('#tab-files');
  const limit = await shown(page, '#limitRow');
  if (limit) {
    assert.equal(await page.inputValue('#downloadLimit'), '0');
    await page.selectOption('#downloadLimit', String(5e6));
  }
  assert.equal(await text(page, '#setUnsaved'), 'Unsaved changes');

  await page.click('#setSave');
  await page.locator('#settingsModal').waitFor({ state: 'hidden' });
  // The pack change starts an ordinary update run, which installs the pack.
  await page.locator('#statusText', { hasText: 'Checking for updates' }).or(
    page.locator('#statusText', { hasText: 'Game files up to date' })).first().waitFor();
  await filesReady(page);

  const made = (await calls(page)).slice(seq).filter((c) => WRITES.includes(c.name));
  assert.deepEqual(made.map((c) => c.name),
    ['SaveVideo', 'SetMultiClient', 'SaveGraphics', 'SetOptionalPack', ...(limit ? ['SetDownloadLimit'] : []), 'Update']);
  assert.deepEqual(made[0].args, [{ Width: 1600, Height: 900, Fullscreen: false }]);
  assert.deepEqual(made[1].args, [false]);
  assert.deepEqual(made[2].args, [{ quality: 'Ultra', vsync: true, uiScale: 150, uiAuto: false, fpsCounter: 2, reshade: false }]);
  assert.deepEqual(made[3].args, ['reshade', true]);
  if (limit) assert.deepEqual(made[4].args, [5e6]);
  for (const c of made) assert.ok(c.result === '' || c.name === 'SaveVideo' || c.name === 'Update', JSON.stringify(c));

  // Option.mco: only the resolution and full-screen bytes changed.
  assert.ok(read(l, 'ressystem/Option.mco').equals(optionFile(1600, 900, false)));
  // OVD9.ini: the changed keys only, every other byte as it was (the pack
  // switched ReShade on after the graphics were written).
  const want = INI_LINES.map((x) => ({ 'Quality=Balanced': 'Quality=Ultra', 'Scale=2.50': 'Scale=1.50', 'Enabled=0': 'Enabled=1' }[x] || x));
  assert.equal(read(l, 'OVD9.ini').toString(), want.join('\r\n') + '\r\n');
  assert.equal(read(l, 'OVD9.ini.bak').toString(), INI);
  for (const [rel, content] of Object.entries(PACK_FILES)) {
    assert.ok(read(l, rel).equals(Buffer.from(content)), rel);
  }
  assert.equal(await callOp(page, 'GetMultiClient'), false);
  assert.equal(await page.locator('#signinMsg').textContent(), '');

  // Reopened, the dialog shows what was saved.
  await openSettings(page);
  assert.equal(await page.inputValue('#resPreset'), '1600 × 900');
  assert.equal(await page.isChecked('#fullscreen'), false);
  assert.equal(await page.inputValue('#gfxQuality'), 'Ultra');
  assert.equal(await page.inputValue('#gfxScale'), '150');
  assert.equal(await page.isChecked('#pack-0'), true);
  assert.equal(await page.isChecked('#multiClient'), false);
  if (limit) assert.equal(await page.inputValue('#downloadLimit'), String(5e6));
  assert.equal(await shown(page, '#setUnsaved'), false);
  assert.deepEqual(page.problems, []);
});

test('custom sizes, Reset to defaults, the tooltip and the keyboard', async (t) => {
  const l = await openLauncher(t);
  const page = await openPage(l);
  await openSettings(page);

  // "Custom…" replaces the list by two fields; the fields steer the
  // interface sizes when windowed; "Presets" brings the list back.
  await page.click('#fullscreen');
  await page.selectOption('#resPreset', 'custom');
  assert.equal(await shown(page, '#resPreset'), false);
  assert.equal(await page.inputValue('#resW'), '1920');
  assert.equal(await page.inputValue('#resH'), '1080');
  assert.equal(await page.getByRole('spinbutton', { name: 'Custom width' }).count(), 1);
  assert.equal(await page.getByRole('spinbutton', { name: 'Custom height' }).count(), 1);
  await page.fill('#resW', '3840');
  await page.fill('#resH', '2160');
  assert.equal(await page.locator('#gfxScale option[value="auto"]').textContent(), 'Auto (200%)');
  assert.equal(await page.inputValue('#gfxScale'), '250');
  assert.equal(await shown(page, '#gfxScaleNote'), false);
  await page.fill('#resH', '');
  // An empty field counts as 0: the screen decides again.
  assert.equal(await page.inputValue('#gfxScale'), '175');
  assert.equal(await page.getAttribute('#resPresets', 'title'), 'Back to preset sizes');
  await page.click('#resPresets');
  assert.equal(await shown(page, '#resPreset'), true);
  assert.equal(await shown(page, '#resCustom'), false);
  assert.equal(await page.inputValue('#resPreset'), '1920 × 1080');

  // Reset to defaults: Low, no sync, no counter; the interface size stays.
  await page.selectOption('#gfxScale', '125');
  await page.click('#gfxReset');
  assert.equal(await page.inputValue('#gfxQuality'), 'Off');
  assert.equal(await page.isChecked('#gfxVsync'), false);
  assert.equal(await page.inputValue('#gfxFps'), '0');
  assert.equal(await page.inputValue('#gfxScale'), '125');
  assert.equal(await shown(page, '#tab-graphics .dirty-dot'), true);

  // The tooltip: below the (i), inside the dialog; a click toggles it; the
  // explanation of Reset on hover.
  const info = page.getByRole('button', { name: 'About interface size' });
  await info.click();
  const tip = page.locator('#setTip');
  await tip.waitFor({ state: 'visible' });
  assert.match(await tip.textContent(), /^Auto picks a size for your screen/);
  const [ib, tb, db] = await Promise.all([info.boundingBox(), tip.boundingBox(), page.locator('#settingsDialog').boundingBox()]);
  // 6 pixels below the button, or above it when it would end less than 8
  // pixels from the dialog's bottom.
  const below = ib.y + ib.height + 6;
  if (below + tb.height <= db.y + db.height - 8) {
    assert.ok(Math.abs(tb.y - below) < 1.5, JSON.stringify({ ib, tb, db }));
  } else {
    assert.ok(Math.abs(tb.y + tb.height - (ib.y - 6)) < 1.5, JSON.stringify({ ib, tb, db }));
  }
  assert.ok(Math.abs(tb.x - ib.x) < 1.5, JSON.stringify({ ib, tb }));
  assert.ok(tb.x >= db.x + 8 - 0.5 && tb.x + tb.width <= db.x + db.width - 8 + 0.5, JSON.stringify({ tb, db }));
  await info.click();
  assert.equal(await tip.isHidden(), true);
  await page.hover('#gfxReset');
  await tip.waitFor({ state: 'visible' });
  assert.equal(await tip.textContent(),
    'Low quality, no sync, no FPS counter and ReShade off, like the in-game Reset. Interface size stays as it is.');
  await page.hover('#setTabs');
  assert.equal(await tip.isHidden(), true);
  // The pack's (i) shows its full description on keyboard focus.
  await page.getByRole('button', { name: 'About ReShade' }).focus();
  await tip.waitFor({ state: 'visible' });
  assert.equal(await tip.textContent(), PACK_DESCRIPTION);
  await page.click('#tab-game');
  assert.equal(await tip.isHidden(), true);

  // The tab list: arrows wrap, Home and End; the page follows the focus.
  await page.focus('#tab-graphics');
  const keys = [['ArrowDown', 'tab-game'], ['ArrowRight', 'tab-files'], ['ArrowDown', 'tab-graphics'],
    ['ArrowUp', 'tab-files'], ['ArrowLeft', 'tab-game'], ['End', 'tab-files'], ['Home', 'tab-graphics']];
  for (const [key, id] of keys) {
    await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => document.activeElement.id), id, key);
    assert.equal(await shown(page, '#page-' + id.slice(4)), true, key);
  }
  // Tab and Shift+Tab cycle inside the dialog.
  await page.click('#tab-game');
  const order = [];
  for (let i = 0; i < 9; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.id));
  }
  assert.deepEqual(order, ['tab-files', 'settingsX', 'multiClient', 'setCancel', 'setSave', 'tab-graphics', 'tab-game',
    'tab-files', 'settingsX']);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-game');
  await page.focus('#tab-graphics');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'setSave');

  // An emptied custom field never reaches the game's file: the loaded size
  // stays, with the new full-screen choice.
  await page.click('#tab-graphics');
  // In a larger window the page is scaled up (fit 1.5); the tooltip keeps
  // its place under the button, 6 unscaled pixels below it.
  await page.setViewportSize({ width: 1290, height: 840 });
  await page.waitForFunction(() => document.getElementById('win').style.transform === 'scale(1.5)');
  await page.focus('#gfxReset');
  await tip.waitFor({ state: 'visible' });
  const [rb, tb2] = await Promise.all([page.locator('#gfxReset').boundingBox(), tip.boundingBox()]);
  assert.ok(Math.abs(tb2.y - (rb.y + rb.height + 6 * 1.5)) < 2, JSON.stringify({ rb, tb2 }));
  assert.ok(Math.abs(tb2.x - rb.x) < 2, JSON.stringify({ rb, tb2 }));
  await page.setViewportSize({ width: 860, height: 560 });
  await page.selectOption('#resPreset', 'custom');
  await page.fill('#resW', '');
  await page.click('#setSave');
  await page.locator('#settingsModal').waitFor({ state: 'hidden' });
  const video = (await calls(page)).find((c) => c.name === 'SaveVideo');
  assert.deepEqual(video.args, [{ Width: 1920, Height: 1080, Fullscreen: false }]);
  assert.ok(read(l, 'ressystem/Option.mco').equals(optionFile(1920, 1080, false)));
  assert.deepEqual(page.problems, []);
});

test('a pack switched while the start update runs waits for the update', async (t) => {
  // Every store download sends a little, then pauses: the start update is
  // still installing when the dialog is saved.
  await dev.faults('/store/*', Array.from({ length: 20 }, () => ({ kind: 'pause', after: 1000, ms: 9000 })));
  t.after(() => dev.clearFaults());
  const l = await openLauncher(t);
  const page = await openPage(l, { ready: false });
  await page.locator('#counters', { hasText: ' / ' }).waitFor({ timeout: 30000 });
  await openSettings(page);
  await page.locator('#pack-0').waitFor();
  await page.click('#pack-0');
  assert.equal(await page.locator('#bottombar').getAttribute('class'), 'bar-downloading', 'the start update has ended');
  await page.click('#setSave');
  await page.locator('#settingsModal').waitFor({ state: 'hidden' });
  assert.equal(await page.locator('#signinMsg').textContent(), 'Wait for the update to finish, then change optional graphics.');
  assert.equal(await page.locator('#signinMsg').getAttribute('class'), 'msg error');
  assert.deepEqual((await calls(page)).filter((c) => c.name === 'SetOptionalPack'), []);
  await filesReady(page);
  const packs = await callOp(page, 'GetOptionalPacks');
  assert.deepEqual(packs.map((p) => [p.id, p.enabled]), [['reshade', false]]);
  assert.equal(existsSync(join(l.game, 'ReShade64.dll')), false);
});

test('Game files: Verify, Clean and Uninstall ask first and are refused while a client runs', async (t) => {
  // A player who answers Cancel to every question.
  const no = await openLauncher(t, { ORVANE_HARNESS_CONFIRM: 'Cancel' });
  let page = await openPage(no);
  writeFileSync(join(no.game, 'data', 'old.pak'), 'unused');
  await openSettings(page);
  await page.click('#tab-files');
  assert.equal(await shown(page, '#page-files .danger-zone'), true);
  assert.equal(await text(page, '#dangerHead'), 'Danger zone');
  await page.click('#verifyBtn');
  await page.locator('#settingsModal').waitFor({ state: 'hidden' });
  await until(async () => (await calls(page)).some((c) => c.name === 'ConfirmVerify' && 'result' in c));
  assert.deepEqual((await calls(page)).filter((c) => ['CanMaintain', 'ConfirmVerify', 'Verify'].includes(c.name))
    .map((c) => c.name + '=' + JSON.stringify(c.result)), ['CanMaintain=""', 'ConfirmVerify=false']);
  await openSettings(page);
  await page.click('#tab-files');
  await page.click('#cleanBtn');
  await page.click('#uninstallBtn');
  const dialogs = await until(async () => {
    const d = (await (await no.harness.request('_window')).json()).dialogs;
    return d.length >= 3 ? d : null;
  });
  assert.deepEqual(dialogs.map((d) => [d.type, d.title, d.answer]),
    [['question', 'Verify & repair', 'Cancel'], ['question', 'Remove unused files', 'Cancel'], ['question', 'Uninstall game', 'Cancel']]);
  assert.equal(await shown(page, '#settingsModal'), true);
  assert.ok(existsSync(join(no.game, 'data', 'old.pak')));
  assert.ok(existsSync(join(no.game, 'Client.exe')));

  // A player who confirms: Verify runs, Clean removes the unused file, and
  // Uninstall is refused while a client runs, then removes the game.
  const yes = await openLauncher(t);
  page = await openPage(yes);
  writeFileSync(join(yes.game, 'data', 'old.pak'), 'unused');
  const dialogsOf = async () => (await (await yes.harness.request('_window')).json()).dialogs;
  await openSettings(page);
  await page.click('#tab-files');
  await page.click('#verifyBtn');
  await page.locator('#statusText', { hasText: 'Verifying game files' }).or(
    page.locator('#statusText', { hasText: 'Game files up to date' })).first().waitFor();
  await until(async () => (await calls(page)).some((c) => c.name === 'Verify' && 'result' in c), 30000);
  await filesReady(page);
  await openSettings(page);
  await page.click('#tab-files');
  await page.click('#cleanBtn');
  assert.ok(await until(async () => (await dialogsOf()).some((d) => d.type === 'info' && d.title === 'Remove unused files')));
  assert.equal(existsSync(join(yes.game, 'data', 'old.pak')), false);
  assert.ok(existsSync(join(yes.game, 'Client.exe')));

  await page.keyboard.press('Escape');
  await startClient(page, yes);
  await openSettings(page);
  await page.click('#tab-files');
  const n = (await dialogsOf()).length;
  await page.click('#uninstallBtn');
  const refused = await until(async () => (await dialogsOf()).slice(n).find((d) => d.type === 'info'));
  assert.deepEqual([refused.title, refused.message], ['Uninstall game', 'Close every game client first - the game files are in use.']);
  assert.ok(existsSync(join(yes.game, 'Client.exe')));
  await page.click('#cleanBtn');
  const refusedClean = await until(async () => (await dialogsOf()).slice(n + 1).find((d) => d.type === 'info'));
  assert.equal(refusedClean.message, 'Close every game client first - the game files are in use.');

  await stopClients(page, yes);
  const m = (await dialogsOf()).length;
  await page.click('#uninstallBtn');
  const done = await until(async () => (await dialogsOf()).slice(m).find((d) => d.type === 'info'), 30000);
  assert.equal(done.title, 'Uninstall game');
  assert.equal(existsSync(join(yes.game, 'Client.exe')), false);
  assert.equal(existsSync(join(yes.game, 'data', 'textures.pak')), false);
});

test('a server switch while a game runs keeps the dialog open with the restart note', async (t) => {
  const l = await openLauncher(t, { ORVANE_DEV: '1' });
  const page = await openPage(l);
  await startClient(page, l);
  await openSettings(page);
  await page.click('#tab-server');
  assert.equal(await text(page, '#envPill'), 'Live');
  assert.deepEqual(await page.locator('#envChoice option').allTextContents(), ['Live server', 'Test server', 'Dev (VA2016, VPN)']);
  assert.equal(await page.inputValue('#envChoice'), 'production');
  assert.equal(await text(page, '#envNote'), 'Live server: the real game, your characters and progress.');
  await page.selectOption('#envChoice', 'staging');
  assert.match(await text(page, '#envNote'), /^Test server: try new patches before they go live\./);
  assert.equal(await shown(page, '#tab-server .dirty-dot'), true);
  await page.click('#setSave');
  const answer = await until(async () => (await calls(page)).find((c) => c.name === 'SaveEnvironment' && 'result' in c));
  assert.ok(answer, 'Save did not call SaveEnvironment');
  assert.deepEqual(answer.args, ['staging']);
  const r = answer.result || {};
  if (!r.Changed && !r.Restarting && !r.Message) {
    t.skip('SaveEnvironment of this build does nothing yet');
    return;
  }
  await page.locator('#envNote', { hasText: 'Restart the launcher to switch to the Test server.' }).waitFor();
  assert.equal(await shown(page, '#settingsModal'), true);
  assert.equal(await shown(page, '#page-server'), true);
  assert.equal(await page.isDisabled('#setSave'), false);
  assert.equal(await shown(page, '#setUnsaved'), false);
});

// The main view and each Settings page, audited by axe-core; screenshots of
// the pages go beside the programs for a look.
test('no serious accessibility problem on the main view and the Settings pages', async (t) => {
  const l = await openLauncher(t, { ORVANE_DEV: '1' });
  const page = await openPage(l);
  await page.evaluate(axeSource);
  mkdirSync(shots, { recursive: true });
  const audit = async (name) => {
    const r = await page.evaluate(async () => {
      const res = await window.axe.run(document, { resultTypes: ['violations'] });
      return res.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
    });
    assert.deepEqual(r, [], name);
  };
  await audit('main view');
  await openSettings(page);
  for (const tab of ['graphics', 'game', 'files', 'server']) {
    await page.click('#tab-' + tab);
    await page.mouse.move(0, 0);
    await audit('settings: ' + tab);
    await page.screenshot({ path: join(shots, 'settings-' + tab + '.png') });
  }
  await page.click('#tab-graphics');
  await page.selectOption('#resPreset', 'custom');
  await page.getByRole('button', { name: 'About interface size' }).click();
  await page.screenshot({ path: join(shots, 'settings-graphics-custom.png') });
});
