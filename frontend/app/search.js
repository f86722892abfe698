'use strict';
// The toolbar's search: "Ask tolm" first, then matching meetings from the
// loaded list and the service's title search, then "See every match".

const SEARCH_REMOTE_MIN = 2;
const SEARCH_DEBOUNCE_MS = 250;

let searchSel = 0;
let searchSeq = 0;
let searchRemote = null;
let searchTimer = null;
let searchRowsShown = [];

function searchEls() {
  return {
    btn: document.getElementById('tb-search-btn'),
    pop: document.getElementById('search-pop'),
    field: document.getElementById('tb-search'),
    list: document.getElementById('sp-list'),
    catcher: document.getElementById('search-catch'),
    toolbar: document.getElementById('toolbar'),
  };
}

function searchOpen() {
  const { pop } = searchEls();
  return !!pop && !pop.hidden;
}

function searchNeedle() {
  const { field } = searchEls();
  return field ? field.value.trim().toLowerCase() : '';
}

function searchMeetingsFor(query) {
  const needle = String(query || '').trim().toLowerCase();
  let pool = typeof capturesCache !== 'undefined' ? capturesCache.slice() : [];
  if (needle && searchRemote && searchRemote.q === needle) pool = pool.concat(searchRemote.items);
  const seen = new Set();
  const out = [];
  for (const r of pool) {
    if (!r || r.pending || r.id === undefined || r.id === null || seen.has(String(r.id))) continue;
    seen.add(String(r.id));
    if (needle) {
      const hay = [r.title || ''].concat((Array.isArray(r.attendees) ? r.attendees : []).map(personName)).join(' ').toLowerCase();
      if (!hay.includes(needle)) continue;
    } else if (!hasEnded(r)) continue;
    out.push(r);
  }
  out.sort((a, b) => (timeMs(b.captured_at) || 0) - (timeMs(a.captured_at) || 0));
  return out.slice(0, needle ? 6 : 4);
}

function searchDay(iso) {
  const t = timeMs(iso);
  return Number.isNaN(t) ? '' : new Date(t).toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
}

function paintSearch() {
  const { list, field } = searchEls();
  if (!list) return;
  const q = field ? field.value.trim() : '';
  const rows = searchMeetingsFor(q);
  searchRowsShown = rows;
  const selectable = 1 + rows.length + (q && rows.length ? 1 : 0);
  if (searchSel >= selectable) searchSel = selectable - 1;
  if (searchSel < 0) searchSel = 0;
  let i = 0;
  const opt = (inner, cls, attrs) => {
    const idx = i++;
    return '<div class="sp-row ' + cls + '" role="option" id="sp-opt-' + idx + '" data-sp-index="' + idx + '" aria-selected="' + (idx === searchSel ? 'true' : 'false') + '"' + (attrs || '') + '>' + inner + '</div>';
  };
  let html = opt('<span class="sp-tile sp-spark" aria-hidden="true">' + iconSvg('sparkle') + '</span><span class="sp-text"><span class="sp-title">Ask tolm</span>' +
    (q ? verb(q, 'sp-sub') : '<span class="sp-sub">Ask anything about your meetings</span>') + '</span><span class="kcap">↵</span>', 'sp-ask');
  html += '<div class="sp-group">Meetings</div>';
  if (rows.length) {
    html += rows.map((r) => opt(
      '<span class="sp-tile ' + (isRecorded(r) ? 'tile-rec' : 'tile-hollow') + '" aria-hidden="true">' + iconSvg(isRecorded(r) ? 'wave' : 'calendar') + '</span>' +
      '<span class="sp-text">' + verb(r.title || 'Untitled meeting', 'sp-title') + '</span><span class="sp-date">' + escapeHtml(searchDay(r.captured_at)) + '</span>', 'sp-meeting', ' data-sp-id="' + escapeHtml(r.id) + '"')).join('');
  } else {
    html += '<div class="sp-empty">' + (q ? 'No meetings match. Ask tolm instead.' : 'Your recent meetings show up here.') + '</div>';
  }
  if (q && rows.length) html += opt('<span class="sp-tile" aria-hidden="true"><svg class="i" viewBox="0 0 24 24"><circle cx="11" cy="11" r="6.5"/><path d="M16 16l4 4"/></svg></span><span class="sp-text"><span class="sp-title">See every match in Meetings</span></span>', 'sp-all');
  html += '<div class="sp-row sp-hint" aria-disabled="true"><span class="sp-tile" aria-hidden="true">/</span><span class="sp-text">Type / to run a recipe</span></div>' +
    '<div class="sp-foot"><span>↵ Ask tolm</span><span>↑↓ Move</span><span>⌘↵ Open meeting</span><span>esc Close</span></div>';
  list.innerHTML = html;
  if (field) field.setAttribute('aria-activedescendant', 'sp-opt-' + searchSel);
}

function openSearch() {
  if (!getToken()) return;
  if (currentView === 'detail' || currentView === 'series') switchView('home');
  const { pop, field, catcher, toolbar, btn } = searchEls();
  if (!pop || !field) return;
  searchSel = 0;
  field.value = '';
  pop.hidden = false;
  if (catcher) catcher.hidden = false;
  if (toolbar) toolbar.classList.add('search-lifted');
  if (btn) btn.setAttribute('aria-expanded', 'true');
  paintSearch();
  field.focus();
}

function focusMeetingSearch() {
  openSearch();
}

function closeSearch() {
  if (!searchOpen()) return;
  const { pop, catcher, toolbar, btn } = searchEls();
  pop.hidden = true;
  if (catcher) catcher.hidden = true;
  if (toolbar) toolbar.classList.remove('search-lifted');
  if (btn) btn.setAttribute('aria-expanded', 'false');
  clearTimeout(searchTimer);
  searchTimer = null;
  searchSeq += 1;
}

function resetSearchState() {
  clearTimeout(searchTimer);
  searchTimer = null;
  searchSeq += 1;
  searchRemote = null;
  closeSearch();
  const { list, field } = searchEls();
  if (list) list.innerHTML = '';
  if (field) field.value = '';
}

function resetToolbarSearch() {
  resetSearchState();
}

async function searchRemoteFor(needle) {
  const seq = ++searchSeq;
  const token = getToken();
  try {
    const res = await apiCall('GET', ['timeline'], undefined, { q: needle });
    if (seq !== searchSeq || !res.ok) return;
    const body = await res.json();
    if (seq !== searchSeq || getToken() !== token) return;
    searchRemote = { q: needle, items: body && Array.isArray(body.items) ? body.items.filter((r) => r && typeof r === 'object') : [] };
    if (searchOpen()) paintSearch();
  } catch (_) {}
}

function chooseSearch(index, forceMeeting) {
  const q = (searchEls().field || { value: '' }).value.trim();
  const rows = searchRowsShown;
  let idx = index;
  if (forceMeeting && (idx < 1 || idx > rows.length)) {
    if (!rows.length) return;
    idx = 1;
  }
  if (idx >= 1 && idx <= rows.length) {
    closeSearch();
    openCapture(rows[idx - 1].id);
    return;
  }
  if (idx === rows.length + 1 && q && rows.length) {
    closeSearch();
    switchView('meetings');
    const f = document.getElementById('cap-search');
    if (f) {
      f.value = q;
      f.dispatchEvent(new Event('input'));
    }
    return;
  }
  closeSearch();
  callIf('openAskPanel', !q);
  if (!q) return;
  if (/^\/[^\n/]{0,60}$/.test(q) && callIf('runRecipeCommand', q) === true) return;
  callIf('askSend', q);
}

function wireSearch() {
  const { btn, field, list, catcher } = searchEls();
  if (!btn || !field || !list || field.dataset.wired) return;
  field.dataset.wired = '1';
  btn.setAttribute('aria-haspopup', 'listbox');
  btn.setAttribute('aria-expanded', 'false');
  btn.addEventListener('click', () => (searchOpen() ? closeSearch() : openSearch()));
  if (catcher) catcher.addEventListener('click', () => closeSearch());
  field.setAttribute('role', 'combobox');
  field.setAttribute('aria-controls', 'sp-list');
  field.addEventListener('input', () => {
    searchSel = 0;
    paintSearch();
    clearTimeout(searchTimer);
    searchTimer = null;
    const needle = searchNeedle();
    if (needle.length >= SEARCH_REMOTE_MIN) searchTimer = setTimeout(() => searchRemoteFor(needle), SEARCH_DEBOUNCE_MS);
  });
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeSearch();
      btn.focus();
      return;
    }
    const q = field.value.trim();
    const selectable = 1 + searchRowsShown.length + (q && searchRowsShown.length ? 1 : 0);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      searchSel = (searchSel + (e.key === 'ArrowDown' ? 1 : selectable - 1)) % selectable;
      paintSearch();
      const el = document.getElementById('sp-opt-' + searchSel);
      if (el && el.scrollIntoView) el.scrollIntoView({ block: 'nearest' });
    } else if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      chooseSearch(searchSel, e.ctrlKey || e.metaKey);
    }
  });
  list.addEventListener('mousedown', (e) => e.preventDefault());
  list.addEventListener('click', (e) => {
    const row = e.target instanceof Element ? e.target.closest('[data-sp-index]') : null;
    if (row) chooseSearch(Number(row.getAttribute('data-sp-index')), false);
  });
}
