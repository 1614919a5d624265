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
