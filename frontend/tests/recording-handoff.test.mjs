import test from 'node:test';
import assert from 'node:assert/strict';
import { page, settle } from './harness.mjs';
import { recordingPage, stoppedTake, gate, take, queue, cmds, lastUnsaved, waitFor } from './recording-kit.mjs';

// A stopped take that exists only in the composer when the bearer changes:
// it is saved under the member who recorded it before the composer empties.
const unsavedTakes = [
  {
    name: 'a take whose save failed',
    async setup({ win, store }) {
      stoppedTake(win);
      store.works = false;
      page(win, "window.__realSet = Storage.prototype.setItem; Storage.prototype.setItem = function (k, v) { if (k === 'tolm.outbox') throw new Error('full'); return window.__realSet.call(this, k, v); }");
      assert.equal(await page(win, 'saveNote()'), false);
      assert.equal(page(win, 'lastNoteSaveFailed'), true);
      // Room again, as the member signs in as someone else.
      page(win, 'Storage.prototype.setItem = window.__realSet');
      store.works = true;
    },
  },
  {
    name: 'a take stopped because the other person took back their yes',
    async setup({ win, doc, engine }) {
      page(win, "openEditor('note', false); editorCaptureUuid = 'cap-1'; bindEditorCapture()");
      await page(win, 'startRecording()');
      assert.equal(page(win, 'editorRecording'), true);
      doc.getElementById('rec-title').value = 'Planning';
      doc.getElementById('note-body').value = 'my notes';
      engine.stop = () => take([['them', 'before the no', 4]], 60);
      page(win, 'window.fetch = async () => new Response(JSON.stringify({ reason: "needs_opt_in", message: "They said no." }), { status: 403 })');
      await page(win, 'refreshTranscriptionSession()');
      await waitFor(() => page(win, 'recordedSegments.length') === 1, 'the stopped take');
      assert.equal(page(win, 'editorRecording'), false);
    },
  },
];

// With the member record unknown (failed, or not answered since sign-in) the
// take is saved under the outgoing session's stamp, for a later claim.
const members = [
  { member: 'm1', owner: (saved) => assert.equal(saved.owner_user_id, 'm1') },
  { member: '', owner: (saved, win) => (assert.equal(saved.owner_user_id, undefined), assert.equal(saved.owner_session, page(win, "memberSessionKey('tok-a')"))) },
];

for (const c of unsavedTakes) for (const m of members) {
  test(`a member hand-off saves ${c.name} for the member who recorded it (member ${m.member ? 'known' : 'unknown'})`, async () => {
    const p = await recordingPage({ member: m.member });
    const { win, doc, bridge, store } = p;
    await c.setup(p);
    assert.equal(lastUnsaved(bridge), true);
    page(win, 'releaseMemberSession()');
    // The composer is empty for whoever comes next, and keeps the capture's id.
    assert.equal(page(win, 'editorCaptureUuid'), 'cap-1');
    assert.equal(doc.getElementById('rec-title').value, '');
    assert.equal(doc.getElementById('note-body').value, '');
    assert.equal(doc.getElementById('rec-overlay').hidden, true);
    assert.equal(page(win, 'recordedSegments.length'), 0);
    assert.equal(lastUnsaved(bridge), true, 'a quit asks while the take is being written');
    await waitFor(() => store.rows.has('cap-1') && queue(win).some((e) => e.client_capture_uuid === 'cap-1'), 'the take stored and queued');
    await waitFor(() => lastUnsaved(bridge) === false, 'nothing unsaved once it landed');
    const saved = JSON.parse(store.rows.get('cap-1'));
    m.owner(saved, win);
    assert.equal(saved.title, 'Planning');
    assert.match(saved.transcript_jsonl, /"them"/);
    m.owner(queue(win).find((e) => e.client_capture_uuid === 'cap-1'), win);
  });
}

test('a Stop finishing at a hand-off keeps the words typed until then, under its member, and a later hand-off cannot move it', async () => {
  const p = await recordingPage();
  const { win, doc, store, engine } = p;
  page(win, "openEditor('note', false); editorCaptureUuid = 'cap-s'; bindEditorCapture()");
  await page(win, 'startRecording()');
  const stop = gate();
  engine.stop = () => stop.wait();
  doc.getElementById('rec-title').value = 'Old title';
  const stopped = page(win, 'stopRecording()');
  await settle();
  doc.getElementById('rec-title').value = '  Budget review  ';
  doc.getElementById('note-body').value = ' typed while it stopped ';
  page(win, 'releaseMemberSession()');
  // The next member signs in, and is handed off again before the engine answers.
  page(win, "tokenCache = 'tok-b'; meMemberId = 'm2'; editorCaptureUuid = 'cap-s'");
  doc.getElementById('rec-title').value = 'Not theirs';
  page(win, 'releaseMemberSession()');
  stop.open(take([['them', 'late words', 3]], 40));
  assert.equal(await stopped, false);
  await waitFor(() => store.rows.has('cap-s'), 'the late take stored');
  const kept = JSON.parse(store.rows.get('cap-s'));
  assert.equal(kept.title, 'Budget review');
  assert.equal(kept.owner_user_id, 'm1');
  assert.equal(kept.owner_session, undefined);
  assert.match(kept.transcript_jsonl, /typed while it stopped|late words/);
});

test('an owner learned while a save runs reaches the queued capture; a recording’s checkpoint is rewritten for its claimed owner', async () => {
  const p = await recordingPage({ member: '' });
  const { win, store } = p;
  stoppedTake(win, { id: 'cap-o' });
  const write = gate();
  store.hold = () => write.wait();
  const saving = page(win, 'saveNote()');
  await settle();
  assert.equal(page(win, 'savesInFlight.length'), 1, 'the running save is known to the hand-off');
  // The member record answers for this session while the store write runs.
  page(win, "meMemberId = 'm1'; claimSessionCaptures('tok-a')");
  write.open();
  assert.equal(await saving, true);
  assert.equal(page(win, 'savesInFlight.length'), 0);
  const entry = queue(win).find((e) => e.client_capture_uuid === 'cap-o');
  assert.equal(entry.owner_user_id, 'm1');

  // A recording started before the member was known.
  const q = await recordingPage({ member: '' });
  page(q.win, "openEditor('note', false)");
  await page(q.win, 'startRecording()');
  page(q.win, "noteLiveFinal({ speaker: 'them', text: 'x', at: 1 }); checkpointCapture()");
  await settle();
  assert.equal(page(q.win, 'checkpointDirty'), false);
  page(q.win, "meMemberId = 'm1'; claimSessionCaptures('tok-a')");
  assert.equal(page(q.win, 'checkpointDirty'), true, 'the next tick rewrites the checkpoint');
  assert.deepEqual(page(q.win, 'JSON.stringify(editorCaptureOwner())'), '{"owner_user_id":"m1"}');
});

test('after a hand-off, Stop waits for the previous member’s save instead of answering with it', async () => {
  const p = await recordingPage();
  const { win, bridge, store, engine } = p;
  stoppedTake(win, { id: 'cap-a' });
  const write = gate();
  store.hold = (uuid) => (uuid === 'cap-a' ? write.wait() : null);
  const aSave = page(win, 'saveNote()');
  await settle();
  page(win, 'releaseMemberSession()');
  page(win, "tokenCache = 'tok-b'; meMemberId = 'm2'");
  page(win, "openEditor('note', false); editorCaptureUuid = 'cap-b'; bindEditorCapture()");
  await page(win, 'startRecording()');
  assert.equal(page(win, 'editorRecording'), true);
  engine.stop = () => take([['me', 'b speaks', 1]], 20);
  const bSave = page(win, 'saveNote()');
  assert.notEqual(bSave, aSave, 'B’s Stop is not A’s save');
  await settle();
  assert.equal(page(win, 'captureFinishing()'), 'save_in_flight');
  assert.equal(cmds(bridge, 'stop_capture').length, 0, 'B records until A’s save lands');
  write.open();
  assert.equal(await aSave, true);
  assert.equal(await bSave, true);
  assert.equal(page(win, 'editorRecording'), false);
  assert.equal(JSON.parse(store.rows.get('cap-a')).owner_user_id, 'm1');
  assert.equal(JSON.parse(store.rows.get('cap-b')).owner_user_id, 'm2');
  assert.equal(page(win, 'captureFinishing()'), '');
});

test('a notes-only save that fails across a hand-off does not mark the next member’s composer as failed', async () => {
  const p = await recordingPage();
  const { win, doc, store } = p;
  page(win, "openEditor('note', false)");
  doc.getElementById('note-body').value = 'only typed';
  const write = gate();
  store.hold = () => write.wait();
  store.works = false;
  page(win, "window.__realSet = Storage.prototype.setItem; Storage.prototype.setItem = function (k, v) { if (k === 'tolm.outbox') throw new Error('full'); return window.__realSet.call(this, k, v); }");
  const saving = page(win, 'saveNote()');
  await settle();
  page(win, 'releaseMemberSession()');
  write.open();
  await saving;
  assert.equal(page(win, 'lastNoteSaveFailed'), false);
  // Emptied from the composer, it is held for a retry rather than dropped.
  assert.equal(page(win, 'putAwayPending.length'), 1);
  assert.equal(page(win, 'putAwayPending[0].notes || putAwayPending[0].transcript_jsonl').includes('only typed'), true);
});

test('a minted session is dropped at a hand-off', async () => {
  const { win } = await recordingPage();
  page(win, "captureHandoff.keepMinted({ session: { value: 's' }, meetingId: 'm', at: Date.now() }); captureHandoff.setSwitchMinting(true)");
  page(win, 'releaseMemberSession()');
  assert.equal(page(win, 'mintedSession'), null);
  assert.equal(page(win, 'switchMinting'), false);
});

test('a quit during the hand-off’s save waits for it and never empties the stored take', async () => {
  const p = await recordingPage({ handlers: { quit_app: () => null, cancel_quit: () => null } });
  const { win, bridge, store } = p;
  stoppedTake(win, { id: 'cap-q' });
  const write = gate();
  store.hold = () => write.wait();
  page(win, 'releaseMemberSession()');
  const quitting = page(win, 'handleQuitRequested()');
  await settle();
  assert.equal(cmds(bridge, 'quit_app').length, 0, 'the quit waits for the save');
  write.open();
  await quitting;
  await settle();
  assert.ok(store.rows.has('cap-q'));
  assert.equal(cmds(bridge, 'discard_capture').length, 0);
  assert.equal(cmds(bridge, 'quit_app').length, 1);
});

// The hand-off's save lands (its own, or one already running); then the next
// member's empty save or discard must not reach the stored take.
const afterHandoffSave = [
  { name: 'the hand-off’s own save', running: false },
  { name: 'a save already running at the hand-off', running: true },
];
for (const c of afterHandoffSave) {
  for (const action of ['saveNote()', 'discardNote()']) {
    test(`after ${c.name} lands, ${action} under the next member leaves the stored take alone`, async () => {
      const p = await recordingPage();
      const { win, bridge, store } = p;
      stoppedTake(win, { id: 'cap-k' });
      const write = gate();
      store.hold = () => write.wait();
      if (c.running) page(win, 'saveNote()');
      await settle();
      page(win, 'releaseMemberSession()');
      page(win, "tokenCache = 'tok-b'; meMemberId = 'm2'");
      write.open();
      await waitFor(() => store.rows.has('cap-k'), 'the take stored');
      await settle();
      store.hold = null;
      assert.notEqual(page(win, 'editorCaptureUuid'), 'cap-k', 'the composer has an id of its own');
      await page(win, action);
      await settle();
      assert.ok(store.rows.has('cap-k'));
      assert.equal(JSON.parse(store.rows.get('cap-k')).owner_user_id, 'm1');
      assert.ok(!cmds(bridge, 'discard_capture').some((a) => a.uuid === 'cap-k'));
    });
  }
}
