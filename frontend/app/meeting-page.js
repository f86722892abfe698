'use strict';
// The meeting page: one read of the meeting paints the whole page (tabs,
// header, Details, panes). Every open takes a ticket; an answer for an
// older ticket, or for a member who has since left, paints nothing.

const DETAIL_TABS = [
  ['agenda', 'Agenda'],
  ['prep', 'Prep'],
  ['summary', 'Summary'],
  ['transcript', 'Transcript'],
  ['share', 'Share'],
];
const DETAIL_TAB_ORDER_PAST = ['summary', 'transcript', 'agenda', 'prep', 'share'];

let detailMeetingId = null;
let detailOpeningId = null;
let openCaptureSeq = 0;
let detailTps = [];
let detailActions = [];
let detailSections = [];
let detailSummary = null;
let detailSummaryEdit = null;
let detailSummaryStatus = null;
let detailRecordingReview = null;
let detailNothingHeard = null;
let detailTitle = '';
let detailSources = [];
let detailAttendees = [];
let detailRecord = null;
let pendingSeq = 0;
let detailViewState = { meetingId: null, tab: null, scrollTop: 0 };

// The open meeting's recap, agenda and action items belong to this page:
// the recap watch, the recap editor, the agenda editor and the action items
// change them only through these verbs.
const meetingDetail = {
  // The recap as the service last reported it.
  takeRecap(rec) {
    detailSummary = rec.summary === undefined ? null : rec.summary;
    detailSummaryStatus = rec.summary_status || null;
    detailSummaryEdit = rec.summary_edit || null;
    detailRecordingReview = rec.recording_review || null;
    detailNothingHeard = rec.nothing_heard || null;
    detailActions = liveActionItems(rec.action_items);
    detailSources = Array.isArray(rec.sources) ? rec.sources : [];
  },
  // A recap version the member put in place.
  useRecapVersion(answer) {
    detailSummary = answer.summary === undefined ? null : answer.summary;
    if (answer.summary_edit !== undefined) detailSummaryEdit = answer.summary_edit;
    detailSummaryStatus = 'done';
  },
  // A recap run started; a new run also sets aside the review it answered.
  recapRunning(opts) {
    detailSummaryStatus = 'running';
    if (opts && opts.reviewed) detailRecordingReview = null;
  },
  setActions(list) {
    detailActions = list;
  },
  setTalkingPoints(list) {
    detailTps = list;
  },
  setSections(list) {
    detailSections = list;
  },
  // An id for an agenda entry the service has not numbered yet.
  nextPendingId() {
    pendingSeq += 1;
    return 'pending-' + pendingSeq;
  },
};

function detailEl() {
  return document.getElementById('capture-detail');
}

function sessionStamp() {
  return { gen: typeof memberSessionGen === 'number' ? memberSessionGen : 0, token: getToken() };
}

function sameSession(stamp) {
  return !!stamp && stamp.token === getToken() && stamp.gen === (typeof memberSessionGen === 'number' ? memberSessionGen : 0);
}

function sortedSections(list) {
  return (Array.isArray(list) ? list : [])
    .map((s, i) => ({ s, i, p: s && typeof s.position === 'number' ? s.position : 0 }))
    .sort((a, b) => a.p - b.p || a.i - b.i)
    .map((x) => x.s);
}

function liveActionItems(list) {
  return (Array.isArray(list) ? list : []).filter((a) => a && a.status !== 'dropped');
}

function detailShowing(id) {
  return detailMeetingId !== null && String(detailMeetingId) === String(id) && String(detailOpeningId) === String(id) && currentView === 'detail';
}

function detailScroller() {
  if (currentView === 'detail') {
    const s = document.querySelector('#capture-detail .detail-scroll');
    if (s) return s;
  }
  return document.querySelector('.views');
}

function detailShellHtml(message) {
  return '<div class="detail-shell"><p class="detail-shell-line">' + escapeHtml(message) + '</p></div>';
}

function recapHasText(rec) {
  const s = rec && rec.summary;
  if (typeof s === 'string') return !!s.trim();
  return !!(s && typeof s === 'object' && ((typeof s.tldr === 'string' && s.tldr.trim()) || (typeof s.overview === 'string' && s.overview.trim())));
}

function isScheduled(rec) {
  return !!(rec && rec.actions && rec.actions.is_scheduled === true);
}

function detailTabsFor(rec) {
  if (isScheduled(rec)) return DETAIL_TABS.slice();
  return DETAIL_TAB_ORDER_PAST.map((k) => DETAIL_TABS.find((t) => t[0] === k));
}

function defaultDetailTab(rec) {
  if (isScheduled(rec)) return 'agenda';
  if (recapHasText(rec)) return 'summary';
  if (['queued', 'running', 'failed', 'nothing_heard', 'catching_up'].includes(rec && rec.summary_status)) return 'summary';
  if (rec && rec.transcript_available === true) return 'transcript';
  return 'agenda';
}

function selectDetailTab(key) {
  const root = detailEl();
  if (!root) return;
  const tabs = Array.from(root.querySelectorAll('[role="tab"][data-tab]'));
  if (!tabs.length) return;
  let chosen = tabs.find((t) => t.getAttribute('data-tab') === key);
  if (!chosen) chosen = tabs.slice().sort((a, b) => Number(a.dataset.order) - Number(b.dataset.order))[0];
  const k = chosen.getAttribute('data-tab');
  for (const t of tabs) {
    const on = t === chosen;
    t.classList.toggle('on', on);
    t.setAttribute('aria-selected', on ? 'true' : 'false');
    t.setAttribute('tabindex', on ? '0' : '-1');
  }
  root.querySelectorAll('[data-pane]').forEach((p) => {
    p.hidden = p.getAttribute('data-pane') !== k;
  });
  if (detailViewState.meetingId === detailMeetingId) detailViewState.tab = k;
}

function currentDetailTab() {
  const on = document.querySelector('#capture-detail [role="tab"].on');
  return on ? on.getAttribute('data-tab') : null;
}

function detailLength(rec) {
  const srcs = Array.isArray(rec && rec.sources) ? rec.sources : [];
  const src = srcs.find((s) => s && s.is_canonical) || srcs[0];
  const secs = src && Number(src.duration_seconds);
  if (!secs) return '';
  const mins = Math.max(1, Math.round(secs / 60));
  if (mins < 60) return mins + ' min';
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  return m ? h + ' h ' + m + ' min' : h + ' h';
}

function detailIsSeries(rec) {
  return !!(rec && (rec.series_id || (Array.isArray(rec.series_instances) && rec.series_instances.length > 1)));
}

function seriesChipLabel(rec) {
  const cadence = rec && rec.actions && rec.actions.series_cadence;
  if (!cadence) return 'Recurring';
  if (cadence === 'Weekly' || cadence === 'Every 2 weeks') {
    const t = timeMs(rec.captured_at);
    if (!Number.isNaN(t)) return cadence + ' · ' + new Date(t).toLocaleDateString('en-GB', { weekday: 'long' }) + 's';
  }
  return String(cadence);
}

function attendeeClusterHtml(list) {
  const people = Array.isArray(list) ? list.filter((a) => a && typeof a === 'object') : [];
  if (!people.length) return '';
  const names = people.map((a) => (a.name || 'Guest') + (a.is_me ? ' (you)' : ''));
  const faces = people.slice(0, 5).map((a) => faceHtml(a.avatar_url, a.name || 'Guest', 'av av-cluster')).join('');
  const more = people.length > 5 ? '<span class="av av-cluster av-more">+' + (people.length - 5) + '</span>' : '';
  const line = names.length <= 4 ? names.join(', ') : names.slice(0, 3).join(', ') + ' +' + (names.length - 3) + ' more';
  return '<div class="att-cluster" title="' + escapeHtml(names.join(', ')) + '" data-verbatim><span class="av-stackrow">' + faces + more + '</span><span class="att-names">' + escapeHtml(line) + '</span></div>';
}

function detailDay(rec) {
  const t = timeMs(rec.captured_at);
  if (Number.isNaN(t)) return { day: '', clock: '' };
  const d = new Date(t);
  return {
    day: d.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' }),
    clock: d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' }),
  };
}

function detailBarHtml(rec) {
  const tabs = detailTabsFor(rec);
  const first = tabs[0][0];
  const tabBtn = ([key, label], i) =>
    '<button type="button" role="tab" class="dtab' + (key === 'share' ? ' dtab-share gpill' : '') + '" id="dtab-' + key + '" data-tab="' + key + '" data-order="' + i + '" aria-controls="dpane-' + key + '" aria-selected="' + (key === first ? 'true' : 'false') + '" tabindex="' + (key === first ? '0' : '-1') + '">' +
    (key === 'share' ? iconSvg('share') : '') + label + '</button>';
  const track = tabs.filter((t) => t[0] !== 'share').map((t) => tabBtn(t, tabs.indexOf(t))).join('');
  const share = tabBtn(['share', 'Share'], tabs.findIndex((t) => t[0] === 'share'));
  return (
    '<div class="detail-bar"><button type="button" class="gpill ask-pill" data-ask-toggle>' + iconSvg('sparkle') + '<span class="label">Ask</span></button>' +
    '<div class="detail-tabs" role="tablist" aria-label="Meeting sections"><div class="dtab-track">' + track + '</div>' + share + '</div>' +
    meetingMenuHtml(rec) + '</div>'
  );
}

function detailHeadHtml(rec) {
  const { day, clock } = detailDay(rec);
  const meta = [day, clock, detailLength(rec)].filter(Boolean).join(' · ');
  const owner = rec.is_owner !== false && rec.id !== undefined && rec.id !== null;
  const vis = typeof rec.visibility === 'string' && /^[a-z_-]+$/i.test(rec.visibility) ? rec.visibility : 'workspace';
  const chips =
    (recapHasText(rec) ? '<span class="chip chip-mint">' + iconSvg('check') + 'Summarised</span>' : '') +
    '<span class="chip vis-badge vis-' + escapeHtml(vis) + '" data-verbatim>' + escapeHtml(audienceLabel(rec)) + '</span>' +
    (detailIsSeries(rec) ? seriesChipHtml(seriesChipLabel(rec)) : '') + (typeof sharedNotesChipHtml === 'function' ? sharedNotesChipHtml(rec) : '');
  const title = rec.title || 'Untitled meeting';
  return (
    '<header class="detail-head"><div class="dh-main"' + (owner ? ' data-renamable="' + escapeHtml(rec.id) + '"' : '') + '>' +
    '<div class="dh-meta"><span>' + escapeHtml(meta) + '</span>' + chips + '</div>' +
    '<h1 class="detail-title" data-verbatim' + (owner ? ' tabindex="0" title="Rename"' : '') + '>' + escapeHtml(title) + '</h1>' +
    (detailIsSeries(rec) || isScheduled(rec) ? attendeeClusterHtml(rec.attendees) : '') + '</div>' +
    '<div class="dh-side">' + notetakerToggleHtml(rec) + joinCallHtml(rec) + '</div></header>'
  );
}

function sourcesHtml(list) {
  const srcs = Array.isArray(list) ? list.filter((s) => s && typeof s === 'object') : [];
  if (!srcs.length) return '<p class="dp-muted">No recording captured yet.</p>';
  return srcs
    .map((s) => {
      const meta = [];
      if (Number(s.duration_seconds) > 0) meta.push(Math.max(1, Math.round(Number(s.duration_seconds) / 60)) + ' min');
      if (typeof s.speaker_count === 'number') meta.push(s.speaker_count + (s.speaker_count === 1 ? ' speaker' : ' speakers'));
      if (s.captured_at) meta.push('captured ' + formatTime(s.captured_at));
      return '<div class="src-row"><span class="src-tile" aria-hidden="true">' + iconSvg('mic') + '</span><div><div class="src-label">' + verb(s.label || s.provider || 'Capture') +
        (s.is_canonical ? ' <span class="chip chip-sky">Canonical</span>' : '') + '</div><div class="src-meta">' + escapeHtml(meta.join(' · ')) + '</div></div></div>';
    })
    .join('');
}

function peopleListHtml(list) {
  const people = Array.isArray(list) ? list.filter((a) => a && typeof a === 'object') : [];
  if (!people.length) return '';
  const rows = people.slice(0, 8).map((a) => {
    const name = a.name || 'Guest';
    const ini = a.name ? authorInitials(a.name) : '?';
    return '<li class="pp-row"><span class="av av-pp" aria-hidden="true">' + escapeHtml(ini) + '</span>' + verb(name) + (a.is_me ? ' <span class="chip">You</span>' : '') + '</li>';
  });
  return '<div class="dp-people"><h3 class="dp-h">People</h3><ul>' + rows.join('') + '</ul>' + (people.length > 8 ? '<p class="dp-muted">and ' + (people.length - 8) + ' more</p>' : '') + '</div>';
}

function detailSideHtml(rec) {
  const { day, clock } = detailDay(rec);
  const len = detailLength(rec);
  const priv = rec.visibility === 'private';
  const share = rec.share && typeof rec.share === 'object' ? rec.share : {};
  const tpl = rec.summary_edit && rec.summary_edit.template && rec.summary_edit.template.name;
  const facts =
    '<dt>When</dt><dd>' + escapeHtml([day, clock].filter(Boolean).join(', ')) + '</dd>' +
    (len ? '<dt>Length</dt><dd>' + escapeHtml(len) + '</dd>' : '') +
    '<dt>Space</dt><dd>' + iconSvg(priv ? 'lock' : 'people') + verb(audienceLabel(rec)) + '</dd>' +
    (tpl ? '<dt>Template</dt><dd>' + verb(tpl) + '</dd>' : '') +
    '<dt>Share link</dt><dd id="detail-share-line" data-private="' + (priv ? '1' : '0') + '">' + (share.active ? 'On' : priv ? 'Off · only you' : 'Off') + '</dd>';
  const srcs = Array.isArray(rec.sources) ? rec.sources : [];
  const held = rec.recording_review && rec.recording_review.held && !rec.transcript_available;
  // An approved copy of someone's shared notes stands in for the recording rows.
  const copySrcs = typeof sharedNotesCopySourcesHtml === 'function' ? sharedNotesCopySourcesHtml(rec) : '';
  return (
    '<aside class="pane detail-side" aria-label="Meeting details"><h2 class="pane-title">Details</h2><dl class="dp-facts">' + facts + '</dl>' +
    '<div id="detail-who">' + whoCanSeeHtml(rec) + '</div><div class="divider"></div><h3 class="dp-h">Recording</h3>' +
    (copySrcs || (srcs.length > 1 ? '<p class="dp-muted">Captured from ' + srcs.length + ' sources. The canonical one drives the summary.</p>' : '') + sourcesHtml(srcs)) +
    (typeof sharedNotesDetailsHtml === 'function' ? sharedNotesDetailsHtml(rec) : '') +
    (held ? '<p class="dp-muted">This recording is being reviewed. If it’s the right one, its transcript will appear here.</p>' : '') +
    (typeof detailPeopleHtml === 'function' ? detailPeopleHtml(rec) : peopleListHtml(rec.attendees)) + (typeof meetingGoalHtml === 'function' ? meetingGoalHtml(rec.goal) : '') + '<div class="divider"></div><h3 class="dp-h">Prep</h3><div id="detail-prep-credit">Checking for a prep brief…</div></aside>'
  );
}

function detailPanesHtml(rec, order) {
  const held = rec.recording_review && rec.recording_review.held;
  const nActs = liveActionItems(rec.action_items).length;
  const panes = {
    agenda:
      '<div id="tp-list"></div><section class="pane detail-actions-card"><div class="pane-head"><h2 class="pane-title">Action items</h2><span class="pane-count">' + nActs + '</span>' +
      (nActs > 1 ? '<button type="button" class="gpill js-ai-select">Select</button>' : '') + '</div><div id="detail-actions"></div></section>',
    prep: '<div id="prep-pane">Loading prep…</div>',
    summary:
      (rec.recording_rejection ? rejectedRecordingHtml(rec.recording_rejection) : '') +
      (typeof rec.transcript_gap === 'string' && rec.transcript_gap ? '<p class="status-line" data-verbatim>' + escapeHtml(rec.transcript_gap) + '</p>' : '') +
      '<div id="sum-body">' + recordSummaryPaneHtml(rec) + '</div><div id="sum-shared-copy">' + (typeof sharedNotesCopyHtml === 'function' ? sharedNotesCopyHtml(rec) : '') + '</div>' + energyTapHtml(rec),
    transcript:
      '<section class="pane"><div class="pane-head"><h2 class="pane-title">Transcript</h2>' +
      (rec.transcript_available ? '<button type="button" class="gpill" id="tr-copy">Copy</button><button type="button" class="gpill" id="tr-download">' + (onMobile() ? 'Share' : 'Download .txt') + '</button></div><div id="transcript-body">Loading transcript…</div>' : '</div><p class="dp-muted">' + (held ? 'This recording is being reviewed. If it’s the right one, its transcript will appear here.' : 'No transcript yet. It shows up here once this meeting is recorded.') + '</p>') +
      '</section>',
    share: '<div class="share-top">' + copyLinkHtml(rec) + '</div><div id="note-share" hidden></div>',
  };
  return order.map(([key], i) => '<div class="dpane" id="dpane-' + key + '" role="tabpanel" aria-labelledby="dtab-' + key + '" tabindex="0" data-pane="' + key + '"' + (i ? ' hidden' : '') + '>' + panes[key] + '</div>').join('');
}

function detailAskHtml(rec) {
  const thread = Array.isArray(rec.chat) ? rec.chat : [];
  const id = escapeHtml(String(rec.id));
  const starters = typeof askRecipesHtml === 'function' ? askRecipesHtml(MEETING_ASK_RECIPES, 'chat-q') : '';
  return (
    '<section id="detail-ask" aria-label="Ask tolm about this meeting"><h2 class="pane-title">Ask about this meeting</h2><p class="dp-muted">Every answer links to the meetings it came from.</p>' +
    (starters ? '<div class="ap-label">Try asking</div>' + starters : '') +
    '<div data-recipe-pack-slot="' + id + '" hidden></div><div data-recipe-slot="meeting:' + id + '" data-recipe-rows data-recipe-scope="chat" hidden></div>' +
    '<div id="chat-thread" role="log" aria-label="Your questions about this meeting">' +
    (typeof chatThreadHtml === 'function' ? chatThreadHtml(thread) : thread.map((t) => '<div class="chat-turn" data-verbatim>' + escapeHtml(t && (t.question || t.q || t.body || '')) + '</div>').join('')) + '</div>' +
    (typeof askModesHtml === 'function' ? askModesHtml(rec) : '') +
    '<form id="chat-form"><input id="chat-q" maxlength="1000" placeholder="Ask about this meeting…" aria-label="Ask tolm about this meeting"><span class="kcap">/</span><button type="submit" id="chat-send" class="btn-primary">Ask</button></form></section>'
  );
}

function paintDetailPage(rec) {
  const root = detailEl();
  const order = detailTabsFor(rec);
  root.innerHTML =
    detailBarHtml(rec) +
    '<div class="detail-scroll"><div class="detail-cols"><div class="detail-main">' + detailHeadHtml(rec) +
    '<div id="sn-request">' + (typeof sharedNotesRequestCardHtml === 'function' ? sharedNotesRequestCardHtml(rec) : '') + '</div>' + mergedBannerHtml(rec) + mergedCapturesHtml(rec) + ownRecordingsHtml(rec) + linkSuggestionHtml(rec) + seriesSwitcherHtml(rec) +
    detailPanesHtml(rec, order) + '</div>' + detailSideHtml(rec) + '</div></div>' +
    '<div id="detail-savedock" hidden><div id="recap-savebar"><span id="recap-savebar-text">Unsaved changes</span><button type="button" class="btn-ghost" id="sum-discard">Discard</button><button type="button" class="btn-primary" id="sum-save" title="Save for everyone (⌘S)">Save for everyone</button></div></div>' +
    detailAskHtml(rec);
}

function wireDetailTabs() {
  const root = detailEl();
  root.querySelectorAll('[role="tab"][data-tab]').forEach((t) => t.addEventListener('click', () => selectDetailTab(t.getAttribute('data-tab'))));
  const list = root.querySelector('[role="tablist"]');
  if (!list) return;
  list.addEventListener('keydown', (e) => {
    const tabs = Array.from(root.querySelectorAll('[role="tab"][data-tab]')).sort((a, b) => Number(a.dataset.order) - Number(b.dataset.order));
    const i = tabs.indexOf(document.activeElement);
    if (i === -1) return;
    let j = null;
    if (e.key === 'ArrowRight') j = (i + 1) % tabs.length;
    else if (e.key === 'ArrowLeft') j = (i - 1 + tabs.length) % tabs.length;
    else if (e.key === 'Home') j = 0;
    else if (e.key === 'End') j = tabs.length - 1;
    if (j === null) return;
    e.preventDefault();
    selectDetailTab(tabs[j].getAttribute('data-tab'));
    tabs[j].focus();
  });
}

async function openCapture(id, preloaded) {
  if (id === null || id === undefined || id === '') return;
  const ticket = ++openCaptureSeq;
  const key = String(id);
  detailOpeningId = key;
  dropSummaryRepaint();
  if (summaryWatch && String(summaryWatch.id) !== key) stopWatchingSummary();
  const stamp = sessionStamp();
  switchView('detail');
  const root = detailEl();
  if (!root) return;
  const reopen = detailMeetingId !== null && String(detailMeetingId) === key;
  if (reopen) {
    // A re-open that lands while an earlier one still shows "Loading…" finds
    // no tab or scroll to read: it keeps what the earlier one saved.
    const saved = detailViewState.meetingId === key && detailViewState.saved;
    if (!saved || currentDetailTab() !== null) {
      const sc = detailScroller();
      const th = document.getElementById('chat-thread');
      detailViewState = { meetingId: key, tab: currentDetailTab(), scrollTop: sc ? sc.scrollTop : 0, thread: th ? th.innerHTML : null, saved: true };
    }
  } else detailViewState = { meetingId: null, tab: null, scrollTop: 0 };
  try {
    let rec = preloaded && typeof preloaded === 'object' ? preloaded : null;
    if (!rec) {
      root.innerHTML = detailShellHtml('Loading…');
      const res = await apiCall('GET', ['meetings', key]);
      if (ticket !== openCaptureSeq) return;
      if (!res.ok) {
        if (sameSession(stamp)) root.innerHTML = detailShellHtml('Couldn’t load this meeting.');
        return;
      }
      rec = await res.json();
    }
    if (ticket !== openCaptureSeq || !sameSession(stamp)) return;
    if (!rec || typeof rec !== 'object') {
      root.innerHTML = detailShellHtml('Couldn’t load this meeting.');
      return;
    }
    if (rec.id === undefined || rec.id === null) rec.id = key;
    detailMeetingId = key;
    detailRecord = rec;
    detailTps = Array.isArray(rec.talking_points) ? rec.talking_points : [];
    detailActions = liveActionItems(rec.action_items);
    detailSections = sortedSections(rec.sections);
    callIf('carryRecapEdits', key, rec);
    callIf('sharedNotesTake', rec);
    const keptThread = reopen ? keptChatThread(key) : null;
    paintDetailPage(rec);
    if (keptThread !== null) {
      const th = root.querySelector('#chat-thread') || document.getElementById('chat-thread');
      if (th) th.innerHTML = keptThread;
    }
    detailSummary = rec.summary === undefined ? null : rec.summary;
    detailTitle = rec.title || '';
    detailSummaryEdit = rec.summary_edit || null;
    detailSummaryStatus = rec.summary_status || null;
    detailRecordingReview = rec.recording_review || null;
    detailNothingHeard = rec.nothing_heard || null;
    detailSources = Array.isArray(rec.sources) ? rec.sources : [];
    detailAttendees = Array.isArray(rec.attendees) ? rec.attendees : [];
    callIf('wireSummaryPane', key, rec);
    wireHeldRecording(key, rec);
    if (rec.summary_status === 'queued' || rec.summary_status === 'running') watchSummary(key, {});
    else if (rec.summary_status === 'catching_up') watchSummary(key, { slow: true });
    wireDetailAsk(key);
    wireMeetingMenu(key, rec);
    wireSeriesSwitcher(key, rec);
    wireEnergyTap(key, rec);
    callIf('wireMeetingGoal', key);
    wireNotetakerToggle(key, rec);
    wireLinkSuggestion(key, rec);
    wireMergedCaptures();
    wireJoin(key, rec);
    wireCopyLink(key, rec);
    callIf('wirePeopleEditor', key, rec);
    if (typeof renderAgendaEditor === 'function') renderAgendaEditor(key);
    else paintAgendaReadOnly();
    if (typeof renderDetailActions === 'function') renderDetailActions(key);
    else paintDetailActionsReadOnly();
    renderMeetingShare(key);
    renderPrep(key);
    wireDetailTabs();
    selectDetailTab(reopen && detailViewState.tab ? detailViewState.tab : defaultDetailTab(rec));
    detailViewState.meetingId = key;
    if (reopen && detailViewState.scrollTop) {
      const sc = detailScroller();
      if (sc) sc.scrollTop = detailViewState.scrollTop;
    }
    // Used: the next re-open reads the page again.
    detailViewState.saved = false;
    detailViewState.thread = null;
    if (rec.transcript_available === true) callIf('loadTranscript', key);
  } catch (err) {
    if (ticket === openCaptureSeq && sameSession(stamp)) root.innerHTML = detailShellHtml('Offline — reconnect to read this.');
  }
}

// The chat thread to put back on a re-open: the one still on screen (the Ask
// panel keeps it while the page reloads, and an answer may have landed in
// it meanwhile), else the copy the re-open saved.
function keptChatThread(key) {
  const th = document.getElementById('chat-thread');
  const box = th && th.closest('#detail-ask');
  const owner = box && box.getAttribute('data-meeting-id');
  if (th && (!owner || owner === key)) return th.innerHTML;
  return detailViewState.meetingId === key && typeof detailViewState.thread === 'string' ? detailViewState.thread : null;
}

// Until the agenda and action-item editors are present, the panes show
// the model as it stands, read only.
function paintAgendaReadOnly() {
  const box = document.getElementById('tp-list');
  if (!box) return;
  const sections = detailSections.filter((sec) => sec && typeof sec === 'object');
  const points = (Array.isArray(detailTps) ? detailTps : []).filter((t) => t && typeof t === 'object');
  const pointHtml = (t) => '<li class="tp-ro" data-verbatim>' + (typeof t.body_html === 'string' && t.body_html ? sanitizeRichHtml(t.body_html) : escapeHtml(t.body || '')) + '</li>';
  const bySection = (sid) => points.filter((t) => String(t.section_id == null ? '' : t.section_id) === sid);
  let html = sections.map((sec) => '<section class="pane tp-sec"><h2 class="pane-title" data-verbatim>' + escapeHtml(sec.title || '') + '</h2><ul>' + bySection(String(sec.id)).map(pointHtml).join('') + '</ul></section>').join('');
  const loose = points.filter((t) => t.section_id == null || !sections.some((sec) => String(sec.id) === String(t.section_id)));
  if (loose.length || !sections.length) {
    html += '<section class="pane tp-sec"><h2 class="pane-title">Talking points</h2>' + (loose.length ? '<ul>' + loose.map(pointHtml).join('') + '</ul>' : '<p class="dp-muted">Nothing on the agenda yet.</p>') + '</section>';
  }
  box.innerHTML = html;
}

function paintDetailActionsReadOnly() {
  const box = document.getElementById('detail-actions');
  if (!box) return;
  if (!detailActions.length) {
    box.innerHTML = '<p class="dp-muted">No action items yet.</p>';
    return;
  }
  box.innerHTML = detailActions
    .map((a) => {
      const done = a.status === 'done';
      return '<div class="ai-row dt-ai' + (done ? ' is-done' : '') + '"><button type="button" class="ai-check" role="checkbox" aria-checked="' + (done ? 'true' : 'false') + '" data-ai-id="' + escapeHtml(a.id) + '" aria-label="' + escapeHtml(plainBody(a)) + '">' + (done ? '✓' : '') + '</button>' +
        '<div class="ai-main"><div class="ai-body" data-verbatim>' + richBody(a) + '</div><div class="ai-meta">' + verb(aiOwnerText(a, 'Unassigned')) + (a.due_at ? '<span class="ai-sep"> · </span>Due ' + escapeHtml(formatDue(a.due_at)) : '') + '</div></div></div>';
    })
    .join('');
}

function wireDetailAsk(id) {
  const form = document.getElementById('chat-form');
  if (!form) return;
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    callIf('meetingAskSubmit', id);
  });
  callIf('mountMeetingAsk', id);
}

function resetMeetingPage() {
  openCaptureSeq += 1;
  detailMeetingId = null;
  detailOpeningId = null;
  detailRecord = null;
  detailViewState = { meetingId: null, tab: null, scrollTop: 0 };
  noteShareState = null;
  const root = detailEl();
  if (root) root.innerHTML = '';
}

// ---- the ⋮ menu ----

function meetingMenuItems(rec) {
  const a = rec.actions && typeof rec.actions === 'object' ? rec.actions : {};
  const owner = rec.is_owner !== false;
  const priv = rec.visibility === 'private';
  const ws = rec.workspace_share && typeof rec.workspace_share === 'object' ? rec.workspace_share : {};
  const items = [];
  const add = (key, label, o) => items.push(Object.assign({ key, label }, o || {}));
  if (offersRecording(rec)) add('record', a.can_record_more ? 'Record more on this Mac' : 'Record on this Mac', { icon: 'mic' });
  if (owner) add('rename', 'Rename');
  if (owner && priv && !rec.merged_into) add('promote', audienceT('promote.button'), { icon: 'people' });
  if (owner && priv && rec.transcript_available && !rec.recording_of) add('merge', audienceT('merge.title') + '…', { icon: 'merge' });
  if (ws.can_share) add('share-everyone', audienceT('everyone.action') + '…', { icon: 'people' });
  if (ws.can_unshare) add('unshare-everyone', audienceT('everyone.stop'));
  if (a.send_bot && typeof a.send_bot === 'object') add('send-bot', a.send_bot.label || 'Send tolm to record', { icon: 'mic', disabled: a.send_bot.enabled === false, hint: a.send_bot.disabled_reason || '' });
  else if (a.can_send_bot) add('send-bot', 'Send tolm to record', { icon: 'mic' });
  if (a.can_send_invites) add('send-invites', 'Send invites', { icon: 'mail' });
  if (a.can_reschedule) add('reschedule', 'Reschedule…');
  if (a.can_change_template) add('change-template', 'Change template…');
  if (a.can_skip) add('skip', 'Skip this occurrence');
  if (a.can_link_calendar) add('link-calendar', 'Link calendar event…');
  if (a.can_unlink_calendar) add('unlink-calendar', 'Unlink calendar event');
  if (a.can_resync) add('resync', 'Re-sync to calendar');
  if (a.is_organizer && a.has_series && !a.is_scheduled) add('series-bot', a.bot_recording_enabled ? '● tolm bot: on' : '○ tolm bot: off');
  if (a.can_remove_series) add('remove-series', 'Remove series', { danger: true });
  if (a.can_restore_series) add('restore-series', 'Restore series');
  add('add-to-folder', 'Add to folder…', { icon: 'folder' });
  if (owner) add('delete', 'Delete', { danger: true });
  return items;
}

function meetingMenuHtml(rec) {
  const items = meetingMenuItems(rec)
    .map((it) =>
      '<button type="button" role="menuitem" class="mm-item' + (it.danger ? ' danger' : '') + '" data-mm="' + it.key + '"' + (it.disabled ? ' disabled aria-disabled="true"' : '') + '>' +
      (it.icon ? iconSvg(it.icon) : '<span class="mm-noicon"></span>') + '<span class="mm-text"><span>' + (it.key === 'send-bot' && rec.actions && rec.actions.send_bot ? verb(it.label) : escapeHtml(it.label)) + '</span>' +
      (it.hint ? '<span class="mm-hint" data-verbatim>' + escapeHtml(it.hint) + '</span>' : '') + '</span></button>',
    )
    .join('');
  return '<div class="mm-wrap"><button type="button" class="icon-btn mm-trigger" aria-label="Meeting actions" title="Meeting actions" aria-haspopup="menu" aria-expanded="false">⋯</button><div class="menu mm-menu" role="menu" hidden>' + items + '</div></div>';
}

function closeMeetingMenu(refocus) {
  const menu = document.querySelector('#capture-detail .mm-menu');
  const trigger = document.querySelector('#capture-detail .mm-trigger');
  if (menu) menu.hidden = true;
  if (trigger) {
    trigger.setAttribute('aria-expanded', 'false');
    if (refocus) trigger.focus();
  }
}

function wireMeetingMenu(id, rec) {
  const trigger = document.querySelector('#capture-detail .mm-trigger');
  const menu = document.querySelector('#capture-detail .mm-menu');
  if (!trigger || !menu) return;
  trigger.addEventListener('click', () => {
    const open = menu.hidden;
    menu.hidden = !open;
    trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open) {
      const first = menu.querySelector('.mm-item:not([disabled])');
      if (first) first.focus();
    }
  });
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      closeMeetingMenu(true);
    }
  });
  menu.addEventListener('click', (e) => {
    const item = e.target instanceof Element ? e.target.closest('.mm-item') : null;
    if (!item || item.disabled) return;
    closeMeetingMenu(false);
    handleMeetingMenu(id, rec, item.getAttribute('data-mm'));
  });
}

// The page-wide click: a click outside an open menu or strip closes it.
function closeMenusOutside(t) {
  const menu = document.querySelector('#capture-detail .mm-menu');
  if (menu && !menu.hidden && !t.closest('.mm-wrap')) closeMeetingMenu(false);
  const strip = document.querySelector('#capture-detail .series-pane');
  if (strip && !t.closest('.series-pane')) callIf('foldSeriesStrip');
  return false;
}

function shareModeFor(rec) {
  if (!rec || !Object.prototype.hasOwnProperty.call(rec, 'share_target_id')) return {};
  return rec.share_target_id ? { share_mode: 'merge', share_into: rec.share_target_id } : { share_mode: 'standalone' };
}

function handleMeetingMenu(id, rec, key) {
  const a = rec.actions || {};
  const ask = (title, msg, btn, run, danger) => openConfirmModal(title, msg, btn, !!danger, run);
  switch (key) {
    case 'record':
      return recordFromMenu(id, rec);
    case 'rename':
      return editNote(id, rec.title);
    case 'delete':
      return deleteNoteDesktop(id);
    case 'promote':
      return ask(audienceT('promote.title'), typeof rec.share_confirm === 'string' && rec.share_confirm ? rec.share_confirm : audienceT('promote.body'), audienceT('promote.action'), () =>
        runMeetingAction(id, 'promote', Object.assign({ visibility: 'workspace' }, shareModeFor(rec))),
      );
    case 'share-everyone': {
      const n = rec.workspace_share && typeof rec.workspace_share.everyone === 'number' ? rec.workspace_share.everyone : 0;
      return ask(audienceT('everyone.action') + '?', audienceT('everyone.confirm', { n }), audienceT('everyone.action'), () => setWorkspaceShare(id, true));
    }
    case 'unshare-everyone':
      return setWorkspaceShare(id, false);
    case 'merge':
      return openMergeDialog(id, rec);
    case 'add-to-folder':
      return callIf('openAddToFolder', id, rec);
    case 'reschedule':
      return openRescheduleDialog(id);
    case 'change-template':
      return openChangeTemplateDialog(id);
    case 'link-calendar':
      return openLinkCalendarDialog(id);
    case 'series-bot':
      return runMeetingAction(id, 'bot', { bot_recording_enabled: !a.bot_recording_enabled, capture_av_enabled: a.capture_av_enabled });
    case 'remove-series':
      return ask(
        'Remove this series?',
        a.calendar_event_linked
          ? 'Every instance hides in tolm. The calendar event you linked stays on your calendar; tolm just stops following it. No tolm data is lost.'
          : 'Every instance hides in tolm and the calendar event is removed. Restoring the series re-adds it — no tolm data is lost.',
        'Remove series',
        () => runMeetingAction(id, 'remove-series'),
        true,
      );
    case 'skip':
      return ask('Skip this occurrence?', 'Cancels just this one meeting. The recurring series keeps running.', 'Skip it', () => runMeetingAction(id, 'skip'));
    case 'unlink-calendar':
      return ask('Unlink calendar event?', 'The tolm meeting stays; calendar edits just won’t sync until you link it again.', 'Unlink', () => runMeetingAction(id, 'unlink-calendar'));
    case 'resync':
      return ask('Re-sync to calendar?', 'Recreates the calendar event and re-invites the participants.', 'Re-sync', () => runMeetingAction(id, 'resync'));
    case 'send-invites':
      return ask('Send calendar invites?', 'Adds the meeting to your calendar and invites the participants.', 'Send invites', () => runMeetingAction(id, 'send-invites'));
    case 'send-bot': {
      const o = a.send_bot && typeof a.send_bot === 'object' ? a.send_bot : {};
      return ask(
        (o.label || 'Send tolm to record') + '?',
        o.description || 'Sends the tolm notetaker into the call to record it and write the notes. It joins within a minute or so.',
        o.confirm_label || 'Send tolm',
        () => runMeetingAction(id, 'send-bot'),
      );
    }
    default:
      return runMeetingAction(id, key);
  }
}

async function runMeetingAction(id, action, body) {
  const toast = notify('Working…', 'info');
  const token = getToken();
  try {
    const res = await apiCall('POST', ['meetings', id, action], body);
    const answer = await readJson(res);
    removeToast(toast);
    if (getToken() !== token) return;
    const msg = typeof answer.message === 'string' && answer.message ? answer.message : res.ok ? 'Done.' : 'That didn’t work.';
    notify(msg, res.ok ? 'info' : 'error');
    if (!res.ok) return;
    const target = answer.target_id !== undefined && answer.target_id !== null && answer.target_id !== '' ? String(answer.target_id) : null;
    if (action === 'merge-into' || (action === 'promote' && target && target !== String(id))) dropCapture(id);
    // A member who moved on meanwhile is never pulled back to either.
    if (detailShowing(id)) await openCapture(action === 'promote' && target ? target : id);
    callIf('reconcileTrayNow');
    refreshHome();
  } catch (_) {
    removeToast(toast);
    if (getToken() === token) notifyError('Offline — couldn’t do that.');
  }
}

async function setWorkspaceShare(id, on) {
  const token = getToken();
  try {
    const res = await apiCall(on ? 'POST' : 'DELETE', ['meetings', id, 'share-with-workspace']);
    if (getToken() !== token) return;
    if (!res.ok) {
      const b = await readJson(res);
      notifyError(typeof b.message === 'string' && b.message ? b.message : 'That didn’t work.');
      return;
    }
    notify(audienceT(on ? 'everyone.shared' : 'everyone.stopped'), 'info');
    if (detailShowing(id)) openCapture(id);
  } catch (_) {
    if (getToken() === token) notifyError('Offline — couldn’t do that.');
  }
}

// The local wall-clock time an hour from now, as a date-time field value.
function localDateTimeValue(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + 'T' + p(d.getHours()) + ':' + p(d.getMinutes());
}

function openRescheduleDialog(id) {
  openActionModal(
    'Reschedule meeting',
    '<label class="am-label">New start time<input type="datetime-local" class="field am-when" value="' + localDateTimeValue(Date.now() + 3600 * 1000) + '"></label><p class="am-required" hidden>Pick a time first.</p>',
    'Reschedule',
    (ov) => {
      const v = ov.querySelector('.am-when').value;
      const t = new Date(v);
      if (!v || Number.isNaN(t.getTime())) return false;
      return runMeetingAction(id, 'reschedule', { starts_at: t.toISOString() });
    },
  );
}

function optionsHtml(first, list) {
  return '<option value="">' + escapeHtml(first) + '</option>' + list.map((o) => '<option value="' + escapeHtml(o.value) + '">' + escapeHtml(o.label) + '</option>').join('');
}

// A dialog whose choices load after the member left this meeting (or
// signed out) never opens over whatever is on screen now.
function meetingDialogWait(id) {
  const wait = waitToken('meeting-dialog', () => detailMeetingId);
  return () => wait.current() && detailShowing(id);
}

async function openChangeTemplateDialog(id) {
  const still = meetingDialogWait(id);
  const body = await apiGetJson(['templates']);
  if (!still()) return;
  const list = (body && Array.isArray(body.templates) ? body.templates : []).filter((t) => t && t.id !== undefined).map((t) => ({ value: t.id, label: t.name || 'Template' }));
  openActionModal('Change template', '<select class="field am-choice" aria-label="Template">' + optionsHtml('Select a template…', list) + '</select><p class="am-required" hidden>Choose a template.</p>', 'Apply', (ov) => {
    const v = ov.querySelector('.am-choice').value;
    if (!v) return false;
    return runMeetingAction(id, 'change-template', { meeting_template_id: v });
  });
}

async function openLinkCalendarDialog(id) {
  const still = meetingDialogWait(id);
  const body = await apiGetJson(['meetings', id, 'calendar-candidates']);
  if (!still()) return;
  const events = (body && Array.isArray(body.events) ? body.events : []).filter((e) => e && e.id !== undefined).map((e) => ({ value: e.id, label: e.label || '' }));
  if (!events.length) {
    const ov = openActionModal('Link a calendar event', '<p class="am-message">No upcoming events found. Connect your Google or Outlook calendar under Integrations, then try again.</p>', 'Close', () => undefined);
    const cancel = ov.querySelector('.am-cancel');
    if (cancel) cancel.hidden = true;
    return;
  }
  openActionModal(
    'Link a calendar event',
    '<select class="field am-choice" aria-label="Calendar event">' + optionsHtml('Select an event…', events) + '</select><p class="am-hint">Upcoming events from your connected calendar.</p><p class="am-required" hidden>Choose an event.</p>',
    'Link',
    (ov) => {
      const v = ov.querySelector('.am-choice').value;
      if (!v) return false;
      return runMeetingAction(id, 'link-calendar', { calendar_event_id: v });
    },
  );
}

async function openMergeDialog(id, rec) {
  let pool = typeof capturesCache !== 'undefined' && capturesCache.length ? capturesCache : null;
  if (!pool) {
    const still = meetingDialogWait(id);
    const body = await apiGetJson(['timeline']);
    if (!still()) return;
    pool = body && Array.isArray(body.items) ? body.items : [];
  }
  const cands = pool
    .filter((m) => m && String(m.id) !== String(id) && audienceOf(m) !== 'private')
    .sort((a, b) => (timeMs(b.captured_at) || 0) - (timeMs(a.captured_at) || 0));
  if (!cands.length) {
    const ov = openActionModal(audienceT('merge.title'), '<p class="am-message">' + escapeHtml(audienceT('merge.none')) + '</p>', 'Close', () => undefined);
    const cancel = ov.querySelector('.am-cancel');
    if (cancel) cancel.hidden = true;
    return;
  }
  const opts = cands.map((m) => ({ value: m.id, label: (m.title || 'Untitled meeting') + ' · ' + formatTime(m.captured_at) }));
  const ov = openActionModal(
    audienceT('merge.title'),
    '<select class="field am-choice" aria-label="Meeting">' + optionsHtml('Select a meeting…', opts) + '</select><p class="am-hint">' + escapeHtml(audienceT('merge.description')) + '</p><p class="am-who" hidden></p><p class="am-required" hidden>Choose a meeting.</p>',
    'Merge',
    (o) => {
      const v = o.querySelector('.am-choice').value;
      if (!v) return false;
      return runMeetingAction(id, 'merge-into', { target_meeting_id: v });
    },
  );
  const sel = ov.querySelector('.am-choice');
  sel.addEventListener('change', () => {
    const who = ov.querySelector('.am-who');
    const m = cands.find((c) => String(c.id) === sel.value);
    who.hidden = !m;
    who.textContent = m ? audienceConfirm(m) : '';
  });
}

// ---- rename and delete ----

function startInlineRename(t) {
  const main = t.closest('.dh-main[data-renamable]');
  if (main) editNote(main.getAttribute('data-renamable'), detailTitle);
}

function paintRenamedTitle(id, title) {
  const key = String(id);
  const fix = (r) => {
    if (r && String(r.id) === key) r.title = title;
  };
  if (typeof capturesCache !== 'undefined') capturesCache.forEach(fix);
  if (typeof captureRemote !== 'undefined' && captureRemote && Array.isArray(captureRemote.items)) captureRemote.items.forEach(fix);
  if (String(detailMeetingId) === key) {
    detailTitle = title;
    if (detailRecord) detailRecord.title = title;
  }
}

// Per member and meeting, the title the service last accepted, so a failed
// rename that is still the newest goes back to it, never to the guess of a
// rename still in flight.
const renameHeld = new Map();
let renameSeq = 0;

// The heading of the meeting on screen, unless its rename field is open.
function showRenamedHeading(id, text) {
  const main = document.querySelector('#capture-detail .dh-main[data-renamable]');
  if (!main || String(main.getAttribute('data-renamable')) !== String(id)) return;
  const h = main.querySelector('.detail-title');
  if (h) h.textContent = text;
}

function editNote(id, menuTitle) {
  const main = document.querySelector('#capture-detail .dh-main[data-renamable]');
  const h = main && main.querySelector('.detail-title');
  if (!h || main.querySelector('.detail-title-edit')) return;
  const cached = typeof capturesCache !== 'undefined' ? capturesCache.find((r) => String(r.id) === String(id)) : null;
  const old = String((cached && cached.title) || h.textContent || menuTitle || '').trim();
  const field = document.createElement('input');
  field.type = 'text';
  field.className = 'detail-title-edit';
  field.maxLength = 200;
  field.setAttribute('aria-label', 'Meeting name');
  field.value = old;
  h.replaceWith(field);
  field.focus();
  field.select();
  let done = false;
  const show = (text) => {
    h.textContent = text;
    if (field.isConnected) field.replaceWith(h);
    paintRenamedTitle(id, text);
  };
  const commit = async (keep) => {
    if (done) return;
    done = true;
    const next = field.value.trim();
    if (keep || !next || next === old) return show(old);
    show(next);
    const token = getToken();
    const wait = waitToken('meeting-rename:' + id);
    const key = (typeof memberSessionGen === 'number' ? memberSessionGen : 0) + ':' + id;
    const seq = ++renameSeq;
    // With none of its renames in flight, the title shown is the one the
    // service holds.
    const prior = renameHeld.get(key);
    if (!prior || !prior.pending) renameHeld.set(key, { title: old, seq: 0, pending: 0, failed: false });
    const held = renameHeld.get(key);
    held.pending += 1;
    held.failed = false;
    let ok = false;
    try {
      const res = await apiCall('PATCH', ['meetings', id], { title: next });
      ok = res.ok;
    } catch (_) {
      ok = false;
    }
    held.pending -= 1;
    if (getToken() !== token || !wait.sameMember()) return;
    if (ok && seq > held.seq) {
      held.seq = seq;
      held.title = next;
      // A newer rename already failed and showed the older title: the
      // service now holds this one.
      if (held.failed) {
        showRenamedHeading(id, next);
        paintRenamedTitle(id, next);
      }
    }
    if (ok || !wait.newest()) return;
    held.failed = true;
    if (h.isConnected) show(held.title);
    else {
      showRenamedHeading(id, held.title);
      paintRenamedTitle(id, held.title);
    }
    notifyError('Couldn’t rename — try again.');
  };
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      commit(false);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      commit(true);
    }
  });
  field.addEventListener('blur', () => commit(false));
}

function deleteNoteDesktop(id) {
  openConfirmModal('Delete this meeting?', 'This removes the meeting and its notes for you. This can’t be undone.', 'Delete', true, async () => {
    const token = getToken();
    try {
      const res = await apiCall('DELETE', ['meetings', id]);
      if (getToken() !== token) return;
      if (res.ok) {
        const here = detailShowing(id);
        dropCapture(id);
        refreshCaptures();
        if (here) switchView('meetings');
        return;
      }
      if (res.status === 409) notifyError('This conversation has a Pellmar record, so it’s kept.');
      else notifyError('Couldn’t delete that meeting — try again.');
    } catch (_) {
      if (getToken() === token) notifyError('Offline — couldn’t delete. Reconnect and retry.');
    }
  });
}

// ---- the series' Notetaker switch ----

function notetakerToggleHtml(rec) {
  const a = rec.actions || {};
  if (!(a.has_series && a.is_scheduled)) return '';
  const on = !!a.bot_recording_enabled;
  const org = !!a.is_organizer;
  const tip = org
    ? on
      ? 'tolm’s notetaker can be sent to meetings in this series. ' + (onMobile() ? 'Tap' : 'Click') + ' to turn that off.'
      : 'Let anyone on these meetings send tolm’s notetaker to a call.'
    : 'Only the organizer can change this for the series.';
  return '<button type="button" class="gpill nt-switch' + (on ? ' on' : '') + '" role="switch" aria-checked="' + (on ? 'true' : 'false') + '" title="' + escapeHtml(tip) + '"' + (org ? '' : ' disabled') + '>' + (on ? 'Notetaker on' : 'Notetaker off') + '</button>';
}

function wireNotetakerToggle(id, rec) {
  const sw = document.querySelector('#capture-detail .nt-switch');
  if (!sw || sw.disabled) return;
  sw.addEventListener('click', async () => {
    const a = rec.actions || {};
    sw.disabled = true;
    await runMeetingAction(id, 'bot', { bot_recording_enabled: !a.bot_recording_enabled, capture_av_enabled: a.capture_av_enabled });
    if (sw.isConnected) sw.disabled = false;
  });
}

// An open menu closes on a click anywhere else, before any view acts on it.
registerView('detail', { clickRank: 0, click: (t) => closeMenusOutside(t), reset: () => resetMeetingPage() });
