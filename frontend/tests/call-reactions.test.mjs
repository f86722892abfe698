import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page, until } from './harness.mjs';

function callBridge(extra = {}) {
  return fakeBridge({
    set_call_detection: () => null,
    focus_main_window: () => null,
    set_tray_agenda: () => null,
    set_meeting_reminders: () => null,
    set_tray_title: () => null,
    clear_record_ask: () => null,
    set_recorder_indicator: () => null,
    ...extra,
  });
}

async function callPage({ storage = {}, signedIn = true, bridge = callBridge(), start = false } = {}) {
  const loaded = await loadPage({ bridge, storage: signedIn ? { 'tolm.token': 'tok', ...storage } : storage, start });
  if (signedIn && !start) page(loaded.win, "tokenCache = 'tok'");
  return loaded;
}

const pushes = (bridge) => bridge.calls.filter((c) => c.cmd === 'set_call_detection').map((c) => JSON.parse(JSON.stringify(c.args)));
const val = (win, expr) => JSON.parse(page(win, `JSON.stringify(${expr})`));

test('reading the switch and the muted list from storage', async () => {
  const long = 'a'.repeat(201);
  const cases = [
    [{}, true, []],
    [{ 'tolm.callDetect': '0' }, false, []],
    [{ 'tolm.callDetect': '1' }, true, []],
    [{ 'tolm.callDetect': 'false' }, true, []],
    [{ 'tolm.callDetectMuted': 'not json' }, true, []],
    [{ 'tolm.callDetectMuted': '{"a":1}' }, true, []],
    [{ 'tolm.callDetectMuted': JSON.stringify(['us.zoom.xos', 'has blank', long, 7, 'a'.repeat(200), 'x/y']) }, true, ['us.zoom.xos', 'a'.repeat(200)]],
  ];
  for (const [storage, on, muted] of cases) {
    const { win } = await callPage({ storage });
    assert.equal(page(win, 'callDetectEnabled()'), on, JSON.stringify(storage));
    assert.deepEqual(val(win, 'callDetectMuted()'), muted, JSON.stringify(storage));
  }
  // Storage that throws reads as on and empty, and writes are dropped.
  const { win, bridge } = await callPage();
  page(win, "Storage.prototype.getItem = () => { throw new Error('denied'); }; Storage.prototype.setItem = () => { throw new Error('denied'); }");
  assert.equal(page(win, 'callDetectEnabled()'), true);
  assert.deepEqual(val(win, 'callDetectMuted()'), []);
  await page(win, "muteCallApp('us.zoom.xos')");
  assert.deepEqual(pushes(bridge).at(-1), { enabled: true, muted: [] });
});

test('muting: bad ids ignored, no repeats, the newest 100 kept, and every change pushed', async () => {
  const ids = Array.from({ length: 100 }, (_, i) => 'app.n' + i);
  const { win, bridge } = await callPage({ storage: { 'tolm.callDetectMuted': JSON.stringify(ids) } });
  await page(win, "muteCallApp('has blank')");
  await page(win, 'muteCallApp(42)');
  assert.equal(pushes(bridge).length, 0, 'a refused id pushes nothing');
  await page(win, "muteCallApp('app.n5')");
  assert.deepEqual(val(win, 'callDetectMuted()'), ids, 'already muted: unchanged');
  await page(win, "muteCallApp('us.zoom.xos')");
  const stored = JSON.parse(win.localStorage.getItem('tolm.callDetectMuted'));
  assert.equal(stored.length, 100);
  assert.deepEqual([stored[0], stored.at(-1)], ['app.n1', 'us.zoom.xos'], 'the oldest goes');
  assert.deepEqual(pushes(bridge).at(-1), { enabled: true, muted: stored });
  await page(win, "unmuteCallApp('app.n1')");
  assert.deepEqual(pushes(bridge).at(-1).muted.slice(0, 2), ['app.n2', 'app.n3']);
});

test('the push never switches detection on for a signed-out page', async () => {
  const out = await callPage({ signedIn: false });
  await page(out.win, 'setCallDetectEnabled(true)');
  assert.equal(out.win.localStorage.getItem('tolm.callDetect'), '1', 'the choice is stored');
  assert.deepEqual(pushes(out.bridge), [{ enabled: false, muted: [] }]);

  const signed = await callPage({ storage: { 'tolm.callDetect': '0', 'tolm.callDetectMuted': '["us.zoom.xos"]' } });
  await page(signed.win, 'syncCallDetection()');
  await page(signed.win, 'setCallDetectEnabled(true)');
  assert.deepEqual(pushes(signed.bridge), [
    { enabled: false, muted: ['us.zoom.xos'] },
    { enabled: true, muted: ['us.zoom.xos'] },
  ]);
  // Sign-out switches it off without touching what the member chose.
  page(signed.win, 'logout()');
  await settle();
  assert.deepEqual(pushes(signed.bridge).at(-1), { enabled: false });
  assert.equal(signed.win.localStorage.getItem('tolm.callDetect'), '1');
  assert.equal(signed.win.localStorage.getItem('tolm.callDetectMuted'), '["us.zoom.xos"]');
});

test('start-up pushes the stored choice once the token is read', async () => {
  const { bridge } = await callPage({ start: true, storage: { 'tolm.callDetectMuted': '["us.zoom.xos"]' }, bridge: callBridge({ load_auth_token: () => ({ token: 'tok' }) }) });
  await until(() => pushes(bridge).length > 0, { what: 'the push' });
  assert.deepEqual(pushes(bridge)[0].muted, ['us.zoom.xos']);
});

test('the pill’s answers to a call question: stop detecting and mute that app', async () => {
  const { win, bridge } = await callPage();
  page(win, "onCallAnswer('call-mute-app', { id: 'us.zoom.xos' })");
  await settle();
  assert.deepEqual(pushes(bridge).at(-1), { enabled: true, muted: ['us.zoom.xos'] });
  page(win, "onCallAnswer('call-mute-app', { id: null })");
  page(win, "onCallAnswer('call-stop-detecting', {})");
  await settle();
  assert.equal(win.localStorage.getItem('tolm.callDetect'), '0');
  assert.deepEqual(pushes(bridge).at(-1), { enabled: false, muted: ['us.zoom.xos'] });
});

test('the words that name a detected call', async () => {
  const { win } = await callPage();
  const cases = [
    [null, 'Looks like you’re in a call'],
    [{ id: 'x', name: '  ', kind: 'meeting' }, 'Looks like you’re in a call'],
    [{ name: 'Slack', kind: 'huddle' }, 'Looks like you’re in a Slack huddle'],
    [{ name: 'FaceTime', kind: 'call' }, 'Looks like you’re on a FaceTime call'],
    [{ name: 'Firefox', kind: 'browser' }, 'Looks like you’re in a call in Firefox'],
    [{ name: 'Zoom', kind: 'meeting' }, 'Looks like you’re in a Zoom call'],
    [{ name: 'Zoom' }, 'Looks like you’re in a Zoom call'],
  ];
  for (const [app, words] of cases) assert.equal(page(win, `callPromptTitle(${JSON.stringify(app)})`), words);
});

test('the in-app call prompt: one at a time, its buttons, and never while detection is off or recording', async () => {
  const zoom = JSON.stringify({ id: 'us.zoom.xos', name: 'Zoom', kind: 'meeting' });
  const { win, doc, bridge } = await callPage();
  const prompts = () => [...doc.querySelectorAll('#toasts [data-call-prompt]')];
  page(win, `promptCallDetected(${zoom})`);
  page(win, `promptCallDetected(${zoom})`);
  assert.equal(prompts().length, 1);
  assert.equal(prompts()[0].querySelector('.toast-text').textContent, 'Looks like you’re in a Zoom call — take notes?');
  assert.deepEqual([...prompts()[0].querySelectorAll('button')].map((b) => b.textContent), ['Take notes', 'Don’t ask for Zoom', 'Stop detecting', '×']);
  assert.equal(page(win, 'detectedCallApp'), 'us.zoom.xos');
  // Another app replaces it; an app without a name cannot be muted from it.
  page(win, "promptCallDetected({ id: 'org.example', kind: 'meeting' })");
  assert.equal(prompts().length, 1);
  assert.deepEqual([...prompts()[0].querySelectorAll('button')].map((b) => b.textContent), ['Take notes', 'Stop detecting', '×']);
  page(win, `promptCallDetected(${zoom})`);
  [...prompts()[0].querySelectorAll('button')].find((b) => b.textContent === 'Don’t ask for Zoom').click();
  await settle();
  assert.equal(prompts().length, 0);
  assert.deepEqual(pushes(bridge).at(-1).muted, ['us.zoom.xos']);

  page(win, 'editorRecording = true');
  page(win, `promptCallDetected(${zoom})`);
  assert.equal(prompts().length, 0, 'not while recording');
  page(win, 'editorRecording = false');
  page(win, `promptCallDetected(${zoom})`);
  prompts()[0].querySelector('.toast-x').click();
  assert.equal(prompts().length, 0);
  page(win, `promptCallDetected(${zoom})`);
  [...prompts()[0].querySelectorAll('button')].find((b) => b.textContent === 'Stop detecting').click();
  await settle();
  assert.equal(win.localStorage.getItem('tolm.callDetect'), '0');
  page(win, `promptCallDetected(${zoom})`);
  assert.equal(prompts().length, 0, 'not while detection is off');
});

test('the pill hears that no countdown is up', async () => {
  const emitted = [];
  const bridge = callBridge();
  bridge.emit = (event, payload) => (emitted.push([event, payload]), Promise.resolve(null));
  const { win } = await callPage({ bridge });
  page(win, 'syncRecorderSwitch()');
  assert.deepEqual(emitted, [['recorder-switch', null]]);
});

test('picking a meeting back up: within 2 minutes, only while the agenda still has it on', async () => {
  const { win } = await callPage();
  const NOW = Date.parse('2026-07-30T10:00:00Z');
  const iso = (min) => new Date(NOW + min * 60000).toISOString();
  page(win, `Date.now = () => window.__now; window.__now = ${NOW}`);
  const agenda = (list) => page(win, `trayMeetings = ${JSON.stringify(list)}`);
  const m1 = { id: 'm1', title: ' Weekly ', starts_at: iso(-30), ends_at: iso(30), conference_url: 'https://zoom.us/j/1' };
  agenda([m1]);
  page(win, "rememberCallEndFinish({ id: 'm1', title: ' Mine ', staysPrivate: true, wasShared: false })");
  const pick = (ms) => val(win, `meetingToPickBackUp(${NOW + ms})`);
  assert.deepEqual(pick(60000), { id: 'm1', title: 'Weekly', staysPrivate: true, wasShared: false, at: NOW, conference_url: 'https://zoom.us/j/1' });
  agenda([{ ...m1, declined: true }]);
  assert.equal(pick(1000), null, 'declined since');
  agenda([m1, { id: 'm2', starts_at: iso(1) }]);
  assert.notEqual(pick(30000), null, 'another meeting has not started yet');
  assert.equal(pick(61000), null, 'another meeting started after the finish');
  agenda([m1]);
  assert.equal(pick(2 * 60000 + 1), null, 'more than 2 minutes');
  assert.equal(pick(1000), null, 'and it is forgotten');
  page(win, "rememberCallEndFinish({ id: 'm1' }); forgetPickUpCall()");
  assert.equal(pick(1000), null);
  page(win, "rememberCallEndFinish({ id: 'm1' }); clearTrayState()");
  assert.equal(pick(1000), null, 'a member change forgets it');
});

// A recording page whose clock the test moves.
async function recordingPage() {
  const loaded = await callPage({ bridge: callBridge({ set_recorder_indicator: () => null, notify_call_ended: () => null }) });
  const { win } = loaded;
  const T0 = Date.parse('2026-07-30T10:00:00Z');
  page(win, `Date.now = () => window.__now; window.__now = ${T0}; editorRecording = true; recStart = ${T0}; window.__finished = 0; finishCapture = () => { window.__finished += 1; }`);
  const at = (ms) => page(win, `window.__now = ${T0 + ms}`);
  const tick = () => page(win, 'callEndTick()');
  const toast = () => loaded.doc.querySelector('#toasts [data-call-end] .toast-text');
  return { ...loaded, at, tick, toast, T0 };
}

test('the finish countdown: 30 s to Stop, Keep recording, and finishing on time', async () => {
  const { win, doc, at, tick, toast } = await recordingPage();
  page(win, 'promptCallEnded({})');
  assert.equal(toast().textContent, 'Call ended — finishing your notes in 30s');
  assert.deepEqual([...doc.querySelectorAll('#toasts [data-call-end] button')].map((b) => b.textContent).slice(0, 2), ['Finish now', 'Keep recording']);
  at(12500);
  tick();
  assert.equal(toast().textContent, 'Call ended — finishing your notes in 18s');
  at(30000);
  tick();
  assert.equal(page(win, 'window.__finished'), 1);
  assert.equal(toast(), null);

  // Kept: gone, and the call's end no longer outstanding.
  page(win, 'promptCallEnded({})');
  [...doc.querySelectorAll('#toasts [data-call-end] button')].find((b) => b.textContent === 'Keep recording').click();
  assert.equal(toast(), null);
  assert.equal(page(win, 'callEndOutstanding'), false);
  // Not recording: nothing goes up.
  page(win, 'editorRecording = false; promptCallEnded({})');
  assert.equal(toast(), null);
});

test('a machine asleep through the countdown gets it once more in full, then it finishes', async () => {
  const { win, at, tick, toast } = await recordingPage();
  page(win, 'promptCallEnded({})');
  at(6 * 60000);
  tick();
  assert.equal(page(win, 'window.__finished'), 0, 'restarted, not finished');
  assert.equal(toast().textContent, 'Call ended — finishing your notes in 30s');
  at(12 * 60000);
  tick();
  assert.equal(page(win, 'window.__finished'), 1, 'a second long gap finishes it');
});

test('a real end replaces "Still recording?", never the other way round; speaking stands it down', async () => {
  const { win, at, toast } = await recordingPage();
  at(10 * 60000);
  page(win, 'onCallAbsent()');
  assert.equal(toast(), null, 'only 10 quiet minutes');
  at(16 * 60000);
  page(win, 'onCallAbsent()');
  assert.equal(toast().textContent, 'Still recording? Nothing has been said for 15 minutes — finishing your notes in 30s');
  page(win, 'promptCallEnded({})');
  assert.equal(toast().textContent, 'Call ended — finishing your notes in 30s');
  page(win, 'onCallAbsent()');
  assert.match(toast().textContent, /^Call ended/);
  page(win, 'keepRecordingAfterCallEnd()');

  page(win, 'onCallAbsent()');
  assert.match(toast().textContent, /^Still recording/);
  at(16 * 60000 + 2000);
  page(win, `lastHeardAt = ${Date.parse('2026-07-30T10:16:01Z')}; callEndTick()`);
  assert.equal(toast(), null, 'a line heard after it went up');
});

test('the pill hears the countdown and its answers act only on the one up', async () => {
  const { win } = await recordingPage();
  page(win, 'window.__TOLM__.emit = (e, p) => { window.__emitted.push([e, JSON.parse(JSON.stringify(p))]); return Promise.resolve(null); }; window.__emitted = []');
  page(win, 'promptCallEnded({})');
  const sent = JSON.parse(page(win, 'JSON.stringify(window.__emitted)'));
  const id = page(win, 'callEndCountdown.id');
  assert.deepEqual(sent.at(-1), ['recorder-switch', { id, kind: 'finish', ended: true, deadline: page(win, 'callEndCountdown.deadline') }]);
  page(win, `onCallAnswer('call-end-now', { id: ${id - 1} })`);
  assert.equal(page(win, 'window.__finished'), 0, 'an earlier countdown’s answer');
  page(win, `onCallAnswer('call-end-now', { id: ${id} })`);
  assert.equal(page(win, 'window.__finished'), 1);
  assert.deepEqual(JSON.parse(page(win, 'JSON.stringify(window.__emitted)')).at(-1), ['recorder-switch', null]);
  page(win, 'promptCallEnded({})');
  page(win, "onCallAnswer('call-end-keep', {})");
  assert.equal(page(win, 'callEndCountdown'), null);
});

test('the end of a take stands every countdown down, so none can finish the next take', async () => {
  for (const end of ['stopRecording()', 'discardNote()']) {
    const loaded = await callPage({ bridge: callBridge({ notify_call_ended: () => null, stop_capture: () => new Promise(() => {}) }) });
    const { win, doc } = loaded;
    const T0 = Date.parse('2026-07-30T10:00:00Z');
    page(win, `Date.now = () => window.__now; window.__now = ${T0}; editorRecording = true; recStart = ${T0}; window.__finished = 0; finishCapture = () => { window.__finished += 1; }`);
    page(win, 'promptCallEnded({})');
    assert.equal(page(win, 'callEndOutstanding'), true, end);
    page(win, end);
    assert.equal(doc.querySelector('#toasts [data-call-end]'), null, end);
    assert.equal(page(win, 'callEndCountdown'), null, end);
    assert.equal(page(win, 'callEndOutstanding'), false, end);
    // A new take before the next tick: the old call's countdown is gone.
    page(win, `editorRecording = true; window.__now = ${T0 + 31000}; callEndTick()`);
    assert.equal(page(win, 'window.__finished'), 0, end);
  }
});

test('a transcript that leaves live stands "Still recording?" down; its return and a resume restart the quiet count', async () => {
  const { win, at, toast } = await recordingPage();
  const MIN = 60000;
  // Only the absent kind goes: a real call end still finishes the notes.
  const cases = [
    ['reconnecting', 'absent', null],
    ['offline', 'absent', null],
    ['unavailable', 'absent', null],
    ['lost', 'absent', null],
    ['live', 'absent', /^Still recording/],
    ['reconnecting', 'ended', /^Call ended/],
  ];
  for (const [state, kind, left] of cases) {
    page(win, 'standDownCallCountdowns(); captureTransport = "live"');
    page(win, kind === 'absent' ? 'promptCallEnded({}, true)' : 'promptCallEnded({})');
    page(win, `onCaptureState({ state: ${JSON.stringify(state)} })`);
    if (left) assert.match(toast().textContent, left, state + ' ' + kind);
    else assert.equal(toast(), null, state + ' ' + kind);
  }
  page(win, 'standDownCallCountdowns(); captureTransport = "live"');

  // Quiet since the start is 20 minutes, but the transcript came back 6
  // minutes ago, or the member resumed 6 minutes ago: not quiet enough.
  const marks = [
    ['back to live', () => page(win, 'onCaptureState({ state: "reconnecting" }); onCaptureState({ state: "live" })')],
    ['resumed', () => page(win, 'togglePauseRecording(); togglePauseRecording()')],
  ];
  let t = 0;
  for (const [what, mark] of marks) {
    t += 14 * MIN;
    at(t);
    mark();
    at(t + 6 * MIN);
    page(win, 'onCallAbsent()');
    assert.equal(toast(), null, what);
    at(t + 15 * MIN + 1000);
    page(win, 'onCallAbsent()');
    assert.match(toast().textContent, /^Still recording/, what);
    page(win, 'keepRecordingAfterCallEnd(); callAbsentKeptAt = 0');
  }
});

test('the banner’s answers reach the same paths as the in-app prompt', async () => {
  const { win, bridge } = await callPage();
  page(win, "window.__agreed = []; agreeSpeakerNames = (apps) => { window.__agreed.push(apps); return true; }; window.__taken = 0; takeNotesOnDetectedCall = () => { window.__taken += 1; }; window.__prefs = []; openDesktopPreferences = (f) => window.__prefs.push(f)");
  page(win, "answerCallBanner({ reason: 'take', id: 'us.zoom.xos', names: 'zoom' })");
  assert.deepEqual(val(win, 'window.__agreed'), [{ zoom: true }], 'the banner names one app');
  assert.equal(page(win, 'window.__taken'), 1);
  assert.equal(page(win, 'detectedCallApp'), 'us.zoom.xos');
  page(win, "answerCallBanner({ reason: 'settings', id: 'us.zoom.xos' })");
  await settle();
  assert.deepEqual(val(win, 'window.__prefs'), ['call-detect']);
  assert.ok(bridge.calls.some((c) => c.cmd === 'focus_main_window'));
  page(win, "answerCallBanner({ reason: 'never-for-app', id: 'us.zoom.xos' })");
  await settle();
  assert.deepEqual(pushes(bridge).at(-1).muted, ['us.zoom.xos']);
  // Detection off: a take from a banner left over does nothing.
  page(win, "setCallDetectEnabled(false); answerCallBanner({ reason: 'take', id: 'us.zoom.xos' })");
  assert.equal(page(win, 'window.__taken'), 1);
});

test('New note within 2 minutes of an automatic finish records into that meeting again', async () => {
  const { win, doc } = await recordingPage();
  const T0 = Date.parse('2026-07-30T10:00:00Z');
  const m = { id: 'cal1', title: 'Design review', starts_at: new Date(T0 - 600000).toISOString(), ends_at: new Date(T0 + 3000000).toISOString(), conference_url: 'https://zoom.us/j/9' };
  page(win, `trayMeetings = [${JSON.stringify(m)}]; editorTargetMeetingId = 'cal1'; editorJoinsShared = true; document.getElementById('rec-title').value = ' Design review '`);
  page(win, "window.__into = []; recordIntoMeeting = (id, title, url, o) => { window.__into.push([id, title, url, o]); editorRecording = true; editorTargetMeetingId = id; return Promise.resolve(); }");
  page(win, 'promptCallEnded({})');
  page(win, `window.__now = ${T0 + 30000}; callEndTick()`);
  assert.equal(page(win, 'window.__finished'), 1);
  page(win, `editorRecording = false; window.__now = ${T0 + 90000}`);
  await page(win, 'startNewNote()');
  await settle();
  assert.deepEqual(val(win, 'window.__into'), [['cal1', 'Design review', 'https://zoom.us/j/9', { staysPrivate: false }]]);
  const texts = [...doc.querySelectorAll('#toasts .toast-text')].map((t) => t.textContent);
  assert.ok(texts.includes('Recording Design review again, as your own notes until you share them'), JSON.stringify(texts));
  // Once only: the next New note is a fresh one.
  assert.equal(page(win, 'callEndFinished'), null);
});
