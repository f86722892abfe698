import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, fakeClock, page, settle, V1 } from './views-kit.mjs';

const list = [
  { key: 'sum', name: 'Summarise', description: 'Short recap' },
  { key: 'todo', name: 'Open to-dos', featured: true },
  { key: 'risk', name: 'Risks', description: 'What could sum it up badly' },
  { key: 'bad', name: '' },
];

test('order and "/" matching', async () => {
  const { win } = await viewsPage();
  const m = (text) => page(win, `recipeMatches(${JSON.stringify(list)}, ${JSON.stringify(text)}).map((r) => r.key).join()`);
  assert.equal(m('/'), 'todo,sum,risk,bad');
  assert.equal(m('/su'), 'sum,risk');
  assert.equal(m('/ TO '), 'todo');
  assert.equal(m('sum'), '');
  assert.equal(m('/a/b'), '');
});

test('a failed load is retried after 30 s and never hides the Recipes tab; "enabled": false does', async () => {
  let answer = [500, {}];
  const { win, doc, fetch } = await viewsPage({ routes: { ['GET ' + V1 + 'recipes?moment=across']: () => answer } });
  const clock = fakeClock(win, 1_000_000);
  const tab = doc.getElementById('nav-recipes');
  tab.hidden = false;
  await page(win, 'refreshRecipeSurfaces()');
  assert.equal(tab.hidden, false, 'a failure is not "switched off"');
  await page(win, 'refreshRecipeSurfaces()');
  assert.equal(fetch.requests.length, 1, 'no second read within 30 s');
  clock.now += 31 * 1000;
  answer = [200, { enabled: false }];
  await page(win, 'refreshRecipeSurfaces()');
  assert.equal(fetch.requests.length, 2);
  assert.equal(tab.hidden, true);
  answer = [200, { enabled: true, recipes: list }];
  clock.now += 6 * 60 * 1000;
  await page(win, 'refreshRecipeSurfaces()');
  assert.equal(tab.hidden, false);
  assert.equal(page(win, "cachedRecipes('across').length"), 3);
});
