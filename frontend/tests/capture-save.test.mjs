import test from 'node:test';
import assert from 'node:assert/strict';
import { page, settle } from './harness.mjs';
import { recordingPage, gate, take, queue, cmds, lastUnsaved, waitFor } from './recording-kit.mjs';

const quitHandlers = { quit_app: () => null, cancel_quit: () => null };
const outboxFull = "window.__realSet = Storage.prototype.setItem; Storage.prototype.setItem = function (k, v) { if (k === 'tolm.outbox') throw new Error('full'); return window.__realSet.call(this, k, v); }";
const outboxRoom = 'Storage.prototype.setItem = window.__realSet';

// Recording cap-1 with a checkpoint on disk; the other person then takes back
// their yes, and the engine's Stop is held open by the test.
async function consentWithdrawnMidStop(p) {
  const { win, store, engine } = p;
  page(win, "openEditor('note', false); editorCaptureUuid = 'cap-1'; bindEditorCapture()");
  await page(win, 'startRecording()');
  page(win, "noteLiveFinal({ speaker: 'them', text: 'said early', at: 1 })");
  await page(win, 'checkpointCapture()');
  assert.ok(store.rows.has('cap-1'), 'the crash-safe checkpoint');
  const stop = gate();
  engine.stop = () => stop.wait();
  page(win, 'window.__realFetch = window.fetch; window.fetch = async () => new Response(JSON.stringify({ reason: "needs_opt_in", message: "They said no." }), { status: 403 })');
  await page(win, 'refreshTranscriptionSession()');
  page(win, 'window.fetch = window.__realFetch');
  assert.equal(page(win, 'recordingStopping'), true);
  return () => stop.open(take([['them', 'before the no', 4]], 60));
}

const stored = (store, id) => JSON.parse(store.rows.get(id));

test('a quit while a withdrawn-consent Stop still settles saves the take it leaves before quitting', async () => {
  const p = await recordingPage({ handlers: quitHandlers });
  const { win, doc, bridge, store } = p;
  const release = await consentWithdrawnMidStop(p);
  doc.getElementById('note-body').value = 'typed meanwhile';
  const quitting = page(win, 'handleQuitRequested()');
  await settle(20);
  assert.equal(cmds(bridge, 'quit_app').length, 0);
  release();
  await quitting;
  assert.equal(cmds(bridge, 'quit_app').length, 1);
  const saved = stored(store, 'cap-1');
  assert.match(saved.transcript_jsonl, /before the no/);
  assert.match(JSON.stringify(saved), /typed meanwhile/);
  assert.deepEqual(queue(win).map((e) => e.client_capture_uuid), ['cap-1']);
  assert.equal(page(win, 'recordedSegments.length'), 0);
});

// Stop pressed again while that Stop settles: one capture under the
// recording's id, and the checkpoint is never deleted on the way.
for (const notes of ['', 'my typed notes']) {
  test(`Stop pressed while a Stop still settles keeps one capture under the recording’s id (${notes ? 'with' : 'without'} typed notes)`, async () => {
    const p = await recordingPage();
    const { win, doc, bridge, store } = p;
    const release = await consentWithdrawnMidStop(p);
    doc.getElementById('note-body').value = notes;
    const saving = page(win, 'finishCapture()');
    await settle();
    assert.ok(store.rows.has('cap-1'), 'the checkpoint stays while the Stop settles');
    release();
    assert.equal(await saving, true);
    await settle();
    assert.equal(cmds(bridge, 'discard_capture').length, 0);
    const saved = stored(store, 'cap-1');
    assert.match(saved.transcript_jsonl, /before the no/);
    if (notes) assert.match(JSON.stringify(saved), /my typed notes/);
    assert.deepEqual(queue(win).map((e) => e.client_capture_uuid), ['cap-1']);
    assert.equal(page(win, 'recordedSegments.length'), 0, 'nothing left behind in the composer');
    assert.notEqual(page(win, 'editorCaptureUuid'), 'cap-1');
  });
}

// Typed notes alone whose save failed: the quit guard knows, and a quit
// saves them first or stays open.
for (const c of [
  { name: 'there is room again', room: true },
  { name: 'the save still fails', room: false },
]) {
  test(`a quit over typed notes whose save failed, when ${c.name}`, async () => {
    const p = await recordingPage({ handlers: quitHandlers });
    const { win, doc, bridge, store } = p;
    page(win, "openEditor('note', false); editorCaptureUuid = 'cap-n'; bindEditorCapture()");
    doc.getElementById('rec-title').value = 'Ideas';
    doc.getElementById('note-body').value = 'only typed';
    store.works = false;
    page(win, outboxFull);
    assert.equal(await page(win, 'saveNote()'), false);
    assert.equal(lastUnsaved(bridge), true, 'a quit asks the page first');
    if (c.room) {
      page(win, outboxRoom);
      store.works = true;
    }
    await page(win, 'handleQuitRequested()');
    if (c.room) {
      assert.equal(cmds(bridge, 'quit_app').length, 1);
      assert.match(stored(store, 'cap-n').notes || stored(store, 'cap-n').transcript_jsonl, /only typed/);
    } else {
      assert.equal(cmds(bridge, 'quit_app').length, 0);
      assert.equal(cmds(bridge, 'cancel_quit').length, 1);
      assert.equal(doc.getElementById('note-body').value, 'only typed');
      assert.equal(lastUnsaved(bridge), true);
    }
  });
}

// Notes typed into a sheet whose recording never started: a hand-off stores
// them for their member, and a quit asks first and saves them.
test('notes typed after a failed start are stored at a hand-off and before a quit', async () => {
  for (const how of ['hand-off', 'quit']) {
    const p = await recordingPage({ handlers: { ...quitHandlers, start_capture: () => Promise.reject('The microphone is busy.') } });
    const { win, doc, bridge, store } = p;
    page(win, "wireComposerButtons(); openEditor('note', false); editorCaptureUuid = 'cap-t'; bindEditorCapture()");
    await page(win, 'startRecording()');
    assert.equal(page(win, 'editorRecording'), false, how);
    const body = doc.getElementById('note-body');
    body.value = 'typed while it would not start';
    body.dispatchEvent(new win.Event('input', { bubbles: true }));
    assert.equal(lastUnsaved(bridge), true, how + ': a quit asks the page first');
    if (how === 'hand-off') page(win, 'releaseMemberSession()');
    else await page(win, 'handleQuitRequested()');
    await waitFor(() => store.rows.has('cap-t'), how + ': stored');
    const saved = stored(store, 'cap-t');
    assert.match(saved.notes || saved.transcript_jsonl, /typed while it would not start/, how);
    assert.equal(saved.owner_user_id, 'm1', how);
    if (how === 'quit') assert.equal(cmds(bridge, 'quit_app').length, 1);
  }
});
