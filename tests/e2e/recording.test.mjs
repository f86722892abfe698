// The main road of a recording through the real program, and its faults: a
// private PulseAudio stands for the microphone, the fake transcription
// service transcribes, and the fake web service mints sessions and takes the
// captures. Exactly one capture must arrive for every recording, whatever
// happens on the way.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeService, DEFAULT_MEMBER } from './fake-service.mjs';
import { startFakeTranscription } from './fake-transcription.mjs';
import { launchApp, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { speechWav, startPulse } from './lib/pulse.mjs';

const SECRET = 'e2e-secret-recording';
const TOKEN = 'tolm_e2e_recording_token';
const CAPTURES = 'POST /api/desktop/v1/captures';

let pulse;
let fake;
let svc;
let base;
let sentence;

before(async () => {
  pulse = await startPulse();
  fake = await startFakeTranscription({ secret: SECRET });
  base = makeDirs('recording-shared');
  svc = await startFakeService({ dir: path.join(base.base, 'certs') });
  svc.model.transcription = { url: fake.url, secret: SECRET };
  svc.members.set(TOKEN, DEFAULT_MEMBER);
  sentence = await speechWav(path.join(base.base, 'sentence.wav'), 'Good morning everyone, this is the weekly planning meeting.');
});

after(async () => {
  await svc?.stop();
  await fake?.close();
  await pulse?.close();
});

// A program signed in against the fake service, past the first-run primer.
async function signedIn(name, dirs, { relaunch = false } = {}) {
  const app = await launchApp({
    name,
    dirs,
    env: { PULSE_SERVER: pulse.server },
    browserOptions: { certificates: [{ host: 'localhost', certificateFile: svc.certFile }] },
  });
  if (!relaunch) {
    await app.exec("localStorage.setItem('tolm.api_base', arguments[0]); localStorage.setItem('tolm.permission_primed', '1'); location.reload();", [svc.origin]);
    await waitFor(() => app.exec("return document.readyState === 'complete' && typeof API_BASE !== 'undefined' && API_BASE === arguments[0];", [svc.origin]), { what: 'the reloaded page' });
    await app.exec('applyToken(arguments[0]);', [TOKEN]);
  } else {
    // The bearer lives in the keyring or the secret file; where this machine's
    // keyring did not keep it, sign in again as the same member.
    await waitFor(() => app.exec("return document.readyState === 'complete' && getToken() !== undefined;"), { what: 'the page' });
    await sleep(3000);
    if (!(await app.exec('return !!getToken();'))) await app.exec('applyToken(arguments[0]);', [TOKEN]);
  }
  await waitFor(() => app.exec("return !!getToken() && meMemberId === arguments[0];", [DEFAULT_MEMBER.id]), { what: 'signed in' });
  return app;
}

const recording = (app) => app.exec('return editorRecording === true;');
const outbox = (app) => app.exec("return JSON.parse(localStorage.getItem('tolm.outbox') || '[]');");
const pending = async (app) => (await app.invoke('pending_captures')).ok;
const arrived = () => [...svc.model.captures.values()];

async function recordSentence(app) {
  await app.exec("document.querySelector('.js-new-note').click();");
  await waitFor(() => recording(app), { what: 'recording', timeout: 30000 });
  await app.exec("document.getElementById('rec-title').value = arguments[0];", ['Weekly planning']);
  await pulse.play('micsink', sentence);
  await waitFor(() => app.exec("return document.querySelectorAll('#live-transcript .cs-me-wrap').length > 0;"), {
    what: 'the live transcript', timeout: 30000,
  });
}

function screenshot(file) {
  try {
    execFileSync('import', ['-window', 'root', file], { env: { ...process.env }, stdio: 'ignore' });
  } catch {
    // A display without the tool: the shot is a courtesy, not the test.
  }
}

describe('recording and uploading a capture', () => {
  it('records from the composer, uploads exactly one capture and lets the local copy go', async () => {
    const before = arrived().length;
    const app = await signedIn('rec-main');
    try {
      await recordSentence(app);
      if (process.env.TOLM_E2E_SHOTS) screenshot(path.join(process.env.TOLM_E2E_SHOTS, 'composer-recording.png'));
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(() => arrived().length === before + 1, { what: 'the capture at the service', timeout: 30000 });
      const got = arrived().at(-1);
      assert.equal(got.posts, 1);
      assert.equal(got.body.title, 'Weekly planning');
      assert.equal(got.body.owner_user_id, DEFAULT_MEMBER.id);
      assert.match(got.body.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/);
      assert.ok(got.body.duration_seconds >= 1);
      await waitFor(async () => (await outbox(app)).length === 0 && (await pending(app)).length === 0, { what: 'the local copy settled' });
      assert.equal(await app.exec("return document.getElementById('rec-overlay').hidden;"), true);
      assert.equal(await app.exec("return document.getElementById('sync-status').textContent;"), 'Synced');
    } finally {
      await app.close();
    }
  });

  it('records from the microphone the member chose in Preferences while a headset is the default input', async () => {
    // A Bluetooth headset whose microphone is the system's default input.
    const modules = [
      (await pulse.pactl('load-module', 'module-null-sink', 'sink_name=hssink', 'rate=48000', 'channels=1')).stdout.trim(),
      (await pulse.pactl('load-module', 'module-remap-source', 'source_name=headset', 'master=hssink.monitor', 'channels=1',
        'source_properties=device.bus=bluetooth')).stdout.trim(),
    ];
    await pulse.pactl('set-default-source', 'headset');
    const app = await signedIn('rec-mic');
    const choose = async (value) => {
      await app.exec("document.getElementById('acct-prefs').click();");
      await waitFor(() => app.exec("return !!document.getElementById('mic-picker');"), { what: 'the Preferences dialog' });
      const picker = await app.exec(
        "const s = document.getElementById('mic-picker'); return { shown: !document.getElementById('mic-picker-wrap').hidden, options: [...s.options].map((o) => o.textContent) };",
      );
      assert.deepEqual(picker, { shown: true, options: ['Automatic', 'Same as Linux'] });
      await app.exec("const s = document.getElementById('mic-picker'); s.value = arguments[0]; s.dispatchEvent(new Event('change'));", [value]);
      if (process.env.TOLM_E2E_SHOTS) screenshot(path.join(process.env.TOLM_E2E_SHOTS, 'preferences-microphone-' + value + '.png'));
      await app.exec("document.querySelector('#desktop-preferences .prefs-done').click();");
    };
    // Speaks into one input; the recording hears it only from the input it opened.
    const recordFrom = async (feed) => {
      const before = arrived().length;
      await app.exec("document.querySelector('.js-new-note').click();");
      await waitFor(() => recording(app), { what: 'recording', timeout: 30000 });
      await app.exec("document.getElementById('rec-title').value = arguments[0];", ['Mic check ' + feed]);
      await pulse.play(feed, sentence);
      await waitFor(() => app.exec("return document.querySelectorAll('#live-transcript .cs-me-wrap').length > 0;"), {
        what: 'the live transcript from ' + feed, timeout: 30000,
      });
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(() => arrived().length === before + 1, { what: 'the capture at the service', timeout: 30000 });
      return arrived().at(-1).body;
    };
    try {
      await choose('auto');
      const automatic = await recordFrom('micsink');
      assert.equal(automatic.capture_diagnostics.mic_pref_system, 0);
      assert.equal(automatic.capture_diagnostics.mic_auto_select, 1);
      assert.match(automatic.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/, 'heard through the computer’s own mic');

      await choose('system');
      assert.equal(await app.exec("return localStorage.getItem('tolm.micPreference');"), 'system');
      const system = await recordFrom('hssink');
      assert.equal(system.capture_diagnostics.mic_pref_system, 1, 'the capture says the member chose the system’s input');
      assert.match(system.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/, 'heard through the headset');
    } finally {
      await app.close();
      await pulse.pactl('set-default-source', 'mic');
      for (const m of modules.reverse()) await pulse.pactl('unload-module', m).catch(() => {});
    }
  });

  it('keeps a capture while the service is down and sends it when it is back; a lost answer is sent again and kept once', async () => {
    const app = await signedIn('rec-down');
    try {
      const before = arrived().length;
      svc.script(CAPTURES, { drop: true, times: 1 });
      svc.script(CAPTURES, { status: 503, body: { error: 'busy' }, times: 1 });
      await recordSentence(app);
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(() => svc.requestsTo('/api/desktop/v1/captures').length >= 1, { what: 'the first attempt' });
      await sleep(500);
      assert.equal(arrived().length, before);
      assert.equal((await outbox(app)).length, 1, 'still queued');
      assert.equal((await pending(app)).length, 1, 'still in the store');
      assert.match(await app.exec("return document.getElementById('sync-status').textContent;"), /^Syncing… 1/);
      await app.execAsync('drainOutbox().then(arguments[0]);');
      assert.equal(arrived().length, before, 'a 503 keeps it queued');
      // Back, but the answer is lost: the capture is kept at the service and
      // sent again by the next pass; the service keeps one.
      svc.model.loseAnswers = 1;
      await app.execAsync('drainOutbox().then(arguments[0]);');
      assert.equal(arrived().length, before + 1);
      assert.equal((await outbox(app)).length, 1);
      await app.execAsync('drainOutbox().then(arguments[0]);');
      assert.equal(arrived().length, before + 1);
      assert.equal(arrived().at(-1).posts, 2);
      assert.equal((await outbox(app)).length, 0);
      assert.equal((await pending(app)).length, 0);
    } finally {
      svc.unscript(CAPTURES);
      svc.model.loseAnswers = 0;
      await app.close();
    }
  });

  it('sets a refused capture aside for review, where it can be retried or dismissed', async () => {
    const app = await signedIn('rec-refused');
    try {
      const before = arrived().length;
      svc.script(CAPTURES, { status: 409, body: { error: 'conflict', message: 'transcript_exists' }, times: 1 });
      await recordSentence(app);
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(() => app.exec("return document.getElementById('sync-status').textContent;").then((t) => t === 'Synced · 1 couldn’t sync'), { what: 'the couldn’t-sync count' });
      assert.equal((await outbox(app)).length, 0);
      const failed = (await app.invoke('failed_captures')).ok;
      assert.equal(failed.length, 1);
      await app.exec("document.getElementById('sync-status').click();");
      await waitFor(() => app.exec("return document.querySelectorAll('.fr-row').length === 1;"), { what: 'the review list' });
      assert.equal(await app.exec("return document.querySelector('.fr-title').textContent;"), 'Weekly planning');
      assert.equal(await app.exec("return document.querySelector('.fr-reason').textContent;"),
        'That meeting already has a different recording, so this one wasn’t attached.');
      if (process.env.TOLM_E2E_SHOTS) screenshot(path.join(process.env.TOLM_E2E_SHOTS, 'couldnt-sync-review.png'));
      await app.exec("document.querySelector('.fr-retry').click();");
      await waitFor(() => arrived().length === before + 1, { what: 'the retried capture' });
      await waitFor(() => app.exec("return !!document.querySelector('.fr-empty');"), { what: 'the empty list' });
      await waitFor(async () => (await pending(app)).length === 0 && (await app.invoke('failed_captures')).ok.length === 0, { what: 'settled' });

      // Dismissing throws the stored transcript away.
      svc.script(CAPTURES, { status: 422, body: { error: 'invalid' }, times: 1 });
      await app.exec("document.querySelector('.am-submit').click();");
      await recordSentence(app);
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(async () => (await app.invoke('failed_captures')).ok.length === 1, { what: 'the second refusal' });
      await app.exec("document.getElementById('sync-status').click();");
      await waitFor(() => app.exec("return document.querySelectorAll('.fr-row').length === 1;"), { what: 'the review list' });
      assert.equal(await app.exec("return document.querySelector('.fr-reason').textContent;"), 'tolm couldn’t read this capture.');
      await app.exec("document.querySelector('.fr-dismiss').click();");
      await waitFor(async () => (await app.invoke('failed_captures')).ok.length === 0, { what: 'dismissed' });
      assert.equal(await app.exec("return document.getElementById('sync-status').textContent;"), 'Synced');
      assert.equal(arrived().length, before + 1);
    } finally {
      svc.unscript(CAPTURES);
      await app.close();
    }
  });
});

describe('a recording the program did not finish', () => {
  it('recovers the last checkpoint after the program is killed and uploads it', async () => {
    const dirs = makeDirs('rec-killed');
    const before = arrived().length;
    let app = await signedIn('rec-killed', dirs);
    try {
      await recordSentence(app);
      // The 20 s checkpoint writes the lines heard so far.
      await waitFor(async () => (await pending(app)).length === 1, { what: 'a checkpoint in the store', timeout: 40000 });
      process.kill(app.pid(), 'SIGKILL');
      await app.waitExit().catch(() => {});
    } finally {
      await app.close();
    }
    assert.equal(arrived().length, before);
    app = await signedIn('rec-killed', dirs, { relaunch: true });
    try {
      await waitFor(() => arrived().length === before + 1, { what: 'the recovered capture', timeout: 40000 });
      const got = arrived().at(-1);
      assert.match(got.body.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/);
      assert.equal(got.body.title, 'Weekly planning');
      await waitFor(async () => (await pending(app)).length === 0, { what: 'the store emptied' });
    } finally {
      await app.close();
    }
  });

  it('saves the recording before a quit ends the program', async () => {
    const dirs = makeDirs('rec-quit');
    const before = arrived().length;
    svc.script(CAPTURES, { status: 503, times: 1 });
    let app = await signedIn('rec-quit', dirs);
    try {
      await recordSentence(app);
      process.kill(app.pid(), 'SIGTERM');
      assert.equal(await app.waitExit({ timeout: 20000 }), 0);
    } finally {
      svc.unscript(CAPTURES);
      await app.close();
    }
    assert.ok(!app.log().includes("didn't finish saving in time"), 'the page answered before the watchdog');
    app = await signedIn('rec-quit', dirs, { relaunch: true });
    try {
      await waitFor(() => arrived().length === before + 1, { what: 'the saved capture', timeout: 40000 });
      assert.match(arrived().at(-1).body.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/);
    } finally {
      await app.close();
    }
  });
});
