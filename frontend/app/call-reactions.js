'use strict';
// Reactions to calls in the main window: the member's call-detection switch
// and the apps they muted, pushed to the native side; the in-app "take
// notes?" prompt for a detected call; what the pill is told about a running
// countdown; and the meeting to pick back up after an automatic finish.
// Without a call detector the native side never reports a call, so only the
// switch, its push and New note's fresh note ever run here.

const CALL_DETECT_KEY = 'tolm.callDetect';
const CALL_DETECT_MUTED_KEY = 'tolm.callDetectMuted';
const CALL_DETECT_MUTED_MAX = 100;
const CALL_APP_ID_RE = /^[A-Za-z0-9.-]{1,200}$/;
const CALL_PROMPT_TTL_MS = 60 * 1000;
const CALL_PICK_UP_MS = 2 * 60 * 1000;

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
      callIf('promptJoinAsk');
      return;
    }
    callIf('answerJoinAsk', false, ask.key);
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
      callIf('takeNotesOnDetectedCall');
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
  return callIf('agreeSpeakerNames', { [app]: true }, { quiet: true }) === true;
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
