'use strict';
// The Agenda tab's editor: talking points in collapsible section cards,
// their comment threads and the rich-text composer. Every change lands in
// the page's model first and repaints only #tp-list; the service's row then
// replaces the optimistic one, or the model goes back as it was with a
// toast. What lives only on screen (collapsed cards, an open composer,
// half-typed comments, the scroll) is carried across every repaint.

const GENERAL_BUCKET_TITLE = 'Talking points';
const RICH_TOOLS = [
  ['bold', 'Bold', '<b>B</b>'],
  ['italic', 'Italic', '<i>I</i>'],
  ['underline', 'Underline', '<u>U</u>'],
  ['strikeThrough', 'Strikethrough', '<s>S</s>'],
  ['code', 'Code', '&lt;/&gt;'],
  ['quote', 'Quote', '❝'],
  ['insertUnorderedList', 'Bullet list', '•'],
  ['insertOrderedList', 'Numbered list', '1.'],
  ['link', 'Link', '<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M10 14a4 4 0 0 0 5.66 0l3-3a4 4 0 0 0-5.66-5.66l-1 1M14 10a4 4 0 0 0-5.66 0l-3 3a4 4 0 0 0 5.66 5.66l1-1" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>'],
  null,
  ['undo', 'Undo', '↶'],
  ['redo', 'Redo', '↷'],
];
// The presentational tags the service keeps; anything the editing engine
// writes otherwise is renamed or unwrapped before it is sent.
const RICH_RENAME = { B: 'strong', I: 'em', STRIKE: 's', DEL: 's', DIV: 'p' };

const EDITOR_ICONS = {
  comment: '<path d="M4 5h16v11H9l-5 4z" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/>',
  person: '<circle cx="12" cy="8" r="4" fill="none" stroke="currentColor" stroke-width="2"/><path d="M4 20c1.5-4 4.5-6 8-6s6.5 2 8 6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
};

function editorIcon(name) {
  return '<svg class="i" viewBox="0 0 24 24" aria-hidden="true">' + (EDITOR_ICONS[name] || '') + '</svg>';
}

let agendaOpenKey = null;

// The agenda editor's state is its own; other scripts change it only
// through these verbs.
const agendaEditor = {
  forgetOpenEntry() {
    agendaOpenKey = null;
  },
};
let agendaMenusWired = false;

function agendaShowing(id) {
  return detailMeetingId !== null && String(detailMeetingId) === String(id) && String(detailOpeningId) === String(id);
}

function nextPendingId() {
  return meetingDetail.nextPendingId();
}

function isGeneralSectionTitle(t) {
  return String(t == null ? '' : t).replace(/\s+/g, ' ').trim().toLowerCase() === 'talking points';
}

function sortedTps(list) {
  return (Array.isArray(list) ? list : [])
    .map((t, i) => ({ t, i }))
    .sort((a, b) => {
      const pa = typeof a.t.position === 'number' ? a.t.position : 0;
      const pb = typeof b.t.position === 'number' ? b.t.position : 0;
      if (pa !== pb) return pa - pb;
      const ca = String(a.t.created_at || '');
      const cb = String(b.t.created_at || '');
      return ca < cb ? -1 : ca > cb ? 1 : a.i - b.i;
    })
    .map((x) => x.t);
}

function sectionKnown(sid) {
  return sid !== null && sid !== undefined && detailSections.some((s) => String(s.id) === String(sid));
}

function bucketOf(t) {
  return sectionKnown(t.section_id) ? String(t.section_id) : '';
}

function bucketPoints(key) {
  return detailTps.filter((t) => t && bucketOf(t) === key);
}

function browserOffline() {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

function serviceMessage(answer) {
  return answer && typeof answer.message === 'string' && answer.message ? answer.message : '';
}

// One write of a detail editor. A refusal or a failure runs the rollback,
// repaints and says why; the answer (or {} when it has no readable body)
// otherwise. An answer for a meeting no longer on screen touches nothing.
async function detailWrite(segments, request, opts) {
  const o = opts || {};
  const mid = detailMeetingId;
  const stamp = sessionStamp();
  let res = null;
  let answer = {};
  try {
    ({ res, body: answer } = await apiJsonWithin(SERVICE_WRITE_TIMEOUT_MS, request.method, segments, request.body));
  } catch (_) {
    res = null;
  }
  if (!sameSession(stamp) || String(detailMeetingId) !== String(mid)) return false;
  if (res && res.ok) return answer;
  if (typeof o.rollback === 'function') o.rollback();
  if (typeof o.repaint === 'function') o.repaint();
  if (typeof o.refused === 'function') o.refused();
  notifyError(!res || browserOffline() ? 'Offline — couldn’t save.' : serviceMessage(answer) || o.message || 'Couldn’t save — try again.');
  return false;
}

// ---- markup ----

function agendaFaceHtml(name, url) {
  if (!name) return '<span class="av av-ag av-dot" aria-hidden="true"></span>';
  return faceHtml(url, name, 'av av-ag', { labelled: true });
}

function authorName(a) {
  if (typeof a === 'string') return a;
  return a && typeof a === 'object' && typeof a.name === 'string' ? a.name : '';
}

function commentCountHtml(list) {
  const n = Array.isArray(list) ? list.length : 0;
  if (!n) return '';
  return '<span class="ag-count" title="' + (n === 1 ? '1 comment' : n + ' comments') + '">' + editorIcon('comment') + n + '</span>';
}

function agendaItemHtml(o) {
  const cls = 'ag-block' + (o.done ? ' is-done' : '') + (o.pending ? ' is-pending' : '') + (agendaOpenKey === o.kind + ':' + o.id ? ' is-open' : '') + (o.face ? ' has-face' : '');
  return (
    '<div class="' + cls + '" data-kind="' + o.kind + '" data-id="' + escapeHtml(o.id) + '">' +
    '<div class="ag-row">' + o.check + (o.face || '') + '<div class="ag-body" data-verbatim>' + o.body + '</div></div>' +
    '<div class="ag-meta">' + o.meta.filter(Boolean).join('<span class="ag-sep" aria-hidden="true"> · </span>') + (o.pending ? '' : '<span class="ag-tools">' + o.tools + '</span>') + '</div>' +
    (o.extra || '') + o.comments + '</div>'
  );
}

function agendaCheckHtml(cls, id, done, text, label) {
  return '<button type="button" class="ag-check ' + cls + '" role="checkbox" aria-checked="' + (done ? 'true' : 'false') + '" data-id="' + escapeHtml(id) + '" aria-label="' + escapeHtml(label || text) + '"><span aria-hidden="true">' + (done ? '✓' : '') + '</span></button>';
}

function talkingPointRowHtml(t, index, count) {
  const done = t.status === 'done';
  const hasAuthor = Object.prototype.hasOwnProperty.call(t, 'author');
  const name = authorName(t.author);
  const meta = [
    t.carried_over ? '<span class="chip ag-carried" title="Carried over from the previous meeting">Carried over</span>' : '',
    t.created_at ? '<span class="ag-date">' + iconSvg('calendar') + escapeHtml(formatDay(new Date(t.created_at))) + '</span>' : '',
    commentCountHtml(t.comments),
  ];
  const tool = (act, glyph, label, off) => '<button type="button" class="ag-tool" data-tp-act="' + act + '" aria-label="' + label + '" title="' + label + '"' + (off ? ' disabled' : '') + '>' + glyph + '</button>';
  return agendaItemHtml({
    kind: 'tp',
    id: t.id,
    done,
    pending: !!t.pending,
    check: agendaCheckHtml('tp-check', t.id, done, plainBody(t)),
    face: hasAuthor ? agendaFaceHtml(name, t.author_avatar_url) : '',
    body: richBody(t),
    meta,
    tools: tool('up', '↑', 'Move up', index === 0) + tool('down', '↓', 'Move down', index === count - 1) + tool('edit', '✎', 'Edit') + tool('delete', '×', 'Delete'),
    comments: commentsHtml(t.comments, 'talking-points', t.id),
  });
}

function sectionMenuHtml(s, i, n) {
  const item = (act, label, danger) => '<button type="button" role="menuitem" class="ag-menu-item' + (danger ? ' danger' : '') + '" data-sec-act="' + act + '">' + label + '</button>';
  return (
    '<div class="ag-menu-wrap"><button type="button" class="icon-btn ag-menu-btn" aria-haspopup="menu" aria-expanded="false" aria-label="Section actions" title="Section actions">⋯</button>' +
    '<div class="menu ag-menu" role="menu" hidden>' + item('rename', 'Rename') + (i > 0 ? item('up', 'Move up') : '') + (i < n - 1 ? item('down', 'Move down') : '') + item('delete', 'Delete', true) + '</div></div>'
  );
}

function agendaCardHtml(key, title, points, menu, pending) {
  const rows = points.length
    ? points.map((t, i) => talkingPointRowHtml(t, i, points.length)).join('')
    : '<p class="dp-muted ag-empty">No talking points yet. Add one below, or take one from the Prep tab.</p>';
  return (
    '<section class="pane ag-card' + (pending ? ' is-pending' : '') + '" data-sec="' + escapeHtml(key) + '">' +
    '<div class="ag-card-head"><button type="button" class="ag-toggle" aria-expanded="true"><span class="ag-chev" aria-hidden="true">▾</span><span class="ag-title" data-verbatim>' + escapeHtml(title) + '</span></button>' + (menu || '') + '</div>' +
    '<div class="ag-card-body">' + rows + '<div class="tp-new-slot" data-sec="' + escapeHtml(key) + '"><button type="button" class="link-btn tp-new">New talking point</button></div></div></section>'
  );
}

function agendaSectionsHtml() {
  const n = detailSections.length;
  let html = detailSections.map((s, i) => agendaCardHtml(String(s.id), s.title || GENERAL_BUCKET_TITLE, bucketPoints(String(s.id)), s.pending ? '' : sectionMenuHtml(s, i, n), !!s.pending)).join('');
  const loose = bucketPoints('');
  if (!n || loose.length) {
    const general = detailSections.some((s) => isGeneralSectionTitle(s.title));
    html += agendaCardHtml('', general ? 'Other talking points' : GENERAL_BUCKET_TITLE, loose, '', false);
  }
  return html + '<div class="ag-newsec"><input type="text" class="ag-newsec-input" maxlength="120" placeholder="Add a section" aria-label="New section title"><button type="button" class="gpill ag-newsec-add">Add section</button></div>';
}

// ---- comments ----

function commentsHtml(comments, kind, entryId, tools) {
  const list = Array.isArray(comments) ? comments.filter((c) => c && typeof c === 'object') : [];
  const rows = list.map((c) => {
    const name = authorName(c.author);
    const face = name ? faceHtml(c.author_avatar_url, name, 'av av-cm') : '<span class="av av-cm av-dot" aria-hidden="true"></span>';
    return (
      '<div class="cm' + (c.pending ? ' is-pending' : '') + '" data-cid="' + escapeHtml(c.id) + '" tabindex="-1">' + face +
      '<div class="cm-main"><div class="cm-head"><span class="cm-name" data-verbatim>' + escapeHtml(name || 'Former member') + '</span><span class="cm-time">' + escapeHtml(c.created_at ? formatTime(c.created_at) : '') + '</span>' +
      (c.can_delete === true && !c.pending ? '<button type="button" class="cm-x" aria-label="Delete this comment" title="Delete this comment">×</button>' : '') + '</div>' +
      '<div class="cm-body" data-verbatim>' + richBody(c) + '</div></div></div>'
    );
  });
  const reply = list.length > 0;
  const label = reply ? 'Reply, then press Enter to send' : 'Add a comment, then press Enter to send';
  return (
    '<div class="cm-thread" data-kind="' + kind + '" data-entry="' + escapeHtml(entryId) + '">' + rows.join('') +
    '<div class="cm-new"><textarea class="cm-input" rows="1" placeholder="' + (reply ? 'Reply' : 'Add a comment') + '" title="Enter to send · Shift+Enter for a new line" aria-label="' + label + '"></textarea>' +
    (tools !== undefined ? tools : '<button type="button" class="gpill cm-send">' + (reply ? 'Reply' : 'Comment') + '</button>') + '</div></div>'
  );
}

function growField(ta) {
  ta.style.height = 'auto';
  ta.style.height = Math.min(200, ta.scrollHeight || 0) + 'px';
}

function wireCommentInputs(root, onAdd, onRemove) {
  root.querySelectorAll('.cm-thread').forEach((th) => {
    const kind = th.getAttribute('data-kind');
    const entry = th.getAttribute('data-entry');
    const ta = th.querySelector('.cm-input');
    const send = () => {
      const text = ta.value.trim();
      if (!text) return void ta.focus();
      ta.value = '';
      growField(ta);
      onAdd(kind, entry, text);
    };
    ta.addEventListener('input', () => growField(ta));
    ta.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        send();
      }
    });
    const btn = th.querySelector('.cm-send');
    if (btn) btn.addEventListener('click', send);
    th.querySelectorAll('.cm-x').forEach((x) =>
      x.addEventListener('click', (e) => {
        e.stopPropagation();
        onRemove(kind, entry, x.closest('.cm').getAttribute('data-cid'));
      }),
    );
  });
}

function findEntry(kind, id) {
  const list = kind === 'talking-points' ? detailTps : detailActions;
  return list.find((x) => x && String(x.id) === String(id)) || null;
}

function repaintFor(kind) {
  return kind === 'talking-points' ? repaintAgenda : () => callIf('repaintActions');
}

async function postComment(kind, entry, text, repaint) {
  const temp = nextPendingId();
  if (!Array.isArray(entry.comments)) entry.comments = [];
  entry.comments.push({
    id: temp,
    body: text,
    body_html: escapeHtml(text),
    author: (typeof meMemberName === 'string' && meMemberName) || 'You',
    author_avatar_url: typeof meMemberAvatar === 'string' ? meMemberAvatar : null,
    created_at: new Date().toISOString(),
    pending: true,
  });
  repaint();
  const drop = () => {
    const i = entry.comments.findIndex((c) => c.id === temp);
    if (i !== -1) entry.comments.splice(i, 1);
  };
  const saved = await detailWrite([kind, entry.id, 'comments'], { method: 'POST', body: { body: text } }, { rollback: drop, repaint, message: 'Couldn’t post that comment — try again.' });
  if (saved === false) {
    giveCommentBack(kind, entry.id, text);
    return false;
  }
  const i = entry.comments.findIndex((c) => c.id === temp);
  if (i !== -1) entry.comments[i] = saved && saved.id !== undefined ? saved : Object.assign({}, entry.comments[i], { pending: false });
  repaint();
  return true;
}

// The field was emptied when the comment was sent; a failed post puts the
// words back, unless the member has started another comment there.
function giveCommentBack(kind, entryId, text) {
  const ta = document.querySelector('.cm-thread[data-kind="' + cssAttr(kind) + '"][data-entry="' + cssAttr(String(entryId)) + '"] .cm-input');
  if (!ta || ta.value) return;
  ta.value = text;
  growField(ta);
}

async function removeComment(kind, entry, commentId, repaint) {
  const list = Array.isArray(entry.comments) ? entry.comments : [];
  const i = list.findIndex((c) => String(c.id) === String(commentId));
  if (i === -1) return false;
  const [gone] = list.splice(i, 1);
  repaint();
  const back = () => {
    if (!list.includes(gone)) list.splice(Math.min(i, list.length), 0, gone);
  };
  const path = [kind === 'talking-points' ? 'talking-point-comments' : 'action-item-comments', commentId];
  return (await detailWrite(path, { method: 'DELETE' }, { rollback: back, repaint, message: 'Couldn’t delete that comment — try again.' })) !== false;
}

function addDetailComment(kind, id, text) {
  const entry = findEntry(kind, id);
  return entry ? postComment(kind, entry, text, repaintFor(kind)) : false;
}

function deleteDetailComment(kind, id, commentId) {
  const entry = findEntry(kind, id);
  return entry ? removeComment(kind, entry, commentId, repaintFor(kind)) : false;
}

// ---- the rich-text composer and editor ----

function richToolbarHtml() {
  return (
    '<div class="rc-tools" role="toolbar" aria-label="Text formatting">' +
    RICH_TOOLS.map((t) => (t ? '<button type="button" class="rc-tool" data-cmd="' + t[0] + '" aria-label="' + t[1] + '" title="' + t[1] + '" aria-pressed="false">' + t[2] + '</button>' : '<span class="rc-sep" aria-hidden="true"></span>')).join('') +
    '</div>'
  );
}

function richComposerHtml(prefix, placeholder, label) {
  return (
    '<div class="rc rc-composer" data-prefix="' + escapeHtml(prefix) + '">' + richToolbarHtml() +
    '<div class="rc-region" id="' + escapeHtml(prefix) + '-add-input" contenteditable="true" role="textbox" aria-multiline="true" aria-label="' + escapeHtml(label) + '" data-placeholder="' + escapeHtml(placeholder) + '"></div>' +
    '<div class="rc-actions"><button type="button" class="btn-ghost rc-cancel" aria-label="Clear">Cancel</button><button type="button" class="btn-primary rc-add" id="' + escapeHtml(prefix) + '-add-btn">Add</button></div></div>'
  );
}

function richEditorHtml(prefix) {
  return '<div class="rc rc-editor" data-prefix="' + escapeHtml(prefix) + '">' + richToolbarHtml() + '<div class="rc-region" contenteditable="true" role="textbox" aria-multiline="true" aria-label="Edit"></div></div>';
}

function richComposerText(region) {
  return String(region ? region.textContent || '' : '').replace(/\u00a0/g, ' ').trim();
}

// The editing engine's output, made of the tags the service keeps.
function richNormalize(html) {
  const tpl = document.createElement('template');
  tpl.innerHTML = String(html || '');
  for (const el of Array.from(tpl.content.querySelectorAll('b, i, strike, del, div'))) {
    const rename = RICH_RENAME[el.tagName.toUpperCase()];
    const n = document.createElement(rename);
    while (el.firstChild) n.appendChild(el.firstChild);
    el.replaceWith(n);
  }
  return sanitizeRichHtml(tpl.innerHTML);
}

function richExec(cmd, value) {
  try {
    return typeof document.execCommand === 'function' && document.execCommand(cmd, false, value);
  } catch (_) {
    return false;
  }
}

function syncRichToolbar(rc) {
  rc.querySelectorAll('.rc-tool').forEach((b) => {
    const cmd = b.getAttribute('data-cmd');
    let on = false;
    try {
      if (['bold', 'italic', 'underline', 'strikeThrough', 'insertUnorderedList', 'insertOrderedList'].includes(cmd) && typeof document.queryCommandState === 'function') on = !!document.queryCommandState(cmd);
    } catch (_) {
      on = false;
    }
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  });
}

function openLinkDialog(region, range) {
  const ov = openActionModal(
    'Add a link',
    '<label class="am-label">Link URL<input type="text" class="field am-url" placeholder="https://…"></label><p class="am-required" hidden>Enter a valid http(s) URL.</p>',
    'Add link',
    (o) => {
      const url = o.querySelector('.am-url').value.trim();
      if (!/^https?:\/\//i.test(url)) return false;
      region.focus();
      const sel = window.getSelection();
      if (range && sel) {
        sel.removeAllRanges();
        sel.addRange(range);
      }
      if (range && !range.collapsed) richExec('createLink', url);
      else richExec('insertHTML', '<a href="' + escapeHtml(url) + '">' + escapeHtml(url) + '</a>');
      return undefined;
    },
  );
  return ov;
}

function execRichCommand(cmd, region) {
  region.focus();
  const sel = window.getSelection();
  const range = sel && sel.rangeCount && region.contains(sel.getRangeAt(0).commonAncestorContainer) ? sel.getRangeAt(0).cloneRange() : null;
  if (cmd === 'code') {
    const text = range ? range.toString() : '';
    if (text) richExec('insertHTML', '<code>' + escapeHtml(text) + '</code>');
  } else if (cmd === 'quote') richExec('formatBlock', 'blockquote');
  else if (cmd === 'link') openLinkDialog(region, range);
  else {
    richExec('styleWithCSS', false);
    richExec(cmd);
  }
}

function wireRichToolbar(rc, region) {
  rc.querySelectorAll('.rc-tool').forEach((b) => {
    b.addEventListener('mousedown', (e) => e.preventDefault());
    b.addEventListener('click', () => {
      execRichCommand(b.getAttribute('data-cmd'), region);
      syncRichToolbar(rc);
    });
  });
  region.addEventListener('keyup', () => syncRichToolbar(rc));
  region.addEventListener('mouseup', () => syncRichToolbar(rc));
  region.addEventListener('paste', (e) => richTakeTransfer(e, e.clipboardData, region));
  region.addEventListener('drop', (e) => richTakeTransfer(e, e.dataTransfer, region));
}

// Markup pasted or dropped in is cut down to the allow-list before it
// enters the live document: left to the editing engine, an event handler
// on a pasted image would run the moment it is inserted.
function richTakeTransfer(e, dt, region) {
  if (!dt) return;
  const html = dt.getData('text/html');
  const text = dt.getData('text/plain');
  if (!html && !text) return;
  e.preventDefault();
  if (e.type === 'drop' && typeof document.caretRangeFromPoint === 'function') {
    const at = document.caretRangeFromPoint(e.clientX, e.clientY);
    const sel = window.getSelection();
    if (at && sel && region.contains(at.startContainer)) {
      sel.removeAllRanges();
      sel.addRange(at);
    }
  }
  if (html) richInsertClean(region, richNormalize(html));
  else if (!richExec('insertText', text)) richInsertClean(region, escapeHtml(text).replace(/\r?\n/g, '<br>'));
}

function richInsertClean(region, clean) {
  if (richExec('insertHTML', clean)) return;
  // Without the editing engine (or when it refuses), the fragment goes in
  // at the selection by hand.
  const tpl = document.createElement('template');
  tpl.innerHTML = clean;
  const sel = window.getSelection();
  const range = sel && sel.rangeCount && region.contains(sel.getRangeAt(0).commonAncestorContainer) ? sel.getRangeAt(0) : null;
  if (!range) {
    region.appendChild(tpl.content);
    return;
  }
  range.deleteContents();
  const last = tpl.content.lastChild;
  range.insertNode(tpl.content);
  if (last) {
    range.setStartAfter(last);
    range.collapse(true);
    sel.removeAllRanges();
    sel.addRange(range);
  }
}

function wireRichComposer(prefix, onSubmit, root) {
  const scope = root || document;
  const region = scope.querySelector('[id="' + cssAttr(prefix + '-add-input') + '"]');
  if (!region) return null;
  const rc = region.closest('.rc');
  wireRichToolbar(rc, region);
  const add = rc.querySelector('.rc-add');
  add.addEventListener('click', async () => {
    if (!richComposerText(region)) return;
    const sent = region.innerHTML;
    add.disabled = true;
    let ok = false;
    try {
      ok = await onSubmit(richNormalize(sent));
    } finally {
      const liveBtn = document.getElementById(prefix + '-add-btn');
      if (liveBtn) liveBtn.disabled = false;
      if (add.isConnected) add.disabled = false;
    }
    if (ok === false) return;
    const live = document.getElementById(prefix + '-add-input');
    if (live && live.innerHTML === sent) live.innerHTML = '';
  });
  rc.querySelector('.rc-cancel').addEventListener('click', () => {
    region.innerHTML = '';
    region.focus();
  });
  return rc;
}

function wireRichEditor(host, seedHtml) {
  const region = host.querySelector('.rc-region');
  region.innerHTML = seedHtml;
  wireRichToolbar(host.querySelector('.rc'), region);
  region.focus();
  caretToEnd(region);
  return region;
}

// ---- the repaint cycle ----

function agendaUiSnapshot(box) {
  const root = box || document.getElementById('tp-list');
  const sc = detailScroller();
  const snap = { scroll: sc ? sc.scrollTop : 0, collapsed: [], composer: null, drafts: {}, newSection: '', empty: !root || !root.children.length };
  const pane = root ? root.closest('.dpane') || root.parentElement : null;
  if (!root) return snap;
  root.querySelectorAll('.ag-card.is-collapsed').forEach((c) => snap.collapsed.push(c.getAttribute('data-sec')));
  const open = root.querySelector('.tp-new-slot .rc-region');
  if (open) snap.composer = { sec: open.closest('.tp-new-slot').getAttribute('data-sec'), html: open.innerHTML };
  (pane || root).querySelectorAll('.cm-thread').forEach((th) => {
    const v = th.querySelector('.cm-input').value;
    if (v) snap.drafts[th.getAttribute('data-kind') + ':' + th.getAttribute('data-entry')] = v;
  });
  const ns = root.querySelector('.ag-newsec-input');
  if (ns) snap.newSection = ns.value;
  const a = document.activeElement;
  if (a && (pane || root).contains(a)) {
    if (a.classList.contains('cm-input')) {
      const th = a.closest('.cm-thread');
      snap.focus = '.cm-thread[data-kind="' + cssAttr(th.getAttribute('data-kind')) + '"][data-entry="' + cssAttr(th.getAttribute('data-entry')) + '"] .cm-input';
    } else if (a.classList.contains('ag-newsec-input')) snap.focus = '.ag-newsec-input';
    else if (a.closest('.tp-new-slot') && a.classList.contains('rc-region')) snap.focus = '.tp-new-slot .rc-region';
  }
  return snap;
}

function restoreAgendaUi(root, snap, opts) {
  if (!snap || snap.empty) return;
  const o = opts || {};
  if (!o.actionsOnly) {
    snap.collapsed.forEach((key) => {
      const card = root.querySelector('.ag-card[data-sec="' + cssAttr(key) + '"]');
      if (card) setCardCollapsed(card, true);
    });
    if (snap.composer) {
      const slot = root.querySelector('.tp-new-slot[data-sec="' + cssAttr(snap.composer.sec) + '"]');
      if (slot) openTalkingPointComposer(slot, snap.composer.html, false);
    }
    const ns = root.querySelector('.ag-newsec-input');
    if (ns) ns.value = snap.newSection;
  }
  root.querySelectorAll('.cm-thread').forEach((th) => {
    const v = snap.drafts[th.getAttribute('data-kind') + ':' + th.getAttribute('data-entry')];
    if (!v) return;
    const ta = th.querySelector('.cm-input');
    ta.value = v;
    growField(ta);
  });
  const back = snap.focus ? root.querySelector(snap.focus) : null;
  if (back && document.activeElement !== back) {
    back.focus();
    if (back.classList.contains('rc-region')) caretToEnd(back);
  }
  const sc = detailScroller();
  if (sc) sc.scrollTop = snap.scroll;
}

function caretToEnd(region) {
  const sel = window.getSelection();
  if (!sel || typeof document.createRange !== 'function') return;
  const r = document.createRange();
  r.selectNodeContents(region);
  r.collapse(false);
  sel.removeAllRanges();
  sel.addRange(r);
}

function setCardCollapsed(card, on) {
  card.classList.toggle('is-collapsed', on);
  const t = card.querySelector('.ag-toggle');
  if (t) t.setAttribute('aria-expanded', on ? 'false' : 'true');
  const body = card.querySelector('.ag-card-body');
  if (body) body.hidden = on;
}

function repaintAgenda() {
  const box = document.getElementById('tp-list');
  if (!box) return;
  const snap = agendaUiSnapshot(box);
  box.innerHTML = agendaSectionsHtml();
  wireTalkingPointHandlers(box);
  restoreAgendaUi(box, snap);
}

function renderAgendaEditor(id) {
  if (!agendaShowing(id)) return;
  meetingDetail.setTalkingPoints(Array.isArray(detailTps) ? detailTps.filter((t) => t && typeof t === 'object') : []);
  repaintAgenda();
  wireAgendaPageOnce();
}

function addLooseTalkingPoint(meetingId, html) {
  return addTalkingPoint(meetingId, '', html);
}

// ---- wiring ----

// A click outside any section menu closes them all.
function wireAgendaPageOnce() {
  if (agendaMenusWired) return;
  agendaMenusWired = true;
  document.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (t && t.closest('.ag-menu-wrap')) return;
    closeSectionMenus();
  });
}

function closeSectionMenus(except) {
  document.querySelectorAll('#tp-list .ag-menu').forEach((m) => {
    if (m === except) return;
    m.hidden = true;
    const b = m.parentElement.querySelector('.ag-menu-btn');
    if (b) b.setAttribute('aria-expanded', 'false');
  });
}

const AGENDA_CONTROLS = 'button, a, input, textarea, select, [contenteditable="true"], .rc, .cm-new, .ag-edit';

// One open block at a time; a second click closes it.
function toggleOpenBlock(block) {
  const key = block.getAttribute('data-kind') + ':' + block.getAttribute('data-id');
  agendaOpenKey = agendaOpenKey === key ? null : key;
  document.querySelectorAll('#capture-detail .ag-block.is-open').forEach((b) => b.classList.remove('is-open'));
  if (agendaOpenKey) block.classList.add('is-open');
}

function wireTalkingPointHandlers(box) {
  const mid = detailMeetingId;
  box.querySelectorAll('.ag-toggle').forEach((t) => t.addEventListener('click', () => {
    const card = t.closest('.ag-card');
    setCardCollapsed(card, !card.classList.contains('is-collapsed'));
  }));
  box.querySelectorAll('.tp-new').forEach((b) => b.addEventListener('click', () => openTalkingPointComposer(b.closest('.tp-new-slot'), '', true)));
  box.querySelectorAll('.tp-check').forEach((c) => c.addEventListener('click', (e) => {
    e.stopPropagation();
    toggleTalkingPoint(c.getAttribute('data-id'));
  }));
  box.querySelectorAll('[data-tp-act]').forEach((b) => b.addEventListener('click', (e) => {
    e.stopPropagation();
    const id = b.closest('.ag-block').getAttribute('data-id');
    const act = b.getAttribute('data-tp-act');
    if (act === 'up' || act === 'down') tpReorder(id, act === 'up' ? -1 : 1);
    else if (act === 'edit') tpEditOpen(id);
    else if (act === 'delete') deleteTalkingPoint(id);
  }));
  box.querySelectorAll('.ag-block').forEach((bl) => bl.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || t.closest(AGENDA_CONTROLS) || t.closest('.ag-block') !== bl) return;
    toggleOpenBlock(bl);
  }));
  box.querySelectorAll('.ag-menu-btn').forEach((b) => b.addEventListener('click', () => {
    const menu = b.parentElement.querySelector('.ag-menu');
    const open = menu.hidden;
    closeSectionMenus(menu);
    menu.hidden = !open;
    b.setAttribute('aria-expanded', open ? 'true' : 'false');
  }));
  box.querySelectorAll('[data-sec-act]').forEach((b) => b.addEventListener('click', () => {
    const sid = b.closest('.ag-card').getAttribute('data-sec');
    const act = b.getAttribute('data-sec-act');
    closeSectionMenus();
    if (act === 'rename') sectionRenameOpen(sid);
    else if (act === 'up' || act === 'down') moveSection(sid, act);
    else if (act === 'delete') {
      openConfirmModal('Delete this section?', 'Its talking points aren’t deleted — they move to the Talking points list.', 'Delete section', true, () => removeSection(sid));
    }
  }));
  const ns = box.querySelector('.ag-newsec-input');
  const nsAdd = box.querySelector('.ag-newsec-add');
  if (ns) {
    ns.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        addSection(mid, ns);
      }
    });
    nsAdd.addEventListener('mousedown', (e) => e.preventDefault());
    nsAdd.addEventListener('click', () => addSection(mid, ns));
  }
  wireCommentInputs(box, addDetailComment, deleteDetailComment);
}

function openTalkingPointComposer(slot, html, focus) {
  if (!slot) return;
  const sec = slot.getAttribute('data-sec');
  const prefix = 'tp-' + (sec || 'general');
  slot.innerHTML = richComposerHtml(prefix, 'Add a talking point…', 'New talking point');
  const region = slot.querySelector('.rc-region');
  region.innerHTML = html || '';
  const mid = detailMeetingId;
  const rc = wireRichComposer(prefix, (body) => addTalkingPoint(mid, sec, body), slot);
  // Cancel clears a composer with text; an empty one goes back to the link.
  const cancel = rc.querySelector('.rc-cancel');
  const fresh = cancel.cloneNode(true);
  cancel.replaceWith(fresh);
  fresh.addEventListener('click', () => {
    if (richComposerText(region) || region.innerHTML.trim()) {
      region.innerHTML = '';
      region.focus();
      return;
    }
    slot.innerHTML = '<button type="button" class="link-btn tp-new">New talking point</button>';
    slot.querySelector('.tp-new').addEventListener('click', () => openTalkingPointComposer(slot, '', true));
  });
  if (focus !== false) {
    region.focus();
    caretToEnd(region);
  }
}

// ---- quick flips of one check ----

// Two quick flips of one check send two writes: a failed one goes back only
// while it is still the newest, and then to what the service last accepted,
// never to the state before an earlier flip that may itself have failed.
const flipHeld = new Map();

function startFlip(kind, id, shown) {
  const key = (typeof memberSessionGen === 'number' ? memberSessionGen : 0) + ':' + kind + ':' + id;
  let h = flipHeld.get(key);
  if (!h || !h.pending) {
    h = { accepted: shown, seq: 0, acceptedSeq: 0, pending: 0 };
    flipHeld.set(key, h);
  }
  h.pending += 1;
  const seq = ++h.seq;
  return {
    // The state to put back after a failure, or undefined when a newer flip
    // decides what shows.
    settle(ok, value) {
      h.pending -= 1;
      if (!h.pending) flipHeld.delete(key);
      if (ok) {
        if (seq > h.acceptedSeq) Object.assign(h, { acceptedSeq: seq, accepted: value });
        return undefined;
      }
      return seq === h.seq ? h.accepted : undefined;
    },
  };
}

// ---- talking points ----

function tpIndex(id) {
  return detailTps.findIndex((t) => t && String(t.id) === String(id));
}

async function toggleTalkingPoint(id) {
  const t = detailTps[tpIndex(id)];
  if (!t || t.pending) return;
  const before = t.status;
  const next = before === 'done' ? 'open' : 'done';
  t.status = next;
  repaintAgenda();
  const mid = detailMeetingId;
  const stamp = sessionStamp();
  const flip = startFlip('tp', id, before);
  let ok = false;
  let thrown = false;
  try {
    ok = (await apiJsonWithin(SERVICE_WRITE_TIMEOUT_MS, 'PATCH', ['talking-points', id], { status: next })).res.ok;
  } catch (_) {
    thrown = true;
  }
  const back = flip.settle(ok, next);
  if (!sameSession(stamp) || String(detailMeetingId) !== String(mid) || ok || back === undefined) return;
  const now = detailTps[tpIndex(id)];
  if (now) now.status = back;
  repaintAgenda();
  notifyError(thrown ? 'Offline — couldn’t update.' : 'Couldn’t update that talking point.');
}

// A new entry: painted pending under a temporary id at once, then replaced,
// by that id, with the saved row; taken out again when the write fails.
async function addEntry(model, entry, segments, body, message) {
  model.get().push(Object.assign({ body: '', created_at: new Date().toISOString(), carried_over: false, comments: [] }, entry, { pending: true }));
  model.repaint();
  const drop = () => {
    const i = entryIndex(model.get(), entry.id);
    if (i !== -1) model.get().splice(i, 1);
  };
  const saved = await detailWrite(segments, { method: 'POST', body }, { rollback: drop, repaint: model.repaint, message });
  if (saved === false) return false;
  const i = entryIndex(model.get(), entry.id);
  if (i !== -1) model.get()[i] = saved && saved.id !== undefined ? saved : Object.assign({}, model.get()[i], { pending: false });
  model.repaint();
  return true;
}

function myFace() {
  return { name: (typeof meMemberName === 'string' && meMemberName) || 'You', avatar_url: typeof meMemberAvatar === 'string' ? meMemberAvatar : null };
}

function addTalkingPoint(meetingId, sectionId, html) {
  if (!agendaShowing(meetingId)) return Promise.resolve(false);
  const known = detailSections.find((s) => sectionId !== '' && sectionId !== null && sectionId !== undefined && String(s.id) === String(sectionId));
  const sid = known ? known.id : sectionId === '' || sectionId === undefined ? null : sectionId;
  const me = myFace();
  const body = { body: html };
  if (sid !== null) body.section_id = sid;
  return addEntry(TALKING_POINTS, {
    id: nextPendingId(),
    body_html: sanitizeRichHtml(html),
    status: 'open',
    section_id: sid,
    position: bucketPoints(sid === null ? '' : String(sid)).length,
    author: me.name,
    author_avatar_url: me.avatar_url,
  }, ['meetings', meetingId, 'talking-points'], body, 'Couldn’t add that talking point — try again.');
}

// `typed`: the words of a refused save, put back in the editor for another try.
function tpEditOpen(id, typed) {
  const t = detailTps[tpIndex(id)];
  const block = document.querySelector('#tp-list .ag-block[data-kind="tp"][data-id="' + cssAttr(String(id)) + '"]');
  if (!t || !block) return;
  const body = block.querySelector('.ag-body');
  const host = document.createElement('div');
  host.className = 'ag-edit';
  host.innerHTML = richEditorHtml('tp-edit-' + id) + '<div class="rc-actions"><button type="button" class="btn-ghost ag-edit-cancel">Cancel</button><button type="button" class="btn-primary ag-edit-save">Save</button></div>';
  body.replaceWith(host);
  const stored = typeof t.body_html === 'string' && t.body_html ? sanitizeRichHtml(t.body_html) : escapeHtml(t.body);
  const region = wireRichEditor(host, typeof typed === 'string' ? sanitizeRichHtml(typed) : stored);
  host.querySelector('.ag-edit-cancel').addEventListener('click', () => repaintAgenda());
  host.querySelector('.ag-edit-save').addEventListener('click', () => {
    if (!richComposerText(region)) return;
    saveTalkingPoint(id, richNormalize(region.innerHTML));
  });
}

// The model list of one editor: `get` reads the live array (a repaint may
// have replaced it), `repaint` redraws its subtree.
function entryIndex(list, id) {
  return list.findIndex((x) => x && String(x.id) === String(id));
}

// An in-place change: painted pending at once, the service's row put in,
// or the row as it was put back.
async function saveEntry(model, id, segments, body, shown, refused) {
  const i = entryIndex(model.get(), id);
  if (i === -1) return false;
  const before = model.get()[i];
  model.get()[i] = Object.assign({}, before, shown, { pending: true });
  model.repaint();
  // Two quick saves of one row: only the newest failure puts a row back,
  // the one the service last accepted.
  const flip = startFlip(String(segments[0]), id, before);
  let settled = false;
  let back;
  const restore = () => {
    settled = true;
    back = flip.settle(false);
    const j = entryIndex(model.get(), id);
    if (j !== -1 && back !== undefined) model.get()[j] = back;
  };
  const reopen = () => {
    if (back !== undefined && typeof refused === 'function') refused();
  };
  const saved = await detailWrite(segments, { method: 'PATCH', body }, { rollback: restore, repaint: model.repaint, refused: reopen });
  if (saved === false) {
    if (!settled) flip.settle(false);
    return false;
  }
  const row = Object.assign({}, before, shown, saved && saved.id !== undefined ? saved : {}, { pending: false });
  flip.settle(true, row);
  const j = entryIndex(model.get(), id);
  if (j !== -1) model.get()[j] = row;
  model.repaint();
  return true;
}

// Gone from the screen at once; back at its former index on failure.
async function removeEntry(model, id, segments, message) {
  const i = entryIndex(model.get(), id);
  if (i === -1) return false;
  const [gone] = model.get().splice(i, 1);
  model.repaint();
  const back = () => {
    const list = model.get();
    if (entryIndex(list, id) === -1) list.splice(Math.min(i, list.length), 0, gone);
  };
  return (await detailWrite(segments, { method: 'DELETE' }, { rollback: back, repaint: model.repaint, message })) !== false;
}

const TALKING_POINTS = { get: () => detailTps, repaint: () => repaintAgenda() };

// A refused edit puts the saved row back and reopens the editor with what
// was typed, so nothing typed is lost.
function saveTalkingPoint(id, html) {
  return saveEntry(TALKING_POINTS, id, ['talking-points', id], { body: html }, { body_html: sanitizeRichHtml(html) }, () => tpEditOpen(id, html));
}

function deleteTalkingPoint(id) {
  return removeEntry(TALKING_POINTS, id, ['talking-points', id], 'Couldn’t delete that talking point — try again.');
}

async function tpReorder(id, step) {
  const t = detailTps[tpIndex(id)];
  if (!t || t.pending) return false;
  const bucket = bucketPoints(bucketOf(t));
  const from = bucket.indexOf(t);
  const to = from + step;
  if (from === -1 || to < 0 || to >= bucket.length) return false;
  const before = detailTps.map((x) => Object.assign({}, x));
  bucket.splice(from, 1);
  bucket.splice(to, 0, t);
  bucket.forEach((x, i) => (x.position = i));
  meetingDetail.setTalkingPoints(sortedTps(detailTps));
  repaintAgenda();
  const mid = detailMeetingId;
  const stamp = sessionStamp();
  const ticket = openCaptureSeq;
  const results = await Promise.all(bucket.map((x) => apiCall('PATCH', ['talking-points', x.id], { position: x.position }).then((r) => r.ok, () => false)));
  if (!sameSession(stamp) || String(detailMeetingId) !== String(mid)) return false;
  if (results.every(Boolean)) return true;
  // The writes that landed stay on the service, so a rollback would show an
  // order nobody has: show the service's order instead, when it can be read.
  const reread = results.some(Boolean) ? await rereadAgenda(mid, ticket, stamp) : null;
  if (reread === 'gone') return false;
  if (!reread) meetingDetail.setTalkingPoints(before);
  repaintAgenda();
  notifyError('Couldn’t reorder — try again.');
  return false;
}

// The meeting record read again under the open ticket, its talking points
// and sections taken into the model; rows still in flight stay as they are
// on screen. 'gone' when the page moved on meanwhile, null when unreadable.
async function rereadAgenda(mid, ticket, stamp) {
  let rec = null;
  try {
    const res = await apiCall('GET', ['meetings', mid]);
    rec = res.ok ? await res.json() : null;
  } catch (_) {
    rec = null;
  }
  if (ticket !== openCaptureSeq || !sameSession(stamp) || String(detailMeetingId) !== String(mid)) return 'gone';
  if (!rec || typeof rec !== 'object' || !Array.isArray(rec.talking_points)) return null;
  const held = detailTps.filter((t) => t && t.pending);
  const tps = rec.talking_points.filter((t) => t && typeof t === 'object').map((t) => held.find((h) => String(h.id) === String(t.id)) || t);
  held.forEach((h) => {
    if (!tps.includes(h)) tps.push(h);
  });
  const sections = sortedSections(Array.isArray(rec.sections) ? rec.sections.filter((x) => x && typeof x === 'object') : []);
  detailSections.filter((x) => x && x.pending && !sections.some((y) => String(y.id) === String(x.id))).forEach((x) => sections.push(x));
  meetingDetail.setTalkingPoints(tps);
  meetingDetail.setSections(sections);
  return true;
}

// ---- sections ----

function applyPlacements(list) {
  if (!Array.isArray(list)) return;
  for (const p of list) {
    if (!p || typeof p !== 'object') continue;
    const t = detailTps[tpIndex(p.id)];
    if (!t) continue;
    t.section_id = p.section_id === undefined ? null : p.section_id;
    if (typeof p.position === 'number') t.position = p.position;
  }
  meetingDetail.setTalkingPoints(detailTps
    .map((t, i) => ({ t, i }))
    .sort((a, b) => (typeof a.t.position === 'number' ? a.t.position : 0) - (typeof b.t.position === 'number' ? b.t.position : 0) || a.i - b.i)
    .map((x) => x.t));
}

function takeSectionAnswer(answer) {
  if (answer && Array.isArray(answer.sections)) meetingDetail.setSections(sortedSections(answer.sections.filter((s) => s && typeof s === 'object')));
  if (answer) applyPlacements(answer.placements);
}

async function addSection(meetingId, field) {
  const title = field.value.trim();
  if (!title) return void field.focus();
  if (!agendaShowing(meetingId)) return;
  field.value = '';
  const temp = nextPendingId();
  detailSections.push({ id: temp, title, position: detailSections.length + 1, pending: true });
  repaintAgenda();
  const drop = () => {
    meetingDetail.setSections(detailSections.filter((s) => s.id !== temp));
  };
  const answer = await detailWrite(['meetings', meetingId, 'sections'], { method: 'POST', body: { title } }, { rollback: drop, repaint: repaintAgenda, message: 'Couldn’t add that section — try again.' });
  if (answer === false) return;
  if (Array.isArray(answer.sections)) meetingDetail.setSections(sortedSections(answer.sections.filter((s) => s && typeof s === 'object')));
  else {
    const saved = answer.section && typeof answer.section === 'object' ? answer.section : answer.id !== undefined ? answer : null;
    meetingDetail.setSections(detailSections.map((s) => (s.id === temp ? (saved ? { id: saved.id, title: saved.title || title, position: saved.position } : Object.assign({}, s, { pending: false })) : s)));
  }
  applyPlacements(answer.placements);
  repaintAgenda();
}

async function mutateSection(id, local, request, message) {
  const sections = detailSections.map((s) => Object.assign({}, s));
  const tps = detailTps.map((t) => Object.assign({}, t));
  local();
  repaintAgenda();
  const rollback = () => {
    meetingDetail.setSections(sections);
    meetingDetail.setTalkingPoints(tps);
  };
  const answer = await detailWrite(['sections', id], request, { rollback, repaint: repaintAgenda, message });
  if (answer === false) return false;
  takeSectionAnswer(answer);
  repaintAgenda();
  return true;
}

function sectionIndex(id) {
  return detailSections.findIndex((s) => String(s.id) === String(id));
}

function sectionRenameOpen(id) {
  const card = document.querySelector('#tp-list .ag-card[data-sec="' + cssAttr(String(id)) + '"]');
  const s = detailSections[sectionIndex(id)];
  if (!card || !s) return;
  const toggle = card.querySelector('.ag-toggle');
  const field = document.createElement('input');
  field.type = 'text';
  field.className = 'field ag-rename';
  field.maxLength = 120;
  field.setAttribute('aria-label', 'Section title');
  field.value = s.title || '';
  toggle.replaceWith(field);
  field.addEventListener('click', (e) => e.stopPropagation());
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      repaintAgenda();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const title = field.value.trim();
      if (title) renameSection(id, title);
    }
  });
  field.focus();
  field.select();
}

function renameSection(id, title) {
  return mutateSection(id, () => {
    const s = detailSections[sectionIndex(id)];
    if (s) s.title = title;
  }, { method: 'PATCH', body: { title } }, 'Couldn’t rename that section — try again.');
}

function moveSection(id, direction) {
  const i = sectionIndex(id);
  const j = direction === 'up' ? i - 1 : i + 1;
  if (i === -1 || j < 0 || j >= detailSections.length) return Promise.resolve(false);
  return mutateSection(id, () => {
    const list = detailSections.slice();
    [list[i], list[j]] = [list[j], list[i]];
    list.forEach((s, k) => (s.position = k));
    meetingDetail.setSections(list);
  }, { method: 'PATCH', body: { direction } }, 'Couldn’t move that section — try again.');
}

function removeSection(id) {
  return mutateSection(id, () => {
    const i = sectionIndex(id);
    if (i === -1) return;
    detailSections.splice(i, 1);
    const general = detailSections.find((s) => isGeneralSectionTitle(s.title) && !s.pending);
    const target = general ? general.id : null;
    let pos = bucketPoints(general ? String(general.id) : '').length;
    for (const t of detailTps) {
      if (t && String(t.section_id) === String(id)) {
        t.section_id = target;
        t.position = pos++;
      }
    }
  }, { method: 'DELETE' }, 'Couldn’t delete that section — try again.');
}
