// The Settings dialog: four pages behind a vertical tab list; nothing is
// applied until Save. It shares the main view's page state and hooks
// (refresh Play, the sign-in message, update and verify runs).
import {
  RESOLUTION_PRESETS, DEFAULT_PRESET, parseResolution, fieldNumber, resolutionView, targetSize, interfaceSizes,
  chosenScale, graphicsToSave, packRow, pageText, dirtyPages, ENVIRONMENTS, environment, downloadLimitChoices, videoToSave,
} from './logic.js';

const $ = (id) => document.getElementById(id);
const CUSTOM = 'custom';
const PAGES = ['graphics', 'game', 'files', 'server'];

let h = null;  // the main view's state and hooks: { state, call, refreshPlay, setMessage, runUpdate }

// Dialog state.
const s = {
  open: false,
  generation: 0,        // bumped at every opening and closing; late answers of an old opening are dropped
  returnFocus: null,
  baseline: null,       // { page: text } once the dialog's data has loaded
  info: null,           // GraphicsInfo when the wrapper is available
  loaded: null,         // its Settings
  reshade: false,
  chosen: 'auto',       // the chosen interface size: "auto" or a number
  packs: [],            // [{ id, on }] as loaded
  limit: null,          // the loaded download limit (null: the row is hidden)
  video: null,          // the loaded Video
  lastPreset: DEFAULT_PRESET,
};

// The Server page's facts, wired once at start.
const server = { known: false, current: '', offered: false, dev: false };

export function wireSettings(hooks) {
  h = hooks;
  buildStaticChoices();
  wireServer();
  $('settingsBtn').addEventListener('click', openSettings);
  $('settingsX').addEventListener('click', closeSettings);
  $('setCancel').addEventListener('click', closeSettings);
  $('setSave').addEventListener('click', save);
  // A click beside the dialog closes it (one that began inside does not).
  let downOnBackdrop = false;
  $('settingsModal').addEventListener('mousedown', (e) => { downOnBackdrop = e.target === $('settingsModal'); });
  $('settingsModal').addEventListener('click', (e) => {
    if (e.target === $('settingsModal') && downOnBackdrop) closeSettings();
  });
  for (const tab of tabs()) {
    tab.addEventListener('click', () => showPage(tab.dataset.page));
  }
  $('setTabs').addEventListener('keydown', onTabKey);
  document.addEventListener('keydown', (e) => { if (s.open) onDialogKey(e); });

  // Resolution: the list, "Custom…" and back.
  $('resPreset').addEventListener('change', () => {
    const v = $('resPreset').value;
    if (v === CUSTOM) {
      const r = parseResolution(s.lastPreset) || parseResolution(DEFAULT_PRESET);
      showCustom(r.width, r.height);
    } else {
      s.lastPreset = v;
    }
    fillScales();
  });
  $('resPresets').addEventListener('click', () => {
    showPreset(DEFAULT_PRESET);
    fillScales();
    $('resPreset').focus();
  });
  for (const id of ['resW', 'resH']) $(id).addEventListener('input', fillScales);
  $('fullscreen').addEventListener('change', fillScales);
  $('gfxScale').addEventListener('change', () => {
    const v = $('gfxScale').value;
    s.chosen = v === 'auto' ? 'auto' : Number(v);
    fillScales();
  });
  $('gfxReset').addEventListener('click', resetGraphics);
  $('envChoice').addEventListener('change', showEnvNote);

  // Any change of a field re-computes the dirty marks.
  $('settingsDialog').addEventListener('input', markDirty);
  $('settingsDialog').addEventListener('change', markDirty);

  $('verifyBtn').addEventListener('click', verify);
  $('cleanBtn').addEventListener('click', () => { h.call('Clean').catch(() => {}); });
  $('uninstallBtn').addEventListener('click', () => { h.call('Uninstall').catch(() => {}); });

  wireTooltip();
}

// --- Choices that never change.

function buildStaticChoices() {
  const res = $('resPreset');
  for (const p of RESOLUTION_PRESETS) res.appendChild(option(p, p));
  res.appendChild(option(CUSTOM, 'Custom…'));
  res.value = DEFAULT_PRESET;
  const env = $('envChoice');
  for (const e of ENVIRONMENTS) env.appendChild(option(e.env, e.option));
}

function option(value, label, disabled = false) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = label;
  o.disabled = disabled;
  return o;
}

function fillSelect(sel, choices) {
  sel.replaceChildren(...choices.map((c) => option(String(c.value), String(c.label ?? ''), !!c.disabled)));
}

// --- Server page.

async function wireServer() {
  const [dev, offered, env] = await Promise.allSettled([
    h.call('IsDevMode'), h.call('TestServerOffered'), h.call('GetEnvironment'), h.call('TestServerClosed'),
  ]);
  server.dev = dev.status === 'fulfilled' && !!dev.value;
  server.offered = offered.status === 'fulfilled' && !!offered.value;
  server.current = env.status === 'fulfilled' && env.value ? String(env.value) : 'production';
  server.known = true;
  if (!h.state.env) h.state.env = server.current;
  if (!server.dev) {
    const devOption = $('envChoice').querySelector('option[value="dev"]');
    if (devOption) devOption.remove();
  }
  const shown = server.offered || server.dev;
  $('envRow').hidden = !shown;
  $('tab-server').hidden = !shown;
  const e = environment(server.current);
  const pill = $('envPill');
  pill.textContent = e.tag;
  pill.className = 'env-pill ' + e.pill;
  selectEnv();
}

function selectEnv() {
  $('envChoice').value = server.current;
  showEnvNote();
}

function showEnvNote() {
  $('envNote').textContent = environment($('envChoice').value).note;
}

// --- Pages and tabs.

function tabs() {
  return [...$('setTabs').querySelectorAll('[role="tab"]')];
}

function visibleTabs() {
  return tabs().filter((t) => !t.hidden);
}

function showPage(page) {
  hideTip();
  for (const t of tabs()) {
    const sel = t.dataset.page === page;
    t.setAttribute('aria-selected', String(sel));
    t.classList.toggle('selected', sel);
  }
  for (const p of PAGES) $('page-' + p).hidden = p !== page;
  $('setPages').scrollTop = 0;
}

function selectedTab() {
  return tabs().find((t) => t.getAttribute('aria-selected') === 'true');
}

function onTabKey(e) {
  const list = visibleTabs();
  const at = list.indexOf(document.activeElement);
  if (at < 0) return;
  let next = -1;
  if (e.key === 'ArrowDown' || e.key === 'ArrowRight') next = (at + 1) % list.length;
  else if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') next = (at - 1 + list.length) % list.length;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = list.length - 1;
  if (next < 0) return;
  e.preventDefault();
  showPage(list[next].dataset.page);
  list[next].focus();
}

function visible(el) {
  return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}

function focusables() {
  return [...$('settingsDialog').querySelectorAll('button, select, input')]
    .filter((el) => !el.disabled && visible(el));
}

function onDialogKey(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    closeSettings();
    return;
  }
  if (e.key !== 'Tab') return;
  const list = focusables();
  if (list.length === 0) return;
  e.preventDefault();
  const at = list.indexOf(document.activeElement);
  const step = e.shiftKey ? -1 : 1;
  const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + step + list.length) % list.length;
  list[next].focus();
}

// --- Opening and closing.

async function openSettings() {
  const modal = $('settingsModal');
  if (!modal.hidden) return;
  s.returnFocus = document.activeElement;
  s.open = true;
  const gen = ++s.generation;
  if (server.known) selectEnv();
  s.baseline = null;
  s.video = null;
  markDirty();
  $('setSave').disabled = false;
  showPage('graphics');
  modal.hidden = false;
  const tab = selectedTab();
  if (tab) tab.focus();

  const loads = [
    h.call('GetVideo').then((v) => { if (gen === s.generation) fillVideo(v); }),
    h.call('GetMultiClient').then((on) => { if (gen === s.generation) $('multiClient').checked = !!on; }),
    h.call('GetGraphics').then((g) => { if (gen === s.generation) fillGraphics(g); },
      () => { if (gen === s.generation) fillGraphics(null); }),
    h.call('GetOptionalPacks').then((p) => { if (gen === s.generation) fillPacks(p); },
      () => { if (gen === s.generation) fillPacks([]); }),
    h.call('GetDownloadLimit').then((n) => { if (gen === s.generation) fillLimit(n); },
      () => { if (gen === s.generation) fillLimit(null); }),
  ];
  await Promise.allSettled(loads);
  if (gen !== s.generation || !s.open) return;
  takeBaseline();
}

function closeSettings() {
  if ($('settingsModal').hidden) return;
  s.generation++;
  s.open = false;
  hideTip();
  $('settingsModal').hidden = true;
  s.baseline = null;
  markDirty();
  const back = s.returnFocus;
  s.returnFocus = null;
  if (back && typeof back.focus === 'function' && document.contains(back)) back.focus();
}

// --- Filling the pages.

function showPreset(preset) {
  $('resCustom').hidden = true;
  $('resPreset').hidden = false;
  $('resPreset').value = preset;
  s.lastPreset = preset;
}

function showCustom(width, height) {
  $('resPreset').value = CUSTOM;
  $('resPreset').hidden = true;
  $('resCustom').hidden = false;
  $('resW').value = String(width);
  $('resH').value = String(height);
}

function fillVideo(v) {
  s.video = v && typeof v === 'object' ? v : null;
  const view = resolutionView(v);
  if (view && view.preset) showPreset(view.preset);
  else if (view && view.custom) showCustom(view.width, view.height);
  $('fullscreen').checked = !!(v && v.Fullscreen);
  fillScales();
}

function chosenResolution() {
  if (!$('resCustom').hidden) return { width: fieldNumber($('resW').value), height: fieldNumber($('resH').value) };
  return parseResolution($('resPreset').value) || { width: 0, height: 0 };
}

function fillGraphics(g) {
  const available = !!(g && g.available && g.settings);
  s.info = available ? g : null;
  s.loaded = available ? g.settings : null;
  $('gfxWrapper').hidden = !available;
  $('gfxReset').hidden = !available;
  if (!available) return;
  const st = g.settings;
  fillSelect($('gfxQuality'), (g.qualities || []).map((q) => ({ value: q.value, label: q.label })));
  $('gfxQuality').value = String(st.quality ?? '');
  fillSelect($('gfxFps'), (g.fpsCounters || []).map((f) => ({ value: f.value, label: f.label })));
  $('gfxFps').value = String(Number(st.fpsCounter) || 0);
  $('gfxVsync').checked = !!st.vsync;
  s.reshade = !!st.reshade;
  s.chosen = chosenScale(st);
  fillScales();
}

// Re-computes the interface-size choices for the resolution and full screen.
function fillScales() {
  if (!s.info) return;
  const r = chosenResolution();
  const t = targetSize({
    fullscreen: $('fullscreen').checked, width: r.width, height: r.height,
    screenWidth: s.info.screenWidth, screenHeight: s.info.screenHeight,
  });
  const c = interfaceSizes({ w: t.w, h: t.h, osScale: s.info.osScale, uiScales: s.info.uiScales, chosen: s.chosen });
  const sel = $('gfxScale');
  fillSelect(sel, c.options);
  sel.value = c.selected;
  $('gfxScaleNote').textContent = c.note;
  $('gfxScaleNote').hidden = c.note === '';
}

function resetGraphics() {
  if (!s.info) return;
  const d = s.info.defaults || {};
  $('gfxQuality').value = String(d.quality ?? '');
  $('gfxVsync').checked = !!d.vsync;
  $('gfxFps').value = String(Number(d.fpsCounter) || 0);
  s.reshade = false;
  markDirty();
}

function fillPacks(list) {
  const rows = $('packRows');
  rows.replaceChildren();
  s.packs = [];
  (Array.isArray(list) ? list : []).forEach((p, i) => {
    const r = packRow(p);
    s.packs.push({ id: r.id, on: r.on });
    const row = document.createElement('div');
    row.className = 'set-row';
    const text = document.createElement('div');
    text.className = 'set-text';
    const line = document.createElement('div');
    line.className = 'label-line';
    const label = document.createElement('label');
    label.className = 'set-label';
    label.htmlFor = 'pack-' + i;
    label.textContent = r.label;
    line.appendChild(label);
    if (r.info) {
      const info = document.createElement('button');
      info.type = 'button';
      info.className = 'info-btn';
      info.textContent = 'i';
      info.setAttribute('aria-label', 'About ' + r.label);
      info.dataset.tip = r.info;
      line.appendChild(info);
    }
    const hint = document.createElement('div');
    hint.className = 'set-hint';
    hint.textContent = r.hint;
    hint.title = r.hint;
    text.append(line, hint);
    const ctl = document.createElement('div');
    ctl.className = 'set-ctl';
    const sw = document.createElement('input');
    sw.type = 'checkbox';
    sw.className = 'switch';
    sw.setAttribute('role', 'switch');
    sw.id = 'pack-' + i;
    sw.dataset.field = 'pack:' + r.id;
    sw.dataset.pack = String(i);
    sw.checked = r.on;
    ctl.appendChild(sw);
    row.append(text, ctl);
    rows.appendChild(row);
  });
}

function fillLimit(n) {
  const known = typeof n === 'number' && Number.isFinite(n);
  s.limit = known ? Math.max(0, Math.floor(n)) : null;
  $('limitRow').hidden = !known;
  if (!known) return;
  fillSelect($('downloadLimit'), downloadLimitChoices(s.limit));
  $('downloadLimit').value = String(s.limit);
}

// --- Baseline and dirty marks.

// The field is shown within its page (the page itself may be hidden).
function shownInPage(el, page) {
  for (let p = el; p && p !== page; p = p.parentElement) {
    if (p.hidden) return false;
  }
  return true;
}

function pageTexts() {
  const out = {};
  for (const name of PAGES) {
    const page = $('page-' + name);
    const fields = [];
    for (const el of page.querySelectorAll('input, select')) {
      if (!shownInPage(el, page)) continue;
      const id = el.dataset.field || el.id;
      fields.push([id, el.type === 'checkbox' ? el.checked : el.value]);
    }
    if (name === 'graphics') fields.push(['reshade', s.reshade]);
    out[name] = pageText(fields);
  }
  return out;
}

function takeBaseline() {
  s.baseline = pageTexts();
  markDirty();
}

function markDirty() {
  const dirty = dirtyPages(s.baseline, pageTexts());
  for (const t of tabs()) {
    t.querySelector('.dirty-dot').hidden = !dirty.includes(t.dataset.page);
  }
  $('setUnsaved').hidden = dirty.length === 0;
}

// --- Save.

async function save() {
  const btn = $('setSave');
  if (btn.disabled) return;
  btn.disabled = true;
  const gen = s.generation;
  const call = h.call;

  // 1. Resolution and full screen; the answer is not shown.
  const video = videoToSave(chosenResolution(), $('fullscreen').checked, s.video);
  if (video) {
    try { await call('SaveVideo', video); } catch { /* ignored */ }
  }

  // 2. Multiple clients.
  const multi = $('multiClient').checked;
  let answer = '';
  try { answer = await call('SetMultiClient', multi); } catch { answer = ''; }
  if (answer) {
    h.setMessage(String(answer), 'error');
  } else {
    h.state.multiClient = multi;
    h.refreshPlay();
  }

  // 3. The wrapper's settings, when they were loaded and changed.
  if (s.loaded) {
    const g = graphicsToSave(s.loaded, {
      quality: $('gfxQuality').value, vsync: $('gfxVsync').checked, chosen: s.chosen,
      fpsCounter: $('gfxFps').value, reshade: s.reshade,
    });
    if (g.changed) {
      try { answer = await call('SaveGraphics', g.settings); } catch { answer = ''; }
      if (answer) h.setMessage(String(answer), 'error');
    }
  }

  // 4. Optional packs.
  let packsChanged = false;
  const switched = [];
  for (const sw of $('packRows').querySelectorAll('input[data-pack]')) {
    const p = s.packs[Number(sw.dataset.pack)];
    if (p && sw.checked !== p.on) switched.push({ id: p.id, on: sw.checked });
  }
  if (switched.length > 0) {
    if (!h.state.filesReady) {
      h.setMessage('Wait for the update to finish, then change optional graphics.', 'error');
    } else {
      let ok = true;
      for (const p of switched) {
        try {
          answer = await call('SetOptionalPack', p.id, p.on);
        } catch {
          ok = false;
          break;
        }
        if (answer) {
          h.setMessage(String(answer), 'error');
          ok = false;
          break;
        }
      }
      packsChanged = ok;
    }
  }

  // The download limit, when it changed.
  if (s.limit !== null && !$('limitRow').hidden) {
    const limit = Number($('downloadLimit').value) || 0;
    if (limit !== s.limit) {
      try { answer = await call('SetDownloadLimit', limit); } catch { answer = ''; }
      if (answer) h.setMessage(String(answer), 'error');
    }
  }

  // 5. The server.
  let keepOpen = false;
  let restarting = false;
  const choice = $('envChoice').value;
  if (!$('envRow').hidden && server.known && choice !== server.current) {
    try {
      const res = await call('SaveEnvironment', choice);
      const msg = res && res.Message ? String(res.Message) : '';
      if (msg) $('envNote').textContent = msg;
      keepOpen = msg !== '';
      restarting = !!(res && res.Restarting);
    } catch { /* nothing changes */ }
  }

  // 6. A change of packs is installed by an ordinary update run.
  if (packsChanged && !restarting) h.runUpdate(false);
  // 7. A restart leaves Save disabled until the window closes.
  if (!restarting) btn.disabled = false;
  // 8.
  if (!keepOpen) {
    closeSettings();
  } else if (gen === s.generation && s.open) {
    takeBaseline();
    showPage('server');
  }
}

// --- Game files.

async function verify() {
  closeSettings();
  let reason = '';
  try { reason = await h.call('CanMaintain'); } catch { reason = ''; }
  if (reason) {
    h.setMessage(String(reason), 'error');
    return;
  }
  let yes = true;
  try { yes = !!(await h.call('ConfirmVerify')); } catch { yes = true; }
  if (yes) h.runUpdate(true);
}

// --- The shared tooltip of (i) buttons and "Reset to defaults".

let tipOwner = null;
let tipPinned = false;  // shown by a click on (i)
let tipShownAt = 0;

function wireTooltip() {
  const dlg = $('settingsDialog');
  const owner = (e) => e.target.closest && e.target.closest('[data-tip]');
  dlg.addEventListener('mouseover', (e) => { const o = owner(e); if (o) showTip(o); });
  dlg.addEventListener('mouseout', (e) => {
    const o = owner(e);
    if (o && !o.contains(e.relatedTarget)) hideTip();
  });
  dlg.addEventListener('focusin', (e) => { const o = owner(e); if (o) showTip(o); });
  dlg.addEventListener('focusout', (e) => { if (owner(e)) hideTip(); });
  // A click on (i) toggles: the first one keeps the explanation shown (the
  // pointer already brought it up), the next one hides it.
  dlg.addEventListener('click', (e) => {
    const o = owner(e);
    if (!o || !o.classList.contains('info-btn')) return;
    if (tipPinned && tipOwner === o && !$('setTip').hidden) {
      hideTip();
    } else {
      showTip(o);
      tipPinned = true;
    }
  });
  // Scrolling the pages hides it, except the scroll that brings a button
  // just focused into view: the explanation follows that button.
  $('setPages').addEventListener('scroll', () => {
    if (tipOwner && tipOwner === document.activeElement && performance.now() - tipShownAt < 300) showTip(tipOwner);
    else hideTip();
  });
}

function showTip(el) {
  const tip = $('setTip');
  const dlg = $('settingsDialog');
  tip.textContent = el.dataset.tip;
  tip.hidden = false;
  if (tipOwner !== el) {
    tipPinned = false;
    tipShownAt = performance.now();
  }
  tipOwner = el;
  const d = dlg.getBoundingClientRect();
  const fit = dlg.offsetWidth > 0 ? d.width / dlg.offsetWidth : 1;
  const r = el.getBoundingClientRect();
  const width = tip.offsetWidth;
  const height = tip.offsetHeight;
  let left = (r.left - d.left) / fit;
  left = Math.min(left, dlg.clientWidth - 8 - width);
  left = Math.max(8, left);
  let top = (r.bottom - d.top) / fit + 6;
  if (top + height > dlg.clientHeight - 8) top = (r.top - d.top) / fit - 6 - height;
  tip.style.left = left + 'px';
  tip.style.top = top + 'px';
}

function hideTip() {
  $('setTip').hidden = true;
  tipOwner = null;
  tipPinned = false;
}
