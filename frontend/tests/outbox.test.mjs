import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page, until } from './harness.mjs';

// The encrypted store as the native side answers it: rows by client id,
// each pending or failed.
function storeBridge({ storeWorks = true } = {}) {
  const rows = new Map();
  let seq = 0;
  const bridge = fakeBridge({
    store_capture: ({ uuid, payload }) => {
      if (!storeWorks) return false;
      const old = rows.get(uuid);
      rows.set(uuid, { payload, failed: false, created_at: old ? old.created_at : ++seq });
      return true;
    },
    load_capture: ({ uuid }) => {
      if (!storeWorks) throw 'capture store unavailable';
      return rows.has(uuid) ? rows.get(uuid).payload : null;
    },
    mark_capture_uploaded: ({ uuid }) => {
      if (rows.has(uuid) && !rows.get(uuid).failed) rows.delete(uuid);
      return null;
    },
    mark_capture_failed: ({ uuid }) => {
      if (rows.has(uuid)) rows.get(uuid).failed = true;
      return null;
    },
    discard_capture: ({ uuid }) => {
      rows.delete(uuid);
      return null;
    },
    pending_captures: () =>
      [...rows].filter(([, r]) => !r.failed).map(([id, r]) => ({ id: 'r' + id, client_capture_uuid: id, created_at: r.created_at, payload: r.payload })),
    failed_captures: () =>
      [...rows].filter(([, r]) => r.failed).map(([id, r]) => ({ id: 'r' + id, client_capture_uuid: id, created_at: r.created_at, payload: r.payload })),
    set_capture_unsaved: () => null,
  });
  bridge.rows = rows;
  return bridge;
}

const queue = (win) => JSON.parse(win.localStorage.getItem('tolm.outbox') || '[]');
const failed = (win) => JSON.parse(win.localStorage.getItem('tolm.outbox.failed') || '[]');
const capture = (id, extra = {}) => ({ client_capture_uuid: id, kind: 'note', visibility: 'private', title: 'T ' + id, transcript_jsonl: '{"speaker":"me","text":"hi","at":0}', owner_user_id: 'm1', ...extra });

async function signedIn(opts = {}) {
  const bridge = opts.bridge || storeBridge(opts);
  const posts = [];
  const answers = opts.answers || (() => [201, { id: 'meeting-1' }]);
  const loaded = await loadPage({
    bridge,
    storage: opts.storage || {},
    routes: {
      'POST /api/desktop/v1/captures': (req) => {
        posts.push(req.body);
        return answers(req.body, posts.length);
      },
      'POST /api/desktop/v1/telemetry': () => [204],
      'GET /api/desktop/v1/me': () => [200, { id: 'm1', name: 'Ada' }],
    },
  });
  page(loaded.win, "tokenCache = 'tok'; meMemberId = 'm1'");
  return { ...loaded, bridge, posts };
}

test('a queued capture is sealed, uploaded once under its id, and leaves the store', async () => {
  const { win, doc, bridge, posts } = await signedIn();
  const landed = await page(win, "enqueue(" + JSON.stringify(capture('c1')) + ')');
  assert.deepEqual({ ...landed }, { queued: true, durable: true });
  const stub = queue(win)[0];
  assert.equal(stub.sealed, true);
  assert.equal(stub.transcript_jsonl, undefined, 'page storage never holds the transcript');
  assert.deepEqual(Object.keys(stub), ['sealed', 'client_capture_uuid', 'kind', 'visibility', 'title', 'owner_user_id']);
  await page(win, 'drainOutbox()');
  assert.equal(posts.length, 1);
  assert.equal(posts[0].transcript_jsonl, capture('c1').transcript_jsonl);
  assert.equal(queue(win).length, 0);
  assert.equal(bridge.rows.size, 0);
  assert.equal(doc.getElementById('sync-status').textContent, 'Synced');
  // An empty queue sends nothing at all.
  await page(win, 'drainOutbox()');
  assert.equal(posts.length, 1);
});

test('a passing failure holds the queue in order; after 20 the rest go past it', async () => {
  const { win, posts } = await signedIn({ answers: (body) => (body.client_capture_uuid === 'a' ? [503, {}] : [201, { id: 'x' }]) });
  for (const id of ['a', 'b', 'c']) await page(win, 'enqueue(' + JSON.stringify(capture(id)) + ')');
  await page(win, 'drainOutbox()');
  assert.deepEqual(posts.map((p) => p.client_capture_uuid), ['a']);
  for (let i = 0; i < 19; i++) await page(win, 'drainOutbox()');
  assert.deepEqual(queue(win).map((e) => e.client_capture_uuid), ['a']);
  assert.deepEqual(posts.slice(-3).map((p) => p.client_capture_uuid), ['a', 'b', 'c']);
  assert.match(win.document.getElementById('sync-status').textContent, /^Syncing… 1/);
});

test('a final refusal is kept for review and never dropped while it is the only copy', async () => {
  const { win, doc, bridge } = await signedIn({ answers: () => [409, { message: 'transcript_exists' }] });
  await page(win, 'enqueue(' + JSON.stringify(capture('r1')) + ')');
  await page(win, 'drainOutbox()');
  assert.equal(queue(win).length, 0);
  assert.equal(bridge.rows.get('r1').failed, true);
  assert.deepEqual(failed(win).map((e) => [e.client_capture_uuid, e.status, e.detail, 'capture' in e]), [['r1', 409, 'transcript_exists', false]]);
  const status = doc.getElementById('sync-status');
  assert.equal(status.textContent, 'Synced · 1 couldn’t sync');
  assert.ok(status.classList.contains('clickable') && status.classList.contains('has-error'));
  assert.equal(status.title, 'View captures that couldn’t sync');

  // Store down and page storage refusing the dead-letter write: it stays queued.
  const down = await signedIn({ storeWorks: false, answers: () => [422, {}] });
  await page(down.win, 'enqueue(' + JSON.stringify(capture('only')) + ')');
  const real = down.win.Storage.prototype.setItem;
  down.win.Storage.prototype.setItem = function (k, v) {
    if (k === 'tolm.outbox.failed') throw new down.win.DOMException('full', 'QuotaExceededError');
    return real.call(this, k, v);
  };
  await page(down.win, 'drainOutbox()');
  assert.deepEqual(queue(down.win).map((e) => e.client_capture_uuid), ['only']);
  assert.equal(queue(down.win)[0].transcript_jsonl, capture('only').transcript_jsonl, 'the full capture is still here');
});

test('the dead-letter cap never evicts an entry that carries the only copy', async () => {
  const { win } = await signedIn();
  const list = [{ client_capture_uuid: 'keep', capture: capture('keep') }];
  for (let i = 0; i < 55; i++) list.push({ client_capture_uuid: 'd' + i, status: 409 });
  page(win, 'writeFailed(' + JSON.stringify(list) + ')');
  const kept = failed(win);
  assert.equal(kept.length, 50);
  assert.equal(kept[0].client_capture_uuid, 'keep');
  assert.equal(kept[49].client_capture_uuid, 'd54');
});

test('an upload that never answers is abandoned and retried on a later pass', async () => {
  let hang = true;
  const { win, posts } = await signedIn({ answers: () => (hang ? new Promise(() => {}) : [201, { id: 'm' }]) });
  page(win, 'uploadTimeoutMs = 50');
  await page(win, 'enqueue(' + JSON.stringify(capture('h1')) + ')');
  await page(win, 'drainOutbox()');
  assert.equal(posts.length, 1);
  assert.equal(queue(win).length, 1);
  assert.equal(page(win, 'draining'), false, 'the next pass is not blocked');
  hang = false;
  await page(win, 'drainOutbox()');
  assert.equal(queue(win).length, 0);
});

test('a store that cannot be read ends the pass and loses nothing', async () => {
  const { win, posts } = await signedIn({ storage: { 'tolm.outbox': JSON.stringify([{ sealed: true, client_capture_uuid: 's1', owner_user_id: 'm1' }]) }, storeWorks: false });
  await page(win, 'drainOutbox()');
  assert.equal(posts.length, 0);
  assert.equal(queue(win).length, 1);
});

test('recovery queues stored captures of this member only, oldest first, and never a refused one', async () => {
  const bridge = storeBridge();
  const put = (id, extra) => bridge.handlers.store_capture({ uuid: id, payload: JSON.stringify(capture(id, extra)) });
  put('old');
  put('other-session', { owner_user_id: undefined, owner_session: 'ffffffffffffffff' });
  put('refused');
  put('new');
  const { win } = await signedIn({ bridge, storage: { 'tolm.outbox.failed': JSON.stringify([{ client_capture_uuid: 'refused', status: 409 }]) } });
  await page(win, 'recoverPendingCaptures()');
  assert.deepEqual(queue(win).map((e) => [e.client_capture_uuid, e.sealed]), [['old', true], ['new', true]]);
  // A second run adds nothing twice.
  await page(win, 'recoverPendingCaptures()');
  assert.equal(queue(win).length, 2);
});

test('the upload object: takes, notes and merged diagnostics', async () => {
  const { win } = await signedIn();
  page(win, `recordedSegments = [
    { transcript_jsonl: '{"speaker":"me","text":"one","at":1}', speakers: ['me'], duration_seconds: 300 },
    offsetTake({ transcript_jsonl: '{"speaker":"them","text":"two","at":5}', speakers: ['them'], duration_seconds: 120 }, 300),
  ]; recordedDiagnostics = [{ aec_erle_db: 12, aec_engaged: 1, takes_x: 1 }, { aec_erle_db: 0, aec_engaged: 0, takes_x: 2 }];
  editorCaptureUuid = 'u-1';`);
  const c = page(win, "buildCapture('meeting', ' Planning ', 'typed notes')");
  assert.equal(c.client_capture_uuid, 'u-1');
  assert.equal(c.title, 'Planning');
  assert.equal(c.duration_seconds, 420);
  assert.deepEqual([...c.speakers], ['me', 'them']);
  const lines = c.transcript_jsonl.split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines[0], { speaker: 'me', text: 'typed notes', at: 0 }, 'an older service gets the notes as a line');
  assert.equal(lines[2].at, 305);
  assert.equal(c.notes, undefined);
  assert.equal(c.capture_diagnostics.aec_erle_db, 12);
  assert.equal(c.capture_diagnostics.takes, 2);
  assert.equal(c.capture_diagnostics.takes_x, 3);

  page(win, 'serverCaptureNotes = true; recordedSegments = []; recordedDiagnostics = []');
  const n = page(win, "buildCapture('note', '', 'just notes')");
  assert.equal(n.transcript_jsonl, '{}');
  assert.equal(n.notes, 'just notes');
  assert.equal(page(win, "buildCapture('note', '', '')"), null);
  assert.equal(page(win, "buildCapture('note', 'Only a title', '')").transcript_jsonl, '{"speaker":"me","text":"Only a title","at":0}');
});

test('the saved toast counts minutes and voices', async () => {
  const { win } = await signedIn();
  const cases = [
    [45, ['me'], 'Got it — 1 minute. Writing it up…'],
    [20, ['me', 'them'], 'Got it — under a minute, 2 voices. Writing it up…'],
    [600, ['me'], 'Got it — 10 minutes. Writing it up…'],
    [0, ['me'], 'Saved. Writing it up…'],
  ];
  for (const [secs, speakers, text] of cases) {
    assert.equal(page(win, 'savedToastText(' + JSON.stringify({ duration_seconds: secs, speakers }) + ')'), text);
  }
});

test('the review list: reasons, retry back into the queue, dismiss of the last row', async () => {
  const { win, doc, bridge, posts } = await signedIn();
  const reasons = [
    [409, 'transcript_exists', 'That meeting already has a different recording, so this one wasn’t attached.'],
    [400, 'bad field', 'tolm rejected it — bad field'],
    [400, '', 'tolm rejected it.'],
    [413, '', 'The recording was too large to upload.'],
    [403, 'needs_opt_in', 'This is a confidential conversation and the person it’s with didn’t say yes to recording it, so it can’t be saved to the meeting.'],
    [403, '', 'You no longer have access to that meeting.'],
  ];
  for (const [status, detail, text] of reasons) assert.equal(page(win, `failedReasonText(${status}, ${JSON.stringify(detail)})`), text);

  for (const id of ['f1', 'f2']) {
    bridge.handlers.store_capture({ uuid: id, payload: JSON.stringify(capture(id)) });
    bridge.handlers.mark_capture_failed({ uuid: id });
  }
  // An entry whose stored row was purged is dropped before the list opens.
  page(win, 'writeFailed(' + JSON.stringify([{ client_capture_uuid: 'f1', status: 404 }, { client_capture_uuid: 'f2', status: 400 }, { client_capture_uuid: 'gone', status: 409 }]) + ')');
  await page(win, 'showFailedCaptures()');
  await until(() => doc.querySelectorAll('.fr-row').length === 2, { what: 'two rows' });
  assert.deepEqual(failed(win).map((e) => e.client_capture_uuid), ['f1', 'f2']);
  assert.equal(doc.querySelector('.fr-row .fr-reason').textContent, 'The meeting it belonged to no longer exists.');
  doc.querySelector('.fr-row[data-uuid="f1"] .fr-retry').click();
  await until(() => doc.querySelectorAll('.fr-row').length === 1, { what: 'retried row gone' });
  // Back in the queue, then sent and settled by the drain the retry starts.
  await until(() => !bridge.rows.has('f1'), { what: 'the retried capture delivered' });
  assert.ok(posts.some((p) => p.client_capture_uuid === 'f1'));
  assert.equal(queue(win).length, 0);
  doc.querySelector('.fr-row[data-uuid="f2"] .fr-dismiss').click();
  await settle();
  assert.equal(doc.querySelector('.fr-empty').textContent, 'Nothing here — every capture has synced.');
  assert.equal(bridge.rows.has('f2'), false);
  assert.equal(failed(win).length, 0);
  assert.doesNotMatch(doc.getElementById('sync-status').textContent, /couldn’t sync/);
});

test('a checkpoint lands before the final save and the save is queued once', async () => {
  const { win, bridge } = await signedIn();
  page(win, "editorRecording = true; editorCaptureUuid = 'live-1'; bindEditorCapture(); recStart = Date.now() - 5000");
  page(win, "noteLiveFinal({ speaker: 'them', text: 'first line', at: 1 })");
  const writes = [];
  const real = bridge.handlers.store_capture;
  bridge.handlers.store_capture = async (a) => {
    writes.push(JSON.parse(a.payload));
    await settle(20);
    return real(a);
  };
  page(win, 'checkpointCapture()');
  await settle();
  assert.equal(writes.length, 1);
  assert.equal(writes[0].owner_user_id, 'm1');
  assert.equal(writes[0].transcript_jsonl, '{"speaker":"them","text":"first line","at":1}');
  page(win, "editorRecording = false; recordedSegments = [segmentFromFinals(liveFinals, 5000)]; liveFinals = []");
  const [a, b] = [page(win, 'saveNote()'), page(win, 'saveNote()')];
  assert.equal(a, b, 'a second save shares the first');
  assert.equal(await a, true);
  assert.equal(writes.length, 2, 'the final payload written after the checkpoint');
  assert.equal(writes[1].transcript_jsonl, writes[0].transcript_jsonl);
  assert.equal(queue(win).filter((e) => e.client_capture_uuid === 'live-1').length, 1);
  assert.notEqual(page(win, 'editorCaptureUuid'), 'live-1', 'the next capture gets a fresh id');
  // The save started a drain: it delivers the capture.
  await until(() => queue(win).length === 0 && !page(win, 'draining'), { what: 'the drain after the save' });
  await settle(50);
});

test('a Stop that settles after a member hand-off keeps its take for the member who left', async () => {
  const cases = [
    {
      name: 'the engine answers with the take',
      settle: (stop) => stop.resolve({ transcript_jsonl: '{"speaker":"them","text":"late words","at":2}', speakers: ['them'], duration_seconds: 40, diagnostics: { takes_heard: 1 } }),
      lines: ['earlier', 'late words'],
      at: 102,
    },
    { name: 'the engine fails the Stop', settle: (stop) => stop.reject('engine gone'), lines: ['earlier', 'streamed'], at: 103 },
  ];
  for (const c of cases) {
    const bridge = storeBridge();
    let stop;
    bridge.handlers.stop_capture = () => new Promise((resolve, reject) => (stop = { resolve, reject }));
    const { win, doc } = await signedIn({ bridge });
    doc.getElementById('rec-title').value = 'Planning';
    page(win, "editorRecording = true; editorCaptureUuid = 'cap-1'; bindEditorCapture(); recStart = Date.now() - 40000; takeOffsetSeconds = 100");
    page(win, `recordedSegments = [{ transcript_jsonl: '{"speaker":"me","text":"earlier","at":5}', speakers: ['me'], duration_seconds: 100 }]`);
    page(win, "noteLiveFinal({ speaker: 'them', text: 'streamed', at: 3 })");
    const stopped = page(win, 'stopRecording()');
    await settle();
    assert.ok(page(win, "heldStopCaptures.has('cap-1')"), c.name + ': the settling Stop holds a quit');
    page(win, 'releaseMemberSession()');
    assert.ok(page(win, 'captureFinishing() === "" && captureDetaching > 0'), c.name + ': the engine stays busy for the next member');
    c.settle(stop);
    assert.equal(await stopped, false, c.name);
    await until(() => bridge.rows.has('cap-1'), { what: c.name + ': the late take in the store' });
    const kept = JSON.parse(bridge.rows.get('cap-1').payload);
    assert.equal(kept.owner_user_id, 'm1', c.name + ': stamped for the member who left');
    assert.equal(kept.title, 'Planning');
    const lines = kept.transcript_jsonl.split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(lines.map((l) => l.text), c.lines, c.name);
    assert.equal(lines[1].at, c.at, c.name + ': on the session clock');
    assert.equal(page(win, 'recordedSegments.length'), 0, c.name + ': nothing lands in the next member’s composer');
    assert.equal(page(win, "heldStopCaptures.has('cap-1')"), false, c.name + ': stored, so it no longer holds a quit');
  }

  // Nowhere to put it: the take is held in memory and keeps holding a quit
  // until the retry lands.
  const bridge = storeBridge({ storeWorks: false });
  bridge.handlers.stop_capture = () => new Promise((r) => setTimeout(() => r({ transcript_jsonl: '{"speaker":"me","text":"only copy","at":1}', speakers: ['me'], duration_seconds: 5 }), 20));
  const { win } = await signedIn({ bridge });
  page(win, "editorRecording = true; editorCaptureUuid = 'cap-2'; bindEditorCapture(); recStart = Date.now() - 5000");
  page(win, "Storage.prototype.setItem = () => { throw new Error('quota'); }");
  const stopped = page(win, 'stopRecording()');
  await settle();
  page(win, 'releaseMemberSession()');
  assert.equal(await stopped, false);
  await until(() => page(win, 'putAwayPending.length') === 1, { what: 'the take held for a retry' });
  assert.equal(page(win, "heldStopCaptures.has('cap-2')"), true);
  assert.equal(page(win, 'putAwayPending[0].transcript_jsonl'), '{"speaker":"me","text":"only copy","at":1}');
});

test('a final refusal is told on a phone with a way to the review list, elsewhere by the sync line', async () => {
  const cases = [
    ['desktop', false, 'tolm couldn’t accept that capture. It’s kept on this Mac — open “couldn’t sync” to recover the transcript.', []],
    ['phone', true, 'tolm couldn’t accept that capture. It’s kept on this phone — review it to recover the transcript.', ['Review']],
  ];
  for (const [what, phone, words, actions] of cases) {
    const { win, doc } = await signedIn({ answers: () => [422, {}] });
    if (phone) doc.documentElement.classList.add('is-mobile');
    page(win, 'window.__reviewed = 0; openFailedReview = () => { window.__reviewed += 1; };');
    await page(win, 'enqueue(' + JSON.stringify(capture('r-' + what)) + ')');
    await page(win, 'drainOutbox()');
    const toast = doc.querySelector('#toasts .toast-error');
    assert.equal(toast.querySelector('.toast-text').textContent, words, what);
    const buttons = Array.from(toast.querySelectorAll('.toast-act'));
    assert.deepEqual(buttons.map((b) => b.textContent), actions, what);
    if (buttons.length) {
      buttons[0].click();
      assert.equal(page(win, 'window.__reviewed'), 1, what);
    }
  }
});

test('every pass starts the after-the-call sends that are waiting, even with nothing queued for upload', async () => {
  const { win, fetch: f } = await signedIn();
  const sent = () => f.requests.filter((r) => /\/captures\/[^/]+\/(fill|speaker-turns|screen-frames)$/.test(r.path)).map((r) => r.path);
  await page(win, 'drainOutbox()');
  assert.deepEqual(sent(), []);
  const now = Date.now();
  page(
    win,
    `localStorage.setItem('tolm.separateSpeakers', '1'); localStorage.setItem('tolm.sharedScreens', '1');` +
      `pendingFills = [{ catch_up_id: 'cu', client_capture_uuid: 'c1', transcript_jsonl: '{}', complete: true, owner_user_id: 'm1', queued_at: ${now} }];` +
      `pendingTurns = [{ client_capture_uuid: 'c1', part: 's', turns: [{ at: 0, end: 1, voice: 0 }], owner_user_id: 'm1', queued_at: ${now} }];` +
      `pendingFrames = [{ client_capture_uuid: 'c1', part: 'f', seq: 0, at: 0, image: 'x', owner_user_id: 'm1', queued_at: ${now} }];`,
  );
  await page(win, 'drainOutbox()');
  await until(() => sent().length === 3, { what: 'the three sends' });
  assert.deepEqual(sent().sort(), ['/api/desktop/v1/captures/c1/fill', '/api/desktop/v1/captures/c1/screen-frames', '/api/desktop/v1/captures/c1/speaker-turns']);
});

test('recovery leaves alone the checkpoint of a take the composer still holds unsaved', async () => {
  const { recordingPage, stoppedTake } = await import('./recording-kit.mjs');
  for (const [name, failed] of [['a stopped take', false], ['a take whose save failed', true]]) {
    const { win, store } = await recordingPage({ token: 'tok', member: 'm1' });
    stoppedTake(win, { id: 'cap-1', failed });
    store.rows.set('cap-1', JSON.stringify(capture('cap-1', { title: 'older checkpoint' })));
    store.rows.set('cap-2', JSON.stringify(capture('cap-2')));
    await page(win, 'recoverPendingCaptures()');
    assert.deepEqual(queue(win).map((e) => e.client_capture_uuid), ['cap-2'], name);
  }
});

test('a saved note that syncs after the member changed does not open on the next member’s screen', async () => {
  let answer;
  const { win } = await signedIn({ answers: () => new Promise((r) => (answer = r)) });
  await page(win, 'enqueue(' + JSON.stringify(capture('o1')) + ')');
  page(win, "openAfterSyncUuid = 'o1'; openAfterSyncUntil = Date.now() + 60000; window.__opened = []; openCapture = (id) => window.__opened.push(id)");
  const pass = page(win, 'drainOutbox()');
  await until(() => answer, { what: 'the upload' });
  page(win, "releaseMemberSession(); tokenCache = 'tok-b'; meMemberId = 'm2'");
  answer([201, { id: 'meeting-1' }]);
  await pass;
  await settle(5);
  assert.equal(page(win, 'window.__opened.length'), 0);
  assert.equal(queue(win).length, 0, 'the upload itself still counts');
});
