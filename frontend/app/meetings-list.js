'use strict';
// The Meetings list: every meeting the member can read, filtered on the
// page, with older pages on demand and the service's title search. Three
// kinds of answer can hold a copy of one meeting (the feed, an older page,
// a search hit); the copy from the request sent last always wins.

const CAPTURE_SEARCH_MIN = 2;
const OLDER_FILTERED_PAGES = 3;

let capturesCache = [];
let capturesLoaded = false;
let captureSpace = null;
let captureFilter = 'all';
let captureScope = 'all';
let captureRecorded = 'all';
let captureSearch = '';
let capSearchTimer = null;
let captureRemote = null;
let captureRemoteSeq = 0;
let capturesOlder = { before: null, loaded: false, loading: false, failed: false };
let capturesOlderSeq = 0;
let capturesFeedSeq = 0;
let rowArrival = new WeakMap();
let rowArrivalTick = 0;
let earlierTodayOpen = false;
let capturesFeedFailed = false;

function stampRows(items, tick) {
  for (const it of items) rowArrival.set(it, tick);
  return items;
}

function stampOf(row) {
  return rowArrival.has(row) ? rowArrival.get(row) : -1;
}

// The newer of two copies; on a tie the held one stays.
function newerCopy(held, fresh) {
  if (!held) return fresh;
  return stampOf(fresh) > stampOf(held) ? fresh : held;
}

function remoteCopy(id) {
  if (!captureRemote || !Array.isArray(captureRemote.items)) return null;
  return captureRemote.items.find((h) => String(h.id) === String(id)) || null;
}

function cleanItems(list) {
  return (Array.isArray(list) ? list : []).filter((t) => t && typeof t === 'object' && t.id !== undefined && t.id !== null);
}

function listBody() {
  return document.getElementById('all-meetings');
}

async function refreshCaptures() {
  const token = getToken();
  if (!token) return;
  const seq = capturesFeedSeq;
  // The answer names the list's whole set of rows: an older read landing
  // after a newer one would bring back what the newer one left out.
  const wait = waitToken('meetings-feed');
  const tick = ++rowArrivalTick;
  let body = null;
  try {
    const res = await apiCall('GET', ['timeline']);
    if (res.ok) body = await res.json();
  } catch (_) {
    body = null;
  }
  if (seq !== capturesFeedSeq || getToken() !== token || !wait.current()) return;
  if (!body || !Array.isArray(body.items)) {
    capturesFeedFailed = true;
    if (!capturesLoaded) renderCapturesView();
    return;
  }
  capturesFeedFailed = false;
  const fresh = stampRows(cleanItems(body.items), tick);
  const heldById = new Map(capturesCache.map((r) => [String(r.id), r]));
  const merged = fresh.map((f) => {
    const key = String(f.id);
    let best = newerCopy(heldById.get(key), f);
    const hit = remoteCopy(key);
    if (hit && stampOf(hit) > stampOf(best)) best = hit;
    return best;
  });
  if (capturesOlder.loaded || capturesOlder.loading) {
    const named = new Set(fresh.map((f) => String(f.id)));
    const pastStarts = fresh.filter((f) => !isForwardLane(f)).map((f) => timeMs(f.captured_at)).filter((t) => !Number.isNaN(t));
    const oldest = pastStarts.length ? Math.min(...pastStarts) : Infinity;
    const kept = capturesCache.filter((r) => {
      if (named.has(String(r.id)) || r.pending || isForwardLane(r)) return false;
      const t = timeMs(r.captured_at);
      return !Number.isNaN(t) && t <= oldest;
    });
    capturesCache = merged.concat(kept);
  } else {
    capturesCache = merged;
    capturesOlder.before = body.past_before || null;
  }
  capturesLoaded = true;
  renderCapturesView();
}

function refreshNotes() {
  return refreshCaptures();
}

function refreshMeetings() {
  return refreshCaptures();
}

// A space's own visibility is what the page is, not a filter the member set
// (its chips are hidden), so an empty space is never blamed on filters.
function captureChipsAll() {
  return (captureFilter === 'all' || !!captureSpace) && captureScope === 'all' && captureRecorded === 'all' && !captureSearch;
}

function captureRowShown(r, now) {
  const at = now === undefined ? Date.now() : now;
  if (captureFilter === 'private' || captureFilter === 'shared' || captureFilter === 'everyone') {
    if (audienceOf(r) !== captureFilter) return false;
  }
  if (captureScope === 'upcoming' && hasEnded(r, at)) return false;
  if (captureScope === 'past' && !hasEnded(r, at)) return false;
  if (captureRecorded === 'recorded' && (!isRecorded(r) || !hasEnded(r, at) || r.upcoming)) return false;
  if (captureRecorded === 'not' && !rowStatus(r, at).notCaptured) return false;
  if (captureSearch && !String(r.title || '').toLowerCase().includes(captureSearch)) return false;
  return true;
}

function capChip(strip, value, label, current, extra) {
  const on = value === current;
  return '<button type="button" class="cap-chip' + (on ? ' on' : '') + '" data-strip="' + strip + '" data-value="' + value + '" aria-pressed="' + (on ? 'true' : 'false') + '">' + (extra || '') + escapeHtml(label) + '</button>';
}

// A chip in the service's audience words, repainted when they arrive.
function capWordChip(value, word, current) {
  return capChip('who', value, audienceT(word), current).replace('<button ', '<button data-audience-copy="' + word + '" ');
}

function capturesHeaderHtml() {
  const series = typeof seriesList !== 'undefined' && Array.isArray(seriesList) && seriesList.length;
  const hideTime = captureFilter === 'series';
  return (
    '<div class="cap-head">' +
    '<div class="cap-strips">' + (captureSpace ? '' : '<div class="seg cap-strip" role="group" aria-label="Who can see it">' +
    capWordChip('all', 'filter.all', captureFilter) + capWordChip('private', 'filter.private', captureFilter) +
    capWordChip('shared', 'filter.shared', captureFilter) + (series ? capChip('who', 'series', 'Series', captureFilter) : '') + '</div>') +
    (hideTime ? '' : '<div class="seg cap-strip" role="group" aria-label="Filter by time">' + capChip('time', 'all', 'All time', captureScope) + capChip('time', 'upcoming', 'Upcoming', captureScope) + capChip('time', 'past', 'Past', captureScope) + '</div>' +
    '<div class="seg cap-strip" role="group" aria-label="Recorded or not">' + capChip('rec', 'all', 'All', captureRecorded) +
    capChip('rec', 'recorded', 'Recorded', captureRecorded, '<span class="row-tile tile-rec mini" aria-hidden="true">' + iconSvg('wave') + '</span>') +
    capChip('rec', 'not', 'Not recorded', captureRecorded, '<span class="row-tile tile-hollow tile-faint mini" aria-hidden="true">' + iconSvg('calendar') + '</span>') + '</div>') +
    '</div></div>'
  );
}

function earlierFoldHtml(rows) {
  const n = rows.length;
  const summarised = rows.filter((r) => r.has_summary).length;
  const open = earlierTodayOpen || !!captureSearch;
  const sorted = rows.slice().sort((a, b) => (timeMs(b.captured_at) || 0) - (timeMs(a.captured_at) || 0));
  return '<details class="earlier-fold"' + (open ? ' open' : '') + '><summary>Earlier today · ' + n + (summarised ? ' · ' + summarised + ' summarised' : '') + '</summary>' + timelineRowsHtml(sorted, { when: 'time' }) + '</details>';
}

function capturesTimelineHtml(rows, filtered, now) {
  if (!rows.length) {
    if (filtered) return '<p class="empty-line">Nothing matches these filters. <button type="button" class="link-btn af-clear cap-clear" data-cap-clear="1">Clear them</button></p>';
    return '<p class="empty-line">Your meetings show up here — ' + (onMobile() ? 'tap Record' : 'press ⌥Space') + ' to make your first.</p>';
  }
  const byStart = (a, b) => (timeMs(a.captured_at) || 0) - (timeMs(b.captured_at) || 0);
  if (captureScope === 'past') return dayGroupsHtml(rows.slice().sort((a, b) => byStart(b, a)), dayLabel);
  if (captureScope === 'upcoming') return dayGroupsHtml(rows.slice().sort(byStart), dayLabelFuture);
  const forward = rows.filter(isForwardLane);
  const past = rows.filter((r) => !isForwardLane(r));
  const earlier = forward.filter((r) => hasEnded(r, now));
  const ahead = forward.filter((r) => !hasEnded(r, now)).sort(byStart);
  let html = '';
  const todayAhead = ahead.filter((r) => dayLabelFuture(r.captured_at, now) === 'Today');
  const laterAhead = ahead.filter((r) => dayLabelFuture(r.captured_at, now) !== 'Today');
  if (earlier.length || todayAhead.length) {
    html += '<h3 class="day-head">Today</h3>';
    if (earlier.length) html += earlierFoldHtml(earlier);
    if (todayAhead.length) html += timelineRowsHtml(todayAhead, { when: 'time' });
  }
  if (laterAhead.length) html += dayGroupsHtml(laterAhead, (iso) => dayLabelFuture(iso, now));
  if (forward.length && past.length) html += '<h2 class="past-divider" role="heading" aria-level="2">Past</h2>';
  if (past.length) html += dayGroupsHtml(past, (iso) => dayLabel(iso, now));
  return html;
}

function capturesFooterHtml() {
  const r = captureRemote;
  if (r && captureSearch.length >= CAPTURE_SEARCH_MIN && r.q === captureSearch) {
    if (r.loading) return '<p class="cap-foot">Searching older meetings…</p>';
    if (r.failed) return '<p class="cap-foot">Couldn’t search older meetings. <button type="button" class="link-btn" data-cap-remote="1">Try again</button></p>';
    if (r.nextPage) return '<p class="cap-foot"><button type="button" class="link-btn" data-cap-remote="' + escapeHtml(r.nextPage) + '">Show more results</button></p>';
    return '';
  }
  if (!capturesLoaded || captureScope === 'upcoming' || captureFilter === 'series') return '';
  const o = capturesOlder;
  if (o.loading) return '<p class="cap-foot">Loading older meetings…</p>';
  if (o.failed) return '<p class="cap-foot">Couldn’t load older meetings. <button type="button" class="link-btn" data-cap-older="1">Try again</button></p>';
  if (o.before) return '<p class="cap-foot"><button type="button" class="gpill" data-cap-older="1">Show older meetings</button></p>';
  if (o.loaded) return '<p class="cap-foot">No older meetings from the last two years.</p>';
  return '';
}

function shownCaptureRows(now) {
  const rows = capturesCache.filter((r) => captureRowShown(r, now));
  const r = captureRemote;
  if (captureSearch.length >= CAPTURE_SEARCH_MIN && r && r.q === captureSearch && Array.isArray(r.items)) {
    const held = new Set(capturesCache.map((c) => String(c.id)));
    const shown = new Set(rows.map((c) => String(c.id)));
    for (const hit of r.items) {
      const key = String(hit.id);
      if (shown.has(key) || held.has(key)) continue;
      if (captureRowShown(hit, now)) {
        rows.push(hit);
        shown.add(key);
      }
    }
  }
  return rows;
}

function renderCapturesView() {
  const box = listBody();
  if (!box) return;
  const now = Date.now();
  if (!capturesLoaded && capturesFeedFailed) {
    box.innerHTML = '';
    const slot = document.createElement('div');
    box.appendChild(slot);
    renderLoadFailure(slot, 'your meetings', refreshCaptures);
    return;
  }
  let main;
  if (captureFilter === 'series') {
    main = typeof seriesListHtml === 'function' ? seriesListHtml(captureSearch) : '';
  } else {
    const rows = shownCaptureRows(now);
    const remoteOn = !!(captureRemote && captureSearch.length >= CAPTURE_SEARCH_MIN && captureRemote.q === captureSearch);
    if (remoteOn && captureRemote.loading && !rows.length) main = '<p class="empty-line">Searching all your meetings…</p>';
    else {
      const filtered = !captureChipsAll() && (capturesLoaded || remoteOn);
      main = capturesLoaded || rows.length ? capturesTimelineHtml(rows, filtered, now) : '<p class="empty-line cap-loading">Loading…</p>';
    }
  }
  const focusInList = box.contains(document.activeElement);
  box.innerHTML = capturesHeaderHtml() + '<div class="pane cap-list" id="cap-list">' + main + capturesFooterHtml() + '</div>';
  if (focusInList) box.setAttribute('data-refocus', '1');
  const fold = box.querySelector('.earlier-fold');
  if (fold) fold.addEventListener('toggle', () => {
    if (!captureSearch) earlierTodayOpen = fold.open;
  });
}

function onMeetingSearch(text) {
  captureSearch = String(text || '').trim().toLowerCase();
  if (captureSearch.length >= CAPTURE_SEARCH_MIN) return searchCapturesRemote(captureSearch, 1);
  else {
    resetCaptureRemote();
    renderCapturesView();
  }
}

async function searchCapturesRemote(query, page) {
  const token = getToken();
  if (!token) return;
  const seq = ++captureRemoteSeq;
  const p = Number(page) > 1 ? Number(page) : 1;
  if (p === 1 || !captureRemote || captureRemote.q !== query) captureRemote = { q: query, items: [], nextPage: null, loading: true, failed: false };
  else Object.assign(captureRemote, { loading: true, failed: false });
  renderCapturesView();
  const tick = ++rowArrivalTick;
  let body = null;
  try {
    const res = await apiCall('GET', ['timeline'], undefined, p > 1 ? { q: query, page: p } : { q: query });
    if (res.ok) body = await res.json();
  } catch (_) {
    body = null;
  }
  if (seq !== captureRemoteSeq || getToken() !== token || !captureRemote) return;
  if (!body || !Array.isArray(body.items)) {
    captureRemote.loading = false;
    captureRemote.failed = true;
    renderCapturesView();
    return;
  }
  const hits = stampRows(cleanItems(body.items), tick);
  // The list always holds the newest copy, so clearing the search cannot
  // bring a stale one back; search-only hits never join the list.
  const byId = new Map(hits.map((h) => [String(h.id), h]));
  capturesCache = capturesCache.map((r) => {
    const h = byId.get(String(r.id));
    return h && !r.pending ? newerCopy(r, h) : r;
  });
  captureRemote.items = p === 1 ? hits : captureRemote.items.concat(hits);
  captureRemote.nextPage = body.search && body.search.next_page ? body.search.next_page : null;
  captureRemote.loading = false;
  captureRemote.failed = false;
  renderCapturesView();
}

async function loadOlderCaptures(fromButton) {
  const o = capturesOlder;
  if (!o.before || o.loading) return;
  const token = getToken();
  const seq = capturesOlderSeq;
  o.loading = true;
  o.failed = false;
  renderCapturesView();
  const filtered = captureRecorded === 'recorded' || captureRecorded === 'not';
  let pages = 0;
  const firstNew = [];
  for (;;) {
    const tick = ++rowArrivalTick;
    let body = null;
    try {
      const res = await apiCall('GET', ['timeline'], undefined, { before: o.before });
      if (res.ok) body = await res.json();
    } catch (_) {
      body = null;
    }
    if (seq !== capturesOlderSeq || getToken() !== token) return;
    pages += 1;
    if (!body || !Array.isArray(body.items)) {
      o.failed = true;
      break;
    }
    const held = new Set(capturesCache.map((r) => String(r.id)));
    const added = stampRows(cleanItems(body.items).filter((it) => !held.has(String(it.id))), tick).map((it) => {
      const hit = remoteCopy(it.id);
      return hit && stampOf(hit) > stampOf(it) ? hit : it;
    });
    capturesCache = capturesCache.concat(added);
    o.before = body.past_before || null;
    o.loaded = true;
    const showing = added.filter((r) => captureRowShown(r));
    firstNew.push(...showing);
    if (!filtered || !o.before || pages >= OLDER_FILTERED_PAGES || showing.length) break;
  }
  o.loading = false;
  renderCapturesView();
  if (fromButton) {
    const list = document.getElementById('cap-list');
    const active = document.activeElement;
    if (list && (!active || active === document.body || list.contains(active))) {
      const first = firstNew.length ? list.querySelector('.note-row[data-id="' + cssAttr(String(firstNew[0].id)) + '"]') : null;
      const more = list.querySelector('[data-cap-older]');
      if (first) first.focus();
      else if (more) more.focus();
      else {
        list.setAttribute('tabindex', '-1');
        list.focus();
      }
    }
  }
}

function dropCapture(id) {
  const key = String(id);
  capturesCache = capturesCache.filter((r) => String(r.id) !== key);
  if (captureRemote && Array.isArray(captureRemote.items)) captureRemote.items = captureRemote.items.filter((r) => String(r.id) !== key);
  renderCapturesView();
}

function resetCapturesOlder() {
  capturesOlderSeq += 1;
  capturesOlder = { before: null, loaded: false, loading: false, failed: false };
}

function resetCaptureRemote() {
  captureRemoteSeq += 1;
  captureRemote = null;
}

function clearCaptureFilters() {
  callIf('leaveCaptureSpace');
  captureSpace = null;
  captureSearch = '';
  captureFilter = 'all';
  captureScope = 'all';
  captureRecorded = 'all';
  resetCaptureRemote();
  const field = document.getElementById('cap-search');
  if (field) field.value = '';
  renderCapturesView();
}

function resetMemberMeetingsState() {
  callIf('resetToolbarSearch');
  clearTimeout(capSearchTimer);
  capSearchTimer = null;
  captureSearch = '';
  captureRecorded = 'all';
  resetCaptureRemote();
  resetCapturesOlder();
  capturesFeedSeq += 1;
  capturesCache = [];
  capturesLoaded = false;
  capturesFeedFailed = false;
  rowArrival = new WeakMap();
  callIf('resetActionItemsState');
  callIf('resetMeetingEditors');
  homeLists.forget();
  const owed = document.getElementById('home-owed');
  if (owed) owed.innerHTML = '';
  ['cap-search', 'tb-search'].forEach((id) => {
    const f = document.getElementById(id);
    if (f) f.value = '';
  });
  const box = listBody();
  if (box) box.innerHTML = '';
  resetAudienceCopy();
}

// Chips and footers of this list (the shell's delegated clicks).
function meetingsChipClick(el) {
  if (callIf('actionFilterClick', el) === true) return;
  if (el.hasAttribute('data-cap-clear')) return clearCaptureFilters();
  if (el.hasAttribute('data-cap-remote')) {
    const page = Number(el.getAttribute('data-cap-remote')) || 1;
    return searchCapturesRemote(captureSearch, page);
  }
  if (el.hasAttribute('data-cap-older')) return loadOlderCaptures(true);
  const strip = el.getAttribute('data-strip');
  const value = el.getAttribute('data-value');
  if (strip === 'who') captureFilter = value;
  else if (strip === 'time') captureScope = value;
  else if (strip === 'rec') captureRecorded = value;
  else return;
  renderCapturesView();
}

function openMeeting(id, rec) {
  return openCapture(id, rec);
}

function openNote(id, rec) {
  return openCapture(id, rec);
}

// After an import finished, the next refresh reads the pages afresh.
function resetMeetingPages() {
  resetCapturesOlder();
}

// The space folders come first: the list reads the chosen space.
registerView('meetings', {
  show: () => {
    renderSpaceFolders();
    refreshMeetings();
  },
  reset: () => resetMemberMeetingsState(),
  clickRank: 70,
  click: (t) => {
    const chip = t.closest('[data-cap-remote], [data-cap-older], .cap-chip, .af-chip, .af-clear');
    if (!chip) return false;
    meetingsChipClick(chip);
    return true;
  },
});
