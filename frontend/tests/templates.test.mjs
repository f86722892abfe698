import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, page, settle, texts, V1 } from './views-kit.mjs';

test('the outline a template seeds always ends with Talking points, once', async () => {
  const { win } = await viewsPage();
  const seed = (sections) => page(win, `agendaSeed(${JSON.stringify(sections)})`);
  assert.equal(seed([]), '');
  assert.equal(seed([{ title: 'Wins', prompts: ['One', 'Two'] }, { title: ' Talking Points ' }]), '# Wins\n- One\n- Two\n\n# Talking Points\n');
  assert.equal(seed([{ title: 'Blockers' }]), '# Blockers\n\n# Talking points\n');
  assert.equal(seed(['Agenda']), '# Agenda\n\n# Talking points\n');
  assert.equal(seed([{ title: '', prompts: 'not a list' }]), '');
});

test('template tiles are initials, never emoji', async () => {
  const { win } = await viewsPage();
  const cases = [['1:1 with Sam', '1:1'], ['Team sync', 'TS'], ['standup', 'ST'], ['🎯 Focus review', 'FR'], ['', '·'], ['12345 plan', '123'], ['3rd', '3'], ['Ünïcode ñame', 'ÜÑ']];
  for (const [name, want] of cases) assert.equal(page(win, `tileInitials(${JSON.stringify(name)})`), want, name);
});

test('applying a template never overwrites what the member wrote, and swaps an untouched one', async () => {
  const { win, doc } = await viewsPage();
  page(win, "templates = [{ id: 1, name: 'Standup', sections: [{ title: 'Yesterday' }] }, { id: 2, name: 'Retro', sections: [{ title: 'Went well' }] }]");
  const notes = doc.getElementById('note-body');
  // The notes field is a text area.
  const title = doc.getElementById('rec-title');
  title.value = 'My own title';
  page(win, 'applyTemplate(1)');
  assert.equal(title.value, 'My own title');
  assert.equal(notes.value, '# Yesterday\n\n# Talking points\n');
  page(win, 'applyTemplate(2)');
  assert.equal(notes.value, '# Went well\n\n# Talking points\n', 'an untouched outline is swapped');
  notes.value += 'my words';
  page(win, 'applyTemplate(1)');
  assert.ok(notes.value.endsWith('my words'));
  title.value = '';
  page(win, 'applyTemplate(1)');
  page(win, 'applyTemplate(2)');
  assert.equal(title.value, 'Retro');
});

test('the "/" menu opens only at a line start, filters, and closes on a long query', async () => {
  const { win } = await viewsPage();
  const q = (before) => page(win, `slashQuery(${JSON.stringify(before)})`);
  assert.equal(q('/'), '');
  assert.equal(q('notes\n/1:1'), '1:1');
  assert.equal(q('in the middle /st'), null);
  assert.equal(q('/a/b'), null);
  assert.equal(q('/' + 'x'.repeat(41)), null);
  assert.equal(q('/' + 'x'.repeat(40)), 'x'.repeat(40));
});

test('useTemplate goes through the composer and does nothing when it refuses', async () => {
  const opened = [];
  let allow = true;
  const { win, doc } = await viewsPage({
    afterScripts: (w) => {
      w.openEditor = (kind, rec) => (opened.push([kind, rec]), allow);
    },
  });
  page(win, "templates = [{ id: 't1', name: 'Interview', sections: [{ title: 'Intro' }] }]");
  assert.equal(page(win, "useTemplate('t1')"), true);
  assert.deepEqual(opened, [['note', true]]);
  assert.equal(doc.getElementById('rec-title').value, 'Interview');
  allow = false;
  doc.getElementById('rec-title').value = '';
  assert.equal(page(win, "useTemplate('t1')"), false);
  assert.equal(doc.getElementById('rec-title').value, '');
});

test('the Templates tab: yours, the workspace’s, and the library by category', async () => {
  const list = [
    { id: 1, name: 'Mine', scope: 'mine', duration_minutes: 30, sections: [{ title: 'a' }] },
    { id: 2, name: 'Shared one', scope: 'workspace', sections: ['a', 'b'] },
    { id: 3, name: 'Lib B', scope: 'library', category: 'b', category_label: 'Bees', category_blurb: 'Buzz' },
    { id: 4, name: 'Lib A', scope: 'library', category: 'a', category_label: 'Ays' },
  ];
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'templates']: () => [200, { templates: list, category_order: ['a', 'b', 'zzz'] }] } });
  await page(win, 'refreshTemplates()');
  assert.deepEqual(texts(doc, '.tpl-yours .tpl-meta'), ['30 min · 1 section']);
  assert.equal(doc.querySelector('.tpl-shared .pane-title').textContent, 'Shared by your workspace');
  assert.equal(doc.querySelector('.tpl-shared .pane-count').textContent, '1 template');
  assert.deepEqual(texts(doc, '.tpl-group-title'), ['Ays', 'Bees']);
  assert.equal(doc.querySelector('.tpl-lib-head .pane-count').textContent, '2 starter agendas');
  page(win, "setTemplateCategory('b')");
  assert.deepEqual(texts(doc, '.tpl-group-title'), ['Bees']);
  // The workspace's name comes from its space, once the spaces are read.
  const spaceLists = [
    [[{ key: 'private', label: 'My notes' }, { key: 'workspace', label: 'Acme <Labs>' }], 'Shared by Acme <Labs>'],
    [[{ key: 'workspace', label: '  ' }], 'Shared by your workspace'],
    [[{ key: 'shared', label: 'Shared' }], 'Shared by your workspace'],
  ];
  for (const [spaces, want] of spaceLists) {
    win.fetch = async () => new win.Response(JSON.stringify({ spaces }), { status: 200, headers: { 'Content-Type': 'application/json' } });
    page(win, "currentView = 'templates'");
    await page(win, 'refreshFolders()');
    assert.equal(doc.querySelector('.tpl-shared .pane-title').textContent, want, JSON.stringify(spaces));
  }
  page(win, "templates = templates.filter((t) => t.scope !== 'mine'); renderTemplatesView()");
  assert.equal(doc.querySelector('.tpl-none p').textContent, 'You haven’t built a private template yet. Start from any card below and make it yours.');
});
