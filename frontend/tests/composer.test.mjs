import test from 'node:test';
import assert from 'node:assert/strict';
import { page, settle } from './harness.mjs';
import { recordingPage, stoppedTake, gate, take, cmds, toasts } from './recording-kit.mjs';

const refusals = (bridge) => cmds(bridge, 'capture_log').map((a) => a.reason);

// New note never clears a take that exists only in the composer; it waits
// for a save or Stop still settling to know whether one does.
const newNoteCases = [
  { name: 'a stopped, unsaved take', setup: ({ win }) => stoppedTake(win, { id: 'cap-1' }), fresh: false },
  { name: 'typed notes whose save failed', setup: ({ win }) => (stoppedTake(win, { id: 'cap-1' }), page(win, 'recordedSegments = []; lastNoteSaveFailed = true')), fresh: false },
  {
    name: 'a Stop still settling that leaves a take',
    async setup({ win, engine }) {
      page(win, "openEditor('note', false); editorCaptureUuid = 'cap-1'; bindEditorCapture()");
      await page(win, 'startRecording()');
      const stop = gate();
      engine.stop = () => stop.wait();
      page(win, 'stopRecording()');
      await settle();
      return () => stop.open(take([['them', 'late', 1]]));
    },
    fresh: false,
  },
  {
    name: 'a save still settling that lands',
    async setup({ win, store }) {
      stoppedTake(win, { id: 'cap-1' });
      const write = gate();
      store.hold = () => write.wait();
      page(win, 'saveNote()');
      await settle();
      return () => write.open();
    },
    fresh: true,
  },
  { name: 'an empty composer', setup: () => {}, fresh: true },
];

for (const c of newNoteCases) {
  test(`New note with ${c.name}`, async () => {
    const p = await recordingPage();
    const { win, doc, bridge, engine } = p;
    const release = await c.setup(p);
    const starts = engine.starts;
    const pressed = page(win, 'startNewNote()');
    if (release) {
      await settle();
      assert.equal(engine.starts, starts, 'nothing starts while the last capture settles');
      release();
    }
    await pressed;
    await settle();
    if (c.fresh) {
      assert.equal(engine.starts, starts + 1);
      assert.notEqual(page(win, 'editorCaptureUuid'), 'cap-1');
      assert.ok(!refusals(bridge).includes('unsaved_note'));
    } else {
      assert.equal(engine.starts, starts, 'nothing started');
      assert.equal(page(win, 'editorCaptureUuid'), 'cap-1');
      assert.equal(doc.getElementById('rec-overlay').hidden, false, 'the composer is shown');
      assert.equal(refusals(bridge).at(-1), 'unsaved_note');
      if (page(win, 'recordedSegments.length')) assert.equal(page(win, 'recordedSegments[0].speakers[0]'), 'them');
    }
  });
}

test('New note across a member hand-off while a save settles starts nothing for the next member', async () => {
  const p = await recordingPage();
  const { win, store, engine } = p;
  stoppedTake(win, { id: 'cap-1' });
  const write = gate();
  store.hold = () => write.wait();
  page(win, 'saveNote()');
  await settle();
  const pressed = page(win, 'startNewNote()');
  page(win, 'releaseMemberSession()');
  write.open();
  assert.equal(await pressed, false);
  assert.equal(engine.starts, 0);
});

test('any other way into a fresh editor also refuses over an unsaved take, and forgets the meeting to pick back up', async () => {
  const { win, doc, bridge } = await recordingPage();
  stoppedTake(win, { id: 'cap-1' });
  assert.equal(page(win, "openEditor('meeting', true)"), false);
  assert.equal(page(win, 'recordedSegments.length'), 1);
  assert.equal(refusals(bridge).at(-1), 'unsaved_note');
  assert.ok(toasts(doc).includes('Save or discard this note first.'));
  page(win, 'discardNote()');
  page(win, "rememberCallEndFinish({ id: 'cal1', title: 'Design' })");
  assert.equal(page(win, "openEditor('note', false)"), true);
  assert.equal(page(win, 'callEndFinished'), null);
});

test('a Join question still open when New note starts recording is answered no: its late Record too keeps the note', async () => {
  const meeting = { id: 'cal1', title: 'Design review', starts_at: new Date(Date.now() - 60000).toISOString(), ends_at: new Date(Date.now() + 3600000).toISOString(), conference_url: 'https://acme.zoom.us/j/9', notetaker: true };
  const { win, doc, bridge, engine } = await recordingPage();
  page(win, `pushTrayAgenda([${JSON.stringify(meeting)}])`);
  page(win, "trayJoinMeeting({ id: 'cal1' })");
  const key = page(win, 'joinAsk && joinAsk.key');
  assert.ok(key, 'the Join question is up');
  await page(win, 'startNewNote()');
  await settle();
  assert.equal(page(win, 'editorRecording'), true);
  const note = page(win, 'editorCaptureUuid');
  assert.equal(page(win, 'joinAsk'), null, 'answered no once recording');
  assert.equal(doc.querySelector('.toast[data-join-ask]'), null);
  assert.ok(cmds(bridge, 'clear_record_ask').length > 0);
  const hidden = cmds(bridge, 'set_recorder_indicator').filter((a) => a.visible === false).length;
  // "Record too" within the minute, from the pill.
  page(win, `onCallAnswer('call-take-notes', { ask: ${JSON.stringify(key)} })`);
  await settle();
  assert.equal(page(win, 'editorRecording'), true);
  assert.equal(page(win, 'editorCaptureUuid'), note, 'the running note keeps recording');
  assert.equal(page(win, 'editorTargetMeetingId'), null);
  assert.equal(cmds(bridge, 'stop_capture').length, 0);
  assert.equal(engine.starts, 1);
  assert.equal(cmds(bridge, 'set_recorder_indicator').filter((a) => a.visible === false).length, hidden, 'its pill stays up');
});

// The start's steps before the engine is asked.
test('the start: a dictation ending late stands down, a needed restart is offered, a minted session is used once', async () => {
  // The start is superseded while the dictation ends.
  const a = await recordingPage();
  const ended = gate();
  page(a.win, 'window.__ended = null');
  a.win.storiesEndDictation = () => ended.wait();
  page(a.win, "openEditor('note', false)");
  const first = page(a.win, 'startRecording()');
  await settle();
  page(a.win, 'startGeneration += 1');
  ended.open();
  assert.equal(await first, 'superseded');
  assert.equal(a.engine.starts, 0);
  assert.equal(a.fetch.requests.filter((r) => r.path.endsWith('transcription-session')).length, 0);

  // The program must restart before it can hear anything.
  const b = await recordingPage({ handlers: { capture_needs_restart: () => true, restart_to_update: () => null } });
  page(b.win, "openEditor('note', false)");
  await page(b.win, 'startRecording()');
  assert.equal(b.engine.starts, 0);
  assert.equal(refusals(b.bridge).at(-1), 'restart_needed');
  assert.ok([...b.doc.querySelectorAll('#toasts button')].some((x) => x.textContent === 'Restart tolm'));

  // A session minted ahead for this meeting, fresh: used, and only once.
  const c = await recordingPage();
  page(c.win, "openEditor('meeting', false); composerDraft.bindToMeeting({ meetingId: 'cal1', zoomCall: true })");
  page(c.win, "captureHandoff.keepMinted({ session: { value: 'ahead', speaker_separation: true, shared_screens: true }, meetingId: 'cal1', at: Date.now() })");
  c.win.localStorage.setItem('tolm.separateSpeakers', '1');
  c.win.localStorage.setItem('tolm.sharedScreens', '1');
  await page(c.win, 'startRecording()');
  const sent = cmds(c.bridge, 'start_capture')[0].session;
  assert.equal(sent.value, 'ahead');
  assert.equal(sent.separate_speakers_on, true);
  assert.equal(sent.shared_screens_on, true);
  assert.equal(c.fetch.requests.filter((r) => r.path.endsWith('transcription-session')).length, 0);
  assert.equal(page(c.win, 'mintedSession'), null);

  // Stale, or for another meeting: minted afresh; the member's opt-outs hold.
  for (const minted of [{ meetingId: 'cal1', age: 61000 }, { meetingId: 'other', age: 0 }]) {
    const d = await recordingPage();
    page(d.win, "openEditor('meeting', false); composerDraft.bindToMeeting({ meetingId: 'cal1', zoomCall: false })");
    page(d.win, `captureHandoff.keepMinted({ session: { value: 'ahead', speaker_separation: true, shared_screens: true }, meetingId: ${JSON.stringify(minted.meetingId)}, at: Date.now() - ${minted.age} })`);
    d.win.localStorage.setItem('tolm.sharedScreens', '1');
    await page(d.win, 'startRecording()');
    const s = cmds(d.bridge, 'start_capture')[0].session;
    assert.equal(s.value, 'sess');
    assert.equal(s.separate_speakers_on, false);
    assert.equal(s.shared_screens_on, false, 'not a Zoom call');
  }
});

// What a take's end does with the work the engine hands over for after
// the call (a desktop with a detector and a separator sends these ids).
test('a take’s end: after-the-call work kept, dropped or cancelled, and an empty take said out loud', async () => {
  const cases = [
    {
      name: 'a heard take with all three',
      result: { ...take([['them', 'x', 1]]), catch_up_id: 'cu1', separation_id: 'sp1', screen_frames_id: 'fr1' },
      separate: '1',
      added: true,
      expect: { catchUps: ['cu1'], separations: ['sp1'], cancelled: [], dropped: [], framesTaken: ['fr1'] },
    },
    {
      name: 'separation switched off since',
      result: { ...take([['them', 'x', 1]]), separation_id: 'sp1' },
      separate: '0',
      added: true,
      expect: { catchUps: [], separations: [], cancelled: ['sp1'], dropped: [], framesTaken: [] },
    },
    {
      name: 'the member stopped the screen cue',
      result: { ...take([['them', 'x', 1]]), screen_frames_id: 'fr1' },
      stoppedCue: true,
      added: true,
      expect: { catchUps: [], separations: [], cancelled: [], dropped: ['fr1'], framesTaken: [] },
    },
    {
      name: 'nothing heard and no catch-up',
      result: { transcript_jsonl: '{}', speakers: [], duration_seconds: 12, separation_id: 'sp1', screen_frames_id: 'fr1', diagnostics: { takes_heard: 0 } },
      added: false,
      toast: 'Recording produced no transcript.',
      expect: { catchUps: [], separations: [], cancelled: ['sp1'], dropped: ['fr1'], framesTaken: [] },
    },
    {
      name: 'nothing heard yet, a catch-up follows',
      result: { transcript_jsonl: '', speakers: [], duration_seconds: 12, catch_up_id: 'cu1' },
      added: true,
      expect: { catchUps: ['cu1'], separations: [], cancelled: [], dropped: [], framesTaken: [] },
    },
  ];
  for (const c of cases) {
    const taken = [];
    const { win, doc, bridge, engine } = await recordingPage({
      handlers: {
        cancel_speaker_separation: () => null,
        take_screen_frames: ({ id }) => (taken.push(id), []),
        set_shared_screens: () => null,
        refresh_catchup_session: () => null,
      },
    });
    win.localStorage.setItem('tolm.sharedScreens', '1');
    if (c.separate) win.localStorage.setItem('tolm.separateSpeakers', c.separate);
    page(win, "openEditor('note', false); editorCaptureUuid = 'cap-t'; bindEditorCapture()");
    await page(win, 'startRecording()');
    if (c.stoppedCue) page(win, 'stopReadingScreen()');
    engine.stop = () => c.result;
    const added = await page(win, 'stopRecording()');
    await settle();
    assert.equal(added, c.added, c.name);
    assert.equal(page(win, 'screenShareStopped'), false, c.name + ': the cue’s stop mark is cleared');
    assert.deepEqual(JSON.parse(page(win, 'JSON.stringify(catchUps.map((x) => x.id))')), c.expect.catchUps, c.name);
    assert.deepEqual(JSON.parse(page(win, 'JSON.stringify(separations.map((x) => x.id))')), c.expect.separations, c.name);
    assert.deepEqual(cmds(bridge, 'cancel_speaker_separation').map((a) => a.id), c.expect.cancelled, c.name);
    // Frames are taken either to queue them or to drop them.
    assert.deepEqual(taken.sort(), [...c.expect.dropped, ...c.expect.framesTaken].sort(), c.name);
    if (c.toast) assert.ok(toasts(doc).includes(c.toast), c.name);
    assert.equal(page(win, 'recordedDiagnostics.length'), c.result.diagnostics ? 1 : 0, c.name + ': measured even when empty');
  }
});

test('Discard with nothing at risk waits for this member’s save writing the note, then discards only that note', async () => {
  const { win, store, bridge } = await recordingPage({ handlers: { cancel_catchup: () => null } });
  // A save writing a typed-title note (nothing at risk: no takes, no notes).
  page(win, "openEditor('note', false); editorCaptureUuid = 'cap-d'; bindEditorCapture()");
  win.document.getElementById('rec-title').value = 'Quick title';
  const write = gate();
  store.hold = () => write.wait();
  const saving = page(win, 'saveNote()');
  await settle();
  page(win, 'cancelNote()');
  await settle();
  assert.equal(cmds(bridge, 'discard_capture').length, 0, 'no discard races the save');
  write.open();
  await saving;
  await settle();
  assert.ok(store.rows.has('cap-d'), 'the save landed and was not thrown away');
  assert.equal(cmds(bridge, 'discard_capture').length, 0, 'the saved capture is no longer open: nothing discarded');
});

test('the phone layout without a usable microphone starts nothing and says why', async () => {
  const { win, doc, bridge, engine } = await recordingPage();
  page(win, "document.documentElement.classList.add('is-mobile'); ensureMicPermission = async () => 'tolm can’t use the microphone.'");
  page(win, "openEditor('note', false)");
  await page(win, 'startRecording()');
  assert.equal(engine.starts, 0);
  assert.equal(refusals(bridge).at(-1), 'mic_permission');
  assert.ok(toasts(doc).includes('tolm can’t use the microphone.'));
});

test('throwing a capture away cancels what its engine handed over for after the call, during a start or a recording', async () => {
  for (const during of ['start', 'recording']) {
    const engineUp = gate();
    const { win, bridge, engine } = await recordingPage({
      handlers: {
        start_capture: () => (during === 'start' ? engineUp.wait() : null),
        cancel_catchup: () => null,
        cancel_speaker_separation: () => null,
        take_screen_frames: () => [],
      },
    });
    engine.stop = () => ({ ...take([['them', 'x', 1]]), catch_up_id: 'cu9', separation_id: 'sp9', screen_frames_id: 'fr9' });
    page(win, "openEditor('note', false)");
    const started = page(win, 'startRecording()');
    await settle();
    if (during === 'recording') await started;
    page(win, 'discardNote()');
    engineUp.open(null);
    await started;
    await settle();
    assert.equal(cmds(bridge, 'stop_capture').length, 1, during);
    assert.deepEqual(cmds(bridge, 'cancel_catchup').map((a) => a.id), ['cu9'], during);
    assert.deepEqual(cmds(bridge, 'cancel_speaker_separation').map((a) => a.id), ['sp9'], during);
    assert.deepEqual(cmds(bridge, 'take_screen_frames').map((a) => a.id), ['fr9'], during + ': frames dropped');
    assert.equal(page(win, 'editorRecording'), false, during);
  }
});

test('a start whose member leaves while the dictation ends mints nothing under the next member and starts nothing', async () => {
  const p = await recordingPage();
  const ended = gate();
  p.win.storiesEndDictation = () => ended.wait();
  page(p.win, "openEditor('meeting', false); composerDraft.bindToMeeting({ meetingId: 'cal-a' })");
  const starting = page(p.win, 'startRecording()');
  await settle();
  page(p.win, "releaseMemberSession(); tokenCache = 'tok-b'; meMemberId = 'm2'");
  ended.open();
  await starting;
  await settle();
  assert.equal(p.fetch.requests.filter((r) => r.path.endsWith('transcription-session')).length, 0);
  assert.equal(p.engine.starts, 0);
  assert.equal(page(p.win, 'recordingStarting || editorRecording'), false);
  assert.equal(page(p.win, 'captureDetaching'), 0, 'the cancelled start no longer quiets the engine');
});
