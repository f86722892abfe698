import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const across = Array.from({ length: 10 }, (_, i) => ({ key: 'k' + i, name: 'Recipe ' + i }));
across.push({ key: 'sum', name: 'Summary of the week', featured: true, description: 'short' }, { key: 'sum2', name: 'Weekly sum', description: 'x' });
const posts = (fetch, path) => fetch.requests.filter((r) => r.method === 'POST' && r.path === V1 + path);

async function panelPage(routes = {}) {
  const p = await viewsPage({
    routes: {
      ['GET ' + V1 + 'recipes?moment=across']: () => [200, { enabled: true, recipes: across }],
      ['POST ' + V1 + 'recipes/run']: (r) => [200, { run: { id: 'run-' + r.body.recipe, recipe_name: 'Ran', text: 'Answer' } }],
      ['POST ' + V1 + 'ask']: () => [200, { answer: 'asked' }],
      ...routes,
    },
  });
  page(p.win, 'wireAskPanel(); setAskOpen(true)');
  return p;
}

function typeIn(win, input, text) {
  input.value = text;
  input.dispatchEvent(new win.Event('input', { bubbles: true }));
}
const key = (win, el, k) => el.dispatchEvent(new win.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

test('the "/" list: featured first, at most 8, arrows wrap; Enter runs the pick and never sends the text as a question', async () => {
  const { win, doc, fetch } = await panelPage();
  const input = doc.getElementById('ask-input');
  typeIn(win, input, '/');
  await settle(10);
  const names = () => texts(doc, '#ask-input-recipe-menu .recipe-opt-name');
  assert.equal(names().length, 8);
  assert.equal(names()[0], '/Summary of the week');
  assert.equal(input.getAttribute('aria-expanded'), 'true');
  typeIn(win, input, '/sum');
  await settle(10);
  assert.deepEqual(names(), ['/Summary of the week', '/Weekly sum']);
  key(win, input, 'ArrowUp');
  assert.equal(doc.querySelector('.recipe-opt[aria-selected="true"] .recipe-opt-name').textContent, '/Weekly sum');
  key(win, input, 'ArrowDown');
  key(win, input, 'Enter');
  // The form's own submit would follow a real Enter; it must find nothing to send.
  doc.getElementById('ask-form').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settle(10);
  assert.deepEqual(posts(fetch, 'recipes/run').map((r) => r.body.recipe), ['sum']);
  assert.equal(posts(fetch, 'ask').length, 0);
  assert.equal(input.value, '');
  assert.equal(doc.getElementById('ask-input-recipe-menu'), null, 'the list exists only while open');
  assert.equal(texts(doc, '.ap-q')[0], '/Summary of the week');
});

test('texts that are not a "/" command open no list; a typed name runs without the list', async () => {
  const { win, doc, fetch } = await panelPage();
  const input = doc.getElementById('ask-input');
  for (const text of ['/' + 'a'.repeat(61), '/a/b', '/a\nb', 'sum']) {
    typeIn(win, input, text);
    await settle(10);
    assert.equal(doc.getElementById('ask-input-recipe-menu'), null, JSON.stringify(text));
  }
  // A cached name, any case, with the list closed.
  typeIn(win, input, '/WEEKLY SUM');
  await settle(10);
  key(win, input, 'Escape');
  assert.equal(doc.getElementById('ask-input-recipe-menu'), null);
  doc.getElementById('ask-form').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settle(10);
  assert.deepEqual(posts(fetch, 'recipes/run').map((r) => r.body.recipe), ['sum2']);
  assert.equal(posts(fetch, 'ask').length, 0);
});

test('recipe errors read the service’s words, else the fixed sentence for the status', async () => {
  const { win } = await viewsPage();
  const cases = [
    [429, {}, 'That is a lot of recipes in a row. Try again in a little while.'],
    [0, {}, 'You’re offline. Reconnect to run a recipe.'],
    [500, {}, 'Couldn’t run that just now. Try again in a moment.'],
    [403, { message: '  Ask your admin.  ' }, 'Ask your admin.'],
    [429, { message: 7 }, 'That is a lot of recipes in a row. Try again in a little while.'],
  ];
  for (const [status, body, text] of cases) assert.equal(page(win, `recipeErrorText(${status}, ${JSON.stringify(body)})`), text);
});

test('a run that lands after a sign-out changes nothing on screen', async () => {
  const run = deferred();
  const { win, doc } = await panelPage({ ['POST ' + V1 + 'recipes/run']: run });
  page(win, "runRecipeAsk({ key: 'k1', name: 'Recipe 1' })");
  page(win, "recipesReset(); tokenCache = 'tok-b'");
  run.answer(200, { run: { id: 'x', recipe_name: 'Recipe 1', text: 'secret of A' } });
  await settle(10);
  page(win, 'setAskOpen(true)');
  assert.equal(doc.body.textContent.includes('secret of A'), false);
  assert.equal(doc.querySelectorAll('.ap-turn').length, 0);
});

async function meetingPage(routes) {
  const p = await viewsPage({
    routes: {
      ['GET ' + V1 + 'recipes?meeting_id=m1']: () => [200, { enabled: true, recipes: [{ key: 'prep', name: 'Prep me' }], pack: { current: 'general', choices: { general: 'General', customer_call: 'Customer call', '': 'x', bad: 3 }, suggest_customer: true } }],
      ...routes,
    },
  });
  page(p.win, "wireAskPanel(); recipesWire(); currentView = 'detail'; detailMeetingId = 'm1'");
  p.doc.getElementById('capture-detail').innerHTML = page(p.win, "detailAskHtml({ id: 'm1', chat: [] })");
  page(p.win, "wireDetailAsk('m1'); setAskOpen(true)");
  await settle(10);
  return p;
}

test('the meeting box: recipe rows and the "This meeting is" row; a pressed kind sends nothing, another one refills', async () => {
  let packReply = [400, { message: 'Not for this meeting' }];
  const { win, doc, fetch } = await meetingPage({ ['POST ' + V1 + 'recipes/pack']: () => packReply });
  assert.deepEqual(texts(doc, '#detail-ask .ap-recipe-name'), ['Prep me']);
  assert.deepEqual(texts(doc, '.rcp-pack-pill'), ['General', 'Customer call']);
  assert.equal(doc.querySelector('.rcp-pack-hint').textContent, 'This looks like a customer call. Pick Customer call for account recipes.');
  doc.querySelector('[data-recipe-pack="general"]').click();
  await settle(10);
  assert.equal(posts(fetch, 'recipes/pack').length, 0);
  doc.querySelector('[data-recipe-pack="customer_call"]').click();
  await settle(10);
  assert.deepEqual(toasts(doc), ['Not for this meeting']);
  assert.equal(doc.querySelector('[data-recipe-pack="customer_call"]').disabled, false);
  packReply = [200, {}];
  const reads = () => fetch.requests.filter((r) => r.path === V1 + 'recipes?meeting_id=m1').length;
  const before = reads();
  doc.querySelector('[data-recipe-pack="customer_call"]').click();
  await settle(10);
  assert.deepEqual(posts(fetch, 'recipes/pack').at(-1).body, { meeting_id: 'm1', pack: 'customer_call' });
  assert.equal(reads(), before + 1, 'the meeting’s recipes are read again');
});

test('a before-meeting run offers its points for the agenda: nothing ticked, one point, several, none new, refused', async () => {
  let agenda;
  const items = [{ text: 'Pricing' }, { text: '' }, { text: 'Hiring <b>plan</b>' }];
  const { win, doc, fetch } = await meetingPage({
    ['POST ' + V1 + 'recipes/run']: () => [200, { run: { id: 'p1', moment: 'before', body_markdown: 'Bring these up:', items } }],
    ['POST ' + V1 + 'recipes/runs/p1/agenda']: () => agenda,
    ['GET ' + V1 + 'meetings/m1']: () => [200, { id: 'm1', talking_points: [{ id: 't', body: 'Pricing' }] }],
  });
  doc.querySelector('[data-run-recipe="prep"]').click();
  await settle(10);
  assert.deepEqual(texts(doc, '#chat-thread .chat-q'), ['/Prep me']);
  assert.deepEqual(texts(doc, '.rcp-agenda-item'), ['Pricing', 'Hiring <b>plan</b>']);
  const status = () => doc.querySelector('.rcp-agenda-status').textContent;
  const add = () => doc.querySelector('.rcp-agenda-add').click();
  doc.querySelectorAll('.rcp-agenda-item input').forEach((c) => (c.checked = false));
  add();
  assert.equal(status(), 'Tick the points you want first.');
  doc.querySelectorAll('.rcp-agenda-item input').forEach((c) => (c.checked = true));
  const cases = [
    [[200, { added: 1 }], 'Added 1 point to the agenda.'],
    [[200, { added: 2 }], 'Added 2 points to the agenda.'],
    [[200, { added: 0 }], 'Those are already on the agenda.'],
    [[409, { message: 'The meeting has started.' }], 'The meeting has started.'],
  ];
  for (const [reply, text] of cases) {
    agenda = reply;
    add();
    await settle(10);
    assert.equal(status(), text);
  }
  assert.deepEqual(posts(fetch, 'recipes/runs/p1/agenda')[0].body, { indexes: [0, 2] });
  assert.equal(fetch.requests.filter((r) => r.path === V1 + 'meetings/m1').length, 2, 're-read only after points were added');
  assert.equal(page(win, 'detailTps.length'), 1);
});

test('a recipe in a meeting waits for the answer on its way, and shows a failure in the thread', async () => {
  const slow = deferred();
  const { win, doc, fetch } = await meetingPage({ ['POST ' + V1 + 'meetings/m1/chat']: slow, ['POST ' + V1 + 'recipes/run']: () => [429, {}] });
  const input = doc.getElementById('chat-q');
  input.value = 'question';
  doc.getElementById('chat-form').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  assert.equal(doc.querySelector('[data-run-recipe="prep"]').disabled, true);
  page(win, "runRecipeInMeeting('m1', { key: 'prep', name: 'Prep me' })");
  await settle(10);
  assert.equal(posts(fetch, 'recipes/run').length, 0);
  slow.answer(200, { answer: 'fine' });
  await settle(10);
  doc.querySelector('[data-run-recipe="prep"]').click();
  await settle(10);
  assert.deepEqual(posts(fetch, 'recipes/run').map((r) => r.body.meeting_id), ['m1']);
  assert.equal(texts(doc, '#chat-thread .chat-a').at(-1), 'That is a lot of recipes in a row. Try again in a little while.');
});

test('the search dropdown’s Ask row runs a "/" recipe in the panel and asks anything else', async () => {
  const { win, doc, fetch } = await panelPage();
  page(win, 'wireSearch(); setAskOpen(false)');
  await page(win, "loadRecipes('across')");
  const choose = async (text) => {
    page(win, 'openSearch()');
    doc.getElementById('tb-search').value = text;
    page(win, 'chooseSearch(0, false)');
    await settle(10);
  };
  await choose('/no such recipe at all');
  assert.equal(doc.getElementById('ask-panel').hidden, false);
  await choose('who owns pricing?');
  assert.deepEqual(posts(fetch, 'ask').map((r) => r.body.question), ['/no such recipe at all', 'who owns pricing?']);
  await choose('/weekly SUM');
  assert.deepEqual(posts(fetch, 'recipes/run').map((r) => r.body.recipe), ['sum2']);
});
