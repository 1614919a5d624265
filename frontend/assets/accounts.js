// The accounts view (every remembered account as a card with its own Play,
// plus Play all and the add-account form) and the Rosetta dialog. Both share
// the main view's state and hooks, handed over by app.js:
// { state, call, on, refreshPlay, drawMenu, runUpdate }.
import { escapeHTML, accountKey, accountCard, playAllView, rememberFirst } from './logic.js';

const $ = (id) => document.getElementById(id);

const ENV_TAGS = { production: 'Live', staging: 'Test', dev: 'Dev' };
const BACKEND_DOWN = 'Could not reach the launcher backend.';

let page = null;

// Accounts view state.
const view = {
  enabled: false,
  open: false,
  cards: [],          // { name, env }
  env: '',
  results: new Map(), // account key -> { style, text }
  starting: new Set(),
  playingAll: false,
  confirming: '',     // the key of the card whose removal is being confirmed
  message: '',        // the last play-all message
  timer: 0,
  returnFocus: null,
};

function patching() {
  return !!(page.state.bg && page.state.bg.state === 'patching');
}

function cardState(name) {
  return {
    name, running: page.state.running, starting: view.starting, multiClient: page.state.multiClient,
    filesReady: page.state.filesReady, patching: patching(), playingAll: view.playingAll,
  };
}

// --- Accounts view.

export async function wireAccountsView(hooks) {
  page = hooks;
  let enabled = false;
  try { enabled = !!(await page.call('AccountsEnabled')); } catch { enabled = false; }
  view.enabled = enabled;
  const btn = $('accountsBtn');
  btn.hidden = !enabled;
  if (!enabled) {
    $('acctView').remove();
    return;
  }
  btn.addEventListener('click', openView);
  $('acctClose').addEventListener('click', closeView);
  $('acctView').addEventListener('click', (e) => { if (e.target === $('acctView')) closeView(); });
  $('acctView').addEventListener('keydown', (e) => { if (e.key === 'Escape') closeView(); });
  $('playAllBtn').addEventListener('click', playAll);
  $('acctCards').addEventListener('click', onCardClick);
  wireAddForm();
  page.on('accounts:played', onPlayed);
}

function openView() {
  view.returnFocus = document.activeElement;
  view.open = true;
  $('acctView').hidden = false;
  draw();
  $('acctClose').focus();
  clearInterval(view.timer);
  view.timer = setInterval(draw, 30000);
  reloadCards();
}

function closeView() {
  view.open = false;
  view.confirming = '';
  clearInterval(view.timer);
  $('acctView').hidden = true;
  const back = view.returnFocus;
  view.returnFocus = null;
  if (back && typeof back.focus === 'function' && document.contains(back)) back.focus();
}

async function reloadCards() {
  let cards = [];
  try {
    const got = await page.call('AccountCards');
    if (Array.isArray(got)) cards = got;
  } catch { cards = []; }
  view.cards = cards.map((c) => ({ name: String(c && c.name != null ? c.name : ''), env: String(c && c.env != null ? c.env : '') }));
  if (view.cards.length > 0) view.env = view.cards[0].env;
  draw();
}

// Re-draws the view when it is open (the main view's refresh of Play calls it).
export function redrawAccountsView() {
  if (view.enabled && view.open) draw();
}

function draw() {
  if (!view.enabled) return;
  const envTag = $('acctEnv');
  envTag.hidden = !view.env;
  envTag.textContent = ENV_TAGS[view.env] || view.env;
  envTag.className = 'env-tag env-' + (ENV_TAGS[view.env] ? view.env : 'other');

  const all = playAllView({
    names: view.cards.map((c) => c.name), running: page.state.running, starting: view.starting,
    multiClient: page.state.multiClient, filesReady: page.state.filesReady, patching: patching(),
    playingAll: view.playingAll, message: view.message,
  });
  const playAllBtn = $('playAllBtn');
  playAllBtn.disabled = !all.enabled;
  playAllBtn.textContent = all.label;
  $('playAllHint').textContent = all.hint;

  const now = Date.now();
  const html = [];
  if (view.cards.length === 0) {
    html.push('<p class="acct-empty">No saved accounts yet. Add one, or sign in with Remember me ticked.</p>');
  }
  view.cards.forEach((c, i) => {
    const key = accountKey(c.name);
    const v = accountCard(cardState(c.name), now);
    const r = view.results.get(key);
    const tag = ENV_TAGS[c.env] || c.env;
    const name = escapeHTML(c.name);
    let actions;
    if (view.confirming === key) {
      actions = '<div class="acct-confirm">' +
        '<button type="button" class="btn danger" data-remove="' + i + '">Remove</button>' +
        '<button type="button" class="btn" data-keep="' + i + '">Keep</button></div>';
    } else {
      actions = '<button type="button" class="btn primary acct-play" data-play="' + i + '"' +
        (v.playEnabled ? '' : ' disabled') + (v.playTitle ? ' title="' + escapeHTML(v.playTitle) + '"' : '') + '>' +
        escapeHTML(v.play) + '</button>';
    }
    html.push(
      '<div class="acct-card' + (v.inGame ? ' in-game' : '') + (v.blocked ? ' blocked' : '') + '" data-key="' + escapeHTML(key) + '">' +
        '<button type="button" class="acct-x" title="Remove this account" aria-label="Remove ' + name + '" data-x="' + i + '">×</button>' +
        '<div class="acct-name-row"><span class="acct-name" title="' + name + '">' + name + '</span>' +
          (tag ? '<span class="env-tag env-' + (ENV_TAGS[c.env] ? escapeHTML(c.env) : 'other') + '">' + escapeHTML(tag) + '</span>' : '') +
        '</div>' +
        '<div class="acct-status">' + escapeHTML(v.status) + '</div>' +
        '<div class="acct-result' + (r ? ' ' + r.style : '') + '" role="status">' + (r ? escapeHTML(r.text) : '') + '</div>' +
        actions +
      '</div>');
  });
  // The add card stays in place, so that a half-typed form (and its focus)
  // survives the redraws.
  const add = $('acctAdd');
  for (const el of [...$('acctCards').children]) {
    if (el !== add) el.remove();
  }
  add.insertAdjacentHTML('beforebegin', html.join(''));
}

function setResult(name, style, text) {
  const key = accountKey(name);
  if (text) view.results.set(key, { style, text });
  else view.results.delete(key);
}

function onCardClick(e) {
  const btn = e.target.closest('button');
  if (!btn || btn.disabled) return;
  const pick = (attr) => view.cards[Number(btn.dataset[attr])];
  if (btn.dataset.play !== undefined) playOne(pick('play'));
  else if (btn.dataset.x !== undefined) {
    view.confirming = accountKey(pick('x').name);
    draw();
    const keep = $('acctCards').querySelector('[data-keep]');
    if (keep) keep.focus();
  } else if (btn.dataset.keep !== undefined) {
    view.confirming = '';
    draw();
  } else if (btn.dataset.remove !== undefined) remove(pick('remove'));
}

async function playOne(card) {
  if (!card) return;
  const key = accountKey(card.name);
  view.starting.add(key);
  setResult(card.name, 'wait', 'Signing in...');
  draw();
  let answer;
  try { answer = await page.call('PlayAccount', card.name); } catch { answer = BACKEND_DOWN; }
  view.starting.delete(key);
  if (answer) setResult(card.name, 'error', String(answer));
  else setResult(card.name, 'ok', 'Started');
  draw();
  page.refreshPlay();
}

async function remove(card) {
  if (!card) return;
  try {
    const left = await page.call('ForgetAccount', card.name);
    page.state.remembered = Array.isArray(left) ? left.map(String) : [];
  } catch { /* the list stays */ }
  setResult(card.name, '', '');
  view.confirming = '';
  page.drawMenu();
  page.refreshPlay();
  await reloadCards();
}

async function playAll() {
  if ($('playAllBtn').disabled) return;
  view.playingAll = true;
  view.message = '';
  for (const c of view.cards) {
    if (!accountCard(cardState(c.name), Date.now()).inGame) setResult(c.name, 'wait', 'Waiting...');
  }
  draw();
  let results;
  try {
    results = await page.call('PlayAll');
  } catch {
    results = [{ account: '', ok: false, message: BACKEND_DOWN }];
  }
  view.playingAll = false;
  for (const r of Array.isArray(results) ? results : []) {
    if (r && !r.account) view.message = String(r.message ?? '');
  }
  for (const [key, r] of view.results) {
    if (r.text === 'Waiting...') view.results.delete(key);
  }
  draw();
  page.refreshPlay();
}

function onPlayed(r) {
  if (!r || !r.account) return;
  if (r.ok) setResult(r.account, 'ok', 'Started');
  else setResult(r.account, 'error', r.message ? String(r.message) : 'Could not start.');
  draw();
}

// --- The add-account form.

function wireAddForm() {
  const open = $('acctAddOpen');
  const form = $('acctAddForm');
  const name = $('acctAddName');
  const pass = $('acctAddPass');
  const msg = $('acctAddMsg');
  const save = $('acctAddSave');
  const setMsg = (text, style) => {
    msg.textContent = text;
    msg.className = 'acct-result' + (style ? ' ' + style : '');
  };
  const reset = () => {
    name.value = '';
    pass.value = '';
    setMsg('', '');
    form.hidden = true;
    open.hidden = false;
  };
  open.addEventListener('click', () => {
    open.hidden = true;
    form.hidden = false;
    name.focus();
  });
  $('acctAddCancel').addEventListener('click', reset);
  const submit = async () => {
    if (save.disabled) return;
    const account = name.value.trim();
    const password = pass.value;
    if (!account || !password) {
      setMsg('Enter the account name and its password.', 'error');
      return;
    }
    save.disabled = true;
    setMsg('Checking...', 'wait');
    let answer;
    try { answer = await page.call('AddAccount', account, password); } catch { answer = 'Could not reach the server. Check your connection.'; }
    save.disabled = false;
    if (answer) {
      setMsg(String(answer), 'error');
      pass.value = '';
      return;
    }
    reset();
    page.state.remembered = rememberFirst(page.state.remembered, account);
    page.drawMenu();
    await reloadCards();
  };
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    submit();
  });
  save.addEventListener('click', submit);
  pass.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      submit();
    }
  });
}

// --- Rosetta dialog.

const ROSETTA_DEFAULT = 'softwareupdate --install-rosetta --agree-to-license';

export function wireRosetta(hooks) {
  page = page || hooks;
  const dlg = $('rosettaDialog');
  const cmd = $('rosettaCmd');
  const status = $('rosettaStatus');
  const install = $('rosettaInstall');
  const copy = $('rosettaCopy');
  cmd.textContent = ROSETTA_DEFAULT;
  const setStatus = (text, style) => {
    status.textContent = text;
    status.className = 'rosetta-status' + (style ? ' ' + style : '');
  };
  const close = () => { dlg.hidden = true; };
  $('rosettaX').addEventListener('click', close);
  dlg.addEventListener('click', (e) => { if (e.target === dlg) close(); });
  dlg.addEventListener('keydown', (e) => { if (e.key === 'Escape') close(); });
  $('rosettaRetry').addEventListener('click', () => {
    close();
    hooks.runUpdate(false);
  });
  copy.addEventListener('click', () => {
    const text = cmd.textContent;
    const copied = () => {
      copy.textContent = 'Copied!';
      setTimeout(() => { copy.textContent = 'Copy command'; }, 1500);
    };
    const bySelection = () => {
      const range = document.createRange();
      range.selectNodeContents(cmd);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      document.execCommand('copy');
      sel.removeAllRanges();
    };
    if (!navigator.clipboard || !navigator.clipboard.writeText) {
      bySelection();
      copied();
      return;
    }
    const late = new Promise((_, reject) => setTimeout(() => reject(new Error('clipboard')), 1000));
    Promise.race([navigator.clipboard.writeText(text), late]).then(copied, () => {
      bySelection();
      copied();
    });
  });
  install.addEventListener('click', async () => {
    if (install.disabled) return;
    install.disabled = true;
    install.textContent = 'Installing...';
    setStatus('Enter your Mac password in the macOS window. Downloading Rosetta can take a minute.', '');
    let answer;
    try { answer = await hooks.call('InstallRosetta'); } catch { answer = 'Could not start the installer.'; }
    if (!answer) {
      setStatus('Rosetta 2 is installed. Continuing the update...', 'ok');
      setTimeout(() => {
        close();
        hooks.runUpdate(false);
      }, 900);
      return;
    }
    install.disabled = false;
    install.textContent = 'Install Rosetta';
    if (answer === 'cancelled') setStatus('Cancelled. You can try again, or use the Terminal command above.', '');
    else setStatus(String(answer), 'error');
  });
  hooks.on('rosetta:needed', (text) => {
    cmd.textContent = typeof text === 'string' && text ? text : ROSETTA_DEFAULT;
    setStatus('', '');
    install.disabled = false;
    install.textContent = 'Install Rosetta';
    dlg.hidden = false;
    install.focus();
  });
}
