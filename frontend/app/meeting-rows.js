'use strict';
// What every meetings surface shares: the row drawn from a timeline item,
// whether a meeting has ended or was recorded, day labels, the audience
// words (who can read a meeting), and which call app a join link opens.

const ICON_PATHS = {
  wave: '<path d="M4 12h2M8 8v8M12 5v14M16 8v8M20 12h-2"/>',
  calendar: '<rect x="4" y="5" width="16" height="15" rx="3"/><path d="M4 10h16M9 3v4M15 3v4"/>',
  pen: '<path d="M5 19l1-4L16 5l3 3L9 18z"/><path d="M14 7l3 3"/>',
  repeat: '<path d="M5 11V9a3 3 0 0 1 3-3h10M15 3l3 3-3 3M19 13v2a3 3 0 0 1-3 3H6M9 21l-3-3 3-3"/>',
  video: '<rect x="3.5" y="6.5" width="12" height="11" rx="3"/><path d="M15.5 10.5l5-3v9l-5-3"/>',
  sparkle: '<path d="M12 3.5l1.7 4.8 4.8 1.7-4.8 1.7L12 16.5l-1.7-4.8L5.5 10l4.8-1.7z"/>',
  lock: '<rect x="5" y="10.5" width="14" height="10" rx="2.5"/><path d="M8 10.5V8a4 4 0 0 1 8 0v2.5"/>',
  people: '<circle cx="9" cy="9" r="3.2"/><path d="M3.5 19a5.5 5.5 0 0 1 11 0M15.5 6.3a3 3 0 0 1 0 5.6M17 14a5 5 0 0 1 3.5 5"/>',
  mic: '<rect x="9" y="3.5" width="6" height="11" rx="3"/><path d="M6 11.5a6 6 0 0 0 12 0M12 17.5v3"/>',
  merge: '<path d="M7 4v5a5 5 0 0 0 5 5h5M14 11l3 3-3 3M7 20v-4"/>',
  folder: '<path d="M3.5 7.5a2 2 0 0 1 2-2h4l2 2h7a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z"/>',
  mail: '<rect x="3.5" y="5.5" width="17" height="13" rx="2.5"/><path d="M4 7l8 6 8-6"/>',
  link: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
  check: '<path d="M6 12.5l4 4 8-9"/>',
  share: '<path d="M12 15V4M8 8l4-4 4 4M6 12v6a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2v-6"/>',
  arrow: '<path d="M5 12h14M13 6l6 6-6 6"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
};

function iconSvg(name, cls) {
  return '<svg class="i' + (cls ? ' ' + cls : '') + '" viewBox="0 0 24 24" aria-hidden="true">' + (ICON_PATHS[name] || '') + '</svg>';
}

// Text someone else wrote: escaped, and kept out of the platform wording
// layer (a title saying "this Mac" is the member's, not ours to reword).
function verb(text, cls) {
  return '<span' + (cls ? ' class="' + cls + '"' : '') + ' data-verbatim>' + escapeHtml(text) + '</span>';
}

function isHttpUrl(u) {
  return typeof u === 'string' && /^https?:\/\//i.test(u.trim());
}

// ---- meeting state ----

const RECORDED_STATUSES = ['queued', 'running', 'failed', 'held', 'skipped', 'nothing_heard', 'catching_up'];
const ENDED_STATUSES = ['completed', 'cancelled', 'missed'];
const NO_LENGTH_MS = 60 * 60 * 1000;
const JOIN_SOON_MS = 10 * 60 * 1000;

function personName(a) {
  if (typeof a === 'string') return a;
  if (!a || typeof a !== 'object') return '';
  if (typeof a.name === 'string' && a.name) return a.name;
  if (typeof a.email === 'string' && a.email) return a.email;
  return '';
}

function timeMs(iso) {
  if (iso === null || iso === undefined || iso === '') return NaN;
  const t = new Date(iso).getTime();
  return Number.isNaN(t) ? NaN : t;
}

function hasEnded(item, now) {
  const at = now === undefined ? Date.now() : now;
  if (!item) return true;
  if (item.upcoming) return false;
  if (ENDED_STATUSES.includes(item.status)) return true;
  let end = timeMs(item.ends_at);
  if (Number.isNaN(end)) return true;
  const start = timeMs(item.captured_at);
  if (!Number.isNaN(start) && end <= start) end = start + NO_LENGTH_MS;
  return at >= end;
}

function isForwardLane(it) {
  return !!(it && (it.upcoming || it.today));
}

function isRecorded(n) {
  return !!(n && (n.pending || n.has_summary || n.has_capture === true || RECORDED_STATUSES.includes(n.summary_status)));
}

// The status line as trusted markup, and whether the row counts as not captured.
function rowStatus(n, now) {
  if (n.pending) return { html: 'Writing it up…', notCaptured: false };
  if (n.upcoming) return { html: 'Upcoming', notCaptured: false };
  if (n.has_summary) return { html: '<span class="st-mint">' + iconSvg('check', 'st-tick') + 'Summarised</span>', notCaptured: false };
  switch (n.summary_status) {
    case 'queued':
    case 'running':
      return { html: 'Writing your notes…', notCaptured: false };
    case 'failed':
      return { html: '<span class="st-amber">Notes didn’t finish — open to try again</span>', notCaptured: false };
    case 'held':
      return { html: 'Waiting on organizer review', notCaptured: false };
    case 'skipped':
      return { html: 'Nothing to summarise', notCaptured: false };
    case 'nothing_heard':
      return { html: 'Nothing was heard', notCaptured: false };
    case 'catching_up':
      return { html: 'Finishing the transcript', notCaptured: false };
    default:
      break;
  }
  if (!hasEnded(n, now)) return { html: '<span class="st-coral"><span class="st-dot" aria-hidden="true"></span>On now</span>', notCaptured: false };
  if (n.has_capture === true) return { html: 'Captured', notCaptured: false };
  if (n.has_capture === false) return { html: '', notCaptured: true };
  return { html: 'No notes yet', notCaptured: false };
}

function sameLocalDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function shortDayLabel(d) {
  return dateFormat('shortday', { weekday: 'short', day: 'numeric', month: 'short' }).format(d);
}

function dayLabel(iso, now) {
  const t = timeMs(iso);
  if (Number.isNaN(t)) return 'Earlier';
  const d = new Date(t);
  const today = now ? new Date(now) : new Date();
  if (sameLocalDay(d, today)) return 'Today';
  const y = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameLocalDay(d, y)) return 'Yesterday';
  return shortDayLabel(d);
}

function dayLabelFuture(iso, now) {
  const t = timeMs(iso);
  if (Number.isNaN(t)) return 'Upcoming';
  const d = new Date(t);
  const today = now ? new Date(now) : new Date();
  if (sameLocalDay(d, today)) return 'Today';
  const tm = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1);
  if (sameLocalDay(d, tm)) return 'Tomorrow';
  return shortDayLabel(d);
}

function seriesChipHtml(label) {
  if (!label) return '';
  return '<span class="chip chip-plum series-chip" title="' + escapeHtml(label) + '">' + iconSvg('repeat') + escapeHtml(label) + '</span>';
}

function openCountSource() {
  if (typeof homeOwedItems !== 'undefined' && Array.isArray(homeOwedItems)) return homeOwedItems;
  if (typeof actionItemsLoaded !== 'undefined' && actionItemsLoaded && Array.isArray(actionItemsCache)) return actionItemsCache;
  return null;
}

// Open items per meeting, counted once for a whole repaint.
function openCounts() {
  const counts = new Map();
  for (const a of openCountSource() || []) {
    if (!a || a.status === 'done') continue;
    const key = String(a.meeting_id);
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  return counts;
}

// Open items of a meeting in the page's action-item snapshot.
function openCountFor(id) {
  return openCounts().get(String(id)) || 0;
}

function rowTileHtml(n, notCaptured, ended) {
  if (isRecorded(n)) return '<span class="row-tile tile-rec" aria-hidden="true">' + iconSvg('wave') + '</span>';
  if (notCaptured) return '<span class="row-tile tile-hollow tile-faint" aria-hidden="true">' + iconSvg('calendar') + '</span>';
  if (!ended) return '<span class="row-tile tile-hollow" aria-hidden="true">' + iconSvg('calendar') + '</span>';
  return '<span class="row-tile tile-plain" aria-hidden="true">' + iconSvg(n.kind === 'meeting' ? 'calendar' : 'pen') + '</span>';
}

function rowWhen(n, when) {
  const t = timeMs(n.captured_at);
  if (Number.isNaN(t)) return '';
  if (when === 'time') return clockLabel(t);
  if (when === 'date') {
    const label = dayLabel(n.captured_at);
    return label === 'Today' ? clockLabel(t) : label;
  }
  return formatTime(n.captured_at);
}

function rowCanJoin(n) {
  const joinable = typeof n.joinable === 'boolean' ? n.joinable : !!n.upcoming;
  return joinable && isHttpUrl(n.conference_url);
}

function timelineRowHtml(n, o, now) {
  const at = now === undefined ? Date.now() : now;
  const st = rowStatus(n, at);
  const ended = hasEnded(n, at);
  const names = (Array.isArray(n.attendees) ? n.attendees : []).map(personName).filter(Boolean);
  let sub;
  if (o.stack) {
    const faces = names.slice(0, 4).map((nm) => faceHtml(null, nm, 'av av-stack')).join('');
    sub = (names.length ? '<span class="av-stackrow" title="' + escapeHtml(names.join(', ')) + '" data-verbatim>' + faces + '</span>' : '') + (st.html ? '<span class="row-st">' + st.html + '</span>' : '');
  } else {
    let nameText = names.slice(0, 3).join(' · ');
    if (names.length > 3) nameText += ' +' + (names.length - 3);
    const bits = [];
    if (nameText) bits.push(verb(nameText));
    if (st.html) bits.push(st.html);
    const face = names.length ? faceHtml(n.partner_avatar_url, names[0], 'av av-row') : '';
    sub = face + '<span class="row-subtext">' + bits.join(' · ') + '</span>';
  }
  const title = n.title || 'Untitled meeting';
  const series = (n.is_recurring || n.recurrence) && n.recurrence ? seriesChipHtml(n.recurrence) : '';
  let join = '';
  if (rowCanJoin(n)) {
    const start = timeMs(n.captured_at);
    const soon = !Number.isNaN(start) && at >= start - JOIN_SOON_MS;
    join =
      '<a class="row-join' + (soon ? ' is-now' : '') + '" href="' + escapeHtml(n.conference_url.trim()) + '" title="' + escapeHtml(joinTitle(n.conference_url, 'Join the call')) + '">' +
      '<span class="join-chip">' + joinMarkHtml(n.conference_url, iconSvg('video')) + '</span>Join</a>';
  }
  const count = typeof n.open_count === 'number' ? n.open_count : (o.counts ? o.counts.get(String(n.id)) || 0 : openCountFor(n.id));
  const open = count ? '<span class="chip chip-amber open-chip">' + count + ' open</span>' : '';
  const menu = typeof o.menu === 'function' ? o.menu(n) || '' : '';
  const recap = isHttpUrl(n.recap_url) ? n.recap_url.trim() : '';
  const cls = 'note-row' + (n.pending ? ' pending' : '') + (st.notCaptured ? ' not-captured' : '');
  let attrs = ' data-id="' + escapeHtml(n.id) + '" data-kind="' + (n.kind === 'meeting' ? 'meeting' : 'note') + '"';
  if (recap) attrs += ' data-recap-url="' + escapeHtml(recap) + '"';
  if (!n.pending) {
    const name = (recap ? 'Open the recap of ' : 'Open ') + title + (st.notCaptured ? ', not recorded' : '');
    attrs += ' tabindex="0" role="button" aria-label="' + escapeHtml(name) + '" data-verbatim-attrs';
  }
  return (
    '<div class="' + cls + '"' + attrs + '>' + rowTileHtml(n, st.notCaptured, ended) +
    '<div class="row-body"><div class="row-title">' + verb(title, 'row-title-text') + series + '</div>' +
    '<div class="row-sub">' + sub + '</div></div>' +
    '<div class="row-right">' + join + '<div class="row-when"><span class="row-time">' + escapeHtml(rowWhen(n, o.when)) + '</span>' + open + '</div>' + menu + '</div></div>'
  );
}

// The key to the row tiles, where a list mixes recorded and unrecorded meetings.
function recordedLegendHtml(cls) {
  return (
    '<span class="rec-legend' + (cls ? ' ' + cls : '') + '">' +
    '<span class="rec-legend-item"><span class="row-tile tile-rec mini" aria-hidden="true">' + iconSvg('wave') + '</span>Recorded</span>' +
    '<span class="rec-legend-item"><span class="row-tile tile-hollow tile-faint mini" aria-hidden="true">' + iconSvg('calendar') + '</span>Not recorded</span></span>'
  );
}

function timelineRowsHtml(rows, options) {
  const o = Object.assign({ when: 'datetime' }, options || {});
  if (!o.counts) o.counts = openCounts();
  const now = Date.now();
  return '<div class="notes-list">' + (rows || []).map((n) => timelineRowHtml(n, o, now)).join('') + '</div>';
}

function dayGroupsHtml(items, labelFn) {
  const groups = new Map();
  for (const it of items || []) {
    const label = labelFn(it.captured_at);
    if (!groups.has(label)) groups.set(label, []);
    groups.get(label).push(it);
  }
  let out = '';
  const counts = openCounts();
  for (const [label, rows] of groups) out += '<h3 class="day-head">' + escapeHtml(label) + '</h3>' + timelineRowsHtml(rows, { when: 'time', counts });
  return out;
}

// A row click: a recap-link row leaves for the browser, anything else opens.
function openNoteRow(row) {
  if (!row || row.classList.contains('pending')) return;
  const recap = row.getAttribute('data-recap-url');
  if (recap) return openExternal(recap);
  const id = row.getAttribute('data-id') || row.getAttribute('data-open-meeting');
  if (id) openCapture(id);
}

// ---- audience words ----

const TOLM_MEETINGS_AUDIENCE_COPY = {
  version: 6,
  copy: {
    'audience.private': 'Private · only you',
    'audience.private.short': 'Private',
    'audience.shared.short': 'Shared',
    'audience.shared.alone': 'Shared · just you so far',
    'audience.shared.one': 'Shared · you and {name}',
    'audience.shared.two': 'Shared · you, {a} and {b}',
    'audience.shared.many': { one: 'Shared · you and 1 other', other: 'Shared · you and {n} others' },
    'audience.everyone': 'Everyone in {workspace}',
    'audience.everyone.short': 'Everyone',
    'who.title': 'Who can see this',
    'who.notes': 'Your typed notes are only ever yours.',
    'who.everyone': 'Plus everyone in {workspace}',
    'who.you': 'You',
    'who.only_you': 'Only you',
    'who.link.workspace': 'Anyone in {workspace} with the recap link',
    'who.link.invited': 'People invited to the recap link',
    'who.link.public': 'Anyone with the recap link',
    'who.hiring': 'The hiring team',
    'filter.aria': 'Who can see it',
    'filter.all': 'All',
    'filter.private': 'Private',
    'filter.shared': 'Shared',
    'filter.everyone': 'Everyone',
    'space.private.sub': 'Only you',
    'space.shared.sub': 'You and people you choose',
    'space.workspace.sub': 'Everyone in {workspace}',
    'space.workspace.folder': '{workspace} folder',
    'folder.hint': "Folders sort meetings; they don't change who can see them.",
    'folder.note.private': 'Private meetings stay private in a shared folder.',
    'folder.note.shared': 'Only the people on a meeting can open it from here.',
    'folder.note.private_link': 'Opens through its recap link.',
    'folder.note.recap': 'Readable through its recap link.',
    'folder.private_meeting': 'Still only you can read it; the folder just keeps it in order.',
    'merge.title': 'Merge into a shared meeting',
    'merge.none': 'No shared meetings to merge into yet. A meeting has to be on your calendar, or shared with the people on it, before you can merge a private recording into it.',
    'merge.description': 'Copies this recording onto the shared meeting you pick and re-summarises it, handy when the tolm bot missed the call or you logged it twice. Your private copy stays here.',
    'merge.target': 'Merge into',
    'merge.confirm': {
      one: '1 person on this meeting will be able to read your transcript. Your typed notes stay private.',
      other: '{n} people on this meeting will be able to read your transcript. Your typed notes stay private.',
    },
    'merge.confirm.alone': 'No one else is on this meeting yet, so only you can read your transcript there. Your typed notes stay private.',
    'merge.confirm.everyone': 'Everyone in {workspace} will be able to read your transcript. Your typed notes stay private.',
    'promote.title': 'Share with the people on this meeting?',
    'promote.body': 'The people on this meeting will be able to read its recap and transcript. Your typed notes stay private.',
    'promote.action': 'Share',
    'promote.button': 'Share with the people on this meeting',
    'assign.private': {
      one: 'This meeting is private, so its action items stay with you. Share it with the 1 other person on it to assign items to them.',
      other: 'This meeting is private, so its action items stay with you. Share it with the {n} other people on it to assign items to them.',
    },
    'assign.private.alone': 'This meeting is private, so its action items stay with you.',
    'assign.private.merged': 'This private copy is merged into a shared meeting. Assign its action items there.',
    'attach.title': 'Record into this shared meeting?',
    'attach.action': 'Record',
    'everyone.action': 'Share with {workspace}',
    'everyone.confirm': {
      one: "Everyone in {workspace} (1 person) will be able to read this meeting's recap and transcript. Typed notes stay private.",
      other: "Everyone in {workspace} ({n} people) will be able to read this meeting's recap and transcript. Typed notes stay private.",
    },
    'everyone.stop': 'Stop sharing with {workspace}',
    'everyone.shared': 'Everyone in {workspace} can read this meeting now.',
    'everyone.stopped': 'Only the people on this meeting can read it now.',
    'share.who': 'Who can open it',
    'meetings.sub': 'Everything you’ve captured. Private stays yours; workspace meetings can be shared.',
    'record.live.notice': 'Live recipes share their answers with the people on this meeting.',
    firstrun: 'Private meetings stay yours. Shared ones reach the people on them.',
  },
};
let audienceCopy = TOLM_MEETINGS_AUDIENCE_COPY.copy;
let audienceWorkspace = '';

function placeholdersOf(text) {
  const texts = typeof text === 'string' ? [text] : text && typeof text === 'object' ? [text.one, text.other] : [];
  const out = new Set();
  for (const t of texts) if (typeof t === 'string') for (const m of t.matchAll(/\{(\w+)\}/g)) out.add(m[1]);
  return out;
}

function validCopyText(v) {
  return typeof v === 'string' || (v && typeof v === 'object' && (typeof v.other === 'string' || typeof v.one === 'string'));
}

// The served words win when at least as new; a served text that needs a
// placeholder the built-in one lacks would be left unfilled, so it is not taken.
function mergeAudienceCopy(served) {
  const built = TOLM_MEETINGS_AUDIENCE_COPY;
  if (!served || !Number.isInteger(served.version) || served.version < built.version || !served.copy || typeof served.copy !== 'object') return built.copy;
  const out = Object.assign({}, built.copy);
  for (const [k, v] of Object.entries(served.copy)) {
    if (!validCopyText(v)) continue;
    const mine = built.copy[k];
    if (mine !== undefined) {
      const allowed = placeholdersOf(mine);
      if ([...placeholdersOf(v)].some((p) => !allowed.has(p))) continue;
    }
    out[k] = v;
  }
  return out;
}

async function loadAudienceCopy() {
  const token = getToken();
  if (!token) return;
  try {
    const res = await apiCall('GET', ['meetings', 'audience-copy']);
    if (!res.ok || getToken() !== token) return;
    const body = await res.json();
    if (getToken() !== token || !body || typeof body !== 'object') return;
    audienceWorkspace = typeof body.workspace === 'string' ? body.workspace : '';
    audienceCopy = mergeAudienceCopy(body);
    paintAudienceWords(document);
    callIf('paintSpaceSub');
  } catch (_) {}
}

function resetAudienceCopy() {
  audienceCopy = TOLM_MEETINGS_AUDIENCE_COPY.copy;
  audienceWorkspace = '';
}

function audienceT(key, values) {
  let v = audienceCopy[key];
  if (v === undefined) v = TOLM_MEETINGS_AUDIENCE_COPY.copy[key];
  if (v === undefined) return key;
  const vals = values || {};
  if (v && typeof v === 'object') v = vals.n === 1 && typeof v.one === 'string' ? v.one : v.other || v.one || '';
  return String(v).replace(/\{(\w+)\}/g, (m, name) => {
    if (name === 'workspace') return audienceWorkspace || 'your workspace';
    if (Object.prototype.hasOwnProperty.call(vals, name)) return String(vals[name]);
    return m;
  });
}

function paintAudienceWords(root) {
  (root || document).querySelectorAll('[data-audience-copy]').forEach((el) => {
    el.textContent = audienceT(el.getAttribute('data-audience-copy'));
  });
}

function audienceLabel(rec) {
  if (rec && rec.readers && typeof rec.readers.label === 'string' && rec.readers.label) return rec.readers.label;
  return audienceT(rec && rec.visibility === 'private' ? 'audience.private' : 'audience.shared.short');
}

function audienceOf(rec) {
  if (!rec) return 'private';
  const a = rec.readers && rec.readers.audience;
  if (a === 'private' || a === 'shared' || a === 'everyone') return a;
  if (typeof rec.visibility === 'string' && rec.visibility) return rec.visibility === 'private' ? 'private' : 'shared';
  return rec.kind === 'meeting' ? 'shared' : 'private';
}

function audienceOthers(rec) {
  const c = rec && rec.readers && rec.readers.count;
  return typeof c === 'number' && c > 0 ? c - 1 : 0;
}

function readerExtras(rec) {
  const x = rec && rec.readers && rec.readers.extra;
  return Array.isArray(x) ? x.filter((l) => typeof l === 'string' && l.trim()).map((l) => l.trim()) : [];
}

function audienceConfirm(rec) {
  const extras = readerExtras(rec);
  if (audienceOf(rec) === 'everyone') {
    const said = audienceT('who.everyone');
    return [audienceT('merge.confirm.everyone')].concat(extras.filter((l) => l !== said)).join(' ');
  }
  const n = audienceOthers(rec);
  if (!n && extras.length) return extras.concat([audienceT('who.notes')]).join(' ');
  const first = n ? audienceT('merge.confirm', { n }) : audienceT('merge.confirm.alone');
  return [first].concat(extras).join(' ');
}

function whoCanSeeHtml(rec) {
  const r = rec && rec.readers;
  if (!r || !Array.isArray(r.people)) return '';
  const lines = r.people
    .map((p) => '<li class="who-line' + (p && p.is_me ? ' who-me' : '') + '" data-verbatim>' + escapeHtml(personName(p)) + '</li>')
    .join('');
  const extras = readerExtras(rec).map((l) => '<p class="who-extra">' + escapeHtml(l) + '</p>').join('');
  const notes = typeof r.notes === 'string' && r.notes ? r.notes : audienceT('who.notes');
  return (
    '<div class="who-title">' + escapeHtml(typeof r.title === 'string' && r.title ? r.title : audienceT('who.title')) + '</div>' +
    '<ul class="who-list">' + lines + '</ul>' + extras + '<p class="who-notes">' + escapeHtml(notes) + '</p>'
  );
}

// ---- call apps ----

const MEETING_APPS = [
  { key: 'zoom', name: 'Zoom', test: (h) => /(^|\.)zoom\.us$/.test(h) || /(^|\.)zoomgov\.com$/.test(h) },
  { key: 'meet', name: 'Google Meet', test: (h) => h === 'meet.google.com' },
  { key: 'teams', name: 'Microsoft Teams', test: (h) => /(^|\.)teams\.microsoft\.com$/.test(h) || h === 'teams.live.com' },
  { key: 'slack', name: 'Slack', test: (h, p) => /(^|\.)slack\.com$/.test(h) && p.startsWith('/huddle') },
  { key: 'webex', name: 'Webex', test: (h) => /(^|\.)webex\.com$/.test(h) },
];

function meetingApp(url) {
  let u;
  try {
    u = new URL(String(url || '').trim());
  } catch (_) {
    return null;
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return null;
  const host = u.hostname.toLowerCase();
  const app = MEETING_APPS.find((a) => a.test(host, u.pathname));
  return app ? { key: app.key, name: app.name } : null;
}

function joinMarkHtml(url, fallback) {
  const app = meetingApp(url);
  if (!app) return fallback || '';
  return '<img class="app-logo" src="meeting-apps/' + app.key + '.svg" alt="" aria-hidden="true">';
}

function joinTitle(url, fallback) {
  const app = meetingApp(url);
  return app ? 'Join on ' + app.name : fallback;
}

// The call opens in its own app when the native side can, else the browser.
async function openCallLink(url) {
  if (!isHttpUrl(url)) return;
  const link = url.trim();
  if (onMobile() || !isNative()) return openExternal(link);
  try {
    await invoke('open_call_link', { url: link });
  } catch (_) {
    openExternal(link);
  }
}

// The meeting rows of every list: a join button joins, a row opens its
// meeting.
registerView('meeting-rows', {
  clickRank: 10,
  click: (t) => {
    const join = t.closest('.js-join');
    if (join && join.closest('.agenda-row, .home-hero')) {
      joinFromRow(join);
      return true;
    }
    const row = t.closest('.agenda-row[data-id]');
    if (row) return openCapture(row.getAttribute('data-id')), true;
    const note = t.closest('.note-row');
    if (note) return openNoteRow(note), true;
    const open = t.closest('[data-open-meeting]');
    if (open) return openCapture(open.getAttribute('data-open-meeting')), true;
    return false;
  },
});
