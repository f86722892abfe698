'use strict';
// Action items: everything assigned to the member, read once into a cache.
// Every change is painted first, then reconciled with the item the service
// returns; Home's "Owed by you" keeps its own snapshot and both are patched.

let actionItemsCache = [];

// The action items read for the page are this script's; other scripts
// change them only through these verbs.
const actionItemsList = {
  setCache(list) {
    actionItemsCache = list;
  },
};
let actionItemsLoaded = false;
let actionItemsFailed = false;
let actionFilter = { status: 'open', overdue: false };
let actionOpenId = null;
let actionItemsSeq = 0;
let actionMenuOpenId = null;
// Saved answers of ticks a newer press on the same item overtook.
let actionTickSaved = new Map();
// Kept from scroll events, so a repaint never has to ask the laid-out page.
let actionScrollTop = 0;
let actionScrollWired = false;
let actionFocusWired = false;
// A pointer press focuses the control it lands on before its click; that
// focus must not repaint the row out from under the click.
let actionPointerDown = false;

const AI_WEEK_MS = 7 * 24 * 60 * 60 * 1000;
const AI_BODY_MEMO_MAX = 2000;
// A tick repaints every row; the same body is not parsed and cleaned again.
let aiBodyMemo = new Map();

function aiMemo(kind, a, make) {
  const key = kind + (typeof a.body_html === 'string' && a.body_html ? 'h' + a.body_html : 't' + String(a.body == null ? '' : a.body));
  let v = aiBodyMemo.get(key);
  if (v === undefined) {
    v = make(a);
    if (aiBodyMemo.size >= AI_BODY_MEMO_MAX) aiBodyMemo = new Map();
    aiBodyMemo.set(key, v);
  }
  return v;
}

function aiBodyHtml(a) {
  return aiMemo('r', a, richBody);
}

function actionsBox() {
  return document.getElementById('action-items-list');
}

async function refreshActionItems() {
  const token = getToken();
  const box = actionsBox();
  if (!token || !box) return;
  const seq = ++actionItemsSeq;
  const body = await apiGetJson(['action-items']);
  if (seq !== actionItemsSeq || getToken() !== token) return;
  if (!body || !Array.isArray(body.action_items)) {
    if (!actionItemsLoaded) {
      actionItemsFailed = true;
      renderLoadFailure(box, 'your action items', refreshActionItems);
    }
    return;
  }
  actionItemsFailed = false;
  actionItemsCache = body.action_items.filter((a) => a && typeof a === 'object' && a.status !== 'dropped');
  actionItemsLoaded = true;
  setNavCount('actions', actionItemsCache.filter((a) => a.status !== 'done').length);
  renderActionItemsView();
  renderHomeOwed();
}

function aiOwnerText(a, fallback) {
  if (a && typeof a.owner_text === 'string' && a.owner_text.trim()) return a.owner_text;
  if (a && typeof a.owner_label === 'string' && a.owner_label.trim()) return a.owner_label;
  if (a && a.owner && typeof a.owner.name === 'string' && a.owner.name) return a.owner.name;
  return fallback;
}

function aiOwnerPerson(a) {
  if (a && a.for_colleague && a.for_colleague.name) return a.for_colleague;
  if (a && a.owner && a.owner.name && aiOwnerText(a, '') === a.owner.name) return a.owner;
  return null;
}

function aiIsMine(a) {
  const words = aiOwnerText(a, 'You');
  if (words === 'You') return true;
  const me = typeof meMemberId === 'string' ? meMemberId : '';
  return !!(me && a.owner && String(a.owner.id) === me && !(a.for_colleague && a.for_colleague.name) && words === a.owner.name);
}

function aiIsOverdue(a, now) {
  return a.status !== 'done' && !!a.due_at && dueEndMs(a.due_at) < now;
}

function aiBucket(a, now) {
  if (a.status === 'done') return 'Completed';
  if (aiIsOverdue(a, now)) return 'Overdue';
  const d = dueDay(a.due_at);
  if (d && d.getTime() <= now + AI_WEEK_MS) return 'This week';
  return 'Later';
}

function aiShown(a, now) {
  if (actionFilter.status === 'open' && a.status === 'done') return false;
  if (actionFilter.status === 'done' && a.status !== 'done') return false;
  if (actionFilter.overdue && !aiIsOverdue(a, now)) return false;
  return true;
}

function aiRowHtml(a, now) {
  const done = a.status === 'done';
  const open = String(a.id) === String(actionOpenId);
  const text = aiMemo('p', a, plainBody);
  const meta = [];
  if (a.meeting_title) meta.push(verb(a.meeting_title, 'ai-meeting'));
  if (!aiIsMine(a)) {
    const words = aiOwnerText(a, 'You');
    const person = aiOwnerPerson(a);
    const face = person ? faceHtml(person.avatar_url, person.name, 'av av-ai', { title: person.name || 'Unassigned' }) : '<span class="av av-ai av-dot" title="' + escapeHtml(words) + '" aria-hidden="true"></span>';
    meta.push('<span class="ai-owner">' + face + verb(words) + '</span>');
  }
  if (a.created_at) meta.push('added ' + escapeHtml(formatDay(new Date(a.created_at))));
  const nComments = Array.isArray(a.comments) ? a.comments.length : 0;
  if (nComments) meta.push(nComments + (nComments === 1 ? ' comment' : ' comments'));
  let due;
  if (done) due = '<span class="ai-due">' + (a.done_at ? 'Done ' + escapeHtml(formatDay(new Date(a.done_at))) : 'Done') + '</span>';
  else if (a.due_at) due = '<span class="ai-due' + (aiIsOverdue(a, now) ? ' due-late' : '') + '">Due ' + escapeHtml(formatDue(a.due_at)) + '</span>';
  else due = '<span class="ai-due ai-nodue">No due date</span>';
  let tools = '';
  if (open) {
    const readable = a.meeting_id !== undefined && a.meeting_id !== null && a.meeting_readable;
    const thread = typeof actionCommentsHtml === 'function' ? actionCommentsHtml(a) : '';
    tools =
      '<div class="ai-open">' + thread + '<div class="ai-tools">' +
      '<button type="button" class="gpill ai-tool" data-ai-act="reassign">Reassign</button>' +
      (readable ? '<button type="button" class="gpill ai-tool" data-open-meeting="' + escapeHtml(a.meeting_id) + '" aria-label="' + escapeHtml('Open the meeting: ' + (a.meeting_title || 'this item came from')) + '" data-verbatim-attrs>Open meeting →</button>' : '') +
      '<div class="ai-more"><button type="button" class="icon-btn ai-tool" data-ai-act="menu" aria-haspopup="menu" aria-expanded="' + (actionMenuOpenId === String(a.id) ? 'true' : 'false') + '" aria-label="More actions">⋯</button>' +
      '<div class="menu ai-menu" role="menu"' + (actionMenuOpenId === String(a.id) ? '' : ' hidden') + '><button type="button" role="menuitem" data-ai-act="edit">Edit</button>' +
      '<button type="button" role="menuitem" class="danger" data-ai-act="drop">Drop</button></div></div></div></div>';
  }
  return (
    '<div class="ai-row ai-page-row' + (done ? ' is-done' : '') + (open ? ' is-open' : '') + '" data-ai-id="' + escapeHtml(a.id) + '">' +
    '<button type="button" class="ai-check" role="checkbox" aria-checked="' + (done ? 'true' : 'false') + '" data-ai-id="' + escapeHtml(a.id) + '" aria-label="' + escapeHtml(text) + '" data-verbatim-attrs>' + (done ? '✓' : '') + '</button>' +
    '<div class="ai-main"><div class="ai-body" data-verbatim>' + aiBodyHtml(a) + '</div>' + (meta.length ? '<div class="ai-meta">' + meta.join('<span class="ai-sep"> · </span>') + '</div>' : '') + tools + '</div>' + due + '</div>'
  );
}

function aiFromMeetingsHtml() {
  const counts = new Map();
  for (const a of actionItemsCache) {
    if (a.status === 'done') continue;
    const key = a.meeting_id === undefined || a.meeting_id === null ? null : String(a.meeting_id);
    if (key === null) continue;
    if (!counts.has(key)) counts.set(key, { id: key, title: a.meeting_title, readable: !!a.meeting_readable, n: 0 });
    counts.get(key).n += 1;
  }
  const list = Array.from(counts.values()).sort((x, y) => y.n - x.n).slice(0, 12);
  if (!list.length) return '';
  return (
    '<aside class="pane ai-from" aria-label="From meetings"><h2 class="pane-title">From meetings</h2><div class="ai-from-list">' +
    list
      .map((m) =>
        m.readable && m.title
          ? '<button type="button" class="ai-from-row" data-open-meeting="' + escapeHtml(m.id) + '" aria-label="' + escapeHtml('Open ' + m.title + ': ' + m.n + ' open') + '">' + verb(m.title, 'ai-from-title') + '<span class="chip chip-amber">' + m.n + '</span></button>'
          : '<div class="ai-from-row is-private"><span class="ai-from-title">A private meeting</span><span class="chip chip-amber">' + m.n + '</span></div>',
      )
      .join('') +
    '</div><div class="divider"></div><p class="ai-from-note">Checking one off here updates the meeting it came from.</p></aside>'
  );
}

function aiFilterBarHtml(shownCount, now) {
  const openN = actionItemsCache.filter((a) => a.status !== 'done').length;
  const doneN = actionItemsCache.length - openN;
  const overdueN = actionItemsCache.filter((a) => aiIsOverdue(a, now)).length;
  const selecting = typeof actionSelectMode !== 'undefined' && !!actionSelectMode;
  const seg = (v, label, n) => '<button type="button" class="af-chip' + (actionFilter.status === v ? ' on' : '') + '" data-af-status="' + v + '" aria-pressed="' + (actionFilter.status === v ? 'true' : 'false') + '">' + label + ' <span class="af-n">' + n + '</span></button>';
  return (
    '<div class="af-bar">' +
    (shownCount > 1 || selecting ? '<button type="button" class="gpill af-select" data-ai-act="select">Select</button>' : '') +
    (actionFilter.overdue ? '<button type="button" class="link-btn af-clear" data-af-clear="1">Clear all</button>' : '') +
    (actionFilter.status !== 'done' && overdueN ? '<button type="button" class="af-chip af-overdue' + (actionFilter.overdue ? ' on' : '') + '" data-af-overdue="1" aria-pressed="' + (actionFilter.overdue ? 'true' : 'false') + '">Overdue <span class="af-n">' + overdueN + '</span></button>' : '') +
    '<div class="seg" role="group" aria-label="Status">' + seg('open', 'In progress', openN) + seg('done', 'Completed', doneN) + seg('all', 'All', actionItemsCache.length) + '</div></div>'
  );
}

function renderActionItemsView() {
  const box = actionsBox();
  if (!box || !actionItemsLoaded) return;
  const scroller = document.querySelector('.views');
  if (scroller && !actionScrollWired) {
    actionScrollWired = true;
    scroller.addEventListener('scroll', () => {
      if (typeof currentView !== 'undefined' && currentView === 'actions') actionScrollTop = scroller.scrollTop;
    }, { passive: true });
  }
  wireActionRowFocus(box);
  const top = actionScrollTop;
  const spot = aiFocusSpot(document.activeElement, box);
  // Where focus goes when its row leaves (ticked off under In progress):
  // the next row's check box, else the one before.
  const near = spot ? aiRowsAround(document.activeElement, box) : [];
  // An open editor holds what the member typed: a repaint carries it over.
  const editing = Array.from(box.querySelectorAll('.ai-page-row[data-ai-id] .ai-edit'), (form) => ({
    id: form.closest('.ai-page-row').getAttribute('data-ai-id'),
    text: form.querySelector('.ai-edit-text').value,
    due: form.querySelector('.ai-edit-due').value,
  }));
  const now = Date.now();
  const shown = actionItemsCache.filter((a) => aiShown(a, now));
  let groups;
  if (!shown.length) {
    const anyOpen = actionItemsCache.some((a) => a.status !== 'done');
    if (actionFilter.status !== 'done' && !actionFilter.overdue && !anyOpen) {
      groups = '<div class="pane ai-empty"><span class="ai-empty-tile" aria-hidden="true">' + iconSvg('check') + '</span><h2 class="ai-empty-title">Nothing owed by you</h2><p>Everything you committed to is done. tolm will nudge you when that changes.</p></div>';
    } else if (actionItemsCache.length) groups = '<div class="pane ai-empty"><p>Nothing matches these filters.</p></div>';
    else groups = '<div class="pane ai-empty"><p>No action items yet — they appear as tolm extracts them from your meetings.</p></div>';
  } else {
    const buckets = { Overdue: [], 'This week': [], Later: [], Completed: [] };
    for (const a of shown) buckets[aiBucket(a, now)].push(a);
    groups = Object.keys(buckets)
      .filter((k) => buckets[k].length)
      .map((k) => '<section class="pane ai-group"><div class="pane-head"><h2 class="pane-title' + (k === 'Overdue' ? ' ai-overdue-title' : '') + '">' + k + '</h2><span class="pane-count">' + buckets[k].length + '</span></div>' + buckets[k].map((a) => aiRowHtml(a, now)).join('') + '</section>')
      .join('');
  }
  box.innerHTML =
    '<div class="ai-head"><div class="eyebrow">Assigned to you, across every meeting</div>' + aiFilterBarHtml(shown.length, now) + '</div>' +
    '<div class="ai-cols"><div class="ai-groups">' + groups + '</div>' + aiFromMeetingsHtml() + '</div>';
  callIf('wireActionComments', box, actionItemsCache, renderActionItemsView);
  for (const e of editing) actionEditOpen(e.id, e);
  if (scroller && top) scroller.scrollTop = top;
  if (spot) {
    const again = box.querySelector(spot) || near.map((id) => box.querySelector('.ai-page-row[data-ai-id="' + cssAttr(id) + '"] .ai-check')).find(Boolean);
    if (again) again.focus({ preventScroll: true });
  }
}

function aiRowsAround(el, box) {
  const row = el && el.closest('.ai-page-row[data-ai-id]');
  if (!row) return [];
  const ids = Array.from(box.querySelectorAll('.ai-page-row[data-ai-id]'), (r) => r.getAttribute('data-ai-id'));
  const i = ids.indexOf(row.getAttribute('data-ai-id'));
  return ids.slice(i + 1).concat(ids.slice(0, i).reverse());
}

// Where keyboard focus sat before a repaint, as a selector for the same
// control in the new markup (null when it was not in the list).
function aiFocusSpot(el, box) {
  if (!el || el === box || !box.contains(el)) return null;
  const row = el.closest('.ai-page-row[data-ai-id]');
  let own = null;
  if (el.matches('.ai-check')) own = '.ai-check';
  else if (el.hasAttribute('data-ai-act')) own = '[data-ai-act="' + cssAttr(el.getAttribute('data-ai-act')) + '"]';
  else if (el.hasAttribute('data-open-meeting')) own = '[data-open-meeting="' + cssAttr(el.getAttribute('data-open-meeting')) + '"]';
  else if (el.hasAttribute('data-af-status')) own = '[data-af-status="' + cssAttr(el.getAttribute('data-af-status')) + '"]';
  else if (el.hasAttribute('data-af-overdue')) own = '[data-af-overdue]';
  const rowSel = row ? '.ai-page-row[data-ai-id="' + cssAttr(row.getAttribute('data-ai-id')) + '"]' : '';
  // Anything else in a row (a link in its text, a face...) is found again
  // by its place: opening a row only adds its tools after the text and meta.
  if (!own && row) {
    const path = aiPathInRow(el, row);
    return path ? rowSel + ' > ' + path : null;
  }
  if (!own) return null;
  return row ? rowSel + ' ' + own : own;
}

function aiPathInRow(el, row) {
  const steps = [];
  for (let n = el; n !== row; n = n.parentElement) {
    if (!n || !n.parentElement) return null;
    steps.unshift(n.tagName.toLowerCase() + ':nth-child(' + (Array.prototype.indexOf.call(n.parentElement.children, n) + 1) + ')');
  }
  return steps.join(' > ');
}

// Tabbing into a row opens it like a click, so its tools (Reassign, Open
// meeting, More actions) come next in the keyboard order.
function wireActionRowFocus(box) {
  if (actionFocusWired) return;
  actionFocusWired = true;
  box.addEventListener('pointerdown', () => (actionPointerDown = true), true);
  box.addEventListener('mousedown', () => (actionPointerDown = true), true);
  const release = () => setTimeout(() => (actionPointerDown = false), 0);
  box.addEventListener('click', release, true);
  document.addEventListener('pointerup', release, true);
  document.addEventListener('mouseup', release, true);
  box.addEventListener('focusin', (e) => {
    if (actionPointerDown) return;
    if (typeof actionSelectMode !== 'undefined' && actionSelectMode) return;
    const t = e.target instanceof Element ? e.target : null;
    // The editor takes focus in place; a repaint would throw it away.
    const row = t && !t.closest('.ai-edit') ? t.closest('.ai-page-row[data-ai-id]') : null;
    if (!row) return;
    const id = row.getAttribute('data-ai-id');
    if (String(actionOpenId) === id) return;
    actionOpenId = id;
    actionMenuOpenId = null;
    renderActionItemsView();
  });
}

function checksFor(id) {
  return Array.from(document.querySelectorAll('.ai-check[data-ai-id="' + cssAttr(String(id)) + '"]'));
}

function paintCheck(el, done) {
  el.setAttribute('aria-checked', done ? 'true' : 'false');
  el.textContent = done ? '✓' : '';
  const row = el.closest('.ai-row');
  if (row) row.classList.toggle('is-done', done);
}

// The one write of a tick: the saved item, or null when it did not land.
async function sendActionDone(id, done) {
  try {
    const res = await apiCall('PATCH', ['action-items', id], { done });
    return res.ok ? await readJson(res) : null;
  } catch (_) {
    return null;
  }
}

// Ticks from anywhere: the shell hands in the check box; other code an id.
async function toggleActionItem(target, wanted) {
  const id = target instanceof Element ? target.getAttribute('data-ai-id') : target;
  if (id === null || id === undefined || id === '') return;
  const boxes = checksFor(id);
  let done;
  if (typeof wanted === 'boolean') done = wanted;
  else done = boxes.length ? boxes[0].getAttribute('aria-checked') !== 'true' : true;
  const previous = boxes.length ? boxes[0].getAttribute('aria-checked') === 'true' : !done;
  boxes.forEach((b) => paintCheck(b, done));
  const token = getToken();
  const key = String(id);
  // A second press on the same item before the first answer: the newest
  // press owns the screen. An older answer that saved is kept aside, so a
  // refusal of the newer press falls back to what the service holds.
  const wait = waitToken('action-tick:' + key);
  const saved = await sendActionDone(id, done);
  if (getToken() !== token) return;
  const asSaved = (s, d) => Object.assign({ done_at: null }, s, { status: s.status || (d ? 'done' : 'open') });
  if (!wait.current()) {
    if (saved) actionTickSaved.set(key, asSaved(saved, done));
    return;
  }
  const earlier = actionTickSaved.get(key);
  actionTickSaved.delete(key);
  if (!saved) {
    if (earlier) applyActionItemToCache(id, earlier);
    else checksFor(id).forEach((b) => paintCheck(b, previous));
    notifyError('Couldn’t update that action item — try again.');
    return;
  }
  applyActionItemToCache(id, asSaved(saved, done));
}

function handedAway(saved) {
  const me = typeof meMemberId === 'string' ? meMemberId : '';
  return !!(saved && me && saved.owner && saved.owner.id !== undefined && saved.owner.id !== null && String(saved.owner.id) !== me);
}

function applyActionItemToCache(itemId, saved) {
  const key = String(itemId);
  const gone = !saved || saved.status === 'dropped' || handedAway(saved);
  if (Array.isArray(homeOwedItems)) {
    const i = homeOwedItems.findIndex((a) => String(a.id) === key);
    if (i !== -1) {
      if (gone) homeOwedItems.splice(i, 1);
      else homeOwedItems[i] = Object.assign({}, homeOwedItems[i], saved);
    }
    renderHomeOwed();
  }
  const j = actionItemsCache.findIndex((a) => String(a.id) === key);
  if (j === -1) {
    // The page never held it: the one whole read on this surface.
    if (!gone) refreshActionItems();
    return;
  }
  if (gone) actionItemsCache.splice(j, 1);
  else actionItemsCache[j] = Object.assign({}, actionItemsCache[j], saved);
  setNavCount('actions', actionItemsCache.filter((a) => a.status !== 'done').length);
  renderActionItemsView();
  renderHomeOwed();
}

function findActionItem(id) {
  const key = String(id);
  return actionItemsCache.find((a) => String(a.id) === key) || (Array.isArray(homeOwedItems) ? homeOwedItems.find((a) => String(a.id) === key) : null) || null;
}

// `kept`: the text and date of an editor a repaint carried over (it takes
// no focus of its own then).
function actionEditOpen(id, kept) {
  const a = findActionItem(id);
  const row = document.querySelector('.ai-page-row[data-ai-id="' + cssAttr(String(id)) + '"]');
  if (!a || !row) return;
  const body = row.querySelector('.ai-body');
  if (!body) return;
  const form = document.createElement('div');
  form.className = 'ai-edit';
  form.innerHTML =
    '<input type="text" class="field ai-edit-text" aria-label="Action item"><input type="date" class="field ai-edit-due" aria-label="Due date">' +
    '<button type="button" class="btn-primary ai-edit-save">Save</button><button type="button" class="btn-ghost ai-edit-cancel">Cancel</button>';
  form.querySelector('.ai-edit-text').value = kept ? kept.text : typeof a.body === 'string' ? a.body : plainBody(a);
  form.querySelector('.ai-edit-due').value = kept ? kept.due : typeof a.due_at === 'string' ? a.due_at.slice(0, 10) : '';
  form.addEventListener('click', (e) => e.stopPropagation());
  body.replaceWith(form);
  if (!kept) form.querySelector('.ai-edit-text').focus();
  // Closing takes the editor away first, so the repaint does not carry it over.
  const close = () => {
    const row = document.querySelector('.ai-page-row[data-ai-id="' + cssAttr(String(id)) + '"]');
    const open = row && row.querySelector('.ai-edit');
    if (open) open.remove();
  };
  form.querySelector('.ai-edit-cancel').addEventListener('click', () => {
    close();
    renderActionItemsView();
  });
  form.querySelector('.ai-edit-save').addEventListener('click', () => {
    const text = form.querySelector('.ai-edit-text').value.trim();
    const due = form.querySelector('.ai-edit-due').value;
    const patch = { due_at: /^\d{4}-\d{2}-\d{2}$/.test(due) ? due : null };
    if (text) patch.body = text;
    saveActionItem(id, patch, close);
  });
}

// A refused or unsent save leaves an editor open with what was typed (the
// repaint carries it over); `saved` runs first when the write landed.
async function saveActionItem(id, patch, saved) {
  const token = getToken();
  try {
    const res = await apiCall('PATCH', ['action-items', id], patch);
    if (getToken() !== token) return false;
    if (!res.ok) {
      notifyError('Couldn’t save that change — try again.');
      renderActionItemsView();
      return false;
    }
    const answer = await readJson(res);
    if (getToken() !== token) return false;
    if (saved) saved();
    applyActionItemToCache(id, answer);
    return true;
  } catch (_) {
    if (getToken() !== token) return false;
    notifyError('Offline — couldn’t save.');
    renderActionItemsView();
    return false;
  }
}

function actionReassignOpen(id) {
  const row = document.querySelector('.ai-page-row[data-ai-id="' + cssAttr(String(id)) + '"]');
  if (!findActionItem(id) || !row) return;
  callIf('openOwnerPicker', row.querySelector('.ai-body'), id, (userId) => saveActionItem(id, { owner_user_id: userId }));
}

function actionDrop(id) {
  openConfirmModal('Drop this action item?', 'It leaves your list. This doesn’t notify anyone.', 'Drop it', true, () => dropActionItem(id));
}

// Both lists lose the row at once; a failed drop puts it back in both,
// each at its old place.
async function dropActionItem(id) {
  const key = String(id);
  const token = getToken();
  const pageIdx = actionItemsCache.findIndex((a) => String(a.id) === key);
  const pageItem = pageIdx === -1 ? null : actionItemsCache[pageIdx];
  const homeIdx = Array.isArray(homeOwedItems) ? homeOwedItems.findIndex((a) => String(a.id) === key) : -1;
  const homeItem = homeIdx === -1 ? null : homeOwedItems[homeIdx];
  if (pageItem) actionItemsCache.splice(pageIdx, 1);
  if (homeItem) homeOwedItems.splice(homeIdx, 1);
  if (String(actionOpenId) === key) actionOpenId = null;
  const repaint = () => {
    setNavCount('actions', (actionItemsLoaded ? actionItemsCache : homeOwedItems || []).filter((a) => a.status !== 'done').length);
    renderActionItemsView();
    renderHomeOwed();
  };
  repaint();
  let ok = false;
  try {
    const res = await apiCall('DELETE', ['action-items', id]);
    ok = res.ok;
  } catch (_) {
    ok = false;
  }
  if (getToken() !== token || ok) return;
  if (pageItem && !actionItemsCache.some((a) => String(a.id) === key)) actionItemsCache.splice(Math.min(pageIdx, actionItemsCache.length), 0, pageItem);
  if (homeItem && Array.isArray(homeOwedItems) && !homeOwedItems.some((a) => String(a.id) === key)) homeOwedItems.splice(Math.min(homeIdx, homeOwedItems.length), 0, homeItem);
  repaint();
  notifyError('Couldn’t drop that item — try again.');
}

function actionFilterClick(el) {
  if (!el.closest('#action-items-list')) return false;
  if (el.hasAttribute('data-af-clear')) actionFilter = { status: 'all', overdue: false };
  else if (el.hasAttribute('data-af-overdue')) actionFilter.overdue = !actionFilter.overdue;
  else if (el.hasAttribute('data-af-status')) {
    actionFilter.status = el.getAttribute('data-af-status');
    if (actionFilter.status === 'done') actionFilter.overdue = false;
  } else return false;
  renderActionItemsView();
  return true;
}

// Clicks inside the page's rows; true when handled here.
function actionItemsPageClick(t) {
  const page = t.closest('#action-items-list');
  if (!page) {
    if (actionMenuOpenId !== null) {
      actionMenuOpenId = null;
      renderActionItemsView();
    }
    return false;
  }
  if (t.closest('.af-chip, .af-clear')) return actionFilterClick(t.closest('.af-chip, .af-clear'));
  const act = t.closest('[data-ai-act]');
  const row = t.closest('.ai-page-row');
  if (act) {
    const what = act.getAttribute('data-ai-act');
    if (what === 'select') return callIf('toggleActionSelectMode'), true;
    const id = row && row.getAttribute('data-ai-id');
    if (!id) return true;
    if (what === 'menu') {
      actionMenuOpenId = actionMenuOpenId === id ? null : id;
      renderActionItemsView();
    } else {
      actionMenuOpenId = null;
      if (what === 'edit') {
        renderActionItemsView();
        actionEditOpen(id);
      } else if (what === 'drop') actionDrop(id);
      else if (what === 'reassign') actionReassignOpen(id);
    }
    return true;
  }
  if (actionMenuOpenId !== null && !t.closest('.ai-menu')) {
    actionMenuOpenId = null;
    renderActionItemsView();
  }
  if (!row) return true;
  if (t.closest('button, a, input, textarea, select, .menu, .ai-thread, .ai-tools, .ai-edit')) return true;
  const id = row.getAttribute('data-ai-id');
  if (t.closest('.ai-body') && row.classList.contains('is-open') && !row.classList.contains('is-done')) {
    actionEditOpen(id);
    return true;
  }
  actionOpenId = String(actionOpenId) === id ? null : id;
  renderActionItemsView();
  return true;
}

function resetActionItemsState() {
  actionItemsSeq += 1;
  actionTickSaved = new Map();
  actionItemsCache = [];
  actionItemsLoaded = false;
  actionItemsFailed = false;
  actionOpenId = null;
  actionMenuOpenId = null;
  actionFilter = { status: 'open', overdue: false };
  const box = actionsBox();
  if (box) box.innerHTML = '';
}

registerView('actions', {
  show: () => refreshActionItems(),
  clickRank: 20,
  click: (t) => {
    const check = t.closest('.ai-check');
    if (check) return toggleActionItem(check), true;
    if (actionItemsPageClick(t) === true) return true;
    const aiRow = t.closest('.ai-row[data-meeting]');
    if (aiRow) return openCapture(aiRow.getAttribute('data-meeting')), true;
    return false;
  },
});
