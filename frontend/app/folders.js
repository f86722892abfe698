'use strict';
// Spaces and folders: the sidebar's Spaces block, a space's page (the
// Meetings list scoped to it, with its folders on top) and a folder's page
// with its people as a filter. Folders only sort; they never share.

const FOLDER_ICON_LABELS = { folder: 'Folder', star: 'Star', briefcase: 'Briefcase', users: 'People', rocket: 'Rocket', lightbulb: 'Idea', target: 'Target', flag: 'Flag' };
const FOLDER_COLORS = [['coral', 'Coral'], ['amber', 'Amber'], ['mint', 'Mint'], ['sky', 'Sky'], ['plum', 'Plum'], ['sand', 'Sand']];
const FOLDER_FOCUS_REREAD_MS = 60 * 1000;
const PERSON_TINTS = ['coral', 'amber', 'mint', 'sky', 'plum'];

let folderSpaces = null;
let folderCurrent = null;
let folderPerson = null;
let folderSeq = 0;
let folderGen = 0;
let folderLastRefresh = 0;
let folderBackSpace = null;

function personTint(p) {
  const s = String((p && (p.user_id || p.name)) || '');
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) >>> 0;
  return PERSON_TINTS[h % 5];
}

function folderIconHtml(icon) {
  if (!icon || icon === 'folder') return iconSvg('folder');
  if (FOLDER_ICON_LABELS[icon]) return iconSvg(icon === 'users' ? 'people' : ICON_PATHS['fi-' + icon] ? 'fi-' + icon : 'folder');
  return '<span class="folder-emoji" data-verbatim>' + escapeHtml(icon) + '</span>';
}

function folderColorClass(color) {
  return 'fc-' + (FOLDER_COLORS.some((c) => c[0] === color) ? color : 'coral');
}

function folderCountLabel(n) {
  return Number(n) === 1 ? '1 meeting' : (Number(n) || 0) + ' meetings';
}

function spaceByKey(key) {
  return Array.isArray(folderSpaces) ? folderSpaces.find((s) => s && s.key === key) || null : null;
}

function openFolderName() {
  return folderCurrent && folderCurrent.folder ? folderCurrent.folder.name || 'Folder' : '';
}

function chosenSpaceLabel() {
  if (typeof captureSpace === 'undefined' || !captureSpace) return '';
  const s = spaceByKey(captureSpace);
  return s ? s.label || '' : '';
}

async function refreshFolders() {
  const block = document.getElementById('nav-spaces');
  const token = getToken();
  if (!block || !token) return;
  const gen = folderGen;
  // Reads overlap (focus, a folder just made): only the newest may paint,
  // or an older list would take back a folder the newer one shows.
  const wait = waitToken('folder-spaces');
  folderLastRefresh = Date.now();
  let res = null;
  let body = null;
  try {
    res = await apiCall('GET', ['folders']);
    if (res.ok) body = await readJson(res);
  } catch (_) {
    return;
  }
  if (gen !== folderGen || !wait.current()) return;
  if (res.status === 403 || res.status === 404) {
    // No folders here: forget the old spaces too, so no later repaint of the
    // list shows the block again.
    folderSpaces = null;
    block.hidden = true;
    return;
  }
  if (!body || !Array.isArray(body.spaces)) return;
  folderSpaces = body.spaces.filter((s) => s && s.key);
  paintSpacesBlock();
  if (typeof currentView !== 'undefined' && currentView === 'meetings' && captureSpace) renderSpaceFolders();
  // The Templates tab names the workspace from these spaces.
  if (typeof currentView !== 'undefined' && currentView === 'templates') callIf('renderTemplatesView');
}

function currentSpaceNav() {
  if (currentView === 'meetings') return captureSpace || null;
  if (currentView === 'folder' && folderCurrent && folderCurrent.folder) return folderCurrent.folder.space || null;
  return null;
}

function paintSpacesBlock() {
  const block = document.getElementById('nav-spaces');
  if (!block || !folderSpaces) return;
  const cur = currentSpaceNav();
  const icon = (k) => iconSvg(k === 'private' ? 'lock' : k === 'workspace' ? 'people' : 'folder');
  block.innerHTML = '<div class="spaces-head label">Spaces</div>' + folderSpaces.map((s) =>
    '<a href="#" class="nav-item space-row" data-space="' + escapeHtml(s.key) + '"' + (s.key === cur ? ' aria-current="true"' : '') + '>' + icon(s.key) + verb(s.label || '', 'label') + (s.key === 'workspace' ? '<span class="space-chev label" aria-hidden="true">›</span>' : '') + '</a>').join('');
  block.hidden = false;
  callIf('paintSharedNotesBadges');
  markSpacesScroll();
}

// The row of the space on screen, kept in step with every view switch.
function markCurrentSpace() {
  const cur = currentSpaceNav();
  document.querySelectorAll('#nav-spaces .space-row').forEach((row) => {
    if (row.getAttribute('data-space') === cur) row.setAttribute('aria-current', 'true');
    else row.removeAttribute('aria-current');
  });
}

// In a short window the Spaces list can hold more rows than it shows; its
// edges fade where rows are hidden, so it is plain that the list scrolls.
function markSpacesScroll() {
  const box = document.getElementById('rail-scroll');
  if (!box) return;
  const hidden = box.scrollHeight - box.clientHeight;
  box.classList.toggle('more-above', hidden > 1 && box.scrollTop > 1);
  box.classList.toggle('more-below', hidden > 1 && box.scrollTop < hidden - 1);
}

function wireSpacesScroll() {
  const box = document.getElementById('rail-scroll');
  if (!box || box.dataset.wired) return;
  box.dataset.wired = '1';
  box.addEventListener('scroll', markSpacesScroll, { passive: true });
  window.addEventListener('resize', markSpacesScroll);
  // The cards below the list come and go (and fold), which resizes it.
  if (typeof window.ResizeObserver === 'function') new window.ResizeObserver(markSpacesScroll).observe(box);
  // A row reached by keyboard scrolls into view with the list.
  box.addEventListener('focusin', (e) => {
    if (e.target instanceof Element && typeof e.target.scrollIntoView === 'function') e.target.scrollIntoView({ block: 'nearest' });
  });
}

function setCaptureFilter(v) {
  captureFilter = v || 'all';
}

function setCaptureScope(v) {
  captureScope = v || 'all';
}

function setCaptureRecorded(v) {
  captureRecorded = v || 'all';
}

function openFolderSpace(key) {
  captureSpace = key;
  setCaptureFilter(key === 'private' ? 'private' : key === 'shared' ? 'shared' : 'everyone');
  setCaptureRecorded('all');
  switchView('meetings');
}

function clearCaptureSpace() {
  captureSpace = null;
  setCaptureFilter('all');
  setCaptureRecorded('all');
  renderSpaceFolders();
}

function leaveCaptureSpace() {
  clearCaptureSpace();
}

function openFolderSpaceOrList(key) {
  if (key && spaceByKey(key)) openFolderSpace(key);
  else {
    clearCaptureSpace();
    switchView('meetings');
  }
}

function spaceSub(key) {
  const word = key === 'private' ? 'space.private.sub' : key === 'shared' ? 'space.shared.sub' : 'space.workspace.sub';
  return audienceT(word) + '. ' + audienceT('folder.hint');
}

// The list's line under its title, in the audience words of the moment:
// drawn with the list, and again when the service's words arrive.
function paintSpaceSub() {
  const sub = document.querySelector('section.view[data-view="meetings"] .space-sub');
  if (!sub) return;
  const space = typeof captureSpace !== 'undefined' && captureSpace ? spaceByKey(captureSpace) : null;
  sub.textContent = space ? spaceSub(space.key) : audienceT('meetings.sub');
}

function foldersPaneEl() {
  let pane = document.getElementById('space-folders');
  const list = document.getElementById('all-meetings');
  if (!pane && list) {
    pane = document.createElement('section');
    pane.id = 'space-folders';
    pane.className = 'pane space-folders';
    pane.hidden = true;
    list.parentNode.insertBefore(pane, list);
  }
  return pane;
}

function renderSpaceFolders() {
  const section = document.querySelector('section.view[data-view="meetings"]');
  const title = section && section.querySelector('.page-title');
  const space = typeof captureSpace !== 'undefined' && captureSpace ? spaceByKey(captureSpace) : null;
  if (title) title.textContent = space ? space.label || 'Meetings' : 'Meetings';
  let sub = section && section.querySelector('.space-sub');
  if (section && !sub) {
    sub = document.createElement('p');
    sub.className = 'page-sub space-sub';
    title.after(sub);
  }
  if (sub) sub.hidden = false;
  paintSpaceSub();
  paintSpacesBlock();
  const pane = foldersPaneEl();
  if (!pane) return;
  if (!space) {
    pane.hidden = true;
    pane.innerHTML = '';
    return;
  }
  const folders = Array.isArray(space.folders) ? space.folders.filter((f) => f && f.id !== undefined) : [];
  pane.innerHTML =
    '<div class="pane-head"><h2 class="pane-title">Folders</h2><span class="pane-count">' + folders.length + '</span><button type="button" class="gpill sf-new" data-space="' + escapeHtml(space.key) + '">New folder</button></div>' +
    (folders.length
      ? '<div class="sf-grid">' + folders.map((f) => '<button type="button" class="sf-row" data-folder="' + escapeHtml(f.id) + '" aria-label="' + escapeHtml((f.name || 'Folder') + ', ' + folderCountLabel(f.count)) + '"><span class="sf-icon ' + folderColorClass(f.color) + '">' + folderIconHtml(f.icon) + '</span>' + verb(f.name || 'Folder', 'sf-name') + (Number(f.count) ? '<span class="sf-count">' + Number(f.count) + '</span>' : '') + '<span class="sf-chev" aria-hidden="true">›</span></button>').join('') + '</div>'
      : '<p class="empty-line">No folders yet. Make one to keep these meetings in order.</p>') + '<div class="sf-everyone"></div>';
  pane.hidden = false;
  callIf('wireFolderDrag');
  if (space.key === 'workspace') loadEveryoneMeetings();
}

async function loadEveryoneMeetings() {
  const gen = folderGen;
  const wait = waitToken('everyone-meetings');
  const body = await apiGetJson(['meetings', 'shared-with-workspace']);
  const box = document.querySelector('#space-folders .sf-everyone');
  if (gen !== folderGen || !wait.current() || captureSpace !== 'workspace' || !box) return;
  const items = body && Array.isArray(body.items) ? body.items.filter((i) => i && i.id !== undefined) : [];
  // With nothing shared, the space's own line above already says all this
  // list would (who sees the space, and what folders do).
  box.innerHTML = items.length
    ? '<h3 class="dp-h" data-audience-copy="space.workspace.sub">' + escapeHtml(audienceT('space.workspace.sub')) + '</h3>' +
      items.map((i) => '<button type="button" class="sf-ev"' + (i.readable ? ' data-open-meeting="' + escapeHtml(i.id) + '"' : isHttpUrl(i.url) ? ' data-recap="' + escapeHtml(i.url) + '"' : ' disabled') + '>' + verb(i.title || 'Untitled meeting') + '<span class="dp-muted">' + escapeHtml(formatTime(i.captured_at)) + '</span></button>').join('')
    : '';
}

// One folder write: the parsed reply, or an error with the service's words.
async function folderApi(segments, method, body) {
  const res = await apiCall(method, ['folders'].concat(segments), body);
  const answer = await readJson(res);
  if (!res.ok) {
    const err = new Error(answer.message || 'That didn’t work. Try again.');
    err.status = res.status;
    err.fromService = typeof answer.message === 'string' && !!answer.message;
    throw err;
  }
  return answer;
}

function folderShell(msg) {
  return folderUpHtml() + '<p class="detail-shell-line">' + escapeHtml(msg) + '</p>';
}

function folderUpHtml() {
  const s = folderBackSpace ? spaceByKey(folderBackSpace) : null;
  return '<button type="button" class="gpill back-pill folder-up">' + iconSvg(s && s.key === 'private' ? 'lock' : 'folder') + verb(s ? s.label || 'All meetings' : 'All meetings') + '</button>';
}

async function openFolder(id) {
  if (id === undefined || id === null || id === '') return;
  const key = String(id);
  const seq = ++folderSeq;
  const gen = folderGen;
  const loaded = folderCurrent && folderCurrent.folder && String(folderCurrent.folder.id) === key;
  if (!loaded) folderPerson = null;
  folderBackSpace = loaded ? folderCurrent.folder.space || null : currentView === 'meetings' ? captureSpace : null;
  switchView('folder');
  const box = document.getElementById('folder-body');
  if (!box) return;
  if (!loaded) box.innerHTML = folderShell('Loading…');
  wireFolderBody();
  let res = null;
  let body = null;
  try {
    res = await apiCall('GET', ['folders', key]);
    if (res.ok) body = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (seq !== folderSeq || gen !== folderGen) return;
  if (!res) {
    box.innerHTML = folderShell('You’re offline. Reconnect to open this folder.');
    return;
  }
  if (!body || !body.folder) {
    folderCurrent = null;
    box.innerHTML = folderShell('This folder isn’t available.');
    if (res.status === 404) refreshFolders();
    return;
  }
  body.items = Array.isArray(body.items) ? body.items.filter((r) => r && r.id !== undefined) : [];
  folderCurrent = body;
  paintSpacesBlock();
  paintFolderView();
}

function folderPeople() {
  const me = typeof meMemberId === 'string' ? meMemberId : '';
  const list = folderCurrent && Array.isArray(folderCurrent.people) ? folderCurrent.people : [];
  return list
    .filter((p) => p && (p.user_id === undefined || String(p.user_id) !== me))
    .map((p, i) => ({ p, i }))
    .sort((a, b) => (Number(b.p.meetings) || 0) - (Number(a.p.meetings) || 0) || a.i - b.i)
    .map((x) => x.p);
}

function folderItemHas(row, person) {
  if (Array.isArray(row.attendee_user_ids)) return row.attendee_user_ids.map(String).includes(String(person.user_id));
  return (Array.isArray(row.attendees) ? row.attendees : []).map(personName).includes(person.name);
}

function folderRowMenuHtml(row) {
  const lines = [];
  if (row.added_by) lines.push('<div class="menu-info" aria-disabled="true">' + verb('Added by ' + row.added_by) + '</div>');
  if (row.visibility_note) lines.push('<div class="menu-info" aria-disabled="true">' + verb(row.visibility_note) + '</div>');
  if (row.can_remove) lines.push('<button type="button" class="fr-remove" data-folder-remove="' + escapeHtml(row.id) + '">Take out of folder</button>');
  if (!lines.length) return '';
  return '<div class="fr-wrap"><button type="button" class="icon-btn fr-trigger" aria-label="' + escapeHtml('More for ' + (row.title || 'this meeting')) + '">⋯</button><div class="menu fr-menu" role="menu" hidden>' + lines.join('') + '</div></div>';
}

// The open folder's own menu; its actions are the folder dialogs'.
function folderMenuHtml(f) {
  const items = [];
  if (f.can_manage) items.push(['edit', 'Edit folder…'], ['color', 'Folder colour']);
  if (f.can_change_space && f.space === 'private') items.push(['to-workspace', 'Move to the workspace']);
  if (f.can_change_space && f.can_make_private && f.space === 'workspace') items.push(['to-private', 'Move to My notes']);
  if (f.can_manage) items.push(['delete', 'Delete folder…']);
  if (!items.length) return '';
  return '<div class="fm-wrap"><button type="button" class="icon-btn fm-trigger" aria-haspopup="menu" aria-expanded="false" aria-label="Folder actions">⋯</button><div class="menu fm-menu" role="menu" hidden>' +
    items.map(([k, label]) => '<button type="button" role="menuitem" data-folder-action="' + k + '"' + (k === 'delete' ? ' class="danger"' : '') + '>' + label + '</button>').join('') + '</div></div>';
}

function folderSpaceTag(f) {
  if (f.space === 'workspace') return audienceT('space.workspace.folder');
  if (f.space === 'shared') return f.role_label ? 'Shared · ' + f.role_label : 'Shared folder';
  return 'My notes · only you';
}

function paintFolderView() {
  const box = document.getElementById('folder-body');
  if (!box || !folderCurrent) return;
  const f = folderCurrent.folder;
  const people = folderPeople();
  const person = folderPerson ? people.find((p) => String(p.user_id) === String(folderPerson)) || null : null;
  const rows = folderCurrent.items;
  const shown = person ? rows.filter((r) => folderItemHas(r, person)) : rows;
  const total = Number(f.count) || rows.length;
  const first = (n) => String(n || '').trim().split(/\s+/)[0] || '';
  const tile = f.can_manage
    ? '<button type="button" class="sf-tile fp-color ' + folderColorClass(f.color) + '" aria-label="Folder colour" title="Folder colour" aria-haspopup="dialog" aria-expanded="false">' + folderIconHtml(f.icon) + '</button>'
    : '<span class="sf-tile ' + folderColorClass(f.color) + '">' + folderIconHtml(f.icon) + '</span>';
  let peopleHtml = '';
  if (people.length) {
    peopleHtml = '<section class="fp-people"><div class="pane-head"><h2 class="pane-title">People</h2><span class="pane-count">Most meetings first · tap to filter</span>' +
      (person ? '<button type="button" class="link-btn fp-all">Show everyone</button>' : '') + '</div><div class="fp-row">' +
      people.map((p) => '<button type="button" class="fp-person' + (person === p ? ' on' : person ? ' faded' : '') + '" data-person="' + escapeHtml(p.user_id) + '" aria-pressed="' + (person === p ? 'true' : 'false') + '" title="' + escapeHtml((p.name || '') + ' · in ' + (Number(p.meetings) || 0) + ' of ' + total + ' meetings') + '">' +
        '<span class="fp-av tint-' + personTint(p) + '">' + escapeHtml(authorInitials(p.name)) + '<span class="fp-n">' + (Number(p.meetings) || 0) + '</span></span>' + verb(first(p.name), 'fp-name') + '</button>').join('') + '</div></section>';
  }
  let list;
  const more = folderCurrent.next_page ? '<button type="button" class="gpill fp-more"' + (folderCurrent.loading_more ? ' disabled>Loading…' : '>Show more') + '</button>' : '';
  if (shown.length) list = timelineRowsHtml(shown, { when: 'date', stack: true, menu: folderRowMenuHtml }) + more;
  else if (rows.length && person) list = '<p class="empty-line" data-verbatim>' + escapeHtml('None of the meetings shown so far include ' + (person.name || '') + '.') + '</p>' + more;
  else if (!folderCurrent.next_page) list = '<p class="empty-line">Nothing here yet. Use <b>Add to folder</b> in a meeting’s ⋮ menu, or drag a meeting onto this folder on its space’s page.</p>';
  else list = more;
  box.innerHTML = folderUpHtml() +
    '<header class="fp-head"><div class="eyebrow" data-verbatim>' + escapeHtml(folderSpaceTag(f) + ' · ' + folderCountLabel(f.count)) + '</div>' +
    '<div class="fp-title">' + tile + '<h1 class="page-title" data-verbatim>' + escapeHtml(f.name || 'Folder') + '</h1>' + folderMenuHtml(f) + '</div>' +
    (f.description ? '<p class="fp-desc" data-verbatim>' + escapeHtml(f.description) + '</p>' : '') + '</header>' + peopleHtml +
    '<section class="pane"><div class="pane-head"><h2 class="pane-title" data-verbatim>' + escapeHtml(person ? 'With ' + first(person.name) : 'Meetings') + '</h2><span class="pane-count">' + shown.length + '</span>' + (shown.length ? recordedLegendHtml('pane-count fp-legend') : '') + '<span class="pane-count fp-newest">Newest first</span></div>' + list + '</section>';
  callIf('askFollowView');
}

async function loadMoreFolderItems() {
  const cur = folderCurrent;
  if (!cur || cur.loading_more || !cur.next_page) return;
  const seq = folderSeq;
  const gen = folderGen;
  cur.loading_more = true;
  paintFolderView();
  try {
    const res = await apiCall('GET', ['folders', cur.folder.id], undefined, { page: cur.next_page });
    if (seq !== folderSeq || gen !== folderGen || folderCurrent !== cur) return;
    if (!res.ok) notifyError('Couldn’t load more. Try again.');
    else {
      const body = await readJson(res);
      const have = new Set(cur.items.map((r) => String(r.id)));
      cur.items = cur.items.concat((Array.isArray(body.items) ? body.items : []).filter((r) => r && r.id !== undefined && !have.has(String(r.id))));
      cur.next_page = body.next_page || null;
    }
  } catch (_) {
    if (seq === folderSeq && gen === folderGen) notifyError('You’re offline. Reconnect to load more.');
  }
  if (folderCurrent === cur && seq === folderSeq && gen === folderGen) {
    cur.loading_more = false;
    paintFolderView();
  }
}

function wireFolderBody() {
  const box = document.getElementById('folder-body');
  if (!box || box.dataset.wired) return;
  box.dataset.wired = '1';
  callIf('wireFolderMenus');
  box.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('.folder-up')) return openFolderSpaceOrList(folderBackSpace);
    if (t.closest('.fp-more')) return loadMoreFolderItems();
    if (t.closest('.fp-all')) {
      folderPerson = null;
      return paintFolderView();
    }
    const p = t.closest('.fp-person');
    if (p) {
      const id = p.getAttribute('data-person');
      folderPerson = folderPerson === id ? null : id;
      return paintFolderView();
    }
    const trig = t.closest('.fr-trigger');
    if (trig) {
      e.stopPropagation();
      const menu = trig.nextElementSibling;
      box.querySelectorAll('.fr-menu').forEach((m) => {
        if (m !== menu) m.hidden = true;
      });
      menu.hidden = !menu.hidden;
      return;
    }
    if (t.closest('.fr-menu')) {
      e.stopPropagation();
      const rm = t.closest('[data-folder-remove]');
      if (rm) callIf('takeOutOfFolder', folderCurrent && folderCurrent.folder.id, rm.getAttribute('data-folder-remove'));
    }
  }, true);
}

function foldersWire() {
  wireSpacesScroll();
  const block = document.getElementById('nav-spaces');
  if (block && !block.dataset.wired) {
    block.dataset.wired = '1';
    block.addEventListener('click', (e) => {
      const row = e.target instanceof Element ? e.target.closest('[data-space]') : null;
      if (!row) return;
      e.preventDefault();
      openFolderSpace(row.getAttribute('data-space'));
    });
  }
  document.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const f = t.closest('#space-folders [data-folder]');
    if (f) return void openFolder(f.getAttribute('data-folder'));
    const n = t.closest('#space-folders .sf-new');
    if (n) return void callIf('openNewFolder', n.getAttribute('data-space'));
    const r = t.closest('#space-folders [data-recap]');
    if (r) openExternal(r.getAttribute('data-recap'));
    if (t.closest('#rail [data-view]')) clearCaptureSpace();
  });
  window.addEventListener('focus', () => {
    if (getToken() && Date.now() - folderLastRefresh > FOLDER_FOCUS_REREAD_MS) refreshFolders();
  });
  wireFolderBody();
}

function resetFolderState() {
  folderGen += 1;
  folderSeq += 1;
  folderPerson = null;
  folderSpaces = null;
  folderCurrent = null;
  folderLastRefresh = 0;
  const block = document.getElementById('nav-spaces');
  if (block) {
    block.innerHTML = '';
    block.hidden = true;
  }
  if (typeof captureSpace !== 'undefined') captureSpace = null;
  renderSpaceFolders();
  const box = document.getElementById('folder-body');
  if (box) box.innerHTML = '<p class="detail-shell-line">Pick a folder from the sidebar.</p>';
  callIf('closeFolderDialogs');
}

document.addEventListener('DOMContentLoaded', () => foldersWire());

registerView('folder', { reset: () => resetFolderState() });
