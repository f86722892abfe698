// The tray's agenda feed: the cached upcoming meetings, the rows and the
// reminders derived from them every 30 s without the network, the brief's
// refreshes, the countdown title preference, Join's question and the answers
// to a noticed call.

const TRAY_MAX_ROWS = 10;
const TRAY_JOIN_SOON_MS = 10 * 60 * 1000;
const TRAY_NO_END_GRACE_MS = 2 * 60 * 1000;
const TRAY_MAX_LIVE_MS = 12 * 60 * 60 * 1000;
const JOIN_ASK_MS = 15 * 60 * 1000;
const JOIN_ASK_SUB = 'Record on this computer too?';
const JOIN_ASK_TAKE = 'Record too';
const CALL_IN_PROGRESS_WAIT_MS = 2 * 60 * 1000;
const CALL_IN_PROGRESS_EARLY_MS = 2 * 60 * 1000;
const MENU_BAR_MEETING_KEY = 'tolm.menuBarMeeting';
const TRAY_STALE_GAP_MS = 60 * 1000;
const JOIN_ASK_TOAST_MS = 60 * 1000;

let trayMeetings = [];
let trayServerMore = 0;
let trayAgendaLoaded = false;
let callInProgress = null;
let joinAsk = null;
let joinAskSeq = 0;
let lastStaleTrayRefresh = 0;
let joinAskToastTimer = null;

// The meeting apps the tray knows, by key, with the hosts their links use.
const TRAY_APP_NAMES = { zoom: 'Zoom', meet: 'Google Meet', teams: 'Microsoft Teams', slack: 'Slack', webex: 'Webex' };

function trayPush(cmd, args) {
  if (!isNative()) return Promise.resolve(null);
  return invoke(cmd, args).catch(() => null);
}

function parseMs(text) {
  if (typeof text !== 'string' || !text) return NaN;
  return Date.parse(text);
}

// The meeting app a link opens: the meetings views' recognition when it is
// there, else the link's host.
function trayMeetingApp(url) {
  if (typeof meetingApp === 'function') {
    const app = meetingApp(url);
    const key = app && typeof app === 'object' ? app.key : app;
    return typeof key === 'string' && TRAY_APP_NAMES[key] ? key : '';
  }
  let host = '';
  try {
    const u = new URL(String(url || '').trim());
    if (u.protocol !== 'https:' && u.protocol !== 'http:') return '';
    host = u.hostname.toLowerCase();
  } catch (_) {
    return '';
  }
  const under = (d) => host === d || host.endsWith('.' + d);
  if (under('zoom.us')) return 'zoom';
  if (host === 'meet.google.com') return 'meet';
  if (under('teams.microsoft.com') || host === 'teams.live.com') return 'teams';
  if (under('webex.com')) return 'webex';
  return '';
}

// The cached meetings, for the views that look a tray meeting up.
function trayAgendaMeetings() {
  return trayMeetings;
}

function trayEndOf(m, start) {
  const end = parseMs(m && m.ends_at);
  const stop = !isNaN(end) && end > start ? end : start + TRAY_NO_END_GRACE_MS;
  return Math.min(stop, start + TRAY_MAX_LIVE_MS);
}

function trayAgendaRows(now) {
  return trayMeetings.filter((m) => {
    const start = parseMs(m && m.starts_at);
    return !isNaN(start) && trayEndOf(m, start) > now;
  });
}

function trayCountdown(ms) {
  if (ms <= 30000) return 'now';
  const minutes = Math.round(ms / 60000);
  if (minutes < 60) return 'in ' + minutes + 'm';
  const h = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? 'in ' + h + 'h' : 'in ' + h + 'h ' + rest + 'm';
}

function trayTimeLeft(ms) {
  const minutes = Math.max(1, Math.round(ms / 60000));
  if (minutes < 60) return minutes + 'm left';
  const h = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? h + 'h left' : h + 'h ' + rest + 'm left';
}

function traySameDay(a, b) {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}

function trayGroupLabel(start, now, nextToday, end) {
  if (start <= now) return !isNaN(end) && end > now ? 'Now · ' + trayTimeLeft(end - now) : 'Now';
  if (traySameDay(start, now)) return start === nextToday ? 'Starts ' + trayCountdown(start - now) : 'Today';
  const tomorrow = new Date(now);
  tomorrow.setDate(tomorrow.getDate() + 1);
  if (traySameDay(start, tomorrow.getTime())) return 'Tomorrow';
  try {
    return new Date(start).toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
  } catch (_) {
    return '';
  }
}

function trayClock(ms) {
  return new Date(ms).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

function trayRowTime(m) {
  const start = parseMs(m && m.starts_at);
  if (isNaN(start)) return '';
  try {
    let text = trayClock(start);
    const end = parseMs(m.ends_at);
    if (!isNaN(end)) text += ' – ' + trayClock(end);
    return text;
  } catch (_) {
    return '';
  }
}

function meetingNotetakerOn(m) {
  return !!m && (m.notetaker === true || (!!m.actions && m.actions.notetaker_on === true));
}

function notetakerOnFor(id) {
  const m = trayMeetings.find((x) => x && String(x.id) === String(id));
  return meetingNotetakerOn(m);
}

function trayAgendaItems(now = Date.now()) {
  const rows = trayAgendaRows(now).slice(0, TRAY_MAX_ROWS);
  const starts = rows.map((m) => parseMs(m.starts_at));
  const later = starts.filter((t) => t > now);
  const next = later.length ? later[0] : NaN;
  const today = later.filter((t) => traySameDay(t, now));
  const nextToday = today.length ? today[0] : NaN;
  return rows.map((m, i) => {
    const t = starts[i];
    const end = parseMs(m.ends_at);
    const app = trayMeetingApp(m.conference_url);
    const title = typeof m.title === 'string' && m.title.trim() ? m.title.trim() : 'Untitled meeting';
    return {
      id: String(m.id),
      title,
      time: trayRowTime(m),
      group: trayGroupLabel(t, now, nextToday, end),
      app,
      join_url: app ? String(m.conference_url) : '',
      now: t <= now,
      next: t === next,
      soon: t > now && t - now <= TRAY_JOIN_SOON_MS,
      notetaker: meetingNotetakerOn(m),
    };
  });
}

function trayMoreCount(now = Date.now()) {
  const beyond = Math.max(0, trayAgendaRows(now).length - TRAY_MAX_ROWS);
  return beyond + (typeof trayServerMore === 'number' && trayServerMore > 0 ? trayServerMore : 0);
}

function reminderJoinUrl(link) {
  if (typeof link !== 'string') return '';
  const t = link.trim();
  return /^https?:\/\//i.test(t) ? t : '';
}

function reminderBody(link, notetaker) {
  const url = reminderJoinUrl(link);
  let text;
  if (!url) text = 'Starting now — open tolm to capture notes.';
  else {
    const app = trayMeetingApp(url);
    text = app ? 'Starting now on ' + TRAY_APP_NAMES[app] + '.' : 'Starting now.';
  }
  if (!url) return text;
  return text + (notetaker ? ' tolm’s notetaker is joining.' : ' Join and tolm starts recording.');
}

function meetingReminders() {
  const out = [];
  for (const m of trayMeetings) {
    if (!m || m.id == null || !m.starts_at) continue;
    const start = parseMs(m.starts_at);
    if (isNaN(start)) continue;
    const end = parseMs(m.ends_at);
    const title = typeof m.title === 'string' && m.title.trim() ? m.title.trim() : 'Your meeting';
    out.push({
      id: String(m.id),
      title,
      body: reminderBody(m.conference_url, meetingNotetakerOn(m)),
      starts_at_ms: start,
      ends_at_ms: isNaN(end) ? 0 : end,
      join_url: reminderJoinUrl(m.conference_url),
      notetaker: meetingNotetakerOn(m),
    });
  }
  return out;
}

function pushMeetingReminders() {
  return trayPush('set_meeting_reminders', { reminders: meetingReminders() });
}

// Every 30 s from the cache alone: the agenda, and the reminders too, so
// an offline member keeps both their reminders and the countdown.
function tickTray() {
  const now = Date.now();
  trayPush('set_tray_agenda', { items: trayAgendaItems(now), more: trayMoreCount(now), signedIn: !!getToken() });
  pushMeetingReminders();
}

function pushTrayAgenda(meetings, more = 0) {
  trayMeetings = Array.isArray(meetings) ? meetings : [];
  trayAgendaLoaded = true;
  callIf('rememberMeetingTimes', trayMeetings);
  trayServerMore = typeof more === 'number' && isFinite(more) ? more : 0;
  tickTray();
  askAboutCallInProgress();
}

function clearTrayState() {
  trayMeetings = [];
  trayAgendaLoaded = false;
  callInProgress = null;
  callIf('forgetPickUpCall');
  answerJoinAsk(false);
  callIf('clearMeetingTimes');
  trayServerMore = 0;
  tickTray();
  trayPush('set_tray_title', { title: null });
}

async function refreshTrayBrief() {
  const token = getToken();
  if (!token) return;
  // An answer for a member who signed out or switched, or one overtaken by a
  // newer refresh, never reaches the tray or the reminders.
  const wait = waitToken('tray-brief');
  const current = () => wait.current() && getToken() === token;
  let res;
  try {
    res = await apiLimited('/api/desktop/v1/brief');
  } catch (_) {
    return;
  }
  if (!res || !res.ok || !current()) return;
  let body;
  try {
    body = await res.json();
  } catch (_) {
    return;
  }
  if (!body || typeof body !== 'object' || !current()) return;
  pushTrayAgenda(Array.isArray(body.meetings) ? body.meetings : [], body.more);
}

function reconcileTrayNow() {
  const app = document.getElementById('app');
  const home = app && app.getAttribute('data-view') === 'home';
  if (home && typeof refreshHome === 'function') refreshHome();
  else refreshTrayBrief();
}

function handleTrayStale() {
  const now = Date.now();
  if (now - lastStaleTrayRefresh < TRAY_STALE_GAP_MS) return;
  lastStaleTrayRefresh = now;
  reconcileTrayNow();
}

function menuBarMeetingShown() {
  try {
    return window.localStorage.getItem(MENU_BAR_MEETING_KEY) !== '0';
  } catch (_) {
    return true;
  }
}

function syncMenuBarMeeting() {
  return trayPush('set_tray_title_shown', { shown: menuBarMeetingShown() });
}

function setMenuBarMeetingShown(on) {
  try {
    window.localStorage.setItem(MENU_BAR_MEETING_KEY, on ? '1' : '0');
  } catch (_) {
    /* storage refused: the native side still hears it */
  }
  return trayPush('set_tray_title_shown', { shown: !!on });
}

function meetingInProgress(now = Date.now(), lead = TRAY_JOIN_SOON_MS) {
  const on = trayMeetings.filter((m) => {
    if (!m || m.id == null || m.declined === true) return false;
    const start = parseMs(m.starts_at);
    if (isNaN(start)) return false;
    const end = parseMs(m.ends_at);
    const stop = isNaN(end) ? start + 60 * 60 * 1000 : end;
    return now >= start - lead && now < stop;
  });
  return on.length === 1 ? on[0] : null;
}

function captureLiveOrStarting() {
  return (typeof editorRecording !== 'undefined' && !!editorRecording) ||
    (typeof recordingStarting !== 'undefined' && !!recordingStarting);
}

// --- Join's question ---------------------------------------------------------

function joinAskQuestion(title) {
  const t = typeof title === 'string' ? title.trim() : '';
  return 'tolm’s notetaker is joining ' + (t || 'this call');
}

function liveJoinAsk() {
  if (joinAsk && Date.now() < joinAsk.until) return joinAsk;
  joinAsk = null;
  return null;
}

function joinAskToast() {
  return document.querySelector('.toast[data-join-ask]');
}

function removeJoinAskToast() {
  const t = joinAskToast();
  if (t) t.remove();
  if (joinAskToastTimer) clearTimeout(joinAskToastTimer);
  joinAskToastTimer = null;
}

function promptJoinAsk() {
  const ask = liveJoinAsk();
  if (!ask) return;
  const shown = joinAskToast();
  if (shown && shown.getAttribute('data-join-ask') === ask.key) return;
  callIf('dismissCallPrompt');
  removeJoinAskToast();
  const host = document.getElementById('toasts');
  if (!host) return;
  const toast = document.createElement('div');
  toast.className = 'toast toast-info';
  toast.setAttribute('role', 'status');
  toast.setAttribute('data-join-ask', ask.key);
  toast.setAttribute('data-meeting', ask.id);
  toast.innerHTML =
    '<div class="toast-body"><span class="toast-text"></span>' +
    '<div class="toast-actions"><button type="button" class="btn-primary"></button>' +
    '<button type="button" class="btn-ghost">Not now</button></div></div>' +
    '<button type="button" class="toast-x" aria-label="Dismiss">×</button>';
  toast.querySelector('.toast-text').textContent = joinAskQuestion(ask.title) + '. ' + JOIN_ASK_SUB;
  const yes = toast.querySelector('.btn-primary');
  yes.textContent = JOIN_ASK_TAKE;
  const key = ask.key;
  yes.addEventListener('click', () => answerJoinAsk(true, key));
  toast.querySelector('.btn-ghost').addEventListener('click', () => answerJoinAsk(false, key));
  toast.querySelector('.toast-x').addEventListener('click', () => answerJoinAsk(false, key));
  host.appendChild(toast);
  joinAskToastTimer = setTimeout(() => {
    if (joinAskToast() === toast) toast.remove();
  }, JOIN_ASK_TOAST_MS);
}

// Also called as ({ meetingId, title, endsAt }, record) by the views.
function askBeforeRecordingJoined(id, title, record, endsAt) {
  if (id && typeof id === 'object') {
    const o = id;
    return askBeforeRecordingJoined(o.meetingId, o.title, title, o.endsAt);
  }
  const now = Date.now();
  const end = parseMs(endsAt);
  const until = isNaN(end) ? now + JOIN_ASK_MS : Math.min(now + JOIN_ASK_MS, end);
  joinAskSeq += 1;
  joinAsk = { id: String(id), title: String(title == null ? '' : title), record, until, key: String(id) + ':' + joinAskSeq };
  promptJoinAsk();
  trayPush('ask_record_meeting', {
    question: joinAskQuestion(joinAsk.title),
    sub: JOIN_ASK_SUB,
    take: JOIN_ASK_TAKE,
    key: joinAsk.key,
    ttlSecs: Math.max(1, Math.round((until - now) / 1000)),
  });
}

function answerJoinAsk(record, key) {
  const live = liveJoinAsk();
  const counts = !!live && (key === undefined || key === null || key === live.key);
  if (record && !counts) {
    if (live) {
      promptJoinAsk();
      return;
    }
    notify('That question had closed, so nothing was recorded. Press Record if you still want notes.', 'info');
    // The pill of a recording that answered the question stays up.
    if (!captureLiveOrStarting()) trayPush('set_recorder_indicator', { visible: false });
    return;
  }
  const ask = counts ? live : null;
  if (counts) joinAsk = null;
  removeJoinAskToast();
  trayPush('clear_record_ask', {});
  if (record && ask && typeof ask.record === 'function') {
    ask.record();
    return;
  }
  if (!record && counts && !captureLiveOrStarting()) trayPush('set_recorder_indicator', { visible: false });
}

// The tray's Join & take notes: ask first when the service's notetaker
// joins this meeting, else record into it as joined.
function trayJoinMeeting(payload) {
  const id = payload && typeof payload === 'object' ? payload.id : payload;
  if (id == null || id === '') return;
  const m = trayMeetings.find((x) => x && String(x.id) === String(id)) || { id };
  const record = () =>
    typeof trayRecordInto === 'function'
      ? trayRecordInto(String(id), { joined: true })
      : recordIntoMeeting(String(id), m.title || '', m.conference_url || '', { joined: true, fromJoin: true });
  if (notetakerOnFor(id) && !captureLiveOrStarting()) {
    askBeforeRecordingJoined(id, m.title, record, m.ends_at);
    return;
  }
  record();
}

// --- a noticed call ----------------------------------------------------------

function takeNotesOnDetectedCall() {
  const live = liveJoinAsk();
  const current = meetingInProgress();
  if (live) {
    if (!current || String(current.id) === live.id) {
      answerJoinAsk(true, live.key);
      return;
    }
    answerJoinAsk(false, live.key);
  }
  if (current) recordIntoMeeting(String(current.id), current.title || '', current.conference_url || '');
  else joinCapture('', 'note');
}

function answerCallBanner(p) {
  const reason = p && p.reason;
  callIf('dismissCallPrompt');
  if (reason === 'take' || reason === 'take-private') {
    if (!getToken() || captureLiveOrStarting()) return;
    if (callIf('callDetectEnabled') === false) return;
    // The banner names one app; a list is read the same way.
    const names = Array.isArray(p.names) ? p.names : [p.names];
    for (const n of ['zoom', 'teams']) if (names.includes(n)) callIf('allowSpeakerNames', n);
    if (typeof p.id === 'string' && p.id) callIf('setDetectedCallApp', p.id);
    if (reason === 'take-private') joinCapture('', 'note');
    else takeNotesOnDetectedCall();
    if (!captureLiveOrStarting()) trayPush('focus_main_window', {});
  } else if (reason === 'never-for-app') {
    callIf('muteCallApp', p.id);
  } else if (reason === 'settings') {
    trayPush('focus_main_window', {});
    callIf('openDesktopPreferences', 'call-detect');
  }
}

function onCallInProgress(app) {
  if (!app || typeof app.id !== 'string' || !app.id) return;
  callInProgress = { id: app.id, at: Date.now() };
  askAboutCallInProgress();
}

function askAboutCallInProgress() {
  if (!callInProgress) return;
  if (Date.now() - callInProgress.at > CALL_IN_PROGRESS_WAIT_MS) {
    callInProgress = null;
    return;
  }
  if (!trayAgendaLoaded) return;
  const { id } = callInProgress;
  callInProgress = null;
  if (!getToken() || captureLiveOrStarting()) return;
  if (callIf('callDetectEnabled') === false) return;
  if (!meetingInProgress(Date.now(), CALL_IN_PROGRESS_EARLY_MS)) return;
  trayPush('ask_about_call_in_progress', { id });
}

// The pill's answers: "Record too" carries the question's key.
function onCallAnswer(name, payload) {
  if (name === 'call-take-notes') {
    // The pill sends the question's key as `ask`.
    const key = payload && typeof payload === 'object' ? (payload.ask ?? payload.key) : payload;
    if (liveJoinAsk() || (typeof key === 'string' && key.includes(':'))) answerJoinAsk(true, key);
    else takeNotesOnDetectedCall();
  } else if (name === 'call-not-now') {
    const key = payload && typeof payload === 'object' ? payload.key : payload;
    answerJoinAsk(false, typeof key === 'string' ? key : undefined);
    callIf('dismissCallPrompt');
  } else if (name === 'call-stop-detecting') {
    callIf('setCallDetectEnabled', false);
  } else if (name === 'call-end-now' || name === 'call-end-keep') {
    callIf('answerCallEnd', name, payload);
  } else if (name === 'call-switch-now' || name === 'call-switch-keep') {
    callIf('answerCallSwitch', name, payload);
  } else if (name === 'call-mute-app') {
    callIf('dismissCallPrompt');
    callIf('muteCallApp', payload && typeof payload === 'object' ? payload.id : null);
  }
}

// The call events the tray and the call pill answer: a detector would send
// the prompts; the pill's answers do arrive.
const CALL_ANSWERS = ['call-take-notes', 'call-stop-detecting', 'call-mute-app', 'call-not-now', 'call-end-now', 'call-end-keep', 'call-switch-keep', 'call-switch-now'];
registerView('tray', {
  reset: () => clearTrayState(),
  events: {
    'tray-join-meeting': (p) => trayJoinMeeting(p),
    'tray-stale': () => handleTrayStale(),
    'call-in-progress': (p) => onCallInProgress(p),
    'call-banner-answer': (p) => answerCallBanner(p),
    ...Object.fromEntries(CALL_ANSWERS.map((name) => [name, (p) => onCallAnswer(name, p)])),
  },
});
