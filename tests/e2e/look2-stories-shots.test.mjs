// Screenshots of a story interview and the couldn’t-sync review, from the
// shared look2 scene (lib/look2.mjs).
import { it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { look2Scene, shots, want, LONG, WORD, V1 } from './lib/look2.mjs';

const { exec, shot, closeAll, hanging, each } = look2Scene('look2-stories-shots');

it('a story interview', { skip: !shots || !want('interview') }, async () => {
  await each(async (size) => {
    for (const id of ['iv', 'iv2']) {
      await exec("storiesOpen('drafts'); return true;");
      await waitFor(() => exec('return !!document.querySelector(\'#stories-body .sty-row[data-id="\' + arguments[0] + \'"]\');', [id]), { what: 'the Drafts list' });
      await exec('document.querySelector(\'#stories-body .sty-row[data-id="\' + arguments[0] + \'"]\').click(); return true;', [id]);
      await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-interview');"), { what: 'the interview' });
      await shot(size + '-interview-' + id);
      await exec("document.querySelector('.views').scrollTop = 1e6; return true;");
      await shot(size + '-interview-' + id + '-end');
    }
  });
  await exec("storiesOpen('drafts'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-row[data-id=\"iv\"]');"), { what: 'the Drafts list' });
  await hanging('GET ' + V1 + 'stories/iv', "document.querySelector('#stories-body .sty-row[data-id=\"iv\"]').click();", 'interview', 31000);
});

it('the couldn’t-sync review', { skip: !shots || !want('review') }, async () => {
  const capture = (i, title) => ({ client_capture_uuid: 'c' + i, title, transcript_jsonl: '{"speaker":"me","text":"hello"}' });
  await exec(`writeFailed(arguments[0]); setSync('ok'); return true;`, [[
    { capture: capture(1, LONG), status: 500, detail: ('upstream said no: ' + WORD + ' ').repeat(30) },
    { capture: capture(2, 'Weekly planning'), status: 409, detail: 'transcript_exists' },
    { capture: capture(3, WORD), status: 422 },
    { capture: capture(4, ''), status: 403 },
  ]]);
  await each(async (size) => {
    await exec("switchView('home'); return true;");
    await sleep(500);
    await shot(size + '-sync-status');
    await exec('showFailedCaptures(); return true;');
    await waitFor(() => exec("return !!document.querySelector('.fr-row');"), { what: 'the review' });
    await shot(size + '-review');
  });
  await closeAll();
  await exec("writeFailed([]); setSync('ok'); return true;");
});
