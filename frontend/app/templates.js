'use strict';
// Meeting templates: the Library's Templates tab, and applying one to the
// capture composer, from a card or from "/" typed at the start of a line in
// the notes. Templates are written on the service's web pages, never here.

const TEMPLATES_STALE_MS = 5 * 60 * 1000;
const TILE_TINTS = ['coral', 'sky', 'plum', 'mint', 'amber'];
const SLASH_QUERY_MAX = 40;

let templates = [];
let templatesLoaded = false;
let templateCategoryOrder = [];
let libraryFilter = null;
let templatesFetchedAt = 0;
let templatesSeq = 0;
let slashSelected = 0;
let slashMatches = [];
// Where the composer keeps no seeded copy of its own, this one stands in.
const seededFallback = { agenda: '', title: '' };

async function refreshTemplates() {
  const token = getToken();
  if (!token) return;
  const seq = ++templatesSeq;
  templatesFetchedAt = Date.now();
  const body = await apiGetJson(['templates']);
  if (seq !== templatesSeq || getToken() !== token) return;
  if (!body || !Array.isArray(body.templates)) {
    templatesFetchedAt = 0;
    if (!templatesLoaded) renderTemplatesView();
    return;
  }
  templates = body.templates.filter((t) => t && typeof t === 'object');
  templateCategoryOrder = Array.isArray(body.category_order) ? body.category_order.map(String) : [];
  templatesLoaded = true;
  renderTemplatesView();
}

function templatesFocusRefresh() {
  if (getToken() && Date.now() - templatesFetchedAt > TEMPLATES_STALE_MS) refreshTemplates();
}

function sectionTitle(s) {
  if (typeof s === 'string') return s;
  return s && typeof s === 'object' && typeof s.title === 'string' ? s.title : '';
}

function sectionPrompts(s) {
  if (!s || typeof s !== 'object' || !Array.isArray(s.prompts)) return [];
  return s.prompts.filter((p) => typeof p === 'string');
}

function agendaSeed(sections) {
  if (!Array.isArray(sections) || !sections.length) return '';
  const blocks = [];
  for (const s of sections) {
    const lines = [];
    const title = sectionTitle(s).trim();
    if (title) lines.push('# ' + title);
    for (const p of sectionPrompts(s)) lines.push('- ' + p);
    if (lines.length) blocks.push(lines.join('\n'));
  }
  if (!blocks.length) return '';
  const last = sectionTitle(sections[sections.length - 1]).trim().toLowerCase();
  if (last !== 'talking points') blocks.push('# Talking points');
  return blocks.join('\n\n') + '\n';
}

function templateById(id) {
  return templates.find((t) => String(t.id) === String(id)) || null;
}

function tileInitials(name) {
  const words = String(name || '').trim().split(/\s+/).filter(Boolean);
  if (!words.length) return '·';
  if (/^\d/.test(words[0])) {
    const kept = words[0].replace(/[^0-9:/+]/g, '').slice(0, 3);
    return kept || Array.from(words[0]).slice(0, 2).join('');
  }
  const clean = words.map((w) => w.replace(/[^\p{L}\p{N}]/gu, '')).filter(Boolean);
  if (!clean.length) return '·';
  if (clean.length === 1) return Array.from(clean[0]).slice(0, 2).join('').toUpperCase();
  return (Array.from(clean[0])[0] + Array.from(clean[1])[0]).toUpperCase();
}

function templateMeta(t) {
  const bits = [];
  if (typeof t.duration_minutes === 'number' && t.duration_minutes > 0) bits.push(t.duration_minutes + ' min');
  if (Array.isArray(t.sections) && t.sections.length) bits.push(t.sections.length + (t.sections.length === 1 ? ' section' : ' sections'));
  return bits.join(' · ');
}

function tplTile(t, i) {
  return '<span class="tpl-tile tint-' + TILE_TINTS[i % TILE_TINTS.length] + '" aria-hidden="true" data-verbatim>' + escapeHtml(tileInitials(t.name)) + '</span>';
}

function tplRowHtml(t, i) {
  return (
    '<button type="button" class="tpl-card tpl-row well" data-template-id="' + escapeHtml(t.id) + '">' + tplTile(t, i) +
    '<span class="tpl-text">' + verb(t.name || 'Template', 'tpl-name') + '<span class="tpl-meta">' + escapeHtml(templateMeta(t)) + '</span></span><span class="gpill tpl-use">Use</span></button>'
  );
}

function tplCardHtml(t, i) {
  return (
    '<button type="button" class="tpl-card tpl-lib pane" data-template-id="' + escapeHtml(t.id) + '"><span class="tpl-card-head">' + tplTile(t, i) + verb(t.name || 'Template', 'tpl-name') + '</span>' +
    (t.description ? verb(t.description, 'tpl-desc') : '') + '<span class="tpl-meta">' + escapeHtml(templateMeta(t)) + '</span></button>'
  );
}

function libraryGroups() {
  const lib = templates.filter((t) => t.scope === 'library');
  const groups = new Map();
  for (const t of lib) {
    const key = String(t.category == null ? '' : t.category);
    if (!groups.has(key)) groups.set(key, { key, label: t.category_label || key || 'Templates', blurb: t.category_blurb || '', items: [] });
    groups.get(key).items.push(t);
  }
  const order = templateCategoryOrder.length ? templateCategoryOrder.filter((k) => groups.has(k)).concat(Array.from(groups.keys()).filter((k) => !templateCategoryOrder.includes(k))) : Array.from(groups.keys());
  return { lib, groups: order.map((k) => groups.get(k)) };
}

function workspaceName() {
  if (typeof folderSpaces !== 'undefined' && Array.isArray(folderSpaces)) {
    const ws = folderSpaces.find((s) => s && s.key === 'workspace' && typeof s.label === 'string' && s.label.trim());
    if (ws) return ws.label.trim();
  }
  return '';
}

function renderTemplatesView() {
  const box = document.getElementById('templates-body');
  if (!box) return;
  if (!templatesLoaded) {
    box.innerHTML = '<div class="tpl-top"><section class="pane tpl-yours"><div class="pane-head"><h2 class="pane-title">Yours</h2></div><div id="tpl-yours-body"></div></section></div>';
    const slot = document.getElementById('tpl-yours-body');
    if (templatesFetchedAt === 0 && getToken()) renderLoadFailure(slot, 'your templates', refreshTemplates);
    else slot.innerHTML = '<p class="empty-line">Loading…</p>';
    return;
  }
  const mine = templates.filter((t) => t.scope === 'mine');
  const shared = templates.filter((t) => t.scope === 'workspace');
  const yours = mine.length
    ? mine.map((t, i) => tplRowHtml(t, i)).join('')
    : '<div class="well tpl-none"><span class="tpl-tile tint-coral" aria-hidden="true">' + iconSvg('plus') + '</span><p>You haven’t built a private template yet. Start from any card below and make it yours.</p></div>';
  const wsName = workspaceName();
  const sharedPane = shared.length
    ? '<section class="pane tpl-shared"><div class="pane-head"><h2 class="pane-title">' + (wsName ? 'Shared by ' + verb(wsName) : 'Shared by your workspace') + '</h2><span class="pane-count">' + shared.length + (shared.length === 1 ? ' template' : ' templates') + '</span></div>' + shared.map((t, i) => tplRowHtml(t, i + 2)).join('') + '</section>'
    : '';
  const { lib, groups } = libraryGroups();
  if (libraryFilter !== null && !groups.some((g) => g.key === libraryFilter)) libraryFilter = null;
  const pills =
    '<div class="tpl-pills" role="group" aria-label="Categories"><button type="button" class="tpl-chip' + (libraryFilter === null ? ' on' : '') + '" data-category="" aria-pressed="' + (libraryFilter === null ? 'true' : 'false') + '">All</button>' +
    groups.map((g) => '<button type="button" class="tpl-chip' + (libraryFilter === g.key ? ' on' : '') + '" data-category="' + escapeHtml(g.key) + '" aria-pressed="' + (libraryFilter === g.key ? 'true' : 'false') + '" data-verbatim>' + escapeHtml(g.label) + '</button>').join('') + '</div>';
  const visible = groups.filter((g) => libraryFilter === null || g.key === libraryFilter);
  const groupsHtml = visible.length
    ? visible.map((g) => '<section class="tpl-group"><h3 class="tpl-group-title" data-verbatim>' + escapeHtml(g.label) + '</h3>' + (g.blurb ? verb(g.blurb, 'tpl-blurb') : '') + '<div class="tpl-grid">' + g.items.map((t, i) => tplCardHtml(t, i)).join('') + '</div></section>').join('')
    : '<p class="empty-line">No templates in tolm’s library yet.</p>';
  box.innerHTML =
    '<div class="tpl-build"><a class="link" href="' + escapeHtml(API_BASE + '/me/templates') + '">Build one in your browser</a></div>' +
    '<div class="tpl-top"><section class="pane tpl-yours"><div class="pane-head"><h2 class="pane-title">Yours</h2></div>' + yours + '</section>' + sharedPane + '</div>' +
    '<div class="tpl-lib-head"><h2 class="section-title">tolm library</h2><span class="pane-count">' + (lib.length ? lib.length + ' starter agendas' : '') + '</span></div>' + pills + groupsHtml;
}

function setTemplateCategory(el) {
  const v = el instanceof Element ? el.getAttribute('data-category') : el;
  libraryFilter = v ? String(v) : null;
  renderTemplatesView();
}

// ---- the composer ----

function notesField() {
  return document.getElementById('note-body');
}

function fieldText(el) {
  if (!el) return '';
  return 'value' in el && (el.tagName === 'TEXTAREA' || el.tagName === 'INPUT') ? el.value : el.textContent || '';
}

function setFieldText(el, text) {
  if (!el) return;
  if (el.tagName === 'TEXTAREA' || el.tagName === 'INPUT') el.value = text;
  else el.textContent = text;
}

function seeded(name) {
  if (name === 'agenda') return typeof lastSeededAgenda !== 'undefined' ? lastSeededAgenda : seededFallback.agenda;
  return typeof lastSeededTitle !== 'undefined' ? lastSeededTitle : seededFallback.title;
}

function setSeeded(name, v) {
  if (name === 'agenda') {
    if (typeof lastSeededAgenda !== 'undefined') composerDraft.seed('agenda', v);
    else seededFallback.agenda = v;
  } else if (typeof lastSeededTitle !== 'undefined') composerDraft.seed('title', v);
  else seededFallback.title = v;
}

function setEditorTemplate(id) {
  if (typeof editorTemplateId !== 'undefined') composerDraft.useTemplate(id);
}

// Fills the composer without overwriting anything the member wrote.
function applyTemplate(id) {
  const t = templateById(id);
  const notes = notesField();
  const outline = t ? agendaSeed(t.sections) : '';
  if (notes) {
    const now = fieldText(notes);
    if (!now.trim() || now === seeded('agenda')) {
      setFieldText(notes, outline);
      setSeeded('agenda', outline);
    }
  }
  const title = document.getElementById('rec-title');
  if (title) {
    const cur = title.value;
    if (!cur.trim() || cur === seeded('title')) {
      const name = t ? String(t.name || '') : '';
      title.value = name;
      setSeeded('title', name);
    }
  }
}

function useTemplate(target) {
  const id = target instanceof Element ? target.getAttribute('data-template-id') : target;
  if (id === null || id === undefined) return false;
  if (typeof openEditor !== 'function') return false;
  if (!openEditor('note', true)) return false;
  setEditorTemplate(id);
  applyTemplate(id);
  const notes = notesField();
  if (notes) notes.focus();
  return true;
}

// The text before the caret and a way to replace a stretch of it.
function caretContext(el) {
  if (el.tagName === 'TEXTAREA' || el.tagName === 'INPUT') {
    const pos = el.selectionStart;
    return { before: el.value.slice(0, pos), pos };
  }
  const sel = el.ownerDocument.getSelection();
  if (!sel || !sel.rangeCount || !el.contains(sel.anchorNode)) return null;
  const r = el.ownerDocument.createRange();
  r.selectNodeContents(el);
  r.setEnd(sel.getRangeAt(0).endContainer, sel.getRangeAt(0).endOffset);
  const before = r.toString();
  return { before, pos: before.length };
}

function slashQuery(before) {
  const m = /(^|\n)\/([^\n/]{0,40})$/.exec(before);
  return m ? m[2] : null;
}

function slashMenuEl() {
  return document.getElementById('slash-menu');
}

function closeSlashMenu() {
  const menu = slashMenuEl();
  if (menu) {
    menu.hidden = true;
    menu.innerHTML = '';
  }
  slashMatches = [];
  slashSelected = 0;
}

function paintSlashMenu(el, before) {
  const menu = slashMenuEl();
  if (!menu) return;
  const q = slashQuery(before);
  if (q === null || q.length > SLASH_QUERY_MAX) return closeSlashMenu();
  const needle = q.trim().toLowerCase();
  slashMatches = templates.filter((t) => String(t.name || '').toLowerCase().includes(needle)).slice(0, 8);
  if (slashSelected >= slashMatches.length) slashSelected = 0;
  const linesBefore = before.slice(0, before.length - q.length - 1).split('\n').length - 1;
  const lh = parseFloat((el.ownerDocument.defaultView.getComputedStyle(el) || {}).lineHeight) || 25;
  menu.style.top = Math.max(0, (el.offsetTop || 0) + (linesBefore + 1) * lh - (el.scrollTop || 0) + 4) + 'px';
  menu.setAttribute('role', 'listbox');
  menu.innerHTML = slashMatches.length
    ? slashMatches.map((t, i) => '<button type="button" role="option" class="slash-item" data-slash-id="' + escapeHtml(t.id) + '" aria-selected="' + (i === slashSelected ? 'true' : 'false') + '" data-verbatim>' + escapeHtml(t.name || 'Template') + '</button>').join('')
    : '<div class="slash-empty">' + (templatesLoaded ? 'No template matches' : 'Templates are still loading…') + '</div>';
  menu.hidden = false;
}

function insertSlashTemplate(id) {
  const el = notesField();
  const t = templateById(id);
  if (!el || !t) return;
  setEditorTemplate(id);
  const ctx = caretContext(el);
  if (!ctx) return;
  const q = slashQuery(ctx.before);
  const from = q === null ? ctx.pos : ctx.pos - q.length - 1;
  const text = agendaSeed(t.sections) || String(t.name || '') + '\n';
  if (el.tagName === 'TEXTAREA' || el.tagName === 'INPUT') {
    el.value = el.value.slice(0, from) + text + el.value.slice(ctx.pos);
    el.selectionStart = el.selectionEnd = from + text.length;
  } else {
    const all = fieldText(el);
    setFieldText(el, all.slice(0, from) + text + all.slice(ctx.pos));
    const node = el.firstChild;
    const sel = el.ownerDocument.getSelection();
    if (node && sel) {
      const r = el.ownerDocument.createRange();
      r.setStart(node, from + text.length);
      r.collapse(true);
      sel.removeAllRanges();
      sel.addRange(r);
    }
  }
  closeSlashMenu();
  el.focus();
}

function wireSlashMenu() {
  const el = notesField();
  const menu = slashMenuEl();
  if (!el || !menu || el.dataset.slashWired) return;
  el.dataset.slashWired = '1';
  el.addEventListener('input', () => {
    slashSelected = 0;
    const ctx = caretContext(el);
    if (ctx) paintSlashMenu(el, ctx.before);
    else closeSlashMenu();
  });
  el.addEventListener('keydown', (e) => {
    if (menu.hidden) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeSlashMenu();
      return;
    }
    if (!slashMatches.length) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const n = slashMatches.length;
      slashSelected = (slashSelected + (e.key === 'ArrowDown' ? 1 : n - 1)) % n;
      menu.querySelectorAll('.slash-item').forEach((b, i) => b.setAttribute('aria-selected', i === slashSelected ? 'true' : 'false'));
    } else if (e.key === 'Enter' || e.key === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
      insertSlashTemplate(slashMatches[slashSelected].id);
    }
  });
  menu.addEventListener('mousedown', (e) => {
    const item = e.target instanceof Element ? e.target.closest('.slash-item') : null;
    if (!item) return;
    e.preventDefault();
    insertSlashTemplate(item.getAttribute('data-slash-id'));
  });
  el.addEventListener('blur', () => setTimeout(() => {
    if (document.activeElement !== el) closeSlashMenu();
  }, 120));
}

function resetTemplatesState() {
  templatesSeq += 1;
  templates = [];
  templatesLoaded = false;
  templatesFetchedAt = 0;
  libraryFilter = null;
  const box = document.getElementById('templates-body');
  if (box) box.innerHTML = '';
}

registerView('templates', {
  show: () => {
    renderTemplatesView();
    refreshTemplates();
  },
  reset: () => resetTemplatesState(),
  clickRank: 60,
  click: (t) => {
    const tpl = t.closest('.tpl-card');
    if (tpl) return useTemplate(tpl), true;
    const tplChip = t.closest('.tpl-chip');
    if (tplChip) return setTemplateCategory(tplChip), true;
    return false;
  },
});
