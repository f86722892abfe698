// Screenshots of the update prompt, the release notes and Preferences, from
// the shared look2 scene (lib/look2.mjs).
import { it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { look2Scene, shots, want, LONG, WORD } from './lib/look2.mjs';

const { exec, shot, resize, closeAll, each } = look2Scene('look2-update-shots');

it('the update prompt and the release notes', { skip: !shots || !want('update') }, async () => {
  const notes = '# Faster everything\n- **Recording** starts at once and never drops a word.\n- **Stories** ' + LONG + '\n- ' + WORD + '\n\nA paragraph. '.repeat(8) + '\n## Fixes\n' + Array.from({ length: 20 }, (_, i) => '- Fix ' + (i + 1) + ': the thing that went wrong').join('\n');
  await exec('handleUpdateStatus(arguments[0]); return true;', [{ state: 'available', version: '1.47.0', notes }]);
  await each(async (size) => {
    await exec("switchView('home'); return true;");
    await sleep(500);
    await shot(size + '-update-card');
    await exec("openUpdateModal('available'); return true;");
    await waitFor(() => exec("return !!document.querySelector('.um-card');"), { what: 'the prompt' });
    await shot(size + '-update-prompt');
    await closeAll();
    await exec('handleUpdateStatus(arguments[0]); return true;', [{ state: 'ready', version: '1.47.0-rc.12+build.' + '9'.repeat(40), notes: '' }]);
    await exec("openUpdateModal('available'); return true;");
    await waitFor(() => exec("return !!document.querySelector('.um-card');"), { what: 'the prompt' });
    await shot(size + '-update-ready');
    await closeAll();
    await exec('handleUpdateStatus(arguments[0]); return true;', [{ state: 'available', version: '1.47.0', notes }]);
    await exec("openWhatsNew('installed'); return true;");
    await waitFor(() => exec("return !!document.querySelector('.um-card');"), { what: 'What’s new' });
    await shot(size + '-whats-new');
    await closeAll();
  });
});

it('Preferences at the smallest size', { skip: !shots || !want('prefs') }, async () => {
  await resize(760, 560);
  await closeAll();
  await exec('openDesktopPreferences(); return true;');
  await sleep(1200);
  await shot('min-preferences');
  await exec("document.querySelector('#desktop-preferences .fx-scroll, #desktop-preferences')?.scrollBy?.(0, 1e6); document.querySelectorAll('#desktop-preferences *').forEach((e) => { if (e.scrollHeight > e.clientHeight + 4) e.scrollTop = 1e6; }); return true;");
  await shot('min-preferences-end');
});
