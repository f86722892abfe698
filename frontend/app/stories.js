'use strict';
// The Stories pane: one state object for every Stories screen (the board,
// one story, Your voice, the new-story form and Story sources), the one
// request wrapper for the service's stories API, the capability gate, the
// reset between members, the redraw that keeps keyboard focus, and the
// wiring of clicks, forms, keys, native events and timers.
//
// Story sources (the inbox) draws inside this pane. Its scripts load after
// this one and plug in through functions of their own that the pane calls
// when they exist: storiesInboxHtml, storiesAfterSourcesRender,
// storiesLoadSources, storiesSourcesSignOut, storiesSourcesLeave,
// storiesInboxClick/Act/Change/Input/Focus/Key/Submit/ToastClick,
// storiesSourcesTick, storiesAgentsReady, storiesExportProgress,
// storiesRevealNote, storiesSourcesConsent and storiesInboxState.

const STORIES_API = '/api/desktop/v1/stories';
const STORIES_OFF_COPY = 'Stories is off for your workspace. Your drafts are kept.';
const STORIES_NO_ANSWER = 'tolm didn’t answer. Nothing is lost — try again.';
const STORIES_TRY_AGAIN = 'That didn’t work — try again.';
const STORIES_REQUEST_TIMEOUT_MS = 30 * 1000;
const STORIES_TICK_MS = 2 * 60 * 1000;

// Named actions of the pane's screens; each screen's script adds its own.
const STORIES_ACTIONS = {};

// Story sources' part of the state; the inbox page keeps the rest of what
// it is in the middle of under `inbox`.
function storiesFreshSources() {
  return {
    consent: null,
    snap: null,
    ready: false,
    owner: null,
    termsAt: 0,
    rollups: false,
    draftOnSend: false,
    weeklySlot: false,
    hookOff: false,
    connector: false,
    held: null,
    notice: '',
    noticeIdeas: '',
    editing: null,
    seedForm: false,
    focus: null,
    busy: false,
    weekly: null,
    weeklyMute: null,
    inbox: typeof storiesInboxState === 'function' ? storiesInboxState() : null,
  };
}

// What one open story holds: cleared whenever another story opens.
function storiesFreshStory() {
  return {
    snap: null,
    share: null,
    channels: null,
    editing: false,
    claims: new Set(),
    claimsSeed: null,
    claimsSeeded: new Set(),
    conflict: null,
    comparing: false,
    step: 0,
    answers: new Map(),
    answersSaved: new Map(),
    answerSaving: new Map(),
    rewriteOpen: false,
    rewriteDraft: '',
    gapOpen: null,
    gapDraft: '',
    notice: '',
  };
}

// Everything of one member's board, story, interview, dictation, voice,
// panels and words; `enabled`, `copySession`, `trayLabel` and `sources`
// are kept apart.
function storiesBlank() {
  return {
    ...storiesFreshStory(),
    screen: 'list',
    tab: null,
    list: null,
    page: 1,
    storyId: null,
    body: '',
    version: 0,
    dictation: null,
    dictationStarting: null,
    focusNext: null,
    feltOffStory: null,
    voiceReturn: null,
    voice: null,
    suggestionEdit: null,
    suggestionDraft: '',
    suggestionError: '',
    saveTimer: null,
    saving: null,
    pollTimer: null,
    copy: null,
    copyLoading: null,
    copyTries: 0,
    copyRetryAt: 0,
  };
}

let stories = Object.assign({ enabled: false, copySession: 0, trayLabel: undefined, sources: storiesFreshSources() }, storiesBlank());
let storiesWired = false;

function storiesHost() {
  return document.getElementById('stories-body');
}

function storiesViewActive() {
  return typeof currentView !== 'undefined' && currentView === 'stories';
}

// The shell's names for the pane.
function storiesEnabled() {
  return stories.enabled;
}
function storiesActiveTab() {
  return storiesNavPlace();
}

// ---- requests ----

// A path of the stories API with each id as one encoded path component; null
// when a component could not be sent safely ("." and ".." fold away).
function storiesPath(...parts) {
  let out = '';
  for (const p of parts) {
    const v = p === null || p === undefined ? '' : String(p);
    if (v === '' || v === '.' || v === '..') return null;
    out += '/' + encodeURIComponent(v);
  }
  return out;
}

// Never throws: every answer is {ok, status, data}. A request that got no
// HTTP answer (the shell's own refusals included) is status 0, and so is one
// whose answer goes STORIES_REQUEST_TIMEOUT_MS without a byte: a frozen
// service must not leave the pane loading or sending for good.
async function storiesRequest(path, options) {
  const o = options || {};
  if (typeof path !== 'string') return { ok: false, status: 0, data: { message: STORIES_TRY_AGAIN } };
  const init = { method: (o.method || 'GET').toUpperCase() };
  if (o.body !== undefined) init.body = JSON.stringify(o.body);
  let answer;
  try {
    answer = await apiWithin(STORIES_REQUEST_TIMEOUT_MS, STORIES_API + path, init, async (res, alive) => storiesReadAnswer(await apiBuffered(res, alive)));
  } catch (_) {
    return { ok: false, status: 0, data: { message: STORIES_NO_ANSWER } };
  }
  if (answer.status === 403 && answer.data.error === 'stories_unavailable') {
    const d = answer.data;
    notify(typeof d.message === 'string' && d.message ? d.message : STORIES_OFF_COPY, 'info');
    storiesApplyCapability(false);
  }
  return answer;
}

// An answer's body as an object; one that is not JSON counts as empty.
async function storiesReadAnswer(res) {
  let data = {};
  try {
    const text = await res.text();
    if (text) {
      const v = JSON.parse(text);
      if (v && typeof v === 'object') data = v;
    }
  } catch (_) {
    data = {};
  }
  return { ok: res.ok, status: res.status, data };
}

function storiesMessage(answer, fallback) {
  const d = answer && answer.data && typeof answer.data === 'object' ? answer.data : {};
  if (typeof d.message === 'string' && d.message.trim()) return d.message;
  if (d.errors && typeof d.errors === 'object') {
    for (const v of Object.values(d.errors)) {
      const first = Array.isArray(v) ? v[0] : v;
      if (typeof first === 'string' && first.trim()) return first;
    }
  }
  return fallback === undefined ? STORIES_TRY_AGAIN : fallback;
}

// ---- capability and reset ----

function storiesApplyCapability(on, signedOut) {
  const was = stories.enabled;
  stories.enabled = !!on;
  if (typeof syncLibraryHead === 'function') syncLibraryHead();
  if (isNative()) {
    invoke('set_tray_stories', { enabled: stories.enabled }).catch(() => {});
    if (!stories.enabled && stories.trayLabel !== null) {
      stories.trayLabel = null;
      invoke('set_tray_story_sources', { label: null }).catch(() => {});
    }
  }
  if (was && !stories.enabled) {
    if (!signedOut) storiesSourcesSignOut();
    storiesStopPolling();
    if (storiesViewActive()) switchView('home');
  }
}

function storiesReset() {
  storiesStopPolling();
  if (stories.saveTimer) clearTimeout(stories.saveTimer);
  if (stories.dictation && isNative()) invoke('stop_capture', {}).catch(() => {});
  // A start on its way stops its own capture when it settles.
  if (stories.dictationStarting) stories.dictationStarting.cancelled = true;
  const session = stories.copySession + 1;
  Object.assign(stories, storiesBlank(), { copySession: session });
  if (typeof storiesSourcesSignOut === 'function') storiesSourcesSignOut();
  else stories.sources = storiesFreshSources();
  storiesApplyCapability(false, true);
  const host = storiesHost();
  if (host) host.innerHTML = '';
}

function storiesStopPolling() {
  if (stories.pollTimer) clearTimeout(stories.pollTimer);
  stories.pollTimer = null;
}

// ---- drawing ----

function storiesSameData(el, attrs) {
  const own = Array.from(el.attributes).filter((a) => a.name.startsWith('data-'));
  return own.length === attrs.length && attrs.every(([n, v]) => el.getAttribute(n) === v);
}

// What has focus inside the pane, so that a redraw can put it back.
function storiesFocusKey(host) {
  const el = document.activeElement;
  if (!el || el === host || !host.contains(el)) return null;
  const key = { id: el.id || null };
  if (!el.id) {
    key.tag = el.tagName;
    key.attrs = Array.from(el.attributes)
      .filter((a) => a.name.startsWith('data-'))
      .map((a) => [a.name, a.value]);
    key.index = Array.from(host.getElementsByTagName(el.tagName))
      .filter((x) => storiesSameData(x, key.attrs))
      .indexOf(el);
  }
  if (el.tagName === 'TEXTAREA' || el.tagName === 'INPUT') {
    try {
      if (typeof el.selectionStart === 'number') key.caret = [el.selectionStart, el.selectionEnd, el.selectionDirection || 'none'];
    } catch (_) {}
  }
  return key;
}

function storiesRestoreFocus(host, key) {
  if (!key) return false;
  let el = null;
  if (key.id) el = document.getElementById(key.id);
  else {
    const same = Array.from(host.getElementsByTagName(key.tag)).filter((x) => storiesSameData(x, key.attrs));
    el = same[key.index] || null;
  }
  if (!el || !host.contains(el) || el.disabled) return false;
  try {
    el.focus({ preventScroll: true });
  } catch (_) {
    return false;
  }
  if (document.activeElement !== el) return false;
  if (key.caret) {
    try {
      el.setSelectionRange(key.caret[0], key.caret[1], key.caret[2]);
    } catch (_) {}
  }
  return true;
}

function storiesFocusById(id) {
  const el = id ? document.getElementById(id) : null;
  if (!el) return false;
  try {
    el.focus({ preventScroll: true });
  } catch (_) {
    return false;
  }
  return document.activeElement === el;
}

function storiesSourcesFallbackHtml() {
  return (
    storiesBackHtml() +
    '<h1 class="page-title">' + escapeHtml(storiesT('inbox.title')) + '</h1>' +
    '<p class="page-sub">Notes from your coding sessions and your agents, cleaned up on this Mac. Nothing leaves it until you read a note and send it.</p>'
  );
}

function storiesScreenHtml() {
  const s = stories;
  if (s.screen === 'new') return storiesNewHtml();
  if (s.screen === 'voice') return s.voice && typeof storiesVoiceHtml === 'function' ? storiesVoiceHtml() : null;
  if (s.screen === 'sources') return typeof storiesInboxHtml === 'function' ? storiesInboxHtml() : storiesSourcesFallbackHtml();
  if (s.screen === 'story') return s.snap ? storiesStoryHtml() : null;
  return s.list ? storiesListHtml(s.list) : null;
}

function storiesRender() {
  const host = storiesHost();
  if (!host) return;
  const focus = storiesFocusKey(host);
  const html = storiesScreenHtml();
  host.innerHTML = html === null ? '<div class="sty-loading" aria-busy="true">Loading…</div>' : html;
  host.setAttribute('data-screen', stories.screen);
  if (stories.screen === 'sources') storiesAfterSourcesRender(host);
  storiesMarkNav();
  if (stories.focusNext && document.getElementById(stories.focusNext)) {
    const id = stories.focusNext;
    stories.focusNext = null;
    storiesFocusById(id);
    return;
  }
  if (storiesRestoreFocus(host, focus)) return;
  if (!focus) return;
  if (stories.editing) storiesFocusById('sty-body');
  else if (stories.gapOpen !== null) storiesFocusById('sty-gap-answer');
}

// The Stories view leaves the screen: nothing is sent, and the interview
// answer on screen is kept and saved.
function storiesHide() {
  storiesSourcesLeave();
  storiesStopPolling();
  const field = document.querySelector('#stories-body [data-sty-answer]');
  const turn = field ? field.getAttribute('data-sty-answer') : null;
  if (field) stories.answers.set(turn, field.value);
  const scope = turn && typeof storiesAnswerScope === 'function' ? storiesAnswerScope() : null;
  const ended = typeof storiesEndDictation === 'function' ? storiesEndDictation() : null;
  if (scope) Promise.resolve(ended).then(() => storiesSaveAnswer(turn, scope));
}

// ---- actions ----

function storiesHandleAct(act, el) {
  if (!act) return;
  if (storiesInboxAct(act, el) === true) return;
  const run = STORIES_ACTIONS[act];
  if (typeof run === 'function') run(el);
}

function storiesActOf(el) {
  return el ? el.getAttribute('data-sty-act') : null;
}

function storiesClick(e) {
  const t = e.target;
  if (!(t instanceof Element)) return;
  if (stories.screen === 'sources' && storiesInboxClick(e) === true) return;
  const rowAct = t.closest('[data-sty-row-act]');
  if (rowAct) return void storiesRowAct(rowAct);
  const tab = t.closest('[data-sty-tab]');
  if (tab) return void storiesOpen(tab.getAttribute('data-sty-tab'));
  const row = t.closest('.sty-row[data-id]');
  if (row && !t.closest('button, a, input, label')) return void storiesOpenStory(row.getAttribute('data-id'));
  const special = t.closest('[data-sty-gap], [data-sty-flag-keep], [data-sty-offer], [data-sty-sounds], [data-sty-voice]');
  if (special && typeof storiesSpecialClick === 'function' && storiesSpecialClick(special) === true) return;
  const named = t.closest('[data-sty-act]');
  if (named) {
    e.preventDefault();
    storiesHandleAct(storiesActOf(named), named);
  }
}

function storiesChange(e) {
  const t = e.target;
  if (!(t instanceof Element)) return;
  if (stories.screen === 'sources' && storiesInboxChange(e) === true) return;
  if (t.matches('[data-sty-src-prompts]')) {
    const c = stories.sources.consent;
    storiesSourcesConsent('PUT', { version: c ? c.current_version : undefined, capture_prompts: !!t.checked });
    return;
  }
  if (t.matches('[data-sty-claim]')) storiesToggleClaim(t.getAttribute('data-sty-claim'), !!t.checked);
}

function storiesInput(e) {
  const t = e.target;
  if (!(t instanceof Element)) return;
  if (t.id === 'sty-body') return void storiesQueueSave(t.value);
  if (t.hasAttribute('data-sty-answer')) return void stories.answers.set(t.getAttribute('data-sty-answer'), t.value);
  if (t.id === 'sty-gap-answer') return void (stories.gapDraft = t.value);
  if (t.id === 'sty-rewrite') return void (stories.rewriteDraft = t.value);
  if (t.id === 'sty-suggestion') return void (stories.suggestionDraft = t.value);
  if (stories.screen === 'sources') storiesInboxInput(e);
}

function storiesSubmit(e) {
  const form = e.target;
  if (!(form instanceof Element)) return;
  e.preventDefault();
  if (stories.screen === 'sources' && storiesInboxSubmit(e) === true) return;
  const kind = form.getAttribute('data-sty-form');
  if (kind === 'new') {
    const title = form.querySelector('[name="title"]');
    const notes = form.querySelector('[name="notes"]');
    storiesStart(title ? title.value : '', notes ? notes.value : '');
    return;
  }
  storiesFormSubmit(kind, form);
}

function storiesKey(e) {
  if (!storiesViewActive()) return;
  if (stories.screen === 'sources' && storiesInboxKey(e) === true) return;
  const row = e.target instanceof Element && e.target.matches('.sty-row[data-id]') ? e.target : null;
  if (row && (e.key === 'Enter' || e.key === ' ')) {
    e.preventDefault();
    storiesOpenStory(row.getAttribute('data-id'));
    return;
  }
  if (e.key !== 'Escape') return;
  if (stories.gapOpen !== null) {
    stories.gapOpen = null;
    stories.gapDraft = '';
    storiesRender();
  } else if (stories.rewriteOpen) {
    stories.rewriteOpen = false;
    stories.rewriteDraft = '';
    storiesRender();
  }
}

// ---- the 2-minute tick, events and wiring ----

function storiesTick() {
  if (!stories.enabled) return;
  storiesSourcesTick();
  storiesWeeklyCheck();
}

function storiesTrayOpen(target, withSeedForm) {
  if (!stories.enabled) {
    notify(STORIES_OFF_COPY, 'info');
    return;
  }
  if (withSeedForm) stories.sources.seedForm = true;
  storiesOpen(target);
}

function storiesSourcesOpenEvent(payload) {
  if (!stories.enabled) return;
  const id = typeof payload === 'string' && payload ? payload : null;
  stories.sources.focus = id;
  if (!id && !stories.sources.ready) return void storiesOpen('ideas');
  if (id) storiesRevealNote(id);
  storiesOpen('sources');
}

function storiesListen() {
  const on = (event, handler) =>
    bridgeListen(event, (p) => {
      try {
        handler(p);
      } catch (err) {
        console.error(err);
      }
    }).catch(() => {});
  on('capture-partial', (p) => p && typeof p === 'object' && storiesDictationPartial(p.text));
  on('tray-tell-story', () => storiesTrayOpen('new', false));
  on('tray-save-story-seed', () => storiesTrayOpen('sources', true));
  on('story-sources-agents', () => storiesAgentsReady());
  on('story-export-progress', (p) => storiesExportProgress(p));
  on('story-sources-open', (p) => storiesSourcesOpenEvent(p));
}

function storiesWire() {
  if (storiesWired) return;
  storiesWired = true;
  if (!stories.sources.inbox && typeof storiesInboxState === 'function') stories.sources.inbox = storiesInboxState();
  const tools = document.getElementById('lib-story-tools');
  if (tools) {
    tools.addEventListener('click', (e) => {
      const b = e.target instanceof Element ? e.target.closest('[data-stories]') : null;
      if (b) storiesOpen(b.getAttribute('data-stories'));
    });
  }
  const host = storiesHost();
  if (host) {
    host.addEventListener('click', storiesClick);
    host.addEventListener('change', storiesChange);
    host.addEventListener('input', storiesInput);
    host.addEventListener('submit', storiesSubmit);
    host.addEventListener('focusin', (e) => {
      if (stories.screen === 'sources') storiesInboxFocus(e);
    });
    host.addEventListener('focusout', (e) => {
      const t = e.target;
      if (!(t instanceof Element) || !t.hasAttribute('data-sty-answer')) return;
      if (stories.dictation || stories.dictationStarting) return;
      storiesSaveAnswer(t.getAttribute('data-sty-answer'));
    });
  }
  const toasts = document.getElementById('toasts');
  if (toasts) toasts.addEventListener('click', (e) => storiesInboxToastClick(e));
  document.addEventListener('keydown', storiesKey);
  storiesListen();
  setInterval(storiesTick, STORIES_TICK_MS);
  window.addEventListener('focus', () => {
    if (stories.enabled) storiesWeeklyCheck();
  });
  const redrawSources = () => {
    if (storiesSourcesRedrawable() === true) storiesRender();
  };
  window.addEventListener('online', redrawSources);
  window.addEventListener('offline', redrawSources);
}

registerView('stories', { show: () => storiesShow(), hide: () => storiesHide(), reset: () => storiesReset() });

document.addEventListener('DOMContentLoaded', storiesWire);
