import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, V1 } from './views-kit.mjs';

const goalsPage = (extra = {}) => ({
  framing: { one: 'key result', many: 'key results', a: 'a key result' },
  cycle: { name: 'Q2', period: { label: 'Week 6', key: 'w6' } },
  goals: [{ id: 'g1', title: 'Ship exports', can_update: true, updated: false, last: { label: 'On track' } }, { id: 'g2', title: 'Hire two', can_update: true, updated: true, health: 'red' }],
  health_choices: [{ value: 'green', label: 'On track' }, { value: 'red', label: 'Behind' }],
  needs_update: 2,
  ...extra,
});

test('framing words, the meta line and the disabled Save', async () => {
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'goals']: () => [200, goalsPage()] } });
  await page(win, 'renderGoals()');
  assert.equal(doc.querySelector('#goals-body .page-title').textContent, 'Your key results');
  assert.ok(doc.querySelector('.goal-head').textContent.includes('2 key results need an update'));
  assert.deepEqual(texts(doc, '.goal-open'), ['Update', 'Change this update']);
  assert.equal(doc.querySelectorAll('.goal-pane')[1].querySelector('.chip').textContent, 'Behind');
  page(win, "goalsOpenForm('g1')");
  assert.equal(doc.querySelector('.goal-save').disabled, true);
});

test('two quick Saves send one update; a 409 keeps the note under a new key', async () => {
  const post = deferred();
  let calls = 0;
  const { win, doc, fetch } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'goals']: () => [200, goalsPage()],
      ['POST ' + V1 + 'goals/g1/update']: () => (++calls === 1 ? post() : [200, { goals: goalsPage() }]),
    },
  });
  await page(win, 'renderGoals()');
  page(win, "goalsOpenForm('g1')");
  doc.querySelector('.goal-choice[data-health="green"]').click();
  doc.querySelector('.goal-note').value = 'Exports API is in review';
  const firstKey = page(win, 'goals.draft.key');
  page(win, 'goalsSave()');
  page(win, 'goalsSave()');
  await settle(5);
  assert.equal(fetch.requests.filter((r) => r.method === 'POST').length, 1);
  post.answer(409, { message: 'A new period began.' });
  await settle(20);
  assert.equal(doc.querySelector('.goal-message').textContent, 'A new period began.');
  assert.equal(doc.querySelector('.goal-note').value, 'Exports API is in review');
  assert.notEqual(page(win, 'goals.draft.key'), firstKey);
  assert.equal(fetch.requests.find((r) => r.method === 'POST').body.key, firstKey);
});

test('a 403 hides the item and sends an open page Home', async () => {
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'goals']: () => [403, {}] } });
  doc.getElementById('acct-goals').hidden = false;
  page(win, "switchView('goals')");
  await settle(20);
  assert.equal(doc.getElementById('acct-goals').hidden, true);
  assert.equal(page(win, 'currentView'), 'home');
});

test('where a numeric goal stands: a decimal comma is a number, other text is refused in the form and kept', async () => {
  const numeric = goalsPage({ goals: [{ id: 'g1', title: 'Cut churn', can_update: true, updated: false, numeric: true, unit: '%' }] });
  const cases = [
    { typed: '3,5', sent: 3.5 },
    { typed: ' 3.5 ', sent: 3.5 },
    { typed: '-2', sent: -2 },
    { typed: '', sent: null },
    { typed: '   ', sent: null },
    { typed: 'abc', refused: true },
    { typed: '1.000,5', refused: true },
    { typed: '1e3', refused: true },
    // A comma before exactly three digits may be a thousands separator:
    // never guess, never send a value the member did not type.
    { typed: '1,000', refused: true },
    { typed: '12,500', refused: true },
    { typed: '-1,250', refused: true },
    { typed: ',500', refused: true },
    { typed: '1,000.5', refused: true },
    { typed: '1,50', sent: 1.5 },
    { typed: '1,0005', sent: 1.0005 },
    { typed: 'Infinity', refused: true },
  ];
  for (const c of cases) {
    const { win, doc, fetch } = await viewsPage({
      routes: { ['GET ' + V1 + 'goals']: () => [200, numeric], ['POST ' + V1 + 'goals/g1/update']: () => [200, { goals: numeric }] },
    });
    await page(win, 'renderGoals()');
    page(win, "goalsOpenForm('g1')");
    doc.querySelector('.goal-choice[data-health="green"]').click();
    doc.querySelector('.goal-value').value = c.typed;
    doc.querySelector('.goal-note').value = 'a line';
    await page(win, 'goalsSave()');
    const posts = fetch.requests.filter((r) => r.method === 'POST');
    if (c.refused) {
      assert.equal(posts.length, 0, JSON.stringify(c.typed) + ': nothing sent');
      assert.equal(doc.querySelector('.goal-message').textContent, 'Where it stands now needs a number, like 42 or 3.5.', c.typed);
      assert.equal(doc.querySelector('.goal-value').value, c.typed, c.typed + ': what was typed stays');
      assert.equal(doc.querySelector('.goal-note').value, 'a line');
      assert.equal(doc.querySelector('.goal-value').getAttribute('aria-invalid'), 'true');
      assert.equal(page(win, 'goals.openId'), 'g1', 'the form stays open');
      // Mended, it saves.
      doc.querySelector('.goal-value').value = '4';
      await page(win, 'goalsSave()');
      assert.deepEqual(fetch.requests.filter((r) => r.method === 'POST').map((r) => r.body.value), [4]);
    } else {
      assert.deepEqual(posts.map((r) => r.body.value), [c.sent], JSON.stringify(c.typed));
      assert.equal(page(win, 'goals.openId'), null, 'saved and closed');
    }
  }
});

test('the refusal leaves the form as soon as the value reads as a number, and only then', async () => {
  const numeric = goalsPage({ goals: [{ id: 'g1', title: 'Grow revenue', can_update: true, updated: false, numeric: true }] });
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'goals']: () => [200, numeric] } });
  await page(win, 'renderGoals()');
  page(win, "goalsOpenForm('g1')");
  doc.querySelector('.goal-choice[data-health="green"]').click();
  const field = () => doc.querySelector('.goal-value');
  const type = (text) => {
    field().value = text;
    field().dispatchEvent(new win.Event('input', { bubbles: true }));
  };
  field().value = '12,500';
  await page(win, 'goalsSave()');
  field().focus();
  for (const [text, refused] of [['12,5000,', true], ['12,500', true], ['12500', false]]) {
    type(text);
    assert.equal(!!doc.querySelector('.goal-message'), refused, text);
    assert.equal(field().getAttribute('aria-invalid') === 'true', refused, text);
  }
  assert.equal(doc.activeElement, field(), 'typing keeps its place');
  // A repaint (another health) does not bring the old refusal back.
  doc.querySelector('.goal-choice[data-health="red"]').click();
  assert.equal(doc.querySelector('.goal-message'), null);
  assert.equal(field().value, '12500');
});

test('a page read sent before a save and landing after it never takes the saved update back', async () => {
  const held = deferred();
  let reads = 0;
  const saved = goalsPage({ goals: [{ id: 'g1', title: 'Ship exports', can_update: true, updated: true, health: 'green' }] });
  const { win, doc } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'goals']: () => (++reads === 1 ? [200, goalsPage()] : held()),
      ['POST ' + V1 + 'goals/g1/update']: () => [200, { goals: saved }],
    },
  });
  await page(win, 'renderGoals()');
  page(win, "goalsOpenForm('g1')");
  doc.querySelector('.goal-choice[data-health="green"]').click();
  // The page is shown again (a read goes out), and the member saves meanwhile.
  const again = page(win, 'renderGoals()');
  await page(win, 'goalsSave()');
  assert.equal(doc.querySelector('.goal-pane .chip').textContent, 'On track');
  held.answer(200, goalsPage());
  await again;
  await settle(3);
  assert.equal(doc.querySelector('.goal-pane .chip').textContent, 'On track', 'the older read is dropped');
});

test('numbers the service sends go back as numbers: a health value and a meeting’s goal id', async () => {
  const numbers = goalsPage({ health_choices: [{ value: 1, label: 'On track' }, { value: 2, label: 'Behind' }] });
  const { win, doc, fetch } = await viewsPage({
    routes: { ['GET ' + V1 + 'goals']: () => [200, numbers], ['POST ' + V1 + 'goals/g1/update']: () => [200, { goals: numbers }] },
  });
  await page(win, 'renderGoals()');
  page(win, "goalsOpenForm('g1')");
  Array.from(doc.querySelectorAll('.goal-choice')).find((b) => b.textContent === 'Behind').click();
  assert.equal(doc.querySelector('.goal-choice[aria-pressed="true"]').textContent, 'Behind', 'the chosen pill shows pressed');
  await page(win, 'goalsSave()');
  assert.equal(fetch.requests.find((r) => r.method === 'POST').body.health, 2);
  // The meeting's goal choice.
  const rec = { id: 'm1', title: 'Sync', captured_at: '2026-05-14T09:00:00Z', goal: { label: 'Goal', none: 'None', options: [{ id: 7, title: 'Ship exports' }], goal_id: null } };
  const m = await viewsPage({
    routes: {
      ['GET ' + V1 + 'meetings/m1']: () => [200, rec],
      ['GET ' + V1 + 'meetings/m1/share']: () => [200, { active: false }],
      ['GET ' + V1 + 'meetings/m1/prep']: () => [200, { ready: false }],
      ['PUT ' + V1 + 'meetings/m1/goal']: () => [200, {}],
    },
  });
  await page(m.win, "openCapture('m1')");
  await settle(3);
  const sel = m.doc.querySelector('#capture-detail .meeting-goal');
  sel.value = '7';
  sel.dispatchEvent(new m.win.Event('change'));
  await settle(3);
  assert.deepEqual(m.fetch.requests.filter((r) => r.method === 'PUT').map((r) => r.body), [{ goal_id: 7 }]);
});

test('keyboard: a repaint keeps focus on the goal the member is working on', async () => {
  const { win, doc } = await viewsPage({
    routes: { ['GET ' + V1 + 'goals']: () => [200, goalsPage()], ['POST ' + V1 + 'goals/g1/update']: () => [200, { goals: goalsPage() }] },
  });
  await page(win, 'renderGoals()');
  const pane = (id) => doc.querySelector(`[data-goal-pane="${id}"]`);
  const press = (el) => {
    el.focus();
    el.click();
  };
  const steps = [
    { name: 'Update opens the form', act: () => press(pane('g1').querySelector('.goal-open')), want: () => pane('g1').querySelector('.goal-choice') },
    { name: 'a health pill is chosen', act: () => press(pane('g1').querySelectorAll('.goal-choice')[1]), want: () => pane('g1').querySelectorAll('.goal-choice')[1] },
    { name: 'Cancel closes it', act: () => press(pane('g1').querySelector('.goal-cancel')), want: () => pane('g1').querySelector('.goal-open') },
  ];
  for (const s of steps) {
    s.act();
    await settle(2);
    assert.notEqual(doc.activeElement, doc.body, s.name + ': focus did not drop to the page');
    assert.equal(doc.activeElement, s.want(), s.name);
  }
});
