import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, fakeClock, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const RECAP = {
  tldr: 'We ship on Friday.',
  decisions: ['Ship Friday', { text: 'Freeze Thursday' }],
  open_questions: ['Who tells sales?'],
  themes: [
    { title: 'Launch', owner: 'Priya Shah', points: [{ text: 'Docs ready', owner: 'Sam', subpoints: ['API page'] }, 'Blog post'] },
    { title: 'Hiring', points: [] },
  ],
  sentiment_note: 'Upbeat',
};

const editable = (extra = {}) => ({ can_edit: true, summary_id: 'v2', template: { key: 'tolm:general', name: 'General' }, ...extra });

const meeting = (id, extra = {}) => ({
  id,
  title: 'Launch sync',
  captured_at: '2026-05-14T09:00:00Z',
  summary_status: 'done',
  summary: RECAP,
  summary_edit: editable(),
  attendees: [{ name: 'Priya Shah' }, { name: 'Prince Ali' }, { name: 'Sam Lee' }],
  ...extra,
});

function routesFor(records, extra = {}) {
  const routes = {};
  for (const r of records) {
    routes['GET ' + V1 + 'meetings/' + r.id] = () => [200, r];
    routes['GET ' + V1 + 'meetings/' + r.id + '/share'] = () => [200, { active: false }];
    routes['GET ' + V1 + 'meetings/' + r.id + '/prep'] = () => [200, { ready: false }];
    routes['GET ' + V1 + 'meetings/' + r.id + '/summary/drafts/current'] = () => [200, { draft: null }];
  }
  return { ...routes, ...extra };
}

async function opened(records, extra = {}, opts = {}) {
  const p = await viewsPage({ routes: routesFor(records, extra), ...opts });
  await page(p.win, `openCapture(${JSON.stringify(records[0].id)})`);
  await settle(5);
  return p;
}

function type(win, doc, path, text) {
  const line = Array.from(doc.querySelectorAll('#sum-body .rline[data-path]')).find((l) => l.getAttribute('data-path') === path);
  assert.ok(line, 'line ' + path);
  line.textContent = text;
  line.dispatchEvent(new win.Event('input', { bubbles: true }));
  return line;
}

const click = (doc, sel) => {
  const el = doc.querySelector(sel);
  assert.ok(el, sel);
  el.click();
};
const barText = (doc) => (doc.getElementById('detail-savedock').hidden ? null : doc.getElementById('recap-savebar-text').textContent);

test('older recaps take the one shape the editor works on', async () => {
  const { win } = await viewsPage({});
  const cases = [
    ['a bare string', 'Just this.', { tldr: 'Just this.', decisions: [], open_questions: [], themes: [], sentiment_note: '' }],
    ['overview and odd entries', { overview: 'Old', decisions: [{ decision: 'D' }, 7], open_questions: ['Q', { q: 1 }], themes: ['T', '  ', { theme: 'U', points: ['p', { text: 'x', subpoints: ['s', 3] }] }], sentiment_note: 5 },
      { tldr: 'Old', decisions: ['D'], open_questions: ['Q'], themes: [{ title: 'T', owner: '', points: [] }, { title: 'U', owner: '', points: [{ text: 'p', owner: '', subpoints: [] }, { text: 'x', owner: '', subpoints: ['s'] }] }], sentiment_note: '' }],
    ['nothing', null, { tldr: '', decisions: [], open_questions: [], themes: [], sentiment_note: '' }],
  ];
  for (const [what, raw, want] of cases) assert.deepEqual(JSON.parse(JSON.stringify(page(win, `normaliseRecap(${JSON.stringify(raw)})`))), want, what);
  assert.deepEqual(
    JSON.parse(JSON.stringify(page(win, `cleanRecap(${JSON.stringify({ tldr: '  a\n  b ', decisions: [' ', 'x  y'], themes: [{ title: '', points: [{ text: ' ', subpoints: [' '] }] }, { title: '', points: [{ text: '', subpoints: ['kept'] }] }] })})`))),
    { tldr: 'a b', decisions: ['x y'], open_questions: [], themes: [{ title: '', owner: '', points: [{ text: '', owner: '', subpoints: ['kept'] }] }], sentiment_note: '' },
  );
});

test('counting changes matches lines as a multiset, by kind', async () => {
  const { win } = await viewsPage({});
  const base = JSON.stringify(RECAP);
  const cases = [
    ['a point typed back as it was', (r) => (r.themes[0].points[0].text = 'Docs  ready '), 0],
    ['two points edited', (r) => ((r.themes[0].points[0].text = 'A'), (r.themes[0].points[1].text = 'B')), 2],
    ['a decision removed and a point added', (r) => (r.decisions.splice(0, 1), r.themes[1].points.push({ text: 'new', owner: '', subpoints: [] })), 2],
    ['decisions swapped', (r) => r.decisions.reverse(), 0],
    ['an owner given', (r) => (r.themes[0].points[1].owner = 'Sam'), 1],
  ];
  for (const [what, change, want] of cases) {
    const draft = JSON.parse(JSON.stringify(page(win, `normaliseRecap(${base})`)));
    change(draft);
    assert.equal(page(win, `recapDiffCount(${base}, ${JSON.stringify(draft)})`), want, what);
  }
});

test('an empty recap says why; a reader sees plain lines and an editor editable ones', async () => {
  const states = [
    [{ summary_status: 'running' }, 'Writing your notes…'],
    [{ summary_status: 'failed' }, 'tolm couldn’t write the recap this time. The transcript is safe under Transcript.'],
    [{ summary_status: 'nothing_heard', nothing_heard: 'Only silence.' }, 'Only silence.'],
    [{ summary_status: 'catching_up' }, 'tolm didn’t hear any speech in this recording, so there’s nothing to summarise.'],
    [{ summary_status: 'done', sources: [{ label: 'Mic' }] }, 'No recap was generated for this capture. The full transcript is under Transcript — and you can still ask tolm about the meeting below.'],
    [{ summary_status: null }, 'No summary yet — tolm writes the recap once this meeting is captured.'],
  ];
  for (const [extra, words] of states) {
    const { doc } = await opened([meeting('m', { summary: null, ...extra })]);
    const well = doc.querySelector('#sum-body .status-well');
    assert.equal((well.querySelector('p') || well).textContent.trim(), words, JSON.stringify(extra));
  }
  const reader = await opened([meeting('r', { summary_edit: { can_edit: false, summary_id: 'v1', edited_by: 'Ana', source: 'edit' } })]);
  assert.equal(reader.doc.querySelectorAll('#sum-body [contenteditable]').length, 0);
  assert.equal(reader.doc.querySelector('.recap-version').textContent, 'Edited by Ana');
  assert.equal(reader.doc.querySelector('[data-recap-history]'), null);
  const editor = await opened([meeting('e')]);
  const paths = Array.from(editor.doc.querySelectorAll('#sum-body .rline[contenteditable]'), (l) => l.getAttribute('data-path'));
  assert.deepEqual(paths, ['tldr', 'decision:0', 'decision:1', 'question:0', 'theme:0', 'point:0:0', 'sub:0:0:0', 'point:0:1', 'theme:1', 'mood']);
  assert.match(editor.doc.querySelector('.recap-version').textContent, /Written by tolm · click any line to change it, type @ to give it an owner/);
  assert.deepEqual(texts(editor.doc, '[data-recap-sec="decisions"] .pane-count'), ['2']);
});

test('service text never becomes markup in the pane', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const { win, doc } = await opened([meeting('x', { summary: { tldr: evil, decisions: [evil], themes: [{ title: evil, owner: evil, points: [evil] }] } })]);
  assert.equal(doc.querySelector('#sum-body img'), null);
  assert.equal(doc.querySelector('.sum-tldr').textContent, evil);
  assert.equal(win.__pwned, undefined);
});

test('typing collects a draft; typing it back hides the save bar; Add and remove edit the draft', async () => {
  const { win, doc } = await opened([meeting('m')]);
  assert.equal(barText(doc), null);
  type(win, doc, 'point:0:0', 'Docs done');
  assert.equal(barText(doc), 'Unsaved changes · 1');
  type(win, doc, 'point:0:0', 'Docs ready');
  assert.equal(barText(doc), null, 'typed back to how it was');
  click(doc, '[data-recap-remove="decision:0"]');
  click(doc, '[data-recap-add="point:1"]');
  assert.equal(doc.activeElement.getAttribute('data-path'), 'point:1:0', 'the cursor sits in the new line');
  type(win, doc, 'point:1:0', 'Two offers out');
  assert.equal(barText(doc), 'Unsaved changes · 2');
  type(win, doc, 'tldr', '');
  assert.ok(doc.querySelector('[data-recap-copy="summary"]').hidden, 'Copy summary hides while the TL;DR is blank');
  assert.equal(page(win, 'setRecapPath(recapEdit.draft, "point:9:9", "x")'), false, 'a path that no longer exists changes nothing');
});

test('saving sends the cleaned draft on its base version; words typed meanwhile survive as a new edit', async () => {
  const save = deferred();
  const { win, doc, fetch } = await opened([meeting('m')], { ['PATCH ' + V1 + 'meetings/m/summary']: save });
  type(win, doc, 'decision:0', '  Ship   Monday ');
  click(doc, '#sum-save');
  assert.equal(doc.getElementById('sum-save').textContent, 'Saving…');
  assert.ok(doc.getElementById('sum-save').disabled);
  type(win, doc, 'question:0', 'Who tells support?');
  const sent = fetch.requests.find((r) => r.method === 'PATCH');
  assert.equal(sent.body.base_summary_id, 'v2');
  assert.deepEqual(sent.body.summary.decisions, ['Ship Monday', 'Freeze Thursday']);
  save.answer(200, { summary: { ...RECAP, decisions: ['Ship Monday', 'Freeze Thursday'] }, summary_edit: editable({ summary_id: 'v3', source: 'edit', edited_by: 'Me' }) });
  await settle(5);
  assert.equal(page(win, 'detailSummaryEdit.summary_id'), 'v3');
  assert.equal(page(win, 'recapEdit.baseId'), 'v3', 'the words typed on rest on the new version');
  assert.equal(barText(doc), 'Unsaved changes · 1');
  assert.equal(doc.querySelector('[data-path="question:0"]').textContent, 'Who tells support?');
  assert.deepEqual(toasts(doc), ['Saved. Everyone in this meeting now sees your version.']);
  assert.equal(doc.querySelector('#toasts .toast-act').textContent, 'Undo');
});

test('a refused save keeps the words: stale after someone saved first, a message otherwise', async () => {
  const cases = [
    [409, { error: 'changed', message: 'Ana saved a new version.' }, 'Ana saved a new version. Your changes weren’t saved. Copy what you need, then Discard to see the latest.', true],
    [409, { error: 'changed' }, 'Someone saved this recap after you started. Your changes weren’t saved. Copy what you need, then Discard to see the latest.', true],
    [500, { message: 'Recaps are read-only right now.' }, 'Recaps are read-only right now.', false],
    [0, null, 'Couldn’t save the recap. Check your connection and try again.', false],
  ];
  for (const [status, body, words, stale] of cases) {
    let reads = 0;
    const { win, doc, fetch } = await opened([meeting('m')], {
      ['PATCH ' + V1 + 'meetings/m/summary']: () => (status ? [status, body] : new Error('offline')),
      ['GET ' + V1 + 'meetings/m']: () => (reads++, [200, meeting('m', { summary_edit: editable({ summary_id: 'v9' }) })]),
    });
    type(win, doc, 'tldr', 'Mine');
    await page(win, 'saveRecapEdit()');
    assert.deepEqual(toasts(doc), [words], String(status));
    assert.equal(doc.querySelector('.sum-tldr').textContent, 'Mine');
    assert.equal(page(win, 'recapEdit.stale'), stale);
    if (!stale) continue;
    assert.equal(barText(doc), 'Someone saved a newer version. Yours isn’t saved.');
    assert.ok(doc.getElementById('sum-save').hidden);
    assert.equal(doc.getElementById('sum-discard').textContent, 'Discard and load the latest');
    await page(win, 'saveRecapEdit()');
    assert.equal(fetch.requests.filter((r) => r.method === 'PATCH').length, 1, 'no second Save until Discard');
    const before = reads;
    click(doc, '#sum-discard');
    await settle(5);
    assert.equal(reads, before + 1, 'Discard loads the latest');
    assert.equal(page(win, 'recapEdit'), null);
  }
});

test('a save the service never answers gives up after 30 s: the words stay and Save works again', async () => {
  const hung = deferred();
  let answer = hung;
  const { win, doc, fetch } = await opened([meeting('m')], { ['PATCH ' + V1 + 'meetings/m/summary']: (req) => answer(req) });
  const clock = fakeClock(win, Date.UTC(2026, 4, 14, 10));
  type(win, doc, 'tldr', 'Mine');
  page(win, 'saveRecapEdit()');
  await clock.advance(0);
  assert.equal(doc.getElementById('sum-save').textContent, 'Saving…');
  await clock.advance(30 * 1000);
  assert.deepEqual(toasts(doc), ['Couldn’t save the recap. Check your connection and try again.']);
  assert.equal(doc.getElementById('sum-save').disabled, false);
  assert.equal(doc.querySelector('.sum-tldr').textContent, 'Mine');
  assert.equal(barText(doc), 'Unsaved changes · 1');
  answer = () => [200, { summary: { ...RECAP, tldr: 'Mine' }, summary_edit: editable({ summary_id: 'v2' }) }];
  await page(win, 'saveRecapEdit()');
  assert.equal(fetch.requests.filter((r) => r.method === 'PATCH').length, 2, 'saved on the second try');
});

test('a recap with nothing left is refused; Ctrl+S saves only a changed recap on the meeting page', async () => {
  const { win, doc, fetch } = await opened([meeting('m', { summary: { tldr: 'Only this' } })], { ['PATCH ' + V1 + 'meetings/m/summary']: () => [200, { summary: { tldr: 'x' }, summary_edit: editable({ summary_id: 'v3' }) }] });
  const ctrlS = () => doc.dispatchEvent(new win.KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }));
  ctrlS();
  await settle(5);
  assert.equal(fetch.requests.filter((r) => r.method === 'PATCH').length, 0, 'nothing changed');
  type(win, doc, 'tldr', '   ');
  await page(win, 'saveRecapEdit()');
  assert.deepEqual(toasts(doc), ['A recap needs at least a TL;DR, a decision, an open question or a topic.']);
  type(win, doc, 'tldr', 'Changed');
  page(win, "switchView('meetings')");
  ctrlS();
  await settle(5);
  assert.equal(fetch.requests.filter((r) => r.method === 'PATCH').length, 0, 'another view is on screen');
  page(win, "switchView('detail')");
  ctrlS();
  await settle(5);
  assert.equal(fetch.requests.filter((r) => r.method === 'PATCH').length, 1);
});

test('an unsaved edit waits while another meeting is open, and turns stale when a newer version arrived', async () => {
  let aVersion = 'v2';
  const a = () => meeting('a', { summary_edit: editable({ summary_id: aVersion }) });
  const { win, doc } = await viewsPage({ routes: routesFor([meeting('b')], { ['GET ' + V1 + 'meetings/a']: () => [200, a()], ['GET ' + V1 + 'meetings/a/share']: () => [200, {}], ['GET ' + V1 + 'meetings/a/prep']: () => [200, {}] }) });
  await page(win, "openCapture('a')");
  type(win, doc, 'tldr', 'Edited A');
  await page(win, "openCapture('b')");
  assert.equal(doc.querySelector('.sum-tldr').textContent, 'We ship on Friday.');
  assert.equal(barText(doc), null);
  await page(win, "openCapture('a')");
  assert.equal(doc.querySelector('.sum-tldr').textContent, 'Edited A');
  assert.equal(barText(doc), 'Unsaved changes · 1');
  aVersion = 'v5';
  await page(win, "openCapture('b')");
  await page(win, "openCapture('a')");
  assert.equal(barText(doc), 'Someone saved a newer version. Yours isn’t saved.');
  // An edit that changes nothing is not parked.
  page(win, 'recapEdit = null; recapParked.clear()');
  await page(win, "openCapture('a')");
  type(win, doc, 'tldr', 'We ship on Friday.');
  await page(win, "openCapture('b')");
  assert.equal(page(win, 'recapParked.size'), 0);
});

test('a save that lands after another meeting opened, or after sign-out, paints nothing', async () => {
  const save = deferred();
  const { win, doc } = await opened([meeting('a'), meeting('b', { summary: { tldr: 'B recap' } })], { ['PATCH ' + V1 + 'meetings/a/summary']: save });
  type(win, doc, 'tldr', 'A edited');
  page(win, 'saveRecapEdit()');
  await page(win, "openCapture('b')");
  save.answer(200, { summary: { tldr: 'A saved' }, summary_edit: editable({ summary_id: 'v3' }) });
  await settle(5);
  assert.equal(doc.querySelector('.sum-tldr').textContent, 'B recap');
  assert.deepEqual(toasts(doc), []);
  const s2 = deferred();
  const p2 = await opened([meeting('c')], { ['PATCH ' + V1 + 'meetings/c/summary']: s2 });
  type(p2.win, p2.doc, 'tldr', 'C edited');
  page(p2.win, 'saveRecapEdit()');
  page(p2.win, 'resetRecapEditState()');
  s2.answer(200, { summary: { tldr: 'C saved' }, summary_edit: editable({ summary_id: 'v3' }) });
  await settle(5);
  assert.deepEqual(toasts(p2.doc), []);
  assert.equal(page(p2.win, 'recapSaving'), false);
});

test('a save that lands while another meeting is open leaves no stale edit behind', async () => {
  for (const more of [false, true]) {
    const save = deferred();
    let aRec = meeting('a');
    const { win, doc } = await viewsPage({
      routes: routesFor([meeting('b')], {
        ['GET ' + V1 + 'meetings/a']: () => [200, aRec],
        ['GET ' + V1 + 'meetings/a/share']: () => [200, {}],
        ['GET ' + V1 + 'meetings/a/prep']: () => [200, {}],
        ['PATCH ' + V1 + 'meetings/a/summary']: save,
      }),
    });
    await page(win, "openCapture('a')");
    type(win, doc, 'tldr', 'A edited');
    page(win, 'saveRecapEdit()');
    if (more) type(win, doc, 'decision:0', 'Ship Monday');
    await page(win, "openCapture('b')");
    aRec = meeting('a', { summary: { ...RECAP, tldr: 'A edited' }, summary_edit: editable({ summary_id: 'v3' }) });
    save.answer(200, { summary: aRec.summary, summary_edit: aRec.summary_edit });
    await settle(5);
    await page(win, "openCapture('a')");
    assert.equal(doc.querySelector('.sum-tldr').textContent, 'A edited', String(more));
    assert.equal(barText(doc), more ? 'Unsaved changes · 1' : null, more ? 'words typed after Save stay, on the saved version' : 'nothing left to save');
  }
});

test('"@" offers attendees then the recap’s owners, at most six, and picking sets the owner', async () => {
  const people = ['Priya Shah', 'Prince Ali', 'Pri Moss', 'Olu Pride', 'Pat Prim', 'Prim Rose', 'Prio Last', 'Sam Lee'].map((name) => ({ name }));
  const { win, doc } = await opened([meeting('m', { attendees: people })]);
  const line = type(win, doc, 'point:0:1', 'Blog post @pri');
  const opts = () => texts(doc, '#owner-pick [role="option"] .op-name');
  assert.deepEqual(opts(), ['Priya Shah', 'Prince Ali', 'Pri Moss', 'Olu Pride', 'Pat Prim', 'Prim Rose', 'Use “pri”']);
  type(win, doc, 'point:0:1', 'Blog post @');
  assert.deepEqual(opts(), ['Priya Shah', 'Prince Ali', 'Pri Moss', 'Olu Pride', 'Pat Prim', 'Prim Rose']);
  type(win, doc, 'point:0:1', 'Blog post @sa');
  assert.deepEqual(opts(), ['Sam Lee', 'Sam', 'Use “sa”'], 'attendees first, then the owners the recap names');
  type(win, doc, 'point:0:1', 'Blog post  @pri');
  line.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
  line.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
  line.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
  assert.equal(doc.querySelector('#owner-pick [aria-selected="true"] .op-name').textContent, 'Use “pri”', 'Up wraps to the last');
  line.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(page(win, 'JSON.stringify(recapEdit.draft.themes[0].points[1])'), JSON.stringify({ text: 'Blog post', owner: 'pri', subpoints: [] }));
  assert.equal(doc.getElementById('owner-pick'), null);
  assert.equal(doc.activeElement.getAttribute('data-path'), 'point:0:1');
  click(doc, '[data-recap-unowner="point:0:1"]');
  assert.equal(page(win, 'recapEdit.draft.themes[0].points[1].owner'), '');
});

test('copying: one plain-text format for the notes, a section and a topic', async () => {
  const items = [
    { id: 1, body: 'Write <b>docs</b>', body_html: '<p>Write the docs</p><ul><li>API</li><li>Guide</li></ul>', status: 'open', owner: { name: 'Sam' }, due_at: '2026-10-05T00:00:00Z' },
    { id: 2, body: 'Book room', status: 'done', owner_text: 'Priya', due_at: '2026-10-06T00:00:00Z' },
    { id: 3, body: 'Gone', status: 'dropped' },
  ];
  const summary = { tldr: 'TL', decisions: [], open_questions: ['Q1'], themes: [{ title: '', points: [{ text: 'P', owner: 'Ana', subpoints: ['s1'] }] }, { title: 'T2', owner: 'Bo', points: [{ text: '', subpoints: ['lone'] }] }], sentiment_note: 'Calm' };
  const { win } = await opened([meeting('m', { title: 'Weekly', summary, action_items: items })]);
  const notes = page(win, "recapCopyText('notes')");
  assert.equal(
    notes,
    ['Weekly', 'TL', 'Open questions\n- Q1', 'Action items\n- Write the docs - API - Guide (Sam, due Oct 5, 2026)\n- Book room (Priya, done)', 'Topics discussed\n\n- P (Ana)\n  - s1\n\nT2 (Bo)\n- lone'].join('\n\n'),
  );
  assert.ok(!notes.includes('Calm'), 'the mood is never copied');
  assert.equal(page(win, "recapCopyText('decisions')"), '');
  assert.equal(page(win, "recapCopyText('topic', 0)"), '- P (Ana)\n  - s1');
});

test('a Copy button reads "Copied" for 1.5 s and says so when copying fails', async () => {
  const { win, doc } = await opened([meeting('m')]);
  const copied = [];
  Object.defineProperty(win.navigator, 'clipboard', { value: { writeText: async (t) => copied.push(t) }, configurable: true });
  const btn = doc.querySelector('[data-recap-copy="decisions"]');
  btn.click();
  await settle(5);
  assert.deepEqual(copied, ['Decisions\n- Ship Friday\n- Freeze Thursday']);
  assert.equal(btn.textContent, 'Copied');
  btn.click();
  await settle(1600);
  assert.equal(btn.textContent, 'Copy', 'a second click does not keep "Copied" as the label');
  Object.defineProperty(win.navigator, 'clipboard', { value: { writeText: async () => { throw new Error('no'); } }, configurable: true });
  win.document.execCommand = () => false;
  btn.click();
  await settle(5);
  assert.deepEqual(toasts(doc), ['Couldn’t copy that. Select the text and copy it instead.']);
});

test('the recap’s action items tick off in place and roll back on a refusal', async () => {
  const items = [{ id: 'i1', body: 'Call Ana', status: 'open', owner_text: 'Waiting on Ana', due_at: '2020-01-02T00:00:00Z' }];
  const { win, doc } = await opened([meeting('m', { action_items: items })], { ['PATCH ' + V1 + 'action-items/i1']: () => [500, {}] });
  assert.equal(doc.querySelector('#recap-actions .ra-muted').textContent, 'Waiting on Ana');
  assert.match(doc.querySelector('#recap-actions .ra-overdue').textContent, /overdue, was due/);
  doc.querySelector('[data-recap-action="i1"]').click();
  assert.equal(doc.querySelector('[data-recap-action="i1"]').getAttribute('aria-checked'), 'true', 'painted at once');
  await settle(5);
  assert.equal(doc.querySelector('[data-recap-action="i1"]').getAttribute('aria-checked'), 'false');
  assert.deepEqual(toasts(doc), ['Couldn’t update that action item — try again.']);
  click(doc, '[data-recap-agenda]');
  assert.equal(page(win, 'currentDetailTab()'), 'agenda');
});

test('the Action items section copies its live items, and keeps its Copy when a check-off repaints it', async () => {
  const items = [
    { id: 'i1', body: 'Call Ana', status: 'open', owner: { name: 'Sam' }, due_at: '2026-10-05T00:00:00Z' },
    { id: 'i2', body: 'Book room', status: 'done', owner_text: 'Priya' },
  ];
  const { win, doc } = await opened([meeting('m', { action_items: items })], { ['PATCH ' + V1 + 'action-items/i1']: () => [200, { ...items[0], status: 'done' }] });
  const copied = [];
  Object.defineProperty(win.navigator, 'clipboard', { value: { writeText: async (t) => copied.push(t) }, configurable: true });
  const copyButton = () => doc.querySelector('#recap-actions .pane-head [data-recap-copy="actions"]');
  assert.equal(copyButton().getAttribute('aria-label'), 'Copy the action items');
  copyButton().click();
  await settle(5);
  assert.deepEqual(copied, ['Action items\n- Call Ana (Sam, due Oct 5, 2026)\n- Book room (Priya, done)']);

  doc.querySelector('[data-recap-action="i1"]').click();
  await settle(5);
  copyButton().click();
  await settle(5);
  assert.equal(copied[1], 'Action items\n- Call Ana (Sam, done)\n- Book room (Priya, done)');
});

test('an older recap stored as a bare string is edited and saved like any other', async () => {
  const { win, doc, fetch } = await opened([meeting('s', { summary: 'Old plain words.' })], { ['PATCH ' + V1 + 'meetings/s/summary']: () => [200, { summary: { tldr: 'New words.' }, summary_edit: editable({ summary_id: 'v3' }) }] });
  assert.equal(doc.querySelector('.sum-tldr').getAttribute('contenteditable'), 'plaintext-only');
  type(win, doc, 'tldr', 'New words.');
  click(doc, '[data-recap-add="decision"]');
  type(win, doc, 'decision:0', 'Keep it short');
  await page(win, 'saveRecapEdit()');
  assert.deepEqual(fetch.requests.find((r) => r.method === 'PATCH').body.summary, { tldr: 'New words.', decisions: ['Keep it short'], open_questions: [], themes: [], sentiment_note: '' });
});

test('the card’s action item changes reach the recap without a reload, and an unsaved recap edit stays', async () => {
  const item = (id, extra = {}) => ({ id, body: 'Item ' + id, status: 'open', created_at: '2026-05-10T09:00:00Z', comments: [], ...extra });
  const { win, doc } = await opened([meeting('m', { action_items: [] })], {
    ['POST ' + V1 + 'meetings/m/action-items']: (req) => [200, item('i1', { body: req.body.body })],
    ['PATCH ' + V1 + 'action-items/i1']: () => [200, item('i1', { body: 'Call Ana', status: 'done' })],
    ['DELETE ' + V1 + 'action-items/i1']: () => [200, {}],
  });
  const recapRows = () => Array.from(doc.querySelectorAll('#recap-actions .ra-row'), (r) => [r.querySelector('.ra-text').textContent, r.querySelector('.ra-check').getAttribute('aria-checked')]);
  const card = (id) => doc.querySelector(`#detail-actions .ag-block[data-id="${id}"]`);
  assert.equal(doc.getElementById('recap-actions'), null, 'no live items: no section');

  const line = type(win, doc, 'tldr', 'We ship on Monday.');
  line.focus();
  assert.equal(barText(doc), 'Unsaved changes · 1');

  // The first item makes the section appear: the whole pane is drawn again
  // from the open edit, keeping the line being typed in.
  doc.getElementById('ai-add-input').innerHTML = 'Call Ana';
  doc.getElementById('ai-add-btn').click();
  await settle(10);
  assert.deepEqual(recapRows(), [['Call Ana', 'false']]);
  assert.equal(doc.querySelector('#sum-body .sum-tldr').textContent, 'We ship on Monday.');
  assert.equal(doc.activeElement && doc.activeElement.getAttribute('data-path'), 'tldr');
  assert.equal(barText(doc), 'Unsaved changes · 1');

  // Ticked on the card: only the section changes, the edited line is untouched.
  const typed = doc.querySelector('#sum-body .sum-tldr');
  card('i1').querySelector('.ai-dcheck').click();
  assert.deepEqual(recapRows(), [['Call Ana', 'true']], 'painted with the card, before the answer');
  await settle(10);
  assert.deepEqual(recapRows(), [['Call Ana', 'true']]);
  assert.equal(doc.querySelector('#sum-body .sum-tldr'), typed);

  // Dropped on the card: the last live item goes, and so does the section.
  card('i1').querySelector('[data-ai-tool="drop"]').click();
  await settle(10);
  assert.equal(doc.getElementById('recap-actions'), null);
  assert.equal(doc.querySelector('#sum-body .sum-tldr'), typed);
  assert.equal(barText(doc), 'Unsaved changes · 1');
});
