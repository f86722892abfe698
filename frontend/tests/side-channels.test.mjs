// What follows a recording once its capture is up (catch-up fills, voice
// turns, shared-screen frames): each waits for its capture, goes up under
// its owner only, and gives up after a day.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, page, settle } from './harness.mjs';

const HOUR = 3600 * 1000;

// A page signed in as member m1, with the service answering each path
// through `answer` (a function of the request giving [status, body, headers]).
async function signedIn(answer) {
  const seen = [];
  const p = await loadPage({ storage: { 'tolm.token': 'tok' } });
  p.win.fetch = async (url, opts = {}) => {
    const u = new URL(url);
    const req = { path: u.pathname, method: opts.method || 'GET', body: opts.body ? JSON.parse(opts.body) : undefined };
    if (req.path.endsWith('/telemetry')) return new p.win.Response('', { status: 204 });
    seen.push(req);
    const [status, body, headers] = answer(req);
    return new p.win.Response(body === undefined ? '' : JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', ...(headers || {}) } });
  };
  page(p.win, "meMemberId = 'm1';");
  return { ...p, seen, run: (expr) => page(p.win, expr) };
}

test('fills wait for their capture for a day, and only their owner sends them', async () => {
  const now = Date.now();
  const cases = [
    { name: '404, young: stays', status: 404, age: 1 * HOUR, owner: 'm1', sent: 1, left: 1 },
    { name: '404, 25 h old: dropped', status: 404, age: 25 * HOUR, owner: 'm1', sent: 1, left: 0 },
    { name: '503 stays', status: 503, age: 0, owner: 'm1', sent: 1, left: 1 },
    { name: '429 stays', status: 429, age: 0, owner: 'm1', sent: 1, left: 1 },
    { name: 'refused for good: dropped', status: 422, age: 0, owner: 'm1', sent: 1, left: 0 },
    { name: 'ok: sent', status: 200, age: 0, owner: 'm1', sent: 1, left: 0 },
    { name: 'another member: kept, never sent', status: 200, age: 0, owner: 'm2', sent: 0, left: 1 },
    { name: 'no owner: sent', status: 200, age: 0, owner: '', sent: 1, left: 0 },
  ];
  for (const c of cases) {
    const p = await signedIn(() => [c.status, {}]);
    const fill = { catch_up_id: 'cu1', client_capture_uuid: 'cap 1/x', transcript_jsonl: '{}', complete: true, owner_user_id: c.owner, queued_at: now - c.age };
    p.run(`pendingFills = [${JSON.stringify(fill)}];`);
    await p.run('drainFills()');
    assert.equal(p.seen.length, c.sent, c.name);
    if (c.sent) {
      assert.equal(p.seen[0].path, '/api/desktop/v1/captures/cap%201%2Fx/fill', c.name);
      assert.deepEqual(p.seen[0].body, { catch_up_id: 'cu1', transcript_jsonl: '{}', complete: true });
    }
    assert.equal(p.run('pendingFills.length'), c.left, c.name);
  }
});

test('a fill the service takes and never answers ends the pass and stays queued for the next', async () => {
  let hang = true;
  const p = await signedIn(() => [200, {}]);
  const answer = p.win.fetch;
  p.win.fetch = (url, opts) => (hang && !String(url).endsWith('/telemetry') ? new Promise(() => {}) : answer(url, opts));
  const fill = { catch_up_id: 'cu1', client_capture_uuid: 'cap1', transcript_jsonl: '{}', complete: true, owner_user_id: 'm1', queued_at: Date.now() };
  p.run(`API_UPLOAD_TIMEOUT_MS = 30; pendingFills = [${JSON.stringify(fill)}];`);
  await p.run('drainFills()');
  assert.equal(p.run('pendingFills.length'), 1);
  assert.equal(p.run('sideDrains.fills'), null, 'the next pass is not blocked');
  hang = false;
  await p.run('drainFills()');
  assert.equal(p.seen.length, 1);
  assert.equal(p.run('pendingFills.length'), 0);
});

test('turns: whole voices only, shifted by the take, deferred by Retry-After up to an hour', async () => {
  const p = await signedIn(() => [429, {}, { 'Retry-After': '7200' }]);
  p.run("localStorage.setItem('tolm.separateSpeakers', '1'); rememberSeparation('sep1', 'cap1', 30);");
  p.run("turnsFromSeparation({ id: 'sep1', turns: [{ at: 1, end: 2, voice: 0 }, { at: 2, end: 3, voice: 1.5 }, { at: 'x', end: 4, voice: 1 }, { at: 4, end: 5, voice: 2 }] })");
  await settle(20);
  assert.equal(p.seen.length, 1);
  assert.deepEqual(p.seen[0].body, { part: 'sep1', turns: [{ at: 31, end: 32, voice: 0 }, { at: 34, end: 35, voice: 2 }] });
  const wait = p.run('pendingTurns[0].not_before') - Date.now();
  assert.ok(wait > 3590 * 1000 && wait <= 3600 * 1000, String(wait));
  await p.run('drainTurns()');
  assert.equal(p.seen.length, 1); // not before its time

  const table = [
    [{ 'Retry-After': '30' }, 30 * 1000],
    [{ 'Retry-After': '-5' }, 10 * 60 * 1000],
    [{ 'Retry-After': 'soon' }, 10 * 60 * 1000],
    [{}, 10 * 60 * 1000],
  ];
  for (const [headers, want] of table) {
    const res = new p.win.Response('', { status: 429, headers });
    assert.equal(p.run('retryAfterMs')(res, 10 * 60 * 1000), want, JSON.stringify(headers));
  }
  // Only fractional voices: nothing goes up at all.
  p.run("rememberSeparation('sep2', 'cap2', 0); turnsFromSeparation({ id: 'sep2', turns: [{ at: 1, end: 2, voice: 0.5 }] })");
  await settle(20);
  assert.equal(p.run('pendingTurns.length'), 1);
});

test('frames: the newest 120 are kept, and a capture not landed holds its frames a minute', async () => {
  const p = await signedIn((req) => [req.body && req.body.seq === 0 ? 404 : 200, {}]);
  p.run("localStorage.setItem('tolm.sharedScreens', '1');");
  const frames = Array.from({ length: 130 }, (_, i) => ({ jpeg: 'img' + i, at: i }));
  p.win.__TOLM__ = { invoke: (cmd) => Promise.resolve(cmd === 'take_screen_frames' ? frames : null), listen() {}, emit: () => Promise.resolve(null) };
  await p.run("queueScreenFrames('fr1', 'capA', 100)");
  await settle(20);
  // The oldest 10 went (seq 0, the one the service would refuse, among them).
  assert.equal(p.seen.length, 120);
  assert.equal(p.seen[0].body.seq, 10);
  assert.equal(p.seen[0].body.at, 110);
  assert.equal(p.run('pendingFrames.length'), 0);

  const q = await signedIn(() => [404, {}]);
  q.run("localStorage.setItem('tolm.sharedScreens', '1');");
  q.run(`pendingFrames = [1, 2, 3].map((seq) => ({ client_capture_uuid: 'capB', part: 'fr', seq, at: seq, image: 'x', owner_user_id: 'm1', queued_at: Date.now() }));`);
  await q.run('drainFrames()');
  assert.equal(q.seen.length, 1); // the others wait with it
  const holds = q.run('pendingFrames.map((f) => f.not_before - Date.now())');
  assert.equal(holds.length, 3);
  for (const h of holds) assert.ok(h > 59000 && h <= 60000, String(h));
});

test('shared screens are never offered on this desktop', async () => {
  const p = await signedIn(() => [200, {}]);
  p.doc.documentElement.setAttribute('data-platform', 'linux');
  p.run("localStorage.setItem('tolm.sharedScreensAllowed', '1')");
  assert.equal(p.run('sharedScreensOffered()'), false);
  p.doc.documentElement.setAttribute('data-platform', 'macos');
  assert.equal(p.run('sharedScreensOffered()'), true);
});

// A signed-in page with a command bridge whose listeners are installed, so
// the engine's events can be sent to it.
async function listening(answer, commands = {}) {
  const bridge = fakeBridge({ refresh_catchup_session: () => null, cancel_catchup: () => null, set_shared_screens: () => false, ...commands });
  const emitted = [];
  bridge.emit = (event, payload) => (emitted.push({ event, payload: JSON.parse(JSON.stringify(payload)) }), Promise.resolve(null));
  const p = await loadPage({ bridge, storage: { 'tolm.token': 'tok' } });
  const seen = [];
  p.win.fetch = async (url, opts = {}) => {
    const u = new URL(url);
    const req = { path: u.pathname, method: opts.method || 'GET', body: opts.body ? JSON.parse(opts.body) : undefined };
    if (req.path.endsWith('/telemetry')) return new p.win.Response('', { status: 204 });
    seen.push(req);
    const [status, body] = answer(req);
    return new p.win.Response(JSON.stringify(body || {}), { status, headers: { 'Content-Type': 'application/json' } });
  };
  page(p.win, "meMemberId = 'm1';");
  await page(p.win, 'listenAll()');
  const run = (expr) => page(p.win, expr);
  const asked = (cmd) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => JSON.parse(JSON.stringify(c.args)));
  return { ...p, bridge, seen, emitted, run, asked };
}

const SESSION = { value: 'ek_1', model: 'm', ws_url: 'wss://t', session_ttl_seconds: 600 };

test('a catch-up asks for its secrets under its meeting, and its late lines go up on the capture’s clock', async () => {
  const p = await listening((req) => (req.path.endsWith('/transcription-session') ? [200, SESSION] : [200, {}]));
  p.run("rememberCatchUp('cu1', 'cap1', 30, 'meet-9')");
  await settle(20);
  p.bridge.fire('capture-catch-up-session-needed', { id: 'cu1' });
  await settle(20);
  const mints = p.seen.filter((r) => r.path.endsWith('/transcription-session'));
  assert.equal(mints.length, 2, 'one at once, one on the engine’s request');
  assert.equal(mints[1].body.meeting_id, 'meet-9');
  assert.deepEqual(p.asked('refresh_catchup_session').at(-1), { id: 'cu1', session: { value: 'ek_1', model: 'm', ws_url: 'wss://t' } });

  p.bridge.fire('capture-catch-up-done', { id: 'cu1', transcript_jsonl: '{"speaker":"them","text":"late","at":2}\n{}', lines: 1, complete: true });
  await settle(20);
  const fill = p.seen.find((r) => r.path === '/api/desktop/v1/captures/cap1/fill');
  assert.deepEqual(fill.body, { catch_up_id: 'cu1', transcript_jsonl: '{"speaker":"them","text":"late","at":32}\n{}', complete: true });
  assert.equal(p.run('catchUps.length + pendingFills.length'), 0);

  // An unknown or cancelled catch-up sends nothing.
  p.bridge.fire('capture-catch-up-done', { id: 'nobody', transcript_jsonl: '{}', lines: 0, complete: true });
  p.run("rememberCatchUp('cu2', 'cap2', 0, null)");
  p.bridge.fire('capture-catch-up-done', { id: 'cu2', cancelled: true });
  await settle(20);
  assert.equal(p.seen.filter((r) => r.path.endsWith('/fill')).length, 1);
  assert.equal(p.run('catchUps.length'), 0, 'a cancelled catch-up asks for no more secrets');
});

test('a withdrawn yes cancels the catch-up: what was left over is never transcribed', async () => {
  const p = await listening((req) => (req.path.endsWith('/transcription-session') ? [403, { reason: 'needs_opt_in', message: 'No.' }] : [200, {}]));
  p.run("rememberCatchUp('cu1', 'cap1', 0, 'meet-9')");
  await settle(20);
  assert.deepEqual(p.asked('cancel_catchup'), [{ id: 'cu1' }]);
  assert.equal(p.run('catchUps.length'), 0);
  p.bridge.fire('capture-catch-up-session-needed', { id: 'cu1' });
  await settle(20);
  assert.equal(p.seen.filter((r) => r.path.endsWith('/transcription-session')).length, 1);
});

test('separation done sends the voice turns of an opted-in member', async () => {
  const p = await listening(() => [200, {}]);
  p.run("localStorage.setItem('tolm.separateSpeakers', '1'); rememberSeparation('sep1', 'cap1', 10);");
  p.bridge.fire('capture-separation-done', { id: 'sep1', turns: [{ at: 0, end: 2, voice: 1 }] });
  await settle(20);
  assert.deepEqual(p.seen.map((r) => [r.path, r.body]), [['/api/desktop/v1/captures/cap1/speaker-turns', { part: 'sep1', turns: [{ at: 10, end: 12, voice: 1 }] }]]);
});

test('the shared-screen cue: shown while read during a recording, counted, announced, and stopped by the member', async () => {
  const p = await listening(() => [200, {}]);
  const cue = p.doc.getElementById('cs-screen');
  const status = p.doc.getElementById('cs-screen-status');
  const reading = () => p.emitted.filter((e) => e.event === 'recorder-sync').map((e) => e.payload.screenReading);
  p.run(`editorRecording = true; recStart = Date.now(); screenShareStopped = false;`);

  p.bridge.fire('capture-shared-screen', { reading: true, frames: 0 });
  assert.deepEqual([cue.hidden, p.doc.getElementById('cs-screen-count').textContent, status.textContent], [false, '', 'tolm is reading the shared screen.']);
  p.bridge.fire('capture-shared-screen', { reading: true, frames: 4 });
  assert.equal(cue.textContent, 'Stop reading screen · 4');
  assert.deepEqual(reading(), [true], 'the pill hears only of a change');

  p.run('documentClick({ target: document.getElementById("cs-screen") })');
  await settle();
  assert.deepEqual(p.asked('set_shared_screens'), [{ on: false }]);
  assert.deepEqual([cue.hidden, status.textContent], [true, '']);
  assert.deepEqual(reading(), [true, false]);
  assert.deepEqual(Array.from(p.doc.querySelectorAll('#toasts .toast-text'), (t) => t.textContent), ['tolm stopped reading the shared screen for this recording.']);

  // Stopped for this recording: the engine still reading shows nothing.
  p.bridge.fire('capture-shared-screen', { reading: true, frames: 5 });
  assert.equal(cue.hidden, true);
  // Not recording: nothing shows either.
  p.run('screenShareStopped = false; editorRecording = false;');
  p.bridge.fire('capture-shared-screen', { reading: true, frames: 5 });
  assert.equal(cue.hidden, true);
});

test('a capture thrown away takes its catch-ups, passes and queued sends with it; another capture’s stay', async () => {
  const p = await listening(() => [404, {}], { cancel_speaker_separation: () => null, take_screen_frames: () => [] });
  const now = Date.now();
  p.run(`catchUps = [{ id: 'cuA', uuid: 'capA', offset: 0, owner: 'm1', meetingId: null }, { id: 'cuB', uuid: 'capB', offset: 0, owner: 'm1', meetingId: null }];
    separations = [{ id: 'sA', uuid: 'capA', offset: 0, owner: 'm1' }, { id: 'sB', uuid: 'capB', offset: 0, owner: 'm1' }];
    pendingFills = ['capA', 'capB'].map((u) => ({ catch_up_id: 'f', client_capture_uuid: u, transcript_jsonl: '{}', complete: true, owner_user_id: 'm1', queued_at: ${now} }));
    pendingTurns = ['capA', 'capB'].map((u) => ({ client_capture_uuid: u, part: 's', turns: [], owner_user_id: 'm1', queued_at: ${now} }));
    pendingFrames = ['capA', 'capB', 'capA'].map((u, seq) => ({ client_capture_uuid: u, part: 'f', seq, at: 0, image: 'x', owner_user_id: 'm1', queued_at: ${now} }));`);
  p.run("forgetSideWork('capA')");
  const left = p.run('JSON.stringify([catchUps, separations, pendingFills, pendingTurns, pendingFrames].map((l) => l.map((x) => x.uuid || x.client_capture_uuid)))');
  assert.deepEqual(JSON.parse(left), [['capB'], ['capB'], ['capB'], ['capB'], ['capB']]);
  assert.deepEqual(p.asked('cancel_catchup'), [{ id: 'cuA' }]);
  assert.deepEqual(p.asked('cancel_speaker_separation'), [{ id: 'sA' }]);

  // A start thrown away while starting: what its Stop handed over is cancelled.
  p.run("cancelHandedOver({ catch_up_id: 'cuB', separation_id: 'sB', screen_frames_id: 'frB' })");
  assert.deepEqual(p.asked('cancel_catchup').at(-1), { id: 'cuB' });
  assert.deepEqual(p.asked('cancel_speaker_separation').at(-1), { id: 'sB' });
  assert.deepEqual(p.asked('take_screen_frames'), [{ id: 'frB' }]);
  assert.equal(p.run('catchUps.length + separations.length'), 0);

  // The cue the member stopped comes back off and unstopped.
  p.run("editorRecording = true; paintScreenShare({ reading: true, frames: 2 }); stopReadingScreen(); resetScreenCue();");
  assert.equal(p.run('screenShareStopped'), false);
  assert.equal(p.doc.getElementById('cs-screen').hidden, true);
});

test('a fill queued while a pass runs goes up in that drain, and the recap watch starts for the meeting on screen however its id is typed', async () => {
  for (const [answered, onScreen, watched] of [
    [42, '42', true],
    ['42', 42, true],
    ['42', '42', true],
    [42, '43', false],
    [null, null, false],
  ]) {
    const p = await signedIn(() => [200, { meeting_id: answered }]);
    const answer = p.win.fetch;
    let held = null;
    p.win.fetch = (url, opts) => {
      if (!held && String(url).includes('/fill')) return new Promise((r) => (held = () => r(answer(url, opts))));
      return answer(url, opts);
    };
    const fill = (id) => ({ catch_up_id: id, client_capture_uuid: 'cap-' + id, transcript_jsonl: '{}', complete: true, owner_user_id: 'm1', queued_at: Date.now() });
    p.run(`detailMeetingId = ${JSON.stringify(onScreen)}; window.__watched = []; watchSummary = (id) => window.__watched.push(id); pendingFills = [${JSON.stringify(fill('a'))}];`);
    const pass = p.run('drainFills()');
    await settle();
    p.run(`pendingFills.push(${JSON.stringify(fill('b'))}); drainFills()`);
    held();
    await pass;
    assert.deepEqual(p.seen.map((r) => r.path), ['/api/desktop/v1/captures/cap-a/fill', '/api/desktop/v1/captures/cap-b/fill'], 'no wait for the next pass');
    assert.equal(p.run('pendingFills.length'), 0);
    assert.equal(p.run('window.__watched.length') > 0, watched, `${answered} against ${onScreen}`);
  }
});
