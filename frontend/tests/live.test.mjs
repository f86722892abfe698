// The live transcript's copy, the alert reset at a recording's start and
// stop, and folding the sheet to the banner.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, page, settle } from './harness.mjs';

async function livePage({ clipboard } = {}) {
  const bridge = fakeBridge({ notify_capture_problem: () => null, clear_capture_problem: () => null, set_tray_recording: () => null });
  const p = await loadPage({ bridge, storage: { 'tolm.token': 'tok' } });
  const copied = [];
  const write = clipboard || ((text) => (copied.push(text), Promise.resolve()));
  Object.defineProperty(p.win.navigator, 'clipboard', { value: { writeText: write }, configurable: true });
  const run = (expr) => page(p.win, expr);
  run('editorRecording = true; editorPaused = false; ltReset();');
  const toasts = () => Array.from(p.doc.querySelectorAll('#toasts .toast-text'), (t) => t.textContent);
  return { ...p, run, copied, toasts };
}

// Finals as the engine reports them: [speaker, text, at (seconds or null)].
function feed(p, finals) {
  finals.forEach(([speaker, text, at], i) => p.run(`onCapturePartial(${JSON.stringify({ speaker, text, item_id: 'i' + i, at })}); 0`));
}

const words = (n) => Array.from({ length: n }, () => 'abc').join(' ');

test('the copy orders the lines by time and joins one speaker’s stretch of talk into stamped paragraphs', async () => {
  const cases = [
    {
      name: 'finals that arrive out of order copy in the order they were said',
      finals: [['them', 'welcome back', 2.5], ['them', 'Hello there everyone', 1], ['them', 'to the call', 3.5]],
      want: '[0:01] Them: Hello there everyone welcome back to the call\n',
    },
    {
      name: 'a change of speaker starts a paragraph',
      finals: [['me', 'hi', 1], ['them', 'hello', 1.4], ['Priya', 'morning', 1.8]],
      want: '[0:01] You: hi\n[0:01] Them: hello\n[0:01] Priya: morning\n',
    },
    {
      name: 'a pause over 1.5 s after the last line’s estimated end starts a paragraph',
      finals: [['them', 'ok', 0], ['them', 'next', 2], ['them', 'on', 3.2]],
      want: '[0:00] Them: ok\n[0:02] Them: next on\n',
    },
    {
      name: 'the 600 characters are counted in code points',
      finals: [['them', '😀'.repeat(299), 0], ['them', '😀'.repeat(300), 20], ['them', 'x', 40.1]],
      want: '[0:00] Them: ' + '😀'.repeat(299) + ' ' + '😀'.repeat(300) + '\n[0:40] Them: x\n',
    },
    {
      name: 'a paragraph spans at most a minute',
      finals: Array.from({ length: 50 }, (_, i) => ['them', 'abc', i * 1.25]),
      want: '[0:00] Them: ' + words(49) + '\n[1:01] Them: abc\n',
    },
    {
      name: 'a line without a time joins, ends the run, and a later line that runs back splits',
      finals: [['them', 'first', 10], ['them', 'untimed', null], ['them', 'earlier', 5], ['them', 'same', 5.5]],
      want: '[0:10] Them: first untimed\n[0:05] Them: earlier same\n',
    },
    {
      name: 'empty finals are left out',
      finals: [['them', '   ', 0], ['me', 'only me', 1]],
      want: '[0:01] You: only me\n',
    },
  ];
  for (const c of cases) {
    const p = await livePage();
    feed(p, c.finals);
    await p.run('copyLiveTranscript(null)');
    assert.deepEqual(p.copied, [c.want], c.name);
  }
});

test('a later take of the same note stamps its lines on the capture’s clock', async () => {
  const p = await livePage();
  p.run('takeOffsetSeconds = 90;');
  feed(p, [['me', 'back again', 3]]);
  await p.run('copyLiveTranscript(null)');
  assert.deepEqual(p.copied, ['[1:33] You: back again\n']);
});

test('copy: nothing yet, a clipboard that fails twice, and the button’s Copied', async () => {
  const empty = await livePage();
  await empty.run('copyLiveTranscript(null)');
  assert.deepEqual(empty.toasts(), ['Nothing to copy yet — the transcript fills in as people talk.']);

  let tries = 0;
  const failing = await livePage({ clipboard: () => (tries++, Promise.reject(new Error('denied'))) });
  feed(failing, [['me', 'hello', 0]]);
  await failing.run('copyLiveTranscript(null)');
  assert.equal(tries, 2);
  assert.deepEqual(failing.toasts(), ['Couldn’t copy the transcript.']);

  let once = 0;
  const flaky = await livePage({ clipboard: () => (once++ ? Promise.resolve() : Promise.reject(new Error('busy'))) });
  feed(flaky, [['me', 'hello', 0]]);
  const button = flaky.doc.getElementById('lt-copy');
  const sent = flaky.fetch.requests.length;
  flaky.run(`window.__clock = []; setTimeout = (fn, ms) => (window.__clock.push([fn, ms]), 0);`);
  await flaky.run("copyLiveTranscript(document.getElementById('lt-copy'))");
  assert.equal(button.textContent, 'Copied');
  assert.deepEqual(flaky.toasts(), []);
  const later = flaky.run('window.__clock').find(([, ms]) => ms === 1500);
  later[0]();
  assert.equal(button.textContent, 'Copy');
  const events = flaky.fetch.requests.slice(sent).map((r) => r.body && r.body.event);
  assert.ok(events.includes('desktop_live_transcript_copied'), String(events));
});

test('the alert reset takes the call-side toasts down at a start and keeps them at a stop', async () => {
  const cases = [
    // [what, the call, toasts left]
    ['a start', 'resetCaptureAlerts(false)', []],
    ['a stop as the composer says it', 'resetCaptureAlerts({ stopping: true })', ['Nobody else is heard.']],
    ['a stop', 'resetCaptureAlerts(true)', ['Nobody else is heard.']],
    ['a start the composer already marked', 'editorRecording = true; resetCaptureAlerts();', []],
    ['a stop the composer already marked', 'editorRecording = false; resetCaptureAlerts();', ['Nobody else is heard.']],
  ];
  for (const [what, call, left] of cases) {
    const p = await livePage();
    p.run("{ callUnheardToasts.push(notifyError('Nobody else is heard.')); const offer = notifyError('Capture the other side?'); offer.dataset.offer = '1'; callUnheardToasts.push(offer); }");
    p.run("raiseNoAudioAlert('them', 'system-audio-silent', 'Nobody else is heard.'); 0");
    p.run(call + ';');
    assert.deepEqual(p.toasts(), left, what);
    assert.equal(p.run('callUnheardToasts.length'), left.length, what);
    assert.equal(p.run('captureAlerts.them'), null, what);
  }
});

test('folding the notes hides the sheet only while a recording runs or starts', async () => {
  const cases = [
    ['recording', 'editorRecording = true; recordingStarting = false', true, true],
    ['starting', 'editorRecording = false; recordingStarting = true', true, false],
    ['a draft with nothing running', 'editorRecording = false; recordingStarting = false', false, false],
  ];
  const ways = [
    ['the call', (p) => p.run('foldLiveNotes()')],
    ['Hide notes', (p) => (p.run('wireComposerButtons()'), p.doc.getElementById('rec-minimize').click())],
  ];
  for (const [what, state, folded, banner] of cases) {
    for (const [way, fold] of ways) {
      const p = await livePage();
      p.run(`${state}; recStart = Date.now(); document.getElementById('rec-overlay').hidden = false;`);
      fold(p);
      await settle();
      assert.equal(p.doc.getElementById('rec-overlay').hidden, folded, `${what}, ${way}`);
      assert.equal(!p.doc.getElementById('capture-banner').hidden, banner, `${what}, ${way}`);
    }
  }
});

test('with the sheet folded an outage is told once, however its state moves, and the pill hears each move', async () => {
  const p = await livePage();
  const synced = [];
  p.bridge.emit = (event, payload) => {
    synced.push(event + ' ' + (payload && payload.transport));
    return Promise.resolve(null);
  };
  p.run(`recStart = Date.now(); document.getElementById('rec-overlay').hidden = true;`);
  const steps = [
    ['offline', 'The connection dropped.', ['The connection dropped.']],
    ['unavailable', 'Transcription is unavailable.', ['The connection dropped.']],
    ['reconnecting', '', ['The connection dropped.']],
    ['live', '', ['The connection dropped.']],
    ['unavailable', 'Transcription is unavailable.', ['The connection dropped.', 'Transcription is unavailable.']],
  ];
  for (const [state, message, toasts] of steps) {
    p.run(`setCaptureTransport(${JSON.stringify(state)}, ${JSON.stringify(message)}); 0`);
    assert.deepEqual(p.toasts(), toasts, state);
    assert.equal(synced.at(-1), 'recorder-sync ' + state, state);
  }
  assert.deepEqual(synced.filter((e) => !e.startsWith('recorder-sync ')), [], 'the pill is synced, not sent the transcript again');
});

test('the lines a Stop drains still reach the open sheet, and nothing reaches a folded one that records nothing', async () => {
  const cases = [
    ['recording, sheet folded', 'editorRecording = true', true, ['late words']],
    ['stopping, sheet open', 'editorRecording = false', false, ['late words']],
    ['nothing running, sheet folded', 'editorRecording = false', true, []],
  ];
  for (const [what, state, folded, shown] of cases) {
    const p = await livePage();
    p.run(`${state}; document.getElementById('rec-overlay').hidden = ${folded};`);
    p.run(`appendPartialDelta({ speaker: 'them', delta: 'late', item_id: 'x' }); onCapturePartial({ speaker: 'them', text: 'late words', item_id: 'x', at: 1 }); 0`);
    assert.deepEqual(Array.from(p.doc.querySelectorAll('#live-transcript .cs-text'), (t) => t.textContent), shown, what);
  }
});
