import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, fakeClock, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const LIST = 'GET ' + V1 + 'recipes';
const HISTORY = 'GET ' + V1 + 'recipes/runs';
const recipes = [
  { key: 'fa', name: 'Follow-up email', moment: 'after', featured: true, source: 'system', used: 1, description: 'Draft it' },
  { key: 'wk', name: 'Weekly recap', moment: 'across', source: 'system', used: 4 },
  { key: 'mine', name: 'Investor update', moment: 'after', mine: true, share_state: 'shared' },
  { key: 'ws', name: 'Board prep', moment: 'before', source: 'workspace', made_by: 'Bea Ortiz' },
];

async function viewPage(routes = {}, payload = {}) {
  const p = await viewsPage({
    routes: {
      [LIST]: () => [200, { enabled: true, may_author: true, recipes, authorable_moments: { after: 'After', across: 'Across' }, authorable_outputs: { markdown: 'Notes', email: 'Email' }, authorable_packs: { sales: 'Sales' }, ...payload }],
      [HISTORY]: () => [200, { runs: [{ id: 'h1', recipe_name: 'Weekly recap', title: 'Week 12', created_at: '2026-03-20T10:00:00Z' }] }],
      ...routes,
    },
  });
  page(p.win, "recipesWire(); switchView('recipes')");
  await settle(10);
  return p;
}

test('the shelf: featured twice on the built-in tab, once under its moment when searching, usage words and counts per tab', async () => {
  const { win, doc } = await viewPage();
  assert.deepEqual(texts(doc, '.rcp-group-title'), ['Featured', 'After a meeting', 'Across meetings']);
  assert.equal(doc.querySelectorAll('[data-rcp-open="fa"].rcp-card').length, 2);
  assert.deepEqual(texts(doc, '[data-rcp-tab]'), ['From tolm2', 'Your workspace2', 'Your recipes1', 'Recipe history']);
  const meta = texts(doc, '.rcp-card .rcp-meta');
  assert.ok(meta.includes('tolm · Used once this month'));
  assert.ok(meta.includes('tolm · Used 4 times this month'));
  assert.equal(doc.querySelector('[data-rcp-run="wk"]').getAttribute('aria-label'), 'Run Weekly recap across my meetings');
  const field = doc.getElementById('recipes-search');
  field.focus();
  field.value = 'follow';
  field.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.deepEqual(texts(doc, '.rcp-group-title'), ['After a meeting']);
  assert.equal(doc.activeElement, field, 'searching keeps focus in the field');
  field.value = ' zebra ';
  field.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(doc.querySelector('.rcp-empty').textContent, 'Nothing matches “zebra”. Try another word, or look in the other tabs.');
  page(win, "filterRecipesShelf(''); setRecipesTab('workspace')");
  await settle(10);
  assert.deepEqual(texts(doc, '.rcp-card .rcp-name'), ['Board prep', 'Investor update']);
  assert.equal(doc.querySelector('[data-rcp-open="mine"] .rcp-tag').textContent, 'Shared with everyone');
});

test('a member who may not author has no "Your recipes" and no "New recipe"; a stored "mine" tab falls back', async () => {
  const { win, doc } = await viewPage({}, { may_author: false });
  page(win, "setRecipesTab('mine')");
  await settle(10);
  assert.deepEqual(texts(doc, '[data-rcp-tab]').map((t) => t.replace(/\d+$/, '')), ['From tolm', 'Your workspace', 'Recipe history']);
  assert.equal(doc.querySelector('[data-rcp-new]'), null);
  assert.equal(doc.querySelector('[data-rcp-tab][aria-selected="true"]').getAttribute('data-rcp-tab'), 'tolm');
});

test('switched off says so; a failed read shows the load failure, never "switched off"', async () => {
  let list = [503, {}];
  const { win, doc } = await viewPage({ [LIST]: () => list });
  assert.equal(doc.querySelector('.rcp-off'), null);
  assert.match(doc.querySelector('.lf-title').textContent, /Couldn’t load your recipes/);
  list = [200, { enabled: false }];
  doc.querySelector('.load-failed button').click();
  await settle(10);
  assert.equal(doc.getElementById('recipes-body').textContent, 'Recipes aren’t switched on for your workspace.');
});

test('history opens an answer; a follow-up repaints it; a run survives the view’s redraw', async () => {
  const run = { id: 'h1', recipe_name: 'Weekly recap', title: 'Week 12', body_markdown: 'Shipped **two** things', citations: [{ meeting_id: 'm1', title: 'Standup' }] };
  const { win, doc, fetch } = await viewPage({
    ['GET ' + V1 + 'recipes/runs/h1']: () => [200, { run }],
    ['POST ' + V1 + 'recipes/runs/h1/follow-up']: () => [200, { run: { ...run, turns: [{ role: 'user', content: 'Which?' }, { role: 'assistant', content: 'Search and sync.' }] } }],
  });
  page(win, "setRecipesTab('history')");
  await settle(10);
  assert.deepEqual(texts(doc, '.rcp-hname'), ['Weekly recap']);
  doc.querySelector('[data-rcp-history="h1"]').click();
  await settle(10);
  assert.equal(doc.querySelector('#rcp-run-area .rcp-run-q').textContent, '/Weekly recap · Week 12');
  const form = doc.querySelector('#rcp-run-area form[data-recipe-follow]');
  form.querySelector('input').value = 'Which?';
  form.dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settle(10);
  assert.equal(fetch.requests.filter((r) => r.method === 'POST' && r.path === V1 + 'recipes/runs/h1/follow-up')[0].body.question, 'Which?');
  assert.deepEqual(texts(doc, '#rcp-run-area .rcp-turn-a'), ['Search and sync.']);
  page(win, 'renderRecipesView()');
  await settle(10);
  assert.deepEqual(texts(doc, '#rcp-run-area .rcp-turn-a'), ['Search and sync.']);
});

test('the recipe dialog offers what the member may do with it', async () => {
  const one = {
    own: { key: 'o', name: 'Own', moment: 'after', mine: true },
    shared: { key: 'o', name: 'Own', moment: 'after', mine: true, share_state: 'shared' },
    waitingReviewed: { key: 'o', name: 'Own', moment: 'after', mine: true, share_state: 'waiting' },
    across: { key: 'a', name: 'Across', moment: 'across', source: 'system', can_copy: true, prompt: 'Read <b>all</b>' },
    hidden: { key: 'h', name: 'Hidden', moment: 'after', source: 'workspace', prompt_hidden: true },
  };
  let which = 'own';
  const { win, doc } = await viewPage({ ['GET ' + V1 + 'recipes/x']: () => [200, { recipe: one[which] }] }, { reviews_member_recipes: true });
  const cases = [
    ['own', ['Edit', 'Share with everyone', 'Delete', 'Close']],
    ['shared', ['Edit', 'Stop sharing', 'Delete', 'Close']],
    ['waitingReviewed', ['Edit', 'Stop sharing', 'Delete', 'Close']],
    ['across', ['Run across my meetings', 'Copy to my recipes', 'Close']],
    ['hidden', ['Close']],
  ];
  for (const [name, actions] of cases) {
    which = name;
    page(win, "openRecipeDetail('x')");
    await settle(10);
    assert.deepEqual(texts(doc, '.recipe-dialog [data-rd]').filter((t) => !['Copy link', 'Copy'].includes(t)), actions, name);
  }
  assert.ok(doc.querySelector('.rcp-note').textContent.startsWith('This recipe was written by people in this workspace'));
  which = 'across';
  page(win, "openRecipeDetail('x')");
  await settle(10);
  assert.equal(doc.querySelectorAll('.recipe-dialog').length, 1, 'one recipe dialog at a time');
  assert.equal(doc.querySelector('.rcp-prompt').textContent, 'Read <b>all</b>');
  assert.equal(doc.querySelector('.recipe-dialog b'), null);
  assert.ok(texts(doc, '.rcp-detail-meta span').includes('Made by tolm'));
  // A waiting recipe may be shared again once the workspace stops reviewing.
  page(win, 'recipesPayloadShown.reviewsMemberRecipes = false');
  which = 'waitingReviewed';
  page(win, "openRecipeDetail('x')");
  await settle(10);
  assert.ok(texts(doc, '.recipe-dialog [data-rd]').includes('Share with everyone'));
  page(win, 'recipesReset()');
  assert.equal(doc.querySelectorAll('.recipe-dialog').length, 0, 'sign-out closes the dialogs');
});

test('a failed save reopens the editor with everything typed; a refused share says saved but not shared', async () => {
  let save = [500, { message: 'Name taken' }];
  const { win, doc, fetch } = await viewPage({
    ['POST ' + V1 + 'recipes']: () => save,
    ['POST ' + V1 + 'recipes/new%2Fone/propose']: () => [403, { message: 'Sharing is off' }],
  });
  doc.querySelector('[data-rcp-new]').click();
  const q = (sel) => doc.querySelector('.recipe-dialog ' + sel);
  assert.equal(doc.querySelector('.recipe-dialog .am-title').textContent, 'New recipe');
  assert.equal(q('input[name="rcp-moment"]:checked').value, 'after');
  q('.am-submit').click();
  assert.equal(q('.am-required').hidden, false, 'an incomplete recipe is not sent');
  q('[name="rcp-name"]').value = 'Board <script>';
  q('input[name="rcp-moment"][value="across"]').checked = true;
  q('[name="rcp-prompt"]').value = 'Summarise for the board.';
  q('[name="rcp-desc"]').value = 'One line';
  q('[name="rcp-pack"]').value = 'sales';
  q('[name="rcp-output"]').value = 'email';
  q('[name="rcp-share"]').checked = true;
  q('.am-submit').click();
  await settle(10);
  assert.deepEqual(toasts(doc), ['Name taken']);
  assert.equal(q('[name="rcp-name"]').value, 'Board <script>');
  assert.equal(q('input[name="rcp-moment"]:checked').value, 'across');
  assert.equal(q('[name="rcp-prompt"]').value, 'Summarise for the board.');
  assert.equal(q('[name="rcp-desc"]').value, 'One line');
  assert.equal(q('[name="rcp-pack"]').value, 'sales');
  assert.equal(q('[name="rcp-output"]').value, 'email');
  assert.equal(q('[name="rcp-share"]').checked, true);
  save = [201, { recipe: { key: 'new/one' } }];
  q('.am-submit').click();
  await settle(10);
  const sent = fetch.requests.filter((r) => r.method === 'POST' && r.path === V1 + 'recipes').at(-1).body;
  assert.deepEqual(sent, { name: 'Board <script>', moment: 'across', instructions: 'Summarise for the board.', description: 'One line', pack: 'sales', output: 'email' });
  assert.equal(toasts(doc).at(-1), 'Saved, but not shared: Sharing is off');
  assert.equal(doc.querySelector('[data-rcp-tab][aria-selected="true"]').getAttribute('data-rcp-tab'), 'mine');
});

test('a refused save opens its editor again without closing the one the member opened meanwhile', async () => {
  const save = deferred();
  const { win, doc } = await viewPage({ ['PATCH ' + V1 + 'recipes/mine']: save, ['GET ' + V1 + 'recipes/mine']: () => [200, { recipe: recipes[2] }] });
  page(win, `openRecipeEditor(${JSON.stringify({ ...recipes[2], prompt: 'Old prompt' })}, null)`);
  const first = doc.querySelector('.recipe-dialog');
  first.querySelector('[name="rcp-prompt"]').value = 'Edited prompt';
  first.querySelector('.am-submit').click();
  await settle(5);
  doc.querySelector('[data-rcp-new]').click();
  const second = doc.querySelector('.recipe-dialog');
  second.querySelector('[name="rcp-name"]').value = 'Half typed';
  save.answer(500, { message: 'Try later' });
  await settle(10);
  const open = [...doc.querySelectorAll('.recipe-dialog')];
  assert.equal(open.length, 2);
  assert.ok(second.isConnected, 'the new editor is still open');
  assert.equal(second.querySelector('[name="rcp-name"]').value, 'Half typed');
  const reopened = open.find((d) => d !== second);
  assert.equal(reopened.querySelector('.am-title').textContent, 'Edit recipe');
  assert.equal(reopened.querySelector('[name="rcp-prompt"]').value, 'Edited prompt');
  assert.deepEqual(toasts(doc), ['Try later']);
});

test('Copy and Copy link: what the dialog shows is copied, and a second press within 1.5 s still goes back', async () => {
  const { win, doc } = await viewPage({ ['GET ' + V1 + 'recipes/x']: () => [200, { recipe: { key: 'x', name: 'X', moment: 'after', source: 'system', prompt: '', instructions: 'Shown words' } }] });
  const clock = fakeClock(win, 1_000_000);
  page(win, 'window.copied = []; copyText = async (t) => (window.copied.push(t), true)');
  page(win, "openRecipeDetail('x')");
  await settle(10);
  assert.equal(doc.querySelector('.rcp-prompt').textContent, 'Shown words');
  for (const [act, label, done] of [['copy-prompt', 'Copy', 'Copied'], ['copy-link', 'Copy link', 'Link copied']]) {
    const b = doc.querySelector(`.recipe-dialog [data-rd="${act}"]`);
    b.click();
    await settle(5);
    await clock.advance(700);
    b.click();
    await settle(5);
    assert.equal(b.textContent, done, act);
    await clock.advance(1000);
    assert.equal(b.textContent, done, act + ': the second press restarts the 1.5 s');
    await clock.advance(600);
    assert.equal(b.textContent, label, act);
  }
  assert.equal(page(win, 'window.copied[0]'), 'Shown words');
});

test('late answers: a recipe that opens late never closes the editor opened since; a deleted answer closes only itself', async () => {
  const detail = deferred();
  const del = deferred();
  const run = (id, title) => ({ id, recipe_name: 'Weekly recap', title, body_markdown: 'Body ' + id });
  const { win, doc } = await viewPage({
    ['GET ' + V1 + 'recipes/x']: detail,
    ['GET ' + V1 + 'recipes/runs/h1']: () => [200, { run: run('h1', 'Week 12') }],
    ['GET ' + V1 + 'recipes/runs/h2']: () => [200, { run: run('h2', 'Week 13') }],
    ['DELETE ' + V1 + 'recipes/runs/h1']: del,
  });
  page(win, "openRecipeDetail('x')");
  await settle(5);
  doc.querySelector('[data-rcp-new]').click();
  doc.querySelector('.recipe-dialog [name="rcp-name"]').value = 'Half typed';
  detail.answer(200, { recipe: { key: 'x', name: 'Late', moment: 'after', source: 'system', prompt: 'P' } });
  await settle(10);
  assert.equal(doc.querySelectorAll('.recipe-dialog').length, 1);
  assert.equal(doc.querySelector('.recipe-dialog [name="rcp-name"]').value, 'Half typed');
  doc.querySelector('.recipe-dialog .am-cancel').click();

  page(win, "openRecipeRun('h1', 'Weekly recap')");
  await settle(10);
  page(win, "forgetRecipeRun('h1')");
  doc.querySelector('.overlay .am-submit').click();
  await settle(5);
  page(win, "openRecipeRun('h2', 'Weekly recap')");
  await settle(10);
  del.answer(200, {});
  await settle(10);
  assert.equal(doc.querySelector('#rcp-run-area .rcp-run-q').textContent, '/Weekly recap · Week 13');
});
