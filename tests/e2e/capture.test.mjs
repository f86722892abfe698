// A real recording in the real program: a private PulseAudio stands for the
// microphone and the speakers, the fake transcription service for the
// service, and the page drives the capture through the bridge.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { dominantFrequency, loudestWindow, rms, RATE, startFakeTranscription } from './fake-transcription.mjs';
import { launchApp, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { speechWav, startPulse, toneWav } from './lib/pulse.mjs';

const SECRET = 'e2e-secret-never-logged';

function session(url, extra = {}) {
  return { value: SECRET, model: 'fake-transcribe', ws_url: url, meeting_link: true, session_ttl_seconds: 60, ...extra };
}

describe('recording against the fake transcription service', () => {
  let pulse;
  let fake;
  let app;
  let dirs;
  let files;

  before(async () => {
    pulse = await startPulse();
    fake = await startFakeTranscription({ secret: SECRET, keepSegments: true });
    dirs = makeDirs('capture');
    files = {
      tone: await toneWav(path.join(dirs.base, 'tone440.wav'), 440, 1.5),
      tone660: await toneWav(path.join(dirs.base, 'tone660.wav'), 660, 1.5),
      me: await speechWav(path.join(dirs.base, 'me.wav'), 'Good morning everyone, this is the weekly planning meeting.'),
      them: await speechWav(path.join(dirs.base, 'them.wav'), 'Thanks, I have two updates about the release schedule.'),
      late: await speechWav(path.join(dirs.base, 'late.wav'), 'This sentence was spoken while the service was away.'),
    };
    app = await launchApp({ name: 'capture', dirs, env: { PULSE_SERVER: pulse.server } });
    for (const name of ['capture-partial', 'capture-state', 'capture-warning', 'capture-level', 'capture-mic',
      'capture-session-needed']) {
      await app.recordEvents(name);
    }
  });

  after(async () => {
    await app?.close();
    await fake?.close();
    await pulse?.close();
  });

  it('refuses a plain ws URL off the loopback host without sending the secret', async () => {
    const answer = await app.invoke('start_capture', { session: session('ws://example.invalid/v1/realtime') });
    assert.deepEqual(answer, { error: 'Couldn’t start transcription — check your connection.'.replace('’', "'") });
    await app.waitForLog('[capture] realtime transcription connect failed: bad ws url: plain ws is only allowed');
    assert.equal(fake.stats().upgrades, 0);
  });

  it('streams both sides, follows drops and output changes, and hands back the take', async () => {
    assert.deepEqual(await app.invoke('start_capture', { session: session(fake.url) }), { ok: null });
    await waitFor(async () => (await app.events('capture-state')).some((s) => s.state === 'live'), { what: 'live' });
    assert.deepEqual((await app.events('capture-mic'))[0], { class: 'other' });
    await app.waitForLog('[capture] call audio via PulseAudio (rate 48000)');

    // A tone played into the call sink arrives at 24 kHz at its frequency.
    await pulse.play('speakers', files.tone);
    await sleep(1500);
    await waitFor(() => fake.segments().length >= 1, { what: 'the tone segment', timeout: 10000 });
    const toneSeg = fake.segments()[0];
    const at = loudestWindow(toneSeg, RATE / 2);
    const hz = dominantFrequency(toneSeg.subarray(at, at + RATE / 2), RATE, 300, 600);
    assert.ok(Math.abs(hz - 440) <= 2, `tone arrived at ${hz} Hz`);
    assert.ok(toneSeg.length >= 1.3 * RATE && toneSeg.length < 4 * RATE, `tone segment ${toneSeg.length} samples`);

    // Speech on both sides: plausible length and level.
    await pulse.play('micsink', files.me);
    await sleep(1200);
    await pulse.play('speakers', files.them);
    await waitFor(async () => (await app.events('capture-partial')).length >= 3, {
      what: 'three transcript lines', timeout: 20000,
    });
    const speech = fake.segments().slice(1);
    const longest = speech.reduce((a, s) => (s.length > a.length ? s : a), new Float32Array());
    assert.ok(longest.length > 2 * RATE, `speech segment of ${longest.length / RATE} s`);
    assert.ok(rms(longest) > 0.01 && rms(longest) < 0.7, `speech level ${rms(longest)}`);
    const partials = await app.events('capture-partial');
    // The page sees the keys in alphabetical order.
    const first = await app.exec('return JSON.stringify(window.__e2eEvents["capture-partial"][0]);');
    assert.deepEqual(Object.keys(JSON.parse(first)), ['at', 'item_id', 'speaker', 'text']);
    assert.ok(partials.some((p) => p.speaker === 'me') && partials.some((p) => p.speaker === 'them'),
      JSON.stringify(partials));

    // Pulling the service mid-take: reconnecting, a fresh session asked
    // for, speech kept while it is away and transcribed when it is back.
    const linesBefore = partials.length;
    fake.set({ down: true });
    fake.drop();
    await waitFor(async () => (await app.events('capture-state')).some((s) => s.state === 'reconnecting'), {
      what: 'reconnecting',
    });
    const reconnecting = (await app.events('capture-state')).find((s) => s.state === 'reconnecting');
    assert.equal(reconnecting.message, 'Reconnecting to transcription — still recording.');
    await pulse.play('micsink', files.late);
    await waitFor(async () => (await app.events('capture-session-needed')).length >= 2, { what: 'session needed' });
    assert.deepEqual(await app.invoke('refresh_capture_session', { session: session(fake.url) }), { ok: null });
    fake.set({ down: false });
    await waitFor(async () => {
      const states = await app.events('capture-state');
      const i = states.findIndex((s) => s.state === 'reconnecting');
      return states.slice(i + 1).some((s) => s.state === 'live');
    }, { what: 'live again', timeout: 20000 });
    await waitFor(async () => (await app.events('capture-partial')).length > linesBefore, {
      what: 'the outage speech transcribed', timeout: 20000,
    });
    await app.waitForLog(/\[capture\] transcription WS reconnected after \d+ attempt\(s\)/);

    // Switching the default output moves the call audio.
    await pulse.pactl('load-module', 'module-null-sink', 'sink_name=headset', 'rate=44100', 'channels=2');
    await pulse.pactl('set-default-sink', 'headset');
    await app.waitForLog('[capture] call audio moved to the current output (rate 44100)', { timeout: 10000 });
    const before660 = fake.segments().length;
    await pulse.play('headset', files.tone660);
    await waitFor(() => fake.segments().length > before660, { what: 'the headset tone', timeout: 10000 });
    const seg660 = fake.segments()[before660];
    const at660 = loudestWindow(seg660, RATE / 2);
    const hz660 = dominantFrequency(seg660.subarray(at660, at660 + RATE / 2), RATE, 500, 800);
    assert.ok(Math.abs(hz660 - 660) <= 2, `headset tone arrived at ${hz660} Hz`);
    await sleep(1500);

    // Stop: the take with "me" and "them" lines and its diagnostics.
    // (read as the page reads it: WebDriver's own transfer reorders keys)
    const stopped = await app.execAsync(`const done = arguments[arguments.length - 1];
      window.__TOLM__.invoke('stop_capture', {}).then((v) => done(JSON.stringify({ ok: v })),
        (e) => done(JSON.stringify({ error: String(e) })));`);
    const answer = JSON.parse(stopped);
    assert.ok(answer.ok, stopped);
    const take = answer.ok;
    assert.deepEqual(Object.keys(take), ['transcript_jsonl', 'duration_seconds', 'speakers', 'diagnostics']);
    const lines = take.transcript_jsonl.split('\n').map((l) => JSON.parse(l));
    assert.ok(lines.some((l) => l.speaker === 'me') && lines.some((l) => l.speaker === 'them'));
    assert.deepEqual([...take.speakers].sort(), ['me', 'them']);
    assert.equal(take.diagnostics.model, 'fake-transcribe');
    assert.equal(take.diagnostics.channel_mode, 'mixed');
    assert.ok(take.diagnostics.reconnects >= 1);
    assert.ok(take.diagnostics.segments_committed >= 4);
    assert.ok(take.diagnostics.system_seconds > 0 && take.diagnostics.mic_seconds > 0);
    assert.equal(Object.keys(take.diagnostics)[0], 'channel_mode');
    const levels = await app.events('capture-level');
    assert.equal(levels.at(-1), 0);
    assert.deepEqual(await app.invoke('stop_capture'), { error: 'not recording' });

    // The take is held unsaved: a quit now asks the page first.
    const log = fs.readFileSync(path.join(dirs.state, 'tolm', 'capture.log'), 'utf8');
    assert.match(log, /\[capture\] session ended — mic_samples=\d+/);
    assert.ok(!log.includes(SECRET) && !app.log().includes(SECRET), 'the secret reached a log');
    assert.ok(app.running());
  });

  it('warns of the gap when the take ends while the service is away', async () => {
    await app.recordEvents('capture-warning');
    assert.deepEqual(await app.invoke('start_capture', { session: session(fake.url) }), { ok: null });
    await pulse.play('micsink', files.me);
    fake.set({ down: true });
    fake.drop();
    await waitFor(async () => (await app.events('capture-state')).filter((s) => s.state === 'reconnecting').length >= 2,
      { what: 'the second outage' });
    await pulse.play('micsink', files.them);
    const stopped = await app.invoke('stop_capture');
    assert.ok(stopped.ok, JSON.stringify(stopped));
    const warnings = await app.events('capture-warning');
    assert.ok(warnings.some((w) => w.kind === 'transcription-gap'), JSON.stringify(warnings));
    fake.set({ down: false });
  });
});

describe('recording with ALSA and no sound server', () => {
  let fake;
  let app;

  before(async () => {
    fake = await startFakeTranscription({ secret: SECRET });
    const dirs = makeDirs('capture-alsa');
    fs.writeFileSync(path.join(dirs.home, '.asoundrc'), 'pcm.!default { type null }\n');
    app = await launchApp({ name: 'capture-alsa', dirs, env: { PULSE_SERVER: `unix:${dirs.base}/no-server` } });
  });

  after(async () => {
    await app?.close();
    await fake?.close();
  });

  it('records the microphone and says why there is no call audio', async () => {
    assert.deepEqual(await app.invoke('start_capture', { session: session(fake.url) }), { ok: null });
    await app.waitForLog(
      '[capture] call audio unavailable (no PulseAudio/PipeWire server — ALSA has no monitor of the output) — recording the mic only');
    await app.waitForLog('[capture] mic: default input at 48000 Hz');
    const stopped = await app.invoke('stop_capture');
    assert.ok(stopped.ok, JSON.stringify(stopped));
    assert.equal(stopped.ok.diagnostics.system_seconds, 0);
  });
});
