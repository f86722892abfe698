'use strict';
// Drafts the service writes on request (Rewrite, Change recap) and the
// member's own recap templates. A draft is only a proposal: nothing changes
// until the member accepts it, and no draft is asked for or accepted while
// hand edits are unsaved, so a new version never replaces words not yet kept.

const RECAP_LENGTHS = [
  ['short', 'Short'],
  ['standard', 'Standard'],
  ['detailed', 'Detailed'],
];
const RECAP_DRAFT_POLL_MS = 2500;
const RECAP_DRAFT_POLL_MAX_MS = 6 * 60 * 1000;
const RECAP_TEMPLATE_SECTIONS_MAX = 10;
const RECAP_GENERAL_KEY = 'tolm:general';

let recapTemplates = null;
let recapDraftState = null;
let recapDraftAnswered = new Set();
let askMode = 'ask';
let askModeMeeting = null;
let recapMenu = null;
let recapTemplateEditorClose = null;
let recapMenuPressWired = false;

function recapServiceMessage(body) {
  return body && typeof body.message === 'string' && body.message ? body.message : '';
}

// ---- templates ----

async function loadRecapTemplates() {
  if (recapTemplates) return recapTemplates;
  const gen = recapGen;
  const body = await apiGetJson(['recap-templates']);
  const list = body && Array.isArray(body.templates) ? body.templates.filter((t) => t && typeof t === 'object' && typeof t.key === 'string' && t.key) : null;
  if (gen !== recapGen) return [];
  if (list) recapTemplates = list;
  return list || [];
}

function recapTemplateBlurb(t) {
  if (tidyText(t.description)) return tidyText(t.description);
  const titles = (Array.isArray(t.sections) ? t.sections : []).map((s) => tidyText(s && s.title)).filter(Boolean);
  return titles.length ? titles.join(', ') : 'TL;DR, decisions, action items, topics';
}

// ---- the Rewrite menu ----

function closeRecapMenu(refocus) {
  const m = recapMenu;
  recapMenu = null;
  const el = document.getElementById('recap-menu');
  if (el) el.remove();
  document.querySelectorAll('[data-recap-rewrite][aria-expanded="true"]').forEach((b) => b.setAttribute('aria-expanded', 'false'));
  if (refocus && m && m.opener && m.opener.isConnected) m.opener.focus();
}

function wireRecapMenuPress() {
  if (recapMenuPressWired) return;
  recapMenuPressWired = true;
  document.addEventListener('mousedown', (e) => {
    if (!recapMenu) return;
    const t = e.target instanceof Element ? e.target : null;
    if (t && (t.closest('#recap-menu') || t.closest('[data-recap-rewrite]'))) return;
    closeRecapMenu(false);
  });
}

function placeRecapMenu(id, opener) {
  closeRecapMenu(false);
  wireRecapMenuPress();
  const el = document.createElement('div');
  el.id = 'recap-menu';
  el.className = 'menu recap-menu';
  const body = document.getElementById('sum-body');
  const bar = body && body.querySelector('.recap-toolbar');
  if (bar) bar.insertAdjacentElement('afterend', el);
  else if (body) body.prepend(el);
  else return null;
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeRecapMenu(true);
    }
  });
  if (opener) opener.setAttribute('aria-expanded', 'true');
  recapMenu = { meetingId: String(id), opener: opener || null, el };
  return recapMenu;
}

async function openRewriteMenu(id, opener) {
  if (recapMenu && (!opener || recapMenu.opener === opener)) {
    closeRecapMenu(false);
    return;
  }
  const m = placeRecapMenu(id, opener);
  if (!m) return;
  m.el.setAttribute('role', 'menu');
  m.el.setAttribute('aria-label', 'Rewrite the recap');
  m.el.innerHTML = '<p class="rm-note">Loading templates…</p>';
  let list = [];
  try {
    list = await loadRecapTemplates();
  } catch (_) {
    list = [];
  }
  if (recapMenu !== m) return;
  const item = (t, i) =>
    '<div class="rm-row"><button type="button" role="menuitem" class="rm-item" data-rm-template="' + i + '">' + verb(t.name || 'Template', 'rm-name') + verb(recapTemplateBlurb(t), 'rm-blurb') + '</button>' +
    (t.source === 'personal' ? '<button type="button" class="icon-btn rm-edit" data-rm-edit="' + i + '" aria-label="' + escapeHtml('Edit ' + (t.name || 'template')) + '" title="Edit">✎</button>' : '') + '</div>';
  const group = (title, source) => {
    const rows = list.map((t, i) => (t.source === source ? item(t, i) : '')).join('');
    return rows ? '<div class="rm-group" role="presentation">' + title + '</div>' + rows : '';
  };
  m.el.innerHTML =
    group('Rewrite as', 'tolm') + group('Workspace', 'workspace') + group('Mine', 'personal') +
    '<button type="button" role="menuitem" class="rm-item" data-rm-new><span class="rm-name">New template…</span><span class="rm-blurb">Your own layout, only you see it</span></button>' +
    '<div class="rm-sep" role="separator"></div>' +
    '<button type="button" role="menuitem" class="rm-item" data-rm-tidy><span class="rm-name">Just tidy it</span><span class="rm-blurb">Same layout, a fresh pass on the transcript</span></button>';
  m.el.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || recapMenu !== m) return;
    const edit = t.closest('[data-rm-edit]');
    if (edit) {
      closeRecapMenu(false);
      return openRecapTemplateEditor(id, list[Number(edit.getAttribute('data-rm-edit'))]);
    }
    const pick = t.closest('[data-rm-template]');
    if (pick) return openRewriteOptions(id, list[Number(pick.getAttribute('data-rm-template'))]);
    if (t.closest('[data-rm-new]')) {
      closeRecapMenu(false);
      return openRecapTemplateEditor(id, null);
    }
    if (t.closest('[data-rm-tidy]')) {
      closeRecapMenu(false);
      const tpl = detailSummaryEdit && detailSummaryEdit.template;
      const key = tpl && typeof tpl.key === 'string' && tpl.key ? tpl.key : RECAP_GENERAL_KEY;
      return requestRecapDraft(id, 'rewrite', { template: key, length: 'standard', request: '', keep_edits: true });
    }
  });
  const first = m.el.querySelector('[role="menuitem"]');
  if (first) first.focus();
}

function openRewriteOptions(id, tpl) {
  if (!tpl) return;
  let m = recapMenu;
  if (!m || m.meetingId !== String(id)) m = placeRecapMenu(id, null);
  if (!m) return;
  const el = m.el.cloneNode(false);
  m.el.replaceWith(el);
  m.el = el;
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-label', 'Rewrite as ' + (tpl.name || 'template'));
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeRecapMenu(true);
    }
  });
  let length = 'standard';
  el.innerHTML =
    '<div class="rm-options"><h3 class="rm-title">' + escapeHtml('Rewrite as ') + verb(tpl.name || 'Template') + '</h3><div class="rm-label" id="rm-len-label">Length</div>' +
    '<div class="seg rm-lengths" role="group" aria-labelledby="rm-len-label">' +
    RECAP_LENGTHS.map(([k, label]) => '<button type="button" class="seg-btn" data-rm-length="' + k + '" aria-pressed="' + (k === length ? 'true' : 'false') + '">' + label + '</button>').join('') + '</div>' +
    '<label class="rm-label">Anything else? (optional)<textarea class="field rm-request" maxlength="500" rows="2" placeholder="e.g. “focus on what was asked of me”"></textarea></label>' +
    '<label class="rm-keep"><input type="checkbox" class="rm-keep-box" checked><span><span class="rm-keep-title">Keep my edits</span><span class="rm-keep-note">Owners and lines changed by hand stay.</span></span></label>' +
    '<p class="rm-note">Applies to this recap only. 3 rewrites per 10 minutes on this meeting.</p>' +
    '<div class="rm-acts"><button type="button" class="btn-ghost" data-rm-cancel>Cancel</button><button type="button" class="btn-primary" data-rm-go>Rewrite</button></div></div>';
  el.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const len = t.closest('[data-rm-length]');
    if (len) {
      length = len.getAttribute('data-rm-length');
      el.querySelectorAll('[data-rm-length]').forEach((b) => b.setAttribute('aria-pressed', b === len ? 'true' : 'false'));
      return;
    }
    if (t.closest('[data-rm-cancel]')) return closeRecapMenu(true);
    if (t.closest('[data-rm-go]')) {
      const request = el.querySelector('.rm-request').value.trim().slice(0, 500);
      const keep = el.querySelector('.rm-keep-box').checked;
      closeRecapMenu(false);
      requestRecapDraft(id, 'rewrite', { template: tpl.key, length, request, keep_edits: keep });
    }
  });
  const chosen = el.querySelector('[data-rm-length="standard"]');
  if (chosen) chosen.focus();
}

// ---- asking for, showing and checking a draft ----

async function requestRecapDraft(id, mode, input, onTaken) {
  if (recapHasUnsavedLines(id)) {
    notifyError(RECAP_UNSAVED_FIRST);
    return false;
  }
  const i = input || {};
  const body = mode === 'rewrite' ? { mode, template: i.template, length: i.length, request: i.request || '', keep_edits: !!i.keep_edits } : { mode, request: i.request || '' };
  const gen = recapGen;
  // The service keeps one draft a meeting, the newest asked for.
  const wait = waitToken('recap-draft-request', () => detailMeetingId);
  let res = null;
  let answer = {};
  try {
    res = await apiCall('POST', ['meetings', id, 'summary', 'drafts'], body, undefined, API_AI_TIMEOUT_MS);
    answer = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (gen !== recapGen || !wait.current() || String(detailMeetingId) !== String(id)) return false;
  const draft = answer && answer.draft;
  if (!res || !res.ok || !draft || typeof draft !== 'object' || draft.id === undefined || draft.id === null) {
    notifyError(recapServiceMessage(answer) || 'tolm couldn’t start on that. Check your connection and try again.');
    return false;
  }
  if (typeof onTaken === 'function') onTaken();
  showRecapDraft(id, draft);
  selectDetailTab('summary');
  return true;
}

function clearRecapDraftTimer(s) {
  if (s && s.timer) clearTimeout(s.timer);
  if (s) s.timer = null;
}

function showRecapDraft(id, draft) {
  const key = String(id);
  const old = recapDraftState;
  clearRecapDraftTimer(old);
  const same = old && old.meetingId === key && String(old.draft.id) === String(draft.id);
  const s = same
    ? Object.assign(old, { draft })
    : { meetingId: key, draft, view: draft.mode === 'change' ? 'changes' : 'side', picks: {}, started: Date.now(), timer: null };
  recapDraftState = s;
  if (draft.mode === 'change' && draft.status !== 'queued') answerChangeRequest(draft);
  paintSummaryPane(key);
  if (draft.status === 'queued') s.timer = setTimeout(() => pollRecapDraft(s), RECAP_DRAFT_POLL_MS);
}

async function pollRecapDraft(s) {
  s.timer = null;
  if (recapDraftState !== s || String(detailMeetingId) !== s.meetingId || !detailShowing(s.meetingId)) return;
  if (Date.now() - s.started > RECAP_DRAFT_POLL_MAX_MS) {
    s.draft = Object.assign({}, s.draft, { status: 'failed' });
    paintSummaryPane(s.meetingId);
    return;
  }
  const gen = recapGen;
  let res = null;
  let body = {};
  try {
    res = await apiCall('GET', ['meetings', s.meetingId, 'summary', 'drafts', 'current']);
    body = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (gen !== recapGen || recapDraftState !== s) return;
  if (res && res.ok && body.draft === null) {
    recapDraftState = null;
    paintSummaryPane(s.meetingId);
    return;
  }
  const d = res && res.ok ? body.draft : null;
  if (d && typeof d === 'object' && String(d.id) === String(s.draft.id) && d.status !== 'queued') {
    showRecapDraft(s.meetingId, d);
    return;
  }
  s.timer = setTimeout(() => pollRecapDraft(s), RECAP_DRAFT_POLL_MS);
}

async function resumeRecapDraft(id) {
  const key = String(id);
  const gen = recapGen;
  const body = await apiGetJson(['meetings', key, 'summary', 'drafts', 'current']);
  if (gen !== recapGen || String(detailMeetingId) !== key || !detailShowing(key) || recapDraftState) return;
  const d = body && body.draft;
  if (d && typeof d === 'object' && d.id !== undefined && d.id !== null) showRecapDraft(key, d);
}

function carryRecapDraft(id) {
  const key = String(id);
  if (recapDraftState && recapDraftState.meetingId !== key) {
    clearRecapDraftTimer(recapDraftState);
    recapDraftState = null;
  }
  if (askModeMeeting !== key) {
    askMode = 'ask';
    askModeMeeting = key;
  }
  closeRecapMenu(false);
}

function resetRecapAiState() {
  clearRecapDraftTimer(recapDraftState);
  recapDraftState = null;
  recapTemplates = null;
  recapDraftAnswered = new Set();
  askMode = 'ask';
  askModeMeeting = null;
  closeRecapMenu(false);
  if (recapTemplateEditorClose) recapTemplateEditorClose();
  recapTemplateEditorClose = null;
}

// ---- the conversation's answer to a change request ----

function answerChangeRequest(draft) {
  const key = String(draft.id);
  if (recapDraftAnswered.has(key)) return;
  const th = document.getElementById('chat-thread');
  if (!th) return;
  recapDraftAnswered.add(key);
  const changes = Array.isArray(draft.changes) ? draft.changes : [];
  let lead;
  if (draft.status === 'failed') lead = 'I couldn’t work on that one. Try again in a moment.';
  else if (typeof draft.reply === 'string' && draft.reply.trim()) lead = draft.reply;
  else lead = changes.length ? 'Here’s what I’d change, above.' : 'I didn’t find anything to change.';
  const skipped = (Array.isArray(draft.skipped) ? draft.skipped : []).filter((s) => s && typeof s === 'object');
  const lines = skipped.map((s) => '<p>' + escapeHtml('I left out “' + tidyText(s.request) + '”: ' + tidyText(s.reason)) + '</p>').join('');
  th.insertAdjacentHTML('beforeend', '<div class="chat-turn chat-a" data-verbatim>' + miniMarkdown(lead) + lines + '</div>');
  chatScrollEnd();
}

// ---- the Summary pane while a draft is open ----

const RECAP_CHANGE_KINDS = { tldr: 'TL;DR', decision: 'Decision', open_question: 'Open question', theme: 'Topic', point: 'Point', sentiment: 'Mood' };
const RECAP_CHANGE_VERBS = { add: 'Add', remove: 'Remove', change: 'Change' };

function recapChangeValue(kind, v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return tidyText(v);
  if (typeof v !== 'object') return '';
  if (kind === 'theme') {
    const n = Array.isArray(v.points) ? v.points.length : 0;
    return tidyText(v.title) + (tidyText(v.owner) ? ' (' + tidyText(v.owner) + ')' : '') + (n ? ' · ' + n + (n === 1 ? ' point' : ' points') : '');
  }
  const text = tidyText(typeof v.text === 'string' ? v.text : v.title);
  return text + (tidyText(v.owner) ? ' (' + tidyText(v.owner) + ')' : '');
}

function recapChangeRowHtml(c, pick) {
  const what = RECAP_CHANGE_KINDS[c.kind] || 'Line';
  const where = (RECAP_CHANGE_VERBS[c.action] || 'Change') + ' · ' + what;
  const before = recapChangeValue(c.kind, c.before);
  const after = recapChangeValue(c.kind, c.after);
  const id = escapeHtml(String(c.id));
  return (
    '<li class="rd-change' + (pick === 'accept' ? ' picked-accept' : pick === 'keep' ? ' picked-keep' : '') + '" data-change="' + id + '"><div class="rd-where">' + escapeHtml(where) +
    (c.kind === 'point' && tidyText(c.topic) ? ' in “' + verb(tidyText(c.topic)) + '”' : '') + '</div>' +
    (before ? '<del class="rd-before" data-verbatim>' + escapeHtml(before) + '</del>' : '') + (after ? '<ins class="rd-after" data-verbatim>' + escapeHtml(after) + '</ins>' : '') +
    '<div class="rd-picks"><button type="button" class="gpill" data-rd-pick="keep" data-change-id="' + id + '" aria-pressed="' + (pick === 'keep' ? 'true' : 'false') + '">Keep</button>' +
    '<button type="button" class="gpill" data-rd-pick="accept" data-change-id="' + id + '" aria-pressed="' + (pick === 'accept' ? 'true' : 'false') + '">Accept</button></div></li>'
  );
}

const RECAP_SKELETON = '<div class="skel-bars" aria-hidden="true"><span class="skel" style="--w:92%;--d:0s"></span><span class="skel" style="--w:78%;--d:.2s"></span><span class="skel" style="--w:64%;--d:.4s"></span></div>';

function recapDraftPaneHtml() {
  const s = recapDraftState;
  if (!s) return '';
  const d = s.draft;
  const name = (d.template && tidyText(d.template.name)) || 'General';
  const rewrite = d.mode !== 'change';
  if (d.status === 'queued') {
    return (
      '<div class="recap-draft"><div class="rd-bar" role="status" aria-live="polite"><div class="rd-words"><p class="rd-title">' +
      (rewrite ? escapeHtml('tolm is rewriting the recap as ') + verb(name) + '…' : 'tolm is working on your changes…') +
      '</p><p class="rd-sub">The recap stays as it is until you accept.</p></div><div class="rd-acts"><button type="button" class="gpill" data-rd="discard">Discard</button></div></div>' + RECAP_SKELETON + '</div>'
    );
  }
  if (d.status !== 'ready') {
    return (
      '<div class="recap-draft"><div class="rd-bar rd-failed" role="alert"><div class="rd-words"><p class="rd-title">tolm couldn’t finish this one.</p></div><div class="rd-acts">' +
      '<button type="button" class="gpill" data-rd="retry">Try again</button><button type="button" class="gpill" data-rd="discard">Discard</button></div></div></div>'
    );
  }
  const changes = (Array.isArray(d.changes) ? d.changes : []).filter((c) => c && typeof c === 'object' && c.id !== undefined && c.id !== null);
  const skipped = Array.isArray(d.skipped) ? d.skipped.filter((x) => x && typeof x === 'object') : [];
  const picked = changes.filter((c) => s.picks[String(c.id)] === 'accept').length;
  const blocked = !!d.stale || !changes.length;
  const title = rewrite ? escapeHtml('tolm’s ') + verb(name) + escapeHtml(' rewrite') : changes.length + (changes.length === 1 ? ' change proposed' : ' changes proposed');
  const sub = (!rewrite && skipped.length ? skipped.length + ' left out · ' : '') + 'nothing changes until you accept';
  const view = rewrite ? s.view : 'changes';
  let acts = '';
  if (rewrite) {
    acts +=
      '<div class="seg rd-views" role="group" aria-label="How to show it"><button type="button" class="seg-btn" data-rd-view="side" aria-pressed="' + (view === 'side') + '">Side by side</button>' +
      '<button type="button" class="seg-btn" data-rd-view="changes" aria-pressed="' + (view === 'changes') + '">Changes only</button></div><button type="button" class="gpill" data-rd="retry">Try again</button>';
  }
  acts += '<button type="button" class="gpill" data-rd="discard">' + (rewrite ? 'Discard' : 'Keep it as it is') + '</button>';
  if (view === 'changes' && picked) acts += '<button type="button" class="gpill" data-rd="accept-picked"' + (d.stale ? ' disabled' : '') + '>Accept ' + picked + ' picked</button>';
  acts += '<button type="button" class="btn-primary" data-rd="accept"' + (blocked ? ' disabled' : '') + '>' + (rewrite ? 'Accept for everyone' : 'Accept all') + '</button>';
  let html =
    '<div class="recap-draft"><div class="rd-bar"><div class="rd-words"><p class="rd-title">' + title + '</p><p class="rd-sub">' + escapeHtml(sub) + '</p>' +
    (d.stale ? '<p class="rd-stale" role="alert">The recap changed since tolm started, so this can’t be accepted. Try again to start from the latest.</p>' : '') + '</div><div class="rd-acts">' + acts + '</div></div>';
  if (view === 'side') {
    html +=
      '<div class="rd-columns"><div class="rd-col rd-now"><h3 class="rd-col-title">Now</h3>' + summaryPaneHtml(detailSummary, detailSources, 'done', [], null, null, null, false) + '</div>' +
      '<div class="rd-col rd-proposed"><h3 class="rd-col-title">' + escapeHtml('Proposed · ') + verb(name) + '</h3>' + summaryPaneHtml(d.proposed, detailSources, 'done', [], null, null, null, false) + '</div></div>';
  } else if (!changes.length) html += '<p class="rd-none">tolm’s version matches the recap as it is.</p>';
  else html += '<ul class="rd-changes">' + changes.map((c) => recapChangeRowHtml(c, s.picks[String(c.id)])).join('') + '</ul>';
  return html + '</div>';
}

function onRecapDraftClick(e, id) {
  const s = recapDraftState;
  const t = e.target instanceof Element ? e.target : null;
  if (!s || !t || s.meetingId !== String(id)) return;
  const pick = t.closest('[data-rd-pick]');
  if (pick) {
    const cid = pick.getAttribute('data-change-id');
    const what = pick.getAttribute('data-rd-pick');
    if (s.picks[cid] === what) delete s.picks[cid];
    else s.picks[cid] = what;
    return paintSummaryPane(id);
  }
  const v = t.closest('[data-rd-view]');
  if (v) {
    s.view = v.getAttribute('data-rd-view') === 'changes' ? 'changes' : 'side';
    return paintSummaryPane(id);
  }
  const act = t.closest('[data-rd]');
  if (!act || act.disabled) return;
  switch (act.getAttribute('data-rd')) {
    case 'discard':
      return discardRecapDraft(id);
    case 'retry':
      return retryRecapDraft(id);
    case 'accept':
      return acceptRecapDraft(id, false);
    case 'accept-picked':
      return acceptRecapDraft(id, true);
  }
}

async function acceptRecapDraft(id, onlyPicked) {
  const s = recapDraftState;
  if (!s || s.meetingId !== String(id) || s.draft.status !== 'ready') return;
  if (recapHasUnsavedLines(id)) {
    notifyError(RECAP_UNSAVED_FIRST);
    return;
  }
  let body = {};
  if (onlyPicked) {
    const ids = (Array.isArray(s.draft.changes) ? s.draft.changes : []).filter((c) => c && s.picks[String(c.id)] === 'accept').map((c) => c.id);
    if (!ids.length) return;
    body = { changes: ids };
  }
  const before = detailSummaryEdit && detailSummaryEdit.summary_id !== undefined ? detailSummaryEdit.summary_id : null;
  const gen = recapGen;
  let res = null;
  let answer = {};
  try {
    res = await apiCall('POST', ['meetings', id, 'summary', 'drafts', s.draft.id, 'accept'], body);
    answer = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (gen !== recapGen || recapDraftState !== s) return;
  if (res && res.ok && answer.summary !== undefined) {
    clearRecapDraftTimer(s);
    recapDraftState = null;
    useRecapVersion(id, answer);
    const undo = before !== null && before !== undefined ? { label: 'Undo', run: () => restoreRecapVersion(id, before, { undo: true }) } : undefined;
    notify('Accepted. Everyone in this meeting now sees the new version.', 'info', undo);
    return;
  }
  if (res && res.status === 409 && answer.error === 'changed') {
    s.draft = Object.assign({}, s.draft, { stale: true });
    paintSummaryPane(id);
    return;
  }
  notifyError(recapServiceMessage(answer) || 'Couldn’t accept that. Check your connection and try again.');
}

function discardRecapDraft(id) {
  const s = recapDraftState;
  if (!s || s.meetingId !== String(id)) return;
  clearRecapDraftTimer(s);
  recapDraftState = null;
  paintSummaryPane(id);
  apiCall('DELETE', ['meetings', id, 'summary', 'drafts', s.draft.id]).catch(() => {});
}

function retryRecapDraft(id) {
  const s = recapDraftState;
  if (!s || s.meetingId !== String(id)) return;
  const d = s.draft;
  if (d.mode === 'change') return requestRecapDraft(id, 'change', { request: typeof d.request === 'string' ? d.request : '' });
  return requestRecapDraft(id, 'rewrite', {
    template: (d.template && typeof d.template.key === 'string' && d.template.key) || RECAP_GENERAL_KEY,
    length: typeof d.length === 'string' && d.length ? d.length : 'standard',
    request: typeof d.request === 'string' ? d.request : '',
    keep_edits: d.keep_edits !== false,
  });
}

// ---- the Ask box's modes ----

function askModesOffered(rec) {
  return !!(rec && rec.summary_edit && rec.summary_edit.can_edit && recapHasText(rec));
}

function askModesHtml(rec) {
  if (!askModesOffered(rec)) return '';
  return (
    '<div class="seg ask-modes" role="group" aria-label="What the box does"><button type="button" class="seg-btn" data-ask-mode-btn="ask" aria-pressed="true">Ask</button>' +
    '<button type="button" class="seg-btn" data-ask-mode-btn="change" aria-pressed="false">Change recap</button></div>'
  );
}

function askModeBox() {
  return document.querySelector('#capture-detail #detail-ask') || document.getElementById('detail-ask');
}

function setAskMode(id, mode) {
  const m = mode === 'change' ? 'change' : 'ask';
  askMode = m;
  askModeMeeting = String(id);
  const box = askModeBox();
  if (!box) return;
  box.setAttribute('data-ask-mode', m);
  box.classList.toggle('is-changing', m === 'change');
  box.querySelectorAll('[data-ask-mode-btn]').forEach((b) => b.setAttribute('aria-pressed', b.getAttribute('data-ask-mode-btn') === m ? 'true' : 'false'));
  const input = box.querySelector('#chat-q') || document.getElementById('chat-q');
  const send = box.querySelector('#chat-send') || document.getElementById('chat-send');
  if (input) {
    input.placeholder = m === 'change' ? 'Tell tolm what to change in the recap…' : 'Ask about this meeting…';
    input.setAttribute('aria-label', m === 'change' ? 'Tell tolm what to change in the recap' : 'Ask tolm about this meeting');
    input.maxLength = m === 'change' ? 500 : 1000;
  }
  if (send) send.textContent = m === 'change' ? 'Propose' : 'Ask';
}

function wireAskModes(id) {
  const box = askModeBox();
  if (!box) return;
  const modes = box.querySelector('.ask-modes');
  if (!modes) {
    if (askModeMeeting === String(id) && askMode === 'change') setAskMode(id, 'ask');
    return;
  }
  modes.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-ask-mode-btn]') : null;
    if (b) setAskMode(id, b.getAttribute('data-ask-mode-btn'));
  });
  setAskMode(id, askModeMeeting === String(id) ? askMode : 'ask');
}

async function proposeRecapChange(id) {
  const input = document.getElementById('chat-q');
  const text = input ? input.value.trim().slice(0, 500) : '';
  if (!text) return;
  await requestRecapDraft(id, 'change', { request: text }, () => {
    const th = document.getElementById('chat-thread');
    if (th) th.insertAdjacentHTML('beforeend', '<div class="chat-turn chat-q" data-verbatim>' + escapeHtml(text) + '</div>');
    // Words typed into the box while the request ran are the member's next
    // ask, not this one.
    if (input && input.value.trim().slice(0, 500) === text) {
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
}

// ---- the member's own templates ----

function recapSectionRowHtml(s) {
  return (
    '<div class="rt-section"><input class="field rt-sec-title" maxlength="80" placeholder="Section, e.g. Open questions" aria-label="Section" value="' + escapeHtml((s && s.title) || '') + '">' +
    '<input class="field rt-sec-guide" maxlength="240" placeholder="What goes in it (optional)" aria-label="What goes in this section" value="' + escapeHtml((s && s.guidance) || '') + '">' +
    '<button type="button" class="icon-btn rt-sec-x" aria-label="Remove section" title="Remove section">×</button></div>'
  );
}

function openRecapTemplateEditor(id, tpl) {
  const editing = !!(tpl && tpl.source === 'personal');
  const t = editing ? tpl : null;
  if (recapTemplateEditorClose) recapTemplateEditorClose();
  const sections = t && Array.isArray(t.sections) && t.sections.length ? t.sections : [{ title: '', guidance: '' }];
  const titleId = 'rt-title-' + ++modalSeq;
  const overlay = document.createElement('div');
  overlay.className = 'overlay action-modal recap-template-editor';
  overlay.innerHTML =
    '<div class="modal am-card rt-card"><h2 class="am-title" id="' + titleId + '">' + (editing ? 'Edit recap template' : 'New recap template') + '</h2>' +
    '<p class="am-hint">Only you see it. Use it on any meeting you can edit. Templates shape the layout and tone; the facts still come only from the meeting.</p>' +
    '<label class="am-label">Name<input class="field rt-name" maxlength="80" required value="' + escapeHtml((t && t.name) || '') + '"></label>' +
    '<label class="am-label">Description (optional)<input class="field rt-desc" maxlength="240" value="' + escapeHtml((t && t.description) || '') + '"></label>' +
    '<div class="am-label rt-sections-label">Sections</div><div class="rt-sections">' + sections.slice(0, RECAP_TEMPLATE_SECTIONS_MAX).map(recapSectionRowHtml).join('') + '</div>' +
    '<div class="rt-section-acts"><button type="button" class="gpill rt-add">+ Add section</button>' + (editing ? '' : '<button type="button" class="gpill rt-from-topics">Start from this recap’s topics</button>') + '</div>' +
    '<label class="am-label">How should tolm write it? (optional)<textarea class="field rt-instr" rows="3" maxlength="1000">' + escapeHtml((t && t.instructions) || '') + '</textarea></label>' +
    '<p class="rt-error" role="alert" hidden></p>' +
    '<div class="am-row">' + (editing ? '<button type="button" class="btn-ghost rt-delete danger">Delete</button>' : '') + '<button type="button" class="btn-ghost am-cancel">Cancel</button>' +
    '<button type="button" class="btn-primary am-submit rt-save">' + (editing ? 'Save' : 'Save and rewrite') + '</button></div></div>';
  const close = mountModal(overlay, { titleId, preferred: () => overlay.querySelector('.rt-name') });
  recapTemplateEditorClose = () => {
    recapTemplateEditorClose = null;
    close();
  };
  const done = () => recapTemplateEditorClose && recapTemplateEditorClose();
  const list = overlay.querySelector('.rt-sections');
  const error = overlay.querySelector('.rt-error');
  const say = (text) => {
    error.textContent = text;
    error.hidden = !text;
  };
  overlay.querySelector('.am-cancel').addEventListener('click', done);
  overlay.querySelector('.rt-add').addEventListener('click', () => {
    if (list.children.length >= RECAP_TEMPLATE_SECTIONS_MAX) return say('Up to 10 sections.');
    say('');
    list.insertAdjacentHTML('beforeend', recapSectionRowHtml(null));
    list.lastElementChild.querySelector('.rt-sec-title').focus();
  });
  list.addEventListener('click', (e) => {
    const x = e.target instanceof Element ? e.target.closest('.rt-sec-x') : null;
    if (!x || list.children.length <= 1) return;
    x.closest('.rt-section').remove();
  });
  const fromTopics = overlay.querySelector('.rt-from-topics');
  if (fromTopics) {
    fromTopics.addEventListener('click', () => {
      const r = recapEditOf(detailMeetingId) ? recapEdit.draft : normaliseRecap(detailSummary);
      const titles = r.themes.map((x) => tidyText(x.title)).filter(Boolean).slice(0, RECAP_TEMPLATE_SECTIONS_MAX);
      if (!titles.length) return;
      list.innerHTML = titles.map((title) => recapSectionRowHtml({ title, guidance: '' })).join('');
    });
  }
  const del = overlay.querySelector('.rt-delete');
  if (del) {
    del.addEventListener('click', () => {
      done();
      deleteRecapTemplate(t);
    });
  }
  const save = overlay.querySelector('.rt-save');
  save.addEventListener('click', async () => {
    const name = overlay.querySelector('.rt-name').value.trim();
    const secs = Array.from(list.querySelectorAll('.rt-section'))
      .map((row) => ({ title: row.querySelector('.rt-sec-title').value.trim(), guidance: row.querySelector('.rt-sec-guide').value.trim() }))
      .filter((x) => x.title || x.guidance);
    if (!name) return say('Give it a name.');
    if (!secs.some((x) => x.title)) return say('Add at least one section.');
    say('');
    const payload = { name, description: overlay.querySelector('.rt-desc').value.trim(), sections: secs, instructions: overlay.querySelector('.rt-instr').value.trim() };
    const gen = recapGen;
    save.disabled = true;
    let res = null;
    let answer = {};
    try {
      res = editing ? await apiCall('PATCH', ['recap-templates', t.key], payload) : await apiCall('POST', ['recap-templates'], payload);
      answer = await readJson(res);
    } catch (_) {
      res = null;
    }
    if (gen !== recapGen) return;
    save.disabled = false;
    if (!res || !res.ok || !answer.template || typeof answer.template !== 'object') {
      say(recapServiceMessage(answer) || 'Couldn’t save the template. Check your connection and try again.');
      return;
    }
    done();
    recapTemplates = null;
    if (editing) notify('Template saved.', 'info');
    else if (detailShowing(id)) openRewriteOptions(id, answer.template);
  });
}

function deleteRecapTemplate(tpl) {
  if (!tpl || typeof tpl.key !== 'string') return;
  openConfirmModal('Delete this template?', '“' + (tpl.name || 'Template') + '” goes for good. Recaps already written with it stay as they are.', 'Delete', true, async () => {
    const gen = recapGen;
    let res = null;
    let answer = {};
    try {
      res = await apiCall('DELETE', ['recap-templates', tpl.key]);
      answer = await readJson(res);
    } catch (_) {
      res = null;
    }
    if (gen !== recapGen) return;
    if (res && res.ok) {
      recapTemplates = null;
      notify('Template deleted.', 'info');
      return;
    }
    notifyError(recapServiceMessage(answer) || 'Couldn’t delete the template. Try again in a moment.');
  });
}
