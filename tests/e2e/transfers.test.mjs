// The bottom bar of a running update: the pause/resume button and the time
// left, against vesk-harness and the real vesk-devserver. The update is held
// to a download limit (from the preferences file) so that it runs long
// enough to be paused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, mkdirSync, writeFileSync, statSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import {
  startDevserver, startHarness, launcherEnv, tempDir, stop, chromiumArgs, binDir, sleep,
} from './servers.mjs';

let dev, browser;

before(async () => {
  dev = await startDevserver();
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
});

after(async () => {
  if (browser) await browser.close();
  if (dev) await dev.close();
});

// Bytes of every file below dir (partial downloads included).
function folderBytes(dir) {
  let n = 0;
  let entries = [];
  try { entries = readdirSync(dir, { withFileTypes: true }); } catch { return 0; }
  for (const e of entries) {
    const p = join(dir, e.name);
    if (e.isDirectory()) n += folderBytes(p);
    else if (e.isFile()) { try { n += statSync(p).size; } catch { /* gone meanwhile */ } }
  }
  return n;
}

test('the bottom bar pauses and resumes a running update and shows the time left', async () => {
  const home = tempDir('orvane-e2e-transfers-');
  // About 15 s for the whole game at the limit.
  const total = statSync(join(binDir, 'vesk-fakeclient')).size + 420064;
  const limit = Math.max(20000, Math.floor(total / 15));
  mkdirSync(join(home, 'config', 'VeskOrvane'), { recursive: true });
  writeFileSync(join(home, 'config', 'VeskOrvane', 'launcher.json'),
    JSON.stringify({ environment: 'production', migrated: true, downloadLimit: limit }));
  const h = await startHarness(launcherEnv(dev, home));
  try {
    const page = await browser.newPage({ viewport: { width: 860, height: 560 } });
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(h.url);
    const btn = page.locator('#pauseBtn');
    await btn.waitFor({ state: 'visible', timeout: 30000 });
    assert.equal(await btn.textContent(), 'Pause');
    assert.equal(await btn.getAttribute('aria-pressed'), 'false');

    // The estimate follows the rate once two seconds of bytes are in.
    await page.locator('#counters', { hasText: / · \d+ min left$/ }).waitFor({ timeout: 30000 });

    await btn.click();
    await page.locator('#pauseBtn', { hasText: 'Resume' }).waitFor({ timeout: 10000 });
    assert.equal(await btn.getAttribute('aria-pressed'), 'true');
    await page.locator('#counters', { hasText: / · paused$/ }).waitFor({ timeout: 10000 });
    // Held: nothing more reaches the game folder for several seconds.
    await sleep(500);
    const held = folderBytes(join(home, 'game'));
    await sleep(3000);
    assert.equal(folderBytes(join(home, 'game')), held);
    assert.equal(await page.locator('#bottombar').getAttribute('class'), 'bar-downloading');

    await btn.click();
    await page.locator('#pauseBtn', { hasText: 'Pause' }).waitFor({ timeout: 10000 });
    await page.locator('#statusText', { hasText: 'Game files up to date' }).waitFor({ timeout: 90000 });
    assert.ok(await btn.isHidden(), 'the button goes with the run');
    assert.ok(folderBytes(join(home, 'game')) > held);
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    await stop(h.child);
    rmSync(home, { recursive: true, force: true });
  }
});
