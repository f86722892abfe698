// Loads the main page into jsdom with its classic scripts joined into one
// script, a fake command bridge and a fake fetch, as the program would.
import { JSDOM } from 'jsdom';
import { after } from 'node:test';
import { readFileSync } from 'node:fs';
import { webcrypto } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { bundlePage, pageScripts } from '../tools/bundle-page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export function scriptList() {
  return pageScripts(readFileSync(path.join(root, 'index.html'), 'utf8'));
}

// A bridge whose commands answer through `handlers` (name → function of the
// arguments, returning a value or a promise; a missing name rejects).
export function fakeBridge(handlers = {}) {
  const calls = [];
  const listeners = new Map();
  const opened = [];
  const bridge = {
    calls,
    opened,
    handlers,
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) return Promise.reject('Command ' + cmd + ' not found');
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    emit() {
      return Promise.resolve(null);
    },
    version() {
      return Promise.resolve('1.46.0');
    },
    openUrl(url) {
      opened.push(url);
      return Promise.resolve(null);
    },
    fire(event, payload) {
      for (const h of listeners.get(event) || []) h({ event, id: 1, payload });
    },
    listening(event) {
      return (listeners.get(event) || new Set()).size > 0;
    },
  };
  return bridge;
}

export function jsonResponse(win, status, body) {
  return new win.Response(body === undefined ? '' : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

// fetch stand-in: `routes` maps "METHOD path" to a function of the request
// returning [status, body]; every request is recorded.
export function fakeFetch(win, routes = {}) {
  const requests = [];
  const f = async (url, opts = {}) => {
    const u = new URL(url);
    const method = (opts.method || 'GET').toUpperCase();
    const req = { url: String(url), path: u.pathname + u.search, method, headers: opts.headers || {}, body: opts.body ? JSON.parse(opts.body) : undefined };
    requests.push(req);
    const route = routes[method + ' ' + u.pathname + u.search] || routes[method + ' ' + u.pathname];
    if (!route) return jsonResponse(win, 404, { error: 'not found' });
    const answer = await route(req);
    if (answer instanceof Error) throw answer;
    const [status, body] = answer;
    return jsonResponse(win, status, body);
  };
  f.requests = requests;
  return f;
}

const open = [];
let pageSeq = 0;
after(() => {
  for (const w of open) w.close();
});

// Resolves once the page's scripts ran; with `start`, the page's start-up
// (its DOMContentLoaded handler) has begun too.
export async function loadPage({ storage = {}, bridge = null, routes = {}, start = false, beforeScripts, afterScripts } = {}) {
  const html = readFileSync(path.join(root, 'index.html'), 'utf8').replace(/<script src="[^"]+"><\/script>\n?/g, '');
  const dom = new JSDOM(html, { url: `https://page-${++pageSeq}.localhost/index.html` /* own origin: own local storage */, runScripts: 'dangerously', pretendToBeVisual: true });
  const win = dom.window;
  open.push(win);
  // Let the parser's own DOMContentLoaded pass before the scripts attach
  // theirs, so a test decides when start-up runs.
  if (win.document.readyState === 'loading') {
    await new Promise((r) => win.document.addEventListener('DOMContentLoaded', r, { once: true }));
  }
  Object.defineProperty(win, 'crypto', { value: webcrypto, configurable: true });
  win.TextEncoder = TextEncoder;
  win.TextDecoder = TextDecoder;
  win.Response = Response;
  win.matchMedia = win.matchMedia || (() => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
  for (const [k, v] of Object.entries(storage)) win.localStorage.setItem(k, v);
  if (bridge) win.__TOLM__ = bridge;
  win.fetch = fakeFetch(win, routes);
  if (beforeScripts) beforeScripts(win);
  // The scripts joined as the program serves them (one strict script).
  const joined = bundlePage(root, 'index.html');
  const el = win.document.createElement('script');
  el.textContent = joined.script + '\n//# sourceURL=' + joined.scriptName;
  win.document.body.appendChild(el);
  if (afterScripts) afterScripts(win);
  if (start) win.document.dispatchEvent(new win.Event('DOMContentLoaded'));
  return { dom, win, doc: win.document, fetch: win.fetch, bridge };
}

// One of the small windows' pages (the pill, the call banner) with its
// markup loaded and its scripts held back: the test installs the clock, the
// bridge and the window's globals, then calls `run`.
let windowSeq = 0;
export async function openWindowPage(file, { storage = {} } = {}) {
  const html = readFileSync(path.join(root, file), 'utf8');
  const scripts = Array.from(html.matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1]);
  const dom = new JSDOM(html.replace(/<script src="[^"]+"><\/script>\n?/g, ''), {
    url: `https://window-${++windowSeq}.localhost/${file}`,
    runScripts: 'dangerously',
    pretendToBeVisual: true,
  });
  const win = dom.window;
  if (win.document.readyState === 'loading') await new Promise((r) => win.document.addEventListener('DOMContentLoaded', r, { once: true }));
  for (const [k, v] of Object.entries(storage)) win.localStorage.setItem(k, v);
  const run = async () => {
    for (const src of scripts) {
      const el = win.document.createElement('script');
      el.textContent = readFileSync(path.join(root, src), 'utf8');
      win.document.body.appendChild(el);
    }
    win.document.dispatchEvent(new win.Event('DOMContentLoaded'));
    await flush();
  };
  return { win, run };
}

// Objects made in the page's realm, as plain objects of this one.
export const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// Lets the page's promise callbacks and immediate work run.
export async function flush() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
}

// Timers, animation frames and Date.now of a small window's page, moved only
// by `tick`.
export function installClock(win, start) {
  let now = start;
  let id = 0;
  const timers = new Map();
  win.setTimeout = (fn, ms = 0) => (timers.set(++id, { at: now + Math.max(0, ms), fn, every: 0 }), id);
  win.setInterval = (fn, ms) => (timers.set(++id, { at: now + ms, fn, every: ms }), id);
  win.clearTimeout = win.clearInterval = (t) => timers.delete(t);
  win.requestAnimationFrame = (fn) => win.setTimeout(fn, 16);
  win.Date.now = () => now;
  return {
    now: () => now,
    async tick(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [k, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [k, t];
        if (!next) break;
        const [k, t] = next;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(k);
        t.fn();
        await flush();
      }
      now = end;
      await flush();
    },
  };
}

// Lets pending promise callbacks and short timers run.
export function settle(ms = 0) {
  return new Promise((r) => setTimeout(r, ms));
}

// Evaluates an expression in the page's global scope (its let/const
// globals included) and returns the result.
export function page(win, expr) {
  win.__out = undefined;
  const el = win.document.createElement('script');
  // Statements (with ";") run as they are; an expression's value is returned.
  el.textContent = expr.includes(';') ? expr : 'window.__out = (' + expr + ');';
  win.document.body.appendChild(el);
  el.remove();
  return win.__out;
}

// Polls `check` until it answers something truthy (a busy machine may take
// a while to run the page's start-up).
export async function until(check, { timeout = 5000, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await settle(10);
  }
}
