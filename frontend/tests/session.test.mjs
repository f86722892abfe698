import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page, until } from './harness.mjs';

function store() {
  const s = { token: null, seq: 0 };
  return fakeBridge({
    load_auth_token: () => ({ token: s.token, seq: s.seq }),
    store_auth_token: ({ token, seq }) => {
      if (seq <= s.seq) return { stored: false, stale: true, seq: s.seq };
      Object.assign(s, { token, seq });
      return { stored: true, stale: false, seq };
    },
    clear_auth_token: ({ seq }) => {
      if (seq > s.seq) Object.assign(s, { token: null, seq });
      return s.seq;
    },
    take_pending_auth: () => null,
    start_slack_auth: () => Promise.reject('unsupported'),
    app_platform: () => 'linux',
    new_note_hotkey_live: () => true,
  });
}

test('sign-in opens the service page with a nonce and an S256 challenge', async () => {
  const bridge = store();
  const { win } = await loadPage({ bridge });
  await page(win, "startSignin('/desktop/signin/microsoft')");
  await settle();
  assert.equal(bridge.calls.find((c) => c.cmd === 'start_slack_auth').args.url, bridge.opened[0]);
  const url = new URL(bridge.opened[0]);
  const nonce = win.localStorage.getItem('tolm.auth_nonce');
  const verifier = win.localStorage.getItem('tolm.auth_verifier');
  assert.match(nonce, /^[0-9a-f]{32}$/);
  assert.match(verifier, /^[0-9a-f]{64}$/);
  assert.equal(url.origin + url.pathname, 'https://tolm.app/desktop/signin/microsoft');
  assert.equal(url.searchParams.get('n'), nonce);
  assert.equal(url.searchParams.get('ccm'), 'S256');
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  const want = Buffer.from(digest).toString('base64url');
  assert.equal(url.searchParams.get('cc'), want);
});

const exchangeCases = [
  { name: 'success', status: 200, body: { token: 'bearer-1' }, signedIn: true },
  { name: 'expired', status: 400, body: { error: 'bad' }, message: 'That sign-in expired — sign in again.' },
  { name: 'guest', status: 403, body: { reason: 'guest' }, message: /for full members of your workspace/ },
  { name: 'no token', status: 200, body: {}, message: 'That sign-in couldn’t be completed — sign in again.' },
  { name: 'offline', error: true, message: 'Couldn’t reach tolm to finish signing in — check your connection and try again.' },
  { name: 'no answer', hang: true, message: 'Couldn’t reach tolm to finish signing in — check your connection and try again.' },
];

for (const c of exchangeCases) {
  test(`exchange (${c.name}) spends the attempt`, async () => {
    const bridge = store();
    const routes = {
      'POST /api/desktop/v1/token/exchange': (req) => {
        routes.seen = req;
        if (c.hang) return new Promise(() => {});
        return c.error ? new Error('offline') : [c.status, c.body];
      },
      'GET /api/desktop/v1/me': () => [200, { name: 'ada lovelace-byron', id: 'u1', initials: 'AL' }],
    };
    const { win, doc } = await loadPage({ bridge, routes, storage: { 'tolm.auth_nonce': 'N1', 'tolm.auth_verifier': 'V'.repeat(64) } });
    await page(win, 'hydrateToken()');
    if (c.hang) page(win, 'API_CALL_TIMEOUT_MS = 30');
    await page(win, "handleAuthPayload({ code: '  the-code  ', state: 'N1' })");
    if (c.signedIn) await until(() => doc.getElementById('rail-username').textContent, { what: 'the member record' });
    assert.deepEqual(routes.seen.body, { code: 'the-code', code_verifier: 'V'.repeat(64) });
    assert.equal(routes.seen.headers.Authorization, undefined);
    assert.equal(win.localStorage.getItem('tolm.auth_nonce'), null);
    assert.equal(win.localStorage.getItem('tolm.auth_verifier'), null);
    if (c.signedIn) {
      assert.equal(page(win, 'getToken()'), 'bearer-1');
      assert.equal(page(win, 'signedInThisSession'), true);
      assert.equal(doc.getElementById('signin').hidden, true);
      assert.equal(doc.getElementById('rail-username').textContent, 'Ada Lovelace-Byron');
      assert.equal(doc.getElementById('rail-avatar').textContent, 'AL');
      assert.equal(doc.getElementById('rail-user').hidden, false);
    } else {
      assert.equal(page(win, 'getToken()'), null);
      const text = doc.getElementById('signin-error').textContent;
      if (c.message instanceof RegExp) assert.match(text, c.message);
      else assert.equal(text, c.message);
    }
  });
}

test('a link whose state does not match keeps the attempt for the genuine link', async () => {
  const bridge = store();
  const routes = { 'POST /api/desktop/v1/token/exchange': () => [200, { token: 'good' }], 'GET /api/desktop/v1/me': () => [200, { name: 'B' }] };
  const { win, doc, fetch } = await loadPage({ bridge, routes, storage: { 'tolm.auth_nonce': 'N1', 'tolm.auth_verifier': 'V' } });
  await page(win, 'hydrateToken()');
  for (const state of ['N2', ' N1 ', '']) {
    await page(win, `handleAuthPayload({ code: 'c', state: '${state}' })`);
    assert.equal(doc.getElementById('signin-error').textContent, 'That sign-in didn’t match this device — sign in again.');
  }
  await page(win, "handleAuthPayload({ code: '   ', state: 'N1' })");
  await page(win, 'handleAuthPayload(null)');
  assert.equal(fetch.requests.length, 0);
  assert.equal(win.localStorage.getItem('tolm.auth_nonce'), 'N1');
  await page(win, "handleAuthPayload({ code: 'c', state: 'N1' })");
  assert.equal(page(win, 'getToken()'), 'good');
  win.localStorage.setItem('tolm.auth_nonce', 'N3');
  await page(win, "handleAuthPayload({ code: 'c', state: 'N3' })");
  assert.equal(doc.getElementById('signin-error').textContent, 'That sign-in couldn’t be completed on this device — sign in again.');
});

test('display names: lower-case handles are capitalised, anything with a capital is kept', async () => {
  const { win } = await loadPage();
  const cases = [
    ['ada lovelace-byron', 'Ada Lovelace-Byron'],
    ['Ada von Neumann', 'Ada von Neumann'],
    ['mcDonald', 'mcDonald'],
    ['  élodie durand ', 'Élodie Durand'],
  ];
  for (const [input, want] of cases) assert.equal(page(win, `displayName(${JSON.stringify(input)})`), want);
});

test('a member record answered after the member changed is dropped, and so is one without a name', async () => {
  let release;
  const routes = {
    'GET /api/desktop/v1/me': () => new Promise((r) => (release = () => r([200, { name: 'Old Member', id: 'u-old' }]))),
  };
  const { win, doc } = await loadPage({ bridge: store(), routes });
  await page(win, 'hydrateToken()');
  page(win, "tokenCache = 'tok-a'");
  const p = page(win, 'refreshMe()');
  await settle();
  page(win, "tokenCache = 'tok-b'");
  release();
  await p;
  assert.equal(page(win, 'meMemberName'), '');
  assert.equal(doc.getElementById('rail-user').hidden, true);
  routes['GET /api/desktop/v1/me'] = () => [200, { id: 'u2' }];
  await page(win, 'refreshMe()');
  assert.equal(page(win, 'meMemberId'), '');
  assert.equal(doc.getElementById('rail-user').hidden, true);
});

test('sign-out revokes, clears the token natively and shows the gate', async () => {
  const bridge = store();
  const routes = { 'POST /api/desktop/v1/token/revoke': () => [204] };
  bridge.handlers.set_call_detection = () => null;
  const { win, doc, fetch } = await loadPage({ bridge, routes });
  await page(win, 'hydrateToken()');
  page(win, "setToken('tok-x')");
  await settle();
  await page(win, 'signOut()');
  await settle();
  const revoke = fetch.requests.find((r) => r.path === '/api/desktop/v1/token/revoke');
  assert.equal(revoke.headers.Authorization, 'Bearer tok-x');
  assert.equal(page(win, 'getToken()'), null);
  assert.ok(bridge.calls.some((c) => c.cmd === 'clear_auth_token'));
  assert.equal(bridge.calls.find((c) => c.cmd === 'set_call_detection').args.enabled, false);
  assert.equal(doc.getElementById('signin').hidden, false);
});

test('a sign-in link that started the program is picked up at start-up, and a live one is not replayed', async () => {
  const bridge = store();
  let pending = { code: 'C0', state: 'N1' };
  bridge.handlers.take_pending_auth = () => {
    const p = pending;
    pending = null;
    return p;
  };
  const routes = {
    'POST /api/desktop/v1/token/exchange': (req) => [200, { token: 'tok-' + req.body.code }],
    'GET /api/desktop/v1/me': () => [200, { name: 'Ada' }],
  };
  const { win, doc } = await loadPage({ bridge, routes, start: true, storage: { 'tolm.auth_nonce': 'N1', 'tolm.auth_verifier': 'V' } });
  await until(() => page(win, 'getToken()') === 'tok-C0', { what: 'the launch link to sign in' });
  assert.equal(doc.getElementById('signin').hidden, true);

  win.localStorage.setItem('tolm.auth_nonce', 'N2');
  win.localStorage.setItem('tolm.auth_verifier', 'V2');
  const takes = bridge.calls.filter((c) => c.cmd === 'take_pending_auth').length;
  bridge.fire('auth-token', { code: 'C1', state: 'N2' });
  await until(() => page(win, 'getToken()') === 'tok-C1', { what: 'the live link to sign in' });
  assert.equal(page(win, 'getToken()'), 'tok-C1');
  assert.equal(bridge.calls.filter((c) => c.cmd === 'take_pending_auth').length, takes + 1, 'the buffered copy is cleared');
});

// A sign-out that arrives while the member's notes are being saved waits for
// that save; when it (or the save before it) failed, the notes exist only in
// the composer and the member stays signed in.
const midSave = [
  { name: 'a save still running that then fails', setup: 'savingNote = true; savingGen = memberSessionGen; saveInFlight = new Promise((r) => { window.__finishSave = r; }); true', finish: 'window.__finishSave(false)', signedIn: true },
  { name: 'a save still running that then lands', setup: 'savingNote = true; savingGen = memberSessionGen; saveInFlight = new Promise((r) => { window.__finishSave = r; }); true', finish: 'window.__finishSave(true)', signedIn: false },
  { name: 'the last save failed', setup: 'lastNoteSaveFailed = true; saveNoteNow = () => Promise.resolve(false); true', finish: null, signedIn: true },
];
for (const c of midSave) {
  test(`sign-out with ${c.name}`, async () => {
    const bridge = store();
    const routes = { 'POST /api/desktop/v1/token/revoke': () => [204] };
    bridge.handlers.set_call_detection = () => null;
    const { win, fetch } = await loadPage({ bridge, routes });
    await page(win, 'hydrateToken()');
    page(win, "setToken('tok-x')");
    await settle();
    page(win, c.setup);
    const out = page(win, 'signOut()');
    await settle();
    if (c.finish) {
      assert.equal(page(win, 'getToken()'), 'tok-x', 'the sign-out waits for the running save');
      page(win, c.finish);
    }
    await out;
    await settle();
    assert.equal(page(win, 'getToken()'), c.signedIn ? 'tok-x' : null);
    assert.equal(fetch.requests.some((r) => r.path === '/api/desktop/v1/token/revoke'), !c.signedIn);
  });
}

test('a scheduler link answered after a sign-out or a switch is never opened', async () => {
  for (const handOff of ['logout()', "applyToken('tok-b')"]) {
    let release;
    const bridge = store();
    bridge.handlers.set_call_detection = () => null;
    const routes = {
      'GET /api/desktop/v1/meetings/wizard-link': () => new Promise((r) => (release = () => r([200, { url: 'https://tolm.example/wizard?as=a' }]))),
    };
    const { win, doc } = await loadPage({ bridge, routes });
    await page(win, 'hydrateToken()');
    page(win, "setToken('tok-a')");
    await settle();
    const opening = page(win, 'openNewMeeting()');
    await until(() => release, { what: 'the link asked' });
    page(win, handOff);
    release();
    await opening;
    await settle();
    assert.deepEqual(bridge.opened, [], handOff);
    assert.ok(![...doc.querySelectorAll('#toasts .toast-text')].some((t) => /scheduler/i.test(t.textContent)), handOff + ': no scheduler toast left');
  }
});
