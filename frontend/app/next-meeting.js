'use strict';
// Moving to the next meeting: what the switch offer needs to know even on a
// desktop where no call event ever starts it. The agenda drops a meeting
// once it has ended, exactly when the switch needs that meeting's end, so
// the times of every meeting the agenda listed are kept here.

const CALL_SWITCH_SEEN_MAX = 200;

// Meeting id → {starts_at, ends_at, conference_url}, oldest listing first.
let callSwitchSeen = new Map();

// Every agenda push: each listed meeting moves to the newest end, then only
// the newest entries are kept.
function rememberMeetingTimes(meetings) {
  for (const m of Array.isArray(meetings) ? meetings : []) {
    if (!m || typeof m !== 'object' || m.id == null || m.id === '') continue;
    const id = String(m.id);
    callSwitchSeen.delete(id);
    callSwitchSeen.set(id, {
      starts_at: m.starts_at == null ? null : m.starts_at,
      ends_at: m.ends_at == null ? null : m.ends_at,
      conference_url: m.conference_url == null ? null : m.conference_url,
    });
  }
  while (callSwitchSeen.size > CALL_SWITCH_SEEN_MAX) callSwitchSeen.delete(callSwitchSeen.keys().next().value);
}

function clearMeetingTimes() {
  callSwitchSeen = new Map();
}

// ---- the offer to move the notes ----

const CALL_SWITCH_COUNTDOWN_S = 10;
// The meeting being recorded counts as over from this close to its end.
const CALL_SWITCH_END_LEAD_MS = 2 * 60 * 1000;
// The next meeting counts as starting from 5 minutes before its start to 15
// minutes after.
const CALL_SWITCH_EARLY_MS = 5 * 60 * 1000;
const CALL_SWITCH_LATE_MS = 15 * 60 * 1000;
// The call apps that are one meeting app; a browser hosts every web one.
const CALL_APP_MEETING_KEYS = {
  'us.zoom.xos': 'zoom',
  'com.microsoft.teams2': 'teams',
  'com.microsoft.teams': 'teams',
  'com.tinyspeck.slackmacgap': 'slack',
  'com.cisco.webexmeetingsapp': 'webex',
  'com.webex.meetingmanager': 'webex',
};
const MEET_WEB_APP_SUFFIX = '.app.kjgfgldnnfoeklkmfkjfagphfepbbdan';

// Meetings the member chose to keep recording here for, in this recording.
let callSwitchDeclined = new Set();

function callAppMeetingKey(id) {
  if (typeof id !== 'string' || !id) return '';
  const lower = id.toLowerCase();
  if (Object.prototype.hasOwnProperty.call(CALL_APP_MEETING_KEYS, lower)) return CALL_APP_MEETING_KEYS[lower];
  return lower.endsWith(MEET_WEB_APP_SUFFIX) ? 'meet' : '';
}

function callSwitchAgenda() {
  return typeof trayMeetings !== 'undefined' && Array.isArray(trayMeetings) ? trayMeetings : [];
}

function callSwitchBlocked() {
  if (typeof editorRecording === 'undefined' || !editorRecording) return true;
  if (typeof editorPaused !== 'undefined' && editorPaused) return true;
  return typeof inFlightReason === 'function' && inFlightReason() !== '';
}

// The meeting the notes should move to now, or null. `sameApp`: the call
// app came back; `afterEnd`: after the call was reported ended; `appKey`:
// the meeting app of the call app that came back.
function callSwitchTarget(now, opts = {}) {
  const { sameApp = false, afterEnd = false, appKey = '' } = opts || {};
  if (callSwitchBlocked()) return null;
  const currentId = typeof editorTargetMeetingId !== 'undefined' ? editorTargetMeetingId : null;
  if (currentId == null || currentId === '') return null;
  const key = String(currentId);
  const agenda = callSwitchAgenda();
  const current = agenda.find((m) => m && m.id != null && String(m.id) === key) || callSwitchSeen.get(key);
  if (!current) return null;
  const start = parseMs(current.starts_at);
  if (isNaN(start)) return null;
  const currentApp = trayMeetingApp(current.conference_url);
  const nearEnd = trayEndOf(current, start) - now <= CALL_SWITCH_END_LEAD_MS;
  // Mid-meeting, only the same app coming back after the call ended, on
  // this meeting's own app, can point at the next one.
  if (!nearEnd && !(sameApp && afterEnd && appKey && currentApp === appKey)) return null;
  const began = (typeof editorStartedAt !== 'undefined' && editorStartedAt) || (typeof recStart !== 'undefined' && recStart) || now;
  let best = null;
  let bestGap = Infinity;
  for (const m of agenda) {
    if (!m || m.id == null || m.id === '' || String(m.id) === key) continue;
    if (m.declined === true || callSwitchDeclined.has(String(m.id))) continue;
    const s = parseMs(m.starts_at);
    if (isNaN(s) || s <= began) continue;
    if (now < s - CALL_SWITCH_EARLY_MS || now > s + CALL_SWITCH_LATE_MS) continue;
    const app = trayMeetingApp(m.conference_url);
    if (!app) continue;
    if (sameApp && (app !== currentApp || (appKey && app !== appKey))) continue;
    if (!nearEnd && m.accepted !== true) continue;
    const gap = Math.abs(s - now);
    if (gap < bestGap) {
      best = m;
      bestGap = gap;
    }
  }
  return best;
}

function callSwitchText(o, seconds) {
  return o.confirm
    ? 'Moved to ' + o.title + '? Switch your notes only if you did'
    : 'Moved to ' + o.title + '? Switching your notes in ' + seconds + 's';
}

function dismissCallSwitchOffer() {
  const o = callSwitchOffer;
  if (!o) return;
  clearInterval(o.timer);
  if (o.el) o.el.remove();
  callSwitchOffer = null;
  syncRecorderSwitch();
}

// A declined or failed switch leaves the call's end where it was.
function bringBackCallEndCountdown() {
  if (callEndOutstanding) promptCallEnded({});
}

// Offers to move the notes to the meeting starting now. True when an offer
// is up afterwards.
function offerCallSwitch(opts) {
  if (callSwitchOffer) return true;
  const options = {
    sameApp: !!(opts && opts.sameApp),
    afterEnd: !!(opts && opts.afterEnd),
    appKey: opts && typeof opts.appKey === 'string' ? opts.appKey : '',
  };
  const now = Date.now();
  const target = callSwitchTarget(now, options);
  const host = document.getElementById('toasts');
  if (!target || !host) return false;
  dismissCallEndCountdown(true);
  const ownTitle = typeof target.title === 'string' ? target.title.trim() : '';
  // Reachable only because the call ended and came back mid-meeting: the
  // member says whether they moved.
  const confirm = options.afterEnd && !callSwitchTarget(now, { ...options, afterEnd: false });
  countdownSeq += 1;
  const o = {
    id: countdownSeq,
    targetId: String(target.id),
    title: ownTitle || 'your next meeting',
    options,
    confirm,
    deadline: confirm ? 0 : now + CALL_SWITCH_COUNTDOWN_S * 1000,
  };
  const toast = notify(callSwitchText(o, CALL_SWITCH_COUNTDOWN_S), 'info', undefined, 24 * 60 * 60 * 1000);
  if (!toast) {
    bringBackCallEndCountdown();
    return false;
  }
  toast.setAttribute('data-call-switch', String(o.id));
  const [now_, keep] = addToastButtons(toast, [
    { label: 'Switch now', kind: 'primary' },
    { label: 'Keep recording here', kind: 'ghost' },
  ]);
  now_.addEventListener('click', () => switchOnCallMove('now'));
  keep.addEventListener('click', () => keepRecordingNotSwitching());
  const x = toast.querySelector('.toast-x');
  if (x) x.addEventListener('click', () => keepRecordingNotSwitching());
  o.el = toast;
  o.timer = setInterval(callSwitchTick, 1000);
  callSwitchOffer = o;
  telemetry('desktop_call_switch_detected', confirm ? { kind: 'confirm' } : {});
  syncRecorderSwitch();
  if (!document.hasFocus() && isNative()) {
    invoke('set_recorder_indicator', { visible: true }).catch(() => {});
    if (!confirm) invoke('notify_call_switching', { seconds: CALL_SWITCH_COUNTDOWN_S, title: ownTitle, countdown: o.id }).catch(() => {});
  }
  return true;
}

function callSwitchTick() {
  const o = callSwitchOffer;
  if (!o) return;
  if (typeof editorRecording === 'undefined' || !editorRecording) {
    dismissCallSwitchOffer();
    return;
  }
  if (o.retryNow) {
    switchOnCallMove('now');
    return;
  }
  const now = Date.now();
  if (o.confirm) {
    const still = callSwitchTarget(now, o.options);
    if (!still || String(still.id) !== o.targetId) {
      dismissCallSwitchOffer();
      bringBackCallEndCountdown();
      return;
    }
  } else {
    const left = Math.ceil((o.deadline - now) / 1000);
    if (left <= 0) {
      switchOnCallMove('auto');
      return;
    }
    const text = o.el && o.el.querySelector('.toast-text');
    if (text) text.textContent = callSwitchText(o, left);
  }
  const host = document.getElementById('toasts');
  if (host && o.el && !o.el.isConnected) host.appendChild(o.el);
}

// Moves the notes, after checking the evidence again: a countdown that ran
// out counts only the meeting's end, so a meeting extended meanwhile keeps
// its notes.
function switchOnCallMove(how) {
  const o = callSwitchOffer;
  if (!o) return;
  if (typeof inFlightReason === 'function' && inFlightReason()) {
    if (how === 'now') o.retryNow = true;
    return;
  }
  dismissCallSwitchOffer();
  const options = how === 'auto' ? { ...o.options, afterEnd: false } : o.options;
  const target = callSwitchTarget(Date.now(), options);
  if (!target || String(target.id) !== o.targetId) {
    bringBackCallEndCountdown();
    return;
  }
  callEndOutstanding = false;
  const joined = !document.hasFocus();
  return Promise.resolve(trayRecordInto(o.targetId, { joined })).then(() => {
    const on = typeof editorRecording !== 'undefined' && editorRecording && editorTargetMeetingId != null && String(editorTargetMeetingId) === o.targetId;
    if (on) telemetry('desktop_call_switch_done', { how });
  });
}

function keepRecordingNotSwitching() {
  const o = callSwitchOffer;
  if (!o) return;
  callSwitchDeclined.add(o.targetId);
  dismissCallSwitchOffer();
  telemetry('desktop_call_switch_kept', {});
  bringBackCallEndCountdown();
}

// The call app came back on the microphone.
function onCallResumed(payload) {
  const app = payload && typeof payload === 'object' && typeof payload.app === 'string' ? payload.app : '';
  const options = { sameApp: true, afterEnd: callEndOutstanding, appKey: callAppMeetingKey(app) };
  callEndOutstanding = false;
  standDownAbsentCountdown();
  const o = callSwitchOffer;
  if (o && !o.options.sameApp) {
    const same = callSwitchTarget(Date.now(), options);
    if (same && String(same.id) === o.targetId) o.options = options;
    else dismissCallSwitchOffer();
    return;
  }
  if (!offerCallSwitch(options)) dismissCallEndCountdown();
}

// The pill's answers count only for the offer up.
function forThisSwitch(payload) {
  return !!callSwitchOffer && !!payload && typeof payload === 'object' && payload.id === callSwitchOffer.id;
}

function answerCallSwitch(name, payload) {
  if (!forThisSwitch(payload)) return;
  if (name === 'call-switch-now') {
    switchOnCallMove('now');
  } else if (name === 'call-switch-keep') {
    callEndOutstanding = false;
    keepRecordingNotSwitching();
  }
}

// The end of every take forgets what was declined in it.
function forgetDeclinedSwitches() {
  callSwitchDeclined = new Set();
}

registerView('next-meeting', {
  events: {
    'call-resumed': (p) => onCallResumed(p),
    'call-joined': () => offerCallSwitch(),
    'call-handover': () => offerCallSwitch(),
  },
});
