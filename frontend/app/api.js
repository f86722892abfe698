'use strict';
// The pages' one client of the service's desktop API, the content-free
// telemetry sender and the transcription-provider refusal report.

let APP_VERSION = '';
const GUEST_SIGNIN_MESSAGE =
  'tolm for Mac is for full members of your workspace. As a guest, you can still use tolm for your meetings in Slack or Teams and on the web.';
const GUEST_SIGNIN_MESSAGE_MOBILE =
  'The tolm app is for full members of your workspace. As a guest, you can still use tolm for your meetings in Slack or Teams and on the web.';
const PROVIDER_REFUSAL_REPORT_GAP_MS = 10 * 60 * 1000;
let lastProviderRefusalReportAt = 0;
// How long an editor's write may wait with nothing from the service.
const SERVICE_WRITE_TIMEOUT_MS = 30 * 1000;

// Asked once at load; fills the version pill and re-checks the release notes.
function loadAppVersion() {
  return bridgeVersion().then(
    (v) => {
      APP_VERSION = typeof v === 'string' ? v : '';
      const el = document.getElementById('app-version');
      if (el && APP_VERSION) el.textContent = 'v' + APP_VERSION;
      if (typeof syncWhatsNewPill === 'function') syncWhatsNewPill();
      if (typeof maybeShowWhatsNew === 'function') maybeShowWhatsNew();
    },
    () => {},
  );
}

function versionHeader() {
  return APP_VERSION ? { 'x-tolm-desktop-version': APP_VERSION } : {};
}

function guestSigninMessage() {
  return typeof onMobile === 'function' && onMobile() ? GUEST_SIGNIN_MESSAGE_MOBILE : GUEST_SIGNIN_MESSAGE;
}

async function isGuestRefusal(res) {
  try {
    const body = await res.clone().json();
    return !!body && body.reason === 'guest';
  } catch (_) {
    return false;
  }
}

function baseHeaders(token) {
  const h = { 'Content-Type': 'application/json', Accept: 'application/json' };
  if (token) h.Authorization = 'Bearer ' + token;
  return Object.assign(h, versionHeader());
}

// fetch with the bearer, the JSON headers and the version header; a caller's
// headers win. 401 and guest refusals become the sign-in gate.
async function api(path, options) {
  const opts = Object.assign({}, options || {});
  const sent = getToken();
  opts.headers = Object.assign(baseHeaders(sent), opts.headers || {});
  const res = await fetch(API_BASE + path, opts);
  if (res.status === 401) {
    // Only a refusal of the token still in use signs anyone out.
    if (sent === getToken()) showSignin('Your session expired — reconnect.');
    throw new Error('unauthorized');
  }
  if (res.status === 403 && (await isGuestRefusal(res))) {
    if (sent === getToken()) {
      clearToken();
      showSignin(guestSigninMessage());
    }
    throw new Error('guest');
  }
  return res;
}

// Counts, codes and kinds only; never content. Never fails.
function telemetry(event, properties) {
  try {
    const token = getToken();
    if (!token) return;
    fetch(API_BASE + '/api/desktop/v1/telemetry', {
      method: 'POST',
      keepalive: true,
      headers: baseHeaders(token),
      body: JSON.stringify({ event, properties: properties || {} }),
    }).catch(() => {});
  } catch (_) {}
}

function reportProviderRefusal(refusal) {
  try {
    const now = Date.now();
    const token = getToken();
    if (!token || (lastProviderRefusalReportAt && now - lastProviderRefusalReportAt < PROVIDER_REFUSAL_REPORT_GAP_MS)) return;
    lastProviderRefusalReportAt = now;
    const cut = (v) => String(v == null ? '' : v).slice(0, 64);
    fetch(API_BASE + '/api/desktop/v1/realtime/provider-refusal', {
      method: 'POST',
      keepalive: true,
      headers: baseHeaders(token),
      body: JSON.stringify({ provider: 'openai', type: cut(refusal && refusal.type), code: cut(refusal && refusal.code) }),
    }).catch(() => {});
  } catch (_) {}
}

// The one way an id, key, cursor or search text enters a request: every
// path segment and query value is URL-encoded on its own, so a value
// holding "/", "?" or "#" stays one segment and cannot aim the member's
// token at another endpoint. A segment that is exactly "." or ".." cannot
// be sent at all (URL parsing would fold it away, encoded or not), so it
// is refused before anything leaves.
function apiPath(segments, query) {
  const parts = (Array.isArray(segments) ? segments : [segments]).map((s) => {
    const v = s === null || s === undefined ? '' : String(s);
    if (v === '' || v === '.' || v === '..' || /^(%2e|\.){1,2}$/i.test(v)) throw new Error('unsafe path segment');
    return encodeURIComponent(v);
  });
  let path = '/api/desktop/v1/' + parts.join('/');
  const q = [];
  if (query) {
    for (const [k, v] of Object.entries(query)) {
      if (v === null || v === undefined) continue;
      q.push(encodeURIComponent(k) + '=' + encodeURIComponent(String(v)));
    }
  }
  if (q.length) path += '?' + q.join('&');
  return path;
}

// How long a request may wait with nothing from the service: most answers
// are a lookup or a write; those the service's AI writes (drafts, Rewrite,
// asks, recipe runs) can take a minute or two to start.
let API_CALL_TIMEOUT_MS = 30 * 1000;
let API_AI_TIMEOUT_MS = 120 * 1000;
// An upload's limit grows with its size, so a long meeting on a slow link
// still gets through; the page cannot see its bytes leave, so the floor
// rate stands in for "no byte for a while".
let API_UPLOAD_TIMEOUT_MS = 120 * 1000;
const API_UPLOAD_FLOOR_BYTES_PER_S = 4 * 1024;

function apiUploadLimitMs(bodyText, baseMs) {
  const text = typeof bodyText === 'string' ? bodyText : '';
  const bytes = typeof TextEncoder === 'function' ? new TextEncoder().encode(text).length : text.length * 3;
  return (baseMs || API_UPLOAD_TIMEOUT_MS) + Math.ceil((bytes / API_UPLOAD_FLOOR_BYTES_PER_S) * 1000);
}

// The whole answer read within the limit and handed on as a Response of its
// own, so a caller's later json() or text() cannot wait on a stalled body.
// Each piece that arrives tells the limit the answer is still coming
// (`alive`), so a large answer on a slow link is not cut off.
async function apiBuffered(res, alive) {
  const empty = [101, 204, 205, 304].includes(res.status);
  let bytes;
  if (alive && res.body && typeof res.body.getReader === 'function') {
    const reader = res.body.getReader();
    const parts = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      size += value.length;
      alive();
    }
    bytes = new Uint8Array(size);
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
  } else bytes = await res.arrayBuffer();
  return new Response(empty ? null : bytes, { status: res.status, statusText: res.statusText, headers: res.headers });
}

// api() given up after `ms` (default API_CALL_TIMEOUT_MS): a frozen service
// rejects like a network failure and the request is aborted.
function apiLimited(path, options, ms) {
  return apiWithin(ms || API_CALL_TIMEOUT_MS, path, options || {}, apiBuffered);
}

// api() through the path builder, with an optional JSON body, within `ms`.
function apiCall(method, segments, body, query, ms) {
  const opts = { method };
  if (body !== undefined) opts.body = JSON.stringify(body);
  return apiLimited(apiPath(segments, query), opts, ms);
}

// Reads an answer's JSON; an unreadable answer counts as empty.
async function readJson(res) {
  try {
    const v = await res.json();
    return v && typeof v === 'object' ? v : {};
  } catch (_) {
    return {};
  }
}

// One exchange, given up when `ms` pass with nothing from the service: no
// answer by then, or no further piece of its body (`read` calls `alive` for
// each). Giving up aborts the request (freeing its connection) and rejects
// like a network failure, so a frozen service holds nothing open and a late
// answer reaches nobody. `send(signal)` makes the request; `read` turns the
// answer into the result.
async function exchangeWithin(ms, send, read, own) {
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  // A caller's own signal still cancels the request.
  if (controller && own) {
    if (own.aborted) controller.abort();
    else own.addEventListener('abort', () => controller.abort(), { once: true });
  }
  let settled = false;
  let giveUp = null;
  const late = new Promise((_, reject) => {
    giveUp = () => {
      if (controller) controller.abort();
      reject(new Error('no answer in time'));
    };
  });
  let timer = setTimeout(giveUp, ms);
  const alive = () => {
    if (settled) return;
    clearTimeout(timer);
    timer = setTimeout(giveUp, ms);
  };
  const exchange = (async () => read(await send(controller ? controller.signal : own), alive))();
  // Once the limit has answered, the aborted exchange's own failure is nobody's.
  exchange.catch(() => {});
  try {
    return await Promise.race([exchange, late]);
  } finally {
    settled = true;
    clearTimeout(timer);
  }
}

// One exchange through `api` within `ms` (see exchangeWithin).
function apiWithin(ms, path, opts, read) {
  const o = opts || {};
  return exchangeWithin(ms, (signal) => api(path, signal ? { ...o, signal } : o), read, o.signal);
}

// apiCall and readJson in one, given up after `ms`, so a frozen service
// cannot hold a save or an edit open for good.
async function apiJsonWithin(ms, method, segments, body) {
  const opts = { method };
  if (body !== undefined) opts.body = JSON.stringify(body);
  return apiWithin(ms, apiPath(segments), opts, async (res, alive) => {
    const whole = await apiBuffered(res, alive);
    return { res: whole, body: await readJson(whole) };
  });
}

// A GET that yields its JSON, or null on any failure (network or status).
// A read the service never answers counts as failed after API_READ_TIMEOUT_MS,
// so the view shows its failure and Try again instead of staying blank.
let API_READ_TIMEOUT_MS = 30000;
async function apiGetJson(segments, query) {
  try {
    return await apiWithin(API_READ_TIMEOUT_MS, apiPath(segments, query), { method: 'GET' }, async (res, alive) => {
      if (!res.ok) return null;
      const body = await (await apiBuffered(res, alive)).json();
      return body && typeof body === 'object' ? body : null;
    });
  } catch (_) {
    return null;
  }
}
