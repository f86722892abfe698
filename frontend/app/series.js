'use strict';
// Recurring series: the Meetings list's Series chip and a series' hub (the
// next meeting, its meetings a page at a time, open items, decisions and
// the people). The service decides what the member may see.

const SERIES_STATUS_LABELS = { scheduled: 'Scheduled', live: 'Live', completed: 'Done', cancelled: 'Cancelled', missed: 'Missed' };

let seriesList = [];
let seriesHubId = null;
let seriesHubData = null;
let seriesHubTab = 'notes';
let seriesHubSeq = 0;
let seriesNavSeq = 0;
let seriesOrigin = 'meetings';
let seriesHubPage = 1;

function seriesTimezone() {
  if (typeof localTimezone === 'function') return localTimezone();
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch (_) {
    return null;
  }
}

function seriesHubTitle() {
  return seriesHubData && seriesHubData.title ? String(seriesHubData.title) : '';
}

async function refreshSeriesNav() {
  const token = getToken();
  if (!token) return;
  const seq = ++seriesNavSeq;
  const body = await apiGetJson(['series']);
  if (seq !== seriesNavSeq || getToken() !== token) return;
  seriesList = body && Array.isArray(body.series) ? body.series.filter((s) => s && s.id !== undefined) : [];
  if (!seriesList.length && typeof captureFilter !== 'undefined' && captureFilter === 'series') captureFilter = 'all';
  if (typeof currentView !== 'undefined' && currentView === 'meetings') renderCapturesView();
}

function seriesWhen(iso) {
  const t = timeMs(iso);
  return Number.isNaN(t) ? '' : new Date(t).toLocaleString(undefined, { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

// The rows under the Meetings list's Series chip, filtered by the search.
function seriesListHtml(search) {
  const needle = String(search || '').toLowerCase();
  const rows = seriesList.filter((s) => !needle || String(s.title || '').toLowerCase().includes(needle));
  if (!rows.length) return '<p class="empty-line">No recurring series yet. A meeting that repeats on your calendar shows up here.</p>';
  return '<div class="notes-list">' + rows.map((s) => {
    const sub = [s.cadence_label, s.is_paused ? 'Paused' : ''].filter(Boolean).join(' · ');
    const next = !s.is_paused && s.next_at ? seriesWhen(s.next_at) : '';
    return '<div class="note-row series-row" role="button" tabindex="0" data-series-hub="' + escapeHtml(s.id) + '"><span class="row-tile tint-plum" aria-hidden="true">' + iconSvg('repeat') + '</span>' +
      '<div class="row-body">' + verb(s.title || 'Untitled series', 'row-title-text') + '<div class="row-sub">' + verb(sub) + '</div></div>' +
      '<div class="row-right">' + (next ? '<span class="row-time">Next ' + escapeHtml(next) + '</span>' : '') + '</div></div>';
  }).join('') + '</div>';
}

function seriesHubEl() {
  return document.getElementById('series-hub');
}

async function openSeriesHub(id, pageNo) {
  if (id === undefined || id === null || id === '') return;
  const key = String(id);
  const p = Math.max(1, Number(pageNo) || 1);
  if (currentView !== 'series') {
    const from = currentView === 'detail' ? detailOrigin : currentView;
    seriesOrigin = from && from !== 'series' && from !== 'detail' ? from : 'meetings';
  }
  const seq = ++seriesHubSeq;
  if (key !== seriesHubId) {
    seriesHubTab = 'notes';
    seriesHubData = null;
  }
  seriesHubId = key;
  seriesHubPage = p;
  switchView('series');
  const box = seriesHubEl();
  if (!box) return;
  if (!seriesHubData) box.innerHTML = seriesBarHtml() + '<p class="detail-shell-line">Loading…</p>';
  const token = getToken();
  let res = null;
  let data = null;
  try {
    res = await apiCall('GET', ['series', key], undefined, { page: p, timezone: seriesTimezone() });
    if (res.ok) data = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (seq !== seriesHubSeq || getToken() !== token) return;
  if (!data) {
    const line = res && res.status === 404 ? 'This series isn’t available to you.' : !res ? 'Offline. Reconnect to open this series.' : 'Couldn’t load this series.';
    box.innerHTML = seriesBarHtml() + '<p class="detail-shell-line">' + line + '</p>';
    wireSeriesHub();
    return;
  }
  seriesHubData = data;
  paintSeriesHub();
}

function seriesBarHtml() {
  return '<div class="series-bar"><button type="button" class="gpill back-pill series-back">‹ ' + escapeHtml(backLabelFor(seriesOrigin)) + '</button>' +
    '<button type="button" class="gpill ask-pill" data-ask-toggle>' + iconSvg('sparkle') + '<span class="label">Ask</span></button></div>';
}

function seriesOccState(o, nextId, now) {
  const t = timeMs(o.starts_at);
  const today = !Number.isNaN(t) && sameLocalDay(new Date(t), new Date(now === undefined ? Date.now() : now));
  if (o.status === 'live') return { tile: 'today', tag: 'Live', chip: 'coral' };
  if (today) return { tile: 'today', tag: 'Today', chip: 'coral' };
  if (o.has_summary) return { tile: 'recorded', tag: 'Recorded', chip: 'mint' };
  if (o.status === 'scheduled') return String(o.id) === String(nextId) ? { tile: 'hollow', tag: 'Next', chip: 'sky' } : { tile: 'hollow', tag: 'Upcoming', chip: '' };
  if (o.status === 'cancelled') return { tile: 'hollow', tag: 'Cancelled', chip: '' };
  return { tile: 'hollow', tag: 'Not recorded', chip: '' };
}

function seriesHubHtml(d) {
  const people = Array.isArray(d.people) ? d.people.filter((p) => p && typeof p === 'object') : [];
  const removed = !!d.is_removed;
  const chips = '<span class="chip chip-plum">' + iconSvg('repeat') + 'Series</span>' + (d.is_paused && !removed ? '<span class="chip">Paused</span>' : '') + (removed ? '<span class="chip chip-amber">Removed</span>' : '');
  const cadence = [d.cadence_label, people.length ? people.length + (people.length === 1 ? ' person' : ' people') : ''].filter(Boolean).join(' · ');
  const pile = people.slice(0, 6).map((p) => '<span class="av av-cluster" title="' + escapeHtml(p.name || '') + '" data-verbatim>' + escapeHtml(authorInitials(p.name)) + '</span>').join('');
  const tabs = '<div class="seg sh-tabs" role="tablist">' + [['notes', 'Notes'], ['people', 'People']].map(([k, l]) => '<button type="button" role="tab" data-sh-tab="' + k + '" aria-selected="' + (seriesHubTab === k ? 'true' : 'false') + '">' + l + '</button>').join('') + '</div>';
  const head = '<header class="sh-head"><div class="sh-titles"><div class="dh-meta">' + chips + '<span data-verbatim>' + escapeHtml(cadence) + '</span></div><h1 class="detail-title" data-verbatim>' + escapeHtml(d.title || 'Untitled series') + '</h1>' +
    '<span class="av-stackrow" aria-label="' + escapeHtml(people.length + (people.length === 1 ? ' person' : ' people') + ' on this series') + '">' + pile + '</span></div>' + tabs + '</header>';
  if (seriesHubTab === 'people') {
    const rows = people.length
      ? people.map((p) => '<li class="pp-row"><span class="av av-pp" aria-hidden="true">' + escapeHtml(authorInitials(p.name)) + '</span><span>' + verb(p.name || 'Guest') + (p.is_organizer ? '<span class="dp-muted">Organizer</span>' : p.is_external ? '<span class="dp-muted">Guest</span>' : '') + '</span></li>').join('')
      : '<li class="dp-muted">No one is on this series yet.</li>';
    return head + '<section class="pane"><h2 class="pane-title">People</h2><ul class="sh-people">' + rows + '</ul></section>';
  }
  let next;
  if (removed) next = '<div class="status-well">This series was removed, so it’s read only. Open one of its meetings to restore it.</div>';
  else if (d.next && d.next.id !== undefined) {
    const url = isHttpUrl(d.next.conference_url) ? d.next.conference_url.trim() : '';
    next = '<section class="pane pane-strong sh-next"><h2 class="pane-title">Next up</h2><div class="sh-next-row"><span>' + escapeHtml(seriesWhen(d.next.starts_at)) + '</span>' +
      '<button type="button" class="gpill" data-open-meeting="' + escapeHtml(d.next.id) + '">Open</button>' +
      (url ? '<button type="button" class="btn-primary sh-join" data-url="' + escapeHtml(url) + '" title="' + escapeHtml(joinTitle(url, 'Join the call')) + '">' + joinMarkHtml(url, '') + 'Join</button>' : '') + '</div></section>';
  } else next = '<div class="status-well">Nothing coming up in this series right now.</div>';
  const occ = d.occurrences && typeof d.occurrences === 'object' ? d.occurrences : {};
  const list = Array.isArray(occ.data) ? occ.data.filter((o) => o && o.id !== undefined) : [];
  const nextId = d.next && d.next.id;
  const rows = list.length
    ? list.map((o) => {
      const st = seriesOccState(o, nextId);
      const t = timeMs(o.starts_at);
      const day = Number.isNaN(t) ? '··' : String(new Date(t).getDate()).padStart(2, '0');
      return '<div class="note-row sh-occ" role="button" tabindex="0" data-open-meeting="' + escapeHtml(o.id) + '"><span class="row-tile sh-tile-' + st.tile + '" aria-hidden="true">' + day + '</span>' +
        '<div class="row-body"><span class="row-sub">' + escapeHtml(seriesWhen(o.starts_at)) + '</span>' + verb(o.title || 'Untitled meeting', 'row-title-text') +
        '<span class="row-sub">' + escapeHtml([SERIES_STATUS_LABELS[o.status] || '', o.has_summary ? 'Has notes' : ''].filter(Boolean).join(' · ')) + '</span></div>' +
        '<div class="row-right">' + (st.chip ? '<span class="chip chip-' + st.chip + '">' + st.tag + '</span>' : '<span class="dp-muted">' + st.tag + '</span>') + '</div></div>';
    }).join('')
    : '<p class="empty-line">No meetings here yet.</p>';
  const pg = Number(occ.page) || 1;
  const last = Number(occ.last_page) || 1;
  const pager = last > 1 ? '<div class="sh-pager"><button type="button" class="gpill" data-sh-page="' + (pg - 1) + '"' + (pg <= 1 ? ' disabled' : '') + '>Newer</button><span>Page ' + pg + ' of ' + last + '</span><button type="button" class="gpill" data-sh-page="' + (pg + 1) + '"' + (pg >= last ? ' disabled' : '') + '>Older</button></div>' : '';
  const items = Array.isArray(d.open_items) ? d.open_items.filter((a) => a && a.id !== undefined) : [];
  const itemsHtml = items.length
    ? items.map((a) => {
      const owner = a.owner_label || (a.owner && a.owner.name) || 'Unassigned';
      const due = a.due_at ? (a.overdue ? '<span class="due-late">Overdue · ' + escapeHtml(formatDue(a.due_at)) + '</span>' : 'Due ' + escapeHtml(formatDue(a.due_at))) : '';
      return '<div class="sh-item"><button type="button" class="ai-check sh-tick" role="checkbox" aria-checked="false" data-sh-item="' + escapeHtml(a.id) + '" aria-label="' + escapeHtml(plainBody(a)) + '"' + (removed ? ' disabled title="Read only while the series is removed"' : '') + '></button>' +
        '<div class="ai-main"><div class="ai-body" data-verbatim>' + richBody(a) + '</div><div class="ai-meta">' + verb(owner) + (due ? '<span class="ai-sep"> · </span>' + due : '') +
        '<span class="ai-sep"> · </span><button type="button" class="link-btn ai-meeting" data-open-meeting="' + escapeHtml(a.meeting_id) + '">' + verb(a.meeting_title || 'Open the meeting') + '</button></div></div></div>';
    }).join('')
    : '<p class="dp-muted">Nothing open across this series. Lovely.</p>';
  const decisions = (Array.isArray(d.decisions) ? d.decisions : []).filter((x) => x && Array.isArray(x.decisions) && x.decisions.length);
  const decisionsHtml = decisions.length
    ? decisions.map((x) => {
      const t = timeMs(x.starts_at);
      const date = Number.isNaN(t) ? '' : new Date(t).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
      return '<div class="sh-dec"><button type="button" class="link-btn" data-open-meeting="' + escapeHtml(x.meeting_id) + '">' + verb(x.title || 'Untitled meeting') + ' <span class="dp-muted">' + escapeHtml(date) + '</span></button><ul>' +
        x.decisions.filter((s) => typeof s === 'string').map((s) => '<li data-verbatim>' + escapeHtml(s) + '</li>').join('') + '</ul></div>';
    }).join('')
    : '<p class="dp-muted">No decisions noted yet. They show up here once a meeting in this series has notes.</p>';
  return head + '<div class="detail-cols"><div class="detail-main">' + next +
    '<section class="pane"><div class="pane-head"><h2 class="pane-title">Meetings in this series</h2><span class="pane-count">' + (Number(occ.total) || list.length) + '</span></div>' + rows + pager + '</section></div>' +
    '<aside class="pane detail-side"><div class="pane-head"><h2 class="pane-title">Open action items</h2><span class="pane-count">' + items.length + '</span></div>' + itemsHtml +
    '<div class="divider"></div><h2 class="pane-title">Decisions</h2>' + decisionsHtml + '</aside></div>';
}

function paintSeriesHub() {
  const box = seriesHubEl();
  if (!box || !seriesHubData) return;
  box.innerHTML = seriesBarHtml() + seriesHubHtml(seriesHubData);
  wireSeriesHub();
  callIf('askFollowView');
}

function wireSeriesHub() {
  const box = seriesHubEl();
  if (!box) return;
  const on = (sel, fn) => box.querySelectorAll(sel).forEach((el) => el.addEventListener('click', (e) => fn(el, e)));
  on('.series-back', () => switchView(seriesOrigin));
  on('[data-sh-tab]', (el) => {
    seriesHubTab = el.getAttribute('data-sh-tab');
    paintSeriesHub();
  });
  on('[data-sh-page]', (el) => openSeriesHub(seriesHubId, Number(el.getAttribute('data-sh-page'))));
  on('.sh-join', (el) => openCallLink(el.getAttribute('data-url')));
  on('.sh-tick', (el) => tickSeriesItem(el.getAttribute('data-sh-item'), el));
}

async function tickSeriesItem(id, btn) {
  if (btn) btn.disabled = true;
  const token = getToken();
  let ok = false;
  try {
    ok = (await apiCall('PATCH', ['action-items', id], { done: true })).ok;
  } catch (_) {
    ok = false;
  }
  if (getToken() !== token) return;
  if (!ok) {
    if (btn && btn.isConnected) btn.disabled = false;
    notifyError('Couldn’t tick that off just now. Try again in a moment.');
    return;
  }
  if (seriesHubData && Array.isArray(seriesHubData.open_items)) seriesHubData.open_items = seriesHubData.open_items.filter((a) => String(a.id) !== String(id));
  paintSeriesHub();
}

// A series row in the Meetings list, or any element naming a hub.
document.addEventListener('click', (e) => {
  const el = e.target instanceof Element ? e.target.closest('[data-series-hub]') : null;
  if (el) openSeriesHub(el.getAttribute('data-series-hub'));
});

function seriesReset() {
  seriesHubSeq += 1;
  seriesNavSeq += 1;
  seriesList = [];
  seriesHubId = null;
  seriesHubData = null;
  seriesHubTab = 'notes';
  const box = seriesHubEl();
  if (box) box.innerHTML = '';
}

registerView('series', { reset: () => seriesReset() });
