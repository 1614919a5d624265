// vesk-launcher in a real X display (Xvfb) with the devserver behind it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startDevserver, launcherEnv, tempDir, stop, exited, binDir } from '../e2e/servers.mjs';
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
