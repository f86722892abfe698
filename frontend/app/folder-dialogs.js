'use strict';
// Everything that changes folders or what is in them: the New and Edit
// folder dialogs with their icon picker, moving and deleting a folder,
// taking a meeting out, dropping a meeting row onto a folder, and "Add to
// folder" with its per-folder series rules. The service checks access on
// every write; the pages repaint from fresh reads afterwards.

const FOLDER_DRAG_TYPE = 'application/x-tolm-meeting';
const FOLDER_NAME_MAX = 80;
const FOLDER_DESC_MAX = 500;
const EMOJI_PICKER_MODULE = '/vendor/emoji-picker-element/picker.js';
const EMOJI_PICKER_DATA = '/vendor/emoji-picker-element/data.json';
const FOLDER_ICON_ART = {
  'fi-star': '<path d="M12 4l2.4 5 5.4.6-4 3.7 1.1 5.3L12 16l-4.9 2.6 1.1-5.3-4-3.7 5.4-.6z"/>',
  'fi-briefcase': '<rect x="3.5" y="7.5" width="17" height="12" rx="2.5"/><path d="M9 7.5V6a2 2 0 0 1 2-2h2a2 2 0 0 1 2 2v1.5M3.5 12.5h17"/>',
  'fi-rocket': '<path d="M12 3.5c3 2 4.5 5 4.5 8.5l-2 3.5h-5l-2-3.5c0-3.5 1.5-6.5 4.5-8.5z"/><circle cx="12" cy="10" r="1.6"/><path d="M9.5 15.5l-2 4 3-1M14.5 15.5l2 4-3-1"/>',
  'fi-lightbulb': '<path d="M9.5 17.5h5M10.5 20.5h3M12 3.5a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2v1.1h5v-1.1c0-.8.4-1.5 1-2A6 6 0 0 0 12 3.5z"/>',
  'fi-target': '<circle cx="12" cy="12" r="8"/><circle cx="12" cy="12" r="4.5"/><circle cx="12" cy="12" r="1"/>',
  'fi-flag': '<path d="M6 20.5v-16M6 4.5h11l-2.5 4 2.5 4H6"/>',
};
Object.assign(ICON_PATHS, FOLDER_ICON_ART);

let emojiPickerReady = null;

// ---- outcomes ----

// A refusal's own words when the service gave some, else the view's.
function folderFailText(err, fallback) {
  return err && err.fromService ? err.message : fallback;
}

// Sign-in refusals already took the member to the sign-in page; anything
// after a member change is dropped without a word.
function folderFailed(err, gen, fallback) {
  if (gen !== folderGen) return;
  if (err && (err.message === 'unauthorized' || err.message === 'guest') && !err.fromService) return;
  notifyError(folderFailText(err, fallback));
}

function folderNameIn(id) {
  for (const s of Array.isArray(folderSpaces) ? folderSpaces : []) {
    const f = (Array.isArray(s.folders) ? s.folders : []).find((x) => x && String(x.id) === String(id));
    if (f) return f.name || 'the folder';
  }
  return 'the folder';
}

function workspaceLabel(fallback) {
  const s = spaceByKey('workspace');
  return (s && s.label) || fallback;
}

function markFolderModal(overlay) {
  if (overlay) overlay.classList.add('folder-modal');
  return overlay;
}

function closeFolderDialogs() {
  document.querySelectorAll('.folder-modal').forEach((el) => el.remove());
  closeFolderColorPop(false);
}

// ---- the folder fields and the icon picker ----

function folderIconLabel(icon) {
  if (!icon) return 'Folder';
  return FOLDER_ICON_LABELS[icon] || icon;
}

function folderFieldsHtml(f) {
  const icon = (f && f.icon) || '';
  const tiles = Object.keys(FOLDER_ICON_LABELS)
    .map((key) => {
      const value = key === 'folder' ? '' : key;
      return '<button type="button" class="fi-tile" data-icon="' + escapeHtml(value) + '" aria-pressed="' + (value === icon ? 'true' : 'false') + '">' + folderIconHtml(value) + '<span>' + escapeHtml(FOLDER_ICON_LABELS[key]) + '</span></button>';
    })
    .join('');
  return (
    '<div class="ff-row"><button type="button" class="ff-icon-btn" aria-haspopup="dialog" aria-label="' + escapeHtml('Folder icon: ' + folderIconLabel(icon)) + '">' + folderIconHtml(icon) + '</button>' +
    '<input type="hidden" class="ff-icon" value="' + escapeHtml(icon) + '">' +
    '<input type="text" class="ff-name" maxlength="' + FOLDER_NAME_MAX + '" placeholder="Folder name" aria-label="Folder name" value="' + escapeHtml((f && f.name) || '') + '"></div>' +
    '<p class="am-required" hidden>Give the folder a name.</p>' +
    '<textarea class="ff-desc" rows="3" maxlength="' + FOLDER_DESC_MAX + '" placeholder="Description (optional). tolm never reads it when you ask about the folder." aria-label="Description">' + escapeHtml((f && f.description) || '') + '</textarea>' +
    '<template class="ff-pop-tpl"><div class="fi-pop" role="dialog" aria-label="Choose an icon" hidden>' +
    '<div class="fi-head"><div class="fi-seg" role="tablist"><button type="button" role="tab" class="fi-tab" data-pane="icons" aria-selected="true">Icons</button><button type="button" role="tab" class="fi-tab" data-pane="emoji" aria-selected="false" tabindex="-1">Emoji</button></div>' +
    '<button type="button" class="link-btn fi-default">Use default</button></div>' +
    '<div class="fi-pane fi-icons" data-pane="icons">' + tiles + '</div><div class="fi-pane fi-emoji" data-pane="emoji" hidden></div></div></template>'
  );
}

function readFolderFields(dialog) {
  const val = (sel) => {
    const el = dialog.querySelector(sel);
    return el ? el.value : '';
  };
  const name = val('.ff-name').trim().slice(0, FOLDER_NAME_MAX);
  const description = val('.ff-desc').trim().slice(0, FOLDER_DESC_MAX);
  const icon = val('.ff-icon');
  return { name, icon: icon || null, description: description || null };
}

function placeFolderIconPop(btn, pop) {
  const w = Math.min(352, window.innerWidth - 16);
  pop.style.width = w + 'px';
  const r = btn.getBoundingClientRect();
  const h = pop.offsetHeight;
  let top = r.bottom + 6;
  if (top + h > window.innerHeight - 8) top = Math.max(8, r.top - 6 - h);
  const left = Math.max(8, Math.min(r.left, window.innerWidth - w - 8));
  pop.style.top = top + 'px';
  pop.style.left = left + 'px';
}

function wireFolderIconPicker(dialog) {
  const btn = dialog.querySelector('.ff-icon-btn');
  const tpl = dialog.querySelector('.ff-pop-tpl');
  const field = dialog.querySelector('.ff-icon');
  if (!btn || !tpl || !field) return;
  // Placed in window coordinates: the card clips what overflows it.
  const pop = tpl.content.firstElementChild.cloneNode(true);
  tpl.remove();
  dialog.appendChild(pop);
  const place = () => placeFolderIconPop(btn, pop);
  const close = (refocus) => {
    if (pop.hidden) return;
    pop.hidden = true;
    btn.setAttribute('aria-expanded', 'false');
    if (refocus) btn.focus();
  };
  const onResize = () => {
    if (!dialog.isConnected) return window.removeEventListener('resize', onResize);
    if (!pop.hidden) place();
  };
  window.addEventListener('resize', onResize);
  const showPane = (name) => {
    pop.querySelectorAll('.fi-tab').forEach((t) => {
      const on = t.dataset.pane === name;
      t.setAttribute('aria-selected', on ? 'true' : 'false');
      t.tabIndex = on ? 0 : -1;
    });
    pop.querySelectorAll('.fi-pane').forEach((p) => (p.hidden = p.dataset.pane !== name));
    if (name === 'emoji') {
      const pane = pop.querySelector('.fi-emoji');
      mountEmojiPicker(pane, (emoji) => choose(emoji)).then(() => {
        if (!pop.hidden) place();
      });
    }
    if (!pop.hidden) place();
  };
  const choose = (value) => {
    field.value = value || '';
    btn.innerHTML = folderIconHtml(field.value);
    btn.setAttribute('aria-label', 'Folder icon: ' + folderIconLabel(field.value));
    pop.querySelectorAll('.fi-tile').forEach((t) => t.setAttribute('aria-pressed', t.dataset.icon === field.value ? 'true' : 'false'));
    close(true);
  };
  btn.addEventListener('click', () => {
    if (!pop.hidden) return close(true);
    pop.hidden = false;
    btn.setAttribute('aria-expanded', 'true');
    place();
    const sel = pop.querySelector('.fi-tab[aria-selected="true"]');
    if (sel) sel.focus();
  });
  pop.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const tab = t.closest('.fi-tab');
    if (tab) return showPane(tab.dataset.pane);
    if (t.closest('.fi-default')) return choose('');
    const tile = t.closest('.fi-tile');
    if (tile) choose(tile.dataset.icon);
  });
  // Escape in the popover closes only the popover; the dialog stays.
  pop.addEventListener('keydown', (e) => {
    if (e.key === 'Tab') {
      // The popover sits outside the card, so it keeps Tab to itself.
      const items = Array.from(pop.querySelectorAll(FOCUSABLE)).filter((el) => !el.closest('[hidden]'));
      const i = items.indexOf(document.activeElement);
      if (!items.length || i === -1) return;
      e.preventDefault();
      e.stopPropagation();
      items[(i + (e.shiftKey ? items.length - 1 : 1)) % items.length].focus();
      return;
    }
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    e.preventDefault();
    close(true);
  });
  dialog.addEventListener('mousedown', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!pop.hidden && t && !pop.contains(t) && !btn.contains(t)) close(false);
  });
}

// The picker's module and data come from the bundle only; nothing leaves
// for the network. Loaded once per page.
function loadEmojiPickerModule() {
  return import(EMOJI_PICKER_MODULE);
}

function emojiPickerDefined() {
  if (!emojiPickerReady) {
    emojiPickerReady = Promise.resolve()
      .then(() => loadEmojiPickerModule())
      .then(() => (window.customElements && customElements.whenDefined ? customElements.whenDefined('emoji-picker') : null))
      .catch((err) => {
        emojiPickerReady = null;
        throw err;
      });
  }
  return emojiPickerReady;
}

// The page's style policy drops a <style> added at run time unless it bears
// the response's nonce; a constructed sheet is not such an element, so the
// picker's own rules and ours are handed to its shadow root that way.
function styleEmojiPicker(el) {
  const root = el.shadowRoot;
  if (!root || typeof CSSStyleSheet !== 'function' || !('adoptedStyleSheets' in root)) return;
  const own = Array.from(root.querySelectorAll('style'), (s) => s.textContent).join('\n');
  const ours =
    // Same weight as the picker's own theme rules and later, so these win.
    ':host,:host(.light),:host(.dark){--background:transparent;--border-size:0;--num-columns:8;--input-border-radius:99px;--input-font-color:var(--t1);--input-placeholder-color:var(--t4);--outline-color:var(--focus-ring);--indicator-color:var(--mark);--button-hover-background:var(--hover);--button-active-background:var(--sel)}' +
    'input.search{background:var(--ctl);border:0;box-shadow:inset 0 0 0 1px var(--line);border-radius:99px;padding:6px 12px}';
  try {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(own + '\n' + ours);
    root.adoptedStyleSheets = [...root.adoptedStyleSheets, sheet];
  } catch (_) {}
}

async function mountEmojiPicker(pane, onPick) {
  if (!pane || pane.dataset.mounted) return;
  pane.dataset.mounted = '1';
  try {
    await emojiPickerDefined();
  } catch (_) {
    pane.innerHTML = '<p class="fi-fail">The emoji picker didn’t load. Pick an icon instead.</p>';
    delete pane.dataset.mounted;
    return;
  }
  if (!pane.isConnected) return;
  const el = document.createElement('emoji-picker');
  el.className = document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
  el.dataSource = EMOJI_PICKER_DATA;
  el.addEventListener('emoji-click', (e) => {
    const d = e.detail || {};
    const ch = d.unicode || (d.emoji && d.emoji.unicode);
    if (ch && typeof onPick === 'function') onPick(ch);
  });
  pane.appendChild(el);
  styleEmojiPicker(el);
}

// ---- New, edit, move, delete ----

function newFolderNote(space) {
  if (space === 'workspace') return 'Everyone in the workspace will see this folder. A folder never shares a meeting: people only see the meetings in it they can already open.';
  if (space === 'shared') return 'Only you will see this folder until you share it. Choose who sees it from the folder’s Access tab on the web.';
  return 'Only you will see this folder.';
}

// A save that fails opens the dialog again with what was typed, so nothing
// the member wrote is lost to a refusal.
function openFolderFieldsDialog(title, submit, lead, f, onSave) {
  const gen = folderGen;
  const overlay = markFolderModal(
    openActionModal(title, (lead ? '<p class="am-hint ff-note">' + escapeHtml(lead) + '</p>' : '') + folderFieldsHtml(f), submit, (dialog) => {
      const fields = readFolderFields(dialog);
      if (!fields.name) return false;
      return Promise.resolve(onSave(fields)).then((ok) => {
        if (ok === false && gen === folderGen) openFolderFieldsDialog(title, submit, lead, fields, onSave);
      });
    }),
  );
  overlay.classList.add('folder-fields');
  wireFolderIconPicker(overlay);
  const name = overlay.querySelector('.ff-name');
  if (name) {
    name.addEventListener('input', () => {
      const req = overlay.querySelector('.am-required');
      if (req && name.value.trim()) req.hidden = true;
    });
    name.focus();
  }
  return overlay;
}

function openNewFolderModal(space) {
  const key = space || 'private';
  return openFolderFieldsDialog('New folder', 'Make folder', newFolderNote(key), null, async (fields) => {
    const gen = folderGen;
    try {
      const reply = await folderApi([], 'POST', { name: fields.name, space: key, icon: fields.icon, description: fields.description });
      if (gen !== folderGen) return;
      await refreshFolders();
      if (gen !== folderGen) return;
      if (reply.folder && reply.folder.id !== undefined) openFolder(reply.folder.id);
    } catch (err) {
      folderFailed(err, gen, 'Couldn’t make that folder.');
      return false;
    }
  });
}

// The space page's button calls it by this name.
function openNewFolder(space) {
  return openNewFolderModal(space);
}

function openFolderNow() {
  return folderCurrent && folderCurrent.folder ? folderCurrent.folder : null;
}

// Whether folder `id` is still the one on screen and no other folder open
// has started since `seq`: a re-read that lands late never takes the member
// back from where they went.
function folderStillOnScreen(id, seq) {
  const open = openFolderNow();
  return seq === folderSeq && currentView === 'folder' && !!open && String(open.id) === String(id);
}

async function afterFolderChange(gen, id, seq) {
  await refreshFolders();
  if (gen === folderGen && id !== undefined && id !== null && folderStillOnScreen(id, seq)) await openFolder(id);
}

function folderMenuAction(action) {
  const f = openFolderNow();
  if (!f) return;
  const id = f.id;
  const gen = folderGen;
  const write = (body, fallback) => async () => {
    const seq = folderSeq;
    try {
      await folderApi([id], 'PATCH', body);
    } catch (err) {
      folderFailed(err, gen, fallback);
      return false;
    }
    if (gen === folderGen) await afterFolderChange(gen, id, seq);
  };
  if (action === 'edit') {
    return openFolderFieldsDialog('Edit folder', 'Save', '', f, (fields) => write(fields, 'Couldn’t save that folder.')());
  }
  if (action === 'to-workspace') {
    const ws = workspaceLabel('your workspace');
    return markFolderModal(openConfirmModal('Move this folder to the workspace?', 'Everyone in ' + ws + ' will see this folder’s name and description. Meetings stay as private as they are.', 'Move it', false, write({ space: 'workspace' }, 'Couldn’t move that folder.')));
  }
  if (action === 'to-private') {
    const n = Number(folderCurrent.others_item_count) || 0;
    const tail = n > 0 ? ' ' + (n === 1 ? '1 meeting someone else added' : n + ' meetings other people added') + ' will be taken out.' : '';
    return markFolderModal(openConfirmModal('Move this folder to My notes?', 'Only you will see it.' + tail, 'Move it', false, write({ space: 'private' }, 'Couldn’t move that folder.')));
  }
  if (action === 'delete') {
    return markFolderModal(openConfirmModal('Delete this folder?', 'The meetings stay exactly where they are. Only the folder goes.', 'Delete folder', true, () => deleteOpenFolder(f, gen)));
  }
  if (action === 'color') return openFolderColorPop();
}

async function deleteOpenFolder(f, gen) {
  const seq = folderSeq;
  try {
    await folderApi([f.id], 'DELETE');
  } catch (err) {
    return folderFailed(err, gen, 'Couldn’t delete that folder.');
  }
  if (gen !== folderGen) return;
  // The member went on elsewhere meanwhile: the lists lose it, the screen stays.
  const here = folderStillOnScreen(f.id, seq);
  if (folderCurrent && folderCurrent.folder && String(folderCurrent.folder.id) === String(f.id)) folderCurrent = null;
  // Gone from every list at once, so it never shows while the re-read runs.
  for (const s of Array.isArray(folderSpaces) ? folderSpaces : []) {
    if (Array.isArray(s.folders)) s.folders = s.folders.filter((x) => !x || String(x.id) !== String(f.id));
  }
  const target = f.space && spaceByKey(f.space) ? f.space : spaceByKey('private') ? 'private' : null;
  if (here) openFolderSpaceOrList(target);
  refreshFolders();
}

async function removeFromFolder(meetingId) {
  const f = openFolderNow();
  if (!f || meetingId === undefined || meetingId === null) return;
  const gen = folderGen;
  const seq = folderSeq;
  try {
    await folderApi([f.id, 'items', meetingId], 'DELETE');
  } catch (err) {
    return folderFailed(err, gen, 'Couldn’t take it out of the folder.');
  }
  if (gen !== folderGen) return;
  notify('Taken out of the folder.', 'info');
  await afterFolderChange(gen, f.id, seq);
}

// The folder page's row menu calls it with the open folder's id.
function takeOutOfFolder(folderId, meetingId) {
  const f = openFolderNow();
  if (!f || String(f.id) !== String(folderId)) return;
  return removeFromFolder(meetingId);
}

// ---- dragging a meeting onto a folder ----

async function dropMeetingOnFolder(folderId, meetingId) {
  if (folderId === undefined || folderId === null || !meetingId) return;
  const gen = folderGen;
  const seq = folderSeq;
  const name = folderNameIn(folderId);
  let reply;
  try {
    reply = await folderApi([folderId, 'items'], 'POST', { meeting_id: meetingId });
  } catch (err) {
    return folderFailed(err, gen, 'Couldn’t add it to ' + name + '.');
  }
  // A toast must never name the previous member's folder.
  if (gen !== folderGen) return;
  notify((Number(reply.added) ? 'Added to ' : 'Already in ') + name + '.', 'info');
  await refreshFolders();
  if (gen === folderGen && folderStillOnScreen(folderId, seq)) openFolder(folderId);
}

function folderDragRow(t) {
  const row = t instanceof Element ? t.closest('.note-row[data-id]') : null;
  if (!row) return null;
  // A just-saved capture the page drew itself, or a row readable only as a
  // recap on the web, cannot be filed.
  if (row.classList.contains('pending') || row.hasAttribute('data-recap-url')) return { row, ok: false };
  return { row, ok: true };
}

function folderDropTarget(e) {
  const t = e.target instanceof Element ? e.target.closest('#space-folders .sf-row[data-folder]') : null;
  const types = e.dataTransfer ? Array.from(e.dataTransfer.types || []) : [];
  return t && types.includes(FOLDER_DRAG_TYPE) ? t : null;
}

function wireFolderDrag() {
  if (document.body.dataset.folderDrag) return;
  document.body.dataset.folderDrag = '1';
  const arm = (e) => {
    const hit = folderDragRow(e.target);
    if (hit) hit.row.draggable = hit.ok;
  };
  document.addEventListener('pointerdown', arm, true);
  document.addEventListener('mousedown', arm, true);
  document.addEventListener('dragstart', (e) => {
    const hit = folderDragRow(e.target);
    if (!hit) return;
    if (!hit.ok || !e.dataTransfer) return void e.preventDefault();
    e.dataTransfer.setData(FOLDER_DRAG_TYPE, hit.row.getAttribute('data-id'));
    e.dataTransfer.effectAllowed = 'copy';
  });
  document.addEventListener('dragover', (e) => {
    const t = folderDropTarget(e);
    if (!t) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    t.classList.add('drop-target');
  });
  document.addEventListener('dragleave', (e) => {
    const t = e.target instanceof Element ? e.target.closest('#space-folders .sf-row') : null;
    if (t && !(e.relatedTarget instanceof Node && t.contains(e.relatedTarget))) t.classList.remove('drop-target');
  });
  document.addEventListener('drop', (e) => {
    const t = folderDropTarget(e);
    if (!t) return;
    e.preventDefault();
    t.classList.remove('drop-target');
    const id = e.dataTransfer.getData(FOLDER_DRAG_TYPE);
    if (id) dropMeetingOnFolder(t.getAttribute('data-folder'), id);
  });
  document.addEventListener('dragend', () => document.querySelectorAll('#space-folders .drop-target').forEach((r) => r.classList.remove('drop-target')));
}

// ---- "Add to folder" ----

function folderSpaceWord(space, wsLabel) {
  if (space === 'workspace') return wsLabel;
  if (space === 'shared') return 'Shared';
  return 'My notes';
}

function addToFolderHtml(data) {
  const ws = data.workspace_label || 'Workspace';
  const folders = data.folders;
  const rows = folders.length
    ? folders
        .map((f, i) => {
          const locked = f.in && !f.can_remove;
          return (
            '<div class="atf-row" data-i="' + i + '"><label class="atf-main"><input type="checkbox" class="atf-tick"' + (f.in ? ' checked' : '') + (locked ? ' disabled' : '') + '>' +
            verb(f.name || 'Folder', 'atf-name') + '<span class="atf-space" data-verbatim>' + escapeHtml(folderSpaceWord(f.space, ws)) + '</span></label>' +
            (data.is_series ? '<label class="atf-future"><input type="checkbox" class="atf-future-tick"' + (f.auto_add ? ' checked' : '') + ' aria-label="' + escapeHtml('Also add future meetings of this series to ' + (f.name || 'Folder')) + '">Future meetings too</label>' : '') +
            '</div>'
          );
        })
        .join('')
    : '<p class="empty-line">No folders yet. Name one below.</p>';
  const who = data.can_use_workspace
    ? '<label class="am-label">Who can see the new folder<select class="atf-new-space"><option value="private">Just me (My notes)</option><option value="workspace">' + escapeHtml(audienceWithWorkspace('space.workspace.sub', ws)) + '</option></select></label>'
    : '';
  const seriesNew = data.is_series ? '<label class="atf-check"><input type="checkbox" class="atf-new-future">Also add future meetings of this series to the new folder</label>' : '';
  const note = data.is_private && data.can_use_workspace ? '<p class="atf-note" hidden>' + escapeHtml(audienceT('folder.private_meeting')) + '</p>' : '';
  return (
    '<div class="well atf-list">' + rows + '</div>' +
    '<input type="text" class="atf-new" maxlength="' + FOLDER_NAME_MAX + '" placeholder="New folder name" aria-label="New folder name">' + who + seriesNew + note
  );
}

// An audience word with the workspace named as this answer names it.
function audienceWithWorkspace(key, label) {
  const own = typeof audienceCopy !== 'undefined' && audienceCopy ? audienceCopy[key] : undefined;
  const raw = own !== undefined ? own : TOLM_MEETINGS_AUDIENCE_COPY.copy[key];
  return typeof raw === 'string' ? raw.replace(/\{workspace\}/g, label) : audienceT(key);
}

// What the dialog holds now: a tick and a future tick per listed folder,
// and the new folder's name, space and future tick.
function readAddToFolder(overlay, data) {
  const rows = Array.from(overlay.querySelectorAll('.atf-row'));
  const picks = data.folders.map((f, i) => {
    const row = rows.find((r) => r.dataset.i === String(i));
    const tick = row && row.querySelector('.atf-tick');
    const fut = row && row.querySelector('.atf-future-tick');
    return { folder: f, wanted: !!(tick && tick.checked), future: !!(fut && fut.checked) };
  });
  const name = ((overlay.querySelector('.atf-new') || {}).value || '').trim().slice(0, FOLDER_NAME_MAX);
  const sel = overlay.querySelector('.atf-new-space');
  const fut = overlay.querySelector('.atf-new-future');
  return { picks, newName: name, newSpace: sel ? sel.value : 'private', newFuture: !!(fut && fut.checked) };
}

function syncAddToFolder(overlay, data) {
  const state = readAddToFolder(overlay, data);
  overlay.querySelectorAll('.atf-row').forEach((row) => {
    const tick = row.querySelector('.atf-tick');
    const fut = row.querySelector('.atf-future-tick');
    if (fut) fut.disabled = !tick.checked;
  });
  const note = overlay.querySelector('.atf-note');
  if (note) note.hidden = !(state.picks.some((p) => p.wanted && p.folder.space !== 'private') || (state.newName && state.newSpace === 'workspace'));
}

async function openAddToFolderModal(meetingId) {
  if (meetingId === undefined || meetingId === null || meetingId === '') return;
  const gen = folderGen;
  const wait = waitToken('add-to-folder');
  let data = null;
  try {
    const res = await apiCall('GET', ['meetings', meetingId, 'folders']);
    if (res.ok) data = await readJson(res);
  } catch (_) {
    data = null;
  }
  // Never show another member's folders, nor a dialog asked for again since.
  if (gen !== folderGen || !wait.current()) return;
  if (!data || !Array.isArray(data.folders)) return void notifyError('Couldn’t load your folders. Try again.');
  data.folders = data.folders.filter((f) => f && f.id !== undefined && f.id !== null);
  return showAddToFolder(meetingId, data, gen, null);
}

// `state`: what the member had ticked and typed when a save was refused,
// put back over the listing as the writes that went through left it.
function showAddToFolder(meetingId, data, gen, state) {
  const overlay = markFolderModal(openActionModal('Add to folder', addToFolderHtml(data), 'Save', (dialog) => saveMeetingFolders(meetingId, data, readAddToFolder(dialog, data), gen)));
  overlay.classList.add('atf-modal');
  if (state) {
    overlay.querySelectorAll('.atf-row').forEach((row) => {
      const pick = state.picks.find((p) => p.folder === data.folders[Number(row.dataset.i)]);
      const tick = row.querySelector('.atf-tick');
      const fut = row.querySelector('.atf-future-tick');
      if (!pick) return;
      if (tick && !tick.disabled) tick.checked = pick.wanted;
      if (fut) fut.checked = pick.future;
    });
    const name = overlay.querySelector('.atf-new');
    if (name) name.value = state.newName;
    const sel = overlay.querySelector('.atf-new-space');
    if (sel) sel.value = state.newSpace;
    const fut = overlay.querySelector('.atf-new-future');
    if (fut) fut.checked = state.newFuture;
  }
  const sync = () => syncAddToFolder(overlay, data);
  overlay.addEventListener('change', sync);
  overlay.addEventListener('input', sync);
  sync();
  return overlay;
}

// The meeting's ⋮ menu calls it by this name.
function openAddToFolder(meetingId) {
  return openAddToFolderModal(meetingId);
}

// One write at a time, in order; the first failure stops the rest, and a
// member change stops them silently. Each write that goes through is noted
// in the listing, so a refused save opens the dialog again with the member's
// ticks and name, and saving it again sends only what is still to do.
async function saveMeetingFolders(meetingId, data, state, gen) {
  const steps = [];
  const series = !!data.is_series;
  const plan = state.picks.map((p) => ({ ...p }));
  for (const p of plan) {
    const f = p.folder;
    if (p.wanted && !f.in) steps.push(() => folderApi([f.id, 'items'], 'POST', { meeting_id: meetingId }).then(() => (f.in = true)));
    else if (!p.wanted && f.in && f.can_remove) steps.push(() => folderApi([f.id, 'items', meetingId], 'DELETE').then(() => (f.in = false)));
    if (p.wanted && series && p.future !== !!f.auto_add) steps.push(() => folderApi([f.id, 'rules'], 'PUT', { meeting_id: meetingId, on: p.future }).then(() => (f.auto_add = p.future)));
  }
  if (!state.newName && !steps.length) return;
  try {
    if (state.newName) {
      const reply = await folderApi([], 'POST', { name: state.newName, space: state.newSpace || 'private', icon: null, description: null });
      if (gen !== folderGen) return;
      const id = reply.folder && reply.folder.id;
      if (id !== undefined && id !== null) {
        // Made: from now on it is one of the listed folders, ticked.
        const made = { id, name: state.newName, space: state.newSpace || 'private', in: false, can_remove: true, auto_add: false };
        data.folders.push(made);
        state.picks.push({ folder: made, wanted: true, future: series && state.newFuture });
        state.newName = '';
        steps.push(() => folderApi([id, 'items'], 'POST', { meeting_id: meetingId }).then(() => (made.in = true)));
        if (series && state.newFuture) steps.push(() => folderApi([id, 'rules'], 'PUT', { meeting_id: meetingId, on: true }).then(() => (made.auto_add = true)));
      }
    }
    for (const step of steps) {
      if (gen !== folderGen) return;
      await step();
    }
  } catch (err) {
    folderFailed(err, gen, 'Couldn’t save your folders.');
    if (gen === folderGen) showAddToFolder(meetingId, data, gen, state);
    return;
  }
  if (gen !== folderGen) return;
  notify('Folders saved.', 'info');
  refreshFolders();
}

// ---- the folder colour popover ----

function folderColorPopHtml(current) {
  const cur = FOLDER_COLORS.some((c) => c[0] === current) ? current : 'coral';
  return (
    '<div class="fc-pop" role="dialog" aria-label="Folder colour"><div class="fc-pop-title">Folder colour</div><div class="fc-swatches" role="radiogroup" aria-label="Folder colour">' +
    FOLDER_COLORS.map(([key, label]) => '<button type="button" role="radio" class="fc-swatch fc-' + key + '" data-color="' + key + '" aria-checked="' + (key === cur ? 'true' : 'false') + '" aria-label="' + label + '" title="' + label + '"></button>').join('') +
    '</div></div>'
  );
}

function openFolderColorPop() {
  const f = openFolderNow();
  const tile = document.querySelector('#folder-body .fp-color');
  if (!f || !tile || !f.can_manage) return;
  closeFolderColorPop(false);
  const wrap = document.createElement('div');
  wrap.className = 'fc-pop-wrap';
  wrap.innerHTML = folderColorPopHtml(f.color);
  tile.parentNode.insertBefore(wrap, tile.nextSibling);
  tile.setAttribute('aria-expanded', 'true');
  const on = wrap.querySelector('[aria-checked="true"]');
  if (on) on.focus();
}

function closeFolderColorPop(refocus) {
  const wrap = document.querySelector('#folder-body .fc-pop-wrap');
  if (!wrap) return false;
  wrap.remove();
  const tile = document.querySelector('#folder-body .fp-color');
  if (tile) {
    tile.setAttribute('aria-expanded', 'false');
    if (refocus) tile.focus();
  }
  return true;
}

// Paints a folder's colour wherever it shows: the page, the spaces lists
// and an open space page.
function paintFolderColor(id, color) {
  const key = String(id);
  if (folderCurrent && folderCurrent.folder && String(folderCurrent.folder.id) === key) folderCurrent.folder.color = color;
  for (const s of Array.isArray(folderSpaces) ? folderSpaces : []) {
    for (const f of Array.isArray(s.folders) ? s.folders : []) if (f && String(f.id) === key) f.color = color;
  }
  if (currentView === 'folder') paintFolderView();
  if (currentView === 'meetings' && captureSpace) renderSpaceFolders();
}

async function setFolderColor(color) {
  const f = openFolderNow();
  if (!f || !FOLDER_COLORS.some((c) => c[0] === color)) return;
  closeFolderColorPop(true);
  const id = f.id;
  const before = f.color === undefined ? null : f.color;
  if (before === color) return;
  const gen = folderGen;
  const wait = waitToken('folder-color:' + id);
  paintFolderColor(id, color);
  try {
    await folderApi([id], 'PATCH', { color });
  } catch (err) {
    if (gen !== folderGen) return;
    // A newer pick owns the colour now: the refusal only says so.
    if (wait.current()) paintFolderColor(id, before);
    folderFailed(err, gen, 'Couldn’t change the colour. Try again.');
  }
}

function wireFolderMenus() {
  const box = document.getElementById('folder-body');
  if (!box || box.dataset.menusWired) return;
  box.dataset.menusWired = '1';
  box.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const sw = t.closest('.fc-swatch');
    if (sw) return void setFolderColor(sw.dataset.color);
    if (t.closest('.fp-color')) {
      if (!closeFolderColorPop(true)) openFolderColorPop();
      return;
    }
    if (!t.closest('.fc-pop')) closeFolderColorPop(false);
    const trig = t.closest('.fm-trigger');
    if (trig) {
      const menu = box.querySelector('.fm-menu');
      if (menu) menu.hidden = !menu.hidden;
      trig.setAttribute('aria-expanded', menu && !menu.hidden ? 'true' : 'false');
      return;
    }
    const item = t.closest('[data-folder-action]');
    const menu = box.querySelector('.fm-menu');
    if (menu && !t.closest('.fm-menu')) menu.hidden = true;
    if (item) {
      if (menu) menu.hidden = true;
      folderMenuAction(item.getAttribute('data-folder-action'));
    }
  });
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && closeFolderColorPop(true)) {
      e.stopPropagation();
      return;
    }
    const sw = e.target instanceof Element ? e.target.closest('.fc-swatch') : null;
    if (!sw || (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft')) return;
    e.preventDefault();
    const all = Array.from(box.querySelectorAll('.fc-swatch'));
    const i = all.indexOf(sw);
    all[(i + (e.key === 'ArrowRight' ? 1 : all.length - 1)) % all.length].focus();
  });
}

document.addEventListener('DOMContentLoaded', () => {
  wireFolderDrag();
  wireFolderMenus();
});
