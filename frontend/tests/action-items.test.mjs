import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, fakeClock, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const items = () => [
  { id: 'a1', body: 'Send the deck', status: 'open', due_at: '2026-05-14T00:00:00Z', meeting_id: 'm1', meeting_title: 'Roadmap', meeting_readable: true },
  { id: 'a2', body: 'Book the room', status: 'open', due_at: null, meeting_id: 'm1', meeting_title: 'Roadmap', meeting_readable: true },
  { id: 'a3', body: 'Old one', status: 'done', done_at: '2026-05-01T10:00:00Z' },
];

async function aiPage(routes = {}) {
  const p = await viewsPage({
    routes: {
      ['GET ' + V1 + 'action-items']: () => [200, { action_items: items() }],
      ...routes,
    },
  });
  return p;
}

const rows = (doc) => Array.from(doc.querySelectorAll('#action-items-list .ai-page-row'), (r) => r.getAttribute('data-ai-id'));

test('an item due today is in This week at 23:59 and Overdue at 00:00 the next day, local time', async () => {
  for (const tz of ['America/Los_Angeles', 'Asia/Tokyo']) {
    process.env.TZ = tz;
    const { win, doc } = await aiPage();
    const clock = fakeClock(win, new Date(2026, 4, 14, 23, 59, 0).getTime());
    await page(win, 'refreshActionItems()');
    const group = (id) => doc.querySelector(`.ai-page-row[data-ai-id="${id}"]`).closest('.ai-group').querySelector('.pane-title').textContent;
    assert.equal(group('a1'), 'This week', tz);
    assert.equal(group('a2'), 'Later', tz);
    clock.now = new Date(2026, 4, 15, 0, 0, 0).getTime();
    page(win, 'renderActionItemsView()');
    assert.equal(group('a1'), 'Overdue', tz);
  }
  delete process.env.TZ;
});

test('a tick sends done and rolls back with its toast when refused', async () => {
  let status = 200;
  const { win, doc, fetch } = await aiPage({ ['PATCH ' + V1 + 'action-items/a1']: (req) => [status, { ...items()[0], status: req.body.done ? 'done' : 'open' }] });
  await page(win, 'refreshActionItems()');
  await page(win, "toggleActionItem(document.querySelector('.ai-check[data-ai-id=\"a1\"]'))");
  assert.deepEqual(fetch.requests.at(-1).body, { done: true });
  assert.equal(fetch.requests.at(-1).method, 'PATCH');
  assert.ok(!rows(doc).includes('a1'), 'done items leave the In progress list');
  page(win, "actionFilter.status = 'all'; renderActionItemsView()");
  status = 500;
  const p = page(win, "toggleActionItem(document.querySelector('.ai-check[data-ai-id=\"a1\"]'))");
  assert.equal(doc.querySelector('.ai-check[data-ai-id="a1"]').getAttribute('aria-checked'), 'false', 'flipped at once');
  await p;
  assert.equal(doc.querySelector('.ai-check[data-ai-id="a1"]').getAttribute('aria-checked'), 'true', 'flipped back');
  assert.deepEqual(toasts(doc), ['Couldn’t update that action item — try again.']);
});

test('a failed drop puts the item back at its place in both lists', async () => {
  const drop = deferred();
  const { win, doc } = await aiPage({ ['DELETE ' + V1 + 'action-items/a2']: drop });
  await page(win, 'refreshActionItems()');
  page(win, "homeOwedItems = actionItemsCache.map((a) => ({ ...a })); renderHomeOwed()");
  assert.deepEqual(rows(doc), ['a1', 'a2']);
  const p = page(win, "dropActionItem('a2')");
  assert.deepEqual(rows(doc), ['a1']);
  assert.deepEqual(texts(doc, '#home-owed .owed-text'), ['Send the deck']);
  drop.answer(500, {});
  await p;
  assert.deepEqual(rows(doc), ['a1', 'a2']);
  assert.deepEqual(page(win, 'actionItemsCache.map((a) => a.id)'), ['a1', 'a2', 'a3']);
  assert.deepEqual(page(win, 'homeOwedItems.map((a) => a.id)'), ['a1', 'a2', 'a3']);
  assert.deepEqual(texts(doc, '#home-owed .owed-text'), ['Send the deck', 'Book the room']);
  assert.deepEqual(toasts(doc), ['Couldn’t drop that item — try again.']);
});

test('the drop asks first with its own words', async () => {
  const { win, doc } = await aiPage({ ['DELETE ' + V1 + 'action-items/a1']: () => [200, {}] });
  await page(win, 'refreshActionItems()');
  page(win, "actionDrop('a1')");
  assert.equal(doc.querySelector('.am-title').textContent, 'Drop this action item?');
  assert.equal(doc.querySelector('.am-message').textContent, 'It leaves your list. This doesn’t notify anyone.');
  doc.querySelector('.am-submit').click();
  await settle(5);
  assert.deepEqual(rows(doc), ['a2']);
});

test('ticking on Home before the page ever loaded reads the list exactly once', async () => {
  const { win, fetch } = await aiPage({ ['PATCH ' + V1 + 'action-items/a1']: () => [200, { ...items()[0], status: 'done' }] });
  page(win, "homeOwedItems = [{ id: 'a1', body: 'Send the deck', status: 'open' }]; renderHomeOwed()");
  await page(win, "toggleActionItem(document.querySelector('#home-owed .ai-check'))");
  await settle(5);
  assert.equal(fetch.requests.filter((r) => r.method === 'GET' && r.path === V1 + 'action-items').length, 1);
  assert.equal(page(win, 'homeOwedItems[0].status'), 'done');
});

test('handing an item to a colleague takes it off both lists without a reload', async () => {
  const { win, doc, fetch } = await aiPage({ ['PATCH ' + V1 + 'action-items/a1']: () => [200, { id: 'a1', owner: { id: 'u-9', name: 'Bea' } }] });
  await page(win, 'refreshActionItems()');
  page(win, "homeOwedItems = actionItemsCache.map((a) => ({ ...a }))");
  const reads = fetch.requests.length;
  await page(win, "saveActionItem('a1', { owner_user_id: 'u-9' })");
  assert.deepEqual(rows(doc), ['a2']);
  assert.deepEqual(page(win, 'homeOwedItems.map((a) => a.id)'), ['a2', 'a3']);
  assert.equal(fetch.requests.slice(reads).filter((r) => r.method === 'GET').length, 0);
});

test('filters: Clear all lands on All, Completed hides Overdue, and the empty words', async () => {
  const { win, doc } = await aiPage();
  fakeClock(win, new Date(2026, 4, 20, 12, 0).getTime());
  await page(win, 'refreshActionItems()');
  const click = (sel) => page(win, `actionItemsPageClick(document.querySelector(${JSON.stringify(sel)}))`);
  click('[data-af-overdue]');
  assert.deepEqual(rows(doc), ['a1']);
  click('[data-af-clear]');
  assert.equal(page(win, 'actionFilter.status'), 'all');
  assert.equal(page(win, 'actionFilter.overdue'), false);
  click('[data-af-status="done"]');
  assert.equal(doc.querySelector('[data-af-overdue]'), null);
  page(win, "actionItemsCache = actionItemsCache.filter((a) => a.status === 'done'); actionFilter = { status: 'open', overdue: false }; renderActionItemsView()");
  assert.equal(doc.querySelector('.ai-empty-title').textContent, 'Nothing owed by you');
  page(win, "actionItemsCache = []; renderActionItemsView()");
  assert.equal(doc.querySelector('.ai-empty p').textContent, 'Everything you committed to is done. tolm will nudge you when that changes.');
  page(win, "actionFilter.status = 'done'; renderActionItemsView()");
  assert.equal(doc.querySelector('.ai-empty p').textContent, 'No action items yet — they appear as tolm extracts them from your meetings.');
});

test('an edit with empty text keeps the old text and still saves the due date', async () => {
  const { win, doc, fetch } = await aiPage({ ['PATCH ' + V1 + 'action-items/a1']: (req) => [200, { ...items()[0], ...req.body }] });
  await page(win, 'refreshActionItems()');
  page(win, "actionEditOpen('a1')");
  doc.querySelector('.ai-edit-text').value = '   ';
  doc.querySelector('.ai-edit-due').value = '2026-06-01';
  doc.querySelector('.ai-edit-save').click();
  await settle(5);
  assert.deepEqual(fetch.requests.at(-1).body, { due_at: '2026-06-01' });
});

test('rich bodies and owner words from others stay text', async () => {
  const evil = [{ id: 'x"y', status: 'open', body_html: '<b>bold</b><img src=x onerror="window.__pwned=1"><a href="javascript:alert(1)">j</a><a href="https://ok.example/">ok</a>', owner_text: '<script>window.__pwned=2</script>', meeting_title: '<img src=x onerror="window.__pwned=3">', meeting_id: 'm', meeting_readable: true }];
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'action-items']: () => [200, { action_items: evil }] } });
  await page(win, 'refreshActionItems()');
  await settle(5);
  assert.equal(win.__pwned, undefined);
  assert.equal(doc.querySelectorAll('#action-items-list img, #action-items-list script').length, 0);
  assert.deepEqual(Array.from(doc.querySelectorAll('.ai-body a'), (a) => a.getAttribute('href')), [null, 'https://ok.example/']);
  assert.equal(doc.querySelector('.ai-owner [data-verbatim]').textContent, '<script>window.__pwned=2</script>');
});

test('a failed first read shows the load failure; the Templates tab says so too, not the empty well', async () => {
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'action-items']: () => [500, {}], ['GET ' + V1 + 'templates']: () => new Error('offline') } });
  await page(win, 'refreshActionItems()');
  assert.equal(doc.querySelector('#action-items-list .lf-title').textContent, 'Couldn’t load your action items');
  await page(win, 'refreshTemplates()');
  assert.equal(doc.querySelector('#templates-body .lf-title').textContent, 'Couldn’t load your templates');
  assert.ok(!doc.getElementById('templates-body').textContent.includes('You haven’t built a private template yet.'));
});

test('keyboard: focus moving into a row opens it, so its tools come next; a mouse press does not repaint under its click', async () => {
  const { win, doc } = await aiPage();
  await page(win, 'refreshActionItems()');
  const row = (id) => doc.querySelector(`.ai-page-row[data-ai-id="${id}"]`);
  const tools = (id) => Array.from(row(id).querySelectorAll('.ai-tools > button, .ai-more > button'), (b) => b.getAttribute('aria-label') || b.textContent);
  assert.deepEqual(tools('a1'), [], 'closed rows carry no tools');
  // Tab onto the first row's check box.
  row('a1').querySelector('.ai-check').focus();
  await settle(1);
  assert.ok(row('a1').classList.contains('is-open'));
  assert.deepEqual(tools('a1'), ['Reassign', 'Open the meeting: Roadmap', 'More actions']);
  assert.equal(doc.activeElement, row('a1').querySelector('.ai-check'), 'focus stays where it landed');
  // The tools are in the tab order, and focus on them keeps the row open.
  const reassign = row('a1').querySelector('[data-ai-act="reassign"]');
  assert.notEqual(reassign.tabIndex, -1);
  reassign.focus();
  await settle(1);
  assert.ok(row('a1').classList.contains('is-open'));
  assert.equal(doc.activeElement, reassign);
  // On to the next row: it opens and the first closes.
  row('a2').querySelector('.ai-check').focus();
  await settle(1);
  assert.deepEqual(
    rows(doc).filter((id) => row(id).classList.contains('is-open')),
    ['a2'],
  );
  assert.equal(doc.activeElement, row('a2').querySelector('.ai-check'));
  // A mouse press focuses the check box before its click: no repaint in between.
  const check = row('a1').querySelector('.ai-check');
  check.dispatchEvent(new win.MouseEvent('mousedown', { bubbles: true }));
  check.focus();
  await settle(1);
  assert.equal(row('a1').querySelector('.ai-check'), check, 'the pressed check box is still the one on screen');
  assert.ok(!row('a1').classList.contains('is-open'));
});

test('keyboard: Shift+Tab onto a link in a closed row opens the row and focus stays on that link', async () => {
  const linked = () => [
    { id: 'a1', body: 'Read the doc and the notes', body_html: '<p>Read <a href="https://docs.example/one">the doc</a> and <a href="https://docs.example/two">the notes</a></p>', status: 'open', due_at: null, meeting_id: 'm1', meeting_title: 'Roadmap', meeting_readable: true },
    { id: 'a2', body: 'Book the room', status: 'open', due_at: null, meeting_id: 'm1', meeting_title: 'Roadmap', meeting_readable: true },
  ];
  for (const which of ['the doc', 'the notes']) {
    const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'action-items']: () => [200, { action_items: linked() }] } });
    await page(win, 'refreshActionItems()');
    const row = (id) => doc.querySelector(`.ai-page-row[data-ai-id="${id}"]`);
    // Focus sits in the next row (opened), then moves back into the first.
    row('a2').querySelector('.ai-check').focus();
    await settle(1);
    assert.ok(row('a2').classList.contains('is-open'));
    const link = Array.from(row('a1').querySelectorAll('.ai-body a')).find((a) => a.textContent === which);
    link.focus();
    await settle(1);
    assert.ok(row('a1').classList.contains('is-open'), which + ': the row opened');
    assert.ok(!row('a2').classList.contains('is-open'));
    assert.notEqual(doc.activeElement, doc.body, which + ': focus did not drop to the page');
    assert.equal(doc.activeElement.closest('.ai-page-row').getAttribute('data-ai-id'), 'a1');
    assert.equal(doc.activeElement.textContent, which);
  }
});

test('a tick and an untick in quick succession: the first answer, landing last, never undoes the second', async () => {
  // Each case: which answer lands first, and how each lands.
  const cases = [
    { name: 'both saved, the untick’s first', order: [1, 0], outcome: ['ok', 'ok'] },
    { name: 'both saved, in order', order: [0, 1], outcome: ['ok', 'ok'] },
    { name: 'the tick refused, landing last', order: [1, 0], outcome: ['refused', 'ok'] },
    // The untick refused after the tick saved: the service holds it done.
    { name: 'the untick refused', order: [0, 1], outcome: ['ok', 'refused'], want: 'done', said: ['Couldn’t update that action item — try again.'] },
  ];
  for (const c of cases) {
    const held = [deferred(), deferred()];
    let n = 0;
    const { win, doc } = await aiPage({ ['PATCH ' + V1 + 'action-items/a1']: () => held[n++]() });
    await page(win, 'refreshActionItems()');
    page(win, "actionFilter.status = 'all'; renderActionItemsView()");
    const check = () => doc.querySelector('.ai-check[data-ai-id="a1"]').getAttribute('aria-checked');
    const tick = page(win, "toggleActionItem('a1', true)");
    const untick = page(win, "toggleActionItem('a1', false)");
    assert.equal(check(), 'false', c.name + ': the last press shows');
    for (const i of c.order) {
      const done = i === 0;
      if (c.outcome[i] === 'ok') held[i].answer(200, { ...items()[0], status: done ? 'done' : 'open' });
      else held[i].answer(500, {});
      await settle(5);
    }
    await Promise.all([tick, untick]);
    const want = c.want || 'open';
    assert.equal(check(), want === 'done' ? 'true' : 'false', c.name + ': the screen');
    assert.equal(page(win, "actionItemsCache.find((a) => a.id === 'a1').status"), want, c.name + ': the cache');
    assert.deepEqual(toasts(doc), c.said || [], c.name + ': what is said');
  }
});

test('an edit keeps what was typed through a refused save and a repaint; only a save or Cancel closes it', async () => {
  const cases = [
    { name: 'refused', answer: () => [500, {}], said: 'Couldn’t save that change — try again.' },
    { name: 'offline', answer: () => new Error('offline'), said: 'Offline — couldn’t save.' },
  ];
  for (const c of cases) {
    let answer = c.answer;
    const { win, doc } = await aiPage({ ['PATCH ' + V1 + 'action-items/a1']: (req) => answer(req) });
    await page(win, 'refreshActionItems()');
    page(win, "actionEditOpen('a1')");
    const text = () => doc.querySelector('.ai-page-row[data-ai-id="a1"] .ai-edit-text');
    text().value = 'Send the deck to Priya';
    doc.querySelector('.ai-edit-due').value = '2026-06-01';
    doc.querySelector('.ai-edit-save').click();
    await settle(5);
    assert.deepEqual(toasts(doc), [c.said], c.name);
    assert.ok(text(), c.name + ': the editor stays');
    assert.equal(text().value, 'Send the deck to Priya', c.name + ': with the text');
    assert.equal(doc.querySelector('.ai-edit-due').value, '2026-06-01');
    // A repaint from a fresh read of the list keeps it too, and where focus was.
    text().focus();
    await page(win, 'refreshActionItems()');
    assert.equal(text().value, 'Send the deck to Priya', c.name + ': a read of the list keeps it');
    assert.equal(doc.activeElement, text(), c.name + ': focus stays in the field');
    // Saved this time: the editor closes on the saved text.
    answer = (req) => [200, { ...items()[0], ...req.body }];
    doc.querySelector('.ai-edit-save').click();
    await settle(5);
    assert.equal(text(), null, c.name + ': saved, it closes');
    assert.equal(doc.querySelector('.ai-page-row[data-ai-id="a1"] .ai-body').textContent, 'Send the deck to Priya');
    // Cancel closes without a save.
    page(win, "actionEditOpen('a1')");
    doc.querySelector('.ai-edit-cancel').click();
    assert.equal(text(), null, c.name + ': Cancel closes it');
  }
});

test('keyboard: ticking an item off under In progress moves focus to the next row, or the one before at the end', async () => {
  const cases = [
    { name: 'a middle row', tick: 'a1', want: 'a2' },
    { name: 'the last row', tick: 'a2', want: 'a1' },
  ];
  for (const c of cases) {
    const { win, doc } = await aiPage({ ['PATCH ' + V1 + 'action-items/' + c.tick]: () => [200, { ...items().find((a) => a.id === c.tick), status: 'done' }] });
    await page(win, 'refreshActionItems()');
    const check = doc.querySelector(`.ai-page-row[data-ai-id="${c.tick}"] .ai-check`);
    check.focus();
    await settle(1);
    await page(win, `toggleActionItem(document.querySelector('.ai-page-row[data-ai-id="${c.tick}"] .ai-check'))`);
    await settle(2);
    assert.ok(!rows(doc).includes(c.tick), c.name + ': the row left');
    assert.equal(doc.activeElement.closest('.ai-page-row')?.getAttribute('data-ai-id'), c.want, c.name);
    assert.ok(doc.activeElement.matches('.ai-check'), c.name);
  }
});
