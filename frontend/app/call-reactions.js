'use strict';
// Reactions to calls in the main window: the member's call-detection switch
// and the apps they muted, pushed to the native side; the in-app "take
// notes?" prompt for a detected call; what the pill is told about a running
// countdown; and the meeting to pick back up after an automatic finish.
// Without a call detector the native side never reports a call, so only the
// switch, its push and New note ever run here.

const CALL_DETECT_KEY = 'tolm.callDetect';
const CALL_DETECT_MUTED_KEY = 'tolm.callDetectMuted';
const CALL_DETECT_MUTED_MAX = 100;
const CALL_APP_ID_RE = /^[A-Za-z0-9.-]{1,200}$/;
const CALL_PROMPT_TTL_MS = 60 * 1000;
const CALL_PICK_UP_MS = 2 * 60 * 1000;
const CALL_END_COUNTDOWN_S = 30;
const CALL_ABSENT_QUIET_MS = 15 * 60 * 1000;
const CALL_END_SLEEP_GAP_MS = 5 * 60 * 1000;

// The in-app prompt (at most one) and the app it names.
let callPrompt = null;
let callPromptTimer = null;
let detectedCallApp = '';
// The finish countdown and the next-meeting offer, each at most one; the
// pill is told about whichever is up.
let callEndCountdown = null;
let callSwitchOffer = null;
let countdownSeq = 0;
let callEndOutstanding = false;
// The meeting an automatic call-end finish just ended.
let callEndFinished = null;
// Marks of the quiet clock behind "Still recording?".
let callAbsentKeptAt = 0;
let lastTypedAt = 0;

document.addEventListener(
  'keydown',
  () => {
    if (typeof editorRecording !== 'undefined' && editorRecording) lastTypedAt = Date.now();
  },
  true
);

// ---- the preference and its push ----

function callDetectEnabled() {
  try {
    return localStorage.getItem(CALL_DETECT_KEY) !== '0';
  } catch (_) {
    return true;
  }
}

function callDetectMuted() {
  let list;
  try {
    list = JSON.parse(localStorage.getItem(CALL_DETECT_MUTED_KEY) || '[]');
  } catch (_) {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter((id) => typeof id === 'string' && CALL_APP_ID_RE.test(id));
}

function storeCallDetectMuted(list) {
  storageSet(CALL_DETECT_MUTED_KEY, JSON.stringify(list.slice(-CALL_DETECT_MUTED_MAX)));
}

// Detection never runs for a signed-out page, whatever the member chose.
function syncCallDetection() {
  if (!isNative()) return Promise.resolve();
  const enabled = !!getToken() && callDetectEnabled();
  return invoke('set_call_detection', { enabled, muted: callDetectMuted() }).then(
    () => {},
    () => {}
  );
}

function setCallDetectEnabled(on) {
  storageSet(CALL_DETECT_KEY, on ? '1' : '0');
  if (!on) dismissCallPrompt();
  return syncCallDetection();
}

function muteCallApp(id) {
  if (typeof id !== 'string' || !CALL_APP_ID_RE.test(id)) return Promise.resolve();
  const list = callDetectMuted();
  if (!list.includes(id)) list.push(id);
  storeCallDetectMuted(list);
  if (callPrompt && callPrompt.appId === id) dismissCallPrompt();
  return syncCallDetection();
}

function unmuteCallApp(id) {
  storeCallDetectMuted(callDetectMuted().filter((x) => x !== id));
  return syncCallDetection();
}

// ---- the in-app prompt ----

function callPromptTitle(app) {
  const name = app && typeof app.name === 'string' ? app.name.trim() : '';
  if (!name) return 'Looks like you’re in a call';
  switch (app.kind) {
    case 'huddle':
      return 'Looks like you’re in a ' + name + ' huddle';
    case 'call':
      return 'Looks like you’re on a ' + name + ' call';
    case 'browser':
      return 'Looks like you’re in a call in ' + name;
    default:
      return 'Looks like you’re in a ' + name + ' call';
  }
}

function setDetectedCallApp(id) {
  detectedCallApp = typeof id === 'string' ? id : '';
}

function dismissCallPrompt() {
  if (callPromptTimer) clearTimeout(callPromptTimer);
  callPromptTimer = null;
  if (callPrompt && callPrompt.el) callPrompt.el.remove();
  callPrompt = null;
}

function captureBusyForPrompt() {
  return (typeof editorRecording !== 'undefined' && !!editorRecording) || (typeof recordingStarting !== 'undefined' && !!recordingStarting);
}

function promptCallDetected(app) {
  if (!callDetectEnabled() || captureBusyForPrompt()) return;
  const a = app && typeof app === 'object' ? app : {};
  const id = typeof a.id === 'string' ? a.id : '';
  if (typeof liveJoinAsk === 'function' && liveJoinAsk()) {
    const ask = liveJoinAsk();
    const on = typeof meetingInProgress === 'function' ? meetingInProgress() : null;
    if (!on || String(on.id) === ask.id) {
      promptJoinAsk();
      return;
    }
    answerJoinAsk(false, ask.key);
  }
  setDetectedCallApp(id);
  if (callPrompt && callPrompt.appId === id && callPrompt.el.isConnected) return;
  dismissCallPrompt();
  const host = document.getElementById('toasts');
  if (!host) return;
  const name = typeof a.name === 'string' ? a.name.trim() : '';
  const toast = document.createElement('div');
  toast.className = 'toast toast-info';
  toast.setAttribute('role', 'status');
  toast.setAttribute('data-call-prompt', id);
  const body = document.createElement('div');
  body.className = 'toast-body';
  const text = document.createElement('span');
  text.className = 'toast-text';
  text.textContent = callPromptTitle(a) + ' — take notes?';
  const actions = document.createElement('div');
  actions.className = 'toast-actions';
  const button = (label, cls, run) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = label;
    b.addEventListener('click', () => {
      dismissCallPrompt();
      run();
    });
    return b;
  };
  actions.appendChild(
    button('Take notes', 'btn-primary', () => {
      if (isNative()) invoke('focus_main_window', {}).catch(() => {});
      takeNotesOnDetectedCall();
    })
  );
  if (id && name) actions.appendChild(button('Don’t ask for ' + name, 'btn-ghost', () => muteCallApp(id)));
  actions.appendChild(button('Stop detecting', 'btn-ghost', () => setCallDetectEnabled(false)));
  body.append(text, actions);
  const x = button('×', 'toast-x', () => {});
  x.setAttribute('aria-label', 'Dismiss');
  toast.append(body, x);
  host.appendChild(toast);
  callPrompt = { el: toast, appId: id };
  callPromptTimer = setTimeout(() => {
    if (callPrompt && callPrompt.el === toast) dismissCallPrompt();
  }, CALL_PROMPT_TTL_MS);
}

// The member's yes to naming speakers from a call app, given on a banner.
function allowSpeakerNames(app) {
  if (app !== 'zoom' && app !== 'teams') return false;
  return agreeSpeakerNames({ [app]: true }, { quiet: true }) === true;
}

// ---- the finish countdown ----

function callEndText(c, seconds) {
  return c.absent
    ? 'Still recording? Nothing has been said for 15 minutes — finishing your notes in ' + seconds + 's'
    : 'Call ended — finishing your notes in ' + seconds + 's';
}

function captureEditorRecording() {
  return typeof editorRecording !== 'undefined' && !!editorRecording;
}

function dismissCallEndCountdown(replaced) {
  const c = callEndCountdown;
  if (!c) return;
  clearInterval(c.timer);
  if (c.el) c.el.remove();
  callEndCountdown = null;
  if (!replaced) syncRecorderSwitch();
}

// The call ended (or nobody spoke for 15 minutes): 30 s to finish the notes,
// unless the call moved on to the meeting starting now.
function promptCallEnded(payload, absent) {
  if (!captureEditorRecording() || (typeof recordingStarting !== 'undefined' && recordingStarting)) return;
  if (!absent) callEndOutstanding = true;
  if (callEndCountdown) {
    if (absent || !callEndCountdown.absent) return;
    dismissCallEndCountdown(true);
  }
  // A switch that counts down saves these notes anyway; one waiting for the
  // member gives way to the call's end.
  if (callSwitchOffer) {
    if (!callSwitchOffer.confirm) return;
    dismissCallSwitchOffer();
  }
  if (payload && typeof payload === 'object' && payload.moved && offerCallSwitch()) return;
  const host = document.getElementById('toasts');
  if (!host) return;
  const now = Date.now();
  countdownSeq += 1;
  const c = { id: countdownSeq, absent: !!absent, at: now, lastTick: now, restarted: false, deadline: now + CALL_END_COUNTDOWN_S * 1000 };
  const toast = notify(callEndText(c, CALL_END_COUNTDOWN_S), 'info', undefined, 24 * 60 * 60 * 1000);
  if (!toast) return;
  toast.setAttribute('data-call-end', String(c.id));
  const [finish, keep] = addToastButtons(toast, [
    { label: 'Finish now', kind: 'primary' },
    { label: 'Keep recording', kind: 'ghost' },
  ]);
  finish.addEventListener('click', () => finishOnCallEnd('now'));
  keep.addEventListener('click', () => keepRecordingAfterCallEnd());
  const x = toast.querySelector('.toast-x');
  if (x) x.addEventListener('click', () => keepRecordingAfterCallEnd());
  c.el = toast;
  c.timer = setInterval(callEndTick, 1000);
  callEndCountdown = c;
  telemetry(absent ? 'desktop_call_absent_detected' : 'desktop_call_end_detected', {});
  syncRecorderSwitch();
  if (!document.hasFocus() && isNative()) {
    invoke('set_recorder_indicator', { visible: true }).catch(() => {});
    const args = { seconds: CALL_END_COUNTDOWN_S, countdown: c.id };
    if (absent) args.absent = true;
    invoke('notify_call_ended', args).catch(() => {});
  }
}

function callEndTick() {
  const c = callEndCountdown;
  if (!c) return;
  if (!captureEditorRecording()) {
    dismissCallEndCountdown();
    return;
  }
  const now = Date.now();
  const heard = typeof lastHeardAt !== 'undefined' ? Number(lastHeardAt) || 0 : 0;
  if (c.absent && ((typeof editorPaused !== 'undefined' && editorPaused) || heard > c.at || lastTypedAt > c.at)) {
    standDownAbsentCountdown();
    return;
  }
  // A machine that slept through the countdown gets it once more in full.
  if (now - c.lastTick > CALL_END_SLEEP_GAP_MS && !c.restarted) {
    c.restarted = true;
    c.deadline = now + CALL_END_COUNTDOWN_S * 1000;
    syncRecorderSwitch();
  }
  c.lastTick = now;
  const left = Math.ceil((c.deadline - now) / 1000);
  if (left <= 0) {
    finishOnCallEnd('auto');
    return;
  }
  const host = document.getElementById('toasts');
  if (host && c.el && !c.el.isConnected) host.appendChild(c.el);
  const text = c.el && c.el.querySelector('.toast-text');
  if (text) text.textContent = callEndText(c, left);
}

function standDownAbsentCountdown() {
  if (callEndCountdown && callEndCountdown.absent) dismissCallEndCountdown();
}

// The end of every take (a stop or a discard): no countdown outlives the
// recording it would finish, and the call it followed is no longer waiting.
function standDownCallCountdowns() {
  callEndOutstanding = false;
  dismissCallEndCountdown();
  callIf('dismissCallSwitchOffer');
  callIf('forgetDeclinedSwitches');
}

// Nobody has said anything for 15 minutes, by every clock the page keeps.
function onCallAbsent() {
  if (!captureEditorRecording() || (typeof editorPaused !== 'undefined' && editorPaused)) return;
  if ((typeof recordingStarting !== 'undefined' && recordingStarting) || (typeof recordingStopping !== 'undefined' && recordingStopping)) return;
  if (typeof savingNote !== 'undefined' && savingNote) return;
  if (typeof captureTransport !== 'undefined' && captureTransport !== 'live') return;
  const marks = [
    typeof recStart !== 'undefined' ? recStart : 0,
    typeof lastHeardAt !== 'undefined' ? lastHeardAt : 0,
    callAbsentKeptAt,
    typeof lastResumedAt !== 'undefined' ? lastResumedAt : 0,
    typeof lastLiveAt !== 'undefined' ? lastLiveAt : 0,
    lastTypedAt,
  ];
  const quietSince = Math.max(...marks.map((m) => Number(m) || 0));
  if (!quietSince || Date.now() - quietSince < CALL_ABSENT_QUIET_MS) return;
  promptCallEnded({}, true);
}

function finishOnCallEnd(how) {
  const c = callEndCountdown;
  if (!c) return;
  dismissCallEndCountdown();
  const props = { how };
  if (c.absent) props.kind = 'absent';
  telemetry('desktop_call_end_finished', props);
  if (!captureEditorRecording()) return;
  if (how === 'auto' && !c.absent && typeof editorTargetMeetingId !== 'undefined' && editorTargetMeetingId) {
    const title = document.getElementById('rec-title');
    rememberCallEndFinish({
      id: editorTargetMeetingId,
      title: title ? title.value : '',
      staysPrivate: typeof editorStaysPrivate !== 'undefined' && editorStaysPrivate,
      wasShared: typeof editorJoinsShared !== 'undefined' && editorJoinsShared,
    });
  }
  finishCapture();
}

function keepRecordingAfterCallEnd() {
  const c = callEndCountdown;
  if (!c) return;
  if (c.absent) callAbsentKeptAt = Date.now();
  callEndOutstanding = false;
  dismissCallEndCountdown();
  telemetry('desktop_call_end_kept', c.absent ? { kind: 'absent' } : {});
}

// The pill's answers to the countdown it shows; one left over from an
// earlier countdown does nothing.
function answerCallEnd(name, payload) {
  const c = callEndCountdown;
  if (!c) return;
  const id = payload && typeof payload === 'object' ? payload.id : undefined;
  if (name === 'call-end-now' && id === c.id) finishOnCallEnd('now');
  else if (name === 'call-end-keep' && (id == null || id === c.id)) keepRecordingAfterCallEnd();
}

// ---- the pill ----

function syncRecorderSwitch() {
  let payload = null;
  if (callSwitchOffer) {
    const o = callSwitchOffer;
    payload = { id: o.id, title: o.title, deadline: o.deadline, confirm: !!o.confirm };
  } else if (callEndCountdown) {
    const c = callEndCountdown;
    payload = c.absent ? { id: c.id, kind: 'finish', deadline: c.deadline } : { id: c.id, kind: 'finish', ended: true, deadline: c.deadline };
  }
  if (typeof bridgeEmit !== 'function') return;
  bridgeEmit('recorder-switch', payload).catch(() => {});
}

// ---- picking a meeting back up ----

function rememberCallEndFinish(meeting) {
  const m = meeting && typeof meeting === 'object' ? meeting : null;
  if (!m || m.id == null || m.id === '') {
    callEndFinished = null;
    return;
  }
  callEndFinished = {
    id: String(m.id),
    title: typeof m.title === 'string' ? m.title.trim() : '',
    staysPrivate: !!m.staysPrivate,
    wasShared: !!m.wasShared,
    at: Date.now(),
  };
}

function forgetPickUpCall() {
  callEndFinished = null;
}

function agendaTime(text) {
  const t = typeof text === 'string' && text ? Date.parse(text) : NaN;
  return isNaN(t) ? null : t;
}

function meetingToPickBackUp(now = Date.now()) {
  const f = callEndFinished;
  if (!f) return null;
  if (now - f.at > CALL_PICK_UP_MS) {
    callEndFinished = null;
    return null;
  }
  const agenda = typeof trayMeetings !== 'undefined' && Array.isArray(trayMeetings) ? trayMeetings : [];
  const m = agenda.find((x) => x && x.id != null && String(x.id) === f.id);
  if (!m || m.declined === true) return null;
  const start = agendaTime(m.starts_at);
  const end = agendaTime(m.ends_at);
  if (start === null || end === null || end <= now || start > now) return null;
  const newer = agenda.some((x) => {
    if (!x || x.id == null || String(x.id) === f.id || x.declined === true) return false;
    const s = agendaTime(x.starts_at);
    return s !== null && s > f.at && s <= now;
  });
  if (newer) return null;
  const title = typeof m.title === 'string' && m.title.trim() ? m.title.trim() : f.title;
  return { ...f, title, conference_url: typeof m.conference_url === 'string' ? m.conference_url : '' };
}

// New note shortly after an automatic finish records into that meeting
// again, as the member's own notes when they were. The start's promise, or
// null when there is nothing to pick back up.
function pickBackUpOnNewNote() {
  if (captureEditorRecording() || (typeof inFlightReason === 'function' && inFlightReason())) return null;
  const m = meetingToPickBackUp();
  if (!m) return null;
  callEndFinished = null;
  return Promise.resolve(recordIntoMeeting(m.id, m.title, m.conference_url, { staysPrivate: m.staysPrivate })).then((result) => {
    if (captureEditorRecording() && String(editorTargetMeetingId) === m.id) {
      const title = m.title || 'your meeting';
      notify(m.wasShared ? 'Recording ' + title + ' again, as your own notes until you share them' : 'Recording ' + title + ' again', 'info');
    }
    return result;
  });
}

registerView('call-reactions', {
  events: {
    'call-detected': (p) => promptCallDetected(p),
    'call-ended': (p) => promptCallEnded(p),
    'call-end-tick': () => {
      callEndTick();
      callSwitchTick();
    },
    'call-absent': () => onCallAbsent(),
    'call-absence-ended': () => standDownAbsentCountdown(),
  },
});
