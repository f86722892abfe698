'use strict';
// The meeting page's Action items card (agenda blocks with comments),
// reassigning to one of the meeting's participants, and the selection that
// changes several items in one request, shared with the Action items page.

const AI_BULK_DONE = { done: 'Marked {k} done.', open: 'Reopened {k}.', drop: 'Dropped {k}.' };
const AI_BULK_CHUNK = 100;

let aiSelect = { scope: '', meetingId: null, ids: new Set() };
// Read by the Action items page's filter bar.
let actionSelectMode = false;
let aiSelectWired = false;

function detailActionIndex(id) {
  return detailActions.findIndex((a) => a && String(a.id) === String(id));
}

// ---- the list ----

function aiDetailRowHtml(a) {
  const done = a.status === 'done';
  const picking = aiSelecting('detail') && !a.pending;
  const person = aiOwnerPerson(a);
  const words = aiOwnerText(a, 'Unassigned');
  const face = person ? faceHtml(person.avatar_url, person.name, 'av av-ag', { title: words, labelled: true }) : '<span class="av av-ag av-dot" title="' + escapeHtml(words) + '" aria-hidden="true"></span>';
  const meta = [
    verb(words, 'ag-owner'),
    a.carried_over ? '<span class="chip ag-carried" title="Carried over from the previous meeting">Carried over</span>' : '',
    a.created_at ? '<span class="ag-date">' + iconSvg('calendar') + escapeHtml(formatDay(new Date(a.created_at))) + '</span>' : '',
    done ? (a.done_at ? '<span class="ag-due">done ' + escapeHtml(formatDay(new Date(a.done_at))) + '</span>' : '') : a.due_at ? '<span class="ag-due' + (dueEndMs(a.due_at) < Date.now() ? ' due-late' : '') + '">due ' + escapeHtml(formatDue(a.due_at)) + '</span>' : '',
    commentCountHtml(a.comments),
  ];
  const tool = (act, glyph, label) => '<button type="button" class="ag-tool" data-ai-tool="' + act + '" aria-label="' + label + '" title="' + label + '">' + glyph + '</button>';
  return agendaItemHtml({
    kind: 'ai',
    id: a.id,
    done,
    pending: !!a.pending,
    check: picking ? aiPickHtml(a) : agendaCheckHtml('ai-dcheck', a.id, done, plainBody(a)),
    face,
    body: richBody(a),
    meta,
    tools: tool('edit', '✎', 'Edit') + tool('reassign', editorIcon('person'), 'Reassign') + tool('drop', '×', 'Drop'),
    comments: commentsHtml(a.comments, 'action-items', a.id),
  });
}

function actionItemsHtml(items) {
  const list = (Array.isArray(items) ? items : []).filter((a) => a && a.status !== 'dropped');
  const rows = list.length ? list.map(aiDetailRowHtml).join('') : '<p class="dp-muted ag-empty">No action items yet.</p>';
  return rows + (aiSelecting('detail') ? aiBulkBarHtml('detail') : '<div class="ai-compose-slot">' + richComposerHtml('ai', 'Add an action item…', 'New action item') + '</div>');
}

function syncActionsHead() {
  const card = document.querySelector('#capture-detail .detail-actions-card');
  if (!card) return;
  const n = detailActions.filter((a) => a && a.status !== 'dropped').length;
  const count = card.querySelector('.pane-count');
  if (count) count.textContent = String(n);
  let sel = card.querySelector('.js-ai-select');
  if (n > 1 && !sel) {
    sel = document.createElement('button');
    sel.type = 'button';
    sel.className = 'gpill js-ai-select';
    sel.textContent = 'Select';
    card.querySelector('.pane-head').appendChild(sel);
  } else if (n <= 1 && sel && !aiSelecting('detail')) {
    sel.remove();
    sel = null;
  }
  if (sel) {
    const on = aiSelecting('detail');
    sel.setAttribute('aria-pressed', on ? 'true' : 'false');
    sel.classList.toggle('on', on);
    if (!sel.dataset.wired) {
      sel.dataset.wired = '1';
      sel.addEventListener('click', () => (aiSelecting('detail') ? aiSelectEnd() : aiSelectStart('detail')));
    }
  }
  const foot = document.getElementById('chat-form');
  if (foot) foot.hidden = aiSelecting('detail');
}

function repaintActions() {
  const box = document.getElementById('detail-actions');
  if (!box) return;
  box.classList.toggle('is-selecting', aiSelecting('detail'));
  const snap = agendaUiSnapshot(document.getElementById('tp-list'));
  const draft = document.getElementById('ai-add-input');
  const draftHtml = draft ? draft.innerHTML : '';
  const draftFocused = !!draft && document.activeElement === draft;
  box.innerHTML = actionItemsHtml(detailActions);
  wireActionHandlers(detailMeetingId);
  restoreAgendaUi(box, snap, { actionsOnly: true });
  const region = document.getElementById('ai-add-input');
  if (region && draftHtml) region.innerHTML = draftHtml;
  if (region && draftFocused) region.focus();
  syncActionsHead();
  // The recap's Action items section shows the same items.
  repaintRecapActions();
}

function renderDetailActions(id) {
  if (aiSelect.scope === 'detail' && String(aiSelect.meetingId) !== String(id)) aiSelect = { scope: '', meetingId: null, ids: new Set() };
  repaintActions();
  wireSelectionOnce();
}

function wireActionHandlers(meetingId) {
  const box = document.getElementById('detail-actions');
  if (!box) return;
  box.querySelectorAll('.ai-dcheck').forEach((c) => c.addEventListener('click', (e) => {
    e.stopPropagation();
    toggleDetailAction(c.getAttribute('data-id'), c.getAttribute('aria-checked') !== 'true');
  }));
  box.querySelectorAll('[data-ai-tool]').forEach((b) => b.addEventListener('click', (e) => {
    e.stopPropagation();
    const id = b.closest('.ag-block').getAttribute('data-id');
    const act = b.getAttribute('data-ai-tool');
    if (act === 'edit') aiEditOpen(id);
    else if (act === 'reassign') aiReassignOpen(id);
    else if (act === 'drop') dropDetailActionItem(id);
  }));
  box.querySelectorAll('.ag-block').forEach((bl) => bl.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || t.closest(AGENDA_CONTROLS + ', .owner-picker') || t.closest('.ag-block') !== bl) return;
    toggleOpenBlock(bl);
  }));
  wireCommentInputs(box, addDetailComment, deleteDetailComment);
  if (box.querySelector('#ai-add-input')) wireRichComposer('ai', (html) => addActionItem(meetingId, html), box);
  const bar = box.querySelector('.ai-bulk');
  if (bar) wireBulkBar(bar, 'detail');
}

// ---- single-item writes ----

async function toggleDetailAction(id, done) {
  const i = detailActionIndex(id);
  const a = detailActions[i];
  if (!a || a.pending) return;
  const before = a.status;
  a.status = done ? 'done' : 'open';
  repaintActions();
  const mid = detailMeetingId;
  const stamp = sessionStamp();
  const flip = startFlip('ai', id, before);
  const saved = await sendActionDone(id, done);
  const back = flip.settle(!!saved, saved && saved.status ? saved.status : a.status);
  if (!sameSession(stamp) || String(detailMeetingId) !== String(mid)) return;
  const now = detailActions[detailActionIndex(id)];
  if (!saved) {
    if (back === undefined) return;
    if (now) now.status = back;
    repaintActions();
    notifyError('Couldn’t update that action item — try again.');
    return;
  }
  if (now) {
    now.status = saved.status || a.status;
    if (saved.owner !== undefined) now.owner = saved.owner;
    if (saved.done_at !== undefined) now.done_at = saved.done_at;
  }
  repaintActions();
  const me = typeof meMemberId === 'string' ? meMemberId : '';
  const mine = !!(me && saved.owner && saved.owner.id !== undefined && String(saved.owner.id) === me);
  const listed = actionItemsCache.some((x) => String(x.id) === String(id));
  if (mine || listed) applyActionItemToCache(id, Object.assign({}, now || a, saved, { status: saved.status || a.status }));
}

function addActionItem(meetingId, html) {
  if (!agendaShowing(meetingId)) return Promise.resolve(false);
  const item = { id: nextPendingId(), body_html: sanitizeRichHtml(html), status: 'open', owner: myFace(), due_at: null };
  return addEntry(DETAIL_ACTIONS, item, ['meetings', meetingId, 'action-items'], { body: html }, 'Couldn’t add that action item — try again.');
}

// `typed`: {html, due} of a refused save, put back for another try.
function aiEditOpen(id, typed) {
  const a = detailActions[detailActionIndex(id)];
  const block = document.querySelector('#detail-actions .ag-block[data-id="' + cssAttr(String(id)) + '"]');
  if (!a || !block) return;
  const host = document.createElement('div');
  host.className = 'ag-edit';
  host.innerHTML = richEditorHtml('ai-edit-' + id) +
    '<div class="rc-actions"><label class="ag-due-field">Due date <input type="date" class="field ai-edit-due" aria-label="Due date"></label><button type="button" class="btn-ghost ag-edit-cancel">Cancel</button><button type="button" class="btn-primary ag-edit-save">Save</button></div>';
  block.querySelector('.ag-body').replaceWith(host);
  const due = typed ? typed.due : a.due_at;
  host.querySelector('.ai-edit-due').value = typeof due === 'string' ? due.slice(0, 10) : '';
  const region = wireRichEditor(host, typed && typeof typed.html === 'string' ? sanitizeRichHtml(typed.html) : richBody(a));
  host.querySelector('.ag-edit-cancel').addEventListener('click', () => repaintActions());
  host.querySelector('.ag-edit-save').addEventListener('click', () => {
    const due = host.querySelector('.ai-edit-due').value;
    const patch = { due_at: /^\d{4}-\d{2}-\d{2}$/.test(due) ? due : null };
    const optimistic = { due_at: patch.due_at };
    if (richComposerText(region)) {
      patch.body = richNormalize(region.innerHTML);
      optimistic.body_html = patch.body;
    }
    const typed = { html: patch.body, due: patch.due_at };
    saveDetailActionItem(id, patch, optimistic, () => aiEditOpen(id, typed));
  });
}

const DETAIL_ACTIONS = { get: () => detailActions, repaint: () => repaintActions() };

function saveDetailActionItem(id, body, optimistic, refused) {
  return saveEntry(DETAIL_ACTIONS, id, ['action-items', id], body, optimistic || {}, refused);
}

function dropDetailActionItem(id) {
  return removeEntry(DETAIL_ACTIONS, id, ['action-items', id], 'Couldn’t drop that item — try again.');
}

function aiReassignOpen(id) {
  const block = document.querySelector('#detail-actions .ag-block[data-id="' + cssAttr(String(id)) + '"]');
  if (!block) return;
  openOwnerPicker(block.querySelector('.ag-row'), id, (userId, name) => {
    const a = detailActions[detailActionIndex(id)];
    const shown = a ? { owner: Object.assign({}, a.owner || {}, { id: userId, name }), owner_text: name, owner_label: name, for_colleague: null } : {};
    return saveDetailActionItem(id, { owner_user_id: userId }, shown);
  });
}

// ---- the reassign picker ----

function openOwnerPicker(host, itemId, onPick) {
  if (!host || !host.parentNode) return null;
  const row = host.closest('.ag-block, .ai-row') || host.parentNode;
  row.querySelectorAll('.owner-picker').forEach((p) => p.remove());
  const picker = document.createElement('div');
  picker.className = 'owner-picker';
  picker.innerHTML = '<input type="text" class="field op-q" placeholder="Assign to a participant…" aria-label="Assign to a participant…" autocomplete="off"><div class="op-results" role="listbox">Loading participants…</div><div class="op-note"></div>';
  picker.addEventListener('click', (e) => e.stopPropagation());
  host.after(picker);
  const field = picker.querySelector('.op-q');
  const results = picker.querySelector('.op-results');
  field.focus();
  if (typeof picker.scrollIntoView === 'function') picker.scrollIntoView({ block: 'nearest' });
  const stamp = sessionStamp();
  let people = null;
  const paint = () => {
    if (!people) return;
    if (!people.length) return void (results.textContent = 'No participants on this meeting yet.');
    const q = field.value.trim().toLowerCase();
    const shown = people.filter((p) => !q || String(p.name || '').toLowerCase().includes(q) || String(p.email || '').toLowerCase().includes(q));
    results.innerHTML = shown.length
      ? shown.map((p) => '<button type="button" class="op-row" role="option" data-id="' + escapeHtml(p.id) + '" data-name="' + escapeHtml(p.name || '') + '"><span data-verbatim>' + escapeHtml(p.name || p.email || '') + '</span>' + (p.email ? '<span class="dp-muted" data-verbatim>' + escapeHtml(p.email) + '</span>' : '') + '</button>').join('')
      : '<p class="dp-muted">No one on this meeting matches.</p>';
  };
  field.addEventListener('input', paint);
  results.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('.op-row') : null;
    if (!b) return;
    picker.remove();
    onPick(b.getAttribute('data-id'), b.getAttribute('data-name'));
  });
  (async () => {
    let answer = null;
    try {
      const res = await apiCall('GET', ['action-items', itemId, 'owners']);
      if (res.ok) answer = await readJson(res);
    } catch (_) {
      answer = null;
    }
    if (!sameSession(stamp) || !picker.isConnected) return;
    if (!answer) return void (results.textContent = 'Offline — couldn’t load participants.');
    people = (Array.isArray(answer.people) ? answer.people : []).filter((p) => p && typeof p === 'object' && p.id !== undefined && p.id !== null);
    paint();
    ownerPickerPrivateNote(picker, answer);
    if (typeof picker.scrollIntoView === 'function') picker.scrollIntoView({ block: 'nearest' });
  })();
  return picker;
}

function ownerPickerPrivateNote(picker, answer) {
  const note = picker.querySelector('.op-note');
  if (!note || !answer || !answer.private || answer.meeting_id === undefined || answer.meeting_id === null || answer.meeting_id === '') return;
  const others = typeof answer.others === 'number' ? answer.others : 0;
  if (answer.can_share === false) return void (note.innerHTML = '<p class="dp-muted">' + escapeHtml(audienceT('assign.private.merged')) + '</p>');
  if (others <= 0) return void (note.innerHTML = '<p class="dp-muted">' + escapeHtml(audienceT('assign.private.alone')) + '</p>');
  note.innerHTML = '<p class="dp-muted">' + escapeHtml(audienceT('assign.private', { n: others })) + '</p><button type="button" class="gpill op-share">' + escapeHtml(audienceT('promote.button')) + '</button>';
  note.querySelector('.op-share').addEventListener('click', () => {
    const msg = typeof answer.share_confirm === 'string' && answer.share_confirm ? answer.share_confirm : audienceT('promote.body');
    openConfirmModal(audienceT('promote.title'), msg, audienceT('promote.action'), false, async () => {
      if (await shareMeetingFromPicker(answer)) picker.remove();
    });
  });
}

async function shareMeetingFromPicker(answer) {
  const mid = String(answer.meeting_id);
  const body = Object.assign({ visibility: 'workspace' }, shareModeFor(answer));
  const token = getToken();
  let res = null;
  let out = {};
  try {
    res = await apiCall('POST', ['meetings', mid, 'promote'], body);
    out = await readJson(res);
  } catch (_) {
    if (getToken() === token) notifyError('Offline — couldn’t share that meeting.');
    return false;
  }
  if (getToken() !== token) return false;
  if (!res.ok) {
    notifyError(serviceMessage(out) || 'Couldn’t share that meeting — try again.');
    return false;
  }
  const target = out.target_id !== undefined && out.target_id !== null && out.target_id !== '' ? String(out.target_id) : null;
  if (target) {
    notify((serviceMessage(out) || 'Shared.') + ' Reassign its action items there.', 'info');
    await openCapture(target);
  } else {
    notify(out.notes === 'queued' ? 'Shared. tolm is re-reading the action items; reassign them once they’re back.' : 'Shared. Open Reassign again to pick who takes it.', 'info');
    if (detailShowing(mid)) await openCapture(mid);
  }
  refreshActionItems();
  reconcileTrayNow();
  return true;
}

// ---- selecting several items ----

function aiSelecting(scope) {
  if (aiSelect.scope !== scope) return false;
  return scope !== 'detail' || (detailMeetingId !== null && String(aiSelect.meetingId) === String(detailMeetingId));
}

function aiShownItems(scope) {
  if (scope === 'detail') return detailActions.filter((a) => a && !a.pending && a.status !== 'dropped');
  const now = Date.now();
  return actionItemsCache.filter((a) => aiShown(a, now));
}

function repaintScope(scope) {
  if (scope === 'detail') repaintActions();
  else if (scope === 'list') renderActionItemsView();
}

function aiSelectStart(scope) {
  const previous = aiSelect.scope;
  aiSelect = { scope, meetingId: scope === 'detail' ? detailMeetingId : null, ids: new Set() };
  actionSelectMode = scope === 'list';
  if (previous && previous !== scope) repaintScope(previous);
  repaintScope(scope);
}

function aiSelectEnd() {
  const previous = aiSelect.scope;
  aiSelect = { scope: '', meetingId: null, ids: new Set() };
  actionSelectMode = false;
  if (previous) repaintScope(previous);
}

function toggleActionSelectMode() {
  if (aiSelecting('list')) aiSelectEnd();
  else aiSelectStart('list');
}

function aiPickHtml(a) {
  const on = aiSelect.ids.has(String(a.id));
  return '<button type="button" class="ag-check ai-pick' + (on ? ' on' : '') + '" role="checkbox" aria-checked="' + (on ? 'true' : 'false') + '" data-id="' + escapeHtml(a.id) + '" aria-label="' + escapeHtml('Select: ' + plainBody(a)) + '"><span aria-hidden="true">' + (on ? '✓' : '') + '</span></button>';
}

function aiBulkBarHtml(scope) {
  const shown = aiShownItems(scope);
  const shownIds = new Set(shown.map((a) => String(a.id)));
  for (const id of Array.from(aiSelect.ids)) if (!shownIds.has(id)) aiSelect.ids.delete(id);
  const n = aiSelect.ids.size;
  const picked = shown.filter((a) => aiSelect.ids.has(String(a.id)));
  const allDone = n > 0 && picked.every((a) => a.status === 'done');
  const every = shown.length > 0 && n === shown.length;
  return (
    '<div class="ai-bulk" data-scope="' + scope + '" role="toolbar" aria-label="Change selected action items"><span class="ai-bulk-n">' + (n ? n + ' selected' : 'Pick the items to change') + '</span>' +
    '<button type="button" class="link-btn" data-bulk="all">' + (every ? 'Select none' : 'Select all') + '</button><span class="ai-bulk-gap"></span>' +
    '<button type="button" class="btn-ghost" data-bulk="cancel">Cancel</button>' +
    '<button type="button" class="btn-ghost danger" data-bulk="drop"' + (n ? '' : ' disabled') + '>Drop</button>' +
    '<button type="button" class="btn-primary" data-bulk="' + (allDone ? 'open' : 'done') + '"' + (n ? '' : ' disabled') + '>' + (allDone ? 'Reopen' : 'Mark done') + '</button></div>'
  );
}

function wireBulkBar(bar, scope) {
  bar.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-bulk]') : null;
    if (!b || b.disabled) return;
    e.stopPropagation();
    const what = b.getAttribute('data-bulk');
    if (what === 'cancel') return aiSelectEnd();
    if (what === 'all') {
      const shown = aiShownItems(scope);
      if (aiSelect.ids.size === shown.length) aiSelect.ids.clear();
      else shown.forEach((a) => aiSelect.ids.add(String(a.id)));
      return repaintScope(scope);
    }
    aiBulkRun(scope, what);
  });
}

// While selecting, a click on a row picks it and goes no further.
function aiSelectClick(e) {
  if (!aiSelect.scope || !(e.target instanceof Element)) return;
  const t = e.target;
  const row = aiSelecting('detail') ? t.closest('#detail-actions .ag-block[data-kind="ai"]') : aiSelecting('list') ? t.closest('#action-items-list .ai-page-row') : null;
  if (!row || row.classList.contains('is-pending')) return;
  if (t.closest('a, input, textarea, select, [contenteditable="true"], form, .owner-picker, .cm-thread')) return;
  e.preventDefault();
  e.stopPropagation();
  const id = String(row.getAttribute('data-id') || row.getAttribute('data-ai-id'));
  if (aiSelect.ids.has(id)) aiSelect.ids.delete(id);
  else aiSelect.ids.add(id);
  repaintScope(aiSelect.scope);
}

function wireSelectionOnce() {
  if (aiSelectWired) return;
  aiSelectWired = true;
  document.addEventListener('click', aiSelectClick, true);
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !aiSelect.scope) return;
    if (document.querySelector('.overlay [aria-modal="true"]')) return;
    aiSelectEnd();
  });
}

// The Action items page's rows, shown as pick boxes while it selects,
// and its comment threads.
function wireActionComments(box, cache, repaint) {
  wireSelectionOnce();
  if (aiSelecting('list')) {
    box.querySelectorAll('.ai-page-row').forEach((row) => {
      const a = cache.find((x) => String(x.id) === row.getAttribute('data-ai-id'));
      const check = row.querySelector('.ai-check');
      if (!a || !check) return;
      check.outerHTML = aiPickHtml(a);
    });
    const groups = box.querySelector('.ai-groups');
    if (groups) {
      groups.insertAdjacentHTML('beforeend', aiBulkBarHtml('list'));
      wireBulkBar(groups.querySelector('.ai-bulk'), 'list');
    }
    const sel = box.querySelector('.af-select');
    if (sel) {
      sel.classList.add('on');
      sel.setAttribute('aria-pressed', 'true');
    }
  }
  const find = (id) => cache.find((x) => String(x.id) === String(id));
  wireCommentInputs(box, (kind, id, text) => {
    const a = find(id);
    if (a) postComment(kind, a, text, repaint);
  }, (kind, id, cid) => {
    const a = find(id);
    if (a) removeComment(kind, a, cid, repaint);
  });
}

function actionCommentsHtml(a) {
  return commentsHtml(a.comments, 'action-items', a.id);
}

async function aiBulkRun(scope, action) {
  const ids = Array.from(aiSelect.ids);
  if (!ids.length) return;
  if (action === 'drop') {
    const n = ids.length;
    openConfirmModal(n === 1 ? 'Drop 1 action item?' : 'Drop ' + n + ' action items?', 'They leave your lists, and tolm stops nudging about them. This doesn’t notify anyone.', 'Drop', true, () => aiBulkSend(scope, action, ids));
    return;
  }
  await aiBulkSend(scope, action, ids);
}

async function aiBulkSend(scope, action, ids) {
  const token = getToken();
  const fromMeeting = scope === 'detail' ? detailMeetingId : null;
  const total = { updated: [], dropped: [], skipped: 0, messages: [] };
  let failed = false;
  let turns = 0;
  for (let i = 0; i < ids.length; i += AI_BULK_CHUNK) {
    let answer = null;
    try {
      const res = await apiCall('POST', ['action-items', 'bulk'], { ids: ids.slice(i, i + AI_BULK_CHUNK), action });
      if (res.ok) answer = await readJson(res);
    } catch (_) {
      answer = null;
    }
    if (getToken() !== token) return;
    if (!answer) {
      failed = true;
      break;
    }
    turns += 1;
    if (Array.isArray(answer.updated)) total.updated.push(...answer.updated.filter((a) => a && typeof a === 'object' && a.id !== undefined));
    if (Array.isArray(answer.dropped)) total.dropped.push(...answer.dropped.map(String));
    total.skipped += Array.isArray(answer.skipped) ? answer.skipped.length : typeof answer.skipped === 'number' ? answer.skipped : 0;
    if (typeof answer.message === 'string' && answer.message) total.messages.push(answer.message);
  }
  aiBulkApply(total, fromMeeting);
  if (failed) {
    repaintScope(scope);
    notifyError('Couldn’t change those items — try again.');
    return;
  }
  aiSelectEnd();
  const k = total.updated.length + total.dropped.length;
  let msg = turns === 1 && total.messages.length ? total.messages[0] : AI_BULK_DONE[action].replace('{k}', String(k)) + (total.skipped ? ' ' + total.skipped + ' couldn’t be changed.' : '');
  notify(msg, total.skipped && !k ? 'error' : 'info');
}

function aiBulkApply(result, fromMeeting) {
  const dropped = new Set((result.dropped || []).map(String));
  const updated = new Map((result.updated || []).map((a) => [String(a.id), a]));
  const merge = (list) => {
    for (let i = list.length - 1; i >= 0; i--) {
      const key = String(list[i].id);
      if (dropped.has(key)) list.splice(i, 1);
      else if (updated.has(key)) list[i] = Object.assign({}, list[i], updated.get(key));
    }
  };
  const unseen = Array.from(updated.keys()).some((k) => !actionItemsCache.some((a) => String(a.id) === k));
  merge(actionItemsCache);
  merge(detailActions);
  meetingDetail.setActions(detailActions.filter((a) => a.status !== 'dropped'));
  actionItemsList.setCache(actionItemsCache.filter((a) => a.status !== 'dropped'));
  if (actionItemsLoaded) {
    setNavCount('actions', actionItemsCache.filter((a) => a.status !== 'done').length);
    if (fromMeeting !== null && unseen) refreshActionItems();
  }
  let reopened = false;
  if (Array.isArray(homeOwedItems)) {
    merge(homeOwedItems);
    for (let i = homeOwedItems.length - 1; i >= 0; i--) if (homeOwedItems[i].status === 'done' || homeOwedItems[i].status === 'dropped') homeOwedItems.splice(i, 1);
  }
  for (const a of updated.values()) if (a.status === 'open') reopened = true;
  if (reopened) refreshHome();
  renderActionItemsView();
  renderHomeOwed();
  if (detailMeetingId !== null) repaintActions();
}

// A member hand-off: nothing of the editors' state outlives the member.
function resetMeetingEditors() {
  aiSelect = { scope: '', meetingId: null, ids: new Set() };
  actionSelectMode = false;
  agendaEditor.forgetOpenEntry();
  transcriptTab.reset();
  wordFixes.reset();
  const pill = document.getElementById('wf-pill');
  if (pill) pill.hidden = true;
}
