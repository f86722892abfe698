// Screenshots of the series page, from the shared look2 scene (lib/look2.mjs).
import { it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { look2Scene, shots, want, V1 } from './lib/look2.mjs';

const { exec, shot, hanging, each } = look2Scene('look2-shots');

it('the series page', { skip: !shots || !want('series') }, async () => {
  await exec('refreshSeriesNav(); return true;');
  await each(async (size) => {
    await exec("switchView('meetings'); captureFilter = 'series'; renderCapturesView(); return true;");
    await sleep(800);
    await shot(size + '-series-list');
    await exec("openSeriesHub('ser'); return true;");
    await waitFor(() => exec("return !!document.querySelector('#series-hub .sh-head');"), { what: 'the series' });
    await shot(size + '-series');
    await exec("document.querySelector('.views').scrollTop = 1e6; return true;");
    await shot(size + '-series-end');
    await exec("document.querySelector('#series-hub [data-sh-tab=\"people\"]').click(); return true;");
    await sleep(500);
    await shot(size + '-series-people');
    await exec("document.querySelector('#series-hub [data-sh-tab=\"notes\"]').click(); return true;");
    await exec("openSeriesHub('gone'); return true;");
    await waitFor(() => exec("return !!document.querySelector('#series-hub .sh-head');"), { what: 'the removed series' });
    await shot(size + '-series-removed');
  });
  await hanging('GET ' + V1 + 'series/ser', "seriesReset(); openSeriesHub('ser');", 'series');
});
