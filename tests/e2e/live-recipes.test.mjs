// Live answers on the recording road: a standalone capture holds what the
// microphone heard and sends it only with the member's question; the answer
// shows under the live transcript.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';

let road;
let app;
const { exec, text, shot } = pageHelpers(() => app, { shotPrefix: 'live-recipes-' });

before(async () => {
  road = await startRecordingRoad('live-recipes');
  app = await road.signedIn('live-recipes');
});

after(async () => {
  await app?.close();
  await road?.close();
});

it('a standalone capture asks with the lines it heard and shows the answer', async () => {
  await road.recordSentence(app);
  await waitFor(() => exec("return !document.getElementById('cs-ask').hidden;"), { what: 'the Ask field', timeout: 20000 });
  assert.equal(road.svc.requests.filter((r) => r.method === 'POST' && /\/meetings\/[^/]+\/live$/.test(r.path)).length, 0, 'nothing is posted while it is said');
  await exec("document.getElementById('cs-ask-q').value = 'What was this about?'; document.getElementById('cs-ask').requestSubmit(); return true;");
  await waitFor(async () => (await text('#live-recipes .lr-q')) === 'What was this about?', { what: 'the answer card', timeout: 20000 });
  const ask = road.svc.model.live.asks[0];
  assert.equal(ask.question, 'What was this about?');
  assert.ok(ask.lines.length >= 1, 'the heard lines went with the question');
  const heard = await exec("return Array.from(document.querySelectorAll('#live-transcript .cs-text'), (e) => e.textContent).join(' ');");
  assert.equal(ask.lines.map((l) => l.text).join(' '), heard, 'the lines the page showed');
  assert.equal(ask.lines[0].speaker, 'ada lovelace', 'the member speaks under their own name');
  assert.equal(await exec("return document.querySelector('#live-recipes [data-live-keep]');"), null, 'no Keep for a standalone capture');
  // The first-run What's new dialog would stand over the sheet in the picture.
  await exec("document.querySelectorAll('.overlay.um-scrim').forEach((o) => o.remove()); return true;");
  await shot('answer');
  await exec("document.getElementById('stop-record').click(); return true;");
  await waitFor(async () => !(await road.recording(app)), { what: 'stopped', timeout: 30000 });
  assert.equal(await exec("return document.getElementById('live-recipes').hidden;"), true);
});
