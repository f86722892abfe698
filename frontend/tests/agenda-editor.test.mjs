import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, fakeClock, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const M = (id) => V1 + 'meetings/' + encodeURIComponent(id);
const tp = (id, section_id, position, extra = {}) => ({ id, body: 'Point ' + id, body_html: '', status: 'open', section_id, position, created_at: '2026-05-10T09:00:00Z', carried_over: false, comments: [], ...extra });

function rec(extra = {}) {
  return {
    id: 'm1', title: 'Planning', captured_at: '2026-05-14T09:00:00Z', visibility: 'workspace',
    sections: [{ id: 's1', title: 'Intro', position: 0 }, { id: 's2', title: 'Risks', position: 1 }],
    talking_points: [tp('a', 's1', 0), tp('b', 's1', 1), tp('c', 's1', 2), tp('d', 's2', 0), tp('e', null, 0)],
    action_items: [],
    ...extra,
  };
}

async function agenda(routes = {}, r = rec()) {
  const all = { ['GET ' + M(r.id)]: () => [200, r], ...routes };
  const p = await viewsPage({ routes: all });
  await page(p.win, `openCapture(${JSON.stringify(r.id)})`);
  await settle(10);
  return p;
}

const cardTitles = (doc) => texts(doc, '#tp-list .ag-card .ag-title');
const bodies = (doc, sec) => texts(doc, `#tp-list .ag-card[data-sec="${sec}"] .ag-block .ag-body`);
const block = (doc, id) => doc.querySelector(`#tp-list .ag-block[data-id="${id}"]`);
const press = (win, el, key, extra = {}) => el.dispatchEvent(new win.KeyboardEvent('keydown', { key, bubbles: true, ...extra }));

test('the cards: sections in order, the loose card and its name, menus that only offer what they can do', async () => {
  const cases = [
    ['sections and loose points', rec(), ['Intro', 'Risks', 'Talking points']],
    ['a general section in another case and spacing', rec({ sections: [{ id: 'g', title: ' talking   POINTS ', position: 0 }] }), [' talking   POINTS ', 'Other talking points']],
    ['no sections, no points: never headless', rec({ sections: [], talking_points: [] }), ['Talking points']],
  ];
  for (const [name, r, want] of cases) {
    const { doc } = await agenda({}, r);
    assert.deepEqual(cardTitles(doc), want.map((t) => t.trim()), name);
  }
  const { doc } = await agenda();
  const menu = (sec) => texts(doc, `.ag-card[data-sec="${sec}"] .ag-menu-item`);
  assert.deepEqual(menu('s1'), ['Rename', 'Move down', 'Delete']);
  assert.deepEqual(menu('s2'), ['Rename', 'Move up', 'Delete']);
  assert.equal(doc.querySelector('.ag-card[data-sec=""] .ag-menu-btn'), null, 'the loose card has no menu');
  const up = (id) => block(doc, id).querySelector('[data-tp-act="up"]').disabled;
  const down = (id) => block(doc, id).querySelector('[data-tp-act="down"]').disabled;
  assert.deepEqual([up('a'), down('a'), up('c'), down('c'), up('d'), down('d')], [true, false, false, true, true, true]);
});

test('ticking a point flips at once and rolls back with the right words', async () => {
  let answer = () => [500, {}];
  const { doc } = await agenda({ ['PATCH ' + V1 + 'talking-points/a']: () => answer() });
  for (const [route, msg] of [[() => [500, {}], 'Couldn’t update that talking point.'], [() => new Error('offline'), 'Offline — couldn’t update.']]) {
    answer = route;
    block(doc, 'a').querySelector('.tp-check').click();
    assert.equal(block(doc, 'a').querySelector('.tp-check').getAttribute('aria-checked'), 'true', 'painted before the answer');
    await settle(10);
    assert.equal(block(doc, 'a').querySelector('.tp-check').getAttribute('aria-checked'), 'false');
    assert.equal(toasts(doc).at(-1), msg);
  }
  answer = () => [200, {}];
  block(doc, 'a').querySelector('.tp-check').click();
  await settle(10);
  assert.ok(block(doc, 'a').classList.contains('is-done'));
});

test('a write the service never answers rolls back after 30 s, as when offline', async () => {
  const { win, doc } = await agenda({ ['PATCH ' + V1 + 'talking-points/a']: deferred() });
  const clock = fakeClock(win, Date.UTC(2026, 4, 14, 10));
  block(doc, 'a').querySelector('.tp-check').click();
  await clock.advance(29 * 1000);
  assert.equal(block(doc, 'a').querySelector('.tp-check').getAttribute('aria-checked'), 'true', 'still waiting');
  await clock.advance(1000);
  assert.equal(block(doc, 'a').querySelector('.tp-check').getAttribute('aria-checked'), 'false');
  assert.equal(toasts(doc).at(-1), 'Offline — couldn’t update.');

  // The same for a point typed in the composer: taken out, its words kept.
  const r2 = await agenda({ ['POST ' + M('m1') + '/talking-points']: deferred() });
  const clock2 = fakeClock(r2.win, Date.UTC(2026, 4, 14, 10));
  r2.doc.querySelector('.ag-card[data-sec="s2"] .tp-new').click();
  r2.doc.getElementById('tp-s2-add-input').innerHTML = 'half a <b>thought</b>';
  r2.doc.getElementById('tp-s2-add-btn').click();
  await clock2.advance(0);
  assert.deepEqual(bodies(r2.doc, 's2'), ['Point d', 'half a thought']);
  await clock2.advance(30 * 1000);
  assert.deepEqual(bodies(r2.doc, 's2'), ['Point d']);
  assert.equal(toasts(r2.doc).at(-1), 'Offline — couldn’t save.');
  assert.equal(r2.doc.getElementById('tp-s2-add-input').innerHTML, 'half a <b>thought</b>');
});

test('two points added at once each get their own saved row; a failed add keeps the composer text', async () => {
  const holds = [deferred(), deferred()];
  let n = 0;
  const { win, doc, fetch } = await agenda({ ['POST ' + M('m1') + '/talking-points']: (req) => holds[n++](req) });
  const p1 = page(win, "addTalkingPoint('m1', 's2', '<p>one</p>')");
  const p2 = page(win, "addTalkingPoint('m1', 's2', '<p>two</p>')");
  const temps = page(win, "detailTps.filter((t) => t.pending).map((t) => t.id).join(',')").split(',');
  assert.equal(new Set(temps).size, 2);
  assert.deepEqual(bodies(doc, 's2'), ['Point d', 'one', 'two']);
  assert.equal(fetch.requests.filter((r) => r.method === 'POST')[0].body.section_id, 's2');
  holds[1].answer(200, tp('T2', 's2', 2, { body_html: '<p>two saved</p>' }));
  holds[0].answer(200, tp('T1', 's2', 1, { body_html: '<p>one saved</p>' }));
  assert.deepEqual([await p1, await p2], [true, true]);
  assert.deepEqual(bodies(doc, 's2'), ['Point d', 'one saved', 'two saved']);
  assert.equal(doc.querySelectorAll('#tp-list .ag-block.is-pending').length, 0);

  // Through the composer: a refusal takes the point out and leaves the text.
  const r2 = await agenda({ ['POST ' + M('m1') + '/talking-points']: () => [422, { message: 'Too long.' }] });
  r2.doc.querySelector('.ag-card[data-sec="s2"] .tp-new').click();
  const region = r2.doc.getElementById('tp-s2-add-input');
  region.innerHTML = '<b>draft</b> text';
  r2.doc.getElementById('tp-s2-add-btn').click();
  await settle(10);
  assert.equal(toasts(r2.doc).at(-1), 'Too long.');
  assert.deepEqual(bodies(r2.doc, 's2'), ['Point d']);
  assert.equal(r2.doc.getElementById('tp-s2-add-input').innerHTML, '<b>draft</b> text');
});

test('the composer sends allow-listed tags and keeps text typed after the send', async () => {
  const hold = deferred();
  const { doc, fetch } = await agenda({ ['POST ' + M('m1') + '/talking-points']: hold });
  doc.querySelector('.ag-card[data-sec=""] .tp-new').click();
  const region = doc.getElementById('tp-general-add-input');
  region.innerHTML = '<b>Bold</b> <i>it</i><div>line <span style="color:red">two</span><img src=x onerror="alert(1)"></div>';
  doc.getElementById('tp-general-add-btn').click();
  await settle(5);
  const sent = fetch.requests.find((r) => r.method === 'POST').body;
  assert.equal(sent.body, '<strong>Bold</strong> <em>it</em><p>line two</p>');
  assert.equal(sent.section_id, undefined, 'a loose point names no section');
  doc.getElementById('tp-general-add-input').innerHTML = 'typed meanwhile';
  hold.answer(200, tp('N', null, 1, { body_html: sent.body }));
  await settle(10);
  assert.equal(doc.getElementById('tp-general-add-input').innerHTML, 'typed meanwhile');

  // Cancel clears a composer with text; a second Cancel closes it.
  doc.querySelector('.tp-new-slot[data-sec=""] .rc-cancel').click();
  assert.equal(doc.getElementById('tp-general-add-input').innerHTML, '');
  doc.querySelector('.tp-new-slot[data-sec=""] .rc-cancel').click();
  assert.equal(doc.getElementById('tp-general-add-input'), null);
  assert.ok(doc.querySelector('.tp-new-slot[data-sec=""] .tp-new'));
});

// Two quick ticks of one check, each write held: `answers` are the statuses
// of the first and second write, `order` the order they land in; what shows
// after is what the service holds.
const TWO_TICKS = [
  { name: 'both fail, first lands first', answers: [500, 500], order: [0, 1], checked: 'false' },
  { name: 'both fail, second lands first', answers: [500, 500], order: [1, 0], checked: 'false' },
  { name: 'the first lands, the second fails', answers: [200, 500], order: [0, 1], checked: 'true' },
  { name: 'the first fails, the second lands', answers: [500, 200], order: [0, 1], checked: 'false' },
];

test('two quick ticks of a point: a failed write goes back only while it is the newest', async () => {
  for (const c of TWO_TICKS) {
    const held = [];
    const { doc } = await agenda({ ['PATCH ' + V1 + 'talking-points/a']: (req) => { const d = deferred(); held.push({ d, status: req.body.status }); return d(); } });
    const check = () => block(doc, 'a').querySelector('.tp-check');
    check().click();
    check().click();
    await settle(5);
    for (const i of c.order) {
      held[i].d.answer(c.answers[i], { id: 'a', status: held[i].status });
      await settle(5);
    }
    assert.equal(check().getAttribute('aria-checked'), c.checked, c.name);
  }
});

test('two quick edits of a point: a failed save puts back only the row the service last accepted', async () => {
  for (const c of TWO_TICKS) {
    const held = [];
    const { win, doc } = await agenda({ ['PATCH ' + V1 + 'talking-points/d']: (req) => { const d = deferred(); held.push({ d, body: req.body.body }); return d(); } });
    page(win, "saveTalkingPoint('d', 'First')");
    page(win, "saveTalkingPoint('d', 'Second')");
    await settle(5);
    for (const i of c.order) {
      held[i].d.answer(c.answers[i], { id: 'd', body: held[i].body, body_html: held[i].body, status: 'open', section_id: 's2' });
      await settle(5);
    }
    // What the service holds: the text of the newest save it accepted.
    const held1 = c.answers[1] === 200 ? 'Second' : c.answers[0] === 200 ? 'First' : 'Point d';
    assert.equal(page(win, 'detailTps.find((t) => t.id === "d").body_html || detailTps.find((t) => t.id === "d").body'), held1, c.name);
  }
});

test('a repaint keeps the scroll, collapsed cards, the open composer and half-typed comments', async () => {
  const hold = deferred();
  const { win, doc } = await agenda({ ['PATCH ' + V1 + 'talking-points/d']: hold });
  doc.querySelector('.ag-card[data-sec="s1"] .ag-toggle').click();
  doc.querySelector('.ag-card[data-sec=""] .tp-new').click();
  doc.getElementById('tp-general-add-input').innerHTML = 'half a point';
  block(doc, 'e').querySelector('.cm-input').value = 'half a comment';
  doc.querySelector('.ag-newsec-input').value = 'New sec';
  const scroller = doc.querySelector('#capture-detail .detail-scroll');
  scroller.scrollTop = 420;
  block(doc, 'd').querySelector('[data-tp-act="edit"]').click();
  block(doc, 'd').querySelector('.rc-region').innerHTML = 'Edited <u>d</u>';
  block(doc, 'd').querySelector('.ag-edit-save').click();
  assert.ok(block(doc, 'd').classList.contains('is-pending'));
  assert.ok(doc.querySelector('.ag-card[data-sec="s1"]').classList.contains('is-collapsed'));
  assert.equal(doc.querySelector('.ag-card[data-sec="s1"] .ag-toggle').getAttribute('aria-expanded'), 'false');
  assert.equal(doc.getElementById('tp-general-add-input').innerHTML, 'half a point');
  assert.equal(block(doc, 'e').querySelector('.cm-input').value, 'half a comment');
  assert.equal(doc.querySelector('.ag-newsec-input').value, 'New sec');
  assert.equal(scroller.scrollTop, 420);
  hold.answer(500, {});
  await settle(10);
  assert.equal(toasts(doc).at(-1), 'Couldn’t save — try again.');
  assert.equal(block(doc, 'd').querySelector('.rc-region').innerHTML, 'Edited <u>d</u>', 'a failed edit reopens the editor with the words typed');
  assert.equal(block(doc, 'e').querySelector('.cm-input').value, 'half a comment');
  block(doc, 'd').querySelector('.ag-edit-cancel').click();
  assert.deepEqual(bodies(doc, 's2'), ['Point d'], 'under it, the saved row is back');
  assert.equal(page(win, 'detailTps.find((t) => t.id === "d").pending'), undefined);
});

test('reordering stays inside its section; a failed move shows the service’s order, or the old one when nothing landed', async () => {
  const fail = new Set();
  let reread = null;
  const served = rec();
  const { win, doc, fetch } = await agenda({
    ['GET ' + M('m1')]: () => (reread ? reread() : [200, served]),
    ['PATCH ' + V1 + 'talking-points/a']: () => (fail.has('a') ? [500, {}] : [200, {}]),
    ['PATCH ' + V1 + 'talking-points/b']: () => (fail.has('b') ? new Error('offline') : [200, {}]),
    ['PATCH ' + V1 + 'talking-points/c']: () => (fail.has('c') ? [500, {}] : [200, {}]),
  });
  block(doc, 'b').querySelector('[data-tp-act="up"]').click();
  assert.deepEqual(bodies(doc, 's1'), ['Point b', 'Point a', 'Point c']);
  assert.deepEqual(bodies(doc, 's2'), ['Point d']);
  await settle(10);
  const sent = fetch.requests.filter((r) => r.method === 'PATCH').map((r) => r.path.split('/').pop() + '=' + r.body.position).sort();
  assert.deepEqual(sent, ['a=1', 'b=0', 'c=2']);
  assert.equal(fetch.requests.filter((r) => r.method === 'GET' && r.path === M('m1')).length, 1, 'a move that landed reads nothing again');

  // From b, a, c: moving a down writes b=0, c=1, a=2.
  const cases = [
    // Some writes landed: the service's order, read again, with a point
    // still being added kept on screen.
    { failing: ['a'], reread: () => [200, rec({ sections: [{ id: 's1', title: 'Intro', position: 0 }], talking_points: [tp('c', 's1', 0), tp('b', 's1', 1), tp('a', 's1', 2), tp('e', null, 0)] })], shows: ['Point c', 'Point b', 'Point a'], cards: ['Intro', 'Talking points'] },
    // Some landed but the record can't be read: the order as it was.
    { failing: ['a'], reread: () => [500, {}], shows: ['Point b', 'Point a', 'Point c'], cards: ['Intro', 'Risks', 'Talking points'] },
    // Nothing landed: the order as it was, and nothing read again.
    { failing: ['a', 'b', 'c'], reread: () => assert.fail('read again after a move where nothing landed'), shows: ['Point b', 'Point a', 'Point c'], cards: ['Intro', 'Risks', 'Talking points'] },
  ];
  for (const c of cases) {
    reread = null;
    fail.clear();
    c.failing.forEach((x) => fail.add(x));
    served.talking_points = [tp('b', 's1', 0), tp('a', 's1', 1), tp('c', 's1', 2), tp('d', 's2', 0), tp('e', null, 0)];
    const readsBefore = fetch.requests.filter((r) => r.method === 'GET' && r.path === M('m1')).length;
    await page(win, `openCapture('m1')`);
    await settle(10);
    // A loose talking point still on its way in must survive the re-read.
    page(win, `detailTps.push({ id: 'pending-x', body: 'Point new', status: 'open', section_id: null, position: 1, pending: true, comments: [] }); repaintAgenda()`);
    reread = c.reread;
    block(doc, 'a').querySelector('[data-tp-act="down"]').click();
    assert.deepEqual(bodies(doc, 's1').slice(0, 3), ['Point b', 'Point c', 'Point a']);
    await settle(10);
    assert.deepEqual(bodies(doc, 's1'), c.shows, c.failing.join() + ' failing');
    assert.deepEqual(bodies(doc, ''), ['Point e', 'Point new']);
    assert.deepEqual(cardTitles(doc), c.cards);
    assert.equal(toasts(doc).at(-1), 'Couldn’t reorder — try again.');
    assert.equal(page(win, 'detailTps.find((t) => t.id === "e").position'), 0);
    assert.equal(fetch.requests.filter((r) => r.method === 'GET' && r.path === M('m1')).length, readsBefore + 1 + (c.failing.length < 3 ? 1 : 0));
  }
});

test('deleting a section: its points move to the general section and its open composer goes with the card', async () => {
  const r = rec({ sections: [{ id: 'g', title: 'Talking points', position: 0 }, { id: 's1', title: 'Intro', position: 1 }], talking_points: [tp('x', 'g', 0), tp('a', 's1', 0), tp('b', 's1', 1)] });
  const hold = deferred();
  const { doc } = await agenda({ ['DELETE ' + V1 + 'sections/s1']: hold }, r);
  doc.querySelector('.ag-card[data-sec="s1"] .tp-new').click();
  doc.getElementById('tp-s1-add-input').innerHTML = 'lost with the card';
  doc.querySelector('.ag-card[data-sec="s1"] .ag-menu-btn').click();
  doc.querySelector('.ag-card[data-sec="s1"] [data-sec-act="delete"]').click();
  assert.equal(doc.querySelector('.action-modal .am-title').textContent, 'Delete this section?');
  doc.querySelector('.action-modal .am-submit').click();
  await settle(5);
  assert.deepEqual(cardTitles(doc), ['Talking points']);
  assert.deepEqual(bodies(doc, 'g'), ['Point x', 'Point a', 'Point b']);
  assert.equal(doc.getElementById('tp-s1-add-input'), null);
  hold.answer(200, { sections: [{ id: 'g', title: 'Talking points', position: 0 }], placements: [{ id: 'a', section_id: 'g', position: 2 }, { id: 'b', section_id: 'g', position: 1 }, { id: 'x', section_id: 'g', position: 0 }] });
  await settle(10);
  assert.deepEqual(bodies(doc, 'g'), ['Point x', 'Point b', 'Point a'], 'the placements have the last word');
});

test('section writes: add, rename, move, and each failure rolls back', async () => {
  let answer = null;
  const { win, doc, fetch } = await agenda({
    ['POST ' + M('m1') + '/sections']: () => answer(),
    ['PATCH ' + V1 + 'sections/s2']: () => answer(),
  });
  const field = doc.querySelector('.ag-newsec-input');
  press(win, field, 'Enter');
  assert.equal(fetch.requests.filter((r) => r.method === 'POST').length, 0, 'an empty title sends nothing');
  answer = () => [500, {}];
  field.value = 'Budget';
  press(win, field, 'Enter');
  assert.equal(doc.querySelector('.ag-newsec-input').value, '', 'the optimistic card is the receipt');
  assert.deepEqual(cardTitles(doc), ['Intro', 'Risks', 'Budget', 'Talking points']);
  await settle(10);
  assert.deepEqual(cardTitles(doc), ['Intro', 'Risks', 'Talking points']);
  assert.equal(toasts(doc).at(-1), 'Couldn’t add that section — try again.');
  answer = () => [200, { id: 's3', title: 'Budget', position: 2 }];
  doc.querySelector('.ag-newsec-input').value = 'Budget';
  press(win, doc.querySelector('.ag-newsec-input'), 'Enter');
  await settle(10);
  assert.deepEqual(cardTitles(doc), ['Intro', 'Risks', 'Budget', 'Talking points']);
  assert.equal(page(win, 'detailSections[2].id'), 's3');

  answer = () => [500, { message: 'Locked by the organiser.' }];
  doc.querySelector('.ag-card[data-sec="s2"] [data-sec-act="up"]').click();
  assert.deepEqual(cardTitles(doc).slice(0, 2), ['Risks', 'Intro']);
  await settle(10);
  assert.deepEqual(cardTitles(doc).slice(0, 2), ['Intro', 'Risks']);
  assert.equal(toasts(doc).at(-1), 'Locked by the organiser.');

  answer = () => [200, {}];
  doc.querySelector('.ag-card[data-sec="s2"] [data-sec-act="rename"]').click();
  const ren = doc.querySelector('.ag-rename');
  assert.equal(ren.value, 'Risks');
  press(win, ren, 'Escape');
  assert.deepEqual(cardTitles(doc).slice(0, 2), ['Intro', 'Risks']);
  doc.querySelector('.ag-card[data-sec="s2"] [data-sec-act="rename"]').click();
  doc.querySelector('.ag-rename').value = '  Open risks ';
  press(win, doc.querySelector('.ag-rename'), 'Enter');
  await settle(10);
  assert.deepEqual(fetch.requests.filter((r) => r.method === 'PATCH').at(-1).body, { title: 'Open risks' });
  assert.equal(cardTitles(doc)[1], 'Open risks');
});

test('comments: Enter posts, an offline post leaves with its error and gives its words back, a failed delete returns to its place', async () => {
  const r = rec({ talking_points: [tp('a', 's1', 0, { comments: [
    { id: 'c1', body: 'first', author: 'Bob', created_at: '2026-05-10T09:00:00Z', can_delete: true },
    { id: 'c2', body: 'second', author: null, created_at: '2026-05-10T10:00:00Z', can_delete: true },
    { id: 'c3', body: 'third', author: 'Cy', created_at: '2026-05-10T11:00:00Z' },
  ] })] });
  let post = () => new Error('offline');
  const { win, doc } = await agenda({
    ['POST ' + V1 + 'talking-points/a/comments']: (req) => post(req),
    ['DELETE ' + V1 + 'talking-point-comments/c1']: () => [500, {}],
  }, r);
  const thread = () => texts(doc, '#tp-list .ag-block[data-id="a"] .cm-body');
  assert.deepEqual(texts(doc, '.ag-block[data-id="a"] .cm-name'), ['Bob', 'Former member', 'Cy']);
  assert.equal(doc.querySelectorAll('.ag-block[data-id="a"] .cm-x').length, 2);
  assert.equal(block(doc, 'a').querySelector('.cm-input').getAttribute('placeholder'), 'Reply');
  const ta = block(doc, 'a').querySelector('.cm-input');
  ta.value = 'shift stays';
  press(win, ta, 'Enter', { shiftKey: true });
  assert.deepEqual(thread(), ['first', 'second', 'third']);
  ta.value = '<b>offline</b> note';
  press(win, ta, 'Enter');
  assert.deepEqual(thread(), ['first', 'second', 'third', '<b>offline</b> note'], 'the text shows as text');
  assert.equal(block(doc, 'a').querySelector('.cm-input').value, '', 'cleared when sent');
  await settle(10);
  assert.deepEqual(thread(), ['first', 'second', 'third']);
  assert.equal(toasts(doc).at(-1), 'Offline — couldn’t save.');
  assert.equal(block(doc, 'a').querySelector('.cm-input').value, '<b>offline</b> note', 'a failed post gives the words back');
  // A field the member has typed in again keeps what they typed.
  const later = deferred();
  post = later;
  press(win, block(doc, 'a').querySelector('.cm-input'), 'Enter');
  block(doc, 'a').querySelector('.cm-input').value = 'next thought';
  later.fail();
  await settle(10);
  assert.equal(block(doc, 'a').querySelector('.cm-input').value, 'next thought');
  post = () => [200, { id: 'c9', body: 'saved', body_html: '<p>saved</p>', author: 'Me', created_at: '2026-05-10T12:00:00Z' }];
  block(doc, 'a').querySelector('.cm-input').value = 'saved';
  press(win, block(doc, 'a').querySelector('.cm-input'), 'Enter');
  await settle(10);
  assert.deepEqual(thread(), ['first', 'second', 'third', 'saved']);
  assert.equal(block(doc, 'a').querySelector('.ag-count').getAttribute('title'), '4 comments');

  block(doc, 'a').querySelector('.cm[data-cid="c1"] .cm-x').click();
  assert.deepEqual(thread(), ['second', 'third', 'saved']);
  await settle(10);
  assert.deepEqual(thread(), ['first', 'second', 'third', 'saved']);
  assert.equal(toasts(doc).at(-1), 'Couldn’t delete that comment — try again.');
});

test('the link tool takes only http(s) addresses', async () => {
  const { doc } = await agenda();
  doc.querySelector('.ag-card[data-sec=""] .tp-new').click();
  doc.querySelector('.tp-new-slot .rc-tool[data-cmd="link"]').click();
  const ov = doc.querySelector('.action-modal');
  assert.equal(ov.querySelector('.am-title').textContent, 'Add a link');
  for (const bad of ['javascript:alert(1)', 'ftp://x.io', 'example.com']) {
    ov.querySelector('.am-url').value = bad;
    ov.querySelector('.am-submit').click();
    assert.ok(ov.isConnected, bad);
    assert.equal(ov.querySelector('.am-required').hidden, false);
    assert.equal(ov.querySelector('.am-required').textContent, 'Enter a valid http(s) URL.');
  }
  ov.querySelector('.am-url').value = 'HTTPS://example.com/a';
  ov.querySelector('.am-submit').click();
  await settle(5);
  assert.equal(ov.isConnected, false);
});

test('a repaint while typing a comment keeps the cursor in that comment', async () => {
  const { doc } = await agenda({ ['PATCH ' + V1 + 'talking-points/a']: () => [200, {}] });
  const ta = block(doc, 'e').querySelector('.cm-input');
  ta.focus();
  ta.value = 'typing';
  block(doc, 'a').querySelector('.tp-check').click();
  const now = block(doc, 'e').querySelector('.cm-input');
  assert.notEqual(now, ta, 'the block was rebuilt');
  assert.equal(doc.activeElement, now);
  assert.equal(now.value, 'typing');
});

test('Prep’s "Add to agenda" adds a loose talking point', async () => {
  const posts = [];
  const { doc } = await agenda({
    ['GET ' + M('m1') + '/prep']: () => [200, { ready: true, brief: { headline: 'Ready', suggested_questions: ['Who owns <b>pricing</b>?'] } }],
    ['POST ' + M('m1') + '/talking-points']: (req) => (posts.push(req.body), [200, tp('P', null, 1, { body_html: req.body.body })]),
  });
  await settle(10);
  doc.querySelector('.js-prep-add').click();
  await settle(10);
  assert.deepEqual(posts, [{ body: '<p>Who owns &lt;b&gt;pricing&lt;/b&gt;?</p>' }]);
  assert.deepEqual(bodies(doc, ''), ['Point e', 'Who owns <b>pricing</b>?']);
  assert.match(doc.querySelector('.js-prep-add').textContent, /Added/);
});

test('markup pasted or dropped into the rich editor is cut to the allow-list before it lands', async () => {
  const { win, doc } = await agenda();
  const transfer = (type, data) => {
    const e = new win.Event(type, { bubbles: true, cancelable: true });
    const dt = { getData: (t) => data[t] || '' };
    Object.defineProperty(e, type === 'drop' ? 'dataTransfer' : 'clipboardData', { value: dt });
    return e;
  };
  const hostile = '<p>Hi <b>there</b><img src="x" onerror="window.__ran = 1"><a href="javascript:window.__ran=2" onclick="window.__ran=3">go</a><a href="https://ok.example/">ok</a></p><script>window.__ran = 4</script><style>p{}</style>';
  // The new-point composer and the editor over an existing point.
  doc.querySelector('.ag-card[data-sec=""] .tp-new').click();
  block(doc, 'a').querySelector('[data-tp-act="edit"]').click();
  const regions = [doc.getElementById('tp-general-add-input'), block(doc, 'a').querySelector('.ag-edit .rc-region')];
  for (const region of regions) {
    region.innerHTML = '';
    const ev = transfer('paste', { 'text/html': hostile, 'text/plain': 'Hi there' });
    region.dispatchEvent(ev);
    assert.equal(ev.defaultPrevented, true);
    assert.equal(region.querySelector('img, script, style, [onerror], [onclick], a[href^="javascript"]'), null, region.outerHTML);
    assert.ok(region.querySelector('strong'), 'allowed formatting stays');
    assert.equal(region.querySelector('a[href="https://ok.example/"]').textContent, 'ok');
    region.innerHTML = '';
    region.dispatchEvent(transfer('drop', { 'text/html': hostile }));
    assert.equal(region.querySelector('img, script, [onerror], [onclick]'), null);
    region.innerHTML = '';
    region.dispatchEvent(transfer('paste', { 'text/plain': '<img src=x onerror="window.__ran=5">\nline two' }));
    assert.equal(region.querySelector('img'), null);
    assert.match(region.textContent, /^<img src=x onerror="window.__ran=5">line two$/);
  }
  await settle(5);
  assert.equal(win.__ran, undefined);
});

test('ids are path segments: one holding / or .. stays inside its own path', async () => {
  const odd = 'x/../../admin';
  const { win, doc, fetch } = await agenda({
    ['PATCH ' + V1 + 'talking-points/' + encodeURIComponent(odd)]: () => [200, {}],
    ['POST ' + V1 + 'talking-points/' + encodeURIComponent(odd) + '/comments']: (req) => [200, { id: 'c/..', body: req.body.body, author: 'Me', can_delete: true }],
    ['DELETE ' + V1 + 'talking-point-comments/' + encodeURIComponent('c/..')]: () => [200, {}],
  }, rec({ talking_points: [tp(odd, null, 0), tp('..', null, 1)] }));
  block(doc, odd).querySelector('.tp-check').click();
  const ta = block(doc, odd).querySelector('.cm-input');
  ta.value = 'note';
  press(win, ta, 'Enter');
  await settle(10);
  block(doc, odd).querySelector('.cm[data-cid="c/.."] .cm-x').click();
  await settle(10);
  const writes = fetch.requests.filter((r) => r.method !== 'GET').map((r) => r.method + ' ' + r.path);
  assert.deepEqual(writes, [
    'PATCH ' + V1 + 'talking-points/x%2F..%2F..%2Fadmin',
    'POST ' + V1 + 'talking-points/x%2F..%2F..%2Fadmin/comments',
    'DELETE ' + V1 + 'talking-point-comments/c%2F..',
  ]);
  // A bare ".." is refused before anything leaves, and the tick goes back.
  block(doc, '..').querySelector('.tp-check').click();
  await settle(10);
  assert.equal(fetch.requests.filter((r) => r.method !== 'GET').length, 3);
  assert.equal(page(win, 'detailTps.find((t) => t.id === "..").status'), 'open');
});
