// Measures vesk-launcher under Xvfb against the devserver: the time from
// starting the process to the page's first paint (reported by the page through
// the window's runtime), and the PSS of the whole process tree (the launcher
// and the web view's processes) a few seconds after that.
// A trivial WebKitGTK window (webview-reference) is measured alternately in
// the same run, so that the ratio holds whatever the machine's load.
// Usage: node bench/launcher_start.mjs [runs]   (after scripts/build release)
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startDevserver, launcherEnv, tempDir, stop, binDir } from '../tests/e2e/servers.mjs';
import { startXvfb } from '../tests/window/xvfb.mjs';

const runs = Number(process.argv[2] || 5);

function children(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(d));
    } catch { /* gone */ }
  }
  return out;
}

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

function comm(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}

const xvfb = await startXvfb();
const dev = await startDevserver();
const home = tempDir('orvane-bench-');
const exeDir = join(home, 'bin');
mkdirSync(exeDir);
copyFileSync(join(binDir, 'vesk-launcher'), join(exeDir, 'vesk-launcher'));
const env = launcherEnv(dev, home, { DISPLAY: xvfb.display, ORVANE_DEBUG: '1', NO_AT_BRIDGE: '1', ...JSON.parse(process.env.BENCH_ENV || '{}') });

// One start of a program: the time to its paint line and the PSS of its
// process tree 4 s later.
async function measure(exe, paintLine) {
  const t0 = process.hrtime.bigint();
  const child = spawn(exe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let ms = 0;
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(exe + ': no first paint')), 60000);
    createInterface({ input: child.stderr }).on('line', (line) => {
      if (paintLine.test(line) && ms === 0) {
        clearTimeout(timer);
        ms = Number(process.hrtime.bigint() - t0) / 1e6;
        resolve();
      }
    });
  });
  await new Promise((r2) => setTimeout(r2, 4000));
  const per = tree(child.pid).map((p) => [comm(p), pssKiB(p)]);
  const mib = per.reduce((a, [, k]) => a + k, 0) / 1024;
  await stop(child);
  return { ms, mib, per };
}

const results = { launcher: [], reference: [] };
for (let r = 0; r < runs; r++) {
  // Alternate, so that both see the same machine load.
  for (const [name, exe, re] of [
    ['reference', join(binDir, 'webview-reference'), /reference: first paint after/],
    ['launcher', join(exeDir, 'vesk-launcher'), /launcher: first paint after/],
  ]) {
    const m = await measure(exe, re);
    results[name].push(m);
    console.log(`run ${r + 1} ${name}: first paint ${m.ms.toFixed(0)} ms, PSS ${m.mib.toFixed(1)} MiB (` +
      m.per.map(([c, k]) => `${c} ${(k / 1024).toFixed(1)}`).join(', ') + ')');
  }
}
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
for (const name of ['reference', 'launcher']) {
  console.log(`${name}: median first paint ${median(results[name].map((m) => m.ms)).toFixed(0)} ms, ` +
    `median PSS ${median(results[name].map((m) => m.mib)).toFixed(1)} MiB over ${runs} runs`);
}
const ratio = median(results.launcher.map((m) => m.ms)) / median(results.reference.map((m) => m.ms));
console.log(`launcher / reference first-paint ratio: ${ratio.toFixed(2)}`);
await dev.close();
xvfb.child.kill('SIGTERM');
rmSync(home, { recursive: true, force: true });
