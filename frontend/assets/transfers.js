// The bottom bar's pause/resume button while an update transfers, and the
// time left after the rate. Talks to the shell through the runtime object:
// PauseUpdate, ResumeUpdate and the "update:paused" event.

// "· 2 min left" from the progress record's SecondsLeft; '' without one.
export function timeLeftText(seconds) {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s < 0) return '';
  const min = Math.max(1, Math.ceil(s / 60));
  if (min < 90) return '· ' + min + ' min left';
  const h = Math.floor(min / 60);
  const rest = min % 60;
  return '· ' + h + ' h' + (rest ? ' ' + rest + ' min' : '') + ' left';
}

const ui = { rt: null, running: false, paused: false };

function button() { return document.getElementById('pauseBtn'); }

function draw() {
  const b = button();
  if (!b) return;
  b.hidden = !ui.running;
  b.textContent = ui.paused ? 'Resume' : 'Pause';
  b.setAttribute('aria-pressed', ui.paused ? 'true' : 'false');
  b.title = ui.paused ? 'Resume the download' : 'Pause the download';
}

export function initTransfers(rt) {
  ui.rt = rt;
  rt.on('update:paused', (p) => { ui.paused = !!p; draw(); });
  const b = button();
  if (b) {
    b.addEventListener('click', () => {
      const want = !ui.paused;
      b.disabled = true;
      rt.call(want ? 'PauseUpdate' : 'ResumeUpdate').then((msg) => {
        if (!msg) ui.paused = want;
      }, () => {}).finally(() => { b.disabled = false; draw(); });
    });
  }
  draw();
}

// A run starts or ends (the button shows only while one runs).
export function transfersRunning(on) {
  ui.running = !!on;
  if (!on) ui.paused = false;
  draw();
}

// One progress record: the time left after the counters, the pause state.
export function transfersProgress(st, counters) {
  if (!st || typeof st !== 'object') return;
  if ('Paused' in st || ui.paused) ui.paused = !!st.Paused;
  if (st.Done) ui.running = false;
  draw();
  if (!counters) return;
  const left = st.Paused ? '' : timeLeftText(st.SecondsLeft);
  const base = counters.textContent.replace(/ · (\d+ h( \d+ min)?|\d+ min) left$/, '').replace(/ · paused$/, '');
  counters.textContent = base + (st.Paused ? ' · paused' : left ? ' ' + left : '');
}
