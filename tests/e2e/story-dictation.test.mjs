// Dictating a story interview answer through the real program: the capture
// engine on the microphone only (a private PulseAudio), the fake
// transcription service, and the fake web service. The words heard land in
// the answer field after what the member typed, and the microphone is never
// left listening: Stop, leaving the Stories view, a recording that starts,
// a sign-out and a start that fails all leave no recording stream behind.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { speechWav, startPulse } from './lib/pulse.mjs';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';
import { startFakeTranscription } from './fake-transcription.mjs';

const BASE = '/api/desktop/v1/stories';
const SECRET = 'e2e-secret-dictation';
const HEARD = 'the export is four times faster';
const member = { ...DEFAULT_MEMBER, capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true } };

let pulse;
let fake;
let svc;
let app;
let speech;

const { exec, text, click, type, toasts, clearToasts, shot } = pageHelpers(() => app, { shotPrefix: 'story-dictation-' });

// The recording streams clients hold open on the private sound server (the
// server's own remapped microphone keeps one of its own): a listening
// microphone is one of these.
async function streams() {
  const { stdout } = await pulse.pactl('list', 'source-outputs');
  return stdout.split(/^Source Output #/m).filter((b) => /Driver: protocol-native/.test(b)).length;
}
const listening = () => waitFor(async () => (await streams()) > 0, { what: 'the microphone open', timeout: 30000 });
const closed = () => waitFor(async () => (await streams()) === 0, { what: 'the microphone closed', timeout: 30000 });
const cmds = (name) => exec('return window.__cmds.filter((c) => c[0] === arguments[0]).map((c) => c[1]);', [name]);
const answersSent = (turn) => svc.requests.filter((r) => r.method === 'POST' && r.path === BASE + '/iv/interview/answer' && r.body.turn_id === turn).map((r) => r.body.answer);
const field = () => exec("const f = document.querySelector('#stories-body [data-sty-answer]'); return f ? { turn: f.getAttribute('data-sty-answer'), value: f.value } : null;");

async function openInterview() {
  await exec("storiesOpen('drafts'); return true;");
  await waitFor(() => exec('return !!document.querySelector(\'#stories-body .sty-row[data-id="iv"]\');'), { what: 'the Drafts row' });
  await exec('document.querySelector(\'#stories-body .sty-row[data-id="iv"]\').click(); return true;');
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-interview [data-sty-answer]');"), { what: 'the interview' });
}

async function startDictating() {
  await click('#stories-body [data-sty-act="dictate"]');
  await waitFor(async () => (await text('#stories-body .sty-dictate [role="status"]')) === 'Listening…', { what: 'Listening…' });
  assert.equal(await text('#stories-body [data-sty-act="dictate"]'), 'Stop dictating');
  await listening();
}

async function speak() {
  await pulse.play('micsink', speech);
  await waitFor(async () => ((await field())?.value || '').includes(HEARD), { what: 'the live phrase in the answer', timeout: 30000 });
}

before(async () => {
  const dirs = makeDirs('story-dictation');
  pulse = await startPulse();
  fake = await startFakeTranscription({ secret: SECRET, transcriptFor: () => HEARD });
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc'), member });
  svc.model.transcription = { url: fake.url, secret: SECRET };
  speech = await speechWav(path.join(dirs.base, 'speech.wav'), 'The export is four times faster now.');
  svc.model.stories.add({
    id: 'iv',
    title: 'Exports got four times faster',
    mode: 'interview',
    extra: {
      interview: {
        turns: [
          { id: 't1', question: 'What changed for the people who use it?', answer: null },
          { id: 't2', question: 'Who noticed first?', answer: null },
        ],
        count: 2,
      },
    },
  });
  app = await launchSignedIn(svc, { name: 'story-dictation', member, dirs, env: { PULSE_SERVER: pulse.server } });
  await waitFor(() => exec("return typeof stories !== 'undefined' && stories.enabled === true;"), { what: 'Stories on for the member' });
  // Past the first recording's microphone primer.
  await exec("localStorage.setItem('tolm.permission_primed', '1'); return true;");
  // Every command the page sends, in order.
  await exec(`window.__cmds = [];
    const real = invoke;
    invoke = (cmd, args) => { window.__cmds.push([cmd, JSON.parse(JSON.stringify(args || {}))]); return real(cmd, args); };
    return true;`);
});

after(async () => {
  await app?.close();
  await svc?.stop();
  await fake?.close();
  await pulse?.close();
});

it('the words spoken land in the answer after what was typed, and Stop closes the microphone', async () => {
  await openInterview();
  assert.equal(await streams(), 0, 'nothing listens before Dictate');
  await type('#stories-body [data-sty-answer]', 'Before lunch,   ');
  await startDictating();
  const [start] = await cmds('start_capture');
  assert.equal(start.session.sources, 'mic_only', 'only the microphone is heard');
  assert.equal(start.session.mic_preference, 'auto');
  await speak();
  await shot('listening');
  await click('#stories-body [data-sty-act="dictate"]');
  await closed();
  await waitFor(async () => (await text('#stories-body [data-sty-act="dictate"]')) === 'Dictate', { what: 'Dictate again' });
  assert.equal(await text('#stories-body .sty-dictate [role="status"]'), null);
  // The engine's final transcript holds every phrase once: no phrase twice.
  assert.deepEqual(await field(), { turn: 't1', value: 'Before lunch, ' + HEARD });
  assert.equal((await cmds('stop_capture')).length, 1);

  // Dictate took the focus from the field, which saved what was typed; Next
  // saves the dictated answer.
  await click('#stories-body [data-sty-act="q-next"]');
  await waitFor(() => answersSent('t1').at(-1) === 'Before lunch, ' + HEARD, { what: 'the dictated answer saved' });
  assert.equal(await text('#stories-body .sty-step'), '2 of 2');
});

it('leaving the Stories view while dictating closes the microphone and keeps the words', async () => {
  assert.equal((await field()).turn, 't2');
  await startDictating();
  await speak();
  await click('.nav-item[data-view="home"]');
  await closed();
  await waitFor(() => answersSent('t2').length === 1, { what: 'the answer saved on the way out' });
  assert.equal(answersSent('t2')[0], HEARD);
  assert.equal(await exec('return stories.dictation === null && stories.dictationStarting === null;'), true);
});

it('leaving while the start is on its way leaves no microphone listening', async () => {
  await openInterview();
  const starts = (await cmds('start_capture')).length;
  const stops = (await cmds('stop_capture')).length;
  const session = { value: SECRET, model: 'fake-transcribe', ws_url: fake.url, session_ttl_seconds: 600, mic_auto_select: true };
  svc.script('POST /api/desktop/v1/realtime/transcription-session', { delayMs: 2500, body: session, times: 1 });
  await click('#stories-body [data-sty-act="dictate"]');
  await click('.nav-item[data-view="home"]');
  await sleep(5000);
  assert.equal(await streams(), 0);
  const started = (await cmds('start_capture')).length - starts;
  // Either the start never went out, or a stop followed it.
  assert.ok(started === 0 || (await cmds('stop_capture')).length - stops >= started, 'a start that went out was stopped');
  assert.equal(await exec('return stories.dictation === null && stories.dictationStarting === null;'), true);
});

it('a start that fails says so and opens nothing; a recording that starts ends the dictation, and dictating while it records is refused', async () => {
  await openInterview();
  await clearToasts();
  const starts = (await cmds('start_capture')).length;
  svc.script('POST /api/desktop/v1/realtime/transcription-session', { status: 503, body: { error: 'unavailable' }, times: 1 });
  await click('#stories-body [data-sty-act="dictate"]');
  await waitFor(async () => (await toasts()).includes('Couldn’t start dictation — check your connection.'), { what: 'the failed start' });
  await sleep(1000);
  assert.equal((await cmds('start_capture')).length, starts, 'no capture was started');
  assert.equal(await streams(), 0);
  assert.equal(await text('#stories-body [data-sty-act="dictate"]'), 'Dictate');

  // The recorder takes the engine: the dictation stops before it starts.
  await startDictating();
  await exec('window.__cmds.length = 0; return true;');
  await exec("document.querySelector('.js-new-note').click(); return true;");
  await waitFor(() => exec('return editorRecording === true;'), { what: 'recording', timeout: 30000 });
  const order = await exec("return window.__cmds.map((c) => c[0]).filter((c) => c === 'start_capture' || c === 'stop_capture');");
  assert.deepEqual(order, ['stop_capture', 'start_capture'], 'the dictation ends before the recording starts');
  assert.equal(await exec('return stories.dictation === null;'), true);

  await clearToasts();
  await exec('window.__cmds.length = 0; return true;');
  await openInterview();
  await click('#stories-body [data-sty-act="dictate"]');
  await waitFor(async () => (await toasts()).includes('Finish your recording first, then dictate.'), { what: 'the refusal while recording' });
  assert.deepEqual(await cmds('start_capture'), []);
  await exec("document.getElementById('stop-record').click(); return true;");
  await waitFor(() => exec('return editorRecording === false;'), { what: 'the recording stopped', timeout: 30000 });
  await closed();
});

it('a sign-out while dictating stops the capture, and the next member starts with nothing of the last one', async () => {
  await openInterview();
  await exec('window.__cmds.length = 0; return true;');
  await startDictating();
  await speak();
  await exec('signOut(); return true;');
  await waitFor(() => exec("return !document.getElementById('signin').hidden;"), { what: 'the sign-in gate' });
  await closed();
  assert.equal((await cmds('stop_capture')).length >= 1, true);

  const next = { ...member, id: 'u_01HZX3M0000000000000000002', name: 'grace hopper', first_name: 'Grace', initials: 'GH' };
  const token = 'tolm_e2e_next_member';
  svc.members.set(token, next);
  await exec('applyToken(arguments[0]); return true;', [token]);
  await waitFor(() => exec('return meMemberId === arguments[0] && stories.enabled === true;', [next.id]), { what: 'the next member' });
  assert.deepEqual(await exec('return { answers: stories.answers.size, saved: stories.answersSaved.size, dictation: stories.dictation, starting: stories.dictationStarting, story: stories.storyId || null };'),
    { answers: 0, saved: 0, dictation: null, starting: null, story: null });
  assert.equal(await streams(), 0);
});
