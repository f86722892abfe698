// A signed-in main page for the meetings views' suites: a fake bridge,
// routes that may answer later (a deferred), and a controllable clock.
import { loadPage, fakeBridge, settle, page, jsonResponse } from './harness.mjs';

export const V1 = '/api/desktop/v1/';

// A route answer held until the test releases it.
export function deferred() {
  let release;
  const p = new Promise((r) => (release = r));
  const route = () => p;
  route.answer = (status, body) => release([status, body]);
  route.fail = () => release(new Error('offline'));
  return route;
}

export async function viewsPage({ routes = {}, token = 'tok-a', me = 'me-1', bridge: handlers = {}, beforeScripts, afterScripts } = {}) {
  const bridge = fakeBridge({ app_platform: () => 'linux', ...handlers });
  const p = await loadPage({ bridge, routes, beforeScripts, afterScripts });
  if (token) page(p.win, `tokenCache = ${JSON.stringify(token)}; meMemberId = ${JSON.stringify(me)}`);
  return p;
}

// Replaces the page's timers and Date.now with a clock the test moves.
export function fakeClock(win, start) {
  // Ids far above the page's real timers', so clearing a timer set before
  // the clock came never clears one of the clock's.
  const clock = { now: start, timers: [], seq: 1e6 };
  const RealDate = win.Date;
  win.Date = class extends RealDate {
    constructor(...a) {
      if (a.length) super(...a);
      else super(clock.now);
    }
    static now() {
      return clock.now;
    }
  };
  win.setTimeout = (fn, ms) => {
    const id = ++clock.seq;
    clock.timers.push({ id, at: clock.now + (ms || 0), fn });
    return id;
  };
  win.clearTimeout = (id) => {
    clock.timers = clock.timers.filter((t) => t.id !== id);
  };
  // Runs every timer due up to `ms` from now, in order, letting promises settle between.
  clock.advance = async (ms) => {
    const end = clock.now + ms;
    for (;;) {
      clock.timers.sort((a, b) => a.at - b.at);
      const next = clock.timers[0];
      if (!next || next.at > end) break;
      clock.timers.shift();
      clock.now = next.at;
      next.fn();
      await settle();
    }
    clock.now = end;
    await settle();
  };
  return clock;
}

export function texts(doc, selector) {
  return Array.from(doc.querySelectorAll(selector), (e) => e.textContent.trim());
}

export function toasts(doc) {
  return texts(doc, '#toasts .toast-text');
}

export { settle, page, jsonResponse };
