// Screenshots of the folder page and its dialogs, from the shared look2 scene
// (lib/look2.mjs).
import { it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { look2Scene, shots, want } from './lib/look2.mjs';

const { exec, shot, closeAll, each } = look2Scene('look2-folders-shots');

it('the folder dialogs', { skip: !shots || !want('folders') }, async () => {
  await each(async (size) => {
    await exec("openFolder('long'); return true;");
    await waitFor(() => exec("return !!document.querySelector('#folder-body .page-title');"), { what: 'the folder' });
    await shot(size + '-folder');
    await exec("openNewFolderModal('private'); return true;");
    await waitFor(() => exec("return !!document.querySelector('.folder-modal');"), { what: 'New folder' });
    await shot(size + '-folder-new');
    await exec("document.querySelector('.folder-modal .ff-icon-btn').click(); return true;");
    await sleep(500);
    await shot(size + '-folder-new-icons');
    await closeAll();
    for (const act of ['edit', 'to-workspace', 'delete']) {
      await exec('folderMenuAction(arguments[0]); return true;', [act]);
      await sleep(700);
      await shot(size + '-folder-' + act);
      await closeAll();
    }
    await exec("openAddToFolder('crit'); return true;");
    await sleep(1200);
    await shot(size + '-folder-add-to');
    await closeAll();
  });
});
