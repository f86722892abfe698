// Screenshots of a take folded to the capture banner and the rail's
// Recording row, recording and paused, with the rail open and collapsed, in
// both themes. For looking at: runs only when TOLM_E2E_SHOTS names a folder.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { waitFor } from './lib/app.mjs';
import { pageHelpers, resizeWindows } from './lib/page.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';

const shots = process.env.TOLM_E2E_SHOTS;
let road;
let app;
const { exec, click, shot } = pageHelpers(() => app, { settleMs: 400 });

before(async () => {
  if (!shots) return;
  road = await startRecordingRoad('banner-shots');
  app = await road.signedIn('banner-shots', undefined, { busActivation: false });
  await exec("whatsNewShown = true; document.querySelectorAll('.um-scrim .um-primary').forEach((b) => b.click()); return true;");
});

after(async () => {
  await app?.close();
  await road?.close();
});

it('the banner and the rail row while a take runs and while it is paused', { skip: !shots }, async () => {
  await resizeWindows(app, 1280, 800);
  await road.recordSentence(app);
  await exec("const t = document.getElementById('rec-title'); t.value = 'Weekly planning with the platform team'; t.dispatchEvent(new Event('input', { bubbles: true })); return true;");
  await exec("document.getElementById('rec-minimize').click(); return true;");
  await waitFor(() => exec("return !document.getElementById('capture-banner').hidden;"), { what: 'the banner' });
  await shot('banner');
  await click('#cb-pause');
  await waitFor(() => exec('return editorPaused === true;'), { what: 'paused' });
  await shot('banner-paused');
  await click('#cb-pause');
  await waitFor(() => exec('return editorPaused === false;'), { what: 'resumed' });
  await exec("document.getElementById('rail-collapse').click(); return true;");
  await shot('banner-rail-collapsed');
  await exec("document.getElementById('rail-collapse').click(); return true;");
  await resizeWindows(app, 760, 560);
  await shot('banner-small');
  assert.equal(await exec("return document.getElementById('rail-rec').getAttribute('aria-label');"), 'Recording — open the notes');
  await exec("document.getElementById('cb-finish').click(); return true;");
  await waitFor(async () => !(await road.recording(app)), { what: 'stopped', timeout: 30000 });
});
