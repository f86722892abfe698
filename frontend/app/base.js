'use strict';
// Service origin, shared storage keys, the guarded command bridge, two small
// utilities and the page's copy of the sign-in token.

// The service's built-in origin. The content security policy lets the page
// reach it, its subdomains over https and https on localhost, nothing else.
const SERVICE_HOST = 'tolm.app';
const SERVICE_ORIGIN = 'https://' + SERVICE_HOST;

const OUTBOX_KEY = 'tolm.outbox';
const OUTBOX_FAILED_KEY = 'tolm.outbox.failed';
const TOKEN_KEY = 'tolm.token';
const API_BASE_KEY = 'tolm.api_base';
const SESSION_PROOFS_KEY = 'tolm.session.proofs';
const SESSION_PROOFS_MAX = 50;

// Statuses the outbox takes as a permanent refusal of a capture.
const TERMINAL_STATUSES = new Set([400, 403, 404, 409, 413, 422]);

function storageGet(key) {
  try {
    return localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}
function storageSet(key, value) {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch (_) {
    return false;
  }
}
function storageRemove(key) {
  try {
    localStorage.removeItem(key);
  } catch (_) {}
}

// The override in `tolm.api_base` when it is an https origin the page may
// reach (the service, a subdomain of it on the default port, or localhost on
// any port) and nothing more; otherwise the built-in origin. A bearer token
// is never sent to a plain-text listener or to a host the policy blocks.
function resolveApiBase(raw) {
  if (typeof raw !== 'string') return SERVICE_ORIGIN;
  const v = raw.trim().replace(/\/+$/, '');
  const m = /^https:\/\/([a-z0-9.-]+)(?::(\d+))?$/i.exec(v);
  if (!m) return SERVICE_ORIGIN;
  const host = m[1].toLowerCase();
  const port = m[2];
  if (host === 'localhost') return v;
  const serviceHost = host === SERVICE_HOST || host.endsWith('.' + SERVICE_HOST);
  if (serviceHost && host.split('.').every((label) => label.length > 0) && (port === undefined || port === '443')) return v;
  return SERVICE_ORIGIN;
}

const API_BASE = resolveApiBase(storageGet(API_BASE_KEY));

function isNative() {
  return nativeBridge() !== null;
}

// A native command's promise. Without the bridge it rejects at once.
function invoke(cmd, args) {
  return bridgeInvoke(cmd, args);
}

function $(selector) {
  return document.querySelector(selector);
}

function uuid() {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch (_) {}
  let hex = '';
  for (let i = 0; i < 12; i++) hex += Math.floor(Math.random() * 16).toString(16);
  return 'cap-' + Date.now() + '-' + hex;
}

// The fingerprint of a bearer token (never the token itself): two 32-bit
// hashes over its UTF-16 code units, FNV-1a then a second seed and
// multiplier, each as 8 lowercase hex digits. Empty without a token.
function memberSessionKey(token) {
  const t = arguments.length ? token : getToken();
  if (!t || typeof t !== 'string') return '';
  let h1 = 0x811c9dc5;
  let h2 = 0x9747b28c;
  for (let i = 0; i < t.length; i++) {
    const c = t.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 0x01000193) >>> 0;
    h2 = Math.imul(h2 ^ c, 0x5bd1e995) >>> 0;
  }
  return h1.toString(16).padStart(8, '0') + h2.toString(16).padStart(8, '0');
}

// ---- token cache ----

let tokenCache; // undefined until hydrated, then the token or null
let tokenGeneration = 0;
let bearerThisRunOnly = false;

function getToken() {
  if (tokenCache !== undefined) return tokenCache;
  // Before hydration only an older build's plain copy can answer.
  return storageGet(TOKEN_KEY) || null;
}

// The token could not be kept natively: it lives in memory for this run.
// It is never written to page storage (which any program of the member can
// read and every backup carries).
function tokenKeptInMemoryOnly() {
  storageRemove(TOKEN_KEY);
  telemetry('desktop_token_keychain_unavailable', {});
}

function setToken(token, retry) {
  const again = retry === undefined ? true : retry;
  rememberSessionProof(token);
  if (bearerThisRunOnly) {
    clearToken();
    tokenCache = token;
    return;
  }
  tokenCache = token;
  tokenGeneration += 1;
  const gen = tokenGeneration;
  if (!isNative()) return; // a browser preview keeps it in memory only
  invoke('store_auth_token', { token, seq: gen }).then(
    (answer) => {
      if (tokenGeneration !== gen) return;
      if (answer && answer.stale) {
        const seq = Number(answer.seq);
        if (Number.isFinite(seq)) tokenGeneration = Math.max(tokenGeneration, seq);
        if (again) setToken(token, false);
        return;
      }
      if (!answer || !answer.stored) {
        tokenKeptInMemoryOnly();
        return;
      }
      storageRemove(TOKEN_KEY);
    },
    () => {
      if (tokenGeneration === gen) tokenKeptInMemoryOnly();
    },
  );
}

function clearToken() {
  tokenCache = null;
  tokenGeneration += 1;
  storageRemove(TOKEN_KEY);
  if (isNative()) invoke('clear_auth_token', { seq: tokenGeneration }).catch(() => {});
}

// Reads the stored token once at start-up. Never rejects.
async function hydrateToken() {
  if (!isNative()) {
    tokenCache = storageGet(TOKEN_KEY) || null;
    return;
  }
  const g0 = tokenGeneration;
  let answer = null;
  try {
    answer = await invoke('load_auth_token', {});
  } catch (_) {
    answer = null;
  }
  const superseded = tokenGeneration !== g0;
  const nativeSeq = answer && typeof answer.seq === 'number' ? answer.seq : 0;
  tokenGeneration = Math.max(tokenGeneration, nativeSeq);
  if (superseded) {
    // The change made meanwhile carried a number the native side may refuse
    // as stale; make it again above the native number.
    if (typeof tokenCache === 'string' && tokenCache) setToken(tokenCache);
    else if (tokenCache === null) clearToken();
    return;
  }
  const stored = answer && typeof answer.token === 'string' && answer.token ? answer.token : null;
  if (stored) {
    tokenCache = stored;
    rememberSessionProof(stored);
    storageRemove(TOKEN_KEY);
    return;
  }
  const plain = storageGet(TOKEN_KEY);
  if (plain) {
    // A copy an older build left in page storage: move it natively and
    // take it out of page storage at once.
    tokenCache = plain;
    storageRemove(TOKEN_KEY);
    setToken(plain);
    telemetry('desktop_token_migrated_to_keychain', {});
    return;
  }
  tokenCache = null;
}

// ---- session proofs ----

function sessionProofs() {
  try {
    const v = JSON.parse(storageGet(SESSION_PROOFS_KEY) || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch (_) {
    return {};
  }
}

async function sha256Hex(text) {
  const bytes = new TextEncoder().encode(text);
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

async function rememberSessionProof(token) {
  try {
    const key = memberSessionKey(token);
    if (!key || typeof crypto === 'undefined' || !crypto.subtle) return;
    const proof = await sha256Hex(token);
    const proofs = sessionProofs();
    if (proofs[key] === proof) return;
    delete proofs[key];
    proofs[key] = proof;
    const keys = Object.keys(proofs);
    const out = {};
    for (const k of keys.slice(Math.max(0, keys.length - SESSION_PROOFS_MAX))) out[k] = proofs[k];
    storageSet(SESSION_PROOFS_KEY, JSON.stringify(out));
  } catch (_) {}
}
