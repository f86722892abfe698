import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, page, settle, texts, V1 } from './views-kit.mjs';

const H = 3600 * 1000;
const iso = (ms) => new Date(ms).toISOString();

async function searchPage(routes = {}) {
  const p = await viewsPage({ routes });
  page(p.win, 'wireSearch()');
  const now = Date.now();
  page(p.win, `capturesCache = ${JSON.stringify([
    { id: 'a', title: 'Alpha review', captured_at: iso(now - H), ends_at: iso(now - H / 2) },
    { id: 'b', title: 'Beta', captured_at: iso(now - 2 * H), ends_at: iso(now - 1.5 * H), attendees: ['Abby'] },
    { id: 'c', title: 'Coming up', upcoming: true, captured_at: iso(now + H) },
    { id: 'd', title: 'D', captured_at: iso(now - 3 * H), ends_at: iso(now - 2.5 * H) },
    { id: 'e', title: 'E', captured_at: iso(now - 4 * H), ends_at: iso(now - 3.5 * H) },
    { id: 'f', title: 'F', captured_at: iso(now - 5 * H), ends_at: iso(now - 4.5 * H) },
  ])}`);
  return p;
}

const type = (win, v) => {
  const f = win.document.getElementById('tb-search');
  f.value = v;
  f.dispatchEvent(new win.Event('input'));
};

test('an empty field lists at most four ended meetings and no "See every match"', async () => {
  const { win, doc } = await searchPage();
  page(win, 'openSearch()');
  assert.deepEqual(texts(doc, '.sp-meeting .sp-title'), ['Alpha review', 'Beta', 'D', 'E']);
  assert.equal(doc.querySelector('.sp-all'), null);
  assert.equal(doc.querySelector('.sp-ask .sp-sub').textContent, 'Ask anything about your meetings');
});

test('one character matches here; two ask the service once, 250 ms after the last key; a twin shows once', async () => {
  const { win, doc, fetch } = await searchPage({ ['GET ' + V1 + 'timeline?q=ab']: () => [200, { items: [{ id: 'b', title: 'Beta (remote)' }, { id: 'z', title: 'Zab remote', captured_at: iso(Date.now() - 9 * H) }] }] });
  page(win, 'openSearch()');
  type(win, 'a');
  await settle(300);
  assert.equal(fetch.requests.length, 0);
  type(win, 'ab');
  await settle(100);
  type(win, 'ab ');
  await settle(400);
  assert.deepEqual(fetch.requests.map((r) => r.path), [V1 + 'timeline?q=ab']);
  assert.deepEqual(texts(doc, '.sp-meeting .sp-title'), ['Beta', 'Zab remote']);
  assert.equal(doc.querySelector('.sp-all .sp-title').textContent, 'See every match in Meetings');
});

test('keys: arrows wrap, Ctrl+Enter on Ask opens the first meeting, Escape closes', async () => {
  const opened = [];
  const { win, doc } = await searchPage();
  win.openCapture = (id) => opened.push(id);
  page(win, 'openSearch()');
  type(win, 'e');
  const key = (k, o = {}) => doc.getElementById('tb-search').dispatchEvent(new win.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...o }));
  const rows = page(win, 'searchRowsShown.length');
  key('ArrowUp');
  assert.equal(page(win, 'searchSel'), rows + 1, 'up from Ask wraps to See every match');
  key('ArrowDown');
  assert.equal(page(win, 'searchSel'), 0);
  key('Enter', { ctrlKey: true });
  assert.deepEqual(opened, [page(win, 'searchRowsShown[0].id')]);
  assert.equal(doc.getElementById('search-pop').hidden, true);
  page(win, 'openSearch()');
  key('Escape');
  assert.equal(doc.getElementById('search-pop').hidden, true);
});

test('"See every match" hands the query to the Meetings list', async () => {
  const { win, doc } = await searchPage();
  page(win, 'openSearch()');
  type(win, 'alpha');
  page(win, "chooseSearch(searchRowsShown.length + 1, false)");
  assert.equal(page(win, 'currentView'), 'meetings');
  assert.equal(doc.getElementById('cap-search').value, 'alpha');
  await settle(); // the list's own search lands before the page closes
});

test('the toolbar pill reads "Search or ask tolm" with its key cap in this platform’s words', async () => {
  const { win, doc } = await searchPage();
  page(win, "TolmPlatformCopy.install('linux', document, { hotkey: true })");
  const pill = doc.getElementById('tb-search-btn');
  assert.equal(pill.querySelector('.tb-search-text').textContent, 'Search or ask tolm');
  assert.equal(pill.querySelector('.kcap').textContent, 'Ctrl+K');
});
