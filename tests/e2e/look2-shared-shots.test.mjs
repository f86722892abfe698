// Screenshots of the shared-notes card, sheets and request, from the shared
// look2 scene (lib/look2.mjs).
import { it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { look2Scene, shots, want, V1 } from './lib/look2.mjs';

const { exec, shot, closeAll, hanging, each } = look2Scene('look2-shared-shots');

it('the shared-notes sheets', { skip: !shots || !want('shared') }, async () => {
  await each(async (size) => {
    await exec("switchView('home'); return true;");
    await sleep(800);
    await shot(size + '-sn-card');
    await exec("openSharedNotesCompare('crit', 'ana/crit'); return true;");
    await waitFor(() => exec("return !!document.querySelector('.sn-sheet');"), { what: 'the Compare sheet' });
    await shot(size + '-sn-compare');
    await exec("document.querySelector('.sn-tab[data-tab=\"transcript\"]')?.click(); return true;");
    await sleep(500);
    await shot(size + '-sn-compare-transcript');
    await exec("document.querySelector('.sn-ask')?.click(); return true;");
    await sleep(700);
    await shot(size + '-sn-ask');
    await closeAll();
    await exec("openCapture('crit'); return true;");
    await waitFor(() => exec("return !!document.querySelector('#sn-request .sn-request-title');"), { what: 'the request card' });
    await shot(size + '-sn-request');
    await exec("document.querySelector('#sn-request [data-sn=\"review\"]').click(); return true;");
    await sleep(700);
    await shot(size + '-sn-approve');
  });
  await closeAll();
  await hanging('GET ' + V1 + 'meetings/crit/other-notes/ana%2Fcrit', "openSharedNotesCompare('crit', 'ana/crit');", 'sn-compare');
});
