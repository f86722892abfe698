'use strict';
// The Summary tab: the recap drawn as editable lines for the people the
// service lets change it. Edits collect in a draft (`recapEdit`) until
// "Save for everyone"; each save names the version it started from, so a
// save that lost a race is refused and the member's words stay on screen.

const RECAP_COPY_LABELS = {
  notes: 'Copy the whole notes',
  summary: 'Copy the summary',
  decisions: 'Copy the decisions',
  questions: 'Copy the open questions',
  actions: 'Copy the action items',
  topics: 'Copy all the topics',
  topic: 'Copy this topic',
};
const RECAP_LINE_WORDS = {
  tldr: ['TL;DR', ''],
  decision: ['Decision', 'Remove this decision'],
  question: ['Open question', 'Remove this open question'],
  theme: ['Topic', 'Remove this topic'],
  point: ['Point', 'Remove this point'],
  sub: ['Detail', 'Remove this detail'],
  mood: ['Mood', ''],
};
const RECAP_NOT_EMPTY = 'A recap needs at least a TL;DR, a decision, an open question or a topic.';
const RECAP_UNSAVED_FIRST = 'Save or discard your changes to the recap first.';
const OWNER_PICK_MAX = 6;

let recapEdit = null;
let recapParked = new Map();
let recapSaving = false;
let recapRestoring = false;
let recapGen = 0;
let ownerPick = null;
let recapKeysWired = false;

// ---- the one shape of a recap ----

function recapStr(v) {
  return typeof v === 'string' ? v : '';
}

function tidyText(v) {
  return recapStr(v).replace(/\s+/g, ' ').trim();
}

function normaliseRecap(raw) {
  const out = { tldr: '', decisions: [], open_questions: [], themes: [], sentiment_note: '' };
  if (typeof raw === 'string') {
    out.tldr = raw;
    return out;
  }
  if (!raw || typeof raw !== 'object') return out;
  out.tldr = typeof raw.tldr === 'string' ? raw.tldr : recapStr(raw.overview);
  if (Array.isArray(raw.decisions)) {
    for (const d of raw.decisions) {
      if (typeof d === 'string') out.decisions.push(d);
      else if (d && typeof d === 'object') out.decisions.push(typeof d.text === 'string' ? d.text : recapStr(d.decision));
    }
  }
  if (Array.isArray(raw.open_questions)) out.open_questions = raw.open_questions.filter((q) => typeof q === 'string');
  if (Array.isArray(raw.themes)) {
    for (const t of raw.themes) {
      if (typeof t === 'string') {
        if (t.trim()) out.themes.push({ title: t, owner: '', points: [] });
        continue;
      }
      if (!t || typeof t !== 'object') continue;
      const points = (Array.isArray(t.points) ? t.points : [])
        .map((p) => {
          if (typeof p === 'string') return { text: p, owner: '', subpoints: [] };
          if (!p || typeof p !== 'object') return null;
          return { text: recapStr(p.text), owner: recapStr(p.owner), subpoints: (Array.isArray(p.subpoints) ? p.subpoints : []).filter((s) => typeof s === 'string') };
        })
        .filter(Boolean);
      const title = typeof t.title === 'string' ? t.title : recapStr(t.theme);
      if (!title.trim() && !points.length) continue;
      out.themes.push({ title, owner: recapStr(t.owner), points });
    }
  }
  out.sentiment_note = recapStr(raw.sentiment_note);
  return out;
}

function cleanRecap(r) {
  const n = normaliseRecap(r);
  const themes = [];
  for (const t of n.themes) {
    const points = [];
    for (const p of t.points) {
      const text = tidyText(p.text);
      const subpoints = p.subpoints.map(tidyText).filter(Boolean);
      if (text || subpoints.length) points.push({ text, owner: tidyText(p.owner), subpoints });
    }
    const title = tidyText(t.title);
    if (title || points.length) themes.push({ title, owner: tidyText(t.owner), points });
  }
  return {
    tldr: tidyText(n.tldr),
    decisions: n.decisions.map(tidyText).filter(Boolean),
    open_questions: n.open_questions.map(tidyText).filter(Boolean),
    themes,
    sentiment_note: tidyText(n.sentiment_note),
  };
}

function recapIsEmpty(r) {
  const c = cleanRecap(r);
  return !c.tldr && !c.decisions.length && !c.open_questions.length && !c.themes.length && !c.sentiment_note;
}

function copyRecap(r) {
  return JSON.parse(JSON.stringify(normaliseRecap(r)));
}

// A line's path: where it sits, and how an edit finds its way back.
function recapLineRef(draft, path) {
  const parts = String(path || '').split(':');
  const idx = parts.slice(1).map((x) => (/^\d+$/.test(x) ? Number(x) : -1));
  if (idx.some((i) => i < 0)) return null;
  const [i, j, k] = idx;
  switch (parts[0]) {
    case 'tldr':
      return parts.length === 1 ? { obj: draft, key: 'tldr' } : null;
    case 'mood':
      return parts.length === 1 ? { obj: draft, key: 'sentiment_note' } : null;
    case 'decision':
      return parts.length === 2 && i < draft.decisions.length ? { obj: draft.decisions, key: i } : null;
    case 'question':
      return parts.length === 2 && i < draft.open_questions.length ? { obj: draft.open_questions, key: i } : null;
    case 'theme':
      return parts.length === 2 && draft.themes[i] ? { obj: draft.themes[i], key: 'title', owned: draft.themes[i] } : null;
    case 'point': {
      const p = parts.length === 3 && draft.themes[i] && draft.themes[i].points[j];
      return p ? { obj: p, key: 'text', owned: p } : null;
    }
    case 'sub': {
      const p = parts.length === 4 && draft.themes[i] && draft.themes[i].points[j];
      return p && k < p.subpoints.length ? { obj: p.subpoints, key: k } : null;
    }
    default:
      return null;
  }
}

function setRecapPath(draft, path, text) {
  const ref = recapLineRef(draft, path);
  if (!ref) return false;
  ref.obj[ref.key] = text;
  return true;
}

function removeRecapPath(draft, path) {
  const ref = recapLineRef(draft, path);
  if (!ref) return false;
  const parts = String(path).split(':');
  const i = Number(parts[1]);
  const j = Number(parts[2]);
  if (parts[0] === 'theme') draft.themes.splice(i, 1);
  else if (parts[0] === 'point') draft.themes[i].points.splice(j, 1);
  else if (Array.isArray(ref.obj)) ref.obj.splice(ref.key, 1);
  else ref.obj[ref.key] = '';
  return true;
}

// ---- counting changes ----

function recapLineKeys(r) {
  const n = normaliseRecap(r);
  const keys = [];
  const add = (kind, ...bits) => keys.push([kind, kind + '|' + bits.map(tidyText).join('|')]);
  if (tidyText(n.tldr)) add('tldr', n.tldr);
  if (tidyText(n.sentiment_note)) add('mood', n.sentiment_note);
  n.decisions.forEach((d) => add('decision', d));
  n.open_questions.forEach((q) => add('question', q));
  n.themes.forEach((t) => {
    add('theme', t.title, t.owner);
    t.points.forEach((p) => {
      add('point', p.text, p.owner);
      p.subpoints.forEach((s) => add('sub', s));
    });
  });
  return keys;
}

function recapDiffCount(base, draft) {
  const pool = new Map();
  for (const [, key] of recapLineKeys(base)) pool.set(key, (pool.get(key) || 0) + 1);
  const added = {};
  for (const [kind, key] of recapLineKeys(draft)) {
    const left = pool.get(key) || 0;
    if (left > 0) pool.set(key, left - 1);
    else added[kind] = (added[kind] || 0) + 1;
  }
  const removed = {};
  for (const [key, left] of pool) {
    if (left > 0) {
      const kind = key.slice(0, key.indexOf('|'));
      removed[kind] = (removed[kind] || 0) + left;
    }
  }
  let count = 0;
  for (const kind of new Set([...Object.keys(added), ...Object.keys(removed)])) count += Math.max(added[kind] || 0, removed[kind] || 0);
  return count;
}

function recapChangeCount() {
  if (!recapEdit) return 0;
  return recapDiffCount(recapEdit.base, recapEdit.draft);
}

function recapEditOf(id) {
  return recapEdit && String(recapEdit.id) === String(id) ? recapEdit : null;
}

// ---- what the pane shows ----

function recapVersionLine(edit) {
  if (!edit || typeof edit !== 'object') return '';
  const by = tidyText(edit.edited_by);
  let line;
  if (edit.source === 'rewrite') line = 'Rewritten by tolm' + (by ? ' for ' + by : '');
  else if (edit.source === 'change') line = 'Changed by tolm' + (by ? ' for ' + by : '');
  else if (edit.source === 'restore') line = 'Restored' + (by ? ' by ' + by : '');
  else if (by || edit.source === 'edit') line = 'Edited' + (by ? ' by ' + by : '');
  else line = 'Written by tolm';
  const when = edit.edited_at ? formatTime(edit.edited_at) : '';
  return when ? line + ' · ' + when : line;
}

function summaryToolbarHtml(edit, canEdit) {
  const tpl = edit && edit.template && typeof edit.template === 'object' ? edit.template : null;
  const name = tpl && tidyText(tpl.name) ? tidyText(tpl.name) : canEdit ? 'General' : '';
  const line = recapVersionLine(edit);
  if (!name && !line && !canEdit) return '';
  const tip = tpl && tpl.auto ? ' title="Set by how this meeting was set up"' : '';
  let html = '<div class="recap-toolbar">';
  if (name && canEdit) html += '<button type="button" class="gpill recap-tpl" data-recap-rewrite aria-haspopup="menu" aria-expanded="false"' + tip + '>Template ' + verb(name) + ' ▾</button>';
  else if (name) html += '<span class="recap-tpl recap-tpl-label"' + tip + '>Template ' + verb(name) + '</span>';
  if (line || canEdit) {
    html += '<span class="recap-version">' + verb(line) + (canEdit ? escapeHtml((line ? ' · ' : '') + (onMobile() ? 'tap' : 'click') + ' any line to change it, type @ to give it an owner') : '') + '</span>';
  }
  if (canEdit) html += '<span class="recap-tools"><button type="button" class="gpill" data-recap-rewrite aria-haspopup="menu" aria-expanded="false">Rewrite ▾</button><button type="button" class="gpill" data-recap-history>History</button></span>';
  return html + '</div>';
}

function summaryProvenance(sources) {
  const srcs = (Array.isArray(sources) ? sources : []).filter((s) => s && typeof s === 'object');
  if (srcs.length < 2) return '';
  const src = srcs.find((s) => s.is_canonical) || srcs[0];
  const label = tidyText(src.label) || tidyText(src.provider);
  if (!label) return '';
  return '<p class="recap-provenance">Summarised from <b data-verbatim>' + escapeHtml(label) + '</b> — the highest-fidelity of ' + srcs.length + ' captures.</p>';
}

function recapCopyButton(kind, index, hidden) {
  const label = kind === 'notes' ? 'Copy notes' : kind === 'summary' ? 'Copy summary' : 'Copy';
  return (
    '<button type="button" class="gpill recap-copy" data-recap-copy="' + kind + '"' + (index !== undefined ? ' data-index="' + index + '"' : '') +
    ' data-label="' + escapeHtml(label) + '" aria-label="' + escapeHtml(RECAP_COPY_LABELS[kind]) + '"' + (hidden ? ' hidden' : '') + '>' + escapeHtml(label) + '</button>'
  );
}

function recapLineHtml(kind, path, text, canEdit, cls) {
  const [label] = RECAP_LINE_WORDS[kind];
  const c = 'rline' + (cls ? ' ' + cls : '');
  if (!canEdit) return '<div class="' + c + '" data-verbatim>' + escapeHtml(text) + '</div>';
  return (
    '<div class="' + c + '" contenteditable="plaintext-only" role="textbox" aria-label="' + label + '" data-placeholder="' + label + '" data-path="' + path + '" spellcheck="true" data-verbatim>' +
    escapeHtml(text) + '</div>'
  );
}

function recapRemoveHtml(kind, path) {
  return '<button type="button" class="rline-x" data-recap-remove="' + path + '" aria-label="' + RECAP_LINE_WORDS[kind][1] + '" title="Remove">×</button>';
}

function ownerChipHtml(owner, path, canEdit) {
  const o = tidyText(owner);
  if (!o) return '';
  const first = Array.from(o)[0];
  return (
    '<span class="owner-chip"><span class="oc-av" aria-hidden="true">' + escapeHtml(first ? first.toUpperCase() : '?') + '</span>' + verb(o, 'oc-name') +
    (canEdit ? '<button type="button" class="oc-x" data-recap-unowner="' + path + '" aria-label="' + escapeHtml('Remove ' + o + ' as owner') + '">×</button>' : '') + '</span>'
  );
}

function recapSectionHtml(key, title, count, copy, body) {
  return (
    '<section class="pane recap-sec" data-recap-sec="' + key + '"><div class="pane-head"><h2 class="pane-title">' + title + '</h2>' +
    (count ? '<span class="pane-count">' + count + '</span>' : '') + (copy && count ? recapCopyButton(key) : '') + '</div>' + body + '</section>'
  );
}

function topicHasCopy(t) {
  return !!recapTopicText(t);
}

function recapTopicHtml(t, i, canEdit, copy) {
  const points = t.points
    .map((p, j) => {
      const subs = p.subpoints
        .map((s, k) => '<li class="rline-row rsub"><span class="rb rb-hollow" aria-hidden="true"></span>' + recapLineHtml('sub', 'sub:' + i + ':' + j + ':' + k, s, canEdit) + (canEdit ? recapRemoveHtml('sub', 'sub:' + i + ':' + j + ':' + k) : '') + '</li>')
        .join('');
      return (
        '<li class="rpoint"><div class="rline-row"><span class="rb rb-dot" aria-hidden="true"></span>' + recapLineHtml('point', 'point:' + i + ':' + j, p.text, canEdit) +
        ownerChipHtml(p.owner, 'point:' + i + ':' + j, canEdit) + (canEdit ? recapRemoveHtml('point', 'point:' + i + ':' + j) : '') + '</div>' +
        (subs ? '<ul class="rsubs">' + subs + '</ul>' : '') + '</li>'
      );
    })
    .join('');
  return (
    '<div class="recap-topic" data-topic="' + i + '" tabindex="-1"><div class="rline-row topic-head">' + recapLineHtml('theme', 'theme:' + i, t.title, canEdit, 'rline-title') +
    ownerChipHtml(t.owner, 'theme:' + i, canEdit) + (canEdit ? recapRemoveHtml('theme', 'theme:' + i) : '') + (copy ? recapCopyButton('topic', i, !topicHasCopy(t)) : '') + '</div>' +
    (points ? '<ul class="rpoints">' + points + '</ul>' : '') + (canEdit ? '<button type="button" class="recap-add recap-add-point" data-recap-add="point:' + i + '">Add a point</button>' : '') + '</div>'
  );
}

function recapActionsHtml(actions) {
  const items = liveActionItems(actions);
  if (!items.length) return '';
  const now = Date.now();
  const rows = items
    .map((a) => {
      const done = a.status === 'done';
      const words = aiOwnerText(a, 'Unassigned');
      const muted = /^(waiting on\b|no owner named$|unassigned$)/i.test(words.trim());
      let due = '';
      if (!done && a.due_at) {
        const day = formatDue(a.due_at);
        if (day) due = dueEndMs(a.due_at) < now ? '<span class="ra-overdue"> · overdue, was due ' + escapeHtml(day) + '</span>' : escapeHtml(' · due ' + day);
      }
      return (
        '<div class="ra-row' + (done ? ' is-done' : '') + '"><button type="button" class="ra-check" role="checkbox" aria-checked="' + (done ? 'true' : 'false') + '" data-recap-action="' + escapeHtml(a.id) + '" aria-label="' +
        escapeHtml(plainBody(a)) + '">' + (done ? '✓' : '') + '</button><div class="ra-main"><div class="ra-text" data-verbatim>' + richBody(a) + '</div><div class="ra-meta">' +
        (muted ? '<span class="ra-muted" data-verbatim>' + escapeHtml(words) + '</span>' : verb(words, 'ra-owner')) + due + '</div></div></div>'
      );
    })
    .join('');
  return (
    '<section class="pane recap-sec recap-actions" id="recap-actions" data-recap-sec="actions"><div class="pane-head"><h2 class="pane-title">Action items</h2><span class="pane-count">' + items.length + '</span>' +
    recapCopyButton('actions') + '</div>' + rows + '<button type="button" class="recap-add recap-to-agenda" data-recap-agenda>Add or change an item on the Agenda tab</button></section>'
  );
}

function recapEmptyHtml(status, sources, review, nothingHeard) {
  if (review && review.held) return heldRecordingHtml(review, false);
  if (status === 'queued' || status === 'running') {
    return (
      '<div class="status-well recap-writing" role="status" aria-live="polite"><p class="rw-title">Writing your notes…</p><p class="rw-body">tolm is turning the conversation into a recap and action items. It usually takes under a minute and shows up here on its own — you can keep working.</p>' +
      '<div class="skel-bars" aria-hidden="true"><span class="skel" style="--w:92%;--d:0s"></span><span class="skel" style="--w:78%;--d:.2s"></span><span class="skel" style="--w:64%;--d:.4s"></span></div></div>'
    );
  }
  if (status === 'failed') {
    return '<div class="status-well status-amber recap-failed"><p>tolm couldn’t write the recap this time. The transcript is safe under <b>Transcript</b>.</p><button type="button" class="gpill js-retry-summary">Try again</button></div>';
  }
  if (status === 'held') return heldRecordingHtml(review || {}, false);
  if (status === 'nothing_heard' || status === 'catching_up') {
    return '<div class="status-well" data-verbatim>' + escapeHtml(tidyText(nothingHeard) || 'tolm didn’t hear any speech in this recording, so there’s nothing to summarise.') + '</div>';
  }
  if ((Array.isArray(sources) ? sources : []).length) {
    return '<div class="status-well">No recap was generated for this capture. The full transcript is under <b>Transcript</b> — and you can still ask tolm about the meeting below.</div>';
  }
  return '<div class="status-well">No summary yet — tolm writes the recap once this meeting is captured.</div>';
}

// The Summary pane for any recap. `copy` is set only for the live recap;
// `opts.drafting` draws an open edit even when its lines are all empty.
function summaryPaneHtml(recap, sources, status, actions, edit, review, nothingHeard, copy, opts) {
  const o = opts || {};
  const r = normaliseRecap(recap);
  const canEdit = !!(edit && edit.can_edit) && !o.readOnly;
  if (!o.drafting && recapIsEmpty(r)) return recapEmptyHtml(status, sources, review, nothingHeard);
  const liveActions = copy ? liveActionItems(actions) : [];
  let html = review && review.held ? heldRecordingHtml(review, true) : '';
  const tldrShown = !!tidyText(r.tldr) || canEdit;
  html +=
    '<section class="pane recap-lead">' + (tldrShown ? recapLineHtml('tldr', 'tldr', r.tldr, canEdit, 'sum-tldr') : '') + summaryToolbarHtml(edit, canEdit) +
    (copy ? '<div class="recap-copybar">' + recapCopyButton('summary', undefined, !tidyText(r.tldr)) + recapCopyButton('notes') + '</div>' : '') + summaryProvenance(sources) + '</section>';
  const row = [];
  if (r.decisions.length || canEdit) {
    const lines = r.decisions
      .map((d, i) => '<div class="rline-row"><span class="rb rb-diamond" aria-hidden="true"></span>' + recapLineHtml('decision', 'decision:' + i, d, canEdit) + (canEdit ? recapRemoveHtml('decision', 'decision:' + i) : '') + '</div>')
      .join('');
    const adds = canEdit
      ? '<div class="recap-adds"><button type="button" class="recap-add" data-recap-add="decision">Add a decision</button>' +
        (r.open_questions.length ? '' : '<button type="button" class="recap-add" data-recap-add="question">or an open question</button>') + '</div>'
      : '';
    row.push(recapSectionHtml('decisions', 'Decisions', r.decisions.length, copy, lines + adds));
  }
  if (liveActions.length) row.push(recapActionsHtml(liveActions));
  if (row.length) html += '<div class="recap-row">' + row.join('') + '</div>';
  if (r.open_questions.length) {
    const lines = r.open_questions
      .map((q, i) => '<div class="rline-row"><span class="rb rb-hollow-diamond" aria-hidden="true"></span>' + recapLineHtml('question', 'question:' + i, q, canEdit) + (canEdit ? recapRemoveHtml('question', 'question:' + i) : '') + '</div>')
      .join('');
    html += recapSectionHtml('questions', 'Open questions', r.open_questions.length, copy, lines + (canEdit ? '<button type="button" class="recap-add" data-recap-add="question">Add an open question</button>' : ''));
  }
  if (r.themes.length || canEdit) {
    const topics = r.themes.map((t, i) => recapTopicHtml(t, i, canEdit, copy)).join('');
    html += recapSectionHtml('topics', 'Topics discussed', r.themes.length, copy, topics + (canEdit ? '<button type="button" class="recap-add" data-recap-add="theme">Add a topic</button>' : ''));
  }
  if (tidyText(r.sentiment_note) || canEdit) html += '<section class="pane recap-mood"><span class="rb rb-mood" aria-hidden="true">~</span>' + recapLineHtml('mood', 'mood', r.sentiment_note, canEdit) + '</section>';
  return html;
}

// The pane for a meeting record as served, or its open edit.
function recordSummaryPaneHtml(rec) {
  const edit = recapEditOf(rec.id);
  return summaryPaneHtml(edit ? edit.draft : rec.summary, rec.sources, rec.summary_status, rec.action_items, rec.summary_edit, rec.recording_review, rec.nothing_heard, true, {
    drafting: !!edit,
    readOnly: recapRestoring,
  });
}

function liveSummaryPaneHtml() {
  const edit = recapEditOf(detailMeetingId);
  return summaryPaneHtml(edit ? edit.draft : detailSummary, detailSources, detailSummaryStatus, detailActions, detailSummaryEdit, detailRecordingReview, detailNothingHeard, true, {
    drafting: !!edit,
    readOnly: recapRestoring,
  });
}

function recapDraftOnScreen(id) {
  return typeof recapDraftState !== 'undefined' && recapDraftState && String(recapDraftState.meetingId) === String(id);
}

function putCursorAtEnd(el) {
  if (!el) return;
  el.focus();
  try {
    const sel = window.getSelection();
    const range = document.createRange();
    range.selectNodeContents(el);
    range.collapse(false);
    sel.removeAllRanges();
    sel.addRange(range);
  } catch (_) {}
}

function summaryLine(path) {
  const body = document.getElementById('sum-body');
  if (!body || !path) return null;
  return Array.from(body.querySelectorAll('.rline[data-path]')).find((el) => el.getAttribute('data-path') === path) || null;
}

function paintSummaryPane(id, focusPath) {
  if (id === null || id === undefined || String(id) !== String(detailMeetingId)) return;
  closeOwnerPick();
  closeRecapMenu();
  const body = document.getElementById('sum-body');
  if (!body) return;
  const active = document.activeElement;
  const keepPath = !focusPath && active && body.contains(active) && active.getAttribute('data-path');
  body.innerHTML = recapDraftOnScreen(id) && fnExists('recapDraftPaneHtml') ? recapDraftPaneHtml() : liveSummaryPaneHtml();
  body.removeAttribute('data-preview');
  syncRecapSaveBar();
  if (typeof wireHeldRecording === 'function') wireHeldRecording(id, { recording_review: detailRecordingReview });
  const path = focusPath || keepPath;
  if (path) putCursorAtEnd(summaryLine(path));
}

// ---- the save bar ----

function syncRecapSaveBar() {
  const dock = document.getElementById('detail-savedock');
  if (!dock) return;
  const edit = recapEditOf(detailMeetingId);
  const n = edit ? recapChangeCount() : 0;
  const show = !!edit && (edit.stale || n > 0);
  dock.hidden = !show;
  dock.classList.toggle('saving', show);
  document.body.classList.toggle('recap-unsaved', show);
  const text = document.getElementById('recap-savebar-text');
  const save = document.getElementById('sum-save');
  const discard = document.getElementById('sum-discard');
  if (!show) return;
  if (text) text.textContent = edit.stale ? 'Someone saved a newer version. Yours isn’t saved.' : 'Unsaved changes · ' + n;
  if (save) {
    save.hidden = !!edit.stale;
    if (!recapSaving) {
      save.disabled = false;
      save.textContent = 'Save for everyone';
    }
  }
  if (discard) discard.textContent = edit.stale ? 'Discard and load the latest' : 'Discard';
}

function ensureRecapEdit() {
  const id = detailMeetingId;
  if (id === null) return null;
  if (recapEditOf(id)) return recapEdit;
  const base = copyRecap(detailSummary);
  const sid = detailSummaryEdit && detailSummaryEdit.summary_id !== undefined ? detailSummaryEdit.summary_id : null;
  recapEdit = { id: String(id), baseId: sid, base, draft: copyRecap(base), stale: false };
  return recapEdit;
}

function recapSaveFailure(res, body) {
  return typeof body.message === 'string' && body.message ? body.message : null;
}

async function saveRecapEdit() {
  const id = detailMeetingId;
  const edit = recapEditOf(id);
  if (!edit || recapSaving || edit.stale || recapChangeCount() === 0) return;
  const cleaned = cleanRecap(edit.draft);
  if (!cleaned.tldr && !cleaned.decisions.length && !cleaned.open_questions.length && !cleaned.themes.length) {
    notifyError(RECAP_NOT_EMPTY);
    return;
  }
  const gen = recapGen;
  const sent = JSON.stringify(cleaned);
  const before = edit.baseId;
  recapSaving = true;
  const btn = document.getElementById('sum-save');
  if (btn) {
    btn.disabled = true;
    btn.textContent = 'Saving…';
  }
  let res = null;
  let body = {};
  try {
    ({ res, body } = await apiJsonWithin(SERVICE_WRITE_TIMEOUT_MS, 'PATCH', ['meetings', id, 'summary'], { base_summary_id: before, summary: cleaned }));
  } catch (_) {
    res = null;
  }
  if (gen !== recapGen) return;
  recapSaving = false;
  const b = document.getElementById('sum-save');
  if (b) {
    b.disabled = false;
    b.textContent = 'Save for everyone';
  }
  if (String(detailMeetingId) !== String(id)) {
    if (res && res.ok && body.summary !== undefined) settleParkedRecap(id, edit, sent, body);
    return;
  }
  if (res && res.ok && body.summary !== undefined) {
    const now = recapEditOf(id);
    const typedOn = now && JSON.stringify(cleanRecap(now.draft)) !== sent ? now.draft : null;
    useRecapVersion(id, body);
    if (typedOn) {
      const base = copyRecap(body.summary);
      const sid = body.summary_edit && body.summary_edit.summary_id !== undefined ? body.summary_edit.summary_id : null;
      recapEdit = { id: String(id), baseId: sid, base, draft: typedOn, stale: false };
      paintSummaryPane(id);
    }
    const undo = before !== null && before !== undefined ? { label: 'Undo', run: () => restoreRecapVersion(id, before, { undo: true }) } : undefined;
    notify('Saved. Everyone in this meeting now sees your version.', 'info', undo);
    return;
  }
  if (res && res.status === 409 && body.error === 'changed') {
    const now = recapEditOf(id);
    if (now) now.stale = true;
    syncRecapSaveBar();
    notifyError((recapSaveFailure(res, body) || 'Someone saved this recap after you started.') + ' Your changes weren’t saved. Copy what you need, then Discard to see the latest.');
    return;
  }
  syncRecapSaveBar();
  notifyError((res && recapSaveFailure(res, body)) || 'Couldn’t save the recap. Check your connection and try again.');
}

// A save that landed while another meeting was open: the edit parked for
// this meeting is done when it holds just what was sent, and otherwise
// stands on the version the save made (not a stranger's newer one).
function settleParkedRecap(id, edit, sent, answer) {
  const key = String(id);
  if (recapParked.get(key) !== edit) return;
  if (JSON.stringify(cleanRecap(edit.draft)) === sent) {
    recapParked.delete(key);
    return;
  }
  edit.base = copyRecap(answer.summary);
  edit.baseId = answer.summary_edit && answer.summary_edit.summary_id !== undefined ? answer.summary_edit.summary_id : null;
}

function discardRecapEdit() {
  const id = detailMeetingId;
  const edit = recapEditOf(id);
  if (id !== null) recapParked.delete(String(id));
  if (!edit) return syncRecapSaveBar();
  recapEdit = null;
  if (edit.stale) {
    syncRecapSaveBar();
    openCapture(id);
    return;
  }
  paintSummaryPane(id);
}

function useRecapVersion(id, answer) {
  if (String(detailMeetingId) !== String(id) || !answer || typeof answer !== 'object') return;
  meetingDetail.useRecapVersion(answer);
  if (detailRecord && String(detailRecord.id) === String(id)) {
    detailRecord.summary = detailSummary;
    detailRecord.summary_edit = detailSummaryEdit;
    detailRecord.summary_status = 'done';
  }
  if (recapEditOf(id)) recapEdit = null;
  recapParked.delete(String(id));
  paintSummaryPane(id);
  if (typeof recapHistory !== 'undefined' && recapHistory && String(recapHistory.meetingId) === String(id)) loadRecapHistory(id);
}

// The meeting page's open: an edit of another meeting waits in
// `recapParked` (only when it changes something), this meeting's comes back,
// and an edit made on an older version turns stale.
function carryRecapEdits(id, rec) {
  const key = String(id);
  if (recapEdit && recapEdit.id !== key) {
    if (recapEdit.stale || recapChangeCount() > 0) recapParked.set(recapEdit.id, recapEdit);
    recapEdit = null;
  }
  if (!recapEdit && recapParked.has(key)) {
    recapEdit = recapParked.get(key);
    recapParked.delete(key);
  }
  if (recapEdit) {
    const cur = rec && rec.summary_edit && rec.summary_edit.summary_id !== undefined ? rec.summary_edit.summary_id : null;
    if (String(cur) !== String(recapEdit.baseId)) recapEdit.stale = true;
  }
  closeOwnerPick();
  closeRecapHistory(false);
  carryRecapDraft(key);
}

function resetRecapEditState() {
  recapGen += 1;
  recapEdit = null;
  recapParked = new Map();
  recapSaving = false;
  recapRestoring = false;
  closeOwnerPick();
  closeRecapHistory(false);
  resetRecapAiState();
  document.body.classList.remove('recap-unsaved');
}

// ---- typing ----

function onRecapLineInput(line) {
  if (recapRestoring) return;
  const path = line.getAttribute('data-path');
  const edit = ensureRecapEdit();
  if (!edit) return;
  const text = line.textContent.replace(/[\r\n]+/g, ' ');
  if (!setRecapPath(edit.draft, path, text)) return;
  syncRecapSaveBar();
  const body = document.getElementById('sum-body');
  if (path === 'tldr' && body) {
    const b = body.querySelector('[data-recap-copy="summary"]');
    if (b) b.hidden = !tidyText(text);
  }
  const kind = path.split(':')[0];
  if (kind === 'theme' || kind === 'point' || kind === 'sub') {
    const i = Number(path.split(':')[1]);
    const b = body && body.querySelector('[data-recap-copy="topic"][data-index="' + i + '"]');
    if (b && edit.draft.themes[i]) b.hidden = !topicHasCopy(edit.draft.themes[i]);
  }
  if (kind === 'theme' || kind === 'point') runOwnerPick(line, path);
}

function addRecapLine(what) {
  const edit = ensureRecapEdit();
  if (!edit) return;
  const d = edit.draft;
  let path;
  if (what === 'decision') {
    d.decisions.push('');
    path = 'decision:' + (d.decisions.length - 1);
  } else if (what === 'question') {
    d.open_questions.push('');
    path = 'question:' + (d.open_questions.length - 1);
  } else if (what === 'theme') {
    d.themes.push({ title: '', owner: '', points: [] });
    path = 'theme:' + (d.themes.length - 1);
  } else if (/^point:\d+$/.test(what)) {
    const i = Number(what.split(':')[1]);
    if (!d.themes[i]) return;
    d.themes[i].points.push({ text: '', owner: '', subpoints: [] });
    path = 'point:' + i + ':' + (d.themes[i].points.length - 1);
  } else return;
  paintSummaryPane(edit.id, path);
}

function removeRecapLine(path) {
  const edit = ensureRecapEdit();
  if (!edit || !removeRecapPath(edit.draft, path)) return;
  paintSummaryPane(edit.id);
}

function clearRecapOwner(path) {
  const edit = ensureRecapEdit();
  const ref = edit && recapLineRef(edit.draft, path);
  if (!ref || !ref.owned) return;
  ref.owned.owner = '';
  paintSummaryPane(edit.id);
}

// ---- "@": giving a line an owner ----

function ownerCandidates() {
  const seen = new Set();
  const out = [];
  const add = (name, note) => {
    const n = tidyText(name);
    if (!n || seen.has(n.toLowerCase())) return;
    seen.add(n.toLowerCase());
    out.push({ name: n, note });
  };
  (Array.isArray(detailAttendees) ? detailAttendees : []).forEach((a) => a && add(a.name, 'In this meeting'));
  const r = recapEditOf(detailMeetingId) ? recapEdit.draft : normaliseRecap(detailSummary);
  r.themes.forEach((t) => {
    add(t.owner, 'Named in this recap');
    t.points.forEach((p) => add(p.owner, 'Named in this recap'));
  });
  return out;
}

function ownerOptions(query) {
  const q = query.toLowerCase();
  const kept = ownerCandidates()
    .filter((c) => !q || c.name.toLowerCase().startsWith(q) || c.name.toLowerCase().split(/\s+/).some((w) => w.startsWith(q)))
    .slice(0, OWNER_PICK_MAX)
    .map((c) => ({ value: c.name, label: c.name, note: c.note }));
  if (q && !kept.some((c) => c.value.toLowerCase() === q)) kept.push({ value: query, label: 'Use “' + query + '”', note: 'Use this name' });
  return kept;
}

function runOwnerPick(line, path) {
  const m = /(?:^|\s)@([^\s@]{0,40})$/.exec(line.textContent);
  if (!m) return closeOwnerPick();
  const options = ownerOptions(m[1]);
  if (!options.length) return closeOwnerPick();
  ownerPick = { line, path, options, index: 0 };
  paintOwnerPick();
}

function paintOwnerPick() {
  const p = ownerPick;
  if (!p) return;
  let list = document.getElementById('owner-pick');
  if (!list) {
    list = document.createElement('div');
    list.id = 'owner-pick';
    list.className = 'owner-pick menu';
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Pick an owner');
  }
  const row = p.line.closest('.rline-row') || p.line;
  if (list.previousElementSibling !== row) row.insertAdjacentElement('afterend', list);
  list.innerHTML = p.options
    .map((o, i) => '<div class="op-opt" role="option" id="owner-opt-' + i + '" data-owner-opt="' + i + '" aria-selected="' + (i === p.index ? 'true' : 'false') + '">' + verb(o.label, 'op-name') + '<span class="op-note">' + escapeHtml(o.note) + '</span></div>')
    .join('');
  p.line.setAttribute('aria-activedescendant', 'owner-opt-' + p.index);
  p.line.setAttribute('aria-expanded', 'true');
}

function closeOwnerPick() {
  if (ownerPick && ownerPick.line) {
    ownerPick.line.removeAttribute('aria-activedescendant');
    ownerPick.line.removeAttribute('aria-expanded');
  }
  ownerPick = null;
  const list = document.getElementById('owner-pick');
  if (list) list.remove();
}

function pickOwner(i) {
  const p = ownerPick;
  if (!p || !p.options[i]) return;
  const edit = ensureRecapEdit();
  const text = p.line.textContent.replace(/[\r\n]+/g, ' ').replace(/@[^\s@]{0,40}$/, '').replace(/\s+$/, '');
  const ref = edit && recapLineRef(edit.draft, p.path);
  closeOwnerPick();
  if (!ref || !ref.owned) return;
  ref.obj[ref.key] = text;
  ref.owned.owner = p.options[i].value;
  paintSummaryPane(edit.id, p.path);
}

function ownerPickKey(e) {
  const p = ownerPick;
  if (!p || e.target !== p.line) return false;
  const n = p.options.length;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    p.index = (p.index + (e.key === 'ArrowDown' ? 1 : n - 1)) % n;
    paintOwnerPick();
  } else if ((e.key === 'Enter' && !e.isComposing) || e.key === 'Tab') pickOwner(p.index);
  else if (e.key === 'Escape') closeOwnerPick();
  else return false;
  e.preventDefault();
  e.stopPropagation();
  return true;
}

// ---- copying ----

function recapOwned(text, owner) {
  const t = tidyText(text);
  const o = tidyText(owner);
  return t && o ? t + ' (' + o + ')' : t;
}

function recapTopicText(t) {
  const lines = [];
  const head = tidyText(t.title) ? recapOwned(t.title, t.owner) : '';
  if (head) lines.push(head);
  for (const p of t.points) {
    const text = tidyText(p.text);
    if (text) lines.push('- ' + recapOwned(p.text, p.owner));
    for (const s of p.subpoints) if (tidyText(s)) lines.push((text ? '  - ' : '- ') + tidyText(s));
  }
  return lines.join('\n');
}

function copyDate(iso) {
  const d = dueDay(iso);
  return d ? SHORT_MONTHS[d.getMonth()] + ' ' + d.getDate() + ', ' + d.getFullYear() : '';
}

function actionCopyBody(a) {
  const tpl = document.createElement('template');
  tpl.innerHTML = typeof a.body_html === 'string' && a.body_html ? sanitizeRichHtml(a.body_html) : escapeHtml(a.body);
  tpl.content.querySelectorAll('li').forEach((li) => li.insertBefore(document.createTextNode(' - '), li.firstChild));
  tpl.content.querySelectorAll('br, p, li, div, ul, ol').forEach((el) => el.appendChild(document.createTextNode(' ')));
  return tidyText(tpl.content.textContent);
}

function recapActionsText(actions) {
  const lines = liveActionItems(actions)
    .map((a) => {
      const text = actionCopyBody(a);
      if (!text) return '';
      const tags = [];
      const owner = tidyText(aiOwnerText(a, ''));
      if (owner) tags.push(owner);
      if (a.status !== 'done' && a.due_at && copyDate(a.due_at)) tags.push('due ' + copyDate(a.due_at));
      if (a.status === 'done') tags.push('done');
      return '- ' + text + (tags.length ? ' (' + tags.join(', ') + ')' : '');
    })
    .filter(Boolean);
  return lines.length ? 'Action items\n' + lines.join('\n') : '';
}

function recapListText(title, list) {
  const lines = list.map(tidyText).filter(Boolean);
  return lines.length ? title + '\n' + lines.map((l) => '- ' + l).join('\n') : '';
}

function recapCopyText(kind, index) {
  const r = recapEditOf(detailMeetingId) ? recapEdit.draft : normaliseRecap(detailSummary);
  const topics = () => {
    const parts = r.themes.map(recapTopicText).filter(Boolean);
    return parts.length ? 'Topics discussed\n\n' + parts.join('\n\n') : '';
  };
  switch (kind) {
    case 'summary':
      return tidyText(r.tldr);
    case 'decisions':
      return recapListText('Decisions', r.decisions);
    case 'questions':
      return recapListText('Open questions', r.open_questions);
    case 'actions':
      return recapActionsText(detailActions);
    case 'topic':
      return r.themes[index] ? recapTopicText(r.themes[index]) : '';
    case 'topics':
      return topics();
    case 'notes':
      return [tidyText(detailTitle), tidyText(r.tldr), recapListText('Decisions', r.decisions), recapListText('Open questions', r.open_questions), recapActionsText(detailActions), topics()]
        .filter(Boolean)
        .join('\n\n');
    default:
      return '';
  }
}

async function copyRecapButton(btn) {
  const kind = btn.getAttribute('data-recap-copy');
  const idx = btn.hasAttribute('data-index') ? Number(btn.getAttribute('data-index')) : undefined;
  const text = recapCopyText(kind, idx);
  if (!text) return;
  const ok = await copyText(text);
  if (!ok) {
    notifyError('Couldn’t copy that. Select the text and copy it instead.');
    return;
  }
  const label = btn.getAttribute('data-label') || btn.textContent;
  btn.textContent = 'Copied';
  clearTimeout(btn._copiedTimer);
  btn._copiedTimer = setTimeout(() => {
    btn.textContent = label;
  }, 1500);
}

// ---- the recap's Action items section ----

function repaintRecapActions() {
  const id = detailMeetingId;
  const body = document.getElementById('sum-body');
  if (!body || id === null || body.hasAttribute('data-preview') || recapDraftOnScreen(id)) return;
  const box = document.getElementById('recap-actions');
  const html = recapActionsHtml(detailActions);
  if (box && html) {
    const t = document.createElement('template');
    t.innerHTML = html;
    box.replaceWith(t.content.firstElementChild);
  } else if (box) {
    const row = box.parentElement;
    box.remove();
    if (row && row.classList.contains('recap-row') && !row.children.length) row.remove();
  } else if (html && body.querySelector('.recap-lead')) paintSummaryPane(id);
}

async function toggleRecapAction(itemId) {
  const a = detailActions.find((x) => x && String(x.id) === String(itemId));
  if (!a) return;
  const done = a.status !== 'done';
  if (fnExists('toggleDetailAction')) {
    const run = globalThis.toggleDetailAction(a.id, done);
    repaintRecapActions();
    await run;
    repaintRecapActions();
    return;
  }
  // The meeting page's own check-off when the agenda's action editor is absent.
  const was = a.status;
  a.status = done ? 'done' : 'open';
  repaintRecapActions();
  const token = getToken();
  let ok = false;
  try {
    const res = await apiCall('PATCH', ['action-items', a.id], { done });
    ok = res.ok;
    if (ok) {
      const b = await readJson(res);
      const saved = b.action_item && typeof b.action_item === 'object' ? b.action_item : b;
      if (typeof saved.status === 'string') a.status = saved.status;
    }
  } catch (_) {
    ok = false;
  }
  if (getToken() !== token) return;
  if (!ok) {
    a.status = was;
    notifyError('Couldn’t update that action item — try again.');
  }
  repaintRecapActions();
}

// ---- wiring ----

function onSummaryClick(e, id) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  if (t.closest('.js-retry-summary, .js-approve-recording, .js-reject-recording, .js-undo-rejection')) return;
  if (recapRestoring) return;
  if (t.closest('.recap-draft') && fnExists('onRecapDraftClick')) {
    onRecapDraftClick(e, id);
    return;
  }
  const rewrite = t.closest('[data-recap-rewrite]');
  if (rewrite) return openRewriteMenu(id, rewrite);
  if (t.closest('[data-recap-agenda]')) return selectDetailTab('agenda');
  const hist = t.closest('[data-recap-history]');
  if (hist) return openRecapHistory(id, hist);
  const prev = t.closest('[data-preview-back], [data-preview-restore]');
  if (prev) return onRecapPreviewClick(prev, id);
  const check = t.closest('[data-recap-action]');
  if (check) return toggleRecapAction(check.getAttribute('data-recap-action'));
  const copy = t.closest('[data-recap-copy]');
  if (copy) return copyRecapButton(copy);
  const add = t.closest('[data-recap-add]');
  if (add) return addRecapLine(add.getAttribute('data-recap-add'));
  const rm = t.closest('[data-recap-remove]');
  if (rm) return removeRecapLine(rm.getAttribute('data-recap-remove'));
  const unown = t.closest('[data-recap-unowner]');
  if (unown) return clearRecapOwner(unown.getAttribute('data-recap-unowner'));
}

function wireSummaryPane(id) {
  const pane = document.getElementById('dpane-summary');
  if (!pane) return;
  wireRecapKeys();
  pane.addEventListener('click', (e) => onSummaryClick(e, id));
  pane.addEventListener('input', (e) => {
    const line = e.target instanceof Element ? e.target.closest('.rline[data-path]') : null;
    if (line) onRecapLineInput(line);
  });
  pane.addEventListener('keydown', (e) => {
    const line = e.target instanceof Element ? e.target.closest('.rline[data-path]') : null;
    if (!line) return;
    if (ownerPickKey(e)) return;
    if ((e.key === 'Enter' && !e.isComposing) || e.key === 'Escape') {
      e.preventDefault();
      if (e.key === 'Escape') e.stopPropagation();
      line.blur();
    }
  });
  pane.addEventListener('mousedown', (e) => {
    const opt = e.target instanceof Element ? e.target.closest('[data-owner-opt]') : null;
    if (!opt) return;
    e.preventDefault();
    pickOwner(Number(opt.getAttribute('data-owner-opt')));
  });
  pane.addEventListener('focusout', (e) => {
    if (!ownerPick || e.target !== ownerPick.line) return;
    const to = e.relatedTarget;
    if (to && (to === ownerPick.line || (to instanceof Element && to.closest('#owner-pick')))) return;
    closeOwnerPick();
  });
  const save = document.getElementById('sum-save');
  const discard = document.getElementById('sum-discard');
  if (save) save.addEventListener('click', () => saveRecapEdit());
  if (discard) discard.addEventListener('click', () => discardRecapEdit());
  paintSummaryPane(id);
  wireAskModes(id);
  const edit = detailSummaryEdit;
  if (edit && edit.can_edit && !recapDraftOnScreen(id)) resumeRecapDraft(id);
}

function wireRecapKeys() {
  if (recapKeysWired) return;
  recapKeysWired = true;
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || String(e.key).toLowerCase() !== 's') return;
    if (currentView !== 'detail' || !recapEditOf(detailMeetingId) || recapChangeCount() === 0) return;
    e.preventDefault();
    saveRecapEdit();
  });
}

registerView('recap-editor', { reset: () => resetRecapEditState() });
