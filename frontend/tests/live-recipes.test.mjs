import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, fakeClock, deferred, page, settle, texts, V1 } from './views-kit.mjs';

const T0 = Date.UTC(2026, 4, 14, 9, 0);
const OFF = { enabled: true, opted_in: false, live: true, recipes: [], turns: [] };
const ON = { ...OFF, opted_in: true };
const turn = (id, extra = {}) => ({ id, question: 'Q' + id, output: { body_markdown: 'Answer ' + id, items: [{ text: 'item ' + id }] }, ...extra });

// A page recording into meeting "m" (or standalone) with the live routes
// answering through `routes`; every live request is logged in order.
async function live(routes = {}, { meeting = 'm', state = ON } = {}) {
  const log = [];
  // The service holds a meeting's turns until one is kept.
  const held = [];
  let optedIn = state.opted_in;
  const hold = (answer) => {
    if (answer[1] && answer[1].turn) held.push(answer[1].turn);
    return answer;
  };
  const wrap = (key, fn) => (req) => (log.push({ key, body: req.body }), key.startsWith('POST meetings/m/live/') ? hold(fn(req)) : fn(req));
  const base = {
    ['GET ' + V1 + 'meetings/m/live/recipes']: () => [200, { ...state, opted_in: optedIn, turns: held }],
    ['GET ' + V1 + 'live/ask']: () => [200, state],
    ['POST ' + V1 + 'meetings/m/live']: () => [200, {}],
    ['POST ' + V1 + 'meetings/m/live/ask']: () => [200, { turn: turn('t' + log.length) }],
    ['POST ' + V1 + 'live/ask']: () => [200, { turn: turn('s' + log.length) }],
    ['POST ' + V1 + 'recipes/live/opt-in']: (req) => ((optedIn = req.body.on), [200, { opted_in: req.body.on }]),
    ['POST ' + V1 + 'meetings/m/live/recipes/run']: () => [200, { turn: turn('r' + log.length) }],
    ['POST ' + V1 + 'meetings/m/live/recipes/keep']: () => [200, {}],
    ...routes,
  };
  const wrapped = {};
  for (const [k, fn] of Object.entries(base)) wrapped[k] = wrap(k.replace(V1, ''), fn);
  const p = await viewsPage({ routes: wrapped });
  const clock = fakeClock(p.win, T0);
  page(p.win, 'editorRecording = true');
  page(p.win, meeting ? `liveRecipesStart(${JSON.stringify(meeting)})` : 'liveRecipesStartStandalone()');
  await settle(5);
  return { ...p, clock, log, keys: () => log.map((l) => l.key) };
}

const hear = (win, n, text = (i) => 'line ' + i) => page(win, `for (let i = 0; i < ${n}; i++) liveRecipesNoteFinal(i % 2 ? 'them' : 'me', (${text.toString()})(i))`);

test('the first question on a meeting capture opts in, then posts the lines already heard before asking', async () => {
  const { win, doc, log, keys } = await live({}, { state: OFF });
  assert.equal(doc.querySelector('#live-recipes .lr-consent').textContent.startsWith('Your first question turns on live answers'), true);
  hear(win, 3);
  page(win, 'liveRecipesFlush()');
  await settle(5);
  assert.ok(!keys().includes('POST meetings/m/live'), 'nothing is posted before the opt-in');
  await page(win, "liveRecipesAsk('What did Ana say?')");
  await settle(5);
  assert.deepEqual(keys().slice(1), ['POST recipes/live/opt-in', 'POST meetings/m/live', 'POST meetings/m/live/ask', 'GET meetings/m/live/recipes']);
  assert.deepEqual(log[2].body.utterances.map((l) => l.text), ['line 0', 'line 1', 'line 2']);
  assert.equal(log[2].body.utterances[1].speaker, 'Them');
  assert.equal(log[3].body.question, 'What did Ana say?');
  assert.equal(doc.querySelector('.lr-card .lr-q').textContent, 'Qt4');
  assert.equal(page(win, 'JSON.stringify(liveRecipesKnown)'), '{"enabled":true,"optedIn":true}');
  // A second question sends only what is new since.
  hear(win, 1, () => 'newer');
  await page(win, "liveRecipesAsk('And then?')");
  await settle(5);
  const posts = log.filter((l) => l.key === 'POST meetings/m/live');
  assert.deepEqual(posts.at(-1).body.utterances.map((l) => l.text), ['newer']);
});

test('a standalone capture never posts its lines; its question carries them and at most four earlier answers', async () => {
  const { win, doc, keys, log } = await live({}, { meeting: null, state: { enabled: true, opted_in: false, live: false } });
  hear(win, 2);
  assert.equal(doc.getElementById('cs-ask').hidden, false, 'a standalone capture is always live');
  assert.equal(doc.getElementById('cs-ask-q').title, 'tolm reads what this capture has heard only when you ask. Nothing is saved.');
  for (let i = 0; i < 6; i++) await page(win, `liveRecipesAsk('q${i}')`);
  await settle(5);
  assert.ok(!keys().some((k) => k === 'POST meetings/m/live'));
  const last = log.filter((l) => l.key === 'POST live/ask').at(-1).body;
  assert.deepEqual(last.lines.map((l) => l.text), ['line 0', 'line 1']);
  assert.equal(last.turns.length, 4);
  assert.deepEqual(last.turns[0], { question: 'Qs3', answer: 'Answer s3\n- item s3' });
  assert.equal(doc.querySelector('[data-live-keep]'), null, 'no Keep for a standalone answer');
});

test('the held lines are capped by count and by characters, oldest first', async () => {
  const cases = [
    [1600, (i) => 'short ' + i, 1500, 'short 100'],
    [150, (i) => String(i).padStart(3, '0') + 'x'.repeat(1997), 100, '050'],
  ];
  for (const [n, text, kept, first] of cases) {
    const { win } = await live();
    hear(win, n, text);
    assert.equal(page(win, 'liveRecipes.held.length'), kept);
    assert.ok(page(win, 'liveRecipes.held[0].text').startsWith(first));
  }
});

test('posting: 200 lines at a time; a 503 puts them back in front, a 403 blocks, other 4xx drop them', async () => {
  let status = 503;
  const { win, clock, log } = await live({ ['POST ' + V1 + 'meetings/m/live']: () => [status, {}] });
  hear(win, 250, (i) => 'a' + i);
  await clock.advance(10000);
  hear(win, 1, () => 'late');
  const batch = page(win, 'liveRecipes.batch.map((l) => l.text)');
  assert.equal(batch.length, 251);
  assert.deepEqual([batch[0], batch[199], batch[200], batch[250]], ['a0', 'a199', 'a200', 'late'], 'the failed lines go back before the newer ones');
  assert.equal(log.filter((l) => l.key === 'POST meetings/m/live')[0].body.utterances.length, 200);
  status = 422;
  await clock.advance(10000);
  assert.equal(page(win, 'liveRecipes.batch.length'), 51, 'a 4xx drops only what it was sent');
  status = 403;
  await clock.advance(10000);
  assert.equal(page(win, 'liveRecipes.blocked'), true);
  hear(win, 2);
  assert.equal(page(win, 'liveRecipes.batch.length'), 0, 'nothing queues while blocked');
});

test('an answer that lands after the capture stopped is dropped', async () => {
  const ask = deferred();
  const { win, doc } = await live({ ['POST ' + V1 + 'meetings/m/live/ask']: ask });
  const run = page(win, "liveRecipesAsk('Anything?')");
  await settle(5);
  assert.equal(doc.querySelector('#live-recipes .lr-status').textContent, 'Listening back…');
  page(win, 'liveRecipesStop()');
  ask.answer(200, { turn: turn('late') });
  await run;
  await settle(5);
  assert.equal(doc.getElementById('live-recipes').hidden, true);
  assert.equal(page(win, 'liveRecipes.state'), null);
  assert.equal(doc.getElementById('cs-ask').hidden, true);
});

test('an empty submit after time away asks to catch up; a dismissed card gives way to a newer turn', async () => {
  const { win, doc, clock, log } = await live();
  win.dispatchEvent(new win.Event('blur'));
  clock.now += 3 * 60 * 1000 - 5000;
  win.dispatchEvent(new win.Event('focus'));
  doc.getElementById('cs-ask').dispatchEvent(new win.Event('submit', { cancelable: true }));
  await settle(5);
  assert.equal(log.find((l) => l.key === 'POST meetings/m/live/ask').body.question, 'Catch me up on the last 3 minutes.');
  doc.querySelector('[data-live-dismiss]').click();
  assert.equal(doc.querySelector('.lr-card'), null);
  await page(win, "liveRunRecipe('recap_so_far', '')");
  await settle(5);
  assert.match(doc.querySelector('.lr-card .lr-q').textContent, /^Qr/, 'the newer turn shows');
  doc.getElementById('cs-ask').dispatchEvent(new win.Event('submit', { cancelable: true }));
  await settle(5);
  assert.equal(log.filter((l) => l.key === 'POST meetings/m/live/ask').at(-1).body.question, 'What did I miss?');
});

test('the checklist, Keep and the quote that finds its transcript line', async () => {
  const checklist = turn('c1', {
    output: {
      output: 'coverage',
      items: [{ text: 'Budget', status: 'covered' }, { text: 'Hiring', status: 'partial' }, { text: 'Risks', status: 'weird' }, { text: 'Scope', status: 'constructor' }],
      quotes: [{ speaker: 'Bea', text: '“We’ll ship the beta on Friday.”', at: '2026-05-14T09:00:00Z' }],
    },
  });
  const { win, doc, log } = await live({ ['POST ' + V1 + 'meetings/m/live/ask']: () => [200, { turn: checklist }] });
  await page(win, "liveRecipesAsk('Did we cover the agenda?')");
  await settle(5);
  assert.deepEqual(Array.from(doc.querySelectorAll('.lr-mark'), (m) => m.getAttribute('aria-label')), ['Covered', 'Came up, not settled', 'Not yet', 'Not yet']);
  assert.equal(doc.querySelectorAll('[data-live-suggest]').length, 3, 'no suggestion for a covered item');
  const box = doc.getElementById('live-transcript');
  box.innerHTML = '<div data-speaker="them"><span class="cs-text">Okay so we\'ll ship the beta on Friday then</span></div>';
  doc.querySelector('[data-live-quote]').click();
  assert.ok(box.firstElementChild.classList.contains('lt-flash'));
  box.innerHTML = '';
  doc.querySelector('[data-live-quote]').click();
  assert.equal(doc.querySelector('.lr-status').textContent, 'That line has scrolled out of the live view.');
  doc.querySelector('[data-live-suggest="Hiring"]').click();
  await settle(5);
  assert.deepEqual(log.find((l) => l.key === 'POST meetings/m/live/recipes/run').body.recipe, 'suggest_question');
  // Keep the checklist card (it is the newest again once the run's turn is dismissed).
  page(win, "liveRecipes.state.turns = liveRecipes.state.turns.filter((t) => t.id === 'c1'); paintLiveRecipes()");
  doc.querySelector('[data-live-keep-chat]').click();
  await settle(5);
  assert.deepEqual(log.find((l) => l.key === 'POST meetings/m/live/recipes/keep').body, { turn_id: 'c1', to_chat: true });
  assert.equal(doc.querySelector('.lr-status').textContent, 'Kept, and added to this meeting’s Ask anything.');
  assert.equal(page(win, "liveRecipes.kept.has('c1')"), true);
});

test('a refused opt-in says so; a 4xx state turns the panel off and empties the held lines', async () => {
  const { win, doc } = await live({ ['POST ' + V1 + 'recipes/live/opt-in']: () => [500, {}] }, { state: OFF });
  await page(win, "liveRecipesAsk('Hi')");
  await settle(5);
  assert.equal(doc.querySelector('.lr-error').textContent, 'Couldn’t turn that on just now. Try again in a moment.');
  const off = await live({ ['GET ' + V1 + 'meetings/m/live/recipes']: () => [404, {}] });
  assert.equal(off.doc.getElementById('live-recipes').hidden, true);
  hear(off.win, 3);
  assert.equal(page(off.win, 'liveRecipes.held.length'), 0, 'switched off for the workspace: never held');
});

test('signing out stops the panel and forgets the member’s switch', async () => {
  const { win, doc } = await live();
  assert.equal(page(win, 'JSON.stringify(liveRecipesKnown)'), '{"enabled":true,"optedIn":true}');
  page(win, 'releaseMemberSession()');
  await settle(5);
  assert.equal(page(win, 'liveRecipesKnown'), null);
  assert.equal(page(win, 'liveRecipes.meetingId'), null);
  assert.equal(doc.getElementById('live-recipes').hidden, true);
});

test('an opt-in answered after the member signed out reaches neither the next member’s switch nor their screen', async () => {
  for (const [status, body] of [[200, { opted_in: false }], [500, {}]]) {
    const held = deferred();
    const { win, doc } = await live({ ['POST ' + V1 + 'recipes/live/opt-in']: held });
    const setting = page(win, 'liveRecipesSetOptIn(false)');
    await settle(5);
    page(win, 'releaseMemberSession()');
    held.answer(status, body);
    await setting;
    await settle(5);
    assert.equal(page(win, 'liveRecipesKnown'), null, String(status));
    assert.deepEqual(texts(doc, '#toasts .toast-text'), [], String(status));
  }
});
