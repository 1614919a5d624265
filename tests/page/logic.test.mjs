import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as L from '../../frontend/assets/logic.js';

test('escapeHTML escapes the five characters', () => {
  assert.equal(L.escapeHTML(`<a href="x">Tom & Jerry's</a>`),
    '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;');
  assert.equal(L.escapeHTML(null), '');
  assert.equal(L.escapeHTML(5), '5');
});

test('news tags', () => {
  const cases = [
    ['[Hotfix] Login fix', 'update', 'PATCH', 'gold', 'Login fix'],
    ['[PATCH] 2.1', 'update', 'PATCH', 'gold', '2.1'],
    [' [ update ]  New zone', 'update', 'UPDATE', 'gold', 'New zone'],
    ['[Event] Harvest', 'event', 'EVENT', 'teal', 'Harvest'],
    ['[events] Many', 'event', 'EVENT', 'teal', 'Many'],
    ['[Dungeon] Vault', 'dungeon', 'DUNGEON', 'violet', 'Vault'],
    ['[Maintenance] Tonight', 'news', 'NEWS', 'grey', 'Tonight'],
    ['No tag here', 'news', 'NEWS', 'grey', 'No tag here'],
    ['[v2] digits are no tag', 'news', 'NEWS', 'grey', '[v2] digits are no tag'],
    ['Title [Patch] later', 'news', 'NEWS', 'grey', 'Title [Patch] later'],
    ['[Two Words] x', 'news', 'NEWS', 'grey', '[Two Words] x'],
  ];
  for (const [title, category, label, color, rest] of cases) {
    assert.deepEqual(L.newsTag(title), { category, label, color, title: rest }, title);
  }
  assert.ok(L.inTab('update', 'all'));
  assert.ok(L.inTab('update', 'update'));
  assert.ok(!L.inTab('news', 'update'));
  assert.deepEqual(L.NEWS_TABS.map((t) => t.label), ['All', 'Updates', 'Events', 'Dungeons', 'News']);
});

test('headline targets', () => {
  assert.equal(L.headlineTarget('https://a.example/n', 'https://web'), 'https://a.example/n');
  assert.equal(L.headlineTarget('#', 'https://web.example'), 'https://web.example');
  assert.equal(L.headlineTarget('', 'HTTP://web.example'), 'HTTP://web.example');
  assert.equal(L.headlineTarget('javascript:alert(1)', 'https://web'), '');
  assert.equal(L.headlineTarget('', ''), '');
  assert.equal(L.headlineTarget('#', 'file:///etc'), '');
});

test('sizes and rates use powers of ten', () => {
  assert.equal(L.sizeText(0), '0 MB');
  assert.equal(L.sizeText(1_499_999), '1 MB');
  assert.equal(L.sizeText(999_999_999), '1000 MB');
  assert.equal(L.sizeText(1_000_000_000), '1.00 GB');
  assert.equal(L.sizeText(12_345_678_901), '12.35 GB');
  assert.equal(L.rateText(999_999), '1000 KB/s');
  assert.equal(L.rateText(1_000_000), '1.0 MB/s');
  assert.equal(L.rateText(2_560_000), '2.6 MB/s');
  assert.equal(L.rateText(400), '0 KB/s');
});

test('play time and the closing message', () => {
  assert.equal(L.playTime(0), '0 min');
  assert.equal(L.playTime(59), '59 min');
  assert.equal(L.playTime(60), '1h 00m');
  assert.equal(L.playTime(75), '1h 15m');
  assert.equal(L.playTime(-3), '0 min');
  assert.equal(L.gameExitedText({ account: 'Aria', minutes: 0, left: 0 }), "Aria's game closed.");
  assert.equal(L.gameExitedText({ account: 'Aria', minutes: 75, left: 1 }), "Aria's game closed after 1h 15m.");
  assert.equal(L.gameExitedText({ account: '', minutes: 5 }), '');
  assert.equal(L.gameExitedText(null), '');
});

test('server pill for each answer', () => {
  const n = (1234567).toLocaleString();
  const cases = [
    [{ ok: true, up: true, online: 1234567 }, 'Server online', false, n],
    [{ ok: true, up: false, online: 0 }, 'Server offline', true, '0'],
    [{ ok: true, up: null, online: null }, 'Server status unknown', false, ''],
    [{ ok: false, up: null, online: null }, 'Server unreachable', true, ''],
    [{ ok: false, up: true, online: 5 }, 'Server unreachable', true, ''],
    [undefined, 'Server unreachable', true, ''],
  ];
  for (const [st, text, bad, players] of cases) {
    assert.deepEqual(L.serverPill(st), { text, bad, players }, JSON.stringify(st));
  }
});

test('Play button', () => {
  const base = { filesReady: true, patching: false, name: 'a', password: 'p', multiClient: true, running: [] };
  assert.ok(L.canPlay(base));
  assert.ok(!L.canPlay({ ...base, filesReady: false }));
  assert.ok(!L.canPlay({ ...base, patching: true }));
  assert.ok(!L.canPlay({ ...base, name: '  ' }));
  assert.ok(!L.canPlay({ ...base, password: ' ' }));
  const one = [{ account: 'x' }];
  assert.ok(L.canPlay({ ...base, running: one }));
  assert.ok(!L.canPlay({ ...base, multiClient: false, running: one }));
  assert.equal(L.playLabel(base), 'Play');
  assert.equal(L.playLabel({ ...base, patching: true, running: one }), 'Updating...');
  assert.equal(L.playLabel({ ...base, multiClient: false, running: one }), 'Playing...');
  assert.equal(L.playLabel({ ...base, running: one }), 'Play another');
  for (const s of ['available', 'queued', 'patching', 'error']) assert.ok(L.updatePending(s), s);
  for (const s of ['idle', 'uptodate', '', undefined]) assert.ok(!L.updatePending(s), String(s));
});

test('accounts: in game, remembered order, next account', async () => {
  const running = [{ account: ' ARIA ' }];
  assert.ok(L.inGame(running, 'aria'));
  assert.ok(!L.inGame(running, 'bo'));
  assert.ok(!L.inGame(null, 'aria'));
  assert.deepEqual(L.rememberFirst(['b', 'A', 'c'], 'a'), ['a', 'b', 'c']);
  assert.deepEqual(L.nextCandidates(['A', 'B', 'C'], 'b'), ['C', 'A']);
  assert.deepEqual(L.nextCandidates(['A', 'B', 'C'], 'c'), ['A', 'B']);
  assert.deepEqual(L.nextCandidates(['A', 'B', 'C'], 'z'), ['A', 'B', 'C']);

  const saved = { A: 'pa', B: 'pb', C: 'pc' };
  const load = async (n) => ({ username: n, password: saved[n] || '', accounts: null });
  assert.deepEqual(await L.pickNextAccount(['A', 'B', 'C'], 'B', [], load), { name: 'C', password: 'pc' });
  // C in game: A instead.
  assert.deepEqual(await L.pickNextAccount(['A', 'B', 'C'], 'B', [{ account: 'c' }], load), { name: 'A', password: 'pa' });
  // C without a saved password: A.
  delete saved.C;
  assert.deepEqual(await L.pickNextAccount(['A', 'B', 'C'], 'B', [], load), { name: 'A', password: 'pa' });
  // None left.
  assert.equal(await L.pickNextAccount(['B'], 'B', [], load), null);
  // A failed call ends the search.
  let calls = 0;
  const failing = async () => { calls++; throw new Error('gone'); };
  assert.equal(await L.pickNextAccount(['A', 'B', 'C'], 'B', [], failing), null);
  assert.equal(calls, 1);
});

test('progress: bytes, rate smoothing, files, indeterminate', () => {
  const m = L.newMeter();
  let v = L.progressView({ Message: 'Downloading', Bytes: 0, TotalBytes: 10_000_000, Files: 0 }, m, 1000);
  assert.equal(v.text, 'Downloading');
  assert.equal(v.bar, 0);
  assert.equal(v.counters, '· 0 MB / 10 MB');
  assert.equal(v.indeterminate, false);
  assert.ok(v.downloading);
  v = L.progressView({ Message: '', Bytes: 2_000_000, TotalBytes: 10_000_000, Files: 1234 }, m, 2000);
  assert.equal(v.text, null);
  assert.equal(v.bar, 20);
  assert.equal(v.counters, '· 2 MB / 10 MB · 2.0 MB/s · ' + (1234).toLocaleString() + ' files');
  // 0.6 * 2 MB/s + 0.4 * 1 MB/s = 1.6 MB/s.
  v = L.progressView({ Bytes: 3_000_000, TotalBytes: 10_000_000 }, m, 3000);
  assert.equal(v.counters, '· 3 MB / 10 MB · 1.6 MB/s');
  // Same instant, or bytes that went down: no new sample.
  v = L.progressView({ Bytes: 2_500_000, TotalBytes: 10_000_000 }, m, 4000);
  assert.equal(v.counters, '· 3 MB / 10 MB · 1.6 MB/s');
  v = L.progressView({ Bytes: 20_000_000, TotalBytes: 10_000_000, Done: true }, m, 5000);
  assert.equal(v.bar, 100);
  assert.equal(v.downloading, false);

  const f = L.newMeter();
  v = L.progressView({ Files: 10, TotalFiles: 40 }, f, 0);
  assert.equal(v.counters, '· 10 / 40 files');
  assert.equal(v.bar, 25);
  v = L.progressView({ Files: 30, TotalFiles: 40 }, f, 2000);
  assert.equal(v.counters, '· 30 / 40 files · 10/s');
  v = L.progressView({ Files: 7 }, L.newMeter(), 0);
  assert.equal(v.counters, '· 7 files');
  assert.equal(v.indeterminate, true);
  v = L.progressView({ Message: 'Checking' }, L.newMeter(), 0);
  assert.equal(v.counters, null);
  assert.equal(v.bar, null);
});

test('background states in the bottom bar', () => {
  assert.equal(L.bgView({ state: 'uptodate', latest: 7 }, 'idle'), null);
  assert.equal(L.bgView({ state: 'uptodate', latest: 7 }, 'uptodate'), null);
  assert.deepEqual(L.bgView({ state: 'uptodate', latest: 7 }, 'patching'),
    { state: 'ok', lead: 'Game files ', bold: 'up to date', rest: ' (v7)', bar: 100 });
  assert.equal(L.bgView({ state: 'available', latest: 8 }, 'idle').rest, ' (v8)');
  assert.equal(L.bgView({ state: 'queued', latest: 0 }, 'idle').rest, ' - installs when the game closes');
  assert.equal(L.bgView({ state: 'error', retryIn: 0 }, 'idle').lead, 'Update failed - retrying in 1 min, you can still play');
  assert.equal(L.bgView({ state: 'error', retryIn: 600, error: 'disk full' }, 'idle').lead,
    'Update failed - retrying in 10 min, you can still play');
  assert.equal(L.bgView({ state: 'error', retryIn: 600, error: 'disk full' }, 'idle').details, 'disk full');
  assert.equal(L.bgView({ state: 'error', retryIn: 20 }, 'idle').lead, 'Update failed - retrying in 1 min, you can still play');
  assert.ok(L.bgView({ state: 'patching', latest: 3 }, 'available').resetMeter);
  assert.equal(L.bgView({ state: 'idle' }, 'uptodate'), null);
});

test('window fit, in-game lines, launcher notice', () => {
  assert.equal(L.fitScale(860, 560), 1);
  assert.equal(L.fitScale(1720, 560), 1);
  assert.equal(L.fitScale(430, 560), 0.5);
  assert.equal(L.fitScale(0, 0), 1);
  const started = new Date(2026, 0, 2, 9, 5, 0);
  const line = L.clientLine({ account: 'Aria', started: started.toISOString(), pid: 4321 },
    started.getTime() + 75 * 60000 + 30000);
  assert.deepEqual(line, { account: 'Aria', start: '09:05', time: '1h 15m', tooltip: 'Aria - in game since 09:05 (process 4321)' });
  assert.equal(L.clientLine({ account: 'B', started: started.toISOString(), pid: 1 }, started.getTime() - 5000).time, '0 min');
  assert.equal(L.launcherNotice({ available: false, version: 'v1' }), null);
  assert.deepEqual(L.launcherNotice({ available: true, version: '', command: '', restart: false }),
    { version: 'update', restart: false, command: '' });
});

test('accounts view: one card', () => {
  const now = new Date(2026, 0, 2, 10, 20, 0).getTime();
  const started = new Date(2026, 0, 2, 9, 5, 0).toISOString();
  const alice = { account: ' ALICE ', started, pid: 9 };
  const ready = { filesReady: true, patching: false, multiClient: true, playingAll: false, running: [], starting: new Set() };
  const blockedTitle = 'Allow multiple game clients in Settings to start another';
  // [case, state, status, play label, enabled, blocked]
  const cases = [
    ['ready', {}, 'Ready', 'Play', true, false],
    ['files not ready', { filesReady: false }, 'Ready', 'Play', false, false],
    ['patching', { patching: true }, 'Ready', 'Play', false, false],
    ['play-all runs', { playingAll: true }, 'Ready', 'Play', false, false],
    ['starting', { starting: new Set(['alice']) }, 'Starting...', 'Starting...', false, false],
    ['in game, letter case and blanks ignored', { running: [alice] }, 'In game since 09:05 · 1h 15m', 'In game', false, false],
    ['in game, multi-client off', { running: [alice], multiClient: false }, 'In game since 09:05 · 1h 15m', 'In game', false, false],
    ['another runs, multi-client on', { running: [{ account: 'bob', started, pid: 1 }] }, 'Ready', 'Play', true, false],
    ['another runs, multi-client off', { running: [{ account: 'bob', started, pid: 1 }], multiClient: false }, 'Ready', 'Play', false, true],
    ['nothing runs, multi-client off', { multiClient: false }, 'Ready', 'Play', true, false],
  ];
  for (const [name, over, status, play, enabled, blocked] of cases) {
    const c = L.accountCard({ ...ready, ...over, name: 'Alice' }, now);
    assert.equal(c.status, status, name);
    assert.equal(c.play, play, name);
    assert.equal(c.playEnabled, enabled, name);
    assert.equal(c.blocked, blocked, name);
    assert.equal(c.playTitle, blocked ? blockedTitle : '', name);
    assert.equal(c.inGame, status.startsWith('In game'), name);
  }
  assert.equal(L.accountKey('  Bob '), 'bob');
});

test('accounts view: Play all and its hint', () => {
  const started = new Date().toISOString();
  const base = {
    names: ['alice', 'bob'], running: [], starting: new Set(), multiClient: true, filesReady: true, patching: false,
    playingAll: false, message: '',
  };
  const both = [{ account: 'alice', started, pid: 1 }, { account: 'Bob', started, pid: 2 }];
  // [case, state, enabled, label, hint]
  const cases = [
    ['ready', {}, true, 'Play all', ''],
    ['last message', { message: 'Another start is running.' }, true, 'Play all', 'Another start is running.'],
    ['multi-client off', { multiClient: false, message: 'x' }, false, 'Play all', 'Allow multiple game clients in Settings to use Play all'],
    ['multi-client off wins over files', { multiClient: false, filesReady: false }, false, 'Play all', 'Allow multiple game clients in Settings to use Play all'],
    ['files not ready', { filesReady: false }, false, 'Play all', 'Waiting for the game files...'],
    ['patching', { patching: true, playingAll: true }, false, 'Starting...', 'Waiting for the game files...'],
    ['running', { playingAll: true, message: 'old' }, false, 'Starting...', 'Starting accounts one by one...'],
    ['all in game', { running: both }, false, 'Play all', ''],
    ['one in game, one starting', { running: [both[0]], starting: new Set(['bob']) }, false, 'Play all', ''],
    ['one in game', { running: [both[0]] }, true, 'Play all', ''],
    ['no cards', { names: [] }, false, 'Play all', ''],
  ];
  for (const [name, over, enabled, label, hint] of cases) {
    assert.deepEqual(L.playAllView({ ...base, ...over }), { enabled, label, hint }, name);
  }
});

// --- Settings dialog.

const UI_SCALES = [100, 125, 150, 175, 200, 225, 250, 275, 300, 325, 350, 375, 400];

test('resolution parsing, presets and the row a loaded Video gives', () => {
  const parse = [
    ['1920 × 1080', { width: 1920, height: 1080 }],
    ['1024x768', { width: 1024, height: 768 }],
    [' 3840 X 2160 ', { width: 3840, height: 2160 }],
    ['Custom…', null],
    ['1920 × ', null],
    ['', null],
  ];
  for (const [text, want] of parse) assert.deepEqual(L.parseResolution(text), want, text);
  const fields = [['1366', 1366], ['', 0], ['  768 ', 768], ['12a', 0], ['-5', 0], ['1e3', 0], ['7.5', 0]];
  for (const [text, want] of fields) assert.equal(L.fieldNumber(text), want, JSON.stringify(text));
  // Every preset reads back as the size it names.
  for (const p of L.RESOLUTION_PRESETS) {
    const r = L.parseResolution(p);
    assert.equal(L.presetFor(r.width, r.height), p);
  }
  assert.equal(L.RESOLUTION_PRESETS.length, 13);
  assert.ok(L.RESOLUTION_PRESETS.includes(L.DEFAULT_PRESET));
  const views = [
    [{ Width: 1920, Height: 1080, Fullscreen: true }, { preset: '1920 × 1080' }],
    [{ Width: 1280, Height: 1024, Fullscreen: false }, { preset: '1280 × 1024' }],
    [{ Width: 1366, Height: 768, Fullscreen: false }, { custom: true, width: 1366, height: 768 }],
    [{ Width: 1920, Height: 1081 }, { custom: true, width: 1920, height: 1081 }],
    [{ Width: 0, Height: 0 }, null],
    [null, null],
  ];
  for (const [video, want] of views) assert.deepEqual(L.resolutionView(video), want, JSON.stringify(video));
});

test('interface size: target, largest allowed, auto, choices and note', () => {
  // target size: screen in full screen when known, else the resolution, else the screen.
  const targets = [
    [{ fullscreen: true, width: 1280, height: 720, screenWidth: 1920, screenHeight: 1080 }, { w: 1920, h: 1080 }],
    [{ fullscreen: false, width: 1280, height: 720, screenWidth: 1920, screenHeight: 1080 }, { w: 1280, h: 720 }],
    [{ fullscreen: true, width: 1280, height: 720, screenWidth: 0, screenHeight: 0 }, { w: 1280, h: 720 }],
    [{ fullscreen: false, width: 0, height: 720, screenWidth: 2560, screenHeight: 1440 }, { w: 2560, h: 1440 }],
    [{ fullscreen: false, width: 0, height: 0, screenWidth: 0, screenHeight: 0 }, { w: 0, h: 0 }],
  ];
  for (const [input, want] of targets) assert.deepEqual(L.targetSize(input), want, JSON.stringify(input));
  // [w, h, osScale, largest, auto]
  const sizes = [
    [1920, 1080, 100, 175, 100],
    [2560, 1440, 100, 225, 125],
    [3840, 2160, 100, 350, 200],
    [1920, 1080, 150, 175, 150],
    [1920, 1080, 200, 175, 175],  // the system's scale, but no more than fits
    [1920, 1080, 0, 175, 100],
    [1280, 720, 100, 100, 100],
    [1024, 768, 100, 100, 100],   // never below 100
    [800, 600, 300, 100, 100],
    [7680, 4320, 100, 400, 400],
    [3840, 1080, 100, 175, 100],  // the height limits
    [0, 0, 150, 400, 100],
    [1920, 0, 100, 400, 100],
  ];
  for (const [w, h, os, largest, auto] of sizes) {
    assert.equal(L.largestScale(w, h), largest, `largest ${w}x${h}`);
    assert.equal(L.autoScale(w, h, os), auto, `auto ${w}x${h}@${os}`);
  }
  const labels = (r) => r.options.map((o) => o.label + (o.disabled ? ' -' : ''));
  // [case, input, selected, note, first labels after Auto, disabled from]
  const choices = [
    ['1080p full screen, auto', { w: 1920, h: 1080, osScale: 100, chosen: 'auto' }, 'auto', '', 'Auto (100%)', '200%'],
    ['1080p, a loaded 250', { w: 1920, h: 1080, osScale: 100, chosen: 250 }, '175',
      '250% is more than this screen allows; the game uses 175%.', 'Auto (100%)', '200%'],
    ['1080p, 175 fits', { w: 1920, h: 1080, osScale: 100, chosen: 175 }, '175', '', 'Auto (100%)', '200%'],
    ['4K, 250 fits', { w: 3840, h: 2160, osScale: 100, chosen: 250 }, '250', '', 'Auto (200%)', '375%'],
    ['0 with automatic off', { w: 1920, h: 1080, osScale: 100, chosen: 0 }, '0', '', 'Auto (100%)', '200%'],
  ];
  for (const [name, input, selected, note, autoLabel, firstDisabled] of choices) {
    const r = L.interfaceSizes({ ...input, uiScales: UI_SCALES });
    assert.equal(r.selected, selected, name);
    assert.equal(r.note, note, name);
    assert.equal(r.options[0].label, autoLabel, name);
    assert.equal(r.options[0].value, 'auto', name);
    const l = labels(r);
    const at = l.indexOf(firstDisabled + ' -');
    assert.ok(at > 0, name + ': ' + l.join(','));
    assert.ok(l.slice(at).every((x) => x.endsWith(' -')), name + ': ' + l.join(','));
    assert.ok(l.slice(1, at).every((x) => !x.endsWith(' -')), name + ': ' + l.join(','));
  }
  // A number that is not a choice is inserted right after Auto.
  const zero = L.interfaceSizes({ w: 1920, h: 1080, osScale: 100, uiScales: UI_SCALES, chosen: 0 });
  assert.deepEqual(zero.options[1], { value: '0', label: 'As set in OVD9.ini', disabled: false });
  assert.equal(zero.options.length, 15);
  const odd = L.interfaceSizes({ w: 1920, h: 1080, osScale: 100, uiScales: UI_SCALES, chosen: 110 });
  assert.deepEqual(odd.options[1], { value: '110', label: '110%', disabled: false });
  assert.equal(odd.selected, '110');
  const big = L.interfaceSizes({ w: 1920, h: 1080, osScale: 100, uiScales: UI_SCALES, chosen: 260 });
  assert.equal(big.options[1].label, '260%');
  assert.equal(big.selected, '175');
  assert.equal(big.note, '260% is more than this screen allows; the game uses 175%.');
  const plain = L.interfaceSizes({ w: 1920, h: 1080, osScale: 100, uiScales: UI_SCALES, chosen: 150 });
  assert.equal(plain.options.length, 14);
  // Loaded settings give the first chosen size.
  assert.equal(L.chosenScale({ uiAuto: true, uiScale: 150 }), 'auto');
  assert.equal(L.chosenScale({ uiAuto: false, uiScale: 150 }), 150);
  assert.equal(L.chosenScale({ uiAuto: false, uiScale: 0 }), 0);
});

test('graphics settings to save and whether they changed', () => {
  const loaded = { quality: 'Balanced', vsync: true, uiScale: 0, uiAuto: true, reshade: false };
  const form = { quality: 'Balanced', vsync: true, chosen: 'auto', fpsCounter: '0', reshade: false };
  // [case, loaded, form change, changed, settings]
  const cases = [
    ['as loaded (fpsCounter missing counts as 0)', loaded, {}, false,
      { quality: 'Balanced', vsync: true, uiScale: 0, uiAuto: true, fpsCounter: 0, reshade: false }],
    ['quality', loaded, { quality: 'Ultra' }, true, null],
    ['sync', loaded, { vsync: false }, true, null],
    ['fps counter', loaded, { fpsCounter: '2' }, true,
      { quality: 'Balanced', vsync: true, uiScale: 0, uiAuto: true, fpsCounter: 2, reshade: false }],
    ['empty fps counter is 0', { ...loaded, fpsCounter: 0 }, { fpsCounter: '' }, false, null],
    ['reshade', loaded, { reshade: true }, true, null],
    ['a number instead of auto', loaded, { chosen: 150 }, true,
      { quality: 'Balanced', vsync: true, uiScale: 150, uiAuto: false, fpsCounter: 0, reshade: false }],
    ['the same number', { ...loaded, uiAuto: false, uiScale: 150 }, { chosen: '150' }, false, null],
    ['another number', { ...loaded, uiAuto: false, uiScale: 150 }, { chosen: 175 }, true, null],
    ['auto instead of a number', { ...loaded, uiAuto: false, uiScale: 150 }, {}, true, null],
    ['"As set in OVD9.ini" kept', { ...loaded, uiAuto: false, uiScale: 0 }, { chosen: '0' }, false, null],
  ];
  for (const [name, l, change, changed, settings] of cases) {
    const r = L.graphicsToSave(l, { ...form, ...change });
    assert.equal(r.changed, changed, name);
    if (settings) assert.deepEqual(r.settings, settings, name);
  }
});

test('optional pack rows: short description, size text, hint and (i)', () => {
  const shorts = [
    ['Adds ReShade (post-processing). Sharper colours and ambient light.', 'Adds ReShade.'],
    ['Post-processing effects for the graphics wrapper', 'Post-processing effects for the graphics wrapper'],
    ['  Big textures!  More detail.', 'Big textures!'],
    ['Version 1.5 textures. Nice.', 'Version 1.5 textures.'],
    ['Why not? It is free.', 'Why not?'],
    ['HD (4K (really)) skins.', 'HD skins.'],
    ['(All of it)', ''],
    ['Ends with a dot.', 'Ends with a dot.'],
    ['', ''],
    [null, ''],
  ];
  for (const [text, want] of shorts) assert.equal(L.packShort(text), want, String(text));
  const sizes = [[0, '1 KB'], [400, '1 KB'], [1499, '1 KB'], [1500, '2 KB'], [999999, '1000 KB'],
    [1000000, '1.0 MB'], [1049000, '1.0 MB'], [12345678, '12.3 MB'], [2.5e9, '2500.0 MB']];
  for (const [bytes, want] of sizes) assert.equal(L.packSizeText(bytes), want, String(bytes));
  const rows = [
    [{ id: 'reshade', name: 'ReShade', description: 'Adds ReShade (post-processing). Sharper colours.', size: 1020000, enabled: true },
      { id: 'reshade', label: 'ReShade', hint: '1.0 MB · Adds ReShade.', info: 'Adds ReShade (post-processing). Sharper colours.', on: true }],
    [{ id: 'hd', name: '', description: 'HD textures', size: 0, enabled: false },
      { id: 'hd', label: 'hd', hint: 'HD textures', info: '', on: false }],
    [{ id: 'x', name: 'X <b>', description: '', size: 2500 },
      { id: 'x', label: 'X <b>', hint: '3 KB', info: '', on: false }],
    [{ id: 'y', name: 'Y', description: '  (only notes)  ', size: 0, enabled: true },
      { id: 'y', label: 'Y', hint: '', info: '(only notes)', on: true }],
  ];
  for (const [pack, want] of rows) assert.deepEqual(L.packRow(pack), want, pack.id);
});

test('baseline text and dirty pages', () => {
  assert.equal(L.pageText([['res', '1920 × 1080'], ['fullscreen', true], ['reshade', false]]),
    'res=1920 × 1080&fullscreen=true&reshade=false');
  assert.equal(L.pageText([]), '');
  const base = { graphics: 'a=1', game: 'mc=true', files: '', server: 'env=production' };
  const cases = [
    ['no baseline yet', null, { ...base, game: 'mc=false' }, []],
    ['unchanged', base, { ...base }, []],
    ['one page', base, { ...base, game: 'mc=false' }, ['game']],
    ['two pages', base, { ...base, graphics: 'a=2', server: 'env=staging' }, ['graphics', 'server']],
    ['a field appearing counts', base, { ...base, files: 'limit=0' }, ['files']],
  ];
  for (const [name, b, current, want] of cases) assert.deepEqual(L.dirtyPages(b, current), want, name);
});

test('environments and download limits', () => {
  assert.deepEqual(L.ENVIRONMENTS.map((e) => [e.env, e.option, e.tag]),
    [['production', 'Live server', 'Live'], ['staging', 'Test server', 'Test'], ['dev', 'Dev (VA2016, VPN)', 'Dev']]);
  assert.equal(L.environment('staging').note.startsWith('Test server: try new patches'), true);
  assert.equal(L.environment('').env, 'production');
  const std = ['No limit', '1 MB/s', '2 MB/s', '5 MB/s', '10 MB/s', '20 MB/s', '50 MB/s'];
  const cases = [
    [0, std, '0'],
    [5e6, std, '5000000'],
    [1500000, ['No limit', '1 MB/s', '1.5 MB/s', '2 MB/s', '5 MB/s', '10 MB/s', '20 MB/s', '50 MB/s'], '1500000'],
    [300000, ['No limit', '300 KB/s', ...std.slice(1)], '300000'],
    [100e6, [...std, '100 MB/s'], '100000000'],
    [null, std, '0'],
  ];
  for (const [current, labels, value] of cases) {
    const c = L.downloadLimitChoices(current);
    assert.deepEqual(c.map((x) => x.label), labels, String(current));
    assert.ok(c.some((x) => x.value === value), String(current));
  }
});

test('the video Save writes never holds a size outside the custom ranges', () => {
  const loaded = { Width: 1920, Height: 1080, Fullscreen: true };
  const cases = [
    ['a preset', { width: 1600, height: 900 }, false, loaded, { Width: 1600, Height: 900, Fullscreen: false }],
    ['the smallest custom size', { width: 640, height: 480 }, true, loaded, { Width: 640, Height: 480, Fullscreen: true }],
    ['the largest custom size', { width: 7680, height: 4320 }, false, loaded, { Width: 7680, Height: 4320, Fullscreen: false }],
    ['an empty width keeps the loaded size', { width: 0, height: 900 }, false, loaded, { Width: 1920, Height: 1080, Fullscreen: false }],
    ['too narrow', { width: 639, height: 900 }, true, loaded, { Width: 1920, Height: 1080, Fullscreen: true }],
    ['too tall', { width: 1024, height: 4321 }, true, loaded, { Width: 1920, Height: 1080, Fullscreen: true }],
    ['nothing loaded to keep', { width: 0, height: 0 }, true, { Width: 0, Height: 0 }, null],
    ['no file', { width: 10, height: 10 }, true, null, null],
  ];
  for (const [name, size, fullscreen, l, want] of cases) assert.deepEqual(L.videoToSave(size, fullscreen, l), want, name);
});
