import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, page, settle, texts, toasts, deferred, V1 } from './views-kit.mjs';

const spaces = () => ({
  spaces: [
    { key: 'private', label: 'My notes', folders: [{ id: 'f/1', name: 'Hiring', color: 'mint', count: 2 }, { id: 'f2', name: 'Board', count: 0 }] },
    { key: 'workspace', label: 'Acme', folders: [{ id: 'w1', name: '<b>Launch</b>', count: 4 }] },
  ],
});
const folderPage = (extra = {}) => ({
  folder: { id: 'f/1', name: 'Hiring', space: 'private', count: 2, color: 'mint', can_manage: true, can_change_space: true, can_make_private: true, ...extra },
  items: [{ id: 'm1', title: 'Loop one', captured_at: '2026-05-01T10:00:00Z', ends_at: '2026-05-01T11:00:00Z', can_remove: true, added_by: 'Bea' }],
  people: [],
  others_item_count: 0,
});

function field(doc, sel) {
  return doc.querySelector('.folder-modal ' + sel);
}

function click(doc, sel) {
  const el = typeof sel === 'string' ? doc.querySelector(sel) : sel;
  assert.ok(el, 'no ' + sel);
  el.click();
}

test('New folder: a blank name stays open with its line; a name makes the folder and opens it', async () => {
  const { win, doc, fetch } = await viewsPage({
    routes: {
      ['POST ' + V1 + 'folders']: () => [201, { folder: { id: 'new/1', space: 'workspace' } }],
      ['GET ' + V1 + 'folders']: () => [200, spaces()],
      ['GET ' + V1 + 'folders/new%2F1']: () => [200, { folder: { id: 'new/1', name: 'Plans', space: 'workspace', count: 0 }, items: [] }],
    },
  });
  await page(win, 'refreshFolders()');
  page(win, "openNewFolderModal('workspace')");
  assert.equal(doc.querySelector('.folder-modal .am-title').textContent, 'New folder');
  assert.match(doc.querySelector('.folder-modal .ff-note').textContent, /^Everyone in the workspace will see this folder\./);
  field(doc, '.ff-name').value = '   ';
  click(doc, '.folder-modal .am-submit');
  assert.equal(field(doc, '.am-required').hidden, false);
  assert.equal(field(doc, '.am-required').textContent, 'Give the folder a name.');
  assert.equal(fetch.requests.filter((r) => r.method === 'POST').length, 0);
  field(doc, '.ff-name').value = ' Plans ';
  field(doc, '.ff-desc').value = '';
  click(doc, '.folder-modal .am-submit');
  await settle(5);
  const post = fetch.requests.find((r) => r.method === 'POST');
  assert.deepEqual(post.body, { name: 'Plans', space: 'workspace', icon: null, description: null });
  assert.equal(doc.querySelector('.folder-modal'), null);
  assert.equal(page(win, 'currentView'), 'folder');
  assert.equal(doc.querySelector('#folder-body .page-title').textContent, 'Plans');
});

test('the space notes and the failure words of New folder', async () => {
  for (const [space, note] of [
    ['private', 'Only you will see this folder.'],
    ['shared', 'Only you will see this folder until you share it. Choose who sees it from the folder’s Access tab on the web.'],
  ]) {
    const { win, doc } = await viewsPage({ routes: { ['POST ' + V1 + 'folders']: () => [422, space === 'private' ? { message: 'Name taken.' } : {}] } });
    page(win, `openNewFolderModal(${JSON.stringify(space)})`);
    assert.equal(field(doc, '.ff-note').textContent, note);
    field(doc, '.ff-name').value = 'X';
    click(doc, '.folder-modal .am-submit');
    await settle(5);
    assert.deepEqual(toasts(doc), [space === 'private' ? 'Name taken.' : 'Couldn’t make that folder.']);
    assert.equal(field(doc, '.ff-name').value, 'X', 'the dialog comes back with what was typed');
  }
});

test('the icon picker stores a tile, Use default empties it, and Escape closes only the popover', async () => {
  const { win, doc } = await viewsPage();
  page(win, "openNewFolderModal('private')");
  const btn = field(doc, '.ff-icon-btn');
  assert.equal(btn.getAttribute('aria-label'), 'Folder icon: Folder');
  btn.click();
  const pop = doc.querySelector('.folder-modal .fi-pop');
  assert.equal(pop.hidden, false);
  assert.deepEqual(texts(doc, '.fi-tile span'), ['Folder', 'Star', 'Briefcase', 'People', 'Rocket', 'Idea', 'Target', 'Flag']);
  click(doc, '.fi-tile[data-icon="rocket"]');
  assert.equal(field(doc, '.ff-icon').value, 'rocket');
  assert.equal(btn.getAttribute('aria-label'), 'Folder icon: Rocket');
  assert.equal(pop.hidden, true);
  assert.equal(doc.activeElement, btn);
  btn.click();
  assert.equal(doc.querySelector('.fi-tile[data-icon="rocket"]').getAttribute('aria-pressed'), 'true');
  pop.querySelector('.fi-tab').dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(pop.hidden, true);
  assert.ok(doc.querySelector('.folder-modal'), 'the dialog stays');
  btn.click();
  click(doc, '.fi-default');
  assert.equal(field(doc, '.ff-icon').value, '');
  assert.equal(btn.getAttribute('aria-label'), 'Folder icon: Folder');
});

test('the Emoji tab mounts the picker once from the bundle, and says so when it cannot load', async () => {
  const { win, doc } = await viewsPage();
  let loads = 0;
  win.loadEmojiPickerModule = () => {
    loads += 1;
    if (!win.customElements.get('emoji-picker')) {
      win.customElements.define('emoji-picker', class extends win.HTMLElement {
        connectedCallback() {
          if (!this.shadowRoot) this.attachShadow({ mode: 'open' });
        }
      });
    }
    return Promise.resolve();
  };
  page(win, "openNewFolderModal('private')");
  click(doc, '.folder-modal .ff-icon-btn');
  click(doc, '.fi-tab[data-pane="emoji"]');
  await settle(5);
  const picker = doc.querySelector('.fi-emoji emoji-picker');
  assert.ok(picker);
  assert.equal(picker.dataSource, '/vendor/emoji-picker-element/data.json');
  click(doc, '.fi-tab[data-pane="icons"]');
  click(doc, '.fi-tab[data-pane="emoji"]');
  await settle(5);
  assert.equal(doc.querySelectorAll('.fi-emoji emoji-picker').length, 1);
  picker.dispatchEvent(new win.CustomEvent('emoji-click', { detail: { unicode: '🦊' } }));
  assert.equal(field(doc, '.ff-icon').value, '🦊');
  assert.equal(field(doc, '.ff-icon-btn').getAttribute('aria-label'), 'Folder icon: 🦊');
  assert.equal(loads, 1);

  const other = await viewsPage();
  other.win.loadEmojiPickerModule = () => Promise.reject(new Error('no module'));
  page(other.win, "openNewFolderModal('private')");
  click(other.doc, '.folder-modal .ff-icon-btn');
  click(other.doc, '.fi-tab[data-pane="emoji"]');
  await settle(5);
  assert.equal(other.doc.querySelector('.fi-emoji').textContent, 'The emoji picker didn’t load. Pick an icon instead.');
});

test('moving a folder to My notes names what others added; to the workspace names it', async () => {
  const cases = [
    [1, 'to-private', 'Only you will see it. 1 meeting someone else added will be taken out.'],
    [3, 'to-private', 'Only you will see it. 3 meetings other people added will be taken out.'],
    [0, 'to-private', 'Only you will see it.'],
    [0, 'to-workspace', 'Everyone in Acme will see this folder’s name and description. Meetings stay as private as they are.'],
  ];
  for (const [others, action, message] of cases) {
    const { win, doc, fetch } = await viewsPage({
      routes: {
        ['GET ' + V1 + 'folders']: () => [200, spaces()],
        ['GET ' + V1 + 'folders/f%2F1']: () => [200, { ...folderPage({ space: action === 'to-private' ? 'workspace' : 'private' }), others_item_count: others }],
        ['PATCH ' + V1 + 'folders/f%2F1']: () => [200, {}],
      },
    });
    await page(win, 'refreshFolders()');
    await page(win, "openFolder('f/1')");
    click(doc, '#folder-body .fm-trigger');
    click(doc, `#folder-body [data-folder-action="${action}"]`);
    assert.equal(doc.querySelector('.folder-modal .am-message').textContent, message);
    click(doc, '.folder-modal .am-submit');
    await settle(5);
    assert.deepEqual(fetch.requests.find((r) => r.method === 'PATCH').body, { space: action === 'to-private' ? 'private' : 'workspace' });
  }
});

test('deleting the open folder lands on its space page without it while the re-read is still out', async () => {
  const reread = deferred();
  let reads = 0;
  const { win, doc } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'folders']: () => (++reads === 1 ? [200, spaces()] : reread()),
      ['GET ' + V1 + 'folders/f%2F1']: () => [200, folderPage()],
      ['DELETE ' + V1 + 'folders/f%2F1']: () => [200, {}],
    },
  });
  await page(win, 'refreshFolders()');
  await page(win, "openFolder('f/1')");
  click(doc, '#folder-body .fm-trigger');
  click(doc, '#folder-body [data-folder-action="delete"]');
  assert.equal(doc.querySelector('.folder-modal .am-title').textContent, 'Delete this folder?');
  assert.ok(doc.querySelector('.folder-modal .am-submit').classList.contains('am-submit-danger'));
  click(doc, '.folder-modal .am-submit');
  await settle(5);
  assert.equal(page(win, 'currentView'), 'meetings');
  assert.equal(page(win, 'captureSpace'), 'private');
  assert.deepEqual(texts(doc, '#space-folders .sf-name'), ['Board']);
  assert.equal(page(win, 'folderCurrent'), null);
  reread.answer(200, spaces());
});

test('taking a meeting out toasts and reopens; a refusal shows the service’s words', async () => {
  let status = 200;
  const { win, doc, fetch } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'folders']: () => [200, spaces()],
      ['GET ' + V1 + 'folders/f%2F1']: () => [200, folderPage()],
      ['DELETE ' + V1 + 'folders/f%2F1/items/m1']: () => [status, status === 200 ? {} : { message: 'Only Bea can take it out.' }],
    },
  });
  await page(win, "openFolder('f/1')");
  click(doc, '#folder-body .fr-trigger');
  click(doc, '#folder-body [data-folder-remove]');
  await settle(5);
  assert.deepEqual(toasts(doc), ['Taken out of the folder.']);
  assert.equal(fetch.requests.filter((r) => r.path === V1 + 'folders/f%2F1').length, 2, 'the folder is read again');
  status = 403;
  await page(win, "removeFromFolder('m1')");
  assert.equal(toasts(doc).at(-1), 'Only Bea can take it out.');
});

test('a drop files the meeting: "Added to", then "Already in"; nothing after a member change', async () => {
  let added = 1;
  const answer = deferred();
  const { win, doc } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'folders']: () => [200, spaces()],
      ['POST ' + V1 + 'folders/w1/items']: (req) => (req.body.meeting_id === 'late' ? answer() : [200, { added: added-- > 0 ? 1 : 0 }]),
    },
  });
  await page(win, 'refreshFolders()');
  await page(win, "dropMeetingOnFolder('w1', 'm1')");
  await page(win, "dropMeetingOnFolder('w1', 'm1')");
  assert.deepEqual(toasts(doc), ['Added to <b>Launch</b>.', 'Already in <b>Launch</b>.']);
  const late = page(win, "dropMeetingOnFolder('w1', 'late')");
  page(win, 'resetFolderState()');
  answer.answer(200, { added: 1 });
  await late;
  assert.equal(toasts(doc).length, 2);
});

test('drag: a pending or recap-only row does not drag; a row dropped on a folder sends the copy', async () => {
  const { win, doc, fetch } = await viewsPage({
    routes: { ['GET ' + V1 + 'folders']: () => [200, spaces()], ['POST ' + V1 + 'folders/f2/items']: () => [200, { added: 1 }] },
  });
  await page(win, 'refreshFolders()');
  page(win, "openFolderSpace('private')");
  const list = doc.getElementById('all-meetings');
  list.insertAdjacentHTML('beforeend', '<div class="note-row" data-id="ok-1"></div><div class="note-row pending" data-id="p1"></div><div class="note-row" data-id="r1" data-recap-url="https://x.test/r"></div>');
  const rows = Array.from(list.querySelectorAll('.note-row'));
  for (const row of rows) row.dispatchEvent(new win.MouseEvent('mousedown', { bubbles: true }));
  assert.deepEqual(rows.map((r) => r.draggable), [true, false, false]);
  // jsdom has no DataTransfer: a small stand-in carries the data.
  const dt = { data: {}, types: [], setData(k, v) { this.data[k] = v; this.types.push(k); }, getData(k) { return this.data[k] || ''; } };
  const fire = (el, type) => {
    const e = new win.Event(type, { bubbles: true, cancelable: true });
    e.dataTransfer = dt;
    el.dispatchEvent(e);
    return e;
  };
  assert.equal(fire(rows[1], 'dragstart').defaultPrevented, true);
  fire(rows[0], 'dragstart');
  assert.equal(dt.data['application/x-tolm-meeting'], 'ok-1');
  assert.equal(dt.effectAllowed, 'copy');
  const target = doc.querySelector('#space-folders .sf-row[data-folder="f2"]');
  assert.equal(fire(target, 'dragover').defaultPrevented, true);
  assert.ok(target.classList.contains('drop-target'));
  fire(target, 'drop');
  await settle(5);
  assert.deepEqual(fetch.requests.find((r) => r.method === 'POST').body, { meeting_id: 'ok-1' });
  assert.ok(!doc.querySelector('#space-folders .drop-target'));
  assert.deepEqual(toasts(doc), ['Added to Board.']);
});

const meetingFolders = (extra = {}) => ({
  folders: [
    { id: 'a', name: 'Mine', space: 'private', in: true, can_remove: true, auto_add: true },
    { id: 'b', name: '<img src=x onerror=alert(1)>', space: 'workspace', in: false, can_remove: true, auto_add: false },
    { id: 'c', name: 'Locked', space: 'shared', in: true, can_remove: false, auto_add: false },
  ],
  workspace_label: 'Acme',
  is_series: true,
  can_use_workspace: true,
  is_private: true,
  ...extra,
});

async function addToFolderPage(routes = {}, data = meetingFolders()) {
  const p = await viewsPage({ routes: { ['GET ' + V1 + 'meetings/m%2F1/folders']: () => [200, data], ['GET ' + V1 + 'folders']: () => [200, spaces()], ...routes } });
  await page(p.win, "openAddToFolderModal('m/1')");
  return p;
}

function row(doc, i) {
  return doc.querySelector(`.atf-row[data-i="${i}"]`);
}

function tick(win, box, on) {
  box.checked = on;
  box.dispatchEvent(new win.Event('change', { bubbles: true }));
}

test('Add to folder: rows, series ticks follow folder ticks, and the private-meeting note', async () => {
  const { win, doc } = await addToFolderPage();
  assert.equal(doc.querySelector('.folder-modal .am-title').textContent, 'Add to folder');
  assert.deepEqual(texts(doc, '.atf-name'), ['Mine', '<img src=x onerror=alert(1)>', 'Locked']);
  assert.equal(doc.querySelector('.atf-row img'), null);
  assert.deepEqual(texts(doc, '.atf-space'), ['My notes', 'Acme', 'Shared']);
  assert.equal(row(doc, 2).querySelector('.atf-tick').disabled, true, 'in it and not removable');
  assert.equal(row(doc, 1).querySelector('.atf-future-tick').getAttribute('aria-label'), 'Also add future meetings of this series to <img src=x onerror=alert(1)>');
  assert.deepEqual([0, 1].map((i) => row(doc, i).querySelector('.atf-future-tick').disabled), [false, true]);
  const note = doc.querySelector('.atf-note');
  assert.equal(note.textContent, 'Still only you can read it; the folder just keeps it in order.');
  assert.equal(note.hidden, false, 'the shared folder it is already in is ticked');
  tick(win, row(doc, 1).querySelector('.atf-tick'), true);
  assert.equal(row(doc, 1).querySelector('.atf-future-tick').disabled, false);
  tick(win, row(doc, 1).querySelector('.atf-tick'), false);
  assert.equal(row(doc, 1).querySelector('.atf-future-tick').disabled, true);
  const select = doc.querySelector('.atf-new-space');
  assert.deepEqual(Array.from(select.options, (o) => o.textContent), ['Just me (My notes)', 'Everyone in Acme']);
});

test('the note shows only for a workspace or shared choice', async () => {
  const { win, doc } = await addToFolderPage({}, meetingFolders({ folders: [{ id: 'a', name: 'Mine', space: 'private', in: false, can_remove: true }, { id: 'b', name: 'Team', space: 'workspace', in: false, can_remove: true }] }));
  const note = doc.querySelector('.atf-note');
  assert.equal(note.hidden, true);
  tick(win, row(doc, 0).querySelector('.atf-tick'), true);
  assert.equal(note.hidden, true);
  tick(win, row(doc, 1).querySelector('.atf-tick'), true);
  assert.equal(note.hidden, false);
  tick(win, row(doc, 1).querySelector('.atf-tick'), false);
  assert.equal(note.hidden, true);
  doc.querySelector('.atf-new').value = 'New one';
  doc.querySelector('.atf-new-space').value = 'workspace';
  doc.querySelector('.atf-new').dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(note.hidden, false);
});

test('saving the filing: an unchanged dialog sends nothing; changes go in order with the new folder last', async () => {
  const calm = await addToFolderPage();
  click(calm.doc, '.folder-modal .am-submit');
  await settle(5);
  assert.deepEqual(calm.fetch.requests.filter((r) => r.method !== 'GET'), []);
  assert.deepEqual(toasts(calm.doc), []);

  const ok = () => [200, { added: 1 }];
  const { win, doc, fetch } = await addToFolderPage({
    ['POST ' + V1 + 'folders/b/items']: ok,
    ['DELETE ' + V1 + 'folders/a/items/m%2F1']: () => [200, {}],
    ['PUT ' + V1 + 'folders/b/rules']: () => [200, {}],
    ['POST ' + V1 + 'folders']: () => [201, { folder: { id: 'n/1', space: 'private' } }],
    ['POST ' + V1 + 'folders/n%2F1/items']: ok,
    ['PUT ' + V1 + 'folders/n%2F1/rules']: () => [200, {}],
  });
  tick(win, row(doc, 0).querySelector('.atf-tick'), false);
  tick(win, row(doc, 1).querySelector('.atf-tick'), true);
  tick(win, row(doc, 1).querySelector('.atf-future-tick'), true);
  doc.querySelector('.atf-new').value = '  Loops ';
  doc.querySelector('.atf-new-future').checked = true;
  click(doc, '.folder-modal .am-submit');
  await settle(10);
  assert.deepEqual(
    fetch.requests.filter((r) => r.method !== 'GET').map((r) => [r.method, r.path, r.body]),
    [
      ['POST', V1 + 'folders', { name: 'Loops', space: 'private', icon: null, description: null }],
      ['DELETE', V1 + 'folders/a/items/m%2F1', undefined],
      ['POST', V1 + 'folders/b/items', { meeting_id: 'm/1' }],
      ['PUT', V1 + 'folders/b/rules', { meeting_id: 'm/1', on: true }],
      ['POST', V1 + 'folders/n%2F1/items', { meeting_id: 'm/1' }],
      ['PUT', V1 + 'folders/n%2F1/rules', { meeting_id: 'm/1', on: true }],
    ],
  );
  assert.deepEqual(toasts(doc), ['Folders saved.']);
});

test('the first failed write stops the rest; a failed load says so', async () => {
  const { win, doc, fetch } = await addToFolderPage({
    ['DELETE ' + V1 + 'folders/a/items/m%2F1']: () => [500, {}],
    ['POST ' + V1 + 'folders/b/items']: () => [200, { added: 1 }],
  });
  tick(win, row(doc, 0).querySelector('.atf-tick'), false);
  tick(win, row(doc, 1).querySelector('.atf-tick'), true);
  click(doc, '.folder-modal .am-submit');
  await settle(10);
  assert.deepEqual(fetch.requests.filter((r) => r.method !== 'GET').map((r) => r.method), ['DELETE']);
  assert.deepEqual(toasts(doc), ['Couldn’t save your folders.']);

  const failed = await viewsPage({ routes: { ['GET ' + V1 + 'meetings/m1/folders']: () => [500, {}] } });
  await page(failed.win, "openAddToFolderModal('m1')");
  assert.deepEqual(toasts(failed.doc), ['Couldn’t load your folders. Try again.']);
  assert.equal(failed.doc.querySelector('.folder-modal'), null);
});

test('the colour: Sand paints at once and PATCHes; a refusal puts the old colour back', async () => {
  let status = 200;
  const { win, doc, fetch } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'folders']: () => [200, spaces()],
      ['GET ' + V1 + 'folders/f%2F1']: () => [200, folderPage()],
      ['PATCH ' + V1 + 'folders/f%2F1']: () => [status, {}],
    },
  });
  await page(win, 'refreshFolders()');
  await page(win, "openFolder('f/1')");
  click(doc, '#folder-body .fp-color');
  assert.deepEqual(Array.from(doc.querySelectorAll('.fc-swatch'), (s) => s.getAttribute('aria-label')), ['Coral', 'Amber', 'Mint', 'Sky', 'Plum', 'Sand']);
  assert.equal(doc.querySelector('.fc-swatch[aria-checked="true"]').dataset.color, 'mint');
  click(doc, '.fc-swatch[data-color="sand"]');
  assert.ok(doc.querySelector('#folder-body .fp-color').classList.contains('fc-sand'), 'painted before the answer');
  await settle(5);
  assert.deepEqual(fetch.requests.find((r) => r.method === 'PATCH').body, { color: 'sand' });
  assert.equal(page(win, "folderSpaces[0].folders[0].color"), 'sand');
  status = 500;
  click(doc, '#folder-body .fp-color');
  click(doc, '.fc-swatch[data-color="plum"]');
  await settle(5);
  assert.ok(doc.querySelector('#folder-body .fp-color').classList.contains('fc-sand'));
  assert.deepEqual(toasts(doc), ['Couldn’t change the colour. Try again.']);
  click(doc, '#folder-body .fp-color');
  doc.querySelector('.fc-swatch').dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(doc.querySelector('.fc-pop'), null);
  assert.equal(doc.activeElement, doc.querySelector('#folder-body .fp-color'));
});

test('a folder the member may not manage has a plain tile and no menu; sign-out closes the dialogs', async () => {
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'folders/f%2F1']: () => [200, folderPage({ can_manage: false, can_change_space: false })] } });
  await page(win, "openFolder('f/1')");
  assert.equal(doc.querySelector('#folder-body .fp-color'), null);
  assert.equal(doc.querySelector('#folder-body .fm-trigger'), null);
  page(win, "openNewFolderModal('private')");
  page(win, 'resetFolderState()');
  assert.equal(doc.querySelector('.folder-modal'), null);
});

test('the folder menu offers what the member may do with this folder', async () => {
  const { win } = await viewsPage();
  const items = (f) => Array.from(page(win, `folderMenuHtml(${JSON.stringify(f)})`).matchAll(/data-folder-action="([a-z-]+)"/g), (m) => m[1]);
  const cases = [
    [{ space: 'private', can_manage: true, can_change_space: true }, ['edit', 'color', 'to-workspace', 'delete']],
    [{ space: 'workspace', can_manage: true, can_change_space: true, can_make_private: true }, ['edit', 'color', 'to-private', 'delete']],
    [{ space: 'workspace', can_manage: true, can_change_space: true, can_make_private: false }, ['edit', 'color', 'delete']],
    [{ space: 'shared', can_manage: false, can_change_space: false }, []],
  ];
  for (const [f, want] of cases) assert.deepEqual(items(f), want, JSON.stringify(f));
  assert.equal(page(win, "folderMenuHtml({ space: 'shared' })"), '', 'no menu without an item');
});

test('a drop’s re-read that lands after another folder was opened paints nothing; on the same folder it reopens it', async () => {
  const reread = deferred();
  const clients = deferred();
  let rereads = 0;
  const folder = (id, name) => ({ ...folderPage({ id, name, space: 'workspace' }), items: [] });
  const { win, doc, fetch } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'folders']: () => (++rereads > 1 ? reread() : [200, spaces()]),
      ['GET ' + V1 + 'folders/w1']: () => [200, folder('w1', 'Deals')],
      ['GET ' + V1 + 'folders/f2']: () => clients(),
      ['POST ' + V1 + 'folders/w1/items']: () => [200, { added: 1 }],
    },
  });
  await page(win, 'refreshFolders()');
  await page(win, "openFolder('w1')");
  const dropped = page(win, "dropMeetingOnFolder('w1', 'm1')");
  await settle(5);
  // The member opens Clients while the drop's re-read is still out.
  const opening = page(win, "openFolder('f2')");
  reread.answer(200, spaces());
  await dropped;
  clients.answer(200, folder('f2', 'Clients'));
  await opening;
  await settle(5);
  assert.equal(doc.querySelector('#folder-body .page-title').textContent, 'Clients');
  assert.equal(fetch.requests.filter((r) => r.path === V1 + 'folders/w1').length, 1, 'Deals is not read again');

  // Still on Deals when the re-read lands: Deals is read again.
  await page(win, "openFolder('w1')");
  await page(win, "dropMeetingOnFolder('w1', 'm2')");
  await settle(5);
  assert.equal(doc.querySelector('#folder-body .page-title').textContent, 'Deals');
  assert.equal(fetch.requests.filter((r) => r.path === V1 + 'folders/w1').length, 3);
});

test('a refused filing opens the dialog again with the ticks and the typed name; saving again sends only what is left', async () => {
  const cases = [
    // [where the refusal lands, the new folder name shown after it]
    ['the new folder', 'Loops'],
    ['the new folder’s filing', ''],
  ];
  for (const [refused, nameAfter] of cases) {
    let refuse = true;
    const no = (ok) => () => (refuse ? [500, { message: 'Busy' }] : ok);
    const { win, doc, fetch } = await addToFolderPage({
      ['DELETE ' + V1 + 'folders/a/items/m%2F1']: () => [200, {}],
      ['POST ' + V1 + 'folders/b/items']: () => [200, { added: 1 }],
      ['POST ' + V1 + 'folders']: refused === 'the new folder' ? no([201, { folder: { id: 'n1' } }]) : () => [201, { folder: { id: 'n1' } }],
      ['POST ' + V1 + 'folders/n1/items']: no([200, { added: 1 }]),
      ['PUT ' + V1 + 'folders/n1/rules']: () => [200, {}],
    });
    tick(win, row(doc, 0).querySelector('.atf-tick'), false);
    tick(win, row(doc, 1).querySelector('.atf-tick'), true);
    doc.querySelector('.atf-new').value = 'Loops';
    doc.querySelector('.atf-new-space').value = 'workspace';
    click(doc, '.folder-modal .am-submit');
    await settle(10);
    assert.equal(doc.querySelectorAll('.folder-modal').length, 1, refused);
    assert.deepEqual([0, 1].map((i) => row(doc, i).querySelector('.atf-tick').checked), [false, true], refused);
    assert.equal(doc.querySelector('.atf-new').value, nameAfter, refused);
    if (nameAfter) assert.equal(doc.querySelector('.atf-new-space').value, 'workspace');
    else assert.equal(row(doc, 3).querySelector('.atf-tick').checked, true, 'the made folder is listed, ticked');
    refuse = false;
    const before = fetch.requests.length;
    click(doc, '.folder-modal .am-submit');
    await settle(10);
    const again = fetch.requests.slice(before).filter((r) => r.method !== 'GET').map((r) => r.method + ' ' + r.path);
    assert.equal(again.filter((x) => x === 'POST ' + V1 + 'folders').length, nameAfter ? 1 : 0, refused + ': the folder is made once');
    assert.ok(again.includes('POST ' + V1 + 'folders/n1/items'), refused);
    const all = fetch.requests.filter((r) => r.method !== 'GET').map((r) => r.method + ' ' + r.path);
    for (const once of ['DELETE ' + V1 + 'folders/a/items/m%2F1', 'POST ' + V1 + 'folders/b/items']) {
      assert.equal(all.filter((x) => x === once).length, 1, refused + ': ' + once + ' goes once');
    }
    assert.equal(toasts(doc).at(-1), 'Folders saved.');
  }
});

test('late folder answers: an older colour that fails never repaints over a newer one; a delete answered after the member moved on keeps them where they are', async () => {
  const sand = deferred();
  const del = deferred();
  const { win, doc } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'folders']: () => [200, spaces()],
      ['GET ' + V1 + 'folders/f%2F1']: () => [200, folderPage()],
      ['PATCH ' + V1 + 'folders/f%2F1']: (r) => (r.body.color === 'sand' ? sand() : [200, {}]),
      ['DELETE ' + V1 + 'folders/f%2F1']: del,
    },
  });
  await page(win, 'refreshFolders()');
  await page(win, "openFolder('f/1')");
  click(doc, '#folder-body .fp-color');
  click(doc, '.fc-swatch[data-color="sand"]');
  click(doc, '#folder-body .fp-color');
  click(doc, '.fc-swatch[data-color="plum"]');
  await settle(5);
  sand.answer(500, {});
  await settle(10);
  assert.ok(doc.querySelector('#folder-body .fp-color').classList.contains('fc-plum'));
  assert.equal(page(win, 'folderSpaces[0].folders[0].color'), 'plum');
  assert.deepEqual(toasts(doc), ['Couldn’t change the colour. Try again.']);

  click(doc, '#folder-body .fm-trigger');
  click(doc, '#folder-body [data-folder-action="delete"]');
  click(doc, '.folder-modal .am-submit');
  await settle(5);
  page(win, "switchView('home')");
  del.answer(200, {});
  await settle(10);
  assert.equal(page(win, 'currentView'), 'home');
});
