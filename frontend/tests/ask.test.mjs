import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const ASK = 'POST ' + V1 + 'ask';
const posts = (fetch, path) => fetch.requests.filter((r) => r.method === 'POST' && r.path === V1 + path);

async function askPage(routes = {}, opts = {}) {
  const p = await viewsPage({ routes: { ['GET ' + V1 + 'recipes?moment=across']: () => [200, { enabled: true, recipes: [] }], ...routes }, ...opts });
  page(p.win, 'wireAskPanel()');
  return p;
}

function submitPanel(win, text) {
  const input = win.document.getElementById('ask-input');
  input.value = text;
  input.dispatchEvent(new win.Event('input', { bubbles: true }));
  win.document.getElementById('ask-form').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
}

test('askSplitLead takes the first sentence of 9 to 201 characters, never from a list line', async () => {
  const { win } = await viewsPage();
  const cases = [
    ['We shipped the beta. Next is pricing.', 'We shipped the beta.', 'Next is pricing.'],
    ['Yes. We agreed to ship it.', 'Yes. We agreed to ship it.', ''],
    ['- first point\n- second', '', '- first point\n- second'],
    ['1. Ship it. Then rest.', '', '1. Ship it. Then rest.'],
    ['**Short answer:** it works. More below.\nDetails here', 'Short answer: it works.', 'More below.\nDetails here'],
    ['No sentence end here', '', 'No sentence end here'],
    ['Version 2.5 is out! Enjoy', 'Version 2.5 is out!', 'Enjoy'],
    ['x'.repeat(205) + '. Tail', '', 'x'.repeat(205) + '. Tail'],
  ];
  for (const [answer, lead, body] of cases) {
    assert.deepEqual(JSON.parse(page(win, `JSON.stringify(askSplitLead(${JSON.stringify(answer)}))`)), { lead, body }, answer);
  }
});

test('the panel follows the folder page, keeps the member’s own pick on a repaint and re-scopes on another folder', async () => {
  const { win, doc, fetch } = await askPage({ [ASK]: () => [200, { answer: 'Done.' }] });
  page(win, "currentView = 'folder'; folderCurrent = { folder: { id: 'f/1', name: 'Launch' }, items: [] }");
  page(win, 'setAskOpen(true)');
  assert.equal(doc.getElementById('ask-scope-label').textContent, 'Launch');
  assert.equal(doc.querySelector('.ap-hero-title').textContent, 'Ask about this folder');
  submitPanel(win, 'what changed?');
  await settle(10);
  const body = posts(fetch, 'ask')[0].body;
  assert.equal(body.folder_id, 'f/1');
  assert.equal(body.question, 'what changed?');
  assert.equal(texts(doc, '.ap-q')[0], 'What changed?');
  // The member picks "All meetings"; the folder page repainting keeps it.
  doc.getElementById('ask-scope').click();
  doc.querySelector('[data-ask-scope-pick="0"]').click();
  page(win, 'askFollowView()');
  assert.equal(doc.getElementById('ask-scope-label').textContent, 'All meetings');
  assert.equal(doc.getElementById('ask-input').placeholder, 'Ask about your meetings…');
  page(win, "folderCurrent = { folder: { id: 'f2', name: '' }, items: [] }; askFollowView()");
  assert.equal(doc.getElementById('ask-scope-label').textContent, 'This folder');
  // Back to the first folder: its thread is still there.
  page(win, "folderCurrent = { folder: { id: 'f/1', name: 'Launch' }, items: [] }; askFollowView()");
  assert.equal(texts(doc, '.ap-answer')[0], 'Done.');
  // A series without can_ask leaves the scope at all meetings.
  page(win, "currentView = 'series'; seriesHubId = 's1'; seriesHubData = { title: 'Weekly' }; askFollowView()");
  assert.equal(doc.getElementById('ask-scope-label').textContent, 'All meetings');
  page(win, "seriesHubData = { title: 'Weekly', can_ask: true }; askFollowView()");
  assert.equal(doc.getElementById('ask-scope-label').textContent, 'Weekly');
});

test('"List my open to-dos" goes as the recipe open_todos; the same words in another case go as a question', async () => {
  const { win, doc, fetch } = await askPage({ [ASK]: () => [200, { answer: 'Two open.' }] });
  page(win, 'setAskOpen(true)');
  const chip = Array.from(doc.querySelectorAll('[data-ask-try]')).find((c) => c.textContent === 'List my open to-dos');
  chip.click();
  await settle(10);
  submitPanel(win, 'list my open to-dos');
  await settle(10);
  const [a, b] = posts(fetch, 'ask').map((r) => r.body);
  assert.equal(a.recipe, 'open_todos');
  assert.equal('question' in a, false);
  assert.equal(b.question, 'list my open to-dos');
  assert.equal('recipe' in b, false);
  assert.equal('folder_id' in a || 'series_id' in a, false);
});

test('a failed ask says why in its own turn', async () => {
  let answer;
  const { win, doc } = await askPage({ [ASK]: () => answer });
  page(win, 'setAskOpen(true)');
  const cases = [
    [[429, { answer: 'ignored' }], 'That’s a lot of questions at once. Try again shortly.'],
    [new Error('offline'), 'You’re offline. Reconnect to ask.'],
    [[500, {}], 'Couldn’t answer just now. Try again in a moment.'],
    [[200, { lead: 'No answer field' }], 'Couldn’t answer just now. Try again in a moment.'],
  ];
  for (const [reply, text] of cases) {
    answer = reply;
    page(win, 'newAskQuestion()');
    submitPanel(win, 'why?');
    await settle(10);
    assert.equal(doc.querySelector('.ap-error').textContent, text);
    assert.equal(doc.querySelector('.ap-error').getAttribute('role'), 'alert');
  }
});

test('answers, leads, citations and suggestions from the service stay text; a citation opens its meeting', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const { win, doc } = await askPage({
    [ASK]: () => [200, {
      answer: 'Body with ' + evil + ' and **bold**.',
      lead: ' Lead ' + evil + ' ',
      citations: [{ meeting_id: 'm/../1', title: '<script>window.__pwned=2</script>', date: '2026-03-04T10:00:00Z', snippet: evil }, { title: null, date: 'not a date' }],
      follow_ups: ['Next <b>one</b>?', '  ', 42, 'Second?', 'Third?'],
    }],
  });
  const opened = [];
  win.openCapture = (id) => opened.push(id);
  page(win, 'setAskOpen(true)');
  submitPanel(win, 'go');
  await settle(10);
  assert.equal(doc.querySelector('#ask-panel img, #ask-panel script, #ask-panel b'), null);
  assert.equal(win.__pwned, undefined);
  assert.equal(doc.querySelector('.ap-lead').textContent, 'Lead ' + evil);
  assert.equal(doc.querySelector('.ap-answer strong').textContent, 'bold');
  assert.equal(doc.querySelector('.ap-from-n').textContent, '2 meetings');
  assert.deepEqual(texts(doc, '.ap-cite-title'), ['<script>window.__pwned=2</script>', 'Untitled meeting']);
  assert.deepEqual(texts(doc, '.ap-cite-date').map((t) => t === ''), [false, true]);
  assert.deepEqual(texts(doc, '[data-ask-next]'), ['Next <b>one</b>?', 'Second?']);
  doc.querySelector('[data-ask-cite]').click();
  assert.deepEqual(opened, ['m/../1']);
});

test('a question under a finished recipe answer follows up on that run, not on ask', async () => {
  const { win, doc, fetch } = await askPage({
    ['POST ' + V1 + 'recipes/run']: () => [200, { run: { id: 'r 1', recipe_name: 'Weekly recap', body_markdown: '- shipped' } }],
    ['POST ' + V1 + 'recipes/runs/r%201/follow-up']: () => [200, { run: { id: 'r 1', recipe_name: 'Weekly recap', body_markdown: '- shipped', turns: [{ role: 'user', content: 'and next?' }, { role: 'assistant', content: 'Pricing.' }] } }],
  });
  page(win, 'setAskOpen(true)');
  page(win, "runRecipeAsk({ key: 'weekly_recap', name: 'Weekly recap' })");
  await settle(10);
  assert.equal(texts(doc, '.ap-q')[0], '/Weekly recap');
  assert.equal(doc.querySelector('[data-ask-save]').textContent, 'Save to My notes');
  submitPanel(win, 'and next?');
  await settle(10);
  assert.equal(posts(fetch, 'ask').length, 0);
  assert.equal(posts(fetch, 'recipes/runs/r%201/follow-up')[0].body.question, 'and next?');
  assert.equal(doc.querySelectorAll('.ap-turn').length, 1, 'the exchange shows once, under the run');
  assert.deepEqual(texts(doc, '.rcp-turn-a'), ['Pricing.']);
  assert.equal(page(win, 'askPast.length'), 1, 'follow-ups are not past questions');
});

test('saving a recipe answer marks it saved; a refusal gives the button back', async () => {
  let save = [500, { message: 'Notes are full' }];
  const { win, doc } = await askPage({
    ['POST ' + V1 + 'recipes/run']: () => [200, { run: { id: 'r1', recipe_name: 'R', text: 'x' } }],
    ['POST ' + V1 + 'recipes/runs/r1/save-to-notes']: () => save,
  });
  page(win, 'setAskOpen(true)');
  page(win, "runRecipeAsk({ key: 'k', name: 'R' })");
  await settle(10);
  doc.querySelector('[data-ask-save]').click();
  await settle(10);
  assert.deepEqual(toasts(doc), ['Notes are full']);
  assert.equal(doc.querySelector('[data-ask-save]').disabled, false);
  save = [201, {}];
  doc.querySelector('[data-ask-save]').click();
  await settle(10);
  assert.equal(doc.querySelector('[data-ask-save]').textContent, 'Saved to My notes');
  assert.equal(doc.querySelector('[data-ask-save]').disabled, true);
  assert.equal(toasts(doc).at(-1), 'Saved to My notes.');
});

test('past questions keep the newest 30; an answer after sign-out paints nothing', async () => {
  const late = deferred();
  const { win, doc } = await askPage({ [ASK]: () => [200, { answer: 'ok' }] });
  page(win, 'setAskOpen(true)');
  for (let i = 1; i <= 31; i++) page(win, `askSend('q${i}')`);
  await settle(10);
  assert.equal(page(win, 'askPast.length'), 30);
  assert.equal(page(win, 'askPast[0].question'), 'q31');
  assert.equal(page(win, 'askPast[29].question'), 'q2');
  doc.getElementById('ask-past-btn').click();
  assert.equal(doc.querySelectorAll('[data-ask-past]').length, 30);
  // A slow answer, then the member leaves.
  const { win: w2, doc: d2 } = await askPage({ [ASK]: late });
  page(w2, 'setAskOpen(true)');
  submitPanel(w2, 'slow one');
  page(w2, "recipesReset(); tokenCache = 'tok-b'");
  assert.equal(d2.getElementById('ask-panel').hidden, true);
  late.answer(200, { answer: 'for A only' });
  await settle(10);
  page(w2, 'setAskOpen(true)');
  assert.equal(d2.querySelectorAll('.ap-turn').length, 0);
  assert.equal(d2.body.textContent.includes('for A only'), false);
});

test('opening needs a member; Escape closes menus first, then the panel; the open flag is kept for a reload', async () => {
  const { win, doc } = await askPage({}, { token: null });
  page(win, 'toggleAsk()');
  assert.equal(doc.getElementById('ask-panel').hidden, true);
  page(win, "tokenCache = 'tok-a'; toggleAsk()");
  assert.equal(doc.getElementById('ask-panel').hidden, false);
  assert.equal(win.sessionStorage.getItem('tolm.ask_open'), '1');
  assert.equal(doc.querySelector('[data-ask-toggle]').getAttribute('aria-pressed'), 'true');
  doc.getElementById('ask-past-btn').click();
  assert.equal(doc.querySelector('.ap-menu-empty').textContent, 'Questions you ask show up here.');
  const esc = () => doc.body.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  esc();
  assert.equal(doc.getElementById('ask-past-menu').hidden, true);
  assert.equal(doc.getElementById('ask-panel').hidden, false);
  // The account menu takes that Escape for itself.
  page(win, 'setAccountMenu(true)');
  esc();
  assert.equal(doc.getElementById('ask-panel').hidden, false);
  page(win, 'setAccountMenu(false)');
  esc();
  assert.equal(doc.getElementById('ask-panel').hidden, true);
  assert.equal(win.sessionStorage.getItem('tolm.ask_open'), '0');
});

async function meetingPage(chat) {
  const p = await askPage({ ['POST ' + V1 + 'meetings/m1/chat']: chat, ['GET ' + V1 + 'recipes?meeting_id=m1']: () => [200, { enabled: false }] });
  page(p.win, "currentView = 'detail'; detailMeetingId = 'm1'");
  const main = p.doc.getElementById('capture-detail');
  main.innerHTML = page(p.win, "detailAskHtml({ id: 'm1', chat: [{ role: 'user', body: 'Old <i>q</i>' }, { role: 'assistant', body: '**Old** answer' }] })");
  page(p.win, "wireDetailAsk('m1')");
  page(p.win, 'setAskOpen(true)');
  return p;
}

test('the meeting’s Ask box moves into the panel; a double press sends one question; failures read as the box says', async () => {
  const slow = deferred();
  let reply = slow;
  const { win, doc, fetch } = await meetingPage((r) => reply(r));
  assert.ok(doc.getElementById('ask-meeting').contains(doc.getElementById('detail-ask')));
  assert.equal(doc.getElementById('ask-scope-label').textContent, 'This meeting');
  assert.equal(doc.getElementById('ask-form').hidden, true);
  assert.deepEqual(texts(doc, '#chat-thread .chat-turn'), ['Old <i>q</i>', 'Old answer']);
  const input = doc.getElementById('chat-q');
  const send = () => doc.getElementById('chat-form').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  input.value = 'what next?';
  send();
  input.value = 'what next?';
  send();
  assert.equal(doc.getElementById('chat-send').disabled, true);
  slow.answer(200, { answer: '- a\n- b', message_id: 7 });
  await settle(10);
  assert.equal(posts(fetch, 'meetings/m1/chat').length, 1);
  assert.equal(posts(fetch, 'meetings/m1/chat')[0].body.question, 'what next?');
  assert.deepEqual(texts(doc, '#chat-thread .chat-a li'), ['a', 'b']);
  assert.equal(doc.getElementById('chat-send').disabled, false);
  const cases = [
    [() => [429, {}], 'A lot of questions at once — try again shortly.'],
    [() => [503, {}], 'Couldn’t answer just now.'],
    [() => new Error('offline'), 'Offline — reconnect to ask.'],
    [() => [200, { answer: '  ' }], 'No answer.'],
  ];
  for (const [r, text] of cases) {
    reply = r;
    input.value = 'again';
    send();
    await settle(10);
    assert.equal(texts(doc, '#chat-thread .chat-a').at(-1), text);
  }
});
