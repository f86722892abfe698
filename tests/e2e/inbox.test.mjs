// The Story sources inbox through the real program and its native
// story-sources commands, against the fake service: the member's seed lands
// in the inbox, is read in the drawer, goes through the confirm sheet and,
// after the countdown, exactly the native upload payload reaches the
// service and the note leaves this computer's inbox. Undo sends nothing.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { storySourcesReady, typeSeedIntoInbox } from './lib/story-sources.mjs';
import { startFakeService, DEFAULT_MEMBER } from './fake-service.mjs';

const TENANT = '01HZZZZZZZZZZZZZZZZZZZZZZ0';
const MEMBER = '01HZZZZZZZZZZZZZZZZZZZZZZ1';
let svc;
let app;

const exec = (s, a) => app.exec(s, a || []);

function saveSeed(title) {
  return typeSeedIntoInbox(app, exec, title, 'Moved the upload queue to disk so nothing is lost offline.', 'People lost notes on trains.');
}

before(async () => {
  const dirs = makeDirs('inbox');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const member = { ...DEFAULT_MEMBER, id: MEMBER, tenant_id: TENANT, capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true, story_sources: true } };
  app = await launchSignedIn(svc, { name: 'inbox', member, dirs });
  await storySourcesReady(exec);
  await exec("storiesOpen('sources'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-src')"), { what: 'Story sources' });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

it('a note read in the drawer is sent after the countdown, exactly as the native side prepared it', async () => {
  const id = await saveSeed('Offline upload queue');
  await exec("document.querySelector('[data-src-open=\"' + arguments[0] + '\"]').click(); return true;", [id]);
  await waitFor(() => exec('return storiesReadAsIs(storiesNoteById(arguments[0]))', [id]), { what: 'the note read in the drawer', timeout: 20000 });
  await exec("document.querySelector('[data-act=\"src-drawer-send\"]').click(); return true;");
  await waitFor(() => exec("const b = document.querySelector('[data-act=\"src-confirm-send\"]'); return b && !b.disabled"), { what: 'Send enabled in the sheet' });
  await exec("document.querySelector('[data-act=\"src-confirm-send\"]').click(); return true;");
  await sleep(3000);
  assert.equal(svc.model.inbox.uploaded.size, 0, 'nothing goes before the countdown ends');
  await waitFor(() => svc.model.inbox.uploaded.size === 1, { what: 'the upload', timeout: 20000 });
  const item = svc.model.inbox.uploaded.get(id);
  assert.ok(item, 'the item carries the note id as its hash');
  assert.equal(item.title, 'Offline upload queue');
  assert.match(item.body, /upload queue to disk/);
  await waitFor(() => exec('return !storiesMacNotes().some((n) => n.id === arguments[0])', [id]), { what: 'the note to leave the inbox' });
  assert.equal(await exec("return document.querySelector('#sty-src-toast .sty-src-toast-text').textContent"), 'Sent 1');
});

it('Undo during the countdown sends nothing and keeps the note', async () => {
  const id = await saveSeed('Calendar sync clock');
  await exec("document.querySelector('[data-src-open=\"' + arguments[0] + '\"]').click(); return true;", [id]);
  await waitFor(() => exec('return storiesReadAsIs(storiesNoteById(arguments[0]))', [id]), { what: 'the note read', timeout: 20000 });
  await exec("storiesOpenConfirm([arguments[0]]); return true;", [id]);
  await waitFor(() => exec("const b = document.querySelector('[data-act=\"src-confirm-send\"]'); return b && !b.disabled"), { what: 'Send enabled' });
  const before = svc.requests.filter((r) => r.path === '/api/desktop/v1/stories/work-notes').length;
  await exec("document.querySelector('[data-act=\"src-confirm-send\"]').click(); return true;");
  await sleep(1000);
  await exec("document.querySelector('#sty-src-toast [data-toast-act=\"undo\"]').click(); return true;");
  await sleep(11000);
  assert.equal(svc.requests.filter((r) => r.path === '/api/desktop/v1/stories/work-notes').length, before);
  assert.equal(await exec('return storiesMacNotes().some((n) => n.id === arguments[0])', [id]), true);
});
