// Screenshots of a recording at the window's smallest size: the composer's
// live panel and a live answer with its checklist, with a title full of
// markup and answers far too long. For looking at: runs only when
// TOLM_E2E_SHOTS names a folder.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { pageHelpers, resizeWindows } from './lib/page.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';

const shots = process.env.TOLM_E2E_SHOTS;
const LONG = ('Quarterly planning with the platform, growth and support teams about the export API, pricing tiers and the onboarding emails ').repeat(3).slice(0, 300);
const MARKUP = '<b>Planning</b> <img src=x onerror="window.__pwned=1"> ' + LONG;
let road;
let app;
const { exec, shot } = pageHelpers(() => app, { settleMs: 500 });

before(async () => {
  if (!shots) return;
  road = await startRecordingRoad('look2-recording');
  app = await road.signedIn('look2-recording', undefined, { busActivation: false });
  await exec("document.querySelectorAll('.overlay.um-scrim').forEach((o) => o.remove()); return true;");
});

after(async () => {
  await app?.close();
  await road?.close();
});

it('the composer while recording, at the smallest size', { skip: !shots }, async () => {
  await resizeWindows(app, 760, 560);
  await road.recordSentence(app);
  await exec("document.getElementById('rec-title').value = arguments[0]; document.getElementById('rec-title').dispatchEvent(new Event('input', { bubbles: true })); return true;", [MARKUP]);
  await waitFor(() => exec("return !document.getElementById('cs-ask').hidden;"), { what: 'the Ask field', timeout: 20000 });
  await sleep(1500);
  await shot('min-rec-live');
  const items = Array.from({ length: 8 }, (_, i) => ({ text: i % 3 ? 'Send the mocks to Bea by Friday' : LONG + ' Supercalifragilisticexpialidocious'.repeat(6) }));
  road.svc.script('POST /api/desktop/v1/live/ask', { status: 200, body: { turn: { id: 't-long', question: LONG, output: { body_markdown: ('**Heard** ' + LONG + '\n\n').repeat(3), items } } }, times: 1 });
  await exec("document.getElementById('cs-ask-q').value = arguments[0]; document.getElementById('cs-ask').requestSubmit(); return true;", [LONG]);
  await waitFor(() => exec("return !!document.querySelector('#live-recipes .lr-q');"), { what: 'the answer card', timeout: 20000 });
  await sleep(800);
  await shot('min-rec-answer');
  await exec("document.querySelector('.rec-sheet').scrollTop = 1e6; return true;");
  await shot('min-rec-answer-end');
  // An answer that never comes: the field must not spin for ever.
  road.svc.script('POST /api/desktop/v1/live/ask', { hang: true, times: 1 });
  await exec("document.getElementById('cs-ask-q').value = 'And then?'; document.getElementById('cs-ask').requestSubmit(); return true;");
  await sleep(2000);
  await shot('min-rec-ask-hang');
  // Folded: the capture banner over the page the member went to.
  await exec("document.getElementById('rec-minimize').click(); return true;");
  await shot('min-rec-banner');
  await exec("document.getElementById('cb-open').click(); return true;");
  // Just wide enough for the notes beside the transcript.
  await resizeWindows(app, 1000, 680);
  await exec("document.querySelector('.rec-sheet').scrollTop = 0; return true;");
  await shot('mid-rec');
  const box = await exec("const b = document.querySelector('.rec-sheet').getBoundingClientRect(); return [b.top, b.bottom, innerHeight];");
  assert.ok(box[0] >= 0 && box[1] <= box[2], 'the sheet runs out of the window: ' + JSON.stringify(box));
  await exec("document.getElementById('stop-record').click(); return true;");
  await waitFor(async () => !(await road.recording(app)), { what: 'stopped', timeout: 30000 });
  await sleep(1500);
  await shot('mid-rec-stopped');
  road.svc.unscript('POST /api/desktop/v1/live/ask');
  assert.equal(await exec('return window.__pwned || null;'), null, 'markup in a title ran');
});
