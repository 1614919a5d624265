// The launcher's main view. Talks to the shell only through window.orvane:
// call(name, ...args) -> Promise, on(event, fn), minimise(), quit(),
// openURL(url) and platform.
import {
  escapeHTML, newsTag, NEWS_TABS, inTab, headlineTarget, grouped, playTime, gameExitedText, sameAccount, inGame,
  serverPill, canPlay, playLabel, updatePending, rememberFirst, pickNextAccount, newMeter, progressView, bgView,
  fitScale, clientLine, launcherNotice,
} from './logic.js';
import { initTransfers, transfersProgress, transfersRunning } from './transfers.js';
import { wireAccountsView, redrawAccountsView, wireRosetta } from './accounts.js';
import { wireSettings } from './settings.js';

const $ = (id) => document.getElementById(id);

// Page state shared by the views.
const state = {
  links: { discord: '', website: '', stats: '', forgotPassword: '', background: '', version: '' },
  filesReady: false,
  running: [],
  multiClient: true,
  remembered: [],
  env: '',
  bg: { state: 'idle' },
  busy: false,
  newsTab: 'all',
  failDetails: '',
  meter: newMeter(),
  barState: 'ok',
};

let rt = null;  // the runtime object of the shell
const call = (name, ...args) => rt.call(name, ...args);
// What the overlays (accounts.js) may use of the main view.
const hooks = { state, call, on: (name, fn) => rt.on(name, fn), refreshPlay, setMessage, drawMenu, runUpdate };

// --- Start sequence.

function waitForBridge() {
  return new Promise((resolve) => {
    const check = () => {
      if (window.orvane && typeof window.orvane.call === 'function' && typeof window.orvane.on === 'function') {
        resolve(window.orvane);
      } else {
        setTimeout(check, 30);
      }
    };
    check();
  });
}

async function start() {
  rt = await waitForBridge();
  rt.on('launcher:update', showLauncherUpdate);
  call('PendingLauncherUpdate').then(showLauncherUpdate, () => {});
  rt.on('update:progress', onProgress);
  initTransfers(rt);
  rt.on('bgupdate:state', onBackground);
  rt.on('game:exited', onGameExited);
  rt.on('clients:changed', (list) => setRunning(list));

  try {
    const links = await call('GetConfig');
    if (links && typeof links === 'object') Object.assign(state.links, links);
  } catch { /* links stay empty */ }
  $('version').textContent = state.links.version || '';
  document.documentElement.classList.add('plat-' + (rt.platform || 'linux'));
  fitWindow();
  window.addEventListener('resize', fitWindow);
  await debugMarker();
  wireWindowButtons();
  wireLinks();
  wireSignIn();
  wireAccountMenu();
  wireInGame();
  await wireAccountsView(hooks);
  try { state.multiClient = !!(await call('GetMultiClient')); } catch { /* stays on */ }
  refreshPlay();
  wireNews();
  wireSettings({ state, call, refreshPlay, setMessage, runUpdate });
  wireFailDialog();
  wireRosetta(hooks);
  wireBottomBar();
  serverStatus();
  prefill();
  loadNews();
  call('BackgroundUpdate').then(onBackground, () => {});
  wireTestBanner();
  requestAnimationFrame(() => document.documentElement.classList.add('ready'));
}

function fitWindow() {
  const f = fitScale(window.innerWidth, window.innerHeight);
  $('win').style.transform = f === 1 ? '' : 'scale(' + f + ')';
}

async function debugMarker() {
  let debug = false;
  try { debug = !!(await call('IsDebug')); } catch { /* not debug */ }
  if (!debug) return;
  document.documentElement.classList.add('debug');
  $('debugPill').hidden = false;
}

function open(url) {
  if (url) rt.openURL(url);
}

function wireWindowButtons() {
  $('minBtn').addEventListener('click', () => rt.minimise());
  $('closeBtn').addEventListener('click', () => rt.quit());
}

function wireLinks() {
  $('discordBtn').addEventListener('click', () => open(state.links.discord));
  $('websiteBtn').addEventListener('click', () => open(state.links.website));
  $('players').addEventListener('click', () => open(state.links.stats));
  $('forgotLink').addEventListener('click', (e) => {
    e.preventDefault();
    open(state.links.forgotPassword);
  });
}

// --- Server status.

async function serverStatus() {
  let st;
  try { st = await call('ServerStatus'); } catch { st = { ok: false }; }
  const pill = serverPill(st);
  const el = $('serverPill');
  $('serverText').textContent = pill.text;
  el.classList.toggle('bad', pill.bad);
  el.classList.toggle('good', !pill.bad);
  el.hidden = false;
  const players = $('players');
  if (pill.players !== '') {
    players.textContent = pill.players;
    players.hidden = false;
  } else {
    players.hidden = true;
  }
  setTimeout(serverStatus, 60000);
}

// --- Test-server banner.

async function wireTestBanner() {
  try { state.env = String(await call('GetEnvironment')); } catch { state.env = ''; }
  if (state.env !== 'staging') return;
  let closed = false;
  try { closed = !!(await call('TestServerClosed')); } catch { /* open */ }
  $('testBannerText').textContent = closed ? 'Closed right now' : 'Data may be wiped';
  $('testBanner').hidden = false;
  $('backToLive').addEventListener('click', async () => {
    let r = null;
    try { r = await call('SaveEnvironment', 'production'); } catch { /* nothing */ }
    if (r && r.Message) {
      $('testBannerText').textContent = r.Message;
      $('testBannerText').title = r.Message;
      // The top bar has no room for a whole sentence: the banner's text shows
      // as a note hanging under the banner instead of being cut short.
      const banner = $('testBanner'), note = $('testBannerNote'), bar = $('topbar');
      note.textContent = r.Message;
      note.style.left = banner.offsetLeft + 'px';
      note.style.top = (bar.offsetTop + bar.offsetHeight + 4) + 'px';
      note.hidden = false;
      banner.classList.add('has-note');
    }
  });
}

// --- News.

const SAMPLE_NEWS = [
  { title: '[Patch] Frostmarch balance pass and new mounts', url: '', date: 'Dec 12' },
  { title: '[Event] The Lantern Festival returns to Orvane', url: '', date: 'Dec 10' },
  { title: '[Dungeon] The Sunken Vault opens its gates', url: '', date: 'Dec 8' },
  { title: '[Hotfix] Login queue and party invite fixes', url: '', date: 'Dec 6' },
  { title: 'Developer diary: crafting in the new season', url: '', date: 'Dec 3' },
];
let headlines = SAMPLE_NEWS;

function wireNews() {
  const tabs = $('newsTabs');
  for (const t of NEWS_TABS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'tab' + (t.category === state.newsTab ? ' selected' : '');
    b.setAttribute('role', 'tab');
    b.setAttribute('aria-selected', String(t.category === state.newsTab));
    b.dataset.category = t.category;
    b.textContent = t.label;
    b.addEventListener('click', () => {
      state.newsTab = t.category;
      for (const other of tabs.children) {
        const sel = other.dataset.category === t.category;
        other.classList.toggle('selected', sel);
        other.setAttribute('aria-selected', String(sel));
      }
      drawNews();
    });
    tabs.appendChild(b);
  }
  $('newsList').addEventListener('click', (e) => {
    const li = e.target.closest('li[data-index]');
    if (!li) return;
    const h = headlines[Number(li.dataset.index)];
    const target = headlineTarget(h && h.url, state.links.website);
    if (target) rt.openURL(target);
  });
  drawNews();
}

function drawNews() {
  const rows = [];
  headlines.forEach((h, i) => {
    const t = newsTag(h.title);
    if (!inTab(t.category, state.newsTab)) return;
    rows.push(
      '<li data-index="' + i + '" data-category="' + t.category + '">' +
        '<span class="tag ' + t.color + '">' + escapeHTML(t.label) + '</span>' +
        '<span class="title">' + escapeHTML(t.title) + '</span>' +
        '<span class="date">' + escapeHTML(h.date) + '</span></li>');
  });
  $('newsList').innerHTML = rows.length ? rows.join('') : '<li class="news-empty">Nothing here yet.</li>';
}

async function loadNews() {
  let feed = null;
  try { feed = await call('News'); } catch { return; }
  if (!feed || !Array.isArray(feed.headlines) || feed.headlines.length === 0) return;
  headlines = feed.headlines.map((h) => ({ title: String(h.title ?? ''), url: String(h.url ?? ''), date: String(h.date ?? '') }));
  drawNews();
}

// --- Sign-in card.

function setMessage(text, cls) {
  const m = $('signinMsg');
  m.textContent = text || '';
  m.className = 'msg' + (cls ? ' ' + cls : '');
}

function patching() {
  return state.bg && state.bg.state === 'patching';
}

function refreshPlay() {
  redrawAccountsView();
  const play = $('playBtn');
  if (state.busy) return;
  const s = {
    filesReady: state.filesReady, patching: patching(), name: $('username').value, password: $('password').value,
    multiClient: state.multiClient, running: state.running,
  };
  play.disabled = !canPlay(s);
  play.textContent = playLabel(s);
}

function wireSignIn() {
  const name = $('username');
  const pass = $('password');
  const typed = () => {
    if (!state.busy) setMessage('', '');
    refreshPlay();
  };
  name.addEventListener('input', typed);
  pass.addEventListener('input', typed);
  const reveal = $('revealBtn');
  reveal.addEventListener('mousedown', (e) => e.preventDefault());  // keep the focus in the field
  reveal.addEventListener('click', () => {
    const show = pass.type === 'password';
    pass.type = show ? 'text' : 'password';
    reveal.classList.toggle('i-eye', !show);
    reveal.classList.toggle('i-eye-off', show);
    const label = show ? 'Hide password' : 'Show password';
    reveal.title = label;
    reveal.setAttribute('aria-label', label);
  });
  $('signin').addEventListener('submit', (e) => e.preventDefault());
  pass.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !$('playBtn').disabled) play();
  });
  $('playBtn').addEventListener('click', () => {
    if (!$('playBtn').disabled) play();
  });
}

async function play() {
  const name = $('username').value.trim();
  const password = $('password').value.trim();
  const btn = $('playBtn');
  if (inGame(state.running, name)) {
    setMessage(name + ' is already playing. Pick another account to start a second game.', 'error');
    return;
  }
  state.busy = true;
  btn.disabled = true;
  try {
    if (updatePending(state.bg && state.bg.state)) {
      setMessage('Installing the update first...', 'wait');
      btn.textContent = 'Updating...';
      let prep = '';
      try { prep = await call('PrepareForPlay'); } catch { prep = ''; }
      if (prep) setMessage(prep, 'error');
    }
    setMessage('Checking credentials...', 'wait');
    btn.textContent = 'Checking...';
    let login;
    try {
      login = await call('Login', name, password);
    } catch {
      login = { ok: false, message: 'Could not reach the server. Check your connection.' };
    }
    if (!login || !login.ok) {
      setMessage((login && login.message) || 'Login failed.', 'error');
      $('forgotLink').classList.toggle('highlight', !!(login && login.badCredentials));
      return;
    }
    let saved = '';
    if ($('remember').checked) {
      try { saved = await call('SaveCreds', name, password); } catch { saved = 'Signed in, but your login could not be saved.'; }
      if (!saved) {
        state.remembered = rememberFirst(state.remembered, name);
        drawMenu();
      }
    } else if (state.remembered.some((n) => sameAccount(n, name))) {
      try {
        const left = await call('ForgetAccount', name);
        state.remembered = Array.isArray(left) ? left : [];
      } catch { /* the list stays */ }
      drawMenu();
    }
    if (saved) setMessage(saved, 'error');
    else setMessage('Logged in - launching Vesk Orvane...', 'ok');
    btn.textContent = 'Launching...';
    let launched;
    try { launched = await call('Launch', name); } catch { launched = 'Could not start the game.'; }
    if (launched) {
      setMessage(launched, 'error');
      return;
    }
    if (state.multiClient) {
      setMessage(name + ' is in game. Pick another account to play more.', 'ok');
      const next = await pickNextAccount(state.remembered, name, state.running, (n) => call('LoadAccount', n));
      if (next) {
        $('username').value = next.name;
        $('password').value = next.password;
        $('remember').checked = true;
        setMessage(name + ' is in game. Next up: ' + next.name + '.', 'ok');
      }
    } else {
      setMessage('Playing - close the game to play again.', 'ok');
    }
  } finally {
    state.busy = false;
    refreshPlay();
  }
}

function onGameExited(ev) {
  setMessage(gameExitedText(ev), '');
  refreshPlay();
}

// --- Saved-account menu.

function drawMenu() {
  const menu = $('acctMenu');
  const btn = $('acctBtn');
  btn.hidden = state.remembered.length === 0;
  if (btn.hidden) menu.hidden = true;
  const items = state.remembered.map((n, i) =>
    '<div class="menu-item" role="menuitem" data-index="' + i + '">' +
      '<span class="name">' + escapeHTML(n) + '</span>' +
      (inGame(state.running, n) ? '<span class="ingame">IN GAME</span>' : '') +
      '<button type="button" class="forget" title="Forget this account" aria-label="Forget this account" data-forget="' + i + '">×</button>' +
    '</div>');
  items.push('<div class="menu-item other" role="menuitem" data-other="1">Use another account…</div>');
  menu.innerHTML = items.join('');
}

function wireAccountMenu() {
  const menu = $('acctMenu');
  $('acctBtn').addEventListener('click', () => {
    menu.hidden = !menu.hidden;
  });
  document.addEventListener('mousedown', (e) => {
    if (!$('nameField').contains(e.target)) menu.hidden = true;
  });
  menu.addEventListener('click', async (e) => {
    const forget = e.target.closest('[data-forget]');
    if (forget) {
      e.stopPropagation();
      const name = state.remembered[Number(forget.dataset.forget)];
      try {
        const left = await call('ForgetAccount', name);
        state.remembered = Array.isArray(left) ? left : [];
        if (sameAccount($('username').value, name)) {
          $('username').value = '';
          $('password').value = '';
        }
      } catch { /* nothing changes */ }
      drawMenu();
      refreshPlay();
      return;
    }
    const item = e.target.closest('.menu-item');
    if (!item) return;
    menu.hidden = true;
    if (item.dataset.other) {
      $('username').value = '';
      $('password').value = '';
      $('remember').checked = false;
      $('username').focus();
      setMessage('', '');
      refreshPlay();
      return;
    }
    const name = state.remembered[Number(item.dataset.index)];
    let creds = null;
    try { creds = await call('LoadAccount', name); } catch { creds = null; }
    $('username').value = name;
    $('password').value = (creds && creds.password) || '';
    $('remember').checked = true;
    if (inGame(state.running, name)) setMessage(name + ' is already playing.', 'error');
    else setMessage('', '');
    if ($('password').value) $('playBtn').focus(); else $('password').focus();
    refreshPlay();
  });
  drawMenu();
}

async function prefill() {
  let creds;
  try { creds = await call('LoadCreds'); } catch { return; }
  if (!creds) return;
  if (Array.isArray(creds.accounts)) {
    state.remembered = creds.accounts.map(String);
    drawMenu();
  }
  if ($('username').value === '' && $('password').value === '') {
    $('username').value = creds.username || '';
    $('password').value = creds.password || '';
    if (creds.username || creds.password) $('remember').checked = true;
  }
  refreshPlay();
}

// --- In-game card.

function setRunning(list) {
  state.running = Array.isArray(list) ? list : [];
  drawInGame();
  drawMenu();
  refreshPlay();
}

function drawInGame() {
  const card = $('ingameCard');
  card.hidden = state.running.length === 0;
  const now = Date.now();
  $('ingameList').innerHTML = state.running.map((c) => {
    const l = clientLine(c, now);
    return '<li title="' + escapeHTML(l.tooltip) + '"><span class="dot"></span><span class="acct">' + escapeHTML(l.account) +
      '</span><span class="since">' + escapeHTML(l.start) + '</span><span class="time">' + escapeHTML(l.time) + '</span></li>';
  }).join('');
}

function wireInGame() {
  call('RunningClients').then(setRunning, () => setRunning([]));
  setInterval(drawInGame, 30000);
}

// --- Launcher-update notice.

function showLauncherUpdate(lu) {
  const n = launcherNotice(lu);
  if (!n) return;
  const box = $('luNotice');
  let html = 'Launcher <span class="ver">' + escapeHTML(n.version) + '</span> is available. ';
  if (n.restart) {
    html += 'It installs when the launcher restarts.<br><button type="button" class="btn primary" id="luRestart">Restart now</button>';
  } else {
    html += 'Update it with ' + (n.command ? '<code>' + escapeHTML(n.command) + '</code>' : 'your package manager');
  }
  box.innerHTML = html;
  box.hidden = false;
  $('ingameCard').classList.add('raised');
  const restart = $('luRestart');
  if (restart) {
    restart.addEventListener('click', async () => {
      let ok = false;
      try { ok = !!(await call('RestartToUpdate')); } catch { ok = false; }
      if (ok) {
        restart.textContent = 'Restarting...';
        restart.disabled = true;
      } else {
        restart.textContent = 'Close the game first';
        setTimeout(() => { restart.textContent = 'Restart now'; }, 2500);
      }
    });
  }
}

// --- Bottom bar.

function setBar(kind, html, opts = {}) {
  const bar = $('bottombar');
  state.barState = kind;
  bar.className = 'bar-' + kind;
  $('statusText').innerHTML = html;
  if ('counters' in opts) $('counters').textContent = opts.counters;
  if ('percent' in opts) $('progressFill').style.width = opts.percent + '%';
  if ('indeterminate' in opts) $('progress').classList.toggle('indeterminate', !!opts.indeterminate);
}

function runUpdate(verify) {
  state.meter = newMeter();
  state.filesReady = false;
  refreshPlay();
  setBar('downloading', escapeHTML(verify ? 'Verifying game files...' : 'Checking for updates...'),
    { counters: '', percent: 0, indeterminate: true });
  transfersRunning(true);
  call(verify ? 'Verify' : 'Update').finally(() => transfersRunning(false)).then((msg) => {
    if (!msg) {
      setBar('ok', 'Game files <b>up&nbsp;to&nbsp;date</b>', { counters: '', percent: 100, indeterminate: false });
      state.filesReady = true;
      refreshPlay();
    } else {
      updateFailed(String(msg));
    }
  }, () => updateFailed('Could not reach the update server.'));
}

function updateFailed(text) {
  setBar('error', escapeHTML('Update failed - you can still play'), { counters: '', indeterminate: false });
  state.failDetails = text;
  state.filesReady = true;
  refreshPlay();
}

function onProgress(st) {
  if (!st || typeof st !== 'object') return;
  const v = progressView(st, state.meter, Date.now());
  if (v.text !== null) $('statusText').textContent = v.text;
  if (v.bar !== null) $('progressFill').style.width = v.bar + '%';
  if (v.counters !== null) $('counters').textContent = v.counters;
  if (v.indeterminate !== null) $('progress').classList.toggle('indeterminate', v.indeterminate);
  transfersProgress(st, v.counters !== null ? $('counters') : null);
  if (v.downloading) {
    state.barState = 'downloading';
    $('bottombar').className = 'bar-downloading';
  }
}

function onBackground(st) {
  if (!st || typeof st !== 'object' || !st.state) return;
  const previous = state.bg ? state.bg.state : 'idle';
  state.bg = st;
  refreshPlay();
  if (!state.filesReady) return;
  const v = bgView(st, previous);
  if (!v) return;
  if (v.resetMeter) state.meter = newMeter();
  if (v.details) state.failDetails = v.details;
  const html = escapeHTML(v.lead || '') + (v.bold ? '<b>' + escapeHTML(v.bold) + '</b>' : '') + escapeHTML(v.rest || '');
  const opts = {};
  if ('indeterminate' in v) opts.indeterminate = v.indeterminate;
  if ('bar' in v) opts.percent = v.bar;
  if (v.state !== 'downloading') opts.counters = '';
  setBar(v.state, html, opts);
}

function wireBottomBar() {
  $('bottombar').addEventListener('click', (e) => {
    if (state.barState !== 'error' || e.target.closest('button')) return;
    $('failText').textContent = state.failDetails;
    $('failDialog').hidden = false;
  });
  runUpdate(false);
}

// --- Failure-details dialog.

function wireFailDialog() {
  const dlg = $('failDialog');
  const close = () => { dlg.hidden = true; };
  $('failClose').addEventListener('click', close);
  $('failX').addEventListener('click', close);
  $('failRetry').addEventListener('click', close);
  dlg.addEventListener('click', (e) => { if (e.target === dlg) close(); });
  const copyBySelection = () => {
    const range = document.createRange();
    range.selectNodeContents($('failText'));
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    document.execCommand('copy');
    sel.removeAllRanges();
  };
  $('failCopy').addEventListener('click', () => {
    const b = $('failCopy');
    const copied = () => {
      b.textContent = 'Copied!';
      setTimeout(() => { b.textContent = 'Copy details'; }, 1500);
    };
    if (!navigator.clipboard || !navigator.clipboard.writeText) {
      copyBySelection();
      copied();
      return;
    }
    // A clipboard that does not answer within a second is bypassed.
    const late = new Promise((_, reject) => setTimeout(() => reject(new Error('clipboard')), 1000));
    Promise.race([navigator.clipboard.writeText(state.failDetails), late]).then(copied, () => {
      copyBySelection();
      copied();
    });
  });
}

start();
