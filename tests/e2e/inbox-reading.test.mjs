// Story sources through the real program: a note opened and tabbed into at
// once is not read, so nothing can be sent; with TOLM_E2E_SHOTS set, also
// screenshots of the set-aside toast and the agreements in both themes.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers, resizeWindows } from './lib/page.mjs';
import { storySourcesReady, typeSeedIntoInbox } from './lib/story-sources.mjs';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';

let svc;
let app;
const { exec, shot } = pageHelpers(() => app, { shotPrefix: 'inbox-', settleMs: 500 });

before(async () => {
  const dirs = makeDirs('inbox-reading');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const member = { ...DEFAULT_MEMBER, id: '01HZZZZZZZZZZZZZZZZZZZZZZ1', tenant_id: '01HZZZZZZZZZZZZZZZZZZZZZZ0', capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true, story_sources: true, story_rollups: true } };
  app = await launchSignedIn(svc, { name: 'inbox-reading', member, dirs });
  await resizeWindows(app, 1400, 900);
  await storySourcesReady(exec);
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

it('a long unread note opened and tabbed into at once is not read, so nothing can be sent', async () => {
  await exec("storiesOpen('sources'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-src')"), { what: 'Story sources' });
  const what = Array.from({ length: 18 }, (_, i) => 'Step ' + (i + 1) + ' moved the upload queue a little further onto disk so nothing is lost offline.').join(' ');
  const id = await typeSeedIntoInbox(app, exec, 'Offline upload queue', what, 'People lost notes on trains.');
  assert.equal(await exec('return storiesReadAsIs(storiesNoteById(arguments[0]))', [id]), false);
  // Open it and put focus on its first block before any measure pass.
  await exec(
    `document.querySelector('[data-src-open="' + arguments[0] + '"]').click();
     document.querySelector('.sty-src-drawer .sty-src-block[data-lo]').focus();
     return true;`,
    [id],
  );
  await sleep(250);
  assert.ok((await exec('return storiesPreviewParts(storiesNoteById(arguments[0]).text, [], 600).length', [id])) > 1, 'the note has several parts');
  assert.equal(await exec('return storiesReadAsIs(storiesNoteById(arguments[0]))', [id]), false, 'not read');
  assert.deepEqual(await exec('return storiesReadyToSend([arguments[0]])', [id]), [], 'nothing is sendable');
  const listed = await app.invoke('story_sources_list');
  const kept = ((listed.ok && listed.ok.notes) || []).find((n) => n.id === id);
  assert.ok(kept && !kept.previewed_hash, 'the native side keeps no read hash');
  await exec('storiesCloseDrawer(); return true;');
});

it('screenshots: the set-aside toast and the agreements, in both themes', { skip: !process.env.TOLM_E2E_SHOTS }, async () => {
  // The toast as the board's "Not a story" leaves it, over the Ideas list.
  await exec("storiesOpen('ideas'); return true;");
  await waitFor(() => exec("return stories.screen === 'list' && !!document.querySelector('#stories-body .sty-list, #stories-body .sty-empty, #stories-body .sty-row')"), { what: 'the Ideas list' }).catch(() => {});
  await exec("storiesDismissedToast('i1', 'Offline upload queue'); return true;");
  await shot('toast-dismissed');
  await exec("storiesInbox().countdown.error = 'This idea can’t come back yet.'; storiesToast(storiesInbox().countdown); return true;");
  await shot('toast-dismissed-refused');
  await exec("storiesInbox().countdown = null; storiesToast(null); storiesOpen('sources'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-src')"), { what: 'Story sources' });
  await exec(
    `storiesSrc().snap.claude_available = true; storiesSrc().snap.codex_available = true;
     for (const a of ['writeup', 'group', 'story']) for (const g of ['claude', 'codex']) storageSet(storiesAgreementKey(a, g), 'yes');
     storiesInboxRender();
     const w = document.querySelector('.sty-src-where'); w.open = true; w.scrollIntoView(); return true;`,
  );
  await sleep(800);
  await shot('agreements');
});
