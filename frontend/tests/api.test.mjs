import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page } from './harness.mjs';

async function signedIn(routes, token = 'tok-a') {
  const bridge = fakeBridge({
    load_auth_token: () => ({ token, seq: 1 }),
    store_auth_token: ({ seq }) => ({ stored: true, stale: false, seq }),
    clear_auth_token: ({ seq }) => seq,
  });
  const p = await loadPage({ bridge, routes });
  await page(p.win, 'hydrateToken()');
  return p;
}

test('api sends the bearer, JSON headers, and the version header once it is known', async () => {
  const { win, fetch } = await signedIn({ 'GET /api/desktop/v1/me': () => [200, { name: 'A' }] });
  await page(win, "api('/api/desktop/v1/me')");
  assert.equal(fetch.requests[0].headers.Authorization, 'Bearer tok-a');
  assert.equal(fetch.requests[0].headers['Content-Type'], 'application/json');
  assert.equal(fetch.requests[0].headers['x-tolm-desktop-version'], undefined);
  await page(win, 'loadAppVersion()');
  await page(win, "api('/api/desktop/v1/me', { headers: { Accept: 'text/plain' } })");
  assert.equal(fetch.requests[1].headers['x-tolm-desktop-version'], '1.46.0');
  assert.equal(fetch.requests[1].headers.Accept, 'text/plain', "a caller's header wins");
  assert.equal(win.document.getElementById('app-version').textContent, 'v1.46.0');
});

test('a 401 signs out only the token that was sent', async () => {
  const { win, doc } = await signedIn({ 'GET /api/desktop/v1/me': () => [401, {}] });
  // Answer for a token that has since been replaced: nobody is signed out.
  const late = page(win, "api('/api/desktop/v1/me')");
  page(win, "tokenCache = 'tok-b'");
  await assert.rejects(late, /unauthorized/);
  assert.equal(doc.getElementById('signin').hidden, true);
  await assert.rejects(page(win, "api('/api/desktop/v1/me')"), /unauthorized/);
  assert.equal(doc.getElementById('signin').hidden, false);
  assert.equal(doc.getElementById('signin-error').textContent, 'Your session expired — reconnect.');
  assert.equal(page(win, 'getToken()'), 'tok-b', 'the token is kept for the reconnect');
});

test('a guest refusal clears the token; any other 403 goes back to the caller', async () => {
  let guest = false;
  const { win, doc } = await signedIn({ 'GET /api/desktop/v1/x': () => [403, guest ? { reason: 'guest' } : { reason: 'other' }] });
  const res = await page(win, "api('/api/desktop/v1/x')");
  assert.equal(res.status, 403);
  assert.equal((await res.json()).reason, 'other', 'the body is still readable');
  guest = true;
  await assert.rejects(page(win, "api('/api/desktop/v1/x')"), /guest/);
  assert.equal(page(win, 'getToken()'), null);
  assert.match(doc.getElementById('signin-error').textContent, /for full members of your workspace/);
});

test('telemetry: nothing signed out, only event and properties signed in, never throws', async () => {
  const { win, fetch } = await loadPage({ routes: {} });
  page(win, "telemetry('desktop_hotkey_used')");
  assert.equal(fetch.requests.length, 0);
  page(win, "tokenCache = 'tok'");
  page(win, "telemetry('desktop_hotkey_used')");
  await settle();
  assert.deepEqual(fetch.requests[0].body, { event: 'desktop_hotkey_used', properties: {} });
  win.fetch = () => {
    throw new Error('boom');
  };
  page(win, "telemetry('desktop_hotkey_used', {})");
});

test('provider refusals are reported at most once per ten minutes', async () => {
  const { win, fetch } = await loadPage();
  page(win, "tokenCache = 'tok'");
  let now = 1_000_000;
  win.Date.now = () => now;
  page(win, "reportProviderRefusal({ type: 'insufficient_quota', code: 'x'.repeat(100) })");
  now += 60_000;
  page(win, "reportProviderRefusal({ type: 'insufficient_quota', code: 'y' })");
  now += 600_000;
  page(win, "reportProviderRefusal({ type: 'insufficient_quota', code: 'z' })");
  await settle();
  const sent = fetch.requests.filter((r) => r.path === '/api/desktop/v1/realtime/provider-refusal');
  assert.equal(sent.length, 2);
  assert.equal(sent[0].body.provider, 'openai');
  assert.equal(sent[0].body.code.length, 64);
  assert.equal(sent[1].body.code, 'z');
});

test('a read the service never answers fails after the timeout, lets go of the request, and the view offers Try again', async () => {
  const { win, doc } = await signedIn({});
  const signals = [];
  win.fetch = (url, opts) => {
    signals.push(opts.signal);
    return new win.Promise(() => {});
  };
  page(win, 'API_READ_TIMEOUT_MS = 30');
  assert.equal(await page(win, "apiGetJson(['goals'])"), null);
  assert.equal(signals[0].aborted, true, 'the hung request is aborted, not left open');
  await page(win, 'refreshActionItems()');
  assert.equal(doc.querySelector('#action-items-list .lf-title').textContent, 'Couldn’t load your action items');
  assert.ok(doc.querySelector('#action-items-list .load-failed button'), 'Try again is offered');
});

test('an answer whose body stalls after its headers fails at the limit too; one that keeps coming is read whole', async () => {
  const { win } = await signedIn({});
  const signals = [];
  let stall = true;
  win.fetch = (url, opts) => {
    signals.push(opts.signal);
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('{"name":'));
        if (!stall) {
          c.enqueue(new TextEncoder().encode('"A"}'));
          c.close();
        }
      },
    });
    return Promise.resolve(new Response(body, { status: 200, headers: { 'Content-Type': 'application/json', 'X-Kind': 'k' } }));
  };
  page(win, 'API_CALL_TIMEOUT_MS = 30');
  await assert.rejects(page(win, "apiCall('GET', ['me'])"), /no answer in time/);
  assert.equal(signals[0].aborted, true);
  stall = false;
  const res = await page(win, "apiCall('GET', ['me'])");
  assert.deepEqual([res.status, res.headers.get('X-Kind'), await res.clone().json(), await res.json()], [200, 'k', { name: 'A' }, { name: 'A' }]);
  // A 204 has no body to hand on.
  win.fetch = () => Promise.resolve(new Response(null, { status: 204 }));
  assert.equal((await page(win, "apiCall('DELETE', ['me'])")).status, 204);
  // A long answer that keeps coming is read whole, however long it takes in all.
  const pieces = ['[', ...Array.from({ length: 10 }, (_, i) => (i ? ',' : '') + i), ']'];
  win.fetch = () => {
    const body = new ReadableStream({
      async pull(c) {
        await new Promise((r) => setTimeout(r, 40));
        if (pieces.length) c.enqueue(new TextEncoder().encode(pieces.shift()));
        else c.close();
      },
    });
    return Promise.resolve(new Response(body, { status: 200 }));
  };
  page(win, 'API_CALL_TIMEOUT_MS = 250');
  const started = Date.now();
  const whole = await page(win, "apiCall('GET', ['me'])");
  assert.ok(Date.now() - started > 250, 'longer in all than the limit');
  assert.deepEqual(await whole.json(), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
});

test('an upload may take longer the larger it is, counted in bytes', async () => {
  const { win } = await loadPage();
  const cases = [
    ['', 1000, 1000],
    ['x'.repeat(4096), 1000, 2000],
    ['é'.repeat(4096), 1000, 3000],
    ['x'.repeat(4096 * 60), 120000, 180000],
  ];
  for (const [body, base, want] of cases) assert.equal(page(win, `apiUploadLimitMs(${JSON.stringify(body)}, ${base})`), want, body.length + ' characters');
});
