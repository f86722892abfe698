import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const M = (id) => V1 + 'meetings/' + encodeURIComponent(id);
const ai = (id, extra = {}) => ({ id, body: 'Item ' + id, status: 'open', created_at: '2026-05-10T09:00:00Z', comments: [], ...extra });

async function card(items, routes = {}, extra = {}) {
  const r = { id: 'm1', title: 'Planning', captured_at: '2026-05-14T09:00:00Z', visibility: 'workspace', talking_points: [], sections: [], action_items: items, ...extra };
  const p = await viewsPage({ routes: { ['GET ' + M('m1')]: () => [200, r], ...routes } });
  await page(p.win, "openCapture('m1')");
  await settle(10);
  return p;
}

const ids = (doc) => Array.from(doc.querySelectorAll('#detail-actions .ag-block'), (b) => b.getAttribute('data-id'));
const row = (doc, id) => doc.querySelector(`#detail-actions .ag-block[data-id="${id}"]`);
const bulkButtons = (doc) => texts(doc, '#detail-actions .ai-bulk button');

test('the list: owner words, dates, an empty card, and text from others kept as text', async () => {
  const { doc } = await card([
    ai('a1', { owner: { id: 'u2', name: 'Bea Kim' }, due_at: '2026-06-03T00:00:00Z' }),
    ai('a2', { status: 'done', done_at: '2026-05-12T10:00:00Z', owner_text: 'For <img src=x onerror=alert(1)>' }),
    ai('a3', { body: '<script>alert(1)</script>', status: 'dropped' }),
  ]);
  assert.deepEqual(ids(doc), ['a1', 'a2'], 'dropped items are not shown');
  assert.match(row(doc, 'a1').querySelector('.ag-meta').textContent, /^Bea Kim · 10 May · due 3 Jun/);
  assert.match(row(doc, 'a2').querySelector('.ag-meta').textContent, /^For <img src=x onerror=alert\(1\)> · 10 May · done 12 May/);
  assert.equal(doc.querySelector('#detail-actions img'), null);
  assert.equal(doc.querySelector('.detail-actions-card .pane-count').textContent, '2');
  assert.ok(doc.querySelector('.detail-actions-card .js-ai-select'));
  const empty = await card([ai('x', { owner: null })]);
  assert.match(row(empty.doc, 'x').querySelector('.ag-meta').textContent, /^Unassigned/);
  assert.equal(empty.doc.querySelector('.detail-actions-card .js-ai-select'), null, 'one item: nothing to select');
  const none = await card([]);
  assert.equal(none.doc.querySelector('#detail-actions .ag-empty').textContent, 'No action items yet.');
});

test('ticking: rolls back when refused; a colleague’s item never refetches the member’s list', async () => {
  let answer = () => [500, {}];
  const { win, doc, fetch } = await card([ai('a1', { owner: { id: 'u2', name: 'Bea' } })], { ['PATCH ' + V1 + 'action-items/a1']: () => answer() });
  const check = () => row(doc, 'a1').querySelector('.ai-dcheck');
  check().click();
  assert.equal(check().getAttribute('aria-checked'), 'true');
  await settle(10);
  assert.equal(check().getAttribute('aria-checked'), 'false');
  assert.equal(toasts(doc).at(-1), 'Couldn’t update that action item — try again.');
  answer = () => [200, { id: 'a1', status: 'done', owner: { id: 'u2', name: 'Bea' } }];
  check().click();
  await settle(10);
  assert.equal(check().getAttribute('aria-checked'), 'true');
  assert.equal(fetch.requests.filter((r) => r.path === V1 + 'action-items').length, 0, 'no whole-list read');
  assert.equal(fetch.requests.filter((r) => r.method === 'PATCH').length, 2, 'the page-wide check-off handler did not also write');
  assert.equal(page(win, 'detailActions[0].status'), 'done');
});

test('two quick ticks of an item: a failed write goes back only while it is the newest', async () => {
  const cases = [
    { name: 'both fail, first lands first', answers: [500, 500], order: [0, 1], checked: 'false' },
    { name: 'the first lands, the second fails', answers: [200, 500], order: [0, 1], checked: 'true' },
    { name: 'the first fails, the second lands', answers: [500, 200], order: [0, 1], checked: 'false' },
  ];
  for (const c of cases) {
    const held = [];
    const { doc } = await card([ai('a1')], { ['PATCH ' + V1 + 'action-items/a1']: (req) => { const d = deferred(); held.push({ d, done: req.body.done }); return d(); } });
    const check = () => row(doc, 'a1').querySelector('.ai-dcheck');
    check().click();
    check().click();
    await settle(5);
    for (const i of c.order) {
      held[i].d.answer(c.answers[i], { id: 'a1', status: held[i].done ? 'done' : 'open' });
      await settle(5);
    }
    assert.equal(check().getAttribute('aria-checked'), c.checked, c.name);
  }
});

test('adding, editing and dropping each roll back on failure', async () => {
  const { win, doc, fetch } = await card([ai('a1'), ai('a2', { due_at: '2026-06-01T00:00:00Z' }), ai('a3')], {
    ['POST ' + M('m1') + '/action-items']: () => [500, {}],
    ['PATCH ' + V1 + 'action-items/a2']: () => new Error('offline'),
    ['DELETE ' + V1 + 'action-items/a2']: () => [500, {}],
  });
  doc.getElementById('ai-add-input').innerHTML = 'Ship it';
  doc.getElementById('ai-add-btn').click();
  assert.deepEqual(ids(doc), ['a1', 'a2', 'a3', page(win, 'detailActions[3].id')]);
  await settle(10);
  assert.deepEqual(ids(doc), ['a1', 'a2', 'a3']);
  assert.equal(toasts(doc).at(-1), 'Couldn’t add that action item — try again.');
  assert.equal(doc.getElementById('ai-add-input').innerHTML, 'Ship it', 'the composer keeps the text');

  row(doc, 'a2').querySelector('[data-ai-tool="edit"]').click();
  assert.equal(row(doc, 'a2').querySelector('.ai-edit-due').value, '2026-06-01');
  row(doc, 'a2').querySelector('.ai-edit-due').value = '';
  row(doc, 'a2').querySelector('.rc-region').innerHTML = 'Renamed';
  row(doc, 'a2').querySelector('.ag-edit-save').click();
  assert.ok(row(doc, 'a2').classList.contains('is-pending'));
  assert.equal(row(doc, 'a2').querySelector('.ag-body').textContent, 'Renamed');
  await settle(10);
  assert.deepEqual(fetch.requests.filter((r) => r.method === 'PATCH').at(-1).body, { due_at: null, body: 'Renamed' });
  assert.equal(toasts(doc).at(-1), 'Offline — couldn’t save.');
  assert.equal(row(doc, 'a2').querySelector('.rc-region').innerHTML, 'Renamed', 'the editor reopens with the words typed');
  assert.equal(row(doc, 'a2').querySelector('.ai-edit-due').value, '', 'and the due date chosen');
  row(doc, 'a2').querySelector('.ag-edit-cancel').click();
  assert.equal(row(doc, 'a2').querySelector('.ag-body').textContent, 'Item a2');

  row(doc, 'a2').querySelector('[data-ai-tool="drop"]').click();
  assert.deepEqual(ids(doc), ['a1', 'a3']);
  await settle(10);
  assert.deepEqual(ids(doc), ['a1', 'a2', 'a3'], 'back at its former index');
  assert.equal(toasts(doc).at(-1), 'Couldn’t drop that item — try again.');
});

test('the reassign picker lists the meeting’s participants only and saves the pick', async () => {
  let owners = () => [200, { people: [{ id: 'u2', name: 'Bea Kim', email: 'bea@x.io' }, { id: 'u3', name: 'Cy Ode', email: 'cy@x.io' }] }];
  const saves = [];
  const { win, doc, fetch } = await card([ai('a1', { owner: null })], {
    ['GET ' + V1 + 'action-items/a1/owners']: () => owners(),
    ['PATCH ' + V1 + 'action-items/a1']: (req) => (saves.push(req.body), [200, { id: 'a1', status: 'open', owner: { id: 'u3', name: 'Cy Ode' } }]),
  });
  row(doc, 'a1').querySelector('[data-ai-tool="reassign"]').click();
  const picker = row(doc, 'a1').querySelector('.owner-picker');
  assert.equal(picker.querySelector('.op-results').textContent, 'Loading participants…');
  await settle(10);
  assert.deepEqual(texts(doc, '.op-row > span:first-child'), ['Bea Kim', 'Cy Ode']);
  const q = picker.querySelector('.op-q');
  q.value = 'CY@';
  q.dispatchEvent(new win.Event('input'));
  assert.deepEqual(texts(doc, '.op-row > span:first-child'), ['Cy Ode']);
  q.value = 'zed';
  q.dispatchEvent(new win.Event('input'));
  assert.equal(picker.querySelector('.op-results').textContent, 'No one on this meeting matches.');
  assert.equal(fetch.requests.filter((r) => r.path.startsWith(V1 + 'people')).length, 0, 'never the directory');
  q.value = '';
  q.dispatchEvent(new win.Event('input'));
  doc.querySelectorAll('.op-row')[1].click();
  assert.match(row(doc, 'a1').querySelector('.ag-meta').textContent, /^Cy Ode/, 'the new owner shows at once');
  await settle(10);
  assert.deepEqual(saves, [{ owner_user_id: 'u3' }]);

  for (const [route, line] of [[() => new Error('offline'), 'Offline — couldn’t load participants.'], [() => [200, { people: [] }], 'No participants on this meeting yet.']]) {
    owners = route;
    row(doc, 'a1').querySelector('[data-ai-tool="reassign"]').click();
    await settle(10);
    assert.equal(row(doc, 'a1').querySelector('.op-results').textContent, line);
    assert.equal(row(doc, 'a1').querySelectorAll('.owner-picker').length, 1, 'one picker per row');
  }
});

test('the private note: shown for the member’s own private meeting, not for someone else’s', async () => {
  const cases = [
    [{ private: true, meeting_id: 'm1', others: 2, can_share: true }, /Share it with the 2 other people on it/, true],
    [{ private: true, meeting_id: 'm1', others: 0, can_share: true }, /^This meeting is private, so its action items stay with you\.$/, false],
    [{ private: true, meeting_id: 'm1', others: 3, can_share: false }, /merged into a shared meeting/, false],
    [{ private: true, others: 2, can_share: true }, /^$/, false],
  ];
  for (const [extra, note, button] of cases) {
    const { doc } = await card([ai('a1')], { ['GET ' + V1 + 'action-items/a1/owners']: () => [200, { people: [], ...extra }] });
    row(doc, 'a1').querySelector('[data-ai-tool="reassign"]').click();
    await settle(10);
    assert.match(row(doc, 'a1').querySelector('.op-note').textContent.replace(/Share with the people on this meeting$/, ''), note);
    assert.equal(!!row(doc, 'a1').querySelector('.op-share'), button);
  }
});

test('bulk: 230 picks go in turns of 100, 100 and 30 and the toast totals them', async () => {
  const items = Array.from({ length: 230 }, (_, i) => ai('x' + i));
  const turns = [];
  const { win, doc } = await card(items, {
    ['POST ' + V1 + 'action-items/bulk']: (req) => (turns.push(req.body.ids.length), [200, { updated: req.body.ids.slice(1).map((id) => ({ id, status: 'done' })), dropped: [], skipped: [req.body.ids[0]], message: 'Turn done.' }]),
  });
  doc.querySelector('.detail-actions-card .js-ai-select').click();
  assert.equal(doc.querySelector('.detail-actions-card .js-ai-select').getAttribute('aria-pressed'), 'true');
  assert.equal(doc.getElementById('chat-form').hidden, true, 'the Ask box’s foot hides while selecting');
  assert.equal(doc.querySelector('.ai-bulk-n').textContent, 'Pick the items to change');
  assert.deepEqual(bulkButtons(doc), ['Select all', 'Cancel', 'Drop', 'Mark done']);
  assert.equal(doc.querySelector('[data-bulk="done"]').disabled, true);
  doc.querySelector('[data-bulk="all"]').click();
  assert.equal(doc.querySelector('.ai-bulk-n').textContent, '230 selected');
  assert.equal(texts(doc, '[data-bulk="all"]')[0], 'Select none');
  doc.querySelector('[data-bulk="done"]').click();
  await settle(20);
  assert.deepEqual(turns, [100, 100, 30]);
  assert.equal(toasts(doc).at(-1), 'Marked 227 done. 3 couldn’t be changed.');
  assert.equal(page(win, 'aiSelect.scope'), '');
  assert.equal(doc.getElementById('chat-form').hidden, false);
  assert.equal(page(win, 'detailActions.filter((a) => a.status === "done").length'), 227);
});

test('bulk: a failing second turn keeps the first turn’s changes and the selection', async () => {
  const items = Array.from({ length: 150 }, (_, i) => ai('x' + i));
  let n = 0;
  const { win, doc } = await card(items, {
    ['POST ' + V1 + 'action-items/bulk']: (req) => (++n === 1 ? [200, { updated: [], dropped: req.body.ids, skipped: [] }] : [503, {}]),
  });
  doc.querySelector('.detail-actions-card .js-ai-select').click();
  doc.querySelector('[data-bulk="all"]').click();
  doc.querySelector('[data-bulk="drop"]').click();
  assert.equal(doc.querySelector('.action-modal .am-title').textContent, 'Drop 150 action items?');
  doc.querySelector('.action-modal .am-submit').click();
  await settle(20);
  assert.equal(toasts(doc).at(-1), 'Couldn’t change those items — try again.');
  assert.equal(ids(doc).length, 50);
  assert.equal(page(win, 'aiSelect.scope'), 'detail');
  assert.equal(doc.querySelector('.ai-bulk-n').textContent, '50 selected', 'picks that left the list leave the selection');
});

test('picking: the primary follows the picks, rows toggle on click, Escape ends', async () => {
  const { win, doc } = await card([ai('a1', { status: 'done' }), ai('a2', { status: 'done' }), ai('a3')]);
  doc.querySelector('.detail-actions-card .js-ai-select').click();
  row(doc, 'a1').querySelector('.ag-body').click();
  row(doc, 'a2').click();
  assert.equal(doc.querySelector('.ai-bulk-n').textContent, '2 selected');
  assert.equal(texts(doc, '.ai-bulk .btn-primary')[0], 'Reopen');
  assert.equal(row(doc, 'a1').querySelector('.ai-pick').getAttribute('aria-label'), 'Select: Item a1');
  row(doc, 'a3').click();
  assert.equal(texts(doc, '.ai-bulk .btn-primary')[0], 'Mark done');
  row(doc, 'a3').click();
  assert.equal(texts(doc, '.ai-bulk .btn-primary')[0], 'Reopen');
  doc.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(page(win, 'aiSelect.scope'), '');
  assert.ok(doc.getElementById('ai-add-input'), 'the composer is back');
});

test('the Action items page selects too; a pick its filter hides leaves the selection', async () => {
  const list = [
    { id: 'p1', body: 'One', status: 'open', meeting_id: 'm9', meeting_title: 'X', meeting_readable: true },
    { id: 'p2', body: 'Two', status: 'open' },
    { id: 'p3', body: 'Three', status: 'done' },
  ];
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'action-items']: () => [200, { action_items: list }] } });
  page(win, "currentView = 'actions'");
  await page(win, 'refreshActionItems()');
  page(win, "actionFilter.status = 'all'; renderActionItemsView()");
  // The page's own click router hands "Select" over by name.
  page(win, "actionItemsPageClick(document.querySelector('#action-items-list .af-select'))");
  assert.equal(page(win, 'actionSelectMode'), true);
  assert.equal(doc.querySelectorAll('#action-items-list .ai-pick').length, 3);
  doc.querySelector('.ai-page-row[data-ai-id="p1"] .ai-body').click();
  doc.querySelector('.ai-page-row[data-ai-id="p3"]').click();
  assert.equal(doc.querySelector('#action-items-list .ai-bulk-n').textContent, '2 selected');
  assert.equal(page(win, 'actionOpenId'), null, 'a click while selecting opens no row');
  page(win, "actionFilter.status = 'open'; renderActionItemsView()");
  assert.equal(doc.querySelector('#action-items-list .ai-bulk-n').textContent, '1 selected');
  doc.querySelector('#action-items-list [data-bulk="cancel"]').click();
  assert.equal(page(win, 'actionSelectMode'), false);
  assert.equal(doc.querySelectorAll('#action-items-list .ai-pick').length, 0);
});

test('a member hand-off leaves no selection, draft or fix offer behind', async () => {
  const { win } = await card([ai('a1'), ai('a2')]);
  page(win, "aiSelectStart('detail'); aiSelect.ids.add('a1'); peopleEdit = { meetingId: 'm1', seeds: [], saving: false }; transcriptFixOffer = { meetingId: 'm1', fix: { id: 'f' }, changed: 1 }");
  page(win, 'resetMemberMeetingsState()');
  assert.equal(page(win, 'aiSelect.scope'), '');
  assert.equal(page(win, 'aiSelect.ids.size'), 0);
  assert.equal(page(win, 'peopleEdit'), null);
  assert.equal(page(win, 'transcriptFixOffer'), null);
});

test('the Action items page: an open row’s thread posts a comment and repaints the page list; a failed one gives its words back', async () => {
  const list = [{ id: 'p1', body: 'One', status: 'open', comments: [] }];
  const posts = [];
  let refuse = true;
  const { win, doc } = await viewsPage({ routes: {
    ['GET ' + V1 + 'action-items']: () => [200, { action_items: list }],
    ['POST ' + V1 + 'action-items/p1/comments']: (req) => (refuse ? [500, {}] : (posts.push(req.body), [200, { id: 'c1', body: req.body.body, author: 'Me', created_at: '2026-05-10T09:00:00Z' }])),
  } });
  page(win, "currentView = 'actions'");
  await page(win, 'refreshActionItems()');
  page(win, "actionOpenId = 'p1'; renderActionItemsView()");
  let ta = doc.querySelector('.ai-page-row[data-ai-id="p1"] .cm-input');
  assert.equal(ta.getAttribute('placeholder'), 'Add a comment');
  ta.value = 'Refused words';
  ta.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await settle(10);
  assert.equal(toasts(doc).at(-1), 'Couldn’t post that comment — try again.');
  assert.deepEqual(texts(doc, '.ai-page-row[data-ai-id="p1"] .cm-body'), []);
  assert.equal(doc.querySelector('.ai-page-row[data-ai-id="p1"] .cm-input').value, 'Refused words');
  refuse = false;
  ta = doc.querySelector('.ai-page-row[data-ai-id="p1"] .cm-input');
  ta.value = 'On it';
  ta.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await settle(10);
  assert.deepEqual(posts, [{ body: 'On it' }]);
  assert.deepEqual(texts(doc, '.ai-page-row[data-ai-id="p1"] .cm-body'), ['On it']);
  assert.equal(page(win, 'actionItemsCache[0].comments.length'), 1);
});
