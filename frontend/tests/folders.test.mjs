import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, V1 } from './views-kit.mjs';

const spaces = { spaces: [{ key: 'private', label: 'My notes', folders: [{ id: 'f/1', name: '<i>Hiring</i>', icon: '🚀', color: 'nope', count: 3 }] }, { key: 'workspace', label: 'Acme', folders: [] }] };
const folder = (extra = {}) => ({
  folder: { id: 'f/1', name: 'Hiring', space: 'private', count: 40 },
  items: [{ id: 'm1', title: 'Loop one', captured_at: '2026-05-01T10:00:00Z', ends_at: '2026-05-01T11:00:00Z', attendee_user_ids: ['u2'] }],
  people: [{ user_id: 'me-1', name: 'Me Myself', meetings: 9 }, { user_id: 'u2', name: 'Bea Ortiz', meetings: 1 }, { user_id: 'u3', name: 'Cy Park', meetings: 1 }],
  next_page: 'p2',
  ...extra,
});

test('a 403 on spaces hides the block; an answer lists them and a space page shows its folders', async () => {
  let status = 403;
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'folders']: () => [status, spaces] } });
  doc.getElementById('nav-spaces').hidden = false;
  await page(win, 'refreshFolders()');
  assert.equal(doc.getElementById('nav-spaces').hidden, true);
  status = 200;
  await page(win, 'refreshFolders()');
  assert.deepEqual(texts(doc, '#nav-spaces .space-row [data-verbatim]'), ['My notes', 'Acme']);
  page(win, "openFolderSpace('private')");
  assert.equal(doc.querySelector('section[data-view="meetings"] .page-title').textContent, 'My notes');
  assert.equal(doc.querySelector('.sf-name').textContent, '<i>Hiring</i>');
  assert.ok(doc.querySelector('.sf-icon').classList.contains('fc-coral'), 'an unknown colour reads as coral');
  assert.equal(page(win, 'captureFilter'), 'private');
  // The space's row is current only while its page (or one of its folders) shows.
  const current = () => texts(doc, '#nav-spaces .space-row[aria-current="true"] [data-verbatim]');
  assert.deepEqual(current(), ['My notes']);
  page(win, "switchView('actions')");
  assert.deepEqual(current(), []);
  // A later refusal hides the block for good: no repaint brings it back.
  status = 403;
  await page(win, 'refreshFolders()');
  page(win, "openFolderSpaceOrList('private'); renderSpaceFolders()");
  assert.equal(doc.getElementById('nav-spaces').hidden, true);
});

test('the folder page: never the member in People, a filter with no match keeps Show more', async () => {
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'folders/f%2F1']: () => [200, folder()] } });
  await page(win, "openFolder('f/1')");
  assert.deepEqual(texts(doc, '.fp-name'), ['Bea', 'Cy'], 'ties keep the service’s order; the member is left out');
  doc.querySelector('.fp-person[data-person="u3"]').click();
  await settle(1);
  assert.equal(doc.querySelector('#folder-body .empty-line').textContent, 'None of the meetings shown so far include Cy Park.');
  assert.equal(doc.querySelector('.fp-more').textContent, 'Show more');
});

test('the folder page keys its row tiles with the recorded legend while rows show', async () => {
  const cases = [
    { name: 'rows', body: folder(), legend: ['Recorded', 'Not recorded'] },
    { name: 'no rows', body: folder({ items: [], next_page: null }), legend: [] },
  ];
  for (const c of cases) {
    const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'folders/f%2F1']: () => [200, c.body] } });
    await page(win, "openFolder('f/1')");
    assert.deepEqual(texts(doc, '#folder-body .rec-legend-item'), c.legend, c.name);
    if (c.legend.length) {
      assert.ok(doc.querySelector('#folder-body .rec-legend-item:first-child .row-tile.tile-rec'), 'the mint tile');
      assert.ok(doc.querySelector('#folder-body .rec-legend-item:last-child .row-tile.tile-hollow'), 'the hollow tile');
    }
  }
});

test('a gone folder says so and reads the spaces again', async () => {
  const { win, doc, fetch } = await viewsPage({ routes: { ['GET ' + V1 + 'folders/gone']: () => [404, {}], ['GET ' + V1 + 'folders']: () => [200, spaces] } });
  await page(win, "openFolder('gone')");
  await settle(5);
  assert.equal(doc.querySelector('#folder-body .detail-shell-line').textContent, 'This folder isn’t available.');
  assert.ok(fetch.requests.some((r) => r.path === V1 + 'folders'));
});

test('person tints are stable by id', async () => {
  const { win } = await viewsPage();
  const t = (id) => page(win, `personTint({ user_id: ${JSON.stringify(id)} })`);
  assert.equal(t('u2'), t('u2'));
  assert.ok(['coral', 'amber', 'mint', 'sky', 'plum'].includes(t('someone')));
  assert.equal(page(win, "personTint({ name: 'a' })"), ['coral', 'amber', 'mint', 'sky', 'plum'][97 % 5]);
});

test('the space lines and the folder eyebrow in their default words', async () => {
  const { win, doc } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'folders']: () => [200, { spaces: [...spaces.spaces, { key: 'shared', label: 'Shared', folders: [] }] }],
      ['GET ' + V1 + 'folders/w9']: () => [200, folder({ folder: { id: 'w9', name: 'Deals', space: 'workspace', count: 60 }, people: [] })],
    },
  });
  page(win, "audienceWorkspace = 'Acme'");
  await page(win, 'refreshFolders()');
  const line = (key) => {
    page(win, `openFolderSpace('${key}')`);
    return doc.querySelector('section[data-view="meetings"] .space-sub').textContent;
  };
  assert.deepEqual(['private', 'shared', 'workspace'].map(line), [
    "Only you. Folders sort meetings; they don't change who can see them.",
    "You and people you choose. Folders sort meetings; they don't change who can see them.",
    "Everyone in Acme. Folders sort meetings; they don't change who can see them.",
  ]);
  await page(win, "openFolder('w9')");
  assert.equal(doc.querySelector('#folder-body .eyebrow').textContent, 'Acme folder · 60 meetings');
});

test('overlapping reads: only the newest paints the spaces and the workspace’s shared list', async () => {
  const withNew = { spaces: [{ key: 'private', label: 'My notes', folders: [{ id: 'f1', name: 'Old' }, { id: 'f2', name: 'Just made' }] }, { key: 'workspace', label: 'Acme', folders: [] }] };
  const before = { spaces: [{ key: 'private', label: 'My notes', folders: [{ id: 'f1', name: 'Old' }] }, { key: 'workspace', label: 'Acme', folders: [] }] };
  const reads = { folders: [deferred(), deferred()], everyone: [deferred(), deferred()] };
  const n = { folders: 0, everyone: 0 };
  const { win, doc } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'folders']: () => reads.folders[n.folders++](),
      ['GET ' + V1 + 'meetings/shared-with-workspace']: () => reads.everyone[n.everyone++](),
    },
  });
  // The spaces: an older read (sent on focus) lands after the one sent after a folder was made.
  const first = page(win, 'refreshFolders()');
  const second = page(win, 'refreshFolders()');
  reads.folders[1].answer(200, withNew);
  await second;
  reads.folders[0].answer(200, before);
  await first;
  page(win, "openFolderSpace('private')");
  assert.deepEqual(texts(doc, '#space-folders .sf-name'), ['Old', 'Just made']);
  // The workspace's list: the space page drawn twice, the older answer last.
  page(win, "openFolderSpace('workspace'); renderSpaceFolders()");
  reads.everyone[1].answer(200, { items: [{ id: 'n', title: 'Newer list', readable: true }] });
  await settle(3);
  reads.everyone[0].answer(200, { items: [{ id: 'o', title: 'Older list', readable: true }] });
  await settle(3);
  assert.deepEqual(texts(doc, '#space-folders .sf-ev [data-verbatim]'), ['Newer list']);
});
