'use strict';
// Home: the greeting, the next meeting with Join, the day's rail, recent
// meetings and what the member owes. Four reads run together; each one that
// fails leaves what it feeds as it was, so an offline start never says the
// member has no meetings.

const HOME_AGENDA_MAX = 5;
const HOME_RECENT_MAX = 6;
const HOME_OWED_MAX = 4;
const JOIN_WINDOW_BEFORE_MS = 10 * 60 * 1000;

let homeTimelineItems = null;
let homeOwedItems = null;

// The home view's lists are its own; other scripts change them only through
// these verbs.
const homeLists = {
  // The member's meetings were forgotten: the lists read from them go too.
  forget() {
    homeOwedItems = null;
    homeTimelineItems = null;
  },
};
let homeStreamLoaded = false;
let homeScope = '';
let homeAgenda = null;
let homeRefreshSeq = 0;

function homeBody() {
  return document.getElementById('home-body');
}

// The frame is drawn once; each pane repaints on its own.
function ensureHomeFrame() {
  const body = homeBody();
  if (!body) return null;
  if (!body.querySelector('#home-hero')) {
    body.innerHTML =
      '<div class="home-row" id="home-row-top" hidden><section class="home-hero" id="home-hero" aria-label="Up next"></section>' +
      '<section class="pane home-today" id="home-today" aria-label="Today"></section></div>' +
      '<div class="home-row" id="home-row-sorvels"><div id="sorvels-slot"></div></div>' +
      '<div class="home-row" id="home-row-bottom"><section class="pane home-recent" aria-labelledby="home-recent-title">' +
      '<div class="pane-head"><h2 class="pane-title" id="home-recent-title">Recent meetings</h2><div class="home-recent-tools">' +
      '<div class="seg home-scope" role="group" aria-label="' + escapeHtml(audienceT('filter.aria')) + '">' +
      '<button type="button" data-home-scope="private" aria-pressed="false" data-audience-copy="filter.private">' + escapeHtml(audienceT('filter.private')) + '</button>' +
      '<button type="button" data-home-scope="shared" aria-pressed="false" data-audience-copy="filter.shared">' + escapeHtml(audienceT('filter.shared')) + '</button></div>' +
      recordedLegendHtml('home-legend') +
      '<button type="button" class="link-btn" data-home-goto="meetings">All meetings</button></div></div>' +
      '<div id="home-recent"></div></section>' +
      '<section class="pane home-owed" aria-labelledby="home-owed-title"><div class="pane-head"><h2 class="pane-title" id="home-owed-title">Owed by you</h2>' +
      '<button type="button" class="link-btn" id="home-owed-all" data-home-goto="actions" hidden>All</button></div>' +
      '<div id="home-owed"></div><button type="button" class="nudge" id="home-nudge" hidden></button></section></div>';
  }
  return body;
}

function renderHomeGreeting(now) {
  const d = now ? new Date(now) : new Date();
  const eyebrow = document.getElementById('home-date');
  if (eyebrow) eyebrow.textContent = d.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' });
  const h = d.getHours();
  let text = 'Good ' + (h < 12 ? 'morning' : h < 17 ? 'afternoon' : 'evening');
  let first = typeof meMemberFirstName === 'string' && meMemberFirstName ? meMemberFirstName : '';
  if (!first && typeof meMemberName === 'string' && meMemberName) first = meMemberName.trim().split(/\s+/)[0] || '';
  if (first) text += ', ' + (typeof displayName === 'function' ? displayName(first) : first);
  const title = document.getElementById('home-greeting');
  if (title) title.textContent = text;
}

// "starting now", "in 5 min", "in 1 h", "in 1 h 1 min".
function startsInLabel(startMs, now) {
  const diff = startMs - (now === undefined ? Date.now() : now);
  if (diff < 60 * 1000) return 'starting now';
  const mins = Math.round(diff / 60000);
  if (mins < 60) return 'in ' + mins + ' min';
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  return 'in ' + h + ' h' + (m ? ' ' + m + ' min' : '');
}

// From 10 minutes before the start to the end, or an hour after the start
// without an end: the window in which a Join may also take notes.
function meetingIsOn(startsAt, endsAt, now) {
  const at = now === undefined ? Date.now() : now;
  const start = timeMs(startsAt);
  if (Number.isNaN(start)) return false;
  let end = timeMs(endsAt);
  if (Number.isNaN(end) || end <= start) end = start + NO_LENGTH_MS;
  return at >= start - JOIN_WINDOW_BEFORE_MS && at <= end;
}

function attendeeNames(list) {
  return (Array.isArray(list) ? list : []).map(personName).map((s) => String(s).trim()).filter(Boolean);
}

function attendeeWords(names) {
  if (names.length === 1) return names[0] + ' and you';
  if (names.length === 2) return names[0] + ', ' + names[1] + ' and you';
  if (names.length > 2) return names[0] + ', ' + names[1] + ' and ' + (names.length - 2) + ' more';
  return '';
}

function notetakerExpected(m) {
  return !!(m && (m.notetaker === true || (m.actions && m.actions.notetaker_on === true)));
}

function timelineItemFor(id) {
  if (!Array.isArray(homeTimelineItems) || id === undefined || id === null) return null;
  return homeTimelineItems.find((t) => t && String(t.id) === String(id)) || null;
}

function recurrenceFor(id) {
  const t = timelineItemFor(id);
  if (!t) return '';
  if (t.recurrence) return String(t.recurrence);
  return t.is_recurring ? 'Recurring' : '';
}

function briefWell(brief) {
  let heading = '';
  let lines = [];
  if (typeof brief === 'string') {
    heading = 'Your brief';
    lines = [brief];
  } else if (brief && typeof brief === 'object') {
    const pts = (Array.isArray(brief.open_talking_points) ? brief.open_talking_points : []).map((p) => (p && typeof p === 'object' ? p.body : p));
    const clean = (arr) => arr.filter((s) => typeof s === 'string' && s.trim()).map((s) => s.trim());
    if (clean(pts).length) {
      heading = 'Carried over from last time';
      lines = clean(pts).slice(0, 3);
    } else if (typeof brief.headline === 'string' && brief.headline.trim()) {
      heading = 'Your brief';
      lines = [brief.headline];
    } else {
      heading = 'Worth asking';
      lines = clean(Array.isArray(brief.suggested_questions) ? brief.suggested_questions : []).slice(0, 2);
    }
  }
  lines = lines.filter((s) => typeof s === 'string' && s.trim());
  if (!lines.length) return '';
  return (
    '<div class="well hero-brief"><div class="hero-brief-head">' + iconSvg('sparkle') + '<span>' + heading + '</span>' +
    '<span class="kv-credit">Powered by <span class="kv-word">kalvo</span> <span class="kv-pill">vault</span></span></div>' +
    '<ul>' + lines.map((l) => '<li data-verbatim>' + escapeHtml(l.trim()) + '</li>').join('') + '</ul></div>'
  );
}

function heroHtml(m, now) {
  if (!m) {
    const key = onMobile() ? 'tap Record' : 'press ⌥Space';
    return (
      '<div class="hero-empty"><h2 class="hero-title">Nothing on your calendar yet.</h2><p class="hero-empty-sub">' +
      '<a class="link" href="' + escapeHtml(API_BASE + '/me/integrations') + '">Connect your calendar</a>' +
      escapeHtml(' and tolm will brief you before each meeting — or ') + '<span class="hero-key">' + escapeHtml(key) + '</span>' + escapeHtml(' to take notes now.') + '</p></div>'
    );
  }
  const at = now === undefined ? Date.now() : now;
  const start = timeMs(m.starts_at);
  const end = timeMs(m.ends_at);
  const live = !Number.isNaN(start) && start <= at && (Number.isNaN(end) || end > at);
  let chip;
  if (live) chip = 'On now';
  else if (!Number.isNaN(start) && sameLocalDay(new Date(start), new Date(at))) chip = 'Up next · ' + startsInLabel(start, at);
  else chip = 'Up next · ' + dayLabelFuture(m.starts_at, at);
  const facts = [];
  if (!Number.isNaN(start)) facts.push(clockLabel(start) + (!Number.isNaN(end) && end > start ? ' – ' + clockLabel(end) : ''));
  const app = meetingApp(m.conference_url);
  if (app) facts.push(app.name);
  const names = attendeeNames(m.attendees);
  const faces = (Array.isArray(m.attendees) ? m.attendees : [])
    .filter((a) => personName(a))
    .slice(0, 3)
    .map((a) => '<span class="av av-hero" aria-hidden="true">' + escapeHtml(a && a.initials ? a.initials : authorInitials(personName(a))) + '</span>')
    .join('');
  const url = isHttpUrl(m.conference_url) ? m.conference_url.trim() : '';
  const nt = notetakerExpected(m);
  const note = onMobile() ? 'Tap Record to take notes in the room' : nt ? 'tolm’s notetaker is joining · tolm asks before recording here too' : 'tolm starts notes when you join';
  return (
    '<div class="hero-top"><span class="chip chip-coral hero-chip">' + escapeHtml(chip) + '</span>' +
    '<span class="hero-facts">' + escapeHtml(facts.join(' · ')) + '</span>' + seriesChipHtml(recurrenceFor(m.id)) + '</div>' +
    '<h2 class="hero-title" data-verbatim>' + escapeHtml(m.title || 'Untitled meeting') + '</h2>' +
    (names.length ? '<div class="hero-people"><span class="av-stackrow">' + faces + '</span><span data-verbatim>' + escapeHtml(attendeeWords(names)) + '</span></div>' : '') +
    briefWell(m.brief) +
    '<div class="hero-actions"><button type="button" class="btn-primary js-join" data-id="' + escapeHtml(m.id == null ? '' : m.id) + '" data-url="' + escapeHtml(url) + '"' +
    ' data-title="' + escapeHtml(m.title || '') + '" data-starts="' + escapeHtml(m.starts_at || '') + '" data-ends="' + escapeHtml(m.ends_at || '') + '"' + (nt ? ' data-notetaker="1"' : '') +
    (url ? ' title="' + escapeHtml(joinTitle(url, 'Join the call')) + '"' : '') + '>' + iconSvg('video') + 'Join' + (nt ? '<span class="nt-mark" aria-label="notetaker expected">' + iconSvg('mic') + '</span>' : '') + '</button>' +
    '<button type="button" class="gpill" data-open-meeting="' + escapeHtml(m.id == null ? '' : m.id) + '">Open agenda</button>' +
    '<span class="hero-note">' + escapeHtml(note) + '</span></div>'
  );
}

function shortClock(ms) {
  return clockLabel(ms).replace(/\s?[AaPp]\.?[Mm]\.?$/, '');
}

function todayHtml(meetings, week, now) {
  const at = now === undefined ? Date.now() : now;
  const today = [];
  const later = [];
  for (const m of meetings) {
    const s = timeMs(m.starts_at);
    if (!Number.isNaN(s) && sameLocalDay(new Date(s), new Date(at))) today.push(m);
    else later.push(m);
  }
  const rows = [];
  let nowIndex = today.findIndex((m) => timeMs(m.starts_at) > at);
  if (nowIndex === -1) nowIndex = today.length;
  const on = today.find((m) => {
    const s = timeMs(m.starts_at);
    const e = timeMs(m.ends_at);
    return s <= at && !Number.isNaN(e) && at < e;
  });
  // The meeting's title is its owner's words, kept apart from ours.
  let nowWords;
  if (on) nowWords = escapeHtml('Now · ') + (on.title ? verb(on.title) : 'a meeting') + ' is on';
  else if (nowIndex < today.length) nowWords = escapeHtml('Now · ' + startsInLabel(timeMs(today[nowIndex].starts_at), at).replace(/^in /, '') + ' until your next meeting');
  else nowWords = escapeHtml('Now · nothing else on today');
  const nowRow = '<div class="rail-row rail-now"><span class="rail-time">' + escapeHtml(shortClock(at)) + '</span><span class="rail-dot now-dot" aria-hidden="true"></span><span class="rail-text">' + nowWords + '</span></div>';
  today.forEach((m, i) => {
    if (i === nowIndex) rows.push(nowRow);
    const meta = [];
    const rec = recurrenceFor(m.id);
    if (rec) meta.push(rec);
    const names = attendeeNames(m.attendees);
    if (names.length) meta.push(names[0] + (names.length > 1 ? ' +' + (names.length - 1) : ''));
    const app = meetingApp(m.conference_url);
    if (app) meta.push(app.name);
    const title = m.title || 'Untitled meeting';
    rows.push(
      '<button type="button" class="rail-row agenda-row" data-id="' + escapeHtml(m.id) + '" aria-label="' + escapeHtml('Open ' + title) + '" data-verbatim-attrs>' +
      '<span class="rail-time">' + escapeHtml(shortClock(timeMs(m.starts_at))) + '</span><span class="rail-dot" aria-hidden="true"></span>' +
      '<span class="rail-text">' + verb(title, 'rail-title') + verb(meta.join(' · '), 'rail-meta') + '</span></button>',
    );
  });
  if (nowIndex >= today.length) rows.push(nowRow);
  const gone = nowIndex === 0 && today.length > 0;
  const count = today.length ? today.length + (today.length === 1 ? ' meeting' : ' meetings') : 'No meetings';
  let laterHtml = '';
  if (later.length) {
    let lastDay = null;
    laterHtml = '<div class="divider"></div><div class="later-list">' + later.map((m) => {
      const day = m.starts_at ? dayLabelFuture(m.starts_at, at) : 'Later';
      const show = day !== lastDay;
      lastDay = day;
      const title = m.title || 'Untitled meeting';
      const s = timeMs(m.starts_at);
      return '<button type="button" class="later-row agenda-row" data-id="' + escapeHtml(m.id) + '" aria-label="' + escapeHtml('Open ' + title) + '" data-verbatim-attrs><span class="later-day">' + (show ? escapeHtml(day) : '') + '</span>' +
        verb(title, 'later-title') + '<span class="later-time">' + (Number.isNaN(s) ? '' : escapeHtml(clockLabel(s))) + '</span></button>';
    }).join('') + '</div>';
  }
  let weekHtml = '';
  if (week && typeof week.line === 'string' && week.line.trim() && isHttpUrl(week.url)) {
    weekHtml = '<a class="week-line" href="' + escapeHtml(week.url.trim()) + '" aria-label="' + escapeHtml('Your week: ' + week.line.trim() + '. Open your week') + '"><span class="week-label">Your week</span><span class="week-text">' + escapeHtml(week.line.trim()) + '</span><span class="week-open">Open →</span></a>';
  }
  return '<div class="pane-head"><h2 class="pane-title">Today</h2><span class="pane-count">' + count + '</span></div>' +
    '<div class="home-rail' + (gone ? ' rail-gone' : '') + '">' + rows.join('') + '</div>' + laterHtml + weekHtml;
}

function paintHomeAgenda(feed) {
  if (!ensureHomeFrame()) return;
  const meetings = Array.isArray(feed.meetings) ? feed.meetings.filter((m) => m && typeof m === 'object') : [];
  homeAgenda = { meetings, week: feed.week || null };
  const shown = meetings.slice(0, HOME_AGENDA_MAX);
  const hero = document.getElementById('home-hero');
  hero.classList.toggle('hero-is-empty', !shown.length);
  hero.innerHTML = heroHtml(shown[0] || null);
  document.getElementById('home-today').innerHTML = todayHtml(shown, feed.week);
  document.getElementById('home-row-top').hidden = false;
}

function recentEmptyHtml() {
  if (onMobile()) {
    return '<p class="empty-line">No meetings yet. In your next meeting, tap <b>Record</b>. Jot a few notes if you like; tolm writes up the rest.</p>';
  }
  let html = '<p class="empty-line">No meetings yet. On your next call, press <b>Join</b> on the meeting above — or ' + '⌥Space' + ', then <b>Record</b>. Jot a few notes if you like; tolm writes up the rest.';
  if (typeof granolaImportAvailable !== 'undefined' && granolaImportAvailable) html += ' Used Granola before? <button type="button" class="link-btn" data-granola-import>Import from Granola</button>';
  return html + '</p>';
}

function renderHomeRecent() {
  if (!homeStreamLoaded || !ensureHomeFrame()) return;
  const box = document.getElementById('home-recent');
  document.querySelectorAll('[data-home-scope]').forEach((b) => b.setAttribute('aria-pressed', b.getAttribute('data-home-scope') === homeScope ? 'true' : 'false'));
  const past = (homeTimelineItems || []).filter((t) => t && !t.upcoming);
  if (!past.length) {
    box.innerHTML = recentEmptyHtml();
    box.querySelectorAll('[data-granola-import]').forEach((el) => typeof openGranolaImport === 'function' && el.addEventListener('click', openGranolaImport));
    return;
  }
  const shown = past.filter((t) => !homeScope || audienceOf(t) === homeScope).slice(0, HOME_RECENT_MAX);
  if (!shown.length) {
    box.innerHTML = '<p class="empty-line">No recent meetings ' + escapeHtml(homeScope) + ' yet. <button type="button" class="link-btn" data-home-scope="' + escapeHtml(homeScope) + '">Show all</button></p>';
    return;
  }
  box.innerHTML = timelineRowsHtml(shown, { when: 'date' });
}

function setHomeScope(scope) {
  homeScope = scope === homeScope || (scope !== 'private' && scope !== 'shared') ? '' : scope;
  renderHomeRecent();
}

function owedDueLine(a, now) {
  if (!a.due_at) return { text: 'No due date' + (a.meeting_title ? ' · ' + a.meeting_title : ''), late: false };
  if (dueEndMs(a.due_at) < now) return { text: 'Overdue · was due ' + formatDue(a.due_at), late: true };
  return { text: 'Due ' + formatDue(a.due_at), late: false };
}

function renderHomeOwed() {
  if (!ensureHomeFrame()) return;
  const box = document.getElementById('home-owed');
  const focus = owedFocusSpot(box);
  paintHomeOwed(box);
  // The keyboard stays in the list: on the same control of the same item,
  // else (the item was ticked off) on the next item's check box.
  if (focus) {
    const find = (id, sel) => box.querySelector('.owed-row[data-ai-id="' + cssAttr(id) + '"] ' + sel);
    const again = find(focus.id, focus.own) || focus.near.map((id) => find(id, '.ai-check')).find(Boolean);
    if (again) again.focus({ preventScroll: true });
  }
}

function owedFocusSpot(box) {
  const el = document.activeElement;
  const row = el && box && box.contains(el) ? el.closest('.owed-row[data-ai-id]') : null;
  if (!row) return null;
  const ids = Array.from(box.querySelectorAll('.owed-row[data-ai-id]'), (r) => r.getAttribute('data-ai-id'));
  const i = ids.indexOf(row.getAttribute('data-ai-id'));
  return { id: ids[i], own: el.matches('.owed-open') ? '.owed-open' : '.ai-check', near: ids.slice(i + 1).concat(ids.slice(0, i).reverse()) };
}

function paintHomeOwed(box) {
  const all = document.getElementById('home-owed-all');
  if (!Array.isArray(homeOwedItems)) {
    box.innerHTML = '';
    if (all) all.hidden = true;
    return;
  }
  const open = homeOwedItems.filter((a) => a && a.status !== 'done');
  if (all) {
    all.hidden = !open.length;
    all.textContent = 'All ' + open.length;
  }
  if (!open.length) {
    box.innerHTML = '<p class="empty-line">Nothing owed by you. Everything you committed to is done.</p>';
    return;
  }
  const now = Date.now();
  const sorted = open
    .map((a, i) => ({ a, i, k: dueEndMs(a.due_at) }))
    .sort((x, y) => (x.k === y.k ? x.i - y.i : x.k < y.k ? -1 : 1))
    .slice(0, HOME_OWED_MAX)
    .map((x) => x.a);
  box.innerHTML = sorted
    .map((a) => {
      const due = owedDueLine(a, now);
      const readable = a.meeting_id !== undefined && a.meeting_id !== null && a.meeting_readable;
      const text = plainBody(a);
      // The text of a row whose meeting opens is a button of its own beside
      // the check box, so the keyboard reaches it and no control nests.
      const inner = '<span class="owed-text" data-verbatim>' + escapeHtml(text) + '</span><span class="owed-due' + (due.late ? ' due-late' : '') + '">' + escapeHtml(due.text) + '</span>';
      return (
        '<div class="owed-row ai-row"' + (readable ? ' data-meeting="' + escapeHtml(a.meeting_id) + '"' : '') + ' data-ai-id="' + escapeHtml(a.id) + '">' +
        '<button type="button" class="ai-check" role="checkbox" aria-checked="false" data-ai-id="' + escapeHtml(a.id) + '" aria-label="' + escapeHtml(text) + '" data-verbatim-attrs></button>' +
        (readable ? '<button type="button" class="owed-body owed-open">' + inner + '<span class="sr-only"> · Open its meeting</span></button>' : '<div class="owed-body">' + inner + '</div>') + '</div>'
      );
    })
    .join('');
}

function renderHomeNudges(list) {
  const el = document.getElementById('home-nudge');
  if (!el) return;
  const nudges = (Array.isArray(list) ? list : []).filter((n) => n && typeof n === 'object');
  if (!nudges.length) {
    el.hidden = true;
    el.innerHTML = '';
    return;
  }
  const n = nudges.length;
  const first = typeof nudges[0].body === 'string' && nudges[0].body ? nudges[0].body : n + (n === 1 ? ' commitment need your attention' : ' commitments need your attention');
  el.innerHTML = '<span class="nudge-dot" aria-hidden="true"></span><span class="nudge-text">' + escapeHtml(first) + (n > 1 ? ' +' + (n - 1) + ' more' : '') + '</span><span class="nudge-go">Review →</span>';
  el.hidden = false;
}

async function homeRead(segments) {
  return apiGetJson(segments);
}

async function refreshHome() {
  const token = getToken();
  if (!token) return;
  try {
    renderHomeGreeting();
    ensureHomeFrame();
    const seq = ++homeRefreshSeq;
    const stale = () => getToken() !== token || seq !== homeRefreshSeq;
    const [timeline, items, brief, nudges] = await Promise.all([homeRead(['timeline']), homeRead(['action-items']), homeRead(['brief']), homeRead(['nudges'])]);
    if (stale()) return;
    if (timeline && Array.isArray(timeline.items)) homeTimelineItems = timeline.items.filter((t) => t && typeof t === 'object');
    if (items && Array.isArray(items.action_items)) {
      homeOwedItems = items.action_items.filter((a) => a && a.status !== 'dropped');
      setNavCount('actions', homeOwedItems.filter((a) => a.status !== 'done').length);
      renderHomeOwed();
    }
    if (brief && typeof brief === 'object') {
      paintHomeAgenda(brief);
      callIf('pushTrayAgenda', Array.isArray(brief.meetings) ? brief.meetings : [], brief.more || 0);
    }
    if (timeline && Array.isArray(timeline.items)) {
      homeStreamLoaded = true;
      renderHomeRecent();
    } else if (!homeStreamLoaded) {
      renderLoadFailure(document.getElementById('home-recent'), 'your meetings', refreshHome);
    }
    if (nudges && Array.isArray(nudges.nudges)) renderHomeNudges(nudges.nudges);
    callIf('refreshSorvels');
  } catch (err) {
    console.error(err);
  }
}

// Sign-out marks the stream unread; the member reset empties the snapshots.
function resetHomeStream() {
  homeStreamLoaded = false;
  homeScope = '';
  homeAgenda = null;
  homeRefreshSeq += 1;
  const body = homeBody();
  if (body) body.innerHTML = '';
}

function clearMeetingsSpaceAndFilter() {
  callIf('leaveCaptureSpace');
  if (typeof captureRecorded !== 'undefined') captureRecorded = 'all';
}

// Join on Home's hero (or a row's Join): the call opens, then the notes
// follow. Whether a recording may start is recordIntoMeeting's to decide
// (a capture already running, the composer), so nothing is gated here.
async function joinFromRow(btn) {
  if (!btn) return;
  const id = btn.getAttribute('data-id') || '';
  const url = btn.getAttribute('data-url') || '';
  const title = btn.getAttribute('data-title') || '';
  const ends = btn.getAttribute('data-ends') || '';
  if (url) await openCallLink(url);
  if (onMobile() && url) return;
  const record = () => {
    if (id) return callIf('recordIntoMeeting', id, title, url, { fromJoin: !!url });
    if (typeof openEditor === 'function') {
      const opened = openEditor('meeting', true);
      const field = document.getElementById('rec-title');
      if (opened && field) field.value = title;
      // Refused (an unsaved take, a recording already on): the call app is
      // in front of the page's toast, so the desktop says it.
      if (!opened && url) invoke('notify_record_failed', { meetingId: '', title }).catch(() => {});
      return opened;
    }
    return undefined;
  };
  if (btn.getAttribute('data-notetaker') === '1') {
    // Recording over the service's own notetaker happens only after a yes.
    if (typeof askBeforeRecordingJoined !== 'function') return;
    // The question closes with the meeting, as the tray's agenda has it.
    const agenda = callIf('trayAgendaMeetings');
    const lists = [Array.isArray(agenda) ? agenda : [], homeAgenda && Array.isArray(homeAgenda.meetings) ? homeAgenda.meetings : []];
    const inTray = id ? lists.map((l) => l.find((m) => m && String(m.id) === id)).find(Boolean) : null;
    return askBeforeRecordingJoined({ meetingId: id, title, endsAt: inTray && inTray.ends_at ? inTray.ends_at : ends }, record);
  }
  return record();
}

registerView('home', {
  show: () => refreshHome(),
  reset: () => resetHomeStream(),
  clickRank: 30,
  click: (t) => {
    const scope = t.closest('[data-home-scope]');
    if (scope) return setHomeScope(scope.getAttribute('data-home-scope')), true;
    const go = t.closest('[data-home-goto]');
    if (go) {
      const view = go.getAttribute('data-home-goto');
      if (view === 'meetings') clearMeetingsSpaceAndFilter();
      switchView(view);
      return true;
    }
    if (t.closest('.nudge')) return switchView('actions'), true;
    return false;
  },
});
