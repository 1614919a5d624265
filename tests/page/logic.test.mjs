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
