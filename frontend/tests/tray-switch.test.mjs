import test from 'node:test';
import assert from 'node:assert/strict';
import { page, settle } from './harness.mjs';
import { recordingPage, stoppedTake, gate, cmds, V1 } from './recording-kit.mjs';

const soon = (min) => new Date(Date.now() + min * 60000).toISOString();
const meetings = [
  { id: 'a', title: 'Standup', starts_at: soon(-30), ends_at: soon(1), conference_url: 'https://acme.zoom.us/j/1' },
  { id: 'b', title: 'Planning', starts_at: soon(-1), ends_at: soon(60), conference_url: 'https://acme.zoom.us/j/2' },
  { id: 'c', title: 'Review', starts_at: soon(-1), ends_at: soon(60), conference_url: 'https://meet.google.com/abc-defg-hij' },
];

// Recording meeting "a" from the tray's agenda; the transcription session
// names the meeting it was minted for.
async function recordingA(opts = {}) {
  const mints = [];
  const p = await recordingPage({
    ...opts,
    routes: {
      ['POST ' + V1 + 'realtime/transcription-session']: async (req) => {
        mints.push(req.body.meeting_id);
        if (opts.mint) return opts.mint(req);
        return [200, { value: 'sess-' + req.body.meeting_id, model: 'm', ws_url: 'wss://x' }];
      },
      ...(opts.routes || {}),
    },
  });
  page(p.win, `pushTrayAgenda(${JSON.stringify(meetings)})`);
  await page(p.win, "recordIntoMeeting('a', 'Standup', 'https://acme.zoom.us/j/1', {})");
  assert.equal(page(p.win, 'editorRecording'), true);
  p.win.document.getElementById('rec-title').value = ' Standup notes ';
  mints.length = 0;
  return { ...p, mints };
}

test('the switch’s notification says whether the saved notes were queued for upload or kept on this computer', async () => {
  for (const [name, outboxFull, queued] of [
    ['queued', false, true],
    ['kept on disk only', true, false],
  ]) {
    const { win, bridge } = await recordingA();
    if (outboxFull) page(win, "window.__realSet = Storage.prototype.setItem; Storage.prototype.setItem = function (k, v) { if (k === 'tolm.outbox') throw new Error('full'); return window.__realSet.call(this, k, v); }");
    await page(win, "trayRecordInto('b', { joined: true })");
    await settle();
    assert.equal(page(win, 'editorTargetMeetingId'), 'b', name);
    assert.deepEqual(cmds(bridge, 'notify_recording_switched'), [{ meetingId: 'b', savedTitle: 'Standup notes', title: 'Planning', queued }], name);
  }
});

test('a joined tray start that is refused raises one notification', async () => {
  const { win, bridge } = await recordingPage();
  page(win, `pushTrayAgenda(${JSON.stringify(meetings)})`);
  page(win, "captureDetaching = 1");
  await page(win, "trayRecordInto('b', { joined: true })");
  assert.equal(cmds(bridge, 'notify_record_failed').length, 1);
});

test('the switch mints the next meeting’s session while still recording, and the new recording starts on it', async () => {
  const { win, bridge, mints } = await recordingA();
  await page(win, "trayRecordInto('b')");
  await settle();
  assert.deepEqual(mints, ['b'], 'one mint, ahead of the save');
  const started = cmds(bridge, 'start_capture').at(-1).session;
  assert.equal(started.value, 'sess-b');
  assert.equal(page(win, 'mintedSession'), null, 'used once');
  assert.deepEqual(cmds(bridge, 'set_call_end_carry'), [{ carry: true }], 'the same call app carries the call over');
});

test('while the switch mints, another switch is refused; a recording that ended meanwhile drops the session and stops', async () => {
  const held = gate();
  const { win, bridge } = await recordingA({ mint: (req) => (req.body.meeting_id === 'c' ? held.wait() : [200, { value: 'sess-' + req.body.meeting_id }]) });
  const first = page(win, "trayRecordInto('c')");
  await settle();
  assert.equal(page(win, 'switchMinting'), true);
  await page(win, "trayRecordInto('b')");
  assert.equal(cmds(bridge, 'capture_log').at(-1).reason, 'switch_in_flight');
  // The member stops the notes themselves while the mint runs.
  await page(win, 'finishCapture()');
  held.open([200, { value: 'sess-c' }]);
  await first;
  await settle();
  assert.equal(page(win, 'mintedSession'), null);
  assert.equal(page(win, 'switchMinting'), false);
  assert.equal(page(win, 'editorRecording'), false, 'nothing started for the next meeting');
  assert.equal(cmds(bridge, 'set_call_end_carry').length, 0);
});

test('a failed mint switches the old way, and a switch to another call app does not carry the call', async () => {
  const { win, bridge, mints } = await recordingA({ mint: (req) => (req.body.meeting_id === 'c' && mints.length === 1 ? [503, {}] : [200, { value: 'sess-' + req.body.meeting_id }]) });
  await page(win, "trayRecordInto('c')");
  await settle();
  assert.equal(page(win, 'editorTargetMeetingId'), 'c');
  assert.equal(mints.length, 2, 'minted again at the start');
  assert.deepEqual(cmds(bridge, 'set_call_end_carry'), [{ carry: false }]);
});

test('Join over an unsaved take keeps the take and raises the native notification, since the call app hides the toast', async () => {
  const { win, bridge, engine } = await recordingPage();
  stoppedTake(win, { id: 'cap-1' });
  await page(win, "recordIntoMeeting('b', 'Planning', 'https://acme.zoom.us/j/2', { fromJoin: true })");
  assert.equal(engine.starts, 0);
  assert.equal(page(win, 'recordedSegments.length'), 1);
  assert.deepEqual(cmds(bridge, 'notify_record_failed'), [{ meetingId: 'b', title: 'Planning' }]);
});

test('a hand-off while the switch saves the notes starts nothing for the next member', async () => {
  const { win, bridge, store, engine } = await recordingA();
  const write = gate();
  store.hold = () => write.wait();
  const starts = engine.starts;
  const switching = page(win, "trayRecordInto('b', { joined: true })");
  await settle();
  page(win, 'releaseMemberSession()');
  page(win, "tokenCache = 'tok-b'; meMemberId = 'm2'");
  write.open();
  await switching;
  await settle();
  assert.equal(engine.starts, starts, 'no recording of the meeting under the next member');
  assert.equal(page(win, 'editorRecording'), false);
  assert.equal(cmds(bridge, 'notify_recording_switched').length, 0);
  const saved = [...store.rows.values()].map((r) => JSON.parse(r)).find((c) => c.title === 'Standup notes');
  assert.equal(saved.owner_user_id, 'm1');
});

test('a Join whose start is cut short by a hand-off raises no failure notice about the previous member’s meeting', async () => {
  for (const run of ["recordIntoMeeting('b', 'Planning', 'https://acme.zoom.us/j/2', { fromJoin: true })", "trayRecordInto('b')"]) {
    const { win, bridge } = await recordingPage();
    page(win, `pushTrayAgenda(${JSON.stringify(meetings)})`);
    const ended = gate();
    win.storiesEndDictation = () => ended.wait();
    const joining = page(win, run);
    await settle();
    page(win, "releaseMemberSession(); tokenCache = 'tok-b'; meMemberId = 'm2'");
    ended.open();
    await joining;
    await settle();
    assert.deepEqual(cmds(bridge, 'notify_record_failed'), [], run);
  }
});
