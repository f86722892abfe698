'use strict';
// The docked Ask panel: questions to the service about all meetings, the
// open folder, the open series or the meeting on screen. Folder, series and
// all-meetings threads live in the page until the member leaves; the
// meeting's own Ask box moves in here and asks the meeting's chat.
// Everything answered is the service's or the assistant's text: it reaches
// the page only escaped or through the mini markdown, never as markup.

const ASK_TRIES = ['List my open to-dos', 'Summarize this week', 'What did we decide?', 'What’s still open from last time?'];
// Starters the service answers exactly, sent as a recipe key.
const ASK_TRY_RECIPE = { 'List my open to-dos': 'open_todos' };
const MEETING_ASK_RECIPES = ['What did we decide?', 'Write a TL;DR', 'Draft the follow-up email', 'What’s still open from last time?'];
const ASK_RECIPE_LOOK = {
  weekly_recap: ['sky', 'calendar'],
  decision_history: ['plum', 'branch'],
  recent_todos: ['amber', 'todo'],
  state_of_me: ['mint', 'person'],
};
const ASK_TINTS = ['sky', 'plum', 'amber', 'mint', 'coral'];
const ASK_PAST_MAX = 30;
const ASK_OPEN_KEY = 'tolm.ask_open';
const ASK_ICONS = {
  spark: '<path d="M12 3.5l1.7 4.8 4.8 1.7-4.8 1.7L12 16.5l-1.7-4.8L5.5 10l4.8-1.7z"/><path d="M18.5 15.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z"/>',
  star4: '<path d="M12 3.5l2 6.5 6.5 2-6.5 2-2 6.5-2-6.5-6.5-2 6.5-2z"/>',
  calendar: '<rect x="4" y="5" width="16" height="15" rx="3"/><path d="M4 10h16M9 3v4M15 3v4"/>',
  branch: '<circle cx="7" cy="5.5" r="2"/><circle cx="7" cy="18.5" r="2"/><circle cx="17" cy="8.5" r="2"/><path d="M7 7.5v9M17 10.5c0 4-10 2.5-10 6"/>',
  todo: '<rect x="4" y="4" width="16" height="16" rx="4"/><path d="M8.5 12.2l2.4 2.4 4.6-5"/>',
  person: '<circle cx="12" cy="8.5" r="3.5"/><path d="M5 20a7 7 0 0 1 14 0"/>',
  clock: '<circle cx="12" cy="12" r="8"/><path d="M12 7.5V12l3 2"/>',
  compose: '<path d="M5 19l1-4L16 5l3 3L9 18z"/><path d="M14 7l3 3"/>',
  close: '<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>',
  send: '<path d="M12 19V5M6 11l6-6 6 6"/>',
  chevron: '<path d="M9.5 6l6 6-6 6"/>',
  down: '<path d="M7 10l5 5 5-5"/>',
  check: '<path d="M6 12.5l4 4 8-9"/>',
};
const ASK_RECIPES_HEAD = '<div class="ap-rhead"><span class="ap-rhead-title">Recipes</span><span class="ap-rhead-or">or type <span class="kcap">/</span></span></div>';

let askOpen = false;
let askScope = { kind: 'all' };
let askOrigin = { kind: 'all' };
let askThreads = new Map();
let askPast = [];
let askGen = 0;
let askNoteBusy = false;
let askNoteSeq = 0;
let askRestoreTried = false;
let askEscAccountOpen = false;

function askIcon(name) {
  return '<svg class="i" viewBox="0 0 24 24" aria-hidden="true">' + (ASK_ICONS[name] || '') + '</svg>';
}

function askEls() {
  const panel = document.getElementById('ask-panel');
  const q = (id) => document.getElementById(id);
  return {
    panel,
    scopeBtn: q('ask-scope'),
    scopeLabel: q('ask-scope-label'),
    scopeMenu: q('ask-scope-menu'),
    pastBtn: q('ask-past-btn'),
    pastMenu: q('ask-past-menu'),
    body: q('ask-body'),
    empty: q('ask-empty'),
    thread: q('ask-thread'),
    meeting: q('ask-meeting'),
    meetingFoot: q('ask-meeting-foot'),
    form: q('ask-form'),
    input: q('ask-input'),
    send: q('ask-send'),
  };
}

function sessionFlag(value) {
  try {
    if (value === undefined) return window.sessionStorage.getItem(ASK_OPEN_KEY);
    window.sessionStorage.setItem(ASK_OPEN_KEY, value);
  } catch (_) {}
  return null;
}

// The system's zone name, or nothing when the formatter cannot say.
function localTimezone() {
  try {
    const tz = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    return typeof tz === 'string' && tz ? tz : undefined;
  } catch (_) {
    return undefined;
  }
}

function askSourceDate(iso) {
  if (typeof iso !== 'string' || !iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
}

// ---- scope ----

function askScopeKey(scope) {
  const s = scope || askScope;
  return s.kind === 'all' ? 'all' : s.kind + ':' + s.id;
}

function askScopeLabel(scope) {
  const s = scope || askScope;
  if (s.kind === 'meeting') return 'This meeting';
  if (s.kind === 'folder') return s.name || 'This folder';
  if (s.kind === 'series') return s.name || 'This series';
  return 'All meetings';
}

function askScopeWords(scope) {
  if (scope.kind === 'folder') return 'this folder';
  if (scope.kind === 'series') return 'this series';
  return 'your meetings';
}

function meetingAskBox() {
  const col = document.getElementById('ask-meeting');
  return col ? col.querySelector('#detail-ask') : null;
}

function screenAskScope() {
  const view = typeof currentView !== 'undefined' ? currentView : '';
  if (view === 'detail' && typeof detailMeetingId !== 'undefined' && detailMeetingId !== null && meetingAskBox()) {
    return { kind: 'meeting', id: String(detailMeetingId) };
  }
  if (view === 'folder' && typeof folderCurrent !== 'undefined' && folderCurrent && folderCurrent.folder && folderCurrent.folder.id != null) {
    const f = folderCurrent.folder;
    return { kind: 'folder', id: f.id, name: typeof f.name === 'string' && f.name ? f.name : '' };
  }
  if (view === 'series' && typeof seriesHubData !== 'undefined' && seriesHubData && seriesHubData.can_ask === true && typeof seriesHubId !== 'undefined' && seriesHubId) {
    return { kind: 'series', id: seriesHubId, name: typeof seriesHubData.title === 'string' && seriesHubData.title ? seriesHubData.title : '' };
  }
  return { kind: 'all' };
}

function askThread(key) {
  let t = askThreads.get(key);
  if (!t) {
    t = [];
    askThreads.set(key, t);
  }
  return t;
}

function capFirst(text) {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

function askReadingLine(scope) {
  if (scope.kind === 'folder') return 'Reading this folder';
  if (scope.kind === 'series') return 'Reading this series';
  return 'Reading your meetings';
}

function rememberPast(entry) {
  askPast.unshift(entry);
  if (askPast.length > ASK_PAST_MAX) askPast.length = ASK_PAST_MAX;
}

// The answer painted only while its thread is the one on show: a sign-out,
// a new question or a scope change meanwhile leaves it unseen.
function repaintIfShown(key, thread) {
  if (askOpen && askScopeKey(askScope) === key && askThreads.get(key) === thread) renderAskPanel();
}

// ---- open, close, follow the screen ----

function syncAskPills() {
  document.querySelectorAll('[data-ask-toggle]').forEach((b) => {
    b.setAttribute('aria-pressed', askOpen ? 'true' : 'false');
    b.setAttribute('aria-controls', 'ask-panel');
    b.setAttribute('title', 'Ask tolm (⌘J)');
    if (!b.querySelector('.kcap')) b.insertAdjacentHTML('beforeend', '<span class="kcap ask-kcap">⌘J</span>');
  });
}

function askPillHtml() {
  return (
    '<button type="button" class="gpill ask-pill" data-ask-toggle title="Ask tolm (⌘J)" aria-controls="ask-panel" aria-pressed="' + (askOpen ? 'true' : 'false') + '">' +
    askIcon('spark') + '<span class="label">Ask</span><span class="kcap ask-kcap">⌘J</span></button>'
  );
}

function focusAskInput() {
  const input = document.getElementById(askScope.kind === 'meeting' && meetingAskBox() ? 'chat-q' : 'ask-input');
  if (input && typeof input.focus === 'function') input.focus();
}

function setAskOpen(open, opts) {
  const focus = !opts || opts.focus !== false;
  const els = askEls();
  if (!els.panel) return;
  if (open) {
    if (!getToken()) return;
    askOrigin = screenAskScope();
    askScope = askOrigin;
    askOpen = true;
    els.panel.hidden = false;
    document.getElementById('app')?.classList.add('ask-open');
    sessionFlag('1');
    syncAskPills();
    closeAskMenus();
    renderAskPanel();
    if (focus) focusAskInput();
    telemetry('desktop_ask_panel_opened', { scope: askScope.kind });
    return;
  }
  askOpen = false;
  els.panel.hidden = true;
  document.getElementById('app')?.classList.remove('ask-open');
  sessionFlag('0');
  syncAskPills();
  closeAskMenus();
}

function toggleAsk() {
  setAskOpen(!askOpen);
}

// Opened from elsewhere (the search dropdown): focus only when asked to.
function openAskPanel(focus) {
  if (!askOpen) setAskOpen(true, { focus: focus !== false });
  else if (focus !== false) focusAskInput();
}

// A reload in the same run reopens the panel, once the member is known.
function restoreAskOpen() {
  if (askRestoreTried) return;
  askRestoreTried = true;
  if (sessionFlag() === '1' && !askOpen && getToken()) setAskOpen(true, { focus: false });
}

function askFollowView() {
  syncAskPills();
  if (!askOpen) return;
  const screen = screenAskScope();
  if (askScopeKey(screen) !== askScopeKey(askOrigin)) {
    askOrigin = screen;
    askScope = screen;
  } else {
    // The same screen repainting: the member's own pick stays.
    const followed = askScopeKey(askScope) === askScopeKey(askOrigin);
    askOrigin = screen;
    if (followed) askScope = screen;
  }
  renderAskPanel();
}

// ---- asking ----

async function askSend(text, opts) {
  const recipe = opts && typeof opts.recipe === 'string' ? opts.recipe : '';
  const raw = String(text == null ? '' : text).trim();
  if (!raw || askScope.kind === 'meeting') return;
  const scope = Object.assign({}, askScope);
  const key = askScopeKey(scope);
  const thread = askThread(key);
  const last = thread[thread.length - 1];
  if (!recipe && last && last.status === 'done' && last.run && last.run.id != null && last.run.id !== '') {
    return askFollowRun(key, thread, last, raw);
  }
  const turn = { q: capFirst(raw), status: 'thinking', reading: askReadingLine(scope) };
  thread.push(turn);
  rememberPast({ question: raw, scope, label: askScopeLabel(scope) });
  renderAskPanel();
  telemetry('desktop_ask_across', { scope: scope.kind });
  const body = {};
  const tz = localTimezone();
  if (tz) body.timezone = tz;
  const k = recipe || (Object.prototype.hasOwnProperty.call(ASK_TRY_RECIPE, raw) ? ASK_TRY_RECIPE[raw] : '');
  if (k) body.recipe = k;
  else body.question = raw;
  if (scope.kind === 'folder') body.folder_id = scope.id;
  if (scope.kind === 'series') body.series_id = scope.id;
  const gen = askGen;
  let status = 0;
  let reply = null;
  try {
    const res = await apiCall('POST', ['ask'], body, undefined, API_AI_TIMEOUT_MS);
    status = res.status;
    if (res.ok) reply = await readJson(res);
  } catch (_) {
    status = 0;
  }
  if (gen !== askGen) return;
  turn.status = 'done';
  if (!reply || typeof reply.answer !== 'string') {
    turn.error =
      status === 429 ? 'That’s a lot of questions at once. Try again shortly.' : status === 0 ? 'You’re offline. Reconnect to ask.' : 'Couldn’t answer just now. Try again in a moment.';
  } else {
    const lead = typeof reply.lead === 'string' ? reply.lead.trim() : '';
    if (lead) {
      turn.lead = lead;
      turn.body = reply.answer;
    } else {
      const split = askSplitLead(reply.answer);
      turn.lead = split.lead;
      turn.body = split.body;
    }
    turn.sources = Array.isArray(reply.citations) ? reply.citations.filter((c) => c && typeof c === 'object') : [];
    turn.next = (Array.isArray(reply.follow_ups) ? reply.follow_ups : []).filter((s) => typeof s === 'string' && s.trim()).slice(0, 2);
  }
  repaintIfShown(key, thread);
}

// The answer's first sentence as its lead, when the first line has one of
// 9 to 201 characters; a list line has none.
function askSplitLead(answer) {
  const text = String(answer == null ? '' : answer).trim();
  const nl = text.indexOf('\n');
  const first = nl === -1 ? text : text.slice(0, nl);
  const rest = nl === -1 ? '' : text.slice(nl + 1);
  if (/^(?:[-*•]|\d+[.)])\s/.test(first)) return { lead: '', body: text };
  const ends = /[.!?](?=\s|$)/g;
  let cut = -1;
  let m;
  while ((m = ends.exec(first))) {
    const len = m.index + 1;
    if (len > 201) break;
    if (len >= 9) {
      cut = len;
      break;
    }
  }
  if (cut === -1) return { lead: '', body: text };
  return { lead: first.slice(0, cut).replace(/\*\*/g, '').trim(), body: (first.slice(cut) + (rest ? '\n' + rest : '')).trim() };
}

function askTarget(scope) {
  if (scope.kind === 'folder') return { folder_id: scope.id };
  if (scope.kind === 'series') return { series_id: scope.id };
  return {};
}

async function runRecipeAsk(recipe) {
  if (!recipe || !recipe.key || askScope.kind === 'meeting') return;
  const scope = Object.assign({}, askScope);
  const key = askScopeKey(scope);
  const thread = askThread(key);
  const name = recipe.name || 'Recipe';
  const turn = { q: '/' + name, status: 'thinking', reading: askReadingLine(scope) };
  thread.push(turn);
  rememberPast({ question: '/' + name, recipe: { key: recipe.key, name }, scope, label: askScopeLabel(scope) });
  renderAskPanel();
  const gen = recipesGen;
  const out = await runRecipe(recipe.key, askTarget(scope));
  if (gen !== recipesGen) return;
  turn.status = 'done';
  if (out.run) turn.run = out.run;
  else turn.error = out.error;
  repaintIfShown(key, thread);
}

// "/name" typed in the search dropdown: the best cached match runs here.
function runRecipeCommand(text) {
  const q = String(text || '');
  if (!RECIPE_SLASH.test(q)) return false;
  const list = cachedRecipes('across') || [];
  const want = q.slice(1).trim().toLowerCase();
  const r = list.find((x) => x.name.toLowerCase() === want) || recipeMatches(list, q)[0];
  if (!r) return false;
  runRecipeAsk(r);
  return true;
}

async function askFollowRun(key, thread, earlier, question) {
  const pending = { q: capFirst(question), status: 'thinking', reading: 'Thinking' };
  thread.push(pending);
  renderAskPanel();
  const body = { question };
  const tz = localTimezone();
  if (tz) body.timezone = tz;
  const gen = recipesGen;
  const out = await recipeRequest(['recipes', 'runs', earlier.run.id, 'follow-up'], body);
  if (gen !== recipesGen) return;
  if (out.run) {
    const i = thread.indexOf(pending);
    if (i !== -1) thread.splice(i, 1);
    earlier.run = out.run;
  } else {
    pending.status = 'done';
    pending.error = out.error;
  }
  repaintIfShown(key, thread);
}

async function saveAskTurn(turn, btn) {
  if (!turn || !turn.run || turn.run.id == null || turn.saved) return;
  if (btn) btn.disabled = true;
  const key = askScopeKey(askScope);
  const thread = askThreads.get(key);
  const gen = recipesGen;
  let status = 0;
  let body = {};
  try {
    const res = await apiCall('POST', ['recipes', 'runs', turn.run.id, 'save-to-notes'], {});
    status = res.status;
    body = await readJson(res);
  } catch (_) {
    status = 0;
  }
  if (gen !== recipesGen) return;
  if (status >= 200 && status < 300) {
    turn.saved = true;
    repaintIfShown(key, thread);
    notify('Saved to My notes.', 'info');
    return;
  }
  if (btn) btn.disabled = false;
  notifyError(recipeErrorText(status, body));
}

function askTurnText(turn) {
  if (turn.run) {
    const r = turn.run;
    const body = typeof r.body_markdown === 'string' && r.body_markdown ? r.body_markdown : typeof r.text === 'string' ? r.text : '';
    return [typeof r.email_subject === 'string' && r.email_subject ? 'Subject: ' + r.email_subject : '', body].filter(Boolean).join('\n\n');
  }
  return [turn.lead || '', turn.body || ''].filter(Boolean).join('\n\n');
}

async function copyAskTurn(turn, btn) {
  if (!turn) return;
  const ok = typeof copyText === 'function' ? await copyText(askTurnText(turn)) : false;
  if (!ok) {
    notify('Couldn’t copy that. Select the text instead.', 'error');
    return;
  }
  if (!btn) return;
  btn.textContent = 'Copied';
  setTimeout(() => {
    if (btn.isConnected) btn.textContent = 'Copy';
  }, 1500);
}

// ---- painting ----

function askCitesHtml(list, cls) {
  if (!Array.isArray(list) || !list.length) return '';
  const cards = list
    .filter((c) => c && typeof c === 'object')
    .map((c) => {
      const id = c.meeting_id !== undefined && c.meeting_id !== null && c.meeting_id !== '' ? String(c.meeting_id) : '';
      const inner =
        '<span class="ap-cite-top"><span class="ap-cite-title ask-cite-title" data-verbatim>' + escapeHtml(c.title || 'Untitled meeting') + '</span>' +
        '<span class="ap-cite-date">' + escapeHtml(askSourceDate(c.date)) + '</span></span>' +
        (c.snippet ? '<span class="ap-cite-snip" data-verbatim>' + escapeHtml(c.snippet) + '</span>' : '');
      return id
        ? '<button type="button" class="ap-cite" data-ask-cite="' + escapeHtml(id) + '">' + inner + '</button>'
        : '<div class="ap-cite">' + inner + '</div>';
    });
  const n = cards.length;
  if (!n) return '';
  return '<div class="ap-from ' + (cls || '') + '"><span class="ap-label">From</span><span class="ap-from-n">' + (n === 1 ? '1 meeting' : n + ' meetings') + '</span></div><div class="ap-cites">' + cards.join('') + '</div>';
}

function askTurnHtml(turn, i) {
  let html = '<div class="ap-turn" data-turn="' + i + '"><div class="ap-q-row"><div class="ap-q" data-verbatim>' + escapeHtml(turn.q) + '</div></div>';
  if (turn.status === 'thinking') {
    html += '<div class="ap-thinking" role="status"><span class="ap-dots" aria-hidden="true"><i></i><i></i><i></i></span><span>' + escapeHtml(turn.reading || 'Reading your meetings') + '</span></div>';
  } else if (turn.error) {
    html += '<div class="ap-error" role="alert" data-verbatim>' + escapeHtml(turn.error) + '</div>';
  } else if (turn.run) {
    html += recipeRunHtml(turn.run, 'ask', { close: false, follow: false });
    const saved = !!turn.saved;
    html += '<div class="ap-actions"><button type="button" class="ap-act" data-ask-copy>Copy</button>' +
      (turn.run.id != null && turn.run.id !== ''
        ? '<button type="button" class="ap-act" data-ask-save' + (saved ? ' disabled>' + askIcon('check') + 'Saved to My notes' : '>Save to My notes') + '</button>'
        : '') + '</div>';
  } else {
    html += '<div class="ap-answer ask-answer" data-verbatim>' + (turn.lead ? '<p class="ap-lead">' + escapeHtml(turn.lead) + '</p>' : '') + miniMarkdown(turn.body || '') + '</div>';
    html += askCitesHtml(turn.sources);
    html += '<div class="ap-actions"><button type="button" class="ap-act" data-ask-copy>Copy</button></div>';
    if (turn.next && turn.next.length) {
      html += '<div class="ap-label">Ask next</div><div class="ap-chips">' +
        turn.next.map((s) => '<button type="button" class="ap-chip" data-ask-next data-verbatim>' + escapeHtml(s) + '</button>').join('') + '</div>';
    }
  }
  return html + '</div>';
}

function askEmptyHtml(scope) {
  return (
    '<div class="ap-hero"><span class="ap-hero-tile" aria-hidden="true">' + askIcon('spark') + '</span>' +
    '<h3 class="ap-hero-title">Ask about ' + askScopeWords(scope) + '</h3><p class="ap-hero-sub">Every answer links to the meetings it came from.</p></div>' +
    '<div class="ap-label">Try asking</div><div class="ap-chips">' +
    ASK_TRIES.map((t) => '<button type="button" class="ap-chip" data-ask-try>' + escapeHtml(t) + '</button>').join('') + '</div>' +
    '<div class="ap-recipes" id="ask-recipes" hidden></div>'
  );
}

function askRecipeRowsHtml(list, box) {
  const rows = orderRecipes(list).slice(0, RECIPE_CHIPS_MAX);
  if (!rows.length) return '';
  return (
    '<div class="ap-rows well">' +
    rows
      .map((r, i) => {
        const look = ASK_RECIPE_LOOK[r.key] || [ASK_TINTS[i % ASK_TINTS.length], 'star4'];
        const desc = typeof r.description === 'string' ? r.description : '';
        return (
          '<button type="button" class="ap-recipe" data-run-recipe="' + escapeHtml(r.key) + '" data-recipe-name="' + escapeHtml(r.name) + '" data-recipe-scope="' + escapeHtml(box) + '">' +
          '<span class="ap-rtile tint-' + look[0] + '" aria-hidden="true">' + askIcon(look[1]) + '</span>' +
          '<span class="ap-rtext"><span class="ap-recipe-name">' + escapeHtml(r.name) + '</span>' + (desc ? '<span class="ap-recipe-desc">' + escapeHtml(desc) + '</span>' : '') + '</span>' +
          '<span class="ap-rchev" aria-hidden="true">' + askIcon('chevron') + '</span></button>'
        );
      })
      .join('') +
    '</div>'
  );
}

function paintAskRecipes(list) {
  const box = document.getElementById('ask-recipes');
  if (!box) return;
  const rows = askRecipeRowsHtml(list || [], 'ask');
  box.innerHTML = rows ? ASK_RECIPES_HEAD + rows : '';
  box.hidden = !rows;
}

function syncAskSend(input, send) {
  if (!input || !send) return;
  send.classList.toggle('has-text', !!input.value.trim());
}

function renderAskPanel() {
  const els = askEls();
  if (!els.panel || !els.thread) return;
  if (els.scopeLabel) els.scopeLabel.textContent = askScopeLabel(askScope);
  const meetingMode = askScope.kind === 'meeting' && !!meetingAskBox();
  els.meeting.hidden = !meetingMode;
  els.meetingFoot.hidden = !meetingMode;
  els.thread.hidden = meetingMode;
  els.form.hidden = meetingMode;
  if (meetingMode) {
    els.empty.hidden = true;
    return;
  }
  const thread = askThreads.get(askScopeKey(askScope)) || [];
  if (!thread.length) {
    els.empty.hidden = false;
    els.empty.innerHTML = askEmptyHtml(askScope);
    els.thread.innerHTML = '';
    const cached = cachedRecipes('across');
    if (cached) paintAskRecipes(cached);
    else loadRecipes('across').then((list) => paintAskRecipes(list));
  } else {
    els.empty.hidden = true;
    els.empty.innerHTML = '';
    els.thread.innerHTML = thread.map(askTurnHtml).join('');
  }
  els.input.placeholder = thread.length ? 'Ask a follow-up…' : 'Ask about ' + askScopeWords(askScope) + '…';
  syncAskSend(els.input, els.send);
  if (thread.length && els.body) els.body.scrollTop = els.body.scrollHeight;
}

// ---- menus ----

function closeAskMenus() {
  const els = askEls();
  [[els.scopeMenu, els.scopeBtn], [els.pastMenu, els.pastBtn]].forEach(([menu, btn]) => {
    if (menu) menu.hidden = true;
    if (btn) btn.setAttribute('aria-expanded', 'false');
  });
}

function askMenuOpen() {
  const els = askEls();
  return (!!els.scopeMenu && !els.scopeMenu.hidden) || (!!els.pastMenu && !els.pastMenu.hidden);
}

function paintScopeMenu(menu) {
  const options = [{ kind: 'all' }];
  if (askOrigin.kind !== 'all') options.push(askOrigin);
  const cur = askScopeKey(askScope);
  menu.innerHTML = options
    .map((s, i) => {
      const on = askScopeKey(s) === cur;
      return '<button type="button" class="ap-menu-row" role="menuitemradio" aria-checked="' + (on ? 'true' : 'false') + '" data-ask-scope-pick="' + i + '">' +
        '<span class="ap-menu-text" data-verbatim>' + escapeHtml(askScopeLabel(s)) + '</span>' + (on ? askIcon('check') : '') + '</button>';
    })
    .join('');
}

function paintPastMenu(menu) {
  if (!askPast.length) {
    menu.innerHTML = '<p class="ap-menu-empty">Questions you ask show up here.</p>';
    return;
  }
  menu.innerHTML = askPast
    .map((p, i) => '<button type="button" class="ap-menu-row ap-past-row" role="menuitem" data-ask-past="' + i + '"><span class="ap-menu-text" data-verbatim>' + escapeHtml(p.question) + '</span>' +
      '<span class="ap-past-scope" data-verbatim>' + escapeHtml(p.label) + '</span></button>')
    .join('');
}

function toggleAskMenu(which) {
  const els = askEls();
  const menu = which === 'scope' ? els.scopeMenu : els.pastMenu;
  const btn = which === 'scope' ? els.scopeBtn : els.pastBtn;
  if (!menu) return;
  const opening = menu.hidden;
  closeAskMenus();
  if (!opening) return;
  if (which === 'scope') paintScopeMenu(menu);
  else paintPastMenu(menu);
  menu.hidden = false;
  if (btn) btn.setAttribute('aria-expanded', 'true');
}

function pickPast(i) {
  const p = askPast[i];
  closeAskMenus();
  if (!p) return;
  if (askScope.kind === 'meeting') {
    const input = document.getElementById('chat-q');
    if (!input) return;
    input.value = p.question;
    input.focus();
    syncAskSend(input, document.getElementById('chat-send'));
    return;
  }
  if (p.recipe) runRecipeAsk(p.recipe);
  else askSend(p.question);
}

function newAskQuestion() {
  closeAskMenus();
  if (askScope.kind === 'meeting') {
    const box = meetingAskBox();
    const th = box && box.querySelector('#chat-thread');
    if (th) th.innerHTML = '';
  } else {
    askThreads.set(askScopeKey(askScope), []);
  }
  renderAskPanel();
  focusAskInput();
}

// ---- the meeting's Ask box ----

function askRecipesHtml(questions, inputId) {
  const list = Array.isArray(questions) ? questions : [];
  if (!list.length) return '';
  return '<div class="ap-chips" role="group" aria-label="Suggested questions">' +
    list.map((q) => '<button type="button" class="ap-chip recipe-chip" data-recipe-for="' + escapeHtml(inputId) + '">' + escapeHtml(q) + '</button>').join('') + '</div>';
}

function runAskRecipe(chip) {
  if (!chip || chip.disabled) return;
  const input = document.getElementById(chip.getAttribute('data-recipe-for') || '');
  if (!input) return;
  input.value = chip.textContent.trim();
  input.dispatchEvent(new Event('input', { bubbles: true }));
  const form = input.form;
  if (!form) return;
  if (typeof form.requestSubmit === 'function') form.requestSubmit();
  else form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
}

function chatWordFix(message) {
  if (!message || !message.word_fix || typeof message.word_fix !== 'object') return '';
  return typeof chatWordFixHtml === 'function' ? chatWordFixHtml(message) : '';
}

function chatThreadHtml(chat) {
  return (Array.isArray(chat) ? chat : [])
    .filter((m) => m && typeof m === 'object')
    .map((m) => m.role === 'assistant'
      ? '<div class="chat-turn chat-a" data-verbatim>' + miniMarkdown(typeof m.body === 'string' ? m.body : '') + chatWordFix(m) + '</div>'
      : '<div class="chat-turn chat-q" data-verbatim>' + escapeHtml(typeof m.body === 'string' ? m.body : '') + '</div>')
    .join('');
}

function setMeetingAskBusy(busy) {
  askNoteBusy = !!busy;
  const send = document.getElementById('chat-send');
  if (send) send.disabled = askNoteBusy;
  const box = document.getElementById('detail-ask');
  if (!box) return;
  box.querySelectorAll('.recipe-chip, [data-run-recipe]').forEach((b) => {
    b.disabled = askNoteBusy;
  });
}

function chatScrollEnd() {
  const th = document.getElementById('chat-thread');
  if (th) th.scrollTop = th.scrollHeight;
  const body = document.getElementById('ask-body');
  if (body) body.scrollTop = body.scrollHeight;
}

// A question and a waiting answer bubble; the answer is found again by its
// mark, so a re-open of the same meeting that copied the thread still gets it.
function appendChatExchange(question) {
  const th = document.getElementById('chat-thread');
  if (!th) return null;
  const n = String(++askNoteSeq);
  th.insertAdjacentHTML('beforeend', '<div class="chat-turn chat-q" data-verbatim>' + escapeHtml(question) + '</div><div class="chat-turn chat-a" data-verbatim data-chat-pending="' + n + '">…</div>');
  chatScrollEnd();
  return n;
}

function settleChatAnswer(n, html, isError) {
  const bubble = document.querySelector('[data-chat-pending="' + n + '"]');
  if (bubble) {
    bubble.removeAttribute('data-chat-pending');
    bubble.classList.toggle('chat-error', !!isError);
    bubble.innerHTML = html;
  }
  setMeetingAskBusy(false);
  chatScrollEnd();
}

async function askNote(id) {
  const input = document.getElementById('chat-q');
  const text = input ? input.value.trim() : '';
  if (!text || askNoteBusy || id === undefined || id === null || id === '') return;
  if (!document.getElementById('chat-thread')) return;
  setMeetingAskBusy(true);
  input.value = '';
  syncAskSend(input, document.getElementById('chat-send'));
  const n = appendChatExchange(text);
  const gen = askGen;
  const body = { question: text };
  const tz = localTimezone();
  if (tz) body.timezone = tz;
  let html;
  let failed = true;
  try {
    const res = await apiCall('POST', ['meetings', id, 'chat'], body, undefined, API_AI_TIMEOUT_MS);
    if (res.ok) {
      const b = await readJson(res);
      html = miniMarkdown(typeof b.answer === 'string' && b.answer.trim() ? b.answer : 'No answer.') + chatWordFix({ id: b.message_id, message_id: b.message_id, word_fix: b.word_fix });
      failed = false;
    } else {
      html = escapeHtml(res.status === 429 ? 'A lot of questions at once — try again shortly.' : 'Couldn’t answer just now.');
    }
  } catch (_) {
    html = escapeHtml('Offline — reconnect to ask.');
  }
  if (gen !== askGen) return;
  settleChatAnswer(n, html, failed);
}

// The meeting page's submit: a "/" recipe first, the recap's change mode
// when it is on, else a question to the meeting's chat.
function meetingAskSubmit(id) {
  const input = document.getElementById('chat-q');
  if (!input || !input.value.trim()) return;
  if (recipePickerTakeSubmit(input, (r) => runRecipeInMeeting(id, r))) return;
  const box = document.getElementById('detail-ask');
  if (box && box.getAttribute('data-ask-mode') === 'change' && fnExists('proposeRecapChange')) {
    callIf('proposeRecapChange', id);
    return;
  }
  askNote(id);
}

function mountMeetingAsk(id) {
  const els = askEls();
  if (!els.meeting) return;
  const fresh = Array.from(document.querySelectorAll('#detail-ask')).find((b) => !els.meeting.contains(b));
  if (fresh) {
    els.meeting.innerHTML = '';
    els.meeting.appendChild(fresh);
    // The form stays below the scrolling thread, outside it.
    els.meetingFoot.innerHTML = '';
    const form = fresh.querySelector('#chat-form');
    if (form) els.meetingFoot.appendChild(form);
    fresh.setAttribute('data-meeting-id', String(id));
    const input = els.meetingFoot.querySelector('#chat-q');
    const send = els.meetingFoot.querySelector('#chat-send');
    if (input) {
      input.addEventListener('input', () => syncAskSend(input, send));
      syncAskSend(input, send);
      wireRecipePicker(input, { moment: recipeMeetingKey(id), onPick: (r) => runRecipeInMeeting(id, r) });
    }
    fillRecipeSlots(fresh);
    setMeetingAskBusy(askNoteBusy);
  }
  askFollowView();
}

// ---- reset and wiring ----

function resetAskState() {
  askGen += 1;
  askThreads = new Map();
  askPast = [];
  askScope = { kind: 'all' };
  askOrigin = { kind: 'all' };
  askNoteBusy = false;
  closeAskMenus();
  const els = askEls();
  if (els.thread) els.thread.innerHTML = '';
  if (els.empty) els.empty.innerHTML = '';
  if (els.meeting) els.meeting.innerHTML = '';
  if (els.meetingFoot) els.meetingFoot.innerHTML = '';
  if (els.input) els.input.value = '';
  if (askOpen) setAskOpen(false);
}

function askPanelHtml() {
  return (
    '<div class="ap-head">' +
    '<span class="ap-tile" aria-hidden="true">' + askIcon('spark') + '</span>' +
    '<h2 class="ap-title" id="ask-title" aria-label="Ask tolm">Ask tolm</h2>' +
    '<button type="button" class="ap-scope" id="ask-scope" title="What tolm reads" aria-haspopup="menu" aria-expanded="false" aria-controls="ask-scope-menu"><span class="ap-scope-label" id="ask-scope-label" data-verbatim>All meetings</span>' + askIcon('down') + '</button>' +
    '<span class="ap-spacer"></span>' +
    '<button type="button" class="ap-btn" id="ask-past-btn" title="Past questions" aria-label="Past questions" aria-haspopup="menu" aria-expanded="false" aria-controls="ask-past-menu">' + askIcon('clock') + '</button>' +
    '<button type="button" class="ap-btn" id="ask-new" title="New question" aria-label="New question">' + askIcon('compose') + '</button>' +
    '<button type="button" class="ap-btn" id="ask-close" title="Close (esc)" aria-label="Close">' + askIcon('close') + '</button>' +
    '<div class="ap-menu" id="ask-scope-menu" role="menu" aria-label="What tolm reads" hidden></div>' +
    '<div class="ap-menu ap-menu-past" id="ask-past-menu" role="menu" aria-label="Past questions" hidden></div>' +
    '</div>' +
    '<div class="ap-body" id="ask-body" role="log" aria-label="Your questions and tolm’s answers" aria-live="polite">' +
    '<div class="ap-empty" id="ask-empty"></div><div class="ap-thread" id="ask-thread"></div><div class="ap-meeting" id="ask-meeting" hidden></div></div>' +
    '<div class="ap-mfoot" id="ask-meeting-foot" hidden></div>' +
    '<form class="ap-foot" id="ask-form" autocomplete="off"><div class="ap-inputpill">' +
    '<input id="ask-input" maxlength="1000" aria-label="Ask tolm" placeholder="Ask about your meetings…"><span class="kcap">/</span>' +
    '<button type="submit" class="ap-send" id="ask-send" aria-label="Ask">' + askIcon('send') + '</button></div></form>'
  );
}

function askPanelClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  if (!t.closest('.ap-menu, #ask-scope, #ask-past-btn')) closeAskMenus();
  if (t.closest('#ask-scope')) return toggleAskMenu('scope');
  if (t.closest('#ask-past-btn')) return toggleAskMenu('past');
  if (t.closest('#ask-new')) return newAskQuestion();
  if (t.closest('#ask-close')) return setAskOpen(false);
  const pick = t.closest('[data-ask-scope-pick]');
  if (pick) {
    askScope = pick.getAttribute('data-ask-scope-pick') === '0' ? { kind: 'all' } : askOrigin;
    closeAskMenus();
    renderAskPanel();
    return;
  }
  const past = t.closest('[data-ask-past]');
  if (past) return pickPast(Number(past.getAttribute('data-ask-past')));
  const chip = t.closest('[data-ask-try], [data-ask-next]');
  if (chip) return void askSend(chip.textContent);
  const cite = t.closest('[data-ask-cite]');
  if (cite) return void openCapture(cite.getAttribute('data-ask-cite'));
  const turnEl = t.closest('[data-turn]');
  const thread = askThreads.get(askScopeKey(askScope)) || [];
  const turn = turnEl ? thread[Number(turnEl.getAttribute('data-turn'))] : null;
  const copy = t.closest('[data-ask-copy]');
  if (copy && turn) return void copyAskTurn(turn, copy);
  const save = t.closest('[data-ask-save]');
  if (save && turn && !save.disabled) return void saveAskTurn(turn, save);
}

let askPanelWired = false;
function wireAskPanel() {
  const panel = document.getElementById('ask-panel');
  if (!panel || askPanelWired) return;
  askPanelWired = true;
  panel.setAttribute('aria-labelledby', 'ask-title');
  panel.innerHTML = askPanelHtml();
  const els = askEls();
  panel.addEventListener('click', askPanelClick);
  els.input.addEventListener('input', () => syncAskSend(els.input, els.send));
  els.form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (recipePickerTakeSubmit(els.input, runRecipeAsk)) return;
    const text = els.input.value;
    els.input.value = '';
    syncAskSend(els.input, els.send);
    askSend(text);
  });
  wireRecipePicker(els.input, { moment: 'across', onPick: runRecipeAsk });
  document.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    const toggle = t && t.closest('[data-ask-toggle]');
    if (toggle) {
      e.preventDefault();
      toggleAsk();
      return;
    }
    if (t && !panel.contains(t)) closeAskMenus();
  });
  // The account menu closes on the same Escape; note whether it was open.
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') askEscAccountOpen = typeof accountMenuOpen === 'function' && accountMenuOpen();
  }, true);
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !askOpen || e.defaultPrevented) return;
    if (typeof searchOpen === 'function' && searchOpen()) return;
    if (askMenuOpen() || document.querySelector('.overlay:not([hidden])')) {
      closeAskMenus();
      return;
    }
    if (askEscAccountOpen) return;
    setAskOpen(false);
  });
  syncAskPills();
}
