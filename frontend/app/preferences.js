'use strict';
// The Preferences dialog of the main window: the device-local choices. Start
// on login lives in the autostart entry and is read fresh at every opening;
// the rest lives in this page's storage through its owners (the microphone,
// the next meeting beside the tray icon, call detection, separating speakers
// and shared screens). The last three rows exist only where the program can
// act on them; elsewhere they are present but hidden.

const LOGIN_READ_FAILED = 'Couldn’t read the login-item setting from this Mac. Close and reopen Preferences to try again.';
const LOGIN_CHANGE_FAILED = 'Couldn’t change start on login. ';
const LOGIN_CHANGE_HINT = 'Check System Settings → General → Login Items and try again.';
const LOGIN_ERROR_DETAIL_MAX = 500;

// The start-on-login view: the last status read or written, whether a read or
// a write is in flight, and the error shown in place of the state line.
const loginStartup = { state: null, busy: false, error: '' };
// Names of the call apps, for the muted rows: loaded once per page life.
let callAppNames = null;
let callAppNamesLoading = null;
let preferencesWired = false;

// Whether a row that only the Mac build can act on shows here.
function macOnlyRowShown() {
  const p = document.documentElement.getAttribute('data-platform');
  return p !== 'linux' && p !== 'windows';
}

function switchHtml(id, label, describedBy) {
  return (
    '<button type="button" class="prefs-switch" role="switch" id="' + id + '" aria-checked="false" aria-label="' + escapeHtml(label) + '"' +
    (describedBy ? ' aria-describedby="' + describedBy + '"' : '') +
    '><span class="prefs-track" aria-hidden="true"><span class="prefs-knob"></span></span><span class="prefs-word">Off</span></button>'
  );
}

function prefsRow(wrapId, labelText, control) {
  return '<div class="prefs-row"' + (wrapId ? ' id="' + wrapId + '"' : '') + '><span class="prefs-label">' + escapeHtml(labelText) + '</span>' + control + '</div>';
}

function menuBarWords() {
  return 'Next meeting in the ' + (macOnlyRowShown() ? 'menu bar' : 'panel');
}

function preferencesDialogHtml() {
  const nextMeeting = menuBarWords();
  return (
    '<div class="modal am-card prefs-card">' +
    '<h2 class="am-title" id="desktop-preferences-title">Preferences</h2>' +
    '<div class="prefs-section">' +
    prefsRow('start-on-login-wrap', 'Start on login', switchHtml('start-on-login', 'Start on login', 'start-on-login-state')) +
    '<p class="prefs-help" id="start-on-login-state" role="status"></p>' +
    '<div class="prefs-actions" id="login-startup-actions" hidden>' +
    '<button type="button" class="btn-ghost" id="login-startup-settings">Allow in System Settings…</button>' +
    '<button type="button" class="btn-ghost" id="login-startup-cancel">Cancel pending registration</button>' +
    '</div></div>' +
    '<div class="prefs-section" id="mic-picker-section">' +
    '<div class="prefs-row" id="mic-picker-wrap">' +
    '<label class="prefs-label" for="mic-picker">Microphone</label>' +
    '<select id="mic-picker" class="prefs-select">' +
    '<option value="auto">Automatic</option><option value="system">Same as</option>' +
    '</select></div>' +
    '<p class="prefs-help" id="mic-picker-help">Which mic tolm records from on this Mac. Automatic uses this Mac’s own mic while a headset is the input. Applies to your next recording.</p>' +
    '</div>' +
    '<div class="prefs-section" id="menu-bar-meeting-section">' +
    prefsRow('menu-bar-meeting-wrap', nextMeeting, switchHtml('menu-bar-meeting', nextMeeting, 'menu-bar-meeting-help')) +
    '<p class="prefs-help" id="menu-bar-meeting-help">Show your next meeting and how long until it starts beside the tolm icon. The icon stays either way.</p>' +
    '</div>' +
    '<div class="prefs-section" id="call-detect-section">' +
    prefsRow('call-detect-wrap', 'Ask to take notes when a call starts', switchHtml('call-detect', 'Ask to take notes when a call starts', 'call-detect-help')) +
    '<p class="prefs-help" id="call-detect-help">When Zoom, Teams, Meet, a Slack huddle or another call app starts using your mic, tolm offers to take notes.</p>' +
    '<div class="prefs-muted" id="call-detect-muted"></div>' +
    '</div>' +
    '<div class="prefs-section" id="separate-speakers-section">' +
    prefsRow('separate-speakers-wrap', 'Separate speakers after the call', switchHtml('separate-speakers', 'Separate speakers after the call', 'separate-speakers-help')) +
    '<p class="prefs-help" id="separate-speakers-help">After a call, tolm tells the voices in the room apart on this Mac so your notes say who said what.</p>' +
    '<p class="prefs-help" id="separate-speakers-models" hidden></p>' +
    '</div>' +
    '<div class="prefs-section" id="shared-screens-section">' +
    prefsRow('shared-screens-wrap', 'Read the screen shared in Zoom calls', switchHtml('shared-screens', 'Read the screen shared in Zoom calls', 'shared-screens-help')) +
    '<p class="prefs-help" id="shared-screens-help">tolm reads what is shared in a Zoom call you record, so your notes can mention it.</p>' +
    '<div class="prefs-notice" id="shared-screens-grant" hidden><p>Screen Recording is off for tolm, so it can’t read shared screens yet.</p>' +
    '<button type="button" class="btn-ghost" id="shared-screens-open">Open Screen Recording settings</button></div>' +
    '</div>' +
    '<div class="am-row"><button type="button" class="btn-primary prefs-done">Done</button></div>' +
    '</div>'
  );
}

function preferencesDialog() {
  return document.getElementById('desktop-preferences');
}

function paintSwitch(el, on, disabled, word) {
  if (!el) return;
  el.setAttribute('aria-checked', on ? 'true' : 'false');
  el.disabled = !!disabled;
  const w = el.querySelector('.prefs-word');
  if (w) w.textContent = word || (on ? 'On' : 'Off');
}

function setShown(id, shown) {
  const el = document.getElementById(id);
  if (el) el.hidden = !shown;
}

// ---- start on login ----

function loginApprovalPending(state) {
  return !!(state && state.requires_approval === true);
}

function loginStateLine() {
  const { state, busy, error } = loginStartup;
  if (error) return error;
  if (busy) return 'Checking this Mac’s login-item setting…';
  if (!state || state.supported !== true) {
    return 'This copy cannot register a login item. Use an installed tolm app, not a bare development binary or a disk-image copy.';
  }
  if (state.status_unknown === true) return 'macOS couldn’t resolve this app’s login item. Choose Enable to attempt registration.';
  if (loginApprovalPending(state)) return 'Waiting for approval. Allow tolm in System Settings → General → Login Items.';
  return 'Open tolm automatically when you log in to this Mac. This setting only applies to this Mac.';
}

function loginSwitchWord() {
  const { state, busy } = loginStartup;
  if (busy) return 'Checking…';
  if (state && state.status_unknown === true) return 'Enable';
  if (loginApprovalPending(state)) return 'Pending';
  return state && state.enabled === true ? 'On' : 'Off';
}

function paintLoginStartup() {
  const { state, busy } = loginStartup;
  const pending = loginApprovalPending(state);
  const unusable = busy || !state || state.supported !== true || pending;
  paintSwitch(document.getElementById('start-on-login'), !!(state && state.enabled === true), unusable, loginSwitchWord());
  const line = document.getElementById('start-on-login-state');
  if (line) line.textContent = loginStateLine();
  setShown('login-startup-actions', pending);
  for (const id of ['login-startup-settings', 'login-startup-cancel']) {
    const b = document.getElementById(id);
    if (b) b.disabled = busy;
  }
}

function acceptLoginStatus(answer) {
  return answer && typeof answer === 'object' && typeof answer.supported === 'boolean' ? answer : null;
}

async function refreshLoginStartup() {
  if (loginStartup.busy) return;
  loginStartup.error = '';
  loginStartup.busy = true;
  paintLoginStartup();
  try {
    loginStartup.state = acceptLoginStatus(await invoke('login_startup_status', {}));
  } catch (_) {
    loginStartup.state = null;
    loginStartup.error = LOGIN_READ_FAILED;
  }
  loginStartup.busy = false;
  paintLoginStartup();
}

function failureMessage(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return '';
}

async function changeLoginStartup(wanted) {
  const { state } = loginStartup;
  if (loginStartup.busy || !state || state.supported !== true) return;
  loginStartup.error = '';
  loginStartup.busy = true;
  paintLoginStartup();
  try {
    loginStartup.state = acceptLoginStatus(await invoke('set_login_startup', { enabled: !!wanted }));
    if (loginApprovalPending(loginStartup.state)) {
      notify('Allow tolm in System Settings → General → Login Items to finish turning on start on login.', 'info');
    }
  } catch (err) {
    // What is on screen is what the system holds, never what was asked for.
    try {
      loginStartup.state = acceptLoginStatus(await invoke('login_startup_status', {}));
    } catch (_) {
      loginStartup.state = null;
    }
    const detail = failureMessage(err) || LOGIN_CHANGE_HINT;
    loginStartup.error = LOGIN_CHANGE_FAILED + detail.slice(0, LOGIN_ERROR_DETAIL_MAX);
    notifyError(loginStartup.error);
  }
  loginStartup.busy = false;
  paintLoginStartup();
}

function openLoginStartupSettings() {
  return invoke('open_login_startup_settings', {}).catch(() => notifyError('Open System Settings → General → Login Items to allow tolm.'));
}

// ---- the other rows ----

function paintMenuBarMeeting() {
  const shown = document.documentElement.getAttribute('data-platform') !== 'windows';
  setShown('menu-bar-meeting-section', shown);
  paintSwitch(document.getElementById('menu-bar-meeting'), menuBarMeetingShown() !== false, false);
}

function toggleMenuBarMeeting() {
  setMenuBarMeetingShown(menuBarMeetingShown() === false);
  paintMenuBarMeeting();
}

function loadCallAppNames() {
  if (callAppNames) return Promise.resolve(callAppNames);
  if (!callAppNamesLoading) {
    callAppNamesLoading = invoke('list_call_apps', {})
      .then((list) => list, () => [])
      .then((list) => {
        const names = new Map();
        for (const app of Array.isArray(list) ? list : []) {
          if (app && typeof app.id === 'string' && typeof app.name === 'string' && !names.has(app.id)) names.set(app.id, app.name);
        }
        callAppNames = names;
        return names;
      });
  }
  return callAppNamesLoading;
}

function renderMutedCallApps() {
  const box = document.getElementById('call-detect-muted');
  if (!box) return Promise.resolve();
  const muted = typeof callDetectMuted === 'function' ? callDetectMuted() : [];
  if (!muted.length) {
    box.innerHTML = '';
    return Promise.resolve();
  }
  return loadCallAppNames().then((names) => {
    const now = typeof callDetectMuted === 'function' ? callDetectMuted() : [];
    box.innerHTML = '';
    for (const id of now) {
      const name = names.get(id) || id;
      const row = document.createElement('div');
      row.className = 'prefs-muted-row';
      const text = document.createElement('span');
      text.className = 'prefs-muted-text';
      text.textContent = 'Not asking for ' + name + ' calls';
      const again = document.createElement('button');
      again.type = 'button';
      again.className = 'btn-ghost prefs-muted-again';
      again.textContent = 'Ask again';
      again.setAttribute('aria-label', 'Ask again for ' + name + ' calls');
      again.addEventListener('click', () => {
        callIf('unmuteCallApp', id);
        renderMutedCallApps();
      });
      row.append(text, again);
      box.appendChild(row);
    }
  });
}

function paintCallDetect() {
  const shown = macOnlyRowShown();
  setShown('call-detect-section', shown);
  paintSwitch(document.getElementById('call-detect'), callIf('callDetectEnabled') !== false, false);
  if (shown) renderMutedCallApps();
}

function toggleCallDetect() {
  callIf('setCallDetectEnabled', callIf('callDetectEnabled') === false);
  paintCallDetect();
}

function paintSeparateSpeakers() {
  setShown('separate-speakers-section', macOnlyRowShown());
  const on = separateSpeakersOn() === true;
  paintSwitch(document.getElementById('separate-speakers'), on, false);
  paintSeparationModels();
  if (!on || !macOnlyRowShown()) return;
  invoke('speaker_separation_ready', {}).then(
    (ready) => {
      if (ready !== true || separateSpeakersOn() !== true) return;
      if (typeof separationModels !== 'undefined') separationModels = 'ready';
      paintSeparationModels();
    },
    () => {}
  );
}

function toggleSeparateSpeakers() {
  setSeparateSpeakers(separateSpeakersOn() !== true);
  if (typeof editorRecording !== 'undefined' && editorRecording) notify('This applies from your next recording.', 'info');
  paintSeparateSpeakers();
}

function paintSharedScreens() {
  const offered = macOnlyRowShown() && sharedScreensOffered() === true;
  setShown('shared-screens-section', offered);
  paintSharedScreensOffer();
  const on = sharedScreensOn() === true;
  paintSwitch(document.getElementById('shared-screens'), on, false);
  setShown('shared-screens-grant', false);
  if (!on || !offered) return;
  invoke('screen_capture_allowed', {}).then(
    (allowed) => setShown('shared-screens-grant', allowed === false && sharedScreensOn() === true),
    () => {}
  );
}

function toggleSharedScreens() {
  const on = sharedScreensOn() !== true;
  setSharedScreens(on);
  paintSharedScreens();
  if (!on || typeof editorRecording === 'undefined' || !editorRecording) return;
  if (typeof editorZoomCall === 'undefined' || !editorZoomCall) {
    notify('This applies from your next Zoom call.', 'info');
    return;
  }
  invoke('set_shared_screens', { on: true }).then(
    (yes) => {
      if (yes !== true) notify('This applies from your next recording.', 'info');
    },
    () => notify('This applies from your next recording.', 'info')
  );
}

function openScreenRecordingSettings() {
  return invoke('open_screen_recording_settings', {}).catch(() =>
    notify('Open System Settings › Privacy & Security › Screen Recording and allow tolm.', 'info')
  );
}

// ---- the dialog ----

function paintPreferences() {
  paintLoginStartup();
  syncMicPicker();
  // The microphone's help goes with its row.
  const wrap = document.getElementById('mic-picker-wrap');
  setShown('mic-picker-section', !!wrap && !wrap.hidden);
  paintMenuBarMeeting();
  paintCallDetect();
  paintSeparateSpeakers();
  paintSharedScreens();
}

function focusInPreferences(overlay, focus) {
  const named = focus ? overlay.querySelector('[id="' + cssAttr(focus) + '"]') : null;
  return named && !named.closest('[hidden]') && !named.disabled ? named : overlay.querySelector('.prefs-done');
}

// Replaced at start-up by `wireLoginStartup`; until then Preferences stays shut.
function openDesktopPreferences(focus) {
  if (!preferencesWired) return;
  const open = preferencesDialog();
  if (open) {
    const target = focusInPreferences(open, focus);
    if (target) target.focus();
    return;
  }
  const overlay = document.createElement('div');
  overlay.className = 'overlay action-modal';
  overlay.id = 'desktop-preferences';
  overlay.style.zIndex = '91';
  overlay.innerHTML = preferencesDialogHtml();
  const close = mountModal(overlay, {
    titleId: 'desktop-preferences-title',
    mountTarget: document.body,
    preferred: () => focusInPreferences(overlay, focus),
  });
  // Rows hidden by the paint cannot hold the focus.
  paintPreferences();
  const target = focusInPreferences(overlay, focus);
  if (target && document.activeElement !== target) target.focus();
  const on = (id, fn) => {
    const el = overlay.querySelector('#' + id);
    if (el) el.addEventListener('click', fn);
  };
  on('start-on-login', () => {
    const state = loginStartup.state;
    changeLoginStartup(!(state && state.enabled === true));
  });
  on('login-startup-settings', openLoginStartupSettings);
  on('login-startup-cancel', () => changeLoginStartup(false));
  on('menu-bar-meeting', toggleMenuBarMeeting);
  on('call-detect', toggleCallDetect);
  on('separate-speakers', toggleSeparateSpeakers);
  on('shared-screens', toggleSharedScreens);
  on('shared-screens-open', openScreenRecordingSettings);
  const select = overlay.querySelector('#mic-picker');
  select.addEventListener('change', () => onMicPickerChange(select));
  overlay.querySelector('.prefs-done').addEventListener('click', close);
  overlay.addEventListener('mousedown', (e) => {
    if (e.target === overlay) close();
  });
  refreshLoginStartup();
}

function preferencesShortcut(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
  if (e.key !== ',') return;
  e.preventDefault();
  openDesktopPreferences();
}

function wireLoginStartup() {
  if (preferencesWired) return;
  if ((typeof onMobile === 'function' && onMobile()) || !isNative()) return;
  preferencesWired = true;
  document.addEventListener('keydown', preferencesShortcut);
  window.addEventListener('focus', () => {
    if (preferencesDialog()) refreshLoginStartup();
  });
}
