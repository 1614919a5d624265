// A private X display for the window tests, and screenshots of it.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';

export async function startXvfb() {
  for (let n = 91; n < 140; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    const child = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    const display = `:${n}`;
    for (let i = 0; i < 100; i++) {
      if (child.exitCode !== null) break;
      if (existsSync(`/tmp/.X11-unix/X${n}`)) return { child, display };
      await new Promise((r) => setTimeout(r, 50));
    }
    child.kill('SIGKILL');
  }
  throw new Error('Xvfb: no free display');
}

// The screen as RGB pixels: { width, height, data }.
export function screenshot(display, pngPath) {
  execFileSync('import', ['-display', display, '-window', 'root', pngPath]);
  const ppm = execFileSync('convert', [pngPath, '-depth', '8', 'ppm:-'], { maxBuffer: 64 << 20 });
  // P6\n<w> <h>\n255\n<data>
  let pos = 0;
  const fields = [];
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(ppm[pos]))) pos++;
    let start = pos;
    while (!/\s/.test(String.fromCharCode(ppm[pos]))) pos++;
    fields.push(ppm.subarray(start, pos).toString());
  }
  pos++;
  return { width: Number(fields[1]), height: Number(fields[2]), data: ppm.subarray(pos) };
}

// Pixels within tol of rgb inside the rectangle.
export function countColour(img, rgb, tol, rect = { x: 0, y: 0, w: img.width, h: img.height }) {
  let n = 0;
  for (let y = rect.y; y < rect.y + rect.h; y++) {
    for (let x = rect.x; x < rect.x + rect.w; x++) {
      const i = (y * img.width + x) * 3;
      if (Math.abs(img.data[i] - rgb[0]) <= tol && Math.abs(img.data[i + 1] - rgb[1]) <= tol &&
          Math.abs(img.data[i + 2] - rgb[2]) <= tol) n++;
    }
  }
  return n;
}

export function distinctColours(img, rect) {
  const seen = new Set();
  for (let y = rect.y; y < rect.y + rect.h; y++) {
    for (let x = rect.x; x < rect.x + rect.w; x++) {
      const i = (y * img.width + x) * 3;
      seen.add((img.data[i] << 16) | (img.data[i + 1] << 8) | img.data[i + 2]);
    }
  }
  return seen.size;
}

export function xdotool(display, ...args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } }).toString().trim();
}
