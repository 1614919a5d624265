// Measures vesk-launcher under Xvfb against the devserver: the time from
// starting the process to the page's first paint (reported by the page through
// the window's runtime), and the PSS of the whole process tree (the launcher
// and the web view's processes) a few seconds after that.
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
const env = launcherEnv(dev, home, { DISPLAY: xvfb.display, ORVANE_DEBUG: '1', NO_AT_BRIDGE: '1' });

const paints = [];
const pss = [];
for (let r = 0; r < runs; r++) {
  const t0 = process.hrtime.bigint();
  const child = spawn(join(exeDir, 'vesk-launcher'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no first paint')), 30000);
    createInterface({ input: child.stderr }).on('line', (line) => {
      if (/launcher: first paint after/.test(line)) {
        clearTimeout(timer);
        paints.push(Number(process.hrtime.bigint() - t0) / 1e6);
        resolve();
      }
    });
  });
  await new Promise((r2) => setTimeout(r2, 4000));
  const pids = tree(child.pid);
  const per = pids.map((p) => [comm(p), pssKiB(p)]);
  pss.push(per.reduce((a, [, k]) => a + k, 0) / 1024);
  console.log(`run ${r + 1}: first paint ${paints.at(-1).toFixed(0)} ms, PSS ${pss.at(-1).toFixed(1)} MiB (` +
    per.map(([c, k]) => `${c} ${(k / 1024).toFixed(1)}`).join(', ') + ')');
  await stop(child);
}
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
console.log(`median first paint ${median(paints).toFixed(0)} ms; median PSS ${median(pss).toFixed(1)} MiB over ${runs} runs`);
await dev.close();
xvfb.child.kill('SIGTERM');
rmSync(home, { recursive: true, force: true });
