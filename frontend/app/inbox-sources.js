'use strict';
// Story sources: the inbox's connection layer. It points the native note
// store at the member who is signed in (and at nobody otherwise), hands it
// the workspace's word list, runs the periodic refresh, loads the member's
// held seeds from the service, keeps the waiting count on the Stories tools
// and in the tray, and carries out the consent choices. Every awaited
// answer is bound to the bearer, the owner and the sign-in generation that
// asked for it, so one account's notes never land in another's page.

const STORIES_SOURCES_API = '/api/desktop/v1/stories';
const STORIES_TERMS_MAX_AGE_MS = 30 * 60 * 1000;
const STORIES_SYNC_MS = 2 * 60 * 1000;
const STORIES_HELD_PREFIX = 'held-';
const STORIES_VIA_LABEL = { claude: 'Claude', chatgpt: 'ChatGPT' };
const STORIES_FALLBACK_ERROR = 'That didn’t work — try again.';
const STORIES_OFFLINE_HELD = 'Couldn’t reach tolm. Nothing changed: try again when you’re back.';
// The native side's refusal for a note no longer there, in its own words
// (the service's word map never reaches it).
// The native side's own words for a note already gone; what the member sees
// comes from the word map.
const STORIES_ALREADY_CLEARED_BUILT_IN = 'This one was already cleared.';

// Both counters only grow: the native side refuses a sign-in older than
// the last sign-in or sign-out it saw, and a grouping started before a
// sign-out or withdrawal is never kept. The program outlives a reload of
// its page, so the sign-in count starts from the clock: a reloaded page
// still numbers above everything the last one sent.
let storiesSourcesGeneration = Date.now();
let storiesGroupGeneration = 0;

// The Stories pane owns the state object `stories`; until it is on the
// page the inbox keeps the same shape here, so it runs on its own.
const storiesInboxOwnPane = { enabled: false, screen: 'sources', trayLabel: undefined, sources: null };

function storiesInboxPane() {
  return typeof stories !== 'undefined' && stories && typeof stories === 'object' ? stories : storiesInboxOwnPane;
}

function storiesInboxState() {
  return {
    view: 'sort',
    group: 'theme',
    selected: new Set(),
    anchor: null,
    cursor: null,
    drawer: null,
    drawerWhy: '',
    filter: { q: '', project: '', source: '', when: '', from: '', to: '' },
    confirm: null,
    countdown: null,
    lastSkipped: [],
    asking: null,
    grouping: false,
    groupAsk: false,
    groupAskAgent: null,
    writeupAsk: null,
    writeupAskAgent: null,
    writingUp: null,
    storyWriting: false,
    earlier: null,
    estimate: null,
    dialogEstimate: null,
    importing: false,
    lastImport: null,
    pickSeq: 0,
    seenTimers: new Map(),
    seenRatio: new Map(),
    seenQueue: new Set(),
    seenFlush: null,
    observer: null,
    reading: new Map(),
    markRefused: new Map(),
    partTracks: new Map(),
    partEls: new Map(),
    partTimers: new Map(),
    partObserver: null,
    partScroll: null,
    saidAllRead: false,
    drawerRead: null,
    heldSeen: new Set(),
    heldRead: new Map(),
    said: undefined,
  };
}

function storiesSourcesInitial() {
  return {
    consent: null,
    snap: null,
    ready: false,
    owner: null,
    held: null,
    termsAt: 0,
    notice: '',
    noticeIdeas: '',
    busy: false,
    editing: null,
    editKept: null,
    seedForm: false,
    seedDraft: null,
    focus: null,
    rollups: false,
    draftOnSend: false,
    weeklySlot: false,
    hookOff: false,
    connector: false,
    weekly: null,
    weeklyMute: null,
    inbox: storiesInboxState(),
  };
}

// The page state of Story sources; made on first use, anew on sign-out.
function storiesSrc() {
  const pane = storiesInboxPane();
  if (!pane.sources || typeof pane.sources !== 'object') pane.sources = storiesSourcesInitial();
  const s = pane.sources;
  if (!s.inbox || !(s.inbox.selected instanceof Set)) {
    // The pane may have made the object with its own fields only.
    const init = storiesSourcesInitial();
    for (const k of Object.keys(init)) if (!(k in s) || (k === 'inbox' && !(s.inbox && s.inbox.selected instanceof Set))) s[k] = init[k];
  }
  return s;
}

function storiesInbox() {
  return storiesSrc().inbox;
}

// Calls a function of a neighbouring Stories section when it is present.
function storiesCallIf(name, ...args) {
  const f = globalThis[name];
  return typeof f === 'function' ? f(...args) : undefined;
}

// The owner ids every review command carries, so the native store refuses
// one that was asked for by the member signed in before the current one.
function storiesOwnerArgs(args, owner) {
  const o = owner === undefined ? storiesSrc().owner : owner;
  const out = Object.assign({}, args);
  if (o && o.tenantId && o.memberId) {
    out.tenantId = o.tenantId;
    out.memberId = o.memberId;
  }
  return out;
}

function storiesOwnersEqual(a, b) {
  return !!a && !!b && a.tenantId === b.tenantId && a.memberId === b.memberId;
}

function storiesStoriesOn() {
  return !!storiesInboxPane().enabled;
}

// An answer is still wanted while the same page state, bearer and owner
// object stand.
function storiesStale(s, token, owner) {
  return storiesInboxPane().sources !== s || getToken() !== token || (owner !== undefined && s.owner !== owner);
}

// Native refusals cross the bridge as plain strings.
function storiesNativeError(e) {
  if (typeof e === 'string') return e.trim() ? e : '';
  if (e && typeof e.message === 'string') return e.message.trim() ? e.message : '';
  return '';
}

// One request to the service's stories API; never throws.
async function storiesSourcesRequest(path, options) {
  if (typeof storiesRequest === 'function') return storiesRequest(path, options);
  const opts = options || {};
  const init = { method: opts.method || 'GET' };
  if (opts.body !== undefined) init.body = JSON.stringify(opts.body);
  let res;
  try {
    res = await apiLimited(STORIES_SOURCES_API + path, init);
  } catch (_) {
    return { ok: false, status: 0, data: { message: 'tolm didn’t answer. Nothing is lost — try again.' } };
  }
  let data = {};
  try {
    const v = await res.json();
    if (v && typeof v === 'object') data = v;
  } catch (_) {
    data = {};
  }
  return { ok: res.ok, status: res.status, data };
}

// The service's words for a refusal.
function storiesSourcesMessage(answer, fallback) {
  if (typeof storiesMessage === 'function') return storiesMessage(answer, fallback);
  const d = answer && answer.data && typeof answer.data === 'object' ? answer.data : {};
  if (typeof d.message === 'string' && d.message.trim()) return d.message;
  if (d.errors && typeof d.errors === 'object') {
    const first = Array.isArray(d.errors) ? d.errors[0] : Object.values(d.errors)[0];
    const msg = Array.isArray(first) ? first[0] : first;
    if (typeof msg === 'string' && msg.trim()) return msg;
  }
  return fallback === undefined ? STORIES_FALLBACK_ERROR : fallback;
}

function storiesIsSnapshot(v) {
  return !!v && typeof v === 'object' && Array.isArray(v.notes) && 'badge' in v;
}

// Every inbox action calls the native side through here: a snapshot in the
// answer replaces the page's, a refusal becomes the notice line.
async function storiesSourcesInvoke(cmd, args) {
  const s = storiesSrc();
  try {
    const out = await invoke(cmd, args === undefined ? {} : args);
    if (storiesInboxPane().sources === s) {
      if (out && typeof out === 'object' && storiesIsSnapshot(out.snapshot)) s.snap = out.snapshot;
      else if (storiesIsSnapshot(out)) s.snap = out;
    }
    storiesPaintSourcesBadge();
    return { ok: true, out };
  } catch (e) {
    const error = storiesNativeError(e);
    if (storiesInboxPane().sources === s) s.notice = error || STORIES_FALLBACK_ERROR;
    storiesPaintSourcesBadge();
    return { ok: false, error };
  }
}

// Work started from outside the inbox (the shell, the pane, timers) never
// leaves a rejected promise behind: a fault is logged.
function storiesQuietly(promise) {
  return Promise.resolve(promise).catch((err) => console.error(err));
}

// Called by the shell after every member record; a fault is logged, never
// left as a rejected promise in the shell.
function storiesSyncSources(record) {
  return storiesQuietly(storiesSyncSourcesNow(record));
}

async function storiesSyncSourcesNow(me) {
  const caps = me && me.capabilities && typeof me.capabilities === 'object' ? me.capabilities : {};
  const pane = storiesInboxPane();
  if (pane === storiesInboxOwnPane) pane.enabled = caps.stories === true;
  const enabled = storiesStoriesOn();
  const s = storiesSrc();
  s.ready = enabled && caps.story_sources === true;
  s.rollups = caps.story_rollups === true;
  s.draftOnSend = caps.story_draft_on_send === true;
  s.weeklySlot = caps.story_weekly_slot === true;
  s.hookOff = caps.story_seed_hook === false;
  s.connector = enabled && caps.story_connector === true;
  if (!isNative()) return;
  if (!enabled || !me || me.tenant_id == null || me.tenant_id === '' || me.id == null || me.id === '') {
    storiesSourcesSignOut();
    return;
  }
  const generation = ++storiesSourcesGeneration;
  const token = getToken();
  const owner = { tenantId: String(me.tenant_id), memberId: String(me.id) };
  // The last member's pending work (the seen flush, a countdown) stops
  // before the store moves, so none of it is sent on their behalf.
  if (s.owner && !storiesOwnersEqual(s.owner, owner)) storiesStopInboxWork();
  let snap;
  try {
    snap = await invoke('story_sources_sign_in', {
      tenantId: owner.tenantId,
      memberId: owner.memberId,
      ready: s.ready,
      generation,
      hook: caps.story_seed_hook !== false,
    });
  } catch (_) {
    return;
  }
  if (getToken() !== token || generation !== storiesSourcesGeneration || storiesInboxPane().sources !== s) return;
  if (!storiesOwnersEqual(s.owner, owner)) {
    if (s.owner) {
      // Another member: nothing of the last one's page state stays.
      storiesStopInboxWork();
      const fresh = storiesSourcesInitial();
      for (const k of ['consent', 'held', 'termsAt', 'notice', 'noticeIdeas', 'busy', 'editing', 'editKept', 'seedForm', 'seedDraft', 'focus', 'weekly', 'weeklyMute', 'inbox']) s[k] = fresh[k];
    }
    s.held = null;
    s.owner = owner;
  }
  s.snap = snap;
  if (s.ready) {
    await storiesSourcesScan();
    if (storiesStale(s, token)) return;
    await storiesLoadHeld();
  } else {
    await storiesSourcesForgetIfWithdrawn();
    if (storiesStale(s, token)) return;
    if (s.connector) await storiesLoadHeld();
    else s.held = null;
  }
  storiesPaintSourcesBadge();
  storiesRedrawIfQuiet();
  // The weekly moment checks its window after every member record.
  Promise.resolve()
    .then(() => storiesCallIf('storiesWeeklyCheck'))
    .catch(() => {});
}

// Stops the inbox's timers and watches before its state goes.
function storiesStopInboxWork() {
  const pane = storiesInboxPane();
  if (!pane.sources || !pane.sources.inbox || !(pane.sources.inbox.selected instanceof Set)) return;
  storiesCallIf('storiesCountdownCancel');
  storiesCallIf('storiesStopObserving');
  storiesCallIf('storiesStopParts');
  storiesCallIf('storiesStopDrawerReading');
  storiesCallIf('storiesToast', null);
  const inbox = pane.sources.inbox;
  clearTimeout(inbox.seenFlush);
  inbox.seenFlush = null;
  inbox.seenQueue.clear();
}

function storiesSourcesSignOut() {
  storiesGroupGeneration++;
  storiesStopInboxWork();
  storiesInboxPane().sources = storiesSourcesInitial();
  if (isNative()) invoke('story_sources_sign_out', { generation: ++storiesSourcesGeneration }).catch(() => {});
  storiesPaintSourcesBadge();
}

// Not ready: the member may have withdrawn on the web; then the notes
// kept on this computer go. Only a record that says so withdraws: the
// notes cannot come back, so an empty, unreadable or partial answer
// leaves them, and a renewal only pauses.
function storiesConsentWithdrawn(c) {
  if (!c || typeof c !== 'object' || Array.isArray(c)) return false;
  if (c.needs_renewal === true) return false;
  return c.desktop_source_enabled === false || c.granted === false;
}

async function storiesSourcesForgetIfWithdrawn() {
  const s = storiesSrc();
  const owner = s.owner;
  if (!owner) return;
  const token = getToken();
  const ans = await storiesSourcesRequest('/consent');
  if (storiesStale(s, token, owner) || !ans.ok) return;
  const c = ans.data;
  if (c && typeof c === 'object' && Object.keys(c).length) s.consent = c;
  if (!storiesConsentWithdrawn(c)) return;
  await storiesSourcesWithdrawFor(owner);
}

async function storiesSourcesWithdrawFor(owner) {
  storiesGroupGeneration++;
  storiesCallIf('storiesSaveClaudeThemes', null, owner);
  return storiesSourcesInvoke('story_sources_withdraw', { tenantId: owner.tenantId, memberId: owner.memberId });
}

// The word list when due, then the refresh. The only way the page rescans.
async function storiesSourcesScan() {
  const s = storiesSrc();
  if (!s.ready || !isNative()) return null;
  const token = getToken();
  const due = !s.snap || !s.snap.terms_loaded || Date.now() - s.termsAt > STORIES_TERMS_MAX_AGE_MS;
  if (due) {
    const owner = s.owner;
    if (!owner) return null;
    const ans = await storiesSourcesRequest('/redaction-terms');
    if (storiesStale(s, token, owner)) return null;
    if (!ans.ok) {
      if (ans.status === 403) s.ready = false;
      return ans;
    }
    let snap;
    try {
      snap = await invoke('story_sources_set_terms', { terms: ans.data, tenantId: owner.tenantId, memberId: owner.memberId });
    } catch (_) {
      return null;
    }
    if (storiesStale(s, token, owner)) return null;
    if (storiesIsSnapshot(snap)) s.snap = snap;
    s.termsAt = Date.now();
  }
  if (!s.consent) {
    const c = await storiesSourcesRequest('/consent');
    if (storiesStale(s, token)) return null;
    if (c.ok) s.consent = c.data;
  }
  const prompts = !!(s.consent && s.consent.capture_prompts_enabled === true);
  try {
    const snap = await invoke('story_sources_refresh', { prompts });
    if (storiesStale(s, token)) return null;
    if (storiesIsSnapshot(snap)) s.snap = snap;
  } catch (_) {
    // The last list stays.
  }
  storiesPaintSourcesBadge();
  return s.snap;
}

// The hash of a title and text, the same as the native side's.
async function storiesTextHash(title, body) {
  const t = title == null ? '' : String(title);
  const b = body == null ? '' : String(body);
  if (isNative()) {
    try {
      const out = await invoke('story_text_hash', { title: t, body: b });
      const h = out && typeof out === 'object' ? out.text_hash : out;
      if (typeof h === 'string' && /^[0-9a-f]{64}$/.test(h)) return h;
    } catch (_) {}
  }
  try {
    const c = typeof crypto !== 'undefined' ? crypto : null;
    if (!c || !c.subtle) return null;
    const digest = await c.subtle.digest('SHA-256', new TextEncoder().encode(t + '\n' + b));
    return Array.from(new Uint8Array(digest), (x) => x.toString(16).padStart(2, '0')).join('');
  } catch (_) {
    return null;
  }
}

function storiesIsHeld(id) {
  return typeof id === 'string' && id.startsWith(STORIES_HELD_PREFIX);
}

function storiesSignalId(id) {
  return storiesIsHeld(id) ? id.slice(STORIES_HELD_PREFIX.length) : String(id);
}

function storiesIsoToUnix(v) {
  if (typeof v === 'number' && Number.isFinite(v)) return Math.floor(v);
  if (typeof v !== 'string' || !v) return null;
  const ms = Date.parse(v);
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

// One service row as an inbox row, in the shape of a note row.
function storiesHeldRow(row, inbox, hash) {
  const r = row && typeof row === 'object' ? row : {};
  const signalId = String(r.id);
  const id = STORIES_HELD_PREFIX + signalId;
  const via = typeof r.via === 'string' ? r.via.toLowerCase() : '';
  const label = STORIES_VIA_LABEL[via] || 'Claude';
  const read = inbox && inbox.heldRead instanceof Map ? inbox.heldRead.get(id) : undefined;
  const removed = r.removed && typeof r.removed === 'object' && !Array.isArray(r.removed) ? r.removed : {};
  return {
    id,
    held: true,
    signalId,
    source: 'held',
    source_label: label,
    label: typeof r.label === 'string' && r.label ? r.label : storiesT(label === 'ChatGPT' ? 'row.by_chatgpt' : 'row.by_claude'),
    via,
    title: r.title == null ? '' : String(r.title),
    text: r.body == null ? '' : String(r.body),
    project: r.project == null || r.project === '' ? null : String(r.project),
    occurred_at: r.received_at || r.occurred_at || '',
    summary: removed,
    eye: [],
    needs_eye: false,
    written_by: r.written_by || 'agent',
    sections: r.sections && typeof r.sections === 'object' ? r.sections : null,
    text_hash: hash || null,
    previewed_at: inbox && inbox.heldSeen instanceof Set && inbox.heldSeen.has(id) ? new Date().toISOString() : null,
    previewed_hash: hash && read === hash ? hash : null,
    skipped_at: storiesIsoToUnix(r.skipped_at),
    clears_at: r.expires_at || r.clears_at || null,
  };
}

async function storiesHeldRows(signals, inbox) {
  const out = [];
  for (const r of signals) {
    if (!r || typeof r !== 'object' || r.id == null) continue;
    const hash = await storiesTextHash(r.title == null ? '' : r.title, r.body == null ? '' : r.body);
    out.push(storiesHeldRow(r, inbox, hash));
  }
  return out;
}

async function storiesLoadHeld() {
  const s = storiesSrc();
  const owner = s.owner;
  if (!owner || !(s.ready || s.connector)) return;
  const token = getToken();
  const [held, skipped] = await Promise.all([storiesSourcesRequest('/signals?status=held'), storiesSourcesRequest('/signals?status=skipped')]);
  if (storiesStale(s, token) || !storiesOwnersEqual(s.owner, owner)) return;
  const prev = s.held || { held: [], skipped: [] };
  const inbox = s.inbox;
  const rows = async (ans, keep) => (ans.ok && ans.data && Array.isArray(ans.data.signals) ? storiesHeldRows(ans.data.signals, inbox) : keep);
  const heldRows = await rows(held, prev.held);
  const skippedRows = await rows(skipped, prev.skipped);
  if (storiesStale(s, token) || !storiesOwnersEqual(s.owner, owner)) return;
  s.held = { held: heldRows, skipped: skippedRows };
  // A read of a seed that is gone or changed could never match again.
  for (const [id, hash] of Array.from(inbox.heldRead)) {
    const row = heldRows.find((r) => r.id === id);
    if (!row || row.text_hash !== hash) inbox.heldRead.delete(id);
  }
  storiesPaintSourcesBadge();
}

// The path of one held seed, with its id as one encoded segment; null for an
// id that URL parsing would fold away ("." and ".."), which is never sent.
function storiesSignalPath(id, verb) {
  const sid = storiesSignalId(id);
  if (!sid || sid === '.' || sid === '..') return null;
  return '/signals/' + encodeURIComponent(sid) + (verb ? '/' + verb : '');
}

// One verb on a held seed: dismiss, restore or delete. A refusal is said
// only in the page it was asked from.
async function storiesHeldAct(id, act) {
  const s = storiesSrc();
  const token = getToken();
  let ans;
  try {
    const path = storiesSignalPath(id, act === 'delete' ? '' : act);
    ans = path === null ? { ok: false, status: 400, data: {} } : await storiesSourcesRequest(path, act === 'delete' ? { method: 'DELETE' } : { method: 'POST', body: {} });
  } catch (_) {
    ans = { ok: false, status: 0, data: {} };
  }
  if (ans.ok) return { ok: true };
  if (ans.status === 404) return { ok: false, cleared: true };
  if (!storiesStale(s, token)) s.notice = ans.status === 0 ? STORIES_OFFLINE_HELD : storiesSourcesMessage(ans);
  return { ok: false };
}

// Seeds one after another; a sign-out or another account stops the run, so
// no seed of the last member goes out under the next one's bearer.
async function storiesHeldBatch(ids, act) {
  const s = storiesSrc();
  const token = getToken();
  const done = [];
  const cleared = [];
  const failed = [];
  for (const id of ids) {
    if (storiesStale(s, token)) {
      failed.push(id);
      continue;
    }
    const r = await storiesHeldAct(id, act);
    if (r.ok) done.push(id);
    else if (r.cleared) cleared.push(id);
    else failed.push(id);
  }
  if (ids.length && !storiesStale(s, token)) await storiesLoadHeld();
  return { done, cleared, failed };
}

function storiesHeldNotes() {
  const h = storiesSrc().held;
  return h && Array.isArray(h.held) ? h.held : [];
}

// The waiting count on the Stories tools and in the tray.
function storiesPaintSourcesBadge() {
  const s = storiesSrc();
  const n = (s.snap && Number.isFinite(s.snap.badge) ? s.snap.badge : 0) + storiesHeldNotes().length;
  storiesPaintTraySources(n);
  const btn = typeof document !== 'undefined' ? document.querySelector('#lib-story-tools [data-stories="sources"]') : null;
  if (!btn) return;
  let count = btn.querySelector('.nav-count');
  if (n > 0) {
    if (!count) {
      count = document.createElement('span');
      count.className = 'nav-count';
      btn.appendChild(count);
    }
    count.textContent = String(n);
  } else if (count) {
    count.remove();
  }
  btn.setAttribute('aria-label', 'Story sources, ' + n + ' ' + (n === 1 ? 'note' : 'notes') + ' waiting');
}

function storiesPaintTraySources(n) {
  const pane = storiesInboxPane();
  const label = storiesStoriesOn() && n > 0 ? storiesT('tray.sources', { n }) : null;
  if (pane.trayLabel === label) return;
  pane.trayLabel = label;
  if (isNative()) invoke('set_tray_story_sources', { label }).catch(() => {});
}

// The native side found which coding agents are here.
function storiesAgentsReady() {
  return storiesQuietly(storiesAgentsReadyNow());
}

async function storiesAgentsReadyNow() {
  const s = storiesSrc();
  if (!s.owner || !isNative()) return;
  const owner = s.owner;
  const token = getToken();
  const generation = storiesSourcesGeneration;
  let snap;
  try {
    snap = await invoke('story_sources_list', {});
  } catch (_) {
    return;
  }
  if (storiesStale(s, token, owner) || generation !== storiesSourcesGeneration) return;
  if (storiesIsSnapshot(snap)) s.snap = snap;
  storiesPaintSourcesBadge();
  storiesRedrawIfQuiet();
}

// The periodic sync, from the page's timer.
function storiesSourcesTick() {
  return storiesQuietly(storiesSourcesTickNow());
}

async function storiesSourcesTickNow() {
  const s = storiesSrc();
  const token = getToken();
  if (!token) return;
  if (s.ready) {
    await storiesSourcesScan();
    if (storiesStale(s, token)) return;
    await storiesLoadHeld();
  } else if (s.connector) {
    await storiesLoadHeld();
  } else {
    return;
  }
  storiesRedrawIfQuiet();
}

// Consent actions: switch on, renew, the prompt choice, switch off.
async function storiesSourcesConsent(method, body) {
  const s = storiesSrc();
  const owner = s.owner;
  const token = getToken();
  const ans = await storiesSourcesRequest('/consent', body === undefined ? { method } : { method, body });
  if (storiesStale(s, token)) return false;
  if (!ans.ok) {
    s.notice = storiesSourcesMessage(ans);
    storiesInboxRender();
    return false;
  }
  s.consent = ans.data;
  s.ready = !!(ans.data && ans.data.ready === true);
  if (method === 'DELETE') {
    if (isNative() && owner) {
      const r = await storiesSourcesWithdrawFor(owner);
      if (storiesStale(s, token)) return false;
      if (!r.ok) {
        storiesInboxRender();
        return false;
      }
    }
    // The service has switched them off whatever ran here: the page never
    // keeps showing notes that are no longer the member's to send.
    if (s.snap) s.snap = Object.assign({}, s.snap, { notes: [], badge: 0, terms_loaded: false });
    s.notice = 'Notes from this Mac are off. Anything not sent was deleted.';
  } else if (typeof refreshMe === 'function') {
    refreshMe();
  }
  storiesPaintSourcesBadge();
  storiesInboxRender();
  return true;
}

function storiesConsentVersion() {
  const c = storiesSrc().consent || {};
  return c.current_version === undefined ? 0 : c.current_version;
}

function storiesSwitchOff() {
  openConfirmModal(
    'Switch off notes from this Mac?',
    'tolm stops reading your sessions and agent seeds. Notes you haven’t sent are deleted from this Mac, and ones you sent but never told are deleted from tolm.',
    'Switch off',
    true,
    () => storiesSourcesConsent('DELETE'),
  );
}

// Opening the Story sources screen.
function storiesLoadSources() {
  return storiesQuietly(storiesLoadSourcesNow());
}

async function storiesLoadSourcesNow() {
  const pane = storiesInboxPane();
  pane.screen = 'sources';
  storiesCallIf('storiesStopPolling');
  const s = storiesSrc();
  const token = getToken();
  Promise.resolve(storiesCallIf('storiesLoadCopy'))
    .then((words) => {
      if (words && !storiesStale(s, token)) storiesRedrawIfQuiet();
    })
    .catch(() => {});
  storiesLoadWeeklyMute();
  // A newer load, or the member leaving the screen, makes this one's
  // failure nobody's: it never paints over what is on screen now.
  const wait = waitToken('stories-sources-load');
  const ans = await storiesSourcesRequest('/consent');
  if (storiesStale(s, token)) return;
  if (!ans.ok) {
    if (!wait.current() || !storiesSourcesOnScreen()) return;
    const host = document.getElementById('stories-body');
    renderLoadFailure(host, 'your story sources', () => storiesLoadSources());
    return;
  }
  s.consent = ans.data;
  s.ready = !!(ans.data && ans.data.ready === true);
  if (isNative()) {
    if (s.ready) {
      await storiesSourcesScan();
      if (storiesStale(s, token)) return;
      await storiesLoadHeld();
    } else {
      await storiesSourcesInvoke('story_sources_list', {});
      if (storiesStale(s, token)) return;
      if (s.connector) await storiesLoadHeld();
    }
  }
  if (storiesStale(s, token)) return;
  storiesInboxRender();
}

async function storiesLoadWeeklyMute() {
  const s = storiesSrc();
  const token = getToken();
  const ans = await storiesSourcesRequest('/weekly');
  if (storiesStale(s, token) || !ans.ok) return;
  s.weeklyMute = { muted_until: ans.data && ans.data.muted_until ? ans.data.muted_until : null };
  storiesRedrawIfQuiet();
}

// Background work redraws only when nothing the member is doing would be
// lost by it.
function storiesRedrawIfQuiet() {
  if (storiesSourcesRedrawable()) storiesInboxRender();
}

function storiesSourcesOnScreen() {
  const pane = storiesInboxPane();
  const view = typeof currentView !== 'undefined' ? currentView : null;
  return view === 'stories' && pane.screen === 'sources';
}

// Revealing a note asked for from outside (a notification, the tray).
function storiesSourcesOpen(payload) {
  if (!storiesStoriesOn()) return;
  const s = storiesSrc();
  const id = payload === null || payload === undefined || payload === '' ? null : String(payload);
  s.focus = id;
  if (!id && !s.ready) {
    if (typeof storiesOpen === 'function') storiesOpen('ideas');
    return;
  }
  if (id) storiesCallIf('storiesRevealNote', id);
  storiesOpenSourcesScreen();
}

function storiesOpenSourcesScreen() {
  const pane = storiesInboxPane();
  pane.screen = 'sources';
  if (typeof currentView !== 'undefined' && currentView !== 'stories' && typeof switchView === 'function') switchView('stories');
  storiesLoadSources();
}

function storiesTraySaveSeed() {
  if (!storiesStoriesOn()) {
    notify('Stories is off for your workspace. Your drafts are kept.', 'info');
    return;
  }
  storiesSrc().seedForm = true;
  storiesOpenSourcesScreen();
}
