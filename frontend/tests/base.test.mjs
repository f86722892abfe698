import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page } from './harness.mjs';

test('API base: only https origins the page may reach override the service', async () => {
  const cases = [
    [null, 'https://tolm.app'],
    ['https://localhost:8443', 'https://localhost:8443'],
    ['  https://LOCALHOST:8443//  ', 'https://LOCALHOST:8443'],
    ['https://localhost', 'https://localhost'],
    ['https://staging.tolm.app/', 'https://staging.tolm.app'],
    ['https://tolm.app:443', 'https://tolm.app:443'],
    ['https://staging.tolm.app:8443', 'https://tolm.app'], // the policy allows the default port only
    ['http://localhost:8443', 'https://tolm.app'],
    ['https://localhost:8443/api', 'https://tolm.app'],
    ['https://local host', 'https://tolm.app'],
    ['https://evil.example', 'https://tolm.app'],
    ['https://tolm.app.evil.example', 'https://tolm.app'],
    ['https://eviltolm.app', 'https://tolm.app'],
    ['https://127.0.0.1:8443', 'https://tolm.app'],
  ];
  for (const [stored, want] of cases) {
    const storage = stored === null ? {} : { 'tolm.api_base': stored };
    const { win } = await loadPage({ storage });
    assert.equal(page(win, 'API_BASE'), want, String(stored));
  }
});

test('without a bridge invoke rejects at once and the token lives in memory only', async () => {
  const { win } = await loadPage({ storage: { 'tolm.token': 'old-plain' } });
  await assert.rejects(page(win, "invoke('load_auth_token', {})"));
  assert.equal(page(win, 'getToken()'), 'old-plain', 'before hydration the plain copy answers');
  await page(win, 'hydrateToken()');
  page(win, "setToken('tok-b')");
  assert.equal(page(win, 'getToken()'), 'tok-b');
  assert.equal(win.localStorage.getItem('tolm.token'), 'old-plain', 'a browser preview never writes the token');
  page(win, 'clearToken()');
  assert.equal(page(win, 'getToken()'), null);
  assert.equal(win.localStorage.getItem('tolm.token'), null);
});

// A native token store with the sequence rule, whose answers the test
// releases one by one.
function nativeStore() {
  const state = { token: null, seq: 0, held: [] };
  const hold = (fn) => new Promise((resolve) => state.held.push(() => resolve(fn())));
  const bridge = fakeBridge({
    store_auth_token: ({ token, seq }) =>
      hold(() => {
        if (seq <= state.seq) return { stored: false, stale: true, seq: state.seq };
        state.seq = seq;
        state.token = token;
        return { stored: true, stale: false, seq };
      }),
    clear_auth_token: ({ seq }) =>
      hold(() => {
        if (seq <= state.seq) return state.seq;
        state.seq = seq;
        state.token = null;
        return seq;
      }),
    load_auth_token: () => hold(() => ({ token: state.token, seq: state.seq })),
  });
  state.release = async () => {
    while (state.held.length) {
      state.held.shift()();
      await settle();
    }
  };
  state.releaseLast = async () => {
    state.held.pop()();
    await settle();
  };
  return { state, bridge };
}

test('a sign-out while a store is in flight wins, and the late answer touches nothing', async () => {
  const { state, bridge } = nativeStore();
  const { win } = await loadPage({ bridge });
  const hydrated = page(win, 'hydrateToken()');
  await state.release();
  await hydrated;
  page(win, "setToken('member-a')");
  page(win, 'clearToken()');
  // The clear lands first, then the older store: refused as stale.
  await state.releaseLast();
  await state.release();
  assert.equal(state.token, null);
  assert.equal(page(win, 'getToken()'), null);
  assert.equal(win.localStorage.getItem('tolm.token'), null);
});

test('after a reload the first store is refused as stale and retried above the native number', async () => {
  const { state, bridge } = nativeStore();
  state.seq = 9; // the program kept running; the page starts again at 0
  const { win } = await loadPage({ bridge });
  page(win, "setToken('member-b')");
  await state.release();
  await settle(5);
  await state.release();
  assert.equal(state.token, 'member-b');
  assert.ok(state.seq > 9);
  assert.ok(page(win, 'tokenGeneration') >= state.seq);
});

test('hydration moves a plain copy into the native store and takes it out of page storage', async () => {
  const { state, bridge } = nativeStore();
  const { win, fetch } = await loadPage({ bridge, storage: { 'tolm.token': 'legacy' } });
  const h = page(win, 'hydrateToken()');
  await state.release();
  await h;
  assert.equal(win.localStorage.getItem('tolm.token'), null, 'removed at once, never written back');
  await state.release();
  assert.equal(state.token, 'legacy');
  assert.equal(page(win, 'getToken()'), 'legacy');
  await settle(5);
  assert.ok(fetch.requests.some((r) => r.path === '/api/desktop/v1/telemetry' && r.body.event === 'desktop_token_migrated_to_keychain'));
});

test('a token the native side cannot keep stays in memory for this run only', async () => {
  for (const answer of [() => ({ stored: false, stale: false, seq: 1 }), () => Promise.reject('the keyring task failed')]) {
    const bridge = fakeBridge({ store_auth_token: answer, load_auth_token: () => ({ token: null, seq: 0 }) });
    const { win, fetch } = await loadPage({ bridge });
    await page(win, 'hydrateToken()');
    page(win, "setToken('secret-bearer')");
    await settle(5);
    assert.equal(page(win, 'getToken()'), 'secret-bearer');
    for (let i = 0; i < win.localStorage.length; i++) {
      const key = win.localStorage.key(i);
      assert.ok(!win.localStorage.getItem(key).includes('secret-bearer'), key + ' holds the bearer');
    }
    assert.ok(fetch.requests.some((r) => r.body && r.body.event === 'desktop_token_keychain_unavailable'));
  }
});

test('hydration superseded by a sign-in re-sends the newer token above the native number', async () => {
  const { state, bridge } = nativeStore();
  state.token = 'stored-old';
  state.seq = 4;
  const { win } = await loadPage({ bridge });
  const h = page(win, 'hydrateToken()');
  page(win, "setToken('fresh')"); // generation 1, below the native 4
  // load answers first, then the stale store.
  state.held.shift()();
  await settle();
  await h;
  await state.release();
  await settle(5);
  await state.release();
  assert.equal(page(win, 'getToken()'), 'fresh');
  assert.equal(state.token, 'fresh');
});

test('session proofs keep the 50 newest sessions; remembering a known one changes nothing', async () => {
  const { win } = await loadPage();
  for (let i = 0; i < 51; i++) await page(win, `rememberSessionProof('token-${i}')`);
  const proofs = JSON.parse(win.localStorage.getItem('tolm.session.proofs'));
  const keys = Object.keys(proofs);
  assert.equal(keys.length, 50);
  assert.equal(keys[0], page(win, "memberSessionKey('token-1')"));
  assert.match(proofs[keys[0]], /^[0-9a-f]{64}$/);
  const before = win.localStorage.getItem('tolm.session.proofs');
  await page(win, "rememberSessionProof('token-1')");
  assert.equal(win.localStorage.getItem('tolm.session.proofs'), before);
  win.localStorage.setItem('tolm.session.proofs', '[1,2]');
  assert.deepEqual(Object.keys(page(win, 'sessionProofs()')), []);
});

test('session key: two 32-bit hashes over UTF-16 code units', async () => {
  const { win } = await loadPage();
  assert.equal(page(win, "memberSessionKey('')"), '');
  // FNV-1a of "a" is e40c292c.
  assert.match(page(win, "memberSessionKey('a')"), /^e40c292c[0-9a-f]{8}$/);
  assert.notEqual(page(win, "memberSessionKey('ab')"), page(win, "memberSessionKey('ba')"));
});
