// Live answers while recording into a meeting, with speech playing into the
// private PulseAudio: the member's first question turns live answers on,
// then the lines already heard go to the meeting's live buffer, then the
// question; later lines follow every 10 s; a refusal stops the posting; a
// quote finds its line; the service's and other people's words stay text;
// and an answer that lands after Stop paints nothing.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';

const V1 = '/api/desktop/v1/';
const LIVE = V1 + 'meetings/lm1/live';
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
// What the microphone says, one segment after another.
const SAID = [
  'We agreed the launch moves to June.',
  'Bea will draft the pricing page.',
  'Cy owns the vendor follow up.',
  'Then we talked about the offsite.',
  'The budget review is on Thursday.',
  'Nothing else came up today.',
];

let road;
let app;
let live;
const { exec, text, texts, shot } = pageHelpers(() => app, { shotPrefix: 'live-meeting-' });
const posts = () => road.svc.requests.filter((r) => r.method === 'POST' && r.path === LIVE);
// The final lines the live transcript took, in order (consecutive lines of
// one speaker share a bubble on screen).
const lineTexts = () => exec('return ltFinals.filter((f) => f.text).map((f) => f.text);');
async function say() {
  const before = (await lineTexts()).length;
  await road.pulse.play('micsink', road.sentence);
  await waitFor(async () => (await lineTexts()).length > before, { what: 'a new line', timeout: 30000 });
}
async function ask(question) {
  await exec("document.getElementById('cs-ask-q').value = arguments[0]; document.getElementById('cs-ask').requestSubmit(); return true;", [question]);
}

before(async () => {
  road = await startRecordingRoad('live-meeting', { transcriptFor: (seg, n) => SAID[(n - 1) % SAID.length] });
  live = road.svc.model.live;
  const now = Date.now();
  road.svc.model.meetings.add({ id: 'lm1', title: 'Weekly sync', startsAt: now - 5 * 60000, endsAt: now + 30 * 60000 });
  live.meeting('lm1', {
    recipes: [
      { key: 'coverage', name: 'Agenda check', featured: true },
      { key: 'decisions', name: 'Decisions so far' },
      { key: 'mine', name: 'What’s on me' },
      { key: 'risks', name: 'Risks ' + HOSTILE, input_label: 'Which area' },
      { key: 'quiet', name: 'Who hasn’t spoken' },
      { key: 'next', name: 'Next steps' },
    ],
  });
  // No keyring service: its first-use password prompt would stand over the pictures.
  app = await road.signedIn('live-meeting', undefined, { busActivation: false });
});

after(async () => {
  await app?.close();
  await road?.close();
});

it('the first question turns live on, sends the lines already heard, then asks', async () => {
  await exec("recordIntoMeeting('lm1', 'Weekly sync'); return true;");
  await waitFor(() => road.recording(app), { what: 'recording', timeout: 30000 });
  await say();
  await say();
  await waitFor(() => exec("return !document.getElementById('cs-ask').hidden && !!document.querySelector('#live-recipes .lr-consent');"), { what: 'the consent line', timeout: 30000 });
  assert.match(await text('#live-recipes .lr-consent'), /^Your first question turns on live answers for the meetings you record/);
  // Recording into a meeting folds the sheet to its banner: open it for the picture.
  await exec("document.querySelectorAll('.overlay.um-scrim').forEach((o) => o.remove()); showComposer(); document.getElementById('toasts').innerHTML = ''; return true;");
  await shot('consent');
  await sleep(11000);
  assert.equal(posts().length, 0, 'nothing is posted before the member opts in');

  const heard = await lineTexts();
  const from = road.svc.requests.length;
  await ask('What did we decide?');
  await waitFor(async () => (await text('#live-recipes .lr-q')) === 'What did we decide?', { what: 'the answer card', timeout: 30000 });
  const order = road.svc.requests.slice(from).filter((r) => r.method === 'POST').map((r) => r.path);
  assert.deepEqual(order.slice(0, 3), [V1 + 'recipes/live/opt-in', LIVE, LIVE + '/ask']);
  assert.deepEqual(road.svc.requests.slice(from).find((r) => r.path === V1 + 'recipes/live/opt-in').body, { on: true });
  assert.deepEqual(live.buffers.get('lm1').lines.map((l) => l.text), heard, 'the lines heard before the question, in order');
  assert.equal(live.buffers.get('lm1').lines[0].speaker, 'ada lovelace');
  assert.equal(live.meetingAsks.at(-1).question, 'What did we decide?');
  assert.equal(await exec("return document.querySelector('#live-recipes .lr-consent');"), null, 'the consent line goes once opted in');
  // Featured first, five chips, then More with the rest.
  await waitFor(async () => (await texts('#live-recipes .lr-chip')).length === 5, { what: 'the chips' });
  assert.equal((await texts('#live-recipes .lr-chip'))[0], 'Agenda check');
  assert.equal(await text('#live-recipes .lr-more'), 'More (1)');
  await exec("showComposer(); document.getElementById('toasts').innerHTML = ''; const p = document.getElementById('live-recipes'); p.scrollTop = p.scrollHeight; return true;");
  await shot('chips');
});

it('later lines follow every 10 s', async () => {
  const before = posts().length;
  await say();
  await waitFor(() => posts().length > before, { what: 'the next post', timeout: 25000 });
  await say();
  await waitFor(() => posts().length > before + 1, { what: 'the post after', timeout: 25000 });
  const [a, b] = posts().slice(-2);
  assert.ok(b.at - a.at >= 9000, 'posts come 10 s apart, not per line: ' + (b.at - a.at) + ' ms');
  const sent = live.buffers.get('lm1').lines.map((l) => l.text);
  const heard = await lineTexts();
  assert.deepEqual(sent, heard, 'every line heard reached the buffer once, in order');
});

it('a quote brings its line to the middle of the live transcript', async () => {
  await ask('Who owns the vendor?');
  await waitFor(async () => (await text('#live-recipes .lr-q')) === 'Who owns the vendor?', { what: 'the answer', timeout: 30000 });
  const quoted = live.buffers.get('lm1').turns.at(-1).output.quotes[0].text;
  await exec("document.querySelector('#live-recipes .lr-quote').click(); return true;");
  const flashed = await exec("const e = document.querySelector('#live-transcript .lt-flash'); return e ? e.textContent : null;");
  assert.ok(flashed && flashed.includes(quoted), 'the quoted line flashes: ' + flashed);
});

it('the service’s words, recipe names and quotes show as text and run nothing', async () => {
  live.buffers.get('lm1').answer = () => ({
    body_markdown: 'Risky: ' + HOSTILE + ' <script>window.__pwned=2</script> [open](javascript:window.__pwned=3)',
    items: [{ text: '"><img src=x onerror="window.__pwned=4">' }],
    quotes: [{ speaker: 'Bea "x" ' + HOSTILE, text: HOSTILE, at: new Date().toISOString() }],
  });
  await exec("document.querySelector('#live-recipes .lr-more').click(); return true;");
  await exec("document.querySelector('#live-recipes [data-live-recipe=\"risks\"]').click(); return true;");
  await waitFor(async () => (await text('#live-recipes .lr-q')) === 'Risks ' + HOSTILE, { what: 'the recipe answer', timeout: 30000 });
  assert.ok((await text('#live-recipes .lr-md')).includes(HOSTILE));
  assert.equal(await text('#live-recipes .lr-items li'), '"><img src=x onerror="window.__pwned=4">');
  assert.equal(await text('#live-recipes .lr-quote-words'), '“' + HOSTILE + '”');
  assert.ok((await texts('#live-recipes .lr-chip')).includes('Risks ' + HOSTILE));
  await exec("const a = document.querySelector('#live-recipes .lr-md a'); if (a) a.click(); return true;");
  await sleep(500);
  assert.deepEqual(await exec("return { img: document.querySelectorAll('#live-recipes img, #live-recipes script').length, js: document.querySelectorAll('#live-recipes [href^=\"javascript\"]').length, pwned: String(window.__pwned) };"), { img: 0, js: 0, pwned: 'undefined' });
  live.buffers.get('lm1').answer = null;
});

it('a refused post stops the posting', async () => {
  road.svc.script('POST ' + LIVE, { status: 403, body: { error: 'live_off' }, times: 1 });
  const before = posts().length;
  await say();
  await waitFor(() => posts().length > before, { what: 'the refused post', timeout: 25000 });
  await say();
  await sleep(12000);
  assert.equal(posts().length, before + 1, 'nothing posted after the refusal');
});

it('an answer that lands after Stop paints nothing', async () => {
  road.svc.script('POST ' + LIVE + '/ask', { status: 200, body: { turn: { id: 'late', question: 'Late one', output: { body_markdown: 'Too late.' } } }, delayMs: 4000, times: 1 });
  await ask('Late one');
  await waitFor(() => exec("return document.querySelector('#live-recipes .lr-status') !== null && document.querySelector('#live-recipes .lr-status').textContent === 'Listening back…';"), { what: 'busy' });
  await exec("document.getElementById('stop-record').click(); return true;");
  await waitFor(async () => !(await road.recording(app)), { what: 'stopped', timeout: 30000 });
  await sleep(5000);
  assert.deepEqual(await exec("const p = document.getElementById('live-recipes'); return { hidden: p.hidden, html: p.innerHTML, ask: document.getElementById('cs-ask').hidden };"), { hidden: true, html: '', ask: true });
});
