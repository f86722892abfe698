// The desktop notices the main page asks for while a recording runs: one per
// standing alert, withdrawn when the alert goes, never asked twice, and
// none left behind when the recording ends.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, page, settle } from './harness.mjs';

const START = 1_800_000_000_000;

async function recording(state = '') {
  const bridge = fakeBridge({
    notify_capture_problem: () => null,
    clear_capture_problem: () => null,
    open_sound_input_settings: () => null,
  });
  const p = await loadPage({ bridge });
  const run = (expr) => page(p.win, expr);
  run(`editorRecording = true; editorPaused = false; recStart = ${START}; problemBanners = true; captureTransport = 'live'; resetCaptureAlerts(); ${state}`);
  await settle();
  bridge.calls.length = 0;
  // What the notice commands were asked, in order, as short strings.
  const asked = async () => {
    await settle();
    const out = bridge.calls
      .filter((c) => c.cmd === 'notify_capture_problem' || c.cmd === 'clear_capture_problem')
      .map((c) => (c.cmd === 'clear_capture_problem' ? 'clear ' + c.args.key : `ask ${c.args.key} ${c.args.delaySecs} ${c.args.title} | ${c.args.body}`));
    bridge.calls.length = 0;
    return out;
  };
  const warn = (kind, message) => run(`routeCaptureWarning(${JSON.stringify({ kind, message })}); 0`);
  const slotKey = (slot) => slot + ':' + run(`captureAlerts.${slot}.id`);
  return { ...p, run, asked, warn, slotKey };
}

test('a silence alert asks for its notice once, after the no-audio delay, and withdraws it when sound is heard', async () => {
  const p = await recording();
  p.warn('mic-unavailable', 'Your microphone stopped sending sound.');
  const key = p.slotKey('me');
  const [ask, ...rest] = await p.asked();
  assert.deepEqual(rest, []);
  assert.match(ask, new RegExp(`^ask ${key} 60 No audio since .+ \\| Your microphone stopped sending sound\\.$`));

  // The engine repeating the warning keeps the alert and the notice's delay.
  p.warn('mic-unavailable', 'Your microphone stopped sending sound.');
  assert.deepEqual(await p.asked(), []);
  assert.equal(p.slotKey('me'), key);

  p.run(`ltAppendFinal('me', 'Can you hear me now?', 'i1', 0); 0`);
  assert.deepEqual(await p.asked(), ['clear ' + key]);
});

test('no notice is asked while notices are off, paused, offline or not recording', async () => {
  const cases = [
    ['notices off', 'problemBanners = false'],
    ['paused', 'editorPaused = true'],
    ['offline', "captureTransport = 'offline'"],
    ['not recording', 'editorRecording = false'],
  ];
  for (const [what, state] of cases) {
    const p = await recording(state);
    p.run(`raiseNoAudioAlert('them', 'system-audio-silent', 'Nobody else is heard.'); 0`);
    assert.deepEqual(
      (await p.asked()).filter((a) => a.startsWith('ask')),
      [],
      what,
    );
  }
});

test('an outage swaps the silence notice for the error notice, and live again swaps back', async () => {
  const p = await recording();
  p.run(`raiseNoAudioAlert('them', 'system-audio-silent', 'Nobody else is heard.'); 0`);
  const silence = p.slotKey('them');
  await p.asked();

  p.run(`setCaptureTransport('offline', ''); 0`);
  const error = p.slotKey('error');
  assert.deepEqual(await p.asked(), [
    'clear ' + silence,
    `ask ${error} 0 ${p.run('captureAlertCopy(captureAlerts.error).title')} | tolm lost its connection. Your notes are safe.`,
  ]);

  // The same outage reported again asks nothing more.
  p.run(`setCaptureTransport('offline', ''); 0`);
  assert.deepEqual(await p.asked(), []);

  p.run(`setCaptureTransport('live', ''); 0`);
  const back = await p.asked();
  assert.equal(back[0], 'clear ' + error);
  assert.match(back[1], new RegExp(`^ask ${silence} 60 `));
  assert.equal(back.length, 2);
});

test('capture warnings ask at once under their kind and the recording, and a stop withdraws everything', async () => {
  const p = await recording();
  const cases = [
    ['transcription-gap', 'Part of this call isn’t in the transcript'],
    ['transcription-unavailable', 'Transcription is unavailable'],
    ['device-changed', 'Check your recording'],
  ];
  for (const [kind, title] of cases) {
    p.warn(kind, 'What happened: ' + kind);
    assert.deepEqual(await p.asked(), [`ask warning:${kind}:${START} 0 ${title} | What happened: ${kind}`]);
  }
  p.warn('transcription-gap', '');
  assert.deepEqual(await p.asked(), []);

  p.run(`raiseNoAudioAlert('me', 'mic-unavailable', ''); 0`);
  const silence = p.slotKey('me');
  await p.asked();
  p.run('markNotRecording(); 0');
  assert.deepEqual((await p.asked()).sort(), [
    'clear ' + silence,
    ...cases.map(([kind]) => `clear warning:${kind}:${START}`),
  ].sort());

  // Nothing is asked once the recording has ended.
  p.warn('transcription-gap', 'late');
  assert.deepEqual(await p.asked(), []);
});

test('the pill hears of an alert as soon as it is raised', async () => {
  const p = await recording();
  const synced = [];
  p.bridge.emit = (event, payload) => {
    if (event === 'recorder-sync') synced.push(JSON.parse(JSON.stringify(payload.alert)));
    return Promise.resolve(null);
  };
  p.run(`raiseNoAudioAlert('me', 'mic-unavailable', 'Quiet.'); 0`);
  p.run(`clearCaptureAlert('no-audio', 'me'); 0`);
  assert.equal(synced.length, 2);
  assert.equal(synced[0].body, 'Quiet.');
  assert.equal(synced[1], null);
});

test('the far side heard again takes its alert, its toast and its waiting notice down', async () => {
  const p = await recording();
  p.doc.getElementById('rec-overlay').hidden = true;
  p.warn('system-audio-silent', 'tolm can’t hear the other side of the call.');
  const key = p.slotKey('them');
  assert.match((await p.asked())[0], new RegExp(`^ask ${key} 60 `));
  const toastTexts = () => Array.from(p.doc.querySelectorAll('#toasts .toast-text'), (t) => t.textContent);
  assert.deepEqual(toastTexts(), ['tolm can’t hear the other side of the call.']);
  p.run(`raiseNoAudioAlert('me', 'mic-unavailable', 'Quiet mic.'); 0`);
  await p.asked();

  p.warn('system-audio-recovered', 'tolm can hear the call again.');
  assert.deepEqual(await p.asked(), ['clear ' + key]);
  assert.equal(p.run('captureAlerts.them'), null);
  assert.deepEqual(toastTexts(), []);
  // The member's own silence is another fault: it stands.
  assert.equal(p.run('captureAlerts.me.source'), 'me');
  assert.equal(p.run("captureAlertCopy(activeCaptureAlert()).body"), 'Quiet mic.');
});
