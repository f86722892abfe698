'use strict';
// Two per-computer choices of the member, kept in local storage: speaker
// names (which participant a call app shows as speaking) and the
// microphone. This platform cannot read names from a call app: the engine
// and the permission commands answer false, so names never become active,
// but the member's consent is still kept and the offer waits a bounded time
// for a permission that never comes.

const ZOOM_NAMES_SNOOZE_MS = 7 * 24 * 60 * 60 * 1000;
const ZOOM_GRANT_POLL_MS = 3000;
const ZOOM_GRANT_MAX_TRIES = 60;
const ZOOM_NAMES_KEY = 'tolm.zoomSpeakerNames';
const ZOOM_NAMES_SNOOZE_KEY = 'tolm.zoomSpeakerNamesSnoozedUntil';
const NAMES_ZOOM_KEY = 'tolm.speakerNamesZoom';
const NAMES_TEAMS_KEY = 'tolm.speakerNamesTeams';
const NAMES_OP_KEY = 'tolm.speakerNamesAllowed';
const MIC_PREF_KEY = 'tolm.micPreference';
const MIC_AUTO_ALLOWED_KEY = 'tolm.micAutoSelectAllowed';
const SHARED_SCREENS_ALLOWED_KEY = 'tolm.sharedScreensAllowed';

let zoomNamesOpAllowed = false;
let teamsNamesAllowed = false;
let zoomNamesAllowed = false;
let namesApps = { zoom: false, teams: false };
let zoomNamesActive = false;
let zoomGrantTimer = null;
let zoomGrantTries = 0;
let zoomGrantGen = 0;
let zoomGrantToast = null;
let liveSpeakerHints = [];
let namesRequestSeq = 0;
let namesRequestChain = Promise.resolve();
let speakerNamesOffPending = 0;

// ---- what is stored ----

function namesReadableHere() {
  if (typeof onMobile === 'function' && onMobile()) return false;
  const p = document.documentElement.getAttribute('data-platform') || '';
  return p === '' || p === 'macos';
}

function zoomNamesPref() {
  const v = storageGet(ZOOM_NAMES_KEY);
  return v === '1' || v === '0' ? v : '';
}

function zoomNamesSnoozed() {
  return (Number(storageGet(ZOOM_NAMES_SNOOZE_KEY)) || 0) > Date.now();
}

function zoomNamesWithheld() {
  return storageGet(NAMES_ZOOM_KEY) === '0';
}

function zoomNamesAgreed() {
  const v = storageGet(NAMES_ZOOM_KEY);
  return v === '1' || (v === null && zoomNamesPref() === '1');
}

function teamsNamesAgreed() {
  return storageGet(NAMES_TEAMS_KEY) === '1';
}

function namesAgreedFor(apps) {
  const a = apps || {};
  if (!a.zoom && !a.teams) return false;
  return (!a.zoom || zoomNamesAgreed()) && (!a.teams || teamsNamesAgreed());
}

function lastNamesOp() {
  try {
    const v = JSON.parse(storageGet(NAMES_OP_KEY) || 'null');
    if (v && typeof v === 'object') return { zoom: v.zoom === true, teams: v.teams === true };
  } catch (_) {}
  return { zoom: true, teams: false };
}

function appWords(apps) {
  const a = apps || {};
  if (a.zoom && a.teams) return 'Zoom or Teams';
  return a.teams ? 'Teams' : 'Zoom';
}

function consentApps() {
  return { zoom: zoomNamesOpAllowed, teams: teamsNamesAllowed };
}

// Storage errors propagate: a consent that did not land must not turn
// anything on.
function saveNamesConsent(named, allowed) {
  const n = named || {};
  const ok = allowed || {};
  const store = localStorage;
  const switchWas = store.getItem(ZOOM_NAMES_KEY);
  const zoomHad = store.getItem(NAMES_ZOOM_KEY);
  const zoomAgreed = zoomHad === '1' || (zoomHad === null && switchWas === '1');
  const covers = { zoom: !!(n.zoom && ok.zoom), teams: !!(n.teams && ok.teams) };
  if (covers.zoom) store.setItem(NAMES_ZOOM_KEY, '1');
  else if (!zoomAgreed || switchWas !== '1') store.setItem(NAMES_ZOOM_KEY, '0');
  if (covers.teams) store.setItem(NAMES_TEAMS_KEY, '1');
  else if (switchWas !== '1') store.removeItem(NAMES_TEAMS_KEY);
  store.setItem(ZOOM_NAMES_KEY, '1');
  return covers;
}

// ---- asking the engine, one request at a time ----

function requestSpeakerNames(on) {
  const ticket = ++namesRequestSeq;
  if (!on) speakerNamesOffPending += 1;
  const run = namesRequestChain.then(() => invoke('set_speaker_names', { on: !!on }).then((v) => v === true, () => false));
  namesRequestChain = run.catch(() => {});
  return run
    .then((answer) => {
      if (ticket !== namesRequestSeq) return false;
      zoomNamesActive = !!on && answer;
      renderZoomNames();
      return answer;
    })
    .finally(() => {
      if (!on) speakerNamesOffPending = Math.max(0, speakerNamesOffPending - 1);
    });
}

function stopZoomGrantPoll() {
  if (zoomGrantTimer) clearInterval(zoomGrantTimer);
  zoomGrantTimer = null;
  zoomGrantTries = 0;
  zoomGrantGen += 1;
  if (zoomGrantToast) removeToast(zoomGrantToast);
  zoomGrantToast = null;
}

function startZoomGrantPoll() {
  stopZoomGrantPoll();
  const gen = zoomGrantGen;
  zoomGrantTimer = setInterval(() => {
    if (gen !== zoomGrantGen) return;
    if (!editorRecording || zoomNamesPref() !== '1' || zoomGrantTries >= ZOOM_GRANT_MAX_TRIES) {
      stopZoomGrantPoll();
      renderZoomNames();
      return;
    }
    zoomGrantTries += 1;
    invoke('accessibility_trusted', {}).then(
      (trusted) => {
        if (gen !== zoomGrantGen || trusted !== true) return;
        stopZoomGrantPoll();
        requestSpeakerNames(true);
      },
      () => {},
    );
  }, ZOOM_GRANT_POLL_MS);
  renderZoomNames();
}

function showZoomGrantWait() {
  if (zoomGrantToast) removeToast(zoomGrantToast);
  zoomGrantToast = notify(
    'Allow tolm in System Settings › Privacy & Security › Accessibility (Device Control and Data Access on newer macOS). Speaker names start as soon as you do.',
    'info',
    {
      label: 'Open Settings',
      run: () =>
        invoke('open_accessibility_settings', {}).catch(() =>
          notifyError(
            'Couldn’t open System Settings. Open it yourself: Privacy & Security › Accessibility (Device Control and Data Access on newer macOS).',
          ),
        ),
    },
    ZOOM_GRANT_POLL_MS * ZOOM_GRANT_MAX_TRIES,
  );
}

// ---- the member's switch ----

async function turnOnZoomNames(named) {
  const apps = named || consentApps();
  let covers;
  try {
    covers = saveNamesConsent(apps, consentApps());
  } catch (_) {
    notifyError('Couldn’t save that on this Mac, so speaker names stay off. Try again.');
    return;
  }
  const added = { zoom: covers.zoom && !namesApps.zoom, teams: covers.teams && !namesApps.teams };
  if (added.zoom || added.teams) notify(appWords(added) + ' names start from your next recording.', 'info');
  if (!namesApps.zoom && !namesApps.teams) {
    await invoke('request_accessibility', {}).catch(() => false);
    renderZoomNames();
    return;
  }
  stopZoomGrantPoll();
  const trusted = await invoke('request_accessibility', {}).catch(() => false);
  if (trusted === true) {
    requestSpeakerNames(true);
  } else if (zoomNamesPref() === '1' && editorRecording) {
    startZoomGrantPoll();
    showZoomGrantWait();
  }
  renderZoomNames();
}

function turnOffZoomNames() {
  storageSet(ZOOM_NAMES_KEY, '0');
  stopZoomGrantPoll();
  liveSpeakerHints = [];
  if (typeof recordedSegments !== 'undefined') recordedSegments.forEach((seg) => delete seg.speaker_hints);
  zoomNamesActive = false;
  if (editorRecording) requestSpeakerNames(false);
  else namesRequestSeq += 1;
  renderZoomNames();
}

// Consent given outside a recording (the call banner, the transcript page).
function agreeSpeakerNames(named, opts) {
  if (!namesReadableHere()) return false;
  const allowed = lastNamesOp();
  const n = named || {};
  if (!(n.zoom && allowed.zoom) && !(n.teams && allowed.teams)) return false;
  let covers;
  try {
    covers = saveNamesConsent(n, allowed);
  } catch (_) {
    return false;
  }
  if (!(opts && opts.quiet)) notify(appWords(covers) + ' names start from your next recording.', 'info');
  invoke('request_accessibility', {}).catch(() => {});
  return true;
}

function zoomNamesNextTime() {
  const allowed = consentApps();
  return (
    !zoomNamesActive &&
    zoomNamesPref() === '1' &&
    !namesApps.zoom &&
    !namesApps.teams &&
    (allowed.zoom || allowed.teams) &&
    namesAgreedFor(allowed)
  );
}

function renderZoomNames() {
  const el = document.getElementById('lt-zoom-names');
  if (!el) return;
  const show = !!editorRecording && zoomNamesAllowed && composerKind() === 'meeting';
  el.hidden = !show;
  if (!show) return;
  const allowed = consentApps();
  const words = appWords(allowed);
  const next = zoomNamesNextTime();
  el.textContent = zoomGrantTimer
    ? 'Waiting for macOS permission…'
    : next
      ? 'Speaker names from next recording'
      : 'Name speakers from ' + words;
  el.setAttribute('aria-pressed', next ? 'true' : 'false');
  el.title = next
    ? 'tolm will read who ' + words + ' shows as speaking from your next recording. Click to stop.'
    : 'Read who ' + words + ' shows as speaking, so the notes name each person.';
  el.dataset.names = JSON.stringify(allowed);
}

function zoomNamesClick(el) {
  if (zoomGrantTimer || zoomNamesNextTime()) {
    turnOffZoomNames();
    return;
  }
  let apps = null;
  try {
    apps = JSON.parse((el && el.dataset.names) || 'null');
  } catch (_) {}
  turnOnZoomNames(apps && typeof apps === 'object' ? apps : consentApps());
}

// ---- a recording's start and end ----

// The operator's switches of a freshly minted session: kept for Preferences
// and the call banner, and turned into what the engine is told.
function applyNamesSession(session) {
  const s = session && typeof session === 'object' ? session : {};
  zoomNamesOpAllowed = s.speaker_names === true;
  teamsNamesAllowed = s.speaker_names_teams === true;
  zoomNamesAllowed = zoomNamesOpAllowed || teamsNamesAllowed;
  namesApps = {
    zoom: zoomNamesOpAllowed && !zoomNamesWithheld(),
    teams: teamsNamesAllowed && (zoomNamesPref() === '' || teamsNamesAgreed()),
  };
  const readable = namesReadableHere();
  storageSet(NAMES_OP_KEY, JSON.stringify({ zoom: zoomNamesOpAllowed && readable, teams: teamsNamesAllowed && readable }));
  // A session that does not carry a switch leaves the last one standing.
  if (typeof s.mic_auto_select === 'boolean') storageSet(MIC_AUTO_ALLOWED_KEY, s.mic_auto_select ? '1' : '0');
  if (typeof s.shared_screens === 'boolean') storageSet(SHARED_SCREENS_ALLOWED_KEY, s.shared_screens ? '1' : '0');
  syncMicPicker();
  return {
    speaker_names: namesApps.zoom,
    speaker_names_teams: namesApps.teams,
    speaker_names_on: zoomNamesAllowed && zoomNamesPref() === '1',
    mic_preference: micPref(),
  };
}

function syncZoomNames() {
  renderZoomNames();
  if (zoomNamesPref() !== '1' || (!namesApps.zoom && !namesApps.teams)) return Promise.resolve();
  const gen = zoomGrantGen;
  return requestSpeakerNames(true).then((on) => {
    if (!on && gen === zoomGrantGen && editorRecording && zoomNamesPref() === '1') startZoomGrantPoll();
  });
}

function resetZoomNames() {
  stopZoomGrantPoll();
  namesRequestSeq += 1;
  zoomNamesActive = false;
  liveSpeakerHints = [];
  renderZoomNames();
}

// A take's hints on the session clock: `at` shifted, `name` kept only when
// a string, `app` only when "teams".
function offsetHints(hints, offset) {
  return (Array.isArray(hints) ? hints : []).map((h) => {
    const out = { at: (Number(h && h.at) || 0) + (Number(offset) || 0), name: h && typeof h.name === 'string' ? h.name : null };
    if (h && h.app === 'teams') out.app = 'teams';
    return out;
  });
}

// A take whose last hint names someone ends with an unnamed hint at its end.
function closeHints(hints, end) {
  const list = Array.isArray(hints) ? hints.slice() : [];
  const last = list[list.length - 1];
  if (last && typeof last.name === 'string' && last.name && Number(end) > (Number(last.at) || 0)) {
    list.push({ at: Number(end), name: null });
  }
  return list;
}

// ---- the microphone ----

function micPref() {
  return storageGet(MIC_PREF_KEY) === 'system' ? 'system' : 'auto';
}

function setMicPref(value) {
  storageSet(MIC_PREF_KEY, value === 'system' ? 'system' : 'auto');
}

function syncMicPicker() {
  const wrap = document.getElementById('mic-picker-wrap');
  const select = document.getElementById('mic-picker');
  if (!wrap || !select) return;
  const show = storageGet(MIC_AUTO_ALLOWED_KEY) !== '0' && !(typeof onMobile === 'function' && onMobile());
  wrap.hidden = !show;
  const help = document.getElementById('mic-picker-help');
  if (help) help.hidden = !show;
  const system = select.querySelector('option[value="system"]');
  if (system) system.textContent = 'Same as ' + osName();
  select.value = micPref();
}

function onMicPickerChange(select) {
  setMicPref(select.value);
  select.value = micPref();
  if (editorRecording) notify('Your next recording will use this.', 'info');
}
