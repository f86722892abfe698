import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page } from './harness.mjs';

const queue = (win) => JSON.parse(win.localStorage.getItem('tolm.outbox') || '[]');

test('a sign-out stamps queued captures with the outgoing member', async () => {
  const entries = [
    { client_capture_uuid: 'c1', sealed: true },
    { client_capture_uuid: 'c2', sealed: true, owner_session: 'other-session' },
    { client_capture_uuid: 'c3', sealed: true, owner_user_id: 'someone' },
  ];
  const { win } = await loadPage({ storage: { 'tolm.outbox': JSON.stringify(entries) } });
  page(win, "tokenCache = 'tok-a'; meMemberId = 'member-a'");
  assert.equal(page(win, 'releaseMemberSession()'), true);
  const q = queue(win);
  assert.equal(q[0].owner_user_id, 'member-a');
  assert.equal(q[1].owner_user_id, undefined, 'bound to another session: left alone');
  assert.equal(q[2].owner_user_id, 'someone');
  assert.equal(page(win, 'meMemberId'), '');
});

test('a hand-off before the member is known binds unbound captures to the session', async () => {
  const { win } = await loadPage({ storage: { 'tolm.outbox': JSON.stringify([{ client_capture_uuid: 'c1', sealed: true }]) } });
  page(win, "tokenCache = 'tok-a'");
  const key = page(win, 'memberSessionKey()');
  assert.equal(page(win, 'releaseMemberSession()'), true);
  assert.equal(queue(win)[0].owner_session, key);
  // No bearer at all: a session nobody matches.
  const other = await loadPage({ storage: { 'tolm.outbox': JSON.stringify([{ client_capture_uuid: 'c9' }]) } });
  page(other.win, 'tokenCache = null');
  page(other.win, 'releaseMemberSession()');
  assert.match(queue(other.win)[0].owner_session, /^none-/);
});

test('with storage full, unbound captures are held and never sent to the next member', async () => {
  const entries = [{ client_capture_uuid: 'plain-1', title: 'x' }, { client_capture_uuid: 'sealed-1', sealed: true }];
  const { win, doc } = await loadPage({ storage: { 'tolm.outbox': JSON.stringify(entries) } });
  page(win, 'tokenCache = null');
  // Every write of the queue fails; the held list is small enough to land.
  const real = win.Storage.prototype.setItem;
  win.Storage.prototype.setItem = function (k, v) {
    if (k === 'tolm.outbox') throw new win.DOMException('full', 'QuotaExceededError');
    return real.call(this, k, v);
  };
  const safe = page(win, 'releaseMemberSession()');
  assert.equal(safe, true);
  assert.deepEqual(JSON.parse(win.localStorage.getItem('tolm.outbox.held')).sort(), ['plain-1', 'sealed-1']);
  assert.match(doc.querySelector('#toasts .toast-text').textContent, /out of room for queued captures/);
  // Not even the held list fits: the bearer is kept for this run only.
  win.Storage.prototype.setItem = function () {
    throw new win.DOMException('full', 'QuotaExceededError');
  };
  const again = await loadPage({ storage: { 'tolm.outbox': JSON.stringify(entries) } });
  again.win.Storage.prototype.setItem = win.Storage.prototype.setItem;
  page(again.win, 'tokenCache = null');
  assert.equal(page(again.win, 'releaseMemberSession()'), false);
});

test('ended sessions are claimed through the service, at most 50 at a time, once per member', async () => {
  const entries = [];
  const proofs = {};
  for (let i = 0; i < 60; i++) {
    const key = 's' + String(i).padStart(15, '0');
    entries.push({ client_capture_uuid: 'c' + i, sealed: true, owner_session: key });
    proofs[key] = 'p' + i;
  }
  let fail = true;
  const bodies = [];
  const routes = {
    'POST /api/desktop/v1/captures/claim-sessions': (req) => {
      bodies.push(req.body.fingerprints);
      return fail ? [503, {}] : [200, { mine: ['p0', 'p1'] }];
    },
  };
  const bridge = fakeBridge({ pending_captures: () => [{ id: '1', client_capture_uuid: 'x', created_at: 1, payload: 'not json' }] });
  const { win } = await loadPage({ bridge, routes, storage: { 'tolm.outbox': JSON.stringify(entries), 'tolm.session.proofs': JSON.stringify(proofs) } });
  page(win, "tokenCache = 'tok-now'; meMemberId = 'me'");
  await page(win, "claimEndedSessions('tok-now')");
  assert.equal(bodies[0].length, 50);
  fail = false;
  await page(win, "claimEndedSessions('tok-now')"); // the failed ask is asked again
  assert.equal(bodies[1].length, 50);
  const q = queue(win);
  assert.equal(q[0].owner_user_id, 'me');
  assert.equal(q[1].owner_user_id, 'me');
  assert.equal(q[2].owner_user_id, undefined);
  await page(win, "claimEndedSessions('tok-now')");
  assert.equal(bodies[2].length, 10, 'sessions already asked are not asked twice');
});

test('the hand-off drops per-member state and closes the import polling', async () => {
  const { win, doc } = await loadPage();
  page(win, "meMemberName = 'A'; claimedSessions.add('x'); granolaApplyCapability(true)");
  page(win, "paintKalvoSide({ eligible: true, connected: true })");
  assert.ok(doc.querySelector('#kv-slot .kv-chip.is-connected'));
  const gen = page(win, 'memberSessionGen');
  page(win, 'releaseMemberSession()');
  assert.equal(page(win, 'memberSessionGen'), gen + 1);
  assert.equal(page(win, 'meMemberName'), '');
  assert.equal(page(win, 'claimedSessions.size'), 0);
  assert.equal(doc.getElementById('nav-granola-import').hidden, true);
  assert.equal(doc.getElementById('kv-slot').innerHTML, '');
});

test('the vault chip: dismissed Connect comes back after 14 days, connected ignores the dismissal', async () => {
  const { win, doc } = await loadPage();
  const day = 24 * 3600 * 1000;
  win.localStorage.setItem('tolm.kalvo_tip_dismissed_at', String(Date.now() - 13 * day));
  page(win, 'paintKalvoSide({ eligible: true, connected: false })');
  assert.equal(doc.getElementById('kv-slot').innerHTML, '');
  page(win, 'paintKalvoSide({ eligible: true, connected: true, save_available: true })');
  assert.ok(doc.querySelector('.kv-chip.is-partial'));
  win.localStorage.setItem('tolm.kalvo_tip_dismissed_at', String(Date.now() - 15 * day));
  page(win, 'paintKalvoSide({ eligible: true, connected: false })');
  const chip = doc.querySelector('.kv-chip');
  assert.equal(chip.getAttribute('href'), 'https://tolm.app/me/integrations');
  doc.querySelector('[data-kalvo-dismiss]').click();
  assert.equal(doc.getElementById('kv-slot').innerHTML, '');
});
