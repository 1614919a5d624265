// Pure logic of the launcher page: no DOM, no bridge. Tested with node's test
// runner (tests/page).

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text from data made safe to put into HTML.
export function escapeHTML(s) {
  return String(s ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

const TAGS = {
  PATCH: { category: 'update', label: 'PATCH', color: 'gold' },
  UPDATE: { category: 'update', label: 'UPDATE', color: 'gold' },
  HOTFIX: { category: 'update', label: 'PATCH', color: 'gold' },
  EVENT: { category: 'event', label: 'EVENT', color: 'teal' },
  EVENTS: { category: 'event', label: 'EVENT', color: 'teal' },
  DUNGEON: { category: 'dungeon', label: 'DUNGEON', color: 'violet' },
};
const NEWS_TAG = { category: 'news', label: 'NEWS', color: 'grey' };

// A headline's title split into its tag and the rest: "[Hotfix] Login fix"
// gives the gold PATCH tag under "update" and the title "Login fix".
export function newsTag(title) {
  const text = String(title ?? '');
  const m = /^\s*\[\s*([A-Za-z]+)\s*\]\s*/.exec(text);
  if (!m) return { ...NEWS_TAG, title: text };
  const tag = TAGS[m[1].toUpperCase()] || NEWS_TAG;
  return { ...tag, title: text.slice(m[0].length) };
}

// The categories of the news tabs, in order.
export const NEWS_TABS = [
  { label: 'All', category: 'all' },
  { label: 'Updates', category: 'update' },
  { label: 'Events', category: 'event' },
  { label: 'Dungeons', category: 'dungeon' },
  { label: 'News', category: 'news' },
];

export function inTab(category, tab) {
  return tab === 'all' || category === tab;
}

// Where a click on a headline goes: its own address unless empty or "#", else
// the website; only http(s) addresses are opened ("" otherwise).
export function headlineTarget(url, website) {
  const own = String(url ?? '').trim();
  const target = own !== '' && own !== '#' ? own : String(website ?? '').trim();
  return /^https?:\/\//i.test(target) ? target : '';
}

// Sizes for the bottom bar, in powers of ten.
export function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1e9) return (n / 1e9).toFixed(2) + ' GB';
  return (n / 1e6).toFixed(0) + ' MB';
}

export function rateText(bytesPerSecond) {
  const r = Number(bytesPerSecond) || 0;
  if (r >= 1e6) return (r / 1e6).toFixed(1) + ' MB/s';
  return (r / 1e3).toFixed(0) + ' KB/s';
}

// A number with the locale's digit grouping.
export function grouped(n) {
  return Number(n).toLocaleString();
}

// Playing time: "45 min", "1h 15m".
export function playTime(minutes) {
  const m = Math.max(0, Math.floor(Number(minutes) || 0));
  if (m < 60) return m + ' min';
  return Math.floor(m / 60) + 'h ' + String(m % 60).padStart(2, '0') + 'm';
}

// The message when a game closes.
export function gameExitedText(ev) {
  if (!ev || !ev.account) return '';
  const minutes = Number(ev.minutes) || 0;
  return ev.account + "'s game closed" + (minutes > 0 ? ' after ' + playTime(minutes) : '') + '.';
}

export function sameAccount(a, b) {
  return String(a ?? '').trim().toLowerCase() === String(b ?? '').trim().toLowerCase();
}

export function inGame(running, name) {
  return Array.isArray(running) && running.some((c) => c && sameAccount(c.account, name));
}

// The server-status pill for one answer of ServerStatus.
export function serverPill(st) {
  const ok = !!(st && st.ok);
  const up = ok ? st.up : null;
  let text;
  if (!ok) text = 'Server unreachable';
  else if (up === true) text = 'Server online';
  else if (up === false) text = 'Server offline';
  else text = 'Server status unknown';
  const bad = !ok || up === false;
  const players = ok && st.online !== null && st.online !== undefined ? grouped(st.online) : '';
  return { text, bad, players };
}

// Play button state.
export function canPlay(s) {
  return (
    !!s.filesReady &&
    !s.patching &&
    String(s.name ?? '').trim() !== '' &&
    String(s.password ?? '').trim() !== '' &&
    (!!s.multiClient || !s.running || s.running.length === 0)
  );
}

export function playLabel(s) {
  const running = Array.isArray(s.running) && s.running.length > 0;
  if (s.patching) return 'Updating...';
  if (!s.multiClient && running) return 'Playing...';
  if (s.multiClient && running) return 'Play another';
  return 'Play';
}

// Background states under which an update waits before a start.
export function updatePending(state) {
  return ['available', 'queued', 'patching', 'error'].includes(state);
}

// The remembered list after name was saved: name first, other spellings gone.
export function rememberFirst(list, name) {
  return [name, ...(list || []).filter((n) => !sameAccount(n, name))];
}

// The accounts to try after started, in order: circularly after it, never
// wrapping back to it; every account from the first when it is not listed.
export function nextCandidates(list, started) {
  const names = Array.isArray(list) ? list : [];
  const i = names.findIndex((n) => sameAccount(n, started));
  if (i < 0) return names.slice();
  return [...names.slice(i + 1), ...names.slice(0, i)];
}

// Picks the next account to prefill after a start: the first candidate that is
// not in game and has a saved password. load(name) answers SavedCreds; a
// failed call ends the search with none.
export async function pickNextAccount(list, started, running, load) {
  for (const name of nextCandidates(list, started)) {
    if (inGame(running, name)) continue;
    let creds;
    try {
      creds = await load(name);
    } catch {
      return null;
    }
    if (creds && creds.password) return { name, password: creds.password };
  }
  return null;
}

// The rate meter of the bottom bar: smoothed bytes (or files) per second.
export function newMeter() {
  return { lastAt: 0, lastBytes: -1, byteRate: 0, lastFilesAt: 0, lastFiles: -1, fileRate: 0 };
}

function smooth(rate, sample) {
  return rate === 0 ? sample : 0.6 * rate + 0.4 * sample;
}

// One "update:progress" report applied to the meter. Gives what the bottom bar
// shows: text (null: keep), bar percent (null: keep), counters, indeterminate
// (null: keep) and whether the state becomes downloading.
export function progressView(st, meter, nowMs) {
  const v = { text: st && st.Message ? st.Message : null, bar: null, counters: null, indeterminate: null,
              downloading: !(st && st.Done) };
  if (!st) return v;
  const bytes = Number(st.Bytes) || 0;
  const total = Number(st.TotalBytes) || 0;
  const files = Number(st.Files) || 0;
  const totalFiles = Number(st.TotalFiles) || 0;
  if (total > 0) {
    if (meter.lastBytes >= 0 && nowMs > meter.lastAt && bytes >= meter.lastBytes) {
      const sample = (bytes - meter.lastBytes) / ((nowMs - meter.lastAt) / 1000);
      meter.byteRate = smooth(meter.byteRate, sample);
    }
    meter.lastAt = nowMs;
    meter.lastBytes = bytes;
    v.bar = Math.min(100, Math.round((bytes / total) * 1000) / 10);
    let c = '· ' + sizeText(bytes) + ' / ' + sizeText(total);
    if (meter.byteRate > 0) c += ' · ' + rateText(meter.byteRate);
    if (files !== 0) c += ' · ' + grouped(files) + ' files';
    v.counters = c;
    v.indeterminate = false;
  } else if (totalFiles > 0) {
    if (meter.lastFiles >= 0 && nowMs > meter.lastFilesAt && files >= meter.lastFiles) {
      const sample = (files - meter.lastFiles) / ((nowMs - meter.lastFilesAt) / 1000);
      meter.fileRate = smooth(meter.fileRate, sample);
    }
    meter.lastFilesAt = nowMs;
    meter.lastFiles = files;
    v.bar = Math.min(100, Math.round((files / totalFiles) * 1000) / 10);
    let c = '· ' + files + ' / ' + totalFiles + ' files';
    if (meter.fileRate > 0) c += ' · ' + Math.round(meter.fileRate) + '/s';
    v.counters = c;
    v.indeterminate = false;
  } else if (files > 0) {
    v.counters = '· ' + files + ' files';
    v.indeterminate = true;
  }
  return v;
}

// Minutes until the watcher's retry, at least 1.
export function retryMinutes(retryIn) {
  const s = Number(retryIn) || 0;
  return Math.max(1, Math.round((s === 0 ? 60 : s) / 60));
}

// What the bottom bar shows for a background status (null: no change).
// Fields: state ('ok'|'downloading'|'error'), bold, rest, indeterminate, bar,
// resetMeter, details.
export function bgView(status, previousState) {
  const latest = Number(status.latest) || 0;
  const suffix = latest !== 0 ? ' (v' + latest + ')' : '';
  switch (status.state) {
    case 'available':
      return { state: 'downloading', indeterminate: true, bold: 'Update available', rest: suffix };
    case 'queued':
      return { state: 'ok', bold: 'Update ready', rest: suffix + ' - installs when the game closes' };
    case 'patching':
      return { state: 'downloading', indeterminate: true, bar: 0, resetMeter: true, bold: 'Updating...', rest: suffix };
    case 'uptodate':
      if (previousState === 'uptodate' || previousState === 'idle') return null;
      return { state: 'ok', lead: 'Game files ', bold: 'up to date', rest: suffix, bar: 100 };
    case 'error':
      return {
        state: 'error',
        lead: 'Update failed - retrying in ' + retryMinutes(status.retryIn) + ' min, you can still play',
        bold: '',
        rest: '',
        details: status.error || null,
      };
    default:
      return null;
  }
}

// The scale of the 860 x 560 window box in a view of the given size.
export function fitScale(width, height) {
  const f = Math.min(width / 860, height / 560);
  return f > 0 && Number.isFinite(f) ? f : 1;
}

// One line of the in-game card.
export function clientLine(c, nowMs) {
  const started = new Date(c.started);
  const valid = !Number.isNaN(started.getTime());
  const hhmm = valid
    ? String(started.getHours()).padStart(2, '0') + ':' + String(started.getMinutes()).padStart(2, '0')
    : '--:--';
  const minutes = valid ? Math.max(0, Math.floor((nowMs - started.getTime()) / 60000)) : 0;
  return {
    account: String(c.account ?? ''),
    start: hhmm,
    time: playTime(minutes),
    tooltip: c.account + ' - in game since ' + hhmm + ' (process ' + c.pid + ')',
  };
}

// The launcher-update notice (null when nothing is available).
export function launcherNotice(lu) {
  if (!lu || !lu.available) return null;
  return {
    version: lu.version ? lu.version : 'update',
    restart: !!lu.restart,
    command: lu.command ? lu.command : '',
  };
}

// --- Accounts view.

// The key an account's per-card state is kept under: the name trimmed and
// lower-cased.
export function accountKey(name) {
  return String(name ?? '').trim().toLowerCase();
}

// One card of the accounts view. s: { name, running, starting (a Set of
// account keys), multiClient, filesReady, patching, playingAll }, nowMs.
export function accountCard(s, nowMs) {
  const running = Array.isArray(s.running) ? s.running : [];
  const client = running.find((c) => c && sameAccount(c.account, s.name));
  const inGameNow = !!client;
  const starting = !!(s.starting && s.starting.has(accountKey(s.name)));
  const blocked = !s.multiClient && running.length > 0 && !inGameNow;
  let status = 'Ready';
  if (inGameNow) {
    const line = clientLine(client, nowMs);
    status = 'In game since ' + line.start + ' · ' + line.time;
  } else if (starting) {
    status = 'Starting...';
  }
  let play = 'Play';
  if (inGameNow) play = 'In game';
  else if (starting) play = 'Starting...';
  return {
    inGame: inGameNow,
    starting,
    blocked,
    status,
    play,
    playEnabled: !!s.filesReady && !s.patching && !inGameNow && !starting && !s.playingAll && !blocked,
    playTitle: blocked ? 'Allow multiple game clients in Settings to start another' : '',
  };
}

// "Play all" and its hint. s: { names, running, starting, multiClient,
// filesReady, patching, playingAll, message }.
export function playAllView(s) {
  const names = Array.isArray(s.names) ? s.names : [];
  const idle = names.some((n) => !inGame(s.running, n) && !(s.starting && s.starting.has(accountKey(n))));
  let hint = String(s.message ?? '');
  if (!s.multiClient) hint = 'Allow multiple game clients in Settings to use Play all';
  else if (!s.filesReady || s.patching) hint = 'Waiting for the game files...';
  else if (s.playingAll) hint = 'Starting accounts one by one...';
  return {
    enabled: !!s.multiClient && !!s.filesReady && !s.patching && !s.playingAll && idle,
    label: s.playingAll ? 'Starting...' : 'Play all',
    hint,
  };
}

// --- Settings dialog.

// The resolution presets, in order; "1920 × 1080" is preselected.
export const RESOLUTION_PRESETS = [
  '1024 × 768', '1280 × 720', '1280 × 768', '1280 × 800', '1280 × 1024', '1360 × 768', '1440 × 900',
  '1600 × 900', '1680 × 1050', '1920 × 1080', '1920 × 1200', '2560 × 1440', '3840 × 2160',
];
export const DEFAULT_PRESET = '1920 × 1080';

// A preset's text read back as a size: two numbers around "×" or "x"
// (null when the text holds no such pair).
export function parseResolution(text) {
  const m = /^\s*(\d+)\s*[×xX]\s*(\d+)\s*$/.exec(String(text ?? ''));
  if (!m) return null;
  return { width: Number(m[1]), height: Number(m[2]) };
}

// A custom size field read back: 0 for an empty or non-numeric field.
export function fieldNumber(text) {
  const s = String(text ?? '').trim();
  if (!/^\d+$/.test(s)) return 0;
  return Number(s);
}

// The preset that shows width x height, or null when none does (then the
// size is a custom one).
export function presetFor(width, height) {
  const want = Number(width) + 'x' + Number(height);
  return RESOLUTION_PRESETS.find((p) => p.replace(/\s+/g, '').replace('×', 'x') === want) || null;
}

// How the resolution row shows a loaded Video: { preset } or { custom: true,
// width, height }; a Width of 0 leaves the row as it is (null).
export function resolutionView(video) {
  const width = Number(video && video.Width) || 0;
  const height = Number(video && video.Height) || 0;
  if (width === 0) return null;
  const preset = presetFor(width, height);
  return preset ? { preset } : { custom: true, width, height };
}

// The size the interface size is judged against: the screen in full screen
// (when its width is known), else the chosen resolution when both numbers are
// above 0, else the screen (or 0 x 0).
export function targetSize({ fullscreen, width, height, screenWidth, screenHeight }) {
  const sw = Number(screenWidth) || 0;
  const sh = Number(screenHeight) || 0;
  if (fullscreen && sw > 0) return { w: sw, h: sh };
  if (width > 0 && height > 0) return { w: width, h: height };
  return { w: sw, h: sh };
}

// The largest interface size in percent that fits w x h.
export function largestScale(w, h) {
  if (!(w > 0 && h > 0)) return 400;
  const byW = Math.floor((w * 4) / 1066) * 25;
  const byH = Math.floor((h * 4) / 600) * 25;
  return Math.max(100, Math.min(byW, byH, 400));
}

// The size "Auto" stands for on w x h with the system's display scale.
export function autoScale(w, h, osScale) {
  if (!(w > 0 && h > 0)) return 100;
  const largest = largestScale(w, h);
  let s = Math.min(Math.floor(((h + 16) * 4) / 1080) * 25, largest);
  const r = Math.floor((Number(osScale) || 100) / 25) * 25;
  if (r > s) s = Math.min(r, largest);
  return Math.max(s, 100);
}

// The interface-size choice for the chosen size ("auto" or a number) on the
// target w x h: options [{ value, label, disabled }], the selected value and
// the note line ('' when hidden).
export function interfaceSizes({ w, h, osScale, uiScales, chosen }) {
  const largest = largestScale(w, h);
  const auto = autoScale(w, h, osScale);
  const scales = (Array.isArray(uiScales) ? uiScales : []).map(Number);
  const options = [{ value: 'auto', label: 'Auto (' + auto + '%)', disabled: false }];
  if (chosen !== 'auto' && !scales.includes(Number(chosen))) {
    const n = Number(chosen) || 0;
    options.push({ value: String(n), label: n === 0 ? 'As set in OVD9.ini' : n + '%', disabled: false });
  }
  for (const n of scales) options.push({ value: String(n), label: n + '%', disabled: n > largest });
  let selected = 'auto';
  let note = '';
  if (chosen !== 'auto') {
    const n = Number(chosen) || 0;
    if (n > largest) {
      selected = String(largest);
      note = n + '% is more than this screen allows; the game uses ' + largest + '%.';
    } else {
      selected = String(n);
    }
  }
  return { largest, auto, options, selected, note };
}

// The first chosen interface size of loaded wrapper settings.
export function chosenScale(settings) {
  if (!settings || settings.uiAuto) return 'auto';
  return Number(settings.uiScale) || 0;
}

// The wrapper settings Save writes, and whether they differ from the loaded
// ones (a missing loaded fpsCounter counts as 0).
export function graphicsToSave(loaded, form) {
  const auto = form.chosen === 'auto';
  const out = {
    quality: String(form.quality ?? ''),
    vsync: !!form.vsync,
    uiScale: auto ? 0 : Number(form.chosen) || 0,
    uiAuto: auto,
    fpsCounter: Number(form.fpsCounter) || 0,
    reshade: !!form.reshade,
  };
  const l = loaded || {};
  const sizeSame = auto ? !!l.uiAuto : !l.uiAuto && out.uiScale === (Number(l.uiScale) || 0);
  const unchanged = out.quality === String(l.quality ?? '') && out.vsync === !!l.vsync &&
    out.reshade === !!l.reshade && out.fpsCounter === (Number(l.fpsCounter) || 0) && sizeSame;
  return { settings: out, changed: !unchanged };
}

// A pack's description cut to its first sentence, without parenthesised parts.
export function packShort(description) {
  let s = String(description ?? '').trim();
  const m = /[.!?](?=\s|$)/.exec(s);
  if (m) s = s.slice(0, m.index + 1);
  for (let prev = null; prev !== s;) {
    prev = s;
    s = s.replace(/\s*\([^()]*\)/g, '');
  }
  return s.trim();
}

// A pack's size: "12.3 MB" from 1,000,000 bytes on, else whole KB (at least 1).
export function packSizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1e6) return (n / 1e6).toFixed(1) + ' MB';
  return Math.max(1, Math.round(n / 1000)) + ' KB';
}

// One optional-pack row: label, hint line, the full description for the (i)
// ('' when there is none to show) and whether the switch is on.
export function packRow(p) {
  const id = String((p && p.id) ?? '');
  const name = String((p && p.name) ?? '');
  const full = String((p && p.description) ?? '').trim();
  const short = packShort(full);
  const size = Number(p && p.size) || 0;
  const parts = [];
  if (size > 0) parts.push(packSizeText(size));
  if (short) parts.push(short);
  return {
    id,
    label: name !== '' ? name : id,
    hint: parts.join(' · '),
    info: full !== '' && full !== short ? full : '',
    on: !!(p && p.enabled),
  };
}

// A page's text for the baseline: its visible fields as id=value joined by "&".
export function pageText(fields) {
  return (fields || []).map(([id, value]) => id + '=' + String(value)).join('&');
}

// The pages that differ from the baseline (none before it exists).
export function dirtyPages(baseline, current) {
  if (!baseline) return [];
  return Object.keys(current).filter((page) => current[page] !== baseline[page]);
}

// The environments of the server choice.
export const ENVIRONMENTS = [
  { env: 'production', option: 'Live server', tag: 'Live', pill: 'teal',
    note: 'Live server: the real game, your characters and progress.' },
  { env: 'staging', option: 'Test server', tag: 'Test', pill: 'violet',
    note: 'Test server: try new patches before they go live. Separate accounts and characters, data may be wiped, bugs expected. Your live account and characters are not affected.' },
  { env: 'dev', option: 'Dev (VA2016, VPN)', tag: 'Dev', pill: 'grey',
    note: 'Dev server (VA2016): development only, needs the VPN.' },
];

export function environment(env) {
  return ENVIRONMENTS.find((e) => e.env === env) || ENVIRONMENTS[0];
}

// The download limit's choices in bytes per second (MB = 10^6); a stored
// value that is none of them is inserted in order, labelled with its size.
export const DOWNLOAD_LIMITS = [0, 1e6, 2e6, 5e6, 10e6, 20e6, 50e6];

export function limitLabel(bytesPerSecond) {
  const n = Number(bytesPerSecond) || 0;
  if (n === 0) return 'No limit';
  if (n >= 1e6) return String(Math.round((n / 1e6) * 10) / 10) + ' MB/s';
  return String(Math.max(1, Math.round(n / 1e3))) + ' KB/s';
}

export function downloadLimitChoices(current) {
  const values = DOWNLOAD_LIMITS.slice();
  const n = Math.max(0, Math.floor(Number(current) || 0));
  if (!values.includes(n)) {
    values.push(n);
    values.sort((a, b) => a - b);
  }
  return values.map((v) => ({ value: String(v), label: limitLabel(v) }));
}

// The custom size fields' ranges.
export const CUSTOM_WIDTH = { min: 640, max: 7680 };
export const CUSTOM_HEIGHT = { min: 480, max: 4320 };

// The Video Save writes. A size outside the custom fields' ranges (an empty
// field reads as 0) is never written into the game's file: the loaded size
// stays, with the new full-screen choice; null when there is none to keep.
export function videoToSave(size, fullscreen, loaded) {
  const inRange = (n, r) => n >= r.min && n <= r.max;
  if (inRange(size.width, CUSTOM_WIDTH) && inRange(size.height, CUSTOM_HEIGHT)) {
    return { Width: size.width, Height: size.height, Fullscreen: !!fullscreen };
  }
  const w = Number(loaded && loaded.Width) || 0;
  const h = Number(loaded && loaded.Height) || 0;
  if (w <= 0 || h <= 0) return null;
  return { Width: w, Height: h, Fullscreen: !!fullscreen };
}
