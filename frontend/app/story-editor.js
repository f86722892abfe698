'use strict';
// One story: the service's snapshot drawn by mode, the story's actions, the
// autosave of the text being edited with its version check, the choice
// between two versions after a conflict, readiness and posting. The page
// keeps only what the member is in the middle of; the service holds the rest.

const STORIES_POLL_MS = 3000;
// A refused poll is asked again after 3, 6, 12 and 24 s; the fifth refusal
// in a row stops the poll and says so (any action or reopening starts it again).
const STORIES_POLL_TRIES = 5;
const STORIES_SAVE_DEBOUNCE_MS = 1500;
const STORIES_COUNTED_KINDS = ['gaps', 'claims', 'notes', 'blocks'];
const STORIES_SAVABLE_STATES = ['draft', 'ready', 'posted_editing'];
const STORIES_GONE = 'That story isn’t here any more.';
const STORIES_CONFLICT_STATUS = 'Not saved · this changed on another device';

// The transient save line ("Saving…", "Saved · just now") shown in place of
// the service's status while the member types.
let storiesSaveLine = '';
let storiesPosting = false;

function storiesStillOn(id) {
  return stories.screen === 'story' && stories.storyId !== null && String(stories.storyId) === String(id);
}

function storiesClearStory() {
  const s = stories;
  Object.assign(s, storiesFreshStory());
  storiesSaveLine = '';
}

async function storiesOpenStory(id) {
  if (id === null || id === undefined || id === '') return;
  // Words dictated into the story on screen reach it before another opens.
  const wait = waitToken('stories-open');
  if (stories.dictation || stories.dictationStarting) {
    await storiesStopDictation(true);
    if (!wait.current()) return;
  }
  if (stories.screen === 'story' && storiesTextUnsaved()) {
    // As Back does: typed words reach the service before the story closes,
    // and a refused save keeps the member on it with the refusal said.
    const here = stories.storyId;
    if (!(await storiesFlushSave()) && storiesStillOn(here)) return;
    if (!wait.current()) return;
  }
  if (stories.screen === 'story') storiesLeaveStory();
  stories.feltOffStory = null;
  stories.voiceReturn = null;
  stories.gapOpen = null;
  stories.screen = 'story';
  stories.storyId = String(id);
  storiesClearStory();
  switchView('stories');
}

function storiesTextUnsaved() {
  const s = stories;
  return !!(s.saveTimer || (s.snap && typeof s.body === 'string' && s.body !== s.snap.body && s.editing));
}

// Leaving a story for another screen: typed words still go out.
function storiesLeaveStory() {
  const s = stories;
  storiesStopPolling();
  if (s.snap && s.snap.mode === 'interview' && typeof storiesKeepAnswerOnScreen === 'function') storiesKeepAnswerOnScreen();
  if (storiesTextUnsaved()) storiesFlushSave();
}

async function storiesLoadStory(id) {
  storiesLoadCopy().then((m) => {
    const snap = stories.snap;
    if (m && storiesStillOn(id) && !stories.editing && snap && (snap.mode === 'posted' || snap.mode === 'retracted')) storiesRender();
  });
  if (!stories.snap) storiesRender();
  const a = await storiesRequest(storiesPath(id));
  if (!storiesStillOn(id) || !stories.enabled) return;
  if (a.status === 404) return void storiesStoryGone();
  if (!a.ok) {
    renderLoadFailure(storiesHost(), 'this story', () => storiesLoadStory(id));
    return;
  }
  storiesAdopt(a.data, false);
}

function storiesStoryGone() {
  stories.notice = STORIES_GONE;
  stories.storyId = null;
  stories.snap = null;
  stories.editing = false;
  stories.conflict = null;
  storiesLoadList();
}

// A quiet reload: no loading line, no failure block.
async function storiesReload(id) {
  const a = await storiesRequest(storiesPath(id));
  if (!storiesStillOn(id)) return a;
  if (a.status === 404) storiesStoryGone();
  else if (a.ok) storiesAdopt(a.data, false);
  return a;
}

// False when the answer is not a snapshot (nothing adopted).
function storiesAdopt(snap, fresh) {
  if (!snap || typeof snap !== 'object' || !snap.story || typeof snap.story !== 'object') return false;
  const s = stories;
  const before = s.snap;
  const sameStory = !!(before && before.story && String(before.story.id) === String(snap.story.id));
  const prevMode = sameStory ? before.mode : null;
  s.snap = snap;
  s.screen = 'story';
  s.storyId = String(snap.story.id);
  if (fresh || (!s.editing && !s.conflict)) {
    s.body = typeof snap.body === 'string' ? snap.body : '';
    s.version = Number(snap.story.working_version) || 0;
    storiesSaveLine = '';
  }
  const comp = snap.compose && typeof snap.compose === 'object' ? snap.compose : {};
  // Ticks recorded with a failed post come back once; the member's own
  // clicks are never undone here.
  const seed = comp.claims_confirmed_for === undefined ? null : comp.claims_confirmed_for;
  if (seed !== s.claimsSeed) {
    for (const h of s.claimsSeeded) s.claims.delete(h);
    s.claimsSeeded = new Set();
    s.claimsSeed = seed;
    if (seed !== null && seed !== '') {
      for (const h of Array.isArray(comp.claims_confirmed) ? comp.claims_confirmed : []) {
        if (!s.claims.has(h)) {
          s.claims.add(h);
          s.claimsSeeded.add(h);
        }
      }
    }
  }
  const hashes = new Set((Array.isArray(comp.claims) ? comp.claims : []).map((c) => c && c.hash));
  for (const h of [...s.claims]) {
    if (!hashes.has(h)) {
      s.claims.delete(h);
      s.claimsSeeded.delete(h);
    }
  }
  if (snap.mode === 'interview') storiesAdoptAnswers(snap, prevMode !== 'interview');
  else if (prevMode === 'interview' || !sameStory) {
    s.step = 0;
    s.answers = new Map();
    s.answersSaved = new Map();
  }
  if (s.editing && !fresh && sameStory && prevMode === snap.mode) storiesPaintStatus(storiesStatusText());
  else storiesRender();
  storiesSchedulePoll();
  return true;
}

function storiesSchedulePoll(refused) {
  storiesStopPolling();
  const s = stories;
  if (s.screen !== 'story' || !s.snap || !s.snap.poll) return;
  const id = s.storyId;
  const n = refused || 0;
  s.pollTimer = setTimeout(async () => {
    s.pollTimer = null;
    if (!storiesStillOn(id) || !storiesViewActive()) return;
    const a = await storiesRequest(storiesPath(id));
    if (!storiesStillOn(id) || !storiesViewActive()) return;
    if (a.status === 404) storiesStoryGone();
    else if (a.ok) storiesAdopt(a.data, false);
    else if (n + 1 < STORIES_POLL_TRIES) storiesSchedulePoll(n + 1);
    else {
      s.notice = storiesMessage(a);
      storiesRender();
    }
  }, STORIES_POLL_MS * 2 ** n);
}

// One request for the open story; its answer is the next snapshot.
async function storiesAct(parts, body, options) {
  const id = stories.storyId;
  const method = (options && options.method) || 'POST';
  const a = await storiesRequest(storiesPath(id, ...parts), { method, body: body === undefined ? {} : body });
  if (!storiesStillOn(id)) return a;
  const s = stories;
  if (a.ok && a.status !== 202) {
    s.notice = '';
    if (!storiesAdopt(a.data, !s.editing)) await storiesReload(id);
    return a;
  }
  if (a.status === 202) {
    s.notice = typeof a.data.message === 'string' && a.data.message ? a.data.message : 'Checking… (approve unlocks when done)';
    await storiesReload(id);
    if (storiesStillOn(id) && s.snap) {
      s.snap.poll = true;
      storiesSchedulePoll();
      storiesRender();
    }
    return a;
  }
  if (a.status === 409 && a.data.error === 'stale') {
    storiesOpenConflict(a.data);
    s.notice = '';
  } else s.notice = storiesMessage(a);
  storiesRender();
  return a;
}

function storiesOpenConflict(data) {
  stories.conflict = {
    body: typeof data.server_body === 'string' ? data.server_body : '',
    version: Number(data.server_version) || 0,
  };
}

function storiesPaintStatus(text) {
  const el = document.getElementById('sty-status');
  if (el) el.textContent = text;
}

function storiesQueueSave(text) {
  stories.body = text;
  storiesSaveLine = 'Saving…';
  storiesPaintStatus(stories.conflict ? STORIES_CONFLICT_STATUS : storiesSaveLine);
  if (stories.saveTimer) clearTimeout(stories.saveTimer);
  stories.saveTimer = setTimeout(() => {
    stories.saveTimer = null;
    storiesFlushSave();
  }, STORIES_SAVE_DEBOUNCE_MS);
}

// True when the service has the text on screen. The text, the story and
// its snapshot are taken when the flush is asked for, so a save asked for
// just before the member leaves the story still goes out.
async function storiesFlushSave() {
  const s = stories;
  if (s.saveTimer) {
    clearTimeout(s.saveTimer);
    s.saveTimer = null;
  }
  const id = s.storyId;
  const snap = s.snap;
  const body = s.body;
  const member = waitToken();
  while (s.saving) {
    try {
      await s.saving;
    } catch (_) {}
  }
  if (!member.sameMember()) return false;
  const here = storiesStillOn(id);
  if (here && s.conflict) return false;
  // A snapshot without a text (an interview, an idea) has nothing typed to
  // save; "Keep this version" marks the text to send with null instead.
  const theirs = snap && snap.body === undefined ? '' : snap && snap.body;
  if (!snap || !snap.story || !STORIES_SAVABLE_STATES.includes(snap.story.state) || body === theirs) return true;
  const base = here ? s.version : Number(snap.story.working_version) || 0;
  const p = storiesRequest(storiesPath(id, 'working'), { method: 'PATCH', body: { body, base_version: base } });
  s.saving = p;
  let a;
  try {
    a = await p;
  } finally {
    if (s.saving === p) s.saving = null;
  }
  if (a.ok) {
    const v = Number(a.data.version);
    snap.body = body;
    if (Number.isFinite(v)) snap.story.working_version = v;
  }
  if (!storiesStillOn(id)) {
    if (!a.ok) notifyError('Your last edit to “' + (snap.story.title || 'your story') + '” wasn’t saved. ' + storiesMessage(a));
    return false;
  }
  if (a.ok) {
    const v = Number(a.data.version);
    if (Number.isFinite(v)) s.version = v;
    storiesSaveLine = 'Saved · just now';
    storiesPaintStatus(storiesStatusText());
    return true;
  }
  if (a.status === 409 && a.data.error === 'stale') storiesOpenConflict(a.data);
  else s.notice = storiesMessage(a);
  storiesSaveLine = '';
  storiesRender();
  return false;
}

async function storiesKeepMine() {
  const s = stories;
  if (!s.conflict) return;
  const id = s.storyId;
  s.version = s.conflict.version;
  s.conflict = null;
  s.comparing = false;
  // The save must go out even when the text matches the last snapshot.
  if (s.snap) s.snap.body = null;
  storiesRender();
  if (await storiesFlushSave()) {
    if (storiesStillOn(id)) await storiesReload(id);
  }
}

async function storiesUseOther() {
  const s = stories;
  if (!s.conflict) return;
  const id = s.storyId;
  s.body = s.conflict.body;
  s.version = s.conflict.version;
  s.conflict = null;
  s.comparing = false;
  s.editing = false;
  storiesSaveLine = '';
  storiesRender();
  await storiesReload(id);
}

function storiesReadiness(compose, ticks, conflict) {
  const c = compose && typeof compose === 'object' ? compose : {};
  const r = c.readiness && typeof c.readiness === 'object' ? c.readiness : {};
  const claims = (Array.isArray(c.claims) ? c.claims : []).filter((x) => x && x.hash);
  const ticked = claims.filter((x) => ticks.has(x.hash)).length;
  const unticked = claims.length - ticked;
  const left = [];
  for (const item of Array.isArray(r.left) ? r.left : []) {
    if (!item || typeof item !== 'object') continue;
    if (item.kind === 'claims') {
      if (unticked > 0) left.push(Object.assign({}, item, { label: unticked === 1 ? 'Check 1 claim' : 'Check ' + unticked + ' claims' }));
    } else left.push(item);
  }
  if (conflict) left.push({ kind: 'version', label: 'Choose a version' });
  const count = typeof r.count === 'string' ? r.count.replace(/(\d+) of (\d+) checked/, (_, _n, total) => ticked + ' of ' + total + ' checked') : '';
  return { left, count, canApprove: left.length === 0 };
}

async function storiesPost() {
  if (storiesPosting) return;
  storiesPosting = true;
  try {
    const s = stories;
    const id = s.storyId;
    if (!(await storiesFlushSave()) || !storiesStillOn(id)) return;
    await storiesReload(id);
    if (!storiesStillOn(id)) return;
    const snap = s.snap;
    if (!snap || snap.mode !== 'compose' || s.editing || !storiesReadiness(snap.compose, s.claims, s.conflict).canApprove) return;
    await storiesAct(['post'], {
      revision_id: snap.story.current_revision_id,
      working_version: snap.story.working_version,
      channel_id: snap.channel && snap.channel.id ? snap.channel.id : '',
      claims_confirmed: [...s.claims],
    });
  } finally {
    storiesPosting = false;
  }
}

function storiesToggleClaim(hash, on) {
  if (!hash) return;
  if (on) stories.claims.add(hash);
  else stories.claims.delete(hash);
  stories.claimsSeeded.delete(hash);
  storiesRender();
}

// ---- markup ----

function storiesStatusText() {
  const s = stories;
  const snap = s.snap || {};
  if (s.conflict) return STORIES_CONFLICT_STATUS;
  const st = snap.story || {};
  if (snap.mode === 'compose') return storiesSaveLine || (snap.compose && typeof snap.compose.status === 'string' ? snap.compose.status : '');
  if (snap.mode === 'posted') {
    if (snap.posted && snap.posted.retracting) return storiesT('posted.retracting');
    if (typeof snap.status === 'string' && snap.status) return snap.status;
    const label = (snap.posted && snap.posted.channel_label) || (snap.channel && snap.channel.label);
    return 'Posted to ' + (label || 'its channel');
  }
  if (snap.mode === 'interview') {
    const iv = snap.interview || {};
    const turns = Array.isArray(iv.turns) ? iv.turns : [];
    return !turns.length && !st.compose_error ? 'Thinking of questions…' : 'Answering questions';
  }
  return typeof st.state_label === 'string' ? st.state_label : '';
}

function storiesBtn(label, act, extra) {
  return '<button type="button" class="' + ((extra && extra.cls) || 'btn-ghost') + '" data-sty-act="' + act + '"' + ((extra && extra.attrs) || '') + '>' + escapeHtml(label) + '</button>';
}

function storiesStoryHtml() {
  const s = stories;
  const snap = s.snap;
  const st = snap.story || {};
  let h = '<div class="sty-story" data-mode="' + escapeHtml(String(snap.mode || '')) + '">' + storiesBackHtml();
  h += '<h1 class="page-title sty-title">' + escapeHtml(st.title || 'Untitled');
  if (s.conflict && !s.comparing) h += ' <span class="chip chip-amber sty-two">Two versions</span>';
  h += '</h1>';
  h += '<p class="sty-status" id="sty-status" role="status" aria-live="polite">' + escapeHtml(storiesStatusText()) + '</p>';
  if (st.compose_error) h += '<div class="sty-error" role="alert">' + escapeHtml(st.compose_error) + ' ' + storiesBtn('Try again', 'retry') + '</div>';
  if (st.post_error) h += '<p class="sty-error" role="alert">' + escapeHtml(st.post_error) + '</p>';
  if (s.notice) h += '<p class="sty-notice" role="status">' + escapeHtml(s.notice) + '</p>';
  h += storiesModeHtml(snap) + '</div>';
  return h;
}

function storiesModeHtml(snap) {
  const st = snap.story || {};
  switch (snap.mode) {
    case 'idea':
      return storiesIdeaHtml(snap);
    case 'interview':
      return typeof storiesInterviewHtml === 'function' ? storiesInterviewHtml() : '';
    case 'drafting':
      if (st.compose_error) return '';
      return '<div class="sty-skeleton" aria-hidden="true"><span></span><span></span><span></span></div><p class="sty-quiet">Writing your draft…</p>';
    case 'compose':
      return storiesComposeHtml(snap);
    case 'posting':
      return '<p class="sty-quiet">' + escapeHtml(typeof snap.status === 'string' && snap.status ? snap.status : 'Posting…') + '</p>';
    case 'posted':
      return typeof storiesPostedHtml === 'function' ? storiesPostedHtml() : '<div class="sty-posted" data-verbatim>' + escapeHtml(snap.body || '') + '</div>';
    case 'dismissed':
      return '<p>You said this one isn’t a story.</p><div class="sty-actions">' + storiesBtn('Bring it back', 'reopen', { cls: 'btn-primary' }) + '</div>';
    case 'retracted':
      return '<p>' + escapeHtml(storiesT('posted.retracted')) + '</p>';
    case 'archived':
      return storiesArchivedHtml(snap);
    default:
      return '';
  }
}

function storiesIdeaHtml(snap) {
  const signals = Array.isArray(snap.signals) ? snap.signals.filter((x) => x && typeof x === 'object') : [];
  let h = '<section class="sty-idea"><h2 class="sty-h">Where this came from</h2>';
  for (const sig of signals) {
    h += '<div class="sty-signal">';
    if (sig.label) h += '<span class="chip">' + escapeHtml(sig.label) + '</span>';
    if (sig.title) h += '<div class="sty-signal-title" data-verbatim>' + escapeHtml(sig.title) + '</div>';
    if (sig.text) h += '<p class="sty-signal-text" data-verbatim>' + escapeHtml(sig.text) + '</p>';
    if (snap.can_leave_out && sig.id !== undefined && sig.id !== null && sig.id !== '') {
      const word = storiesT('rollup.leave_out');
      h +=
        '<button type="button" class="btn-ghost sty-small" data-sty-act="leave-out" data-signal="' + escapeHtml(String(sig.id)) + '" aria-label="' +
        escapeHtml(word + ': ' + (sig.title || '')) + '" data-verbatim-attrs>' + escapeHtml(word) + '</button>';
    }
    h += '</div>';
  }
  h += '</section><div class="sty-actions">' + storiesBtn('Tell it', 'tell', { cls: 'btn-primary' }) + storiesBtn('Not a story', 'not-a-story') + '</div>';
  return h;
}

function storiesArchivedHtml(snap) {
  if (snap.bring_back !== 'unarchive') {
    return '<p>That idea expired. Start it fresh?</p><div class="sty-actions">' + storiesBtn('Start it fresh', 'start-fresh', { cls: 'btn-primary' }) + '</div>';
  }
  const text = typeof snap.body === 'string' && snap.body.trim() ? '<div class="sty-posted" data-verbatim>' + escapeHtml(snap.body) + '</div>' : '<p class="sty-quiet">Your answers so far are kept with it.</p>';
  return '<p>Archived. It’s kept here, off your drafts. Nothing was deleted.</p><div class="sty-actions">' + storiesBtn('Bring it back', 'unarchive', { cls: 'btn-primary' }) + '</div>' + text;
}

function storiesGapQuestion(compose, idx) {
  const gaps = compose && compose.gaps;
  const q = gaps ? gaps[idx] : undefined;
  if (typeof q === 'string') return q;
  if (q && typeof q === 'object') return String(q.question || q.text || '');
  return '';
}

function storiesSentenceHtml(sentence) {
  const parts = Array.isArray(sentence && sentence.parts) ? sentence.parts : [];
  let inner = '';
  for (const p of parts) {
    if (!p || typeof p !== 'object') continue;
    const text = typeof p.text === 'string' ? p.text : '';
    if (p.type === 'gap') {
      inner +=
        '<button type="button" class="sty-gap-chip" data-sty-gap="' + escapeHtml(String(p.gap)) + '" aria-label="' + escapeHtml('Missing: ' + text + ' — answer') + '" data-verbatim-attrs>Missing: ' +
        verb(text) + '</button>';
    } else if (p.type === 'bullet') {
      continue;
    } else if (p.type === 'lead') {
      inner += '<b data-verbatim>' + escapeHtml(text.trim()) + '</b> ';
    } else inner += verb(text);
  }
  if (sentence && sentence.claim) {
    const checked = stories.claims.has(sentence.claim);
    return '<span class="sty-sentence is-claim' + (checked ? ' is-checked' : '') + '" data-claim="' + escapeHtml(String(sentence.claim)) + '">' + inner + '</span>';
  }
  return '<span class="sty-sentence">' + inner + '</span>';
}

function storiesDraftHtml(compose) {
  const paragraphs = Array.isArray(compose.paragraphs) ? compose.paragraphs : [];
  const flags = Array.isArray(compose.flags) ? compose.flags : [];
  let h = '<div class="sty-draft">';
  for (const para of paragraphs) {
    if (!para || typeof para !== 'object') continue;
    const sentences = Array.isArray(para.sentences) ? para.sentences : [];
    const lines = Array.isArray(para.lines) && para.lines.length ? para.lines : [{ bullet: false, sentences: sentences.map((_, i) => i) }];
    const lineHtml = (line) => (Array.isArray(line.sentences) ? line.sentences : []).map((i) => (sentences[i] ? storiesSentenceHtml(sentences[i]) : '')).join(' ');
    let i = 0;
    while (i < lines.length) {
      const bullet = !!(lines[i] && lines[i].bullet);
      const run = [];
      while (i < lines.length && !!(lines[i] && lines[i].bullet) === bullet) run.push(lines[i++] || {});
      if (bullet) h += '<ul>' + run.map((l) => '<li>' + lineHtml(l) + '</li>').join('') + '</ul>';
      else h += '<p>' + run.map(lineHtml).join('<br>') + '</p>';
    }
    for (const key of Array.isArray(para.flags) ? para.flags : []) {
      const f = flags.find((x) => x && x.key === key);
      if (!f) continue;
      h +=
        '<div class="sty-flag"><span class="sty-flag-label">' + escapeHtml(f.label || '') + '</span> <span class="sty-flag-note" data-verbatim>' + escapeHtml(f.note || '') + '</span>' +
        '<button type="button" class="btn-ghost sty-small" data-sty-flag-keep data-hash="' + escapeHtml(String(f.hash || '')) + '" data-kind="' + escapeHtml(String(f.kind || '')) + '">Keep as is</button>' +
        '<button type="button" class="btn-ghost sty-small" data-sty-act="edit">Fix</button></div>';
    }
  }
  return h + '</div>';
}

function storiesFactsHtml(compose) {
  const claims = (Array.isArray(compose.claims) ? compose.claims : []).filter((c) => c && c.hash);
  if (!claims.length) return '';
  const item = ((compose.readiness && compose.readiness.left) || []).find((x) => x && x.kind === 'claims');
  const hint = item && item.hint ? item.hint : "Tick each fact once you've made sure it's true.";
  let h = '<section class="sty-facts"><h2 class="sty-h">Check the facts</h2><p class="sty-quiet">' + escapeHtml(hint) + '</p>';
  for (const c of claims) {
    h +=
      '<label class="sty-claim"><input type="checkbox" data-sty-claim="' + escapeHtml(String(c.hash)) + '"' + (stories.claims.has(c.hash) ? ' checked' : '') + '> <span data-verbatim>' +
      escapeHtml(c.text || '') + '</span></label>';
  }
  return h + '</section>';
}

function storiesNotesHtml(compose) {
  const wn = compose.writing_notes;
  if (!wn || typeof wn !== 'object') return '';
  const findings = Array.isArray(wn.findings) ? wn.findings.filter((f) => f && typeof f === 'object') : [];
  let line = (Number(wn.words) || 0) + ' words';
  if (findings.length) line += findings.length === 1 ? ' · 1 note' : ' · ' + findings.length + ' notes';
  let h = '<section class="sty-notes"><h2 class="sty-h">Writing notes</h2><p class="sty-quiet">' + escapeHtml(line) + '</p>';
  for (const f of findings.slice(0, 12)) {
    h +=
      '<div class="sty-finding"><span class="sty-flag-label">' + escapeHtml(f.label || '') + '</span> <q data-verbatim>' + escapeHtml(f.text || '') + '</q>' +
      (f.hint ? ' <span class="sty-quiet">' + escapeHtml(f.hint) + '</span>' : '') + '</div>';
  }
  if (findings.length) h += storiesBtn('Ask tolm to fix these', 'fix-notes');
  return h + '</section>';
}

function storiesRailHtml(snap) {
  const p = snap.provenance && typeof snap.provenance === 'object' ? snap.provenance : {};
  const words = (Array.isArray(p.words) ? p.words : []).filter((w) => typeof w === 'string' && w);
  const sources = (Array.isArray(p.sources) ? p.sources : []).filter((x) => x && typeof x === 'object');
  const own = (Array.isArray(p.tolm) ? p.tolm : []).filter((w) => typeof w === 'string' && w);
  if (!words.length && !sources.length && !own.length) return '';
  let h = '<aside class="sty-rail"><h2 class="sty-h">Where this came from</h2>';
  if (words.length) h += '<h3 class="sty-h3">Your words</h3>' + words.map((w) => '<p data-verbatim>' + escapeHtml(w) + '</p>').join('');
  if (sources.length) {
    h += '<h3 class="sty-h3">Sources</h3>' + sources.map((x) => '<p>' + (x.label ? '<span class="chip">' + escapeHtml(x.label) + '</span> ' : '') + verb(x.title || '') + '</p>').join('');
  }
  if (own.length) h += '<h3 class="sty-h3">tolm’s part</h3>' + own.map((w) => '<p data-verbatim>' + escapeHtml(w) + '</p>').join('');
  return h + '</aside>';
}

function storiesConflictHtml() {
  const s = stories;
  if (!s.conflict) return '';
  let h =
    '<div class="sty-conflict" role="alert"><p>You edited this on another device.</p><div class="sty-actions">' +
    storiesBtn('Compare versions', 'compare', { attrs: ' aria-pressed="' + (s.comparing ? 'true' : 'false') + '"' }) +
    storiesBtn('Keep this version', 'keep-this', { cls: 'btn-primary' }) + storiesBtn('Use the other one', 'use-other') + '</div></div>';
  if (s.comparing) {
    h +=
      '<div class="sty-compare"><div><h3 class="sty-h3">This device</h3><div class="sty-posted" data-verbatim>' + escapeHtml(s.body) + '</div></div>' +
      '<div><h3 class="sty-h3">The other version</h3><div class="sty-posted" data-verbatim>' + escapeHtml(s.conflict.body) + '</div></div></div>';
  }
  return h;
}

function storiesComposeHtml(snap) {
  const s = stories;
  const c = snap.compose && typeof snap.compose === 'object' ? snap.compose : {};
  let main = '';
  if (c.offer && c.offer.id !== undefined && c.offer.id !== null) {
    main +=
      '<div class="sty-offer"><p>A rewrite finished.</p><button type="button" class="btn-primary" data-sty-offer="use" data-offer="' + escapeHtml(String(c.offer.id)) + '">Use it</button>' +
      '<button type="button" class="btn-ghost" data-sty-offer="keep" data-offer="' + escapeHtml(String(c.offer.id)) + '">Keep mine</button></div>';
  }
  main += storiesConflictHtml();
  if (s.editing) {
    main += '<textarea class="field sty-editor" id="sty-body" rows="14" aria-label="Your story">' + escapeHtml(s.body) + '</textarea>';
    main += '<div class="sty-actions">' + storiesBtn('Done', 'done', { cls: 'btn-primary' }) + '</div>';
  } else {
    main += storiesDraftHtml(c);
    main +=
      '<div class="sty-actions">' + storiesBtn('Edit', 'edit') + (c.can_ask_more ? storiesBtn('Ask me more', 'ask-more') : '') +
      storiesBtn('Ask for a rewrite', 'toggle-rewrite', { attrs: ' aria-expanded="' + (s.rewriteOpen ? 'true' : 'false') + '"' }) + '</div>';
  }
  if (s.gapOpen !== null) {
    const q = storiesGapQuestion(c, s.gapOpen);
    main +=
      '<form class="sty-form" data-sty-form="gap"><label class="sty-label" for="sty-gap-answer">Missing: ' + escapeHtml(q) + '</label>' +
      '<textarea class="field" id="sty-gap-answer" maxlength="2000" rows="3">' + escapeHtml(s.gapDraft) + '</textarea>' +
      '<div class="sty-form-row"><button type="submit" class="btn-primary">Add</button>' + storiesBtn('Leave it out', 'gap-drop') + storiesBtn('Cancel', 'gap-cancel') + '</div></form>';
  }
  if (s.rewriteOpen) {
    main +=
      '<form class="sty-form" data-sty-form="rewrite"><label class="sty-label" for="sty-rewrite">How should it change?</label>' +
      '<input class="field" id="sty-rewrite" maxlength="300" placeholder="Shorter, and lead with the result" value="' + escapeHtml(s.rewriteDraft) + '">' +
      '<div class="sty-form-row"><button type="submit" class="btn-primary">Rewrite</button></div></form>';
  }
  if (!s.editing) main += storiesFactsHtml(c);
  for (const b of Array.isArray(c.blocks) ? c.blocks : []) {
    if (b && b.message) main += '<p class="sty-block" role="note">' + escapeHtml(b.message) + '</p>';
  }
  main += storiesNotesHtml(c);
  return '<div class="sty-compose"><div class="sty-main">' + main + '</div>' + storiesRailHtml(snap) + '</div>' + storiesBarHtml(snap, c);
}

function storiesBarHtml(snap, c) {
  const s = stories;
  const r = storiesReadiness(c, s.claims, s.conflict);
  const labels = r.left.filter((x) => !STORIES_COUNTED_KINDS.includes(x.kind) && x.label).map((x) => x.label);
  const line = [r.count, ...labels].filter(Boolean).join(' · ');
  let h = '<div class="sty-bar">';
  if (typeof storiesChannelPickerHtml === 'function') h += storiesChannelPickerHtml();
  h += '<span class="sty-bar-line">' + escapeHtml(line) + '</span><span class="sty-bar-acts">';
  if (c.dirty && !s.editing) h += storiesBtn('Done', 'done');
  h += c.editing_posted ? storiesBtn('Discard edit', 'discard-edit') : storiesBtn('Archive', 'archive');
  const can = r.canApprove && !s.editing;
  h += '<button type="button" class="btn-primary sty-approve" data-sty-act="post"' + (can ? '' : ' disabled') + '>' + escapeHtml(c.approve_label || 'Approve and post') + '</button>';
  h += '</span></div>';
  if (typeof storiesChannelPanelHtml === 'function') h += storiesChannelPanelHtml();
  return h;
}

// ---- actions ----

// Null when the text was not saved or the member has left the story: an
// action asked for on one story is never sent under another's id.
async function storiesFlushThen(parts, body) {
  const id = stories.storyId;
  if (!(await storiesFlushSave()) || !storiesStillOn(id)) return null;
  const a = await storiesAct(parts, body);
  return storiesStillOn(id) ? a : null;
}

function storiesArchive() {
  const interview = stories.snap && stories.snap.mode === 'interview';
  const message = 'It leaves your drafts' + (interview ? ', with the answers you have typed' : '') + '. Nothing is deleted, and you can bring it back from Archived.';
  const id = stories.storyId;
  openConfirmModal('Archive this story?', message, 'Archive', false, async () => {
    if (!storiesStillOn(id)) return;
    const ok = interview && typeof storiesSaveAllAnswers === 'function' ? await storiesSaveAllAnswers() : await storiesFlushSave();
    if (ok && storiesStillOn(id)) await storiesAct(['archive'], {});
  });
}

// The editor closes only once the service has the text: a refused save
// keeps it open with the refusal said, so no snapshot that lands later
// (an action's answer, a poll, coming back to Stories) replaces the words.
async function storiesDone() {
  const s = stories;
  const id = s.storyId;
  if (!(await storiesFlushSave())) {
    if (!storiesStillOn(id)) return;
    // Two versions: the choice holds the text, as it does while editing.
    if (s.conflict) s.editing = false;
    storiesRender();
    return;
  }
  if (!storiesStillOn(id)) return;
  s.editing = false;
  await storiesAct(['checkpoint'], { working_version: s.version });
}

async function storiesGapAnswer(form) {
  const field = form.querySelector('#sty-gap-answer');
  const answer = field ? field.value : stories.gapDraft;
  if (!answer.trim() || stories.gapOpen === null) return;
  const question = storiesGapQuestion(stories.snap && stories.snap.compose, stories.gapOpen);
  const a = await storiesFlushThen(['missing'], { question, answer });
  if (a && a.ok) {
    stories.gapOpen = null;
    stories.gapDraft = '';
    storiesRender();
  }
}

async function storiesGapDrop() {
  if (stories.gapOpen === null) return;
  const question = storiesGapQuestion(stories.snap && stories.snap.compose, stories.gapOpen);
  const a = await storiesFlushThen(['missing', 'drop'], { question });
  if (a && a.ok) {
    stories.gapOpen = null;
    stories.gapDraft = '';
    storiesRender();
  }
}

async function storiesRewrite(form) {
  const field = form.querySelector('#sty-rewrite');
  const instruction = field ? field.value : stories.rewriteDraft;
  if (!instruction.trim()) return;
  const a = await storiesFlushThen(['rewrite'], { instruction });
  if (a && a.ok) {
    stories.rewriteOpen = false;
    stories.rewriteDraft = '';
    stories.notice = 'Rewriting. Keep working; it will be offered here when it is ready.';
    storiesRender();
  }
}

async function storiesLeaveOut(el) {
  const id = stories.storyId;
  const a = await storiesAct(['rollup', 'leave-out'], { signal_id: el.getAttribute('data-signal') });
  if (a.ok && a.status !== 202 && storiesStillOn(id)) {
    stories.notice = storiesT('rollup.left_out');
    storiesRender();
  }
}

// Clicks the pane's wiring hands over before named actions.
function storiesSpecialClick(el) {
  const s = stories;
  if (el.hasAttribute('data-sty-gap')) {
    s.gapOpen = Number(el.getAttribute('data-sty-gap'));
    s.gapDraft = '';
    s.focusNext = 'sty-gap-answer';
    storiesRender();
    return true;
  }
  if (el.hasAttribute('data-sty-flag-keep')) {
    storiesAct(['flags', 'accept'], { hash: el.getAttribute('data-hash'), kind: el.getAttribute('data-kind') });
    return true;
  }
  if (el.hasAttribute('data-sty-offer')) {
    const offer = el.getAttribute('data-offer');
    if (el.getAttribute('data-sty-offer') === 'use') storiesFlushThen(['offers', offer, 'use'], { working_version: s.version });
    else storiesAct(['offers', offer, 'keep-mine'], {});
    return true;
  }
  return storiesPostedClick(el) === true || storiesVoiceClick(el) === true;
}

function storiesFormSubmit(kind, form) {
  if (kind === 'gap') return void storiesGapAnswer(form);
  if (kind === 'rewrite') return void storiesRewrite(form);
  storiesVoiceSubmit(kind, form);
}

Object.assign(STORIES_ACTIONS, {
  tell: () => storiesAct(['tell'], {}),
  'not-a-story': () => storiesAct(['not-a-story'], {}),
  'leave-out': (el) => storiesLeaveOut(el),
  reopen: () => storiesAct(['reopen'], {}),
  archive: () => storiesArchive(),
  unarchive: () => storiesAct(['unarchive'], {}),
  'start-fresh': () => storiesStart((stories.snap && stories.snap.story && stories.snap.story.title) || '', ''),
  retry: () => storiesAct(['retry'], {}),
  'ask-more': () => storiesFlushThen(['ask-more'], {}),
  'fix-notes': () => storiesFlushThen(['fix-notes'], {}),
  edit: () => {
    stories.editing = true;
    stories.focusNext = 'sty-body';
    storiesRender();
  },
  done: () => storiesDone(),
  'toggle-rewrite': () => {
    stories.rewriteOpen = !stories.rewriteOpen;
    if (!stories.rewriteOpen) stories.rewriteDraft = '';
    else stories.focusNext = 'sty-rewrite';
    storiesRender();
  },
  'gap-cancel': () => {
    stories.gapOpen = null;
    stories.gapDraft = '';
    storiesRender();
  },
  'gap-drop': () => storiesGapDrop(),
  compare: () => {
    stories.comparing = !stories.comparing;
    storiesRender();
  },
  'keep-this': () => storiesKeepMine(),
  'use-other': () => storiesUseOther(),
  post: () => storiesPost(),
  'discard-edit': () => {
    stories.editing = false;
    if (stories.saveTimer) clearTimeout(stories.saveTimer);
    stories.saveTimer = null;
    storiesAct(['discard-edit'], {});
  },
});
