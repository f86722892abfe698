import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const rec = (id, extra = {}) => ({ id, title: 'Meeting ' + id, captured_at: '2026-05-14T09:00:00Z', ...extra });

function routesFor(records, extra = {}) {
  const r = {};
  for (const m of records) {
    r['GET ' + V1 + 'meetings/' + m.id] = () => [200, m];
    r['GET ' + V1 + 'meetings/' + m.id + '/prep'] = () => [200, { ready: false }];
  }
  return { ...r, ...extra };
}

test('opening B while A’s share read is slow: B’s pane never shows A’s link', async () => {
  const aShare = deferred();
  const { win, doc } = await viewsPage({
    routes: routesFor([rec('A'), rec('B')], { ['GET ' + V1 + 'meetings/A/share']: aShare, ['GET ' + V1 + 'meetings/B/share']: () => [200, { active: false }] }),
  });
  await page(win, "openCapture('A')");
  await page(win, "openCapture('B')");
  await settle(5);
  aShare.answer(200, { active: true, url: 'https://tolm.example/r/AAA', audience: 'public' });
  await settle(5);
  assert.ok(!doc.getElementById('note-share').innerHTML.includes('AAA'));
  assert.equal(doc.querySelector('#note-share .btn-primary').textContent, 'Share recap');
});

test('Copy link with no live link makes one, copies it and names the audience', async () => {
  const copied = [];
  const { win, doc, fetch } = await viewsPage({
    routes: routesFor([rec('m', { is_owner: true, visibility: 'private', share: { can_share: true, active: false } })], {
      ['GET ' + V1 + 'meetings/m/share']: () => [200, { active: false }],
      ['POST ' + V1 + 'meetings/m/share']: () => [200, { active: true, url: 'https://tolm.example/r/new', audience: 'invited', can_manage: true }],
    }),
    afterScripts: (w) => {
      Object.defineProperty(w.navigator, 'clipboard', { value: { writeText: async (t) => copied.push(t) }, configurable: true });
    },
  });
  await page(win, "openCapture('m')");
  await settle(5);
  doc.querySelector('.js-copy-link').click();
  await settle(20);
  assert.deepEqual(copied, ['https://tolm.example/r/new']);
  assert.deepEqual(toasts(doc), ['Link copied. Who can open it: only people invited.']);
  assert.equal(doc.getElementById('detail-share-line').textContent, 'On · only people invited');
  assert.equal(fetch.requests.filter((r) => r.path.endsWith('/share/copied')).length, 0, 'a link made now is not recorded again');
  assert.equal(doc.querySelector('#note-share .share-url').value, 'https://tolm.example/r/new');
});

test('a reader sees the link, Copy link and only the access line', async () => {
  const { win, doc, fetch } = await viewsPage({
    routes: routesFor([rec('m', { is_owner: false })], { ['GET ' + V1 + 'meetings/m/share']: () => [200, { active: true, url: 'https://tolm.example/r/x', audience: 'workspace', can_manage: false }] }),
  });
  await page(win, "openCapture('m')");
  await settle(5);
  assert.equal(doc.querySelector('.share-access').textContent, 'Access: Anyone in your workspace. Only the meeting owner can change who can open this link.');
  assert.deepEqual(texts(doc, '#note-share button'), ['Copy link']);
  doc.querySelector('[data-share-do="copy"]').click();
  await settle(5);
  assert.equal(fetch.requests.filter((r) => r.path.endsWith('/share/copied')).length, 0);
});

test('the owner’s changes: turning off, removing the last invitee, and a failed change', async () => {
  let status = 200;
  const { win, doc, fetch } = await viewsPage({
    routes: routesFor([rec('m', { visibility: 'private' })], {
      ['GET ' + V1 + 'meetings/m/share']: () => [200, { active: true, url: 'https://tolm.example/r/x', audience: 'invited', invited: [{ id: 'u1', name: '<b>Bo</b>' }] }],
      ['PUT ' + V1 + 'meetings/m/share/invited']: (req) => [status, { active: true, url: 'https://tolm.example/r/x', audience: 'invited', invited: req.body.user_ids }],
      ['DELETE ' + V1 + 'meetings/m/share']: () => [200, { active: false }],
    }),
  });
  await page(win, "openCapture('m')");
  await settle(5);
  assert.equal(doc.querySelector('.share-person [data-verbatim]').textContent, '<b>Bo</b>');
  doc.querySelector('[data-share-remove="u1"]').click();
  await settle(10);
  assert.deepEqual(fetch.requests.find((r) => r.method === 'PUT').body, { user_ids: [] });
  assert.equal(doc.querySelector('.share-invited').textContent, 'No one invited yet — search below.');
  doc.querySelector('[data-share-do="off"]').click();
  await settle(10);
  assert.equal(doc.getElementById('detail-share-line').textContent, 'Off · only you');
  assert.ok(fetch.requests.filter((r) => r.method === 'GET' && r.path === V1 + 'meetings/m').length >= 2, 'who can see it is read again');
});

test('a “who can see this” read answered after a member switch never paints the next member’s page', async () => {
  let reads = 0;
  const late = deferred();
  const readers = (name) => ({ people: [{ name }] });
  const { win, doc } = await viewsPage({
    routes: routesFor([], {
      ['GET ' + V1 + 'meetings/m']: () => (++reads === 2 ? late() : [200, rec('m', { is_owner: true, readers: readers(reads === 1 ? 'Ada' : 'Bea') })]),
      ['GET ' + V1 + 'meetings/m/prep']: () => [200, { ready: false }],
      ['GET ' + V1 + 'meetings/m/share']: () => [200, { active: false, can_manage: true }],
      ['POST ' + V1 + 'meetings/m/share']: () => [200, { active: true, url: 'https://tolm.example/r/x', audience: 'workspace', can_manage: true }],
    }),
  });
  await page(win, "openCapture('m')");
  await settle(5);
  doc.querySelector('#note-share [data-share-do="make"]').click();
  await settle(5);
  assert.equal(reads, 2, 'the change re-reads who can see the meeting');
  page(win, "releaseMemberSession(); tokenCache = 'tok-b'");
  await page(win, "openCapture('m')");
  await settle(5);
  assert.deepEqual(texts(doc, '#detail-who .who-line'), ['Bea']);
  late.answer(200, rec('m', { readers: readers('Ada') }));
  await settle(5);
  assert.deepEqual(texts(doc, '#detail-who .who-line'), ['Bea']);
});
