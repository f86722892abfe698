// The main window's mirrors of a running capture: the banner, the rail row,
// the tray row and the reports that keep the recorder pill in step.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, page, settle } from './harness.mjs';

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

async function mainPage() {
  const tray = [];
  const bridge = fakeBridge({ set_tray_recording: (a) => (tray.push(plain(a.recording)), null) });
  const emitted = [];
  bridge.emit = (event, payload) => {
    emitted.push({ event, payload: plain(payload) });
    return Promise.resolve(null);
  };
  const p = await loadPage({ bridge });
  const doc = p.doc;
  return {
    ...p,
    tray,
    emitted,
    set: (statements) => page(p.win, statements + ';'),
    run: (expr) => page(p.win, expr),
    banner: () => ({
      hidden: doc.getElementById('capture-banner').hidden,
      lead: doc.getElementById('cb-lead').textContent,
      name: doc.getElementById('cb-title-name').textContent,
      sub: doc.getElementById('cb-sub').textContent,
      pause: doc.getElementById('cb-pause').textContent,
      live: doc.getElementById('cb-live').textContent,
      pauseTitle: doc.getElementById('cb-pause').getAttribute('title'),
      paused: doc.getElementById('capture-banner').classList.contains('is-paused'),
      rail: !doc.getElementById('rail-rec').hidden,
      capturing: doc.getElementById('app').classList.contains('capturing'),
    }),
  };
}

const START = 1_800_000_000_000;

test('the banner and the rail row show exactly while recording with the sheet folded', async () => {
  const p = await mainPage();
  p.set(`editorRecording = true; editorPaused = false; recStart = ${START}; document.getElementById('rec-overlay').hidden = false`);
  p.run('syncCaptureBanner()');
  assert.deepEqual([p.banner().hidden, p.banner().rail, p.banner().capturing], [true, false, true]);

  p.set(`document.getElementById('rec-overlay').hidden = true; document.getElementById('rec-title').value = '  Weekly sync '`);
  p.run('syncCaptureBanner()');
  assert.deepEqual(p.banner(), {
    hidden: false,
    lead: 'Taking notes on',
    name: 'Weekly sync',
    sub: 'Started when you joined · everyone sees the consent line',
    pause: 'Pause',
    live: 'Live',
    pauseTitle: 'Pause recording — nothing is captured until you resume',
    paused: false,
    rail: true,
    capturing: true,
  });

  p.set(`editorPaused = true; pausedAt = ${START + 5000}; document.getElementById('rec-title').value = ''`);
  p.run('syncCaptureBanner()');
  assert.deepEqual(p.banner(), {
    hidden: false,
    lead: 'Paused on',
    name: 'this meeting',
    sub: 'Nothing is being recorded until you resume',
    pause: 'Resume',
    live: 'Paused',
    pauseTitle: 'Resume recording',
    paused: true,
    rail: true,
    capturing: true,
  });

  p.set('editorRecording = false');
  p.run('syncCaptureBanner()');
  assert.deepEqual([p.banner().hidden, p.banner().rail, p.banner().capturing], [true, false, false]);
});

test('the rail row is named for where it leads; a paused banner says so on its tag and its control', async () => {
  const p = await mainPage();
  assert.equal(p.doc.getElementById('rail-rec').getAttribute('aria-label'), 'Recording — open the notes');
  assert.equal(p.doc.querySelectorAll('#cb-meter i').length, 5);
  p.set(`editorRecording = true; editorPaused = true; recStart = ${START}; document.getElementById('rec-overlay').hidden = true`);
  p.run('syncCaptureBanner()');
  assert.equal(p.doc.getElementById('cb-pause').getAttribute('aria-pressed'), 'true');
  assert.equal(p.doc.getElementById('cb-live').textContent, 'Paused');
});

test('the tray row is pushed only when it changes', async () => {
  const p = await mainPage();
  p.set(`editorRecording = true; recStart = ${START}; editorTargetMeetingId = 42; document.getElementById('rec-title').value = 'Standup'`);
  p.run('syncCaptureBanner()');
  p.run('syncCaptureBanner()');
  p.run('syncTrayRecording()');
  await settle();
  assert.equal(p.tray.length, 1);
  const since = new Date(START).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
  assert.deepEqual(p.tray[0], { title: 'Standup', since, meeting_id: '42' });

  p.set(`document.getElementById('rec-title').value = 'Standup (renamed)'`);
  p.run('syncCaptureBanner()');
  p.run('syncCaptureBanner()');
  await settle();
  assert.equal(p.tray.length, 2);
  assert.equal(p.tray[1].title, 'Standup (renamed)');

  p.set(`document.getElementById('rec-title').value = '   '; editorTargetMeetingId = null`);
  p.run('syncTrayRecording()');
  p.set('editorRecording = false');
  p.run('syncTrayRecording()');
  p.run('syncTrayRecording()');
  await settle();
  assert.deepEqual(p.tray.slice(2), [{ title: 'Untitled note', since, meeting_id: '' }, null]);
});

test('the pill hears the clock and the last 60 lines, only while recording', async () => {
  const p = await mainPage();
  // The countdown the pill shows (none here) is told apart from the clock.
  const clock = () => p.emitted.filter((e) => e.event !== 'recorder-switch');
  p.run('syncRecorder()');
  await settle();
  assert.deepEqual(clock(), []);
  assert.deepEqual(p.emitted, [{ event: 'recorder-switch', payload: null }]);
  p.emitted.length = 0;

  // Forty minutes of lines: a pill opened now gets the last 60.
  const lines = Array.from({ length: 400 }, (_, i) => ({ speaker: i % 2 ? 'me' : 'them', text: 'line ' + i, at: i * 6 }));
  p.set(`editorRecording = true; editorPaused = true; recStart = ${START}; pausedAccum = 1500; pausedAt = ${START + 9000}; captureTransport = 'reconnecting'; liveFinals = ${JSON.stringify(lines)}`);
  p.run('syncRecorder()');
  await settle();
  assert.deepEqual(clock()[0], {
    event: 'recorder-sync',
    payload: { startedAt: START, pausedMs: 1500, pausedAt: START + 9000, transport: 'reconnecting', alert: null, screenReading: false },
  });
  assert.equal(clock()[1].event, 'recorder-transcript');
  const sent = clock()[1].payload.lines;
  assert.equal(sent.length, 60);
  assert.deepEqual(sent[0], { speaker: 'them', text: 'line 340' });
  assert.deepEqual(sent[59], { speaker: 'me', text: 'line 399' });

  // Resumed: no pause start goes out.
  p.set('editorPaused = false');
  p.run('syncRecorderPill()');
  await settle();
  assert.equal(clock()[2].payload.pausedAt, 0);
});

test('the sheet chip reads the visibility', async () => {
  const p = await mainPage();
  let chip = p.doc.getElementById('cs-visibility');
  if (!chip) {
    chip = p.doc.createElement('span');
    chip.id = 'cs-visibility';
    p.doc.body.appendChild(chip);
  }
  for (const [v, want] of [['workspace', 'Shared'], ['private', 'Private'], ['', 'Private']]) {
    p.set(`editorVisibility = ${JSON.stringify(v)}`);
    p.run('renderVisibilityToggle()');
    assert.equal(chip.textContent, want);
  }
});

test('the banner controls open the notes, pause and resume, finish, and ask before discarding', async () => {
  const p = await mainPage();
  const stopped = [];
  p.bridge.handlers.pause_capture = () => null;
  p.bridge.handlers.resume_capture = () => null;
  p.run('wireCaptureBanner()');
  p.set(`editorRecording = true; editorPaused = false; recStart = ${START}; document.getElementById('rec-overlay').hidden = true`);
  // The finish is the sheet's own; here it only has to be reached.
  p.win.finishCapture = () => stopped.push('finish');
  p.run('syncCaptureBanner()');
  const click = (id) => p.doc.getElementById(id).click();

  click('cb-pause');
  assert.equal(p.run('editorPaused'), true);
  assert.deepEqual([p.banner().lead, p.banner().pause], ['Paused on', 'Resume']);
  click('cb-pause');
  assert.equal(p.run('editorPaused'), false);
  assert.deepEqual([p.banner().lead, p.banner().pause], ['Taking notes on', 'Pause']);
  assert.deepEqual(p.bridge.calls.filter((c) => /_capture$/.test(c.cmd)).map((c) => c.cmd), ['pause_capture', 'resume_capture']);

  click('cb-finish');
  assert.deepEqual(stopped, ['finish']);

  click('cb-dismiss');
  const modal = p.doc.querySelector('.action-modal .am-title');
  assert.equal(modal && modal.textContent, 'Throw this capture away?');
  assert.equal(p.run('editorRecording'), true, 'nothing is thrown away without the answer');

  click('cb-open');
  assert.equal(p.doc.getElementById('rec-overlay').hidden, false);
  assert.deepEqual([p.banner().hidden, p.banner().rail], [true, false]);
});

test('the alert the pill hears carries its kind', async () => {
  const p = await mainPage();
  p.set(`editorRecording = true; editorPaused = false; recStart = ${START}; captureTransport = 'live'`);
  p.run("raiseNoAudioAlert('me', 'mic-unavailable', '')");
  await settle();
  const alert = p.emitted.filter((e) => e.event === 'recorder-sync').at(-1).payload.alert;
  assert.equal(alert.kind, 'no-audio');
  assert.equal(alert.mic, true);
  p.run("setCaptureTransport('offline', '')");
  await settle();
  assert.equal(p.emitted.filter((e) => e.event === 'recorder-sync').at(-1).payload.alert.kind, 'error');
});
