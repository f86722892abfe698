import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, fakeClock, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const T0 = Date.UTC(2026, 4, 14, 9, 0);
const TEMPLATES = [
  { key: 'tolm:general', name: 'General', source: 'tolm', sections: [] },
  { key: 'tolm:sales', name: 'Sales call', source: 'tolm', description: 'Deal, risks, next steps' },
  { key: 'ws:standup', name: 'Standup', source: 'workspace', sections: [{ title: 'Yesterday' }, { title: 'Today' }] },
  { key: 'me:1on1', name: 'My 1:1', source: 'personal', sections: [{ title: 'Wins', guidance: '' }], instructions: 'Short' },
];
const editable = (extra = {}) => ({ can_edit: true, summary_id: 'v2', template: { key: 'ws:standup', name: 'Standup' }, ...extra });
const meeting = (id, extra = {}) => ({ id, title: 'Sync', summary_status: 'done', summary: { tldr: 'Now', themes: [{ title: 'Launch' }, { title: 'Hiring' }] }, summary_edit: editable(), ...extra });
const CHANGES = ['c1', 'c2', 'c3', 'c4', 'c5'].map((id, i) => ({ id, kind: ['tldr', 'decision', 'point', 'theme', 'open_question'][i], action: ['change', 'add', 'remove', 'add', 'odd'][i], before: i === 0 ? 'Now' : i === 2 ? { text: 'Old point', owner: 'Sam' } : null, after: i === 3 ? { title: 'Pricing', owner: 'Ana', points: [{}, {}] } : 'New', topic: 'Launch' }));

async function drafting(routes = {}, { rec = meeting('m'), clock = false } = {}) {
  const posts = [];
  const base = {
    ['GET ' + V1 + 'meetings/m']: () => [200, rec],
    ['GET ' + V1 + 'meetings/m/share']: () => [200, {}],
    ['GET ' + V1 + 'meetings/m/prep']: () => [200, {}],
    ['GET ' + V1 + 'meetings/m/summary/drafts/current']: () => [200, { draft: null }],
    ['GET ' + V1 + 'recap-templates']: () => [200, { templates: TEMPLATES }],
    ['POST ' + V1 + 'meetings/m/summary/drafts']: (req) => (posts.push(req.body), [200, { draft: { id: 'd' + posts.length, mode: req.body.mode, status: 'queued', template: { key: req.body.template, name: 'Sales call' }, request: req.body.request } }]),
    ...routes,
  };
  const p = await viewsPage({ routes: base });
  const c = clock ? fakeClock(p.win, T0) : null;
  await page(p.win, "openCapture('m')");
  await settle(5);
  return { ...p, posts, clock: c };
}

const menuTexts = (doc) => texts(doc, '#recap-menu .rm-group, #recap-menu .rm-name');

test('the Rewrite menu groups the templates; Just tidy it asks with the current template at once', async () => {
  const { win, doc, posts } = await drafting();
  doc.querySelector('.recap-tools [data-recap-rewrite]').click();
  assert.deepEqual(texts(doc, '#recap-menu .rm-note'), ['Loading templates…']);
  await settle(5);
  assert.deepEqual(menuTexts(doc), ['Rewrite as', 'General', 'Sales call', 'Workspace', 'Standup', 'Mine', 'My 1:1', 'New template…', 'Just tidy it']);
  assert.deepEqual(texts(doc, '#recap-menu .rm-blurb').slice(0, 4), ['TL;DR, decisions, action items, topics', 'Deal, risks, next steps', 'Yesterday, Today', 'Wins']);
  assert.equal(doc.querySelector('[data-rm-edit]').getAttribute('aria-label'), 'Edit My 1:1');
  assert.equal(doc.activeElement, doc.querySelector('#recap-menu [role="menuitem"]'));
  doc.querySelector('[data-rm-tidy]').click();
  await settle(5);
  assert.deepEqual(posts, [{ mode: 'rewrite', template: 'ws:standup', length: 'standard', request: '', keep_edits: true }]);
  assert.equal(doc.getElementById('recap-menu'), null);
  // No template on the recap: the service's general one.
  const g = await drafting({}, { rec: meeting('m', { summary_edit: editable({ template: null }) }) });
  await page(g.win, "openRewriteMenu('m', document.querySelector('.recap-tools [data-recap-rewrite]'))");
  g.doc.querySelector('[data-rm-tidy]').click();
  await settle(5);
  assert.equal(g.posts[0].template, 'tolm:general');
  assert.ok(win);
});

test('the options send the chosen length, the trimmed steer and Keep my edits', async () => {
  const { doc, posts } = await drafting();
  doc.querySelector('.recap-tools [data-recap-rewrite]').click();
  await settle(5);
  doc.querySelector('[data-rm-template="1"]').click();
  assert.equal(doc.querySelector('.rm-title').textContent, 'Rewrite as Sales call');
  assert.equal(doc.activeElement.getAttribute('data-rm-length'), 'standard');
  doc.querySelector('[data-rm-length="short"]').click();
  doc.querySelector('.rm-request').value = '  focus on pricing  ';
  doc.querySelector('.rm-keep-box').checked = false;
  doc.querySelector('[data-rm-go]').click();
  await settle(5);
  assert.deepEqual(posts, [{ mode: 'rewrite', template: 'tolm:sales', length: 'short', request: 'focus on pricing', keep_edits: false }]);
  assert.equal(doc.querySelector('.rd-title').textContent, 'tolm is rewriting the recap as Sales call…');
});

test('unsaved hand edits refuse a new draft and an accept', async () => {
  const { win, doc, posts } = await drafting();
  const line = doc.querySelector('.sum-tldr');
  line.textContent = 'Mine';
  line.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(await page(win, "requestRecapDraft('m', 'change', { request: 'x' })"), false);
  assert.deepEqual(posts, []);
  assert.deepEqual(toasts(doc), ['Save or discard your changes to the recap first.']);
});

test('a queued draft is checked every 2.5 s, shows when ready, and fails after six minutes', async () => {
  let status = 'queued';
  const reads = [];
  const { win, doc, clock } = await drafting(
    {
      ['GET ' + V1 + 'meetings/m/summary/drafts/current']: () => (reads.push(clock ? clock.now : 0), [200, { draft: reads.length === 1 ? null : { id: 'd1', mode: 'rewrite', status, template: { name: 'Sales call' }, changes: CHANGES, proposed: { tldr: 'Proposed words' } } }]),
    },
    { clock: true },
  );
  await page(win, "requestRecapDraft('m', 'rewrite', { template: 'tolm:sales', length: 'standard', request: '', keep_edits: true })");
  reads.length = 1;
  await clock.advance(5000);
  assert.equal(reads.length, 3, 'checked at 2.5 s and 5 s');
  status = 'ready';
  await clock.advance(2500);
  assert.equal(doc.querySelector('.rd-title').textContent, 'tolm’s Sales call rewrite');
  assert.deepEqual(texts(doc, '.rd-col-title'), ['Now', 'Proposed · Sales call']);
  assert.equal(doc.querySelector('.rd-proposed .sum-tldr').textContent, 'Proposed words');
  const n = reads.length;
  await clock.advance(10000);
  assert.equal(reads.length, n, 'a ready draft is not checked again');

  status = 'queued';
  const slow = await drafting({ ['GET ' + V1 + 'meetings/m/summary/drafts/current']: () => [200, { draft: { id: 'd1', mode: 'rewrite', status: 'queued' } }] }, { clock: true });
  await page(slow.win, "requestRecapDraft('m', 'rewrite', { template: 'tolm:sales', length: 'standard', request: '', keep_edits: true })");
  await slow.clock.advance(6 * 60 * 1000 + 3000);
  assert.equal(slow.doc.querySelector('.rd-title').textContent, 'tolm couldn’t finish this one.');
  slow.doc.querySelector('[data-rd="retry"]').click();
  await settle(5);
  assert.deepEqual(slow.posts.at(-1), { mode: 'rewrite', template: 'tolm:sales', length: 'standard', request: '', keep_edits: true });
});

test('accepting picked changes sends only their ids; Accept all sends nothing; a refused accept turns stale', async () => {
  const accepted = [];
  let answer = () => [200, { summary: { tldr: 'Accepted words' }, summary_edit: editable({ summary_id: 'v3' }) }];
  const ready = { id: 'd9', mode: 'change', status: 'ready', changes: CHANGES, skipped: [] };
  const { win, doc } = await drafting({
    ['GET ' + V1 + 'meetings/m/summary/drafts/current']: () => [200, { draft: ready }],
    ['POST ' + V1 + 'meetings/m/summary/drafts/d9/accept']: (req) => (accepted.push(req.body), answer()),
  });
  assert.equal(doc.querySelector('.rd-title').textContent, '5 changes proposed', 'a draft left open is picked up on opening');
  assert.deepEqual(texts(doc, '.rd-where'), ['Change · TL;DR', 'Add · Decision', 'Remove · Point in “Launch”', 'Add · Topic', 'Change · Open question']);
  assert.deepEqual(texts(doc, '.rd-before'), ['Now', 'Old point (Sam)']);
  assert.ok(texts(doc, '.rd-after').includes('Pricing (Ana) · 2 points'));
  doc.querySelector('[data-change-id="c2"][data-rd-pick="accept"]').click();
  doc.querySelector('[data-change-id="c4"][data-rd-pick="accept"]').click();
  doc.querySelector('[data-change-id="c1"][data-rd-pick="keep"]').click();
  doc.querySelector('[data-change-id="c1"][data-rd-pick="keep"]').click();
  assert.equal(doc.querySelectorAll('.rd-change.picked-keep').length, 0, 'a second press clears the pick');
  doc.querySelector('[data-rd="accept-picked"]').click();
  await settle(5);
  assert.deepEqual(accepted, [{ changes: ['c2', 'c4'] }]);
  assert.equal(doc.querySelector('.sum-tldr').textContent, 'Accepted words');
  assert.deepEqual(toasts(doc), ['Accepted. Everyone in this meeting now sees the new version.']);

  const p = await drafting({
    ['GET ' + V1 + 'meetings/m/summary/drafts/current']: () => [200, { draft: ready }],
    ['POST ' + V1 + 'meetings/m/summary/drafts/d9/accept']: (req) => (accepted.push(req.body), [409, { error: 'changed' }]),
  });
  p.doc.querySelector('[data-rd="accept"]').click();
  await settle(5);
  assert.deepEqual(accepted.at(-1), {});
  assert.equal(p.doc.querySelector('.rd-stale').textContent, 'The recap changed since tolm started, so this can’t be accepted. Try again to start from the latest.');
  assert.ok(p.doc.querySelector('[data-rd="accept"]').disabled);
  assert.ok(win);
});

test('Change recap: the words join the thread, and the answer says what was left out, once', async () => {
  let polled = 0;
  const draft = { id: 'c1', mode: 'change', status: 'ready', changes: CHANGES.slice(0, 1), skipped: [{ request: 'add the budget', reason: 'nobody mentioned one' }], reply: '' };
  const posts = [];
  const { win, doc, clock } = await drafting({
    ['POST ' + V1 + 'meetings/m/summary/drafts']: (req) => (posts.push(req.body), [200, { draft: { id: 'c1', mode: 'change', status: 'queued', request: req.body.request } }]),
    ['GET ' + V1 + 'meetings/m/summary/drafts/current']: () => (polled++, [200, { draft: polled > 1 ? draft : null }]),
  }, { clock: true });
  doc.querySelector('[data-ask-mode-btn="change"]').click();
  const input = doc.getElementById('chat-q');
  assert.equal(input.placeholder, 'Tell tolm what to change in the recap…');
  assert.equal(input.maxLength, 500);
  assert.equal(doc.getElementById('chat-send').textContent, 'Propose');
  input.value = '  add the budget and fix the TL;DR ';
  await page(win, "proposeRecapChange('m')");
  assert.deepEqual(posts, [{ mode: 'change', request: 'add the budget and fix the TL;DR' }]);
  assert.equal(input.value, '');
  assert.equal(doc.querySelector('.rd-title').textContent, 'tolm is working on your changes…');
  assert.deepEqual(texts(doc, '#chat-thread .chat-q'), ['add the budget and fix the TL;DR']);
  await clock.advance(2500);
  assert.equal(doc.querySelector('.rd-title').textContent, '1 change proposed');
  assert.equal(doc.querySelector('.rd-sub').textContent, '1 left out · nothing changes until you accept');
  assert.equal(doc.querySelector('[data-rd="discard"]').textContent, 'Keep it as it is');
  page(win, "showRecapDraft('m', recapDraftState.draft)");
  assert.deepEqual(texts(doc, '#chat-thread .chat-a'), ['Here’s what I’d change, above.I left out “add the budget”: nobody mentioned one']);
});

test('a draft request answered late: the next words typed stay, and an older request never replaces a newer draft', async () => {
  const held = [];
  const { win, doc } = await drafting({
    ['POST ' + V1 + 'meetings/m/summary/drafts']: (req) => {
      const d = deferred();
      held.push({ d, request: req.body.request });
      return d();
    },
  });
  doc.querySelector('[data-ask-mode-btn="change"]').click();
  const input = doc.getElementById('chat-q');
  input.value = 'first ask';
  const first = page(win, "proposeRecapChange('m')");
  await settle(5);
  input.value = 'second ask';
  const second = page(win, "proposeRecapChange('m')");
  await settle(5);
  input.value = 'typing a third';
  const answer = (i) => held[i].d.answer(200, { draft: { id: 'd' + (i + 1), mode: 'change', status: 'queued', request: held[i].request } });
  answer(1);
  await second;
  answer(0);
  await first;
  assert.equal(input.value, 'typing a third', 'words typed meanwhile are not cleared');
  assert.equal(page(win, 'recapDraftState.draft.id'), 'd2', 'the newer request’s draft stays');
  assert.deepEqual(texts(doc, '#chat-thread .chat-q'), ['second ask']);
});

test('the template editor: ten sections at most, the last row stays, a name and a titled section are needed', async () => {
  const saved = [];
  const { win, doc } = await drafting({ ['POST ' + V1 + 'recap-templates']: (req) => (saved.push(req.body), [200, { template: { key: 'me:new', name: req.body.name, source: 'personal' } }]) });
  await page(win, "openRecapTemplateEditor('m', null)");
  const ov = doc.querySelector('.recap-template-editor');
  assert.equal(ov.querySelector('.am-title').textContent, 'New recap template');
  assert.equal(doc.activeElement, ov.querySelector('.rt-name'));
  ov.querySelector('.rt-sec-x').click();
  assert.equal(ov.querySelectorAll('.rt-section').length, 1, 'the last row cannot be removed');
  for (let i = 0; i < 10; i++) ov.querySelector('.rt-add').click();
  assert.equal(ov.querySelectorAll('.rt-section').length, 10);
  assert.equal(ov.querySelector('.rt-error').textContent, 'Up to 10 sections.');
  ov.querySelector('.rt-save').click();
  assert.equal(ov.querySelector('.rt-error').textContent, 'Give it a name.');
  ov.querySelector('.rt-name').value = 'Board';
  ov.querySelector('.rt-save').click();
  assert.equal(ov.querySelector('.rt-error').textContent, 'Add at least one section.');
  ov.querySelector('.rt-from-topics').click();
  assert.deepEqual(Array.from(ov.querySelectorAll('.rt-sec-title'), (i) => i.value), ['Launch', 'Hiring']);
  ov.querySelector('.rt-save').click();
  await settle(5);
  assert.deepEqual(saved, [{ name: 'Board', description: '', sections: [{ title: 'Launch', guidance: '' }, { title: 'Hiring', guidance: '' }], instructions: '' }]);
  assert.equal(doc.querySelector('.recap-template-editor'), null);
  assert.equal(doc.querySelector('.rm-title').textContent, 'Rewrite as Board', 'a new template goes straight to its options');
});

test('the Ask mode stays with its meeting: a re-open keeps it, another meeting starts in Ask', async () => {
  const { win, doc } = await drafting({
    ['GET ' + V1 + 'meetings/n']: () => [200, meeting('n')],
    ['GET ' + V1 + 'meetings/n/share']: () => [200, {}],
    ['GET ' + V1 + 'meetings/n/prep']: () => [200, {}],
    ['GET ' + V1 + 'meetings/n/summary/drafts/current']: () => [200, { draft: null }],
  });
  doc.querySelector('[data-ask-mode-btn="change"]').click();
  await page(win, "openCapture('m')");
  assert.equal(doc.getElementById('detail-ask').getAttribute('data-ask-mode'), 'change');
  assert.equal(doc.getElementById('chat-q').placeholder, 'Tell tolm what to change in the recap…');
  await page(win, "openCapture('n')");
  assert.equal(doc.getElementById('detail-ask').getAttribute('data-ask-mode'), 'ask');
  assert.equal(doc.getElementById('chat-q').placeholder, 'Ask about this meeting…');
  const reader = await drafting({}, { rec: meeting('m', { summary_edit: { can_edit: false } }) });
  assert.equal(reader.doc.querySelector('.ask-modes'), null, 'offered only to an editor of a recap with text');
});

test('editing and deleting the member’s own template, with the service’s refusals in its words', async () => {
  const calls = [];
  let patch = () => [200, { template: { key: 'me:1on1', name: 'My 1:1', source: 'personal' } }];
  const { win, doc } = await drafting({
    ['PATCH ' + V1 + 'recap-templates/me%3A1on1']: (req) => (calls.push(['PATCH', req.body]), patch()),
    ['DELETE ' + V1 + 'recap-templates/me%3A1on1']: () => (calls.push(['DELETE']), [500, { message: 'Templates are locked today.' }]),
  });
  page(win, 'recapTemplates = []');
  await page(win, `openRecapTemplateEditor('m', ${JSON.stringify(TEMPLATES[3])})`);
  const ov = doc.querySelector('.recap-template-editor');
  assert.equal(ov.querySelector('.am-title').textContent, 'Edit recap template');
  assert.equal(ov.querySelector('.rt-save').textContent, 'Save');
  patch = () => [422, { message: 'That name is taken.' }];
  ov.querySelector('.rt-save').click();
  await settle(5);
  assert.equal(ov.querySelector('.rt-error').textContent, 'That name is taken.');
  patch = () => [200, { template: { key: 'me:1on1', name: 'My 1:1', source: 'personal' } }];
  ov.querySelector('.rt-save').click();
  await settle(5);
  assert.deepEqual(calls[1], ['PATCH', { name: 'My 1:1', description: '', sections: [{ title: 'Wins', guidance: '' }], instructions: 'Short' }]);
  assert.deepEqual(toasts(doc), ['Template saved.']);
  assert.equal(page(win, 'recapTemplates'), null, 'the cached list is forgotten');
  await page(win, `openRecapTemplateEditor('m', ${JSON.stringify(TEMPLATES[3])})`);
  doc.querySelector('.recap-template-editor .rt-delete').click();
  assert.equal(doc.querySelector('.am-message').textContent, '“My 1:1” goes for good. Recaps already written with it stay as they are.');
  doc.querySelector('.am-submit').click();
  await settle(5);
  assert.deepEqual(calls.at(-1), ['DELETE']);
  assert.equal(toasts(doc).at(-1), 'Templates are locked today.');
});
