// A signed-in main page for the Story sources suites: a fake bridge, the
// service's stories routes, a clock the test moves, and note fixtures.
import { loadPage, fakeBridge, settle as pause, page } from './harness.mjs';
import { deferred } from './views-kit.mjs';

export { deferred };

// Lets the page's promise chains run out: a few turns of the event loop
// beyond the pause, so a busy machine does not cut them short.
export async function settle(ms = 0) {
  await pause(ms);
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
  if (ms) await pause(ms);
}

export const API = '/api/desktop/v1/stories';
export const T1 = '01HZZZZZZZZZZZZZZZZZZZZZT1';
export const M1 = '01HZZZZZZZZZZZZZZZZZZZZZM1';
export const M2 = '01HZZZZZZZZZZZZZZZZZZZZZM2';

// A native answer held until the test releases it.
export function held() {
  let release;
  let fail;
  const p = new Promise((r, j) => {
    release = r;
    fail = j;
  });
  const h = () => p;
  h.answer = (v) => release(v);
  h.fail = (e) => fail(e);
  return h;
}

// The page's timers, Date.now and monotonic clock, moved by the test.
export function installClock(win, start) {
  const clock = { now: start, mono: 1000, timers: [], seq: 0 };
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
  const add = (fn, ms, every) => {
    const id = ++clock.seq;
    clock.timers.push({ id, at: clock.mono + (ms || 0), fn, every: every ? Math.max(1, ms || 0) : 0 });
    return id;
  };
  const clear = (id) => {
    clock.timers = clock.timers.filter((t) => t.id !== id);
  };
  win.setTimeout = (fn, ms) => add(fn, ms, false);
  win.setInterval = (fn, ms) => add(fn, ms, true);
  win.clearTimeout = clear;
  win.clearInterval = clear;
  Object.defineProperty(win, 'performance', { value: { now: () => clock.mono }, configurable: true });
  clock.advance = async (ms) => {
    const end = clock.mono + ms;
    for (;;) {
      clock.timers.sort((a, b) => a.at - b.at || a.id - b.id);
      const next = clock.timers[0];
      if (!next || next.at > end) break;
      clock.now += next.at - clock.mono;
      clock.mono = next.at;
      if (next.every) next.at += next.every;
      else clock.timers.shift();
      next.fn();
      await settle();
    }
    clock.now += end - clock.mono;
    clock.mono = end;
    await settle();
  };
  return clock;
}

// A note as the native snapshot gives it.
export function note(id, o = {}) {
  const title = o.title ?? 'Note ' + id;
  const text = o.text ?? 'What I did: worked on ' + id;
  const hash = o.text_hash ?? 'h-' + id + '-' + title.length + '-' + text.length;
  const seen = o.seen ?? true;
  const read = o.read ?? seen;
  return {
    id,
    source: 'desktop_note',
    title,
    text,
    summary: {},
    eye: [],
    ticked: false,
    ticked_at: null,
    created_at: 1,
    occurred_at: '2026-12-17T09:00:00Z',
    seed_file: null,
    previewed_at: seen ? '2026-12-17T09:30:00Z' : null,
    previewed_hash: read ? hash : null,
    merged: null,
    skipped_at: null,
    keys: [],
    project: 'tolm',
    source_label: 'Claude Code',
    reference: null,
    imported: false,
    other_repo: false,
    work_keys: [],
    written_by: null,
    sections: null,
    needs_eye: false,
    text_hash: hash,
    ...o,
  };
}

export function snapshot(notes = [], o = {}) {
  return {
    signed_in: true,
    terms_loaded: true,
    badge: notes.length,
    notes,
    skipped: [],
    room: 200 - notes.length,
    capacity: 200,
    restored: false,
    claude_available: false,
    codex_available: false,
    ...o,
  };
}

export function me(memberId = M1, caps = {}) {
  return { id: memberId, tenant_id: T1, name: 'Ana', capabilities: { stories: true, story_sources: true, ...caps } };
}

export const CONSENT = { ready: true, desktop_available: true, desktop_source_enabled: true, granted: true, needs_renewal: false, current_version: 3, version: 3, copy: 'We read your sessions.', capture_prompts_enabled: false };

// The page with the inbox's commands and routes answering as a healthy
// native side and service would, overridable per test.
export async function inboxPage({ notes = [], handlers = {}, routes = {}, clock = null, token = 'tok-a', observer = false } = {}) {
  let snap = snapshot(notes);
  const calls = { native: [] };
  const base = {
    app_platform: () => 'linux',
    story_sources_sign_in: () => snap,
    story_sources_sign_out: () => null,
    story_sources_set_terms: () => snap,
    story_sources_refresh: () => snap,
    story_sources_list: () => snap,
    set_tray_story_sources: () => null,
    story_text_hash: () => null,
    set_tray_stories: () => null,
    story_sources_mark_seen: ({ ids }) => {
      snap = snapshot(snap.notes.map((n) => (ids.includes(n.id) ? { ...n, previewed_at: '2026-12-17T10:00:00Z' } : n)));
      return snap;
    },
    story_sources_mark_read: ({ items }) => {
      const read = [];
      snap = snapshot(
        snap.notes.map((n) => {
          const it = items.find((i) => i.id === n.id && i.hash === n.text_hash);
          if (!it) return n;
          read.push(n.id);
          return { ...n, previewed_hash: it.hash };
        }),
      );
      return { read, snapshot: snap };
    },
    story_sources_confirm: ({ ids }) => ({ outcome: { confirmed: ids, refused: [] }, snapshot: snap }),
    story_sources_upload_payload: ({ ids }) => ({ notes: ids.map((id) => ({ hash: id, source: 'desktop_note', title: 'T ' + id, body: 'B ' + id })), refused: [] }),
    story_sources_mark_uploaded: ({ ids }) => {
      snap = snapshot(snap.notes.filter((n) => !ids.includes(n.id)));
      return snap;
    },
    story_sources_untick: () => snap,
    story_sources_skip: ({ ids }) => {
      const moved = snap.notes.filter((n) => ids.includes(n.id)).map((n) => ({ ...n, skipped_at: 1 }));
      snap = snapshot(snap.notes.filter((n) => !ids.includes(n.id)), { skipped: snap.skipped.concat(moved) });
      return snap;
    },
    story_sources_unskip: ({ ids }) => {
      const back = snap.skipped.filter((n) => ids.includes(n.id)).map((n) => ({ ...n, skipped_at: null }));
      snap = snapshot(snap.notes.concat(back), { skipped: snap.skipped.filter((n) => !ids.includes(n.id)) });
      return { cleared: [], snapshot: snap };
    },
    ...handlers,
  };
  const bridge = fakeBridge(base);
  const allRoutes = {
    ['GET ' + API + '/consent']: () => [200, CONSENT],
    ['GET ' + API + '/redaction-terms']: () => [200, { terms: [] }],
    ['GET ' + API + '/signals']: () => [200, { signals: [] }],
    ['GET ' + API + '/weekly']: () => [200, { muted_until: null }],
    ...routes,
  };
  let c = null;
  const p = await loadPage({
    bridge,
    routes: allRoutes,
    beforeScripts: (win) => {
      if (clock !== null) c = installClock(win, clock);
      if (observer) installObserver(win);
    },
  });
  page(p.win, `tokenCache = ${JSON.stringify(token)}`);
  // Stories is on and the pane shows Story sources.
  page(p.win, "if (typeof storiesApplyCapability === 'function') { storiesApplyCapability(true); stories.screen = 'sources'; }");
  return {
    ...p,
    clock: c,
    calls,
    setSnap: (s) => (snap = s),
    snap: () => snap,
    // Plain data comes back as this realm's objects, so deepEqual compares it.
    run: (expr) => {
      const v = page(p.win, expr);
      return v && typeof v === 'object' && typeof v.then !== 'function' ? JSON.parse(JSON.stringify(v)) : v;
    },
    cmds: (name) => bridge.calls.filter((x) => x.cmd === name),
    reqs: (method, path) => p.fetch.requests.filter((r) => r.method === method && r.path.startsWith(API + path)),
  };
}

// An IntersectionObserver the test drives: `win.__io.report(id, ratio)`.
export function installObserver(win) {
  const all = [];
  win.IntersectionObserver = class {
    constructor(cb, opts) {
      this.cb = cb;
      this.opts = opts;
      this.els = new Set();
      all.push(this);
    }
    observe(el) {
      this.els.add(el);
    }
    unobserve(el) {
      this.els.delete(el);
    }
    disconnect() {
      this.els.clear();
      this.dead = true;
    }
  };
  win.__io = {
    all,
    report(selector, ratio, extra = {}) {
      for (const o of all) {
        if (o.dead) continue;
        for (const el of o.els) {
          if (!el.matches(selector)) continue;
          o.cb([{ target: el, intersectionRatio: ratio, isIntersecting: ratio > 0, ...extra }]);
        }
      }
    },
  };
}

// Signs the member in and opens Story sources.
export async function openInbox(p, record = me()) {
  p.run("currentView = 'stories'; if (typeof storiesWire === 'function') storiesWire(); storiesInboxWire()");
  await p.win.storiesSyncSources(record);
  p.run('storiesInboxRender()');
  await settle();
}

export { page };
