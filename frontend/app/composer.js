'use strict';
// The composer: the main window's live capture sheet. Every way in opens it
// already recording; Stop saves the typed notes and the transcript as one
// capture. This file owns the editor's state, the start guard, the start,
// pause and resume, stopping a take and throwing a capture away.

const START_STALE_MS = 2 * 60 * 1000;
const START_SUPERSEDED = 'superseded';
const PRIMED_KEY = 'tolm.permission_primed';
const ZOOM_CALL_APP = 'us.zoom.xos';
const CAPTURE_REFUSAL_REASONS = [
  'already_recording', 'start_in_flight', 'stale_start', 'stop_in_flight', 'save_in_flight', 'switch_in_flight',
  'unsaved_note', 'permission_primer', 'mint_failed', 'engine_refused', 'mic_permission', 'restart_needed', 'needs_opt_in',
];

let editorRecording = false;
let recordingStarting = false;
let recordingStopping = false;
let stopSettling = null;
let stoppingGen = -1;
let recordingCancelRequested = false;
let recordedSegments = [];
let recordedDiagnostics = [];
let recStart = 0;
let editorPaused = false;
let pausedAt = 0;
let pausedAccum = 0;
// The last resume from pause, for the "Still recording?" quiet count.
let lastResumedAt = 0;
let editorVisibility = 'private';
let editorAttendees = [];
let editorTargetMeetingId = null;
let editorStaysPrivate = false;
let editorJoinsShared = false;
let editorAudienceKey = '';
let editorMeetingLink = false;
let editorZoomCall = false;
let editorCaptureUuid = '';
let editorStartedAt = 0;
let takeOffsetSeconds = 0;
let editorTemplateId = '';
let lastSeededTitle = '';
let lastSeededAgenda = '';
// The Stop still finishing for the composer's capture: {id, hold, frozen}.
// A member hand-off copies the composer's words into its hold once, then
// freezes it so a later hand-off cannot move it to another member.
let finishingStop = null;

// The composer's note, its capture and what it is bound to are this
// script's: the meeting record flow, the templates and the save change them
// only through these verbs.
const composerDraft = {
  // The note records into a meeting of the calendar.
  bindToMeeting(b) {
    editorTargetMeetingId = b.meetingId;
    editorStaysPrivate = b.staysPrivate;
    editorJoinsShared = b.joinsShared;
    editorAudienceKey = b.audienceKey;
    editorMeetingLink = b.meetingLink;
    editorZoomCall = b.zoomCall;
    editorVisibility = 'workspace';
  },
  useTemplate(id) {
    editorTemplateId = id == null ? '' : String(id);
  },
  // What a template last put in the title or the agenda.
  seed(name, v) {
    if (name === 'agenda') lastSeededAgenda = v;
    else lastSeededTitle = v;
  },
  // The next capture gets an id of its own.
  newCapture() {
    editorCaptureUuid = uuid();
  },
  // The recorded parts went with a save.
  forgetRecorded() {
    recordedSegments = [];
    recordedDiagnostics = [];
  },
};
let recordingStartingAt = 0;
let startGeneration = 0;
let startPhase = '';
let startingMeetingId = null;

function monoNow() {
  return typeof performance !== 'undefined' && performance.now ? performance.now() : Date.now();
}

function composerKind() {
  const overlay = document.getElementById('rec-overlay');
  return (overlay && overlay.getAttribute('data-kind')) || 'note';
}

function composerText() {
  const t = document.getElementById('rec-title');
  const n = document.getElementById('note-body');
  return { title: t ? t.value.trim() : '', notes: n ? String(n.value || '').trim() : '' };
}

function showComposer() {
  const overlay = document.getElementById('rec-overlay');
  if (overlay) overlay.hidden = false;
  callIf('syncCaptureBanner');
}

function hideComposer() {
  const overlay = document.getElementById('rec-overlay');
  if (overlay) overlay.hidden = true;
  callIf('syncCaptureBanner');
}

// Escape and any navigation fold the sheet to the capture banner; the
// capture goes on.
function minimizeComposer() {
  hideComposer();
}

function noteCaptureRefusal(code) {
  if (!CAPTURE_REFUSAL_REASONS.includes(code)) return;
  telemetry('desktop_capture_refused', { reason: code });
  if (isNative()) invoke('capture_log', { reason: code }).catch(() => {});
}

function startIsStuck() {
  return recordingStarting && startPhase === 'prep' && monoNow() - recordingStartingAt >= START_STALE_MS;
}

function startUnderWay() {
  return recordingStarting && !startIsStuck();
}

function startInFlight() {
  if (!recordingStarting) return false;
  if (!startIsStuck()) return true;
  noteCaptureRefusal('stale_start');
  recordingStarting = false;
  startPhase = '';
  startGeneration += 1;
  releaseCancelledStart();
  return false;
}

function captureFinishing() {
  if (recordingStopping && stoppingGen === memberSessionGen) return 'stop_in_flight';
  if (savingNote && savingGen === memberSessionGen) return 'save_in_flight';
  if (saveQueuedGen === memberSessionGen && saveQueuedUuid && saveQueuedUuid === editorCaptureUuid) return 'save_in_flight';
  return '';
}

function captureFinishingCopy(code) {
  return code === 'save_in_flight' ? 'Still saving your last notes — give it a moment.' : 'Still finishing the last recording — give it a moment.';
}

function refuseIfCaptureBusy(join) {
  let code = '';
  if (editorRecording) code = 'already_recording';
  else if (startInFlight()) code = 'start_in_flight';
  else if (captureDetaching > 0) code = 'stop_in_flight';
  else code = captureFinishing();
  if (!code) return false;
  callIf('syncCaptureBanner');
  if (join && join.id && (editorRecording || recordingStarting) && (editorTargetMeetingId === join.id || startingMeetingId === join.id)) return true;
  noteCaptureRefusal(code);
  const copy =
    code === 'already_recording'
      ? 'You’re already taking notes — here they are.'
      : code === 'start_in_flight'
        ? 'Still starting your last recording — give it a moment.'
        : captureFinishingCopy(code);
  notify(copy, 'info');
  if (join && isNative()) invoke('notify_record_failed', { meetingId: join.id, title: join.title || '' }).catch(() => {});
  return true;
}

function paintVisibilityChip() {
  const chip = document.getElementById('cs-visibility');
  if (chip) chip.textContent = editorVisibility === 'workspace' ? 'Shared' : 'Private';
}

function paintStopButton(busy) {
  const stop = document.getElementById('stop-record');
  if (!stop) return;
  stop.disabled = !!busy;
  stop.classList.toggle('is-busy', !!busy);
}

function openEditor(kind, autoRecord) {
  if (editorRecording || startInFlight()) {
    noteCaptureRefusal(editorRecording ? 'already_recording' : 'start_in_flight');
    showComposer();
    notify('You’re already taking notes — here they are.', 'info');
    return false;
  }
  const finishing = captureFinishing();
  if (finishing) {
    noteCaptureRefusal(finishing);
    notify(captureFinishingCopy(finishing), 'info');
    return false;
  }
  // A stopped take, or notes whose save failed, exist nowhere else: a fresh
  // editor would clear them.
  if (composerUnsavedTake()) {
    noteCaptureRefusal('unsaved_note');
    showComposer();
    notify('Save or discard this note first.', 'info');
    return false;
  }
  callIf('forgetPickUpCall');
  editorRecording = false;
  recordedSegments = [];
  recordedDiagnostics = [];
  captureDraft.clearSaveFailed();
  recordingCancelRequested = false;
  lastSeededTitle = '';
  lastSeededAgenda = '';
  recStart = 0;
  editorPaused = false;
  pausedAt = 0;
  pausedAccum = 0;
  editorVisibility = kind === 'meeting' ? 'workspace' : 'private';
  editorAttendees = [];
  editorTargetMeetingId = null;
  editorStaysPrivate = false;
  editorJoinsShared = false;
  editorAudienceKey = '';
  editorMeetingLink = false;
  editorZoomCall = false;
  editorCaptureUuid = uuid();
  bindEditorCapture();
  editorStartedAt = 0;
  takeOffsetSeconds = 0;
  editorTemplateId = '';
  syncUnsavedCapture(false);
  paintVisibilityChip();
  const title = document.getElementById('rec-title');
  const notes = document.getElementById('note-body');
  if (title) title.value = '';
  if (notes) notes.value = '';
  ltReset();
  captureDraft.reset();
  captureTransport = 'live';
  resetCaptureAlerts();
  lastHeardAt = 0;
  paintStopButton(false);
  renderCaptureSheet();
  const overlay = document.getElementById('rec-overlay');
  if (overlay) overlay.setAttribute('data-kind', kind === 'meeting' ? 'meeting' : 'note');
  showComposer();
  const focus = title && !title.value ? title : notes;
  if (focus) focus.focus();
  if (autoRecord) {
    Promise.resolve(startRecording())
      .catch(() => {})
      .then(() => closeSheetIfStartFailed());
  }
  return true;
}

function composerUnsavedTake() {
  return !editorRecording && (recordedSegments.length > 0 || lastNoteSaveFailed);
}

// Notes typed into a sheet whose recording never started (its start failed):
// stored nowhere yet.
function composerTypedOnly() {
  const overlay = document.getElementById('rec-overlay');
  return !!overlay && !overlay.hidden && !editorRecording && !recordingStarting && !!composerText().notes;
}

// New note waits for the last save or Stop to settle: until then nobody
// knows whether the composer still holds the only copy of a take.
async function startNewNote() {
  const gen = memberSessionGen;
  const settling = [];
  if (savingNote && saveInFlight) settling.push(saveInFlight);
  if (stopSettling) settling.push(stopSettling);
  if (settling.length) {
    await Promise.all(settling.map((p) => Promise.resolve(p).catch(() => {})));
    if (gen !== memberSessionGen) return false;
  }
  if (composerUnsavedTake()) {
    noteCaptureRefusal('unsaved_note');
    showComposer();
    return false;
  }
  const again = callIf('pickBackUpOnNewNote');
  if (again) return again;
  return openEditor('note', true);
}

function showPermissionPrimer() {
  const primer = document.getElementById('perm-priming');
  if (!primer || storageGet(PRIMED_KEY)) return false;
  primer.hidden = false;
  noteCaptureRefusal('permission_primer');
  return true;
}

// The session a meeting switch minted ahead, used once, for that meeting
// only and while it is fresh.
function takeMintedSession(meetingId) {
  const m = mintedSession;
  if (!m) return null;
  captureHandoff.keepMinted(null);
  const fresh = Date.now() - m.at < MINTED_SESSION_MAX_AGE_MS;
  return fresh && m.session && String(m.meetingId) === String(meetingId) ? m.session : null;
}


async function startRecording() {
  if (showPermissionPrimer()) return;
  if (refuseIfCaptureBusy(null)) return;
  recordingStarting = true;
  recordingStartingAt = monoNow();
  startPhase = 'prep';
  startingMeetingId = editorTargetMeetingId;
  const ticket = ++startGeneration;
  const stale = () => ticket !== startGeneration;
  // The member who pressed it left while it waited: nothing more is asked or
  // said under the next member's bearer, and the cancel is spent.
  const member = waitToken();
  const left = () => {
    if (member.sameMember()) return false;
    recordingCancelRequested = false;
    return true;
  };
  let handedHold = false;
  telemetry('desktop_capture_started', { kind: composerKind() });
  try {
    // Dictation and a recording share the one capture engine.
    await callIf('storiesEndDictation');
    if (stale()) return START_SUPERSEDED;
    if (left()) return;
    if (isNative() && (await captureNeedsRestart())) {
      if (stale()) return START_SUPERSEDED;
      if (left()) return;
      noteCaptureRefusal('restart_needed');
      offerRestartToRecord();
      return;
    }
    if (onMobile()) {
      const problem = await ensureMicPermission();
      if (stale()) return START_SUPERSEDED;
      if (left()) return;
      if (problem) {
        noteCaptureRefusal('mic_permission');
        notifyError(problem);
        return;
      }
    }
    let session = {};
    if (isNative()) {
      const minted = takeMintedSession(editorTargetMeetingId);
      if (minted) session = minted;
      else {
        try {
          session = await fetchTranscriptionSession(editorTargetMeetingId);
        } catch (err) {
          if (stale()) return START_SUPERSEDED;
          if (left()) return;
          if (err && err.message === 'needs-opt-in') {
            noteCaptureRefusal('needs_opt_in');
            notifyError(err.detail || 'This conversation isn’t recorded unless the person it’s with says yes on the meeting page.');
          } else {
            noteCaptureRefusal('mint_failed');
            notifyError('Couldn’t start transcription — check your connection.');
          }
          return;
        }
      }
      if (stale()) return START_SUPERSEDED;
      if (left()) return;
    }
    startPhase = 'engine';
    const engineSession = Object.assign({}, session, applyNamesSession(session), {
      separate_speakers_on: session.speaker_separation === true && separateSpeakersOn(),
      shared_screens_on: session.shared_screens === true && sharedScreensOn() && !!editorZoomCall,
      shared_screens_zoom_call: !!editorZoomCall,
      meeting_link: !!editorMeetingLink,
    });
    if (isNative()) {
      try {
        await invoke('start_capture', { session: engineSession });
      } catch (err) {
        if (stale()) return START_SUPERSEDED;
        if (left()) return;
        noteCaptureRefusal('engine_refused');
        const text = typeof err === 'string' && err ? err : err && err.message ? err.message : 'Couldn’t start recording — try again.';
        notifyError(text);
        return;
      }
    }
    if (stale()) return START_SUPERSEDED;
    if (recordingCancelRequested) {
      recordingCancelRequested = false;
      holdCancelledStart();
      handedHold = true;
      invoke('stop_capture', {})
        .then((result) => cancelHandedOver(result), () => {})
        .then(() => releaseCancelledStart());
      return;
    }
    editorRecording = true;
    editorPaused = false;
    pausedAt = 0;
    pausedAccum = 0;
    mobileRecordingChanged();
    // A Join question still open would start a second recording over this one.
    if (callIf('liveJoinAsk')) callIf('answerJoinAsk', false);
    captureDraft.startTake();
    armCheckpoint();
    if (!editorStartedAt) editorStartedAt = Date.now();
    takeOffsetSeconds = recordedSegments.reduce((n, s) => n + (Number(s.duration_seconds) || 0), 0);
    liveSpeakerHints = [];
    syncZoomNames();
    captureTransport = 'live';
    armSessionRefresh(session.session_ttl_seconds);
    problemBanners = session.problem_banners !== false;
    recStart = Date.now();
    lastHeardAt = 0;
    resetCaptureAlerts({ stopping: false });
    ltReset();
    paintVisibilityChip();
    renderCaptureSheet();
    if (editorTargetMeetingId) callIf('liveRecipesStart', editorTargetMeetingId);
    else callIf('liveRecipesStartStandalone');
    callIf('syncCaptureBanner');
    setTimeout(() => callIf('syncRecorder'), 0);
  } finally {
    if (!stale()) {
      recordingStarting = false;
      startPhase = '';
      if (!handedHold) releaseCancelledStart();
    }
  }
}

function activeElapsedMs() {
  if (!recStart) return 0;
  const running = editorPaused && pausedAt ? Date.now() - pausedAt : 0;
  return Math.max(0, Date.now() - recStart - pausedAccum - running);
}

function togglePauseRecording() {
  if (!editorRecording) return;
  if (!editorPaused) {
    editorPaused = true;
    pausedAt = Date.now();
    clearCaptureAlert('no-audio');
    invoke('pause_capture', {}).catch(() => {});
    telemetry('desktop_capture_paused', {});
  } else {
    pausedAccum += Date.now() - pausedAt;
    pausedAt = 0;
    editorPaused = false;
    lastResumedAt = Date.now();
    invoke('resume_capture', {}).catch(() => {});
    callIf('rebannerCaptureAlerts');
    telemetry('desktop_capture_resumed', {});
  }
  renderCaptureSheet();
  callIf('syncRecorder');
  callIf('syncCaptureBanner');
}

// Clears the recording's live state at a stop, a discard or a hand-off.
function markNotRecording() {
  callIf('standDownCallCountdowns');
  disarmSessionRefresh();
  disarmCheckpoint();
  if (editorPaused && pausedAt) pausedAccum += Date.now() - pausedAt;
  editorRecording = false;
  editorPaused = false;
  pausedAt = 0;
  callIf('liveRecipesStop');
  callIf('resetZoomNames');
  invoke('set_recorder_indicator', { visible: false }).catch(() => {});
  // At a stop the call-side toasts stay: a member still in the call reads them.
  resetCaptureAlerts({ stopping: true });
  renderCaptureSheet();
  callIf('syncCaptureBanner');
}

function markStartCancelled() {
  recordingCancelRequested = true;
}

function stopRecording() {
  mobileRecordingChanged();
  recordingStopping = true;
  stoppingGen = memberSessionGen;
  const run = endCaptureTake();
  stopSettling = run;
  return run.finally(() => {
    if (stopSettling === run) {
      recordingStopping = false;
      stopSettling = null;
      finishingStop = null;
    }
  });
}

async function endCaptureTake() {
  const finals = liveFinals.slice();
  const elapsed = activeElapsedMs();
  const hints = liveSpeakerHints.slice();
  const namesWithdrawn = speakerNamesOffPending > 0;
  captureDraft.reset();
  markNotRecording();
  const id = editorCaptureUuid;
  const gen = memberSessionGen;
  const discardGen = discardGeneration;
  const offset = takeOffsetSeconds;
  const meetingId = editorTargetMeetingId;
  // What a take that settles after a member hand-off is saved with: the
  // composer by then belongs to the next member.
  const typed = composerText();
  const hold =
    isNative() && id
      ? { state: editorCaptureState(), stamp: editorCaptureOwner(), kind: composerKind(), title: typed.title, notes: typed.notes, offset }
      : null;
  finishingStop = { id, hold, frozen: false };
  if (id) heldStopCaptures.add(id);
  syncUnsavedFlag();
  const handedOff = () => gen !== memberSessionGen;
  const thrownAway = () => discardGen !== discardGeneration;
  // The id stays among the settling captures while the late take lives in
  // memory alone; the put-away retry lets it go once it lands.
  const keepForMemberWhoLeft = async (take, diagnostics) => {
    if (!thrownAway() && (await keepLateTake(hold, take, diagnostics)) === 'unsaved') return false;
    heldStopCaptures.delete(id);
    syncUnsavedFlag();
    return false;
  };
  let result;
  try {
    result = isNative() ? await invoke('stop_capture', {}) : { transcript_jsonl: '', speakers: [], duration_seconds: 0 };
  } catch (err) {
    ltClearPartials();
    if (handedOff()) return keepForMemberWhoLeft(finals.length ? segmentFromFinals(finals, elapsed) : null, null);
    heldStopCaptures.delete(id);
    if (thrownAway()) {
      syncUnsavedFlag();
      return false;
    }
    const reason = (typeof err === 'string' && err) || (err && err.message) || 'Recording failed';
    if (finals.length) {
      recordedSegments.push(segmentFromFinals(finals, elapsed));
      syncUnsavedCapture(true);
      notifyError(reason + ' tolm kept the ' + finals.length + (finals.length === 1 ? ' line' : ' lines') + ' it had already transcribed.');
      return true;
    }
    notifyError(reason + ' Your typed note is still here.');
    syncUnsavedFlag();
    return false;
  }
  ltClearPartials();
  result = result && typeof result === 'object' ? result : {};
  const text = String(result.transcript_jsonl || '').trim();
  const heard = !!text && text !== '{}';
  const shifted = () => {
    const take = offsetTake(result, offset);
    delete take.diagnostics;
    delete take.speaker_hints;
    delete take.catch_up_id;
    delete take.separation_id;
    delete take.screen_frames_id;
    if (!namesWithdrawn && hints.length) {
      take.speaker_hints = offsetHints(closeHints(hints, Number(result.duration_seconds) || 0), offset);
    }
    return take;
  };
  if (handedOff()) {
    cancelHandedOver(result);
    const take = heard ? shifted() : finals.length ? segmentFromFinals(finals, elapsed) : null;
    return keepForMemberWhoLeft(take, result.diagnostics || null);
  }
  heldStopCaptures.delete(id);
  // Frames of a shared screen follow the capture unless the member stopped
  // the cue or threw the capture away.
  const framesId = result.screen_frames_id || null;
  const framesWanted = !!framesId && !screenShareStopped && !thrownAway();
  if (framesId && !framesWanted) dropScreenFrames(framesId);
  resetScreenCue();
  if (thrownAway()) {
    if (result.catch_up_id) cancelCatchUp(result.catch_up_id);
    if (result.separation_id) cancelSeparation(result.separation_id);
    syncUnsavedFlag();
    return false;
  }
  if (result.diagnostics) recordedDiagnostics.push(result.diagnostics);
  if (result.catch_up_id) rememberCatchUp(result.catch_up_id, id, offset, meetingId);
  if (isNative() && !heard && !result.catch_up_id) {
    if (result.separation_id) cancelSeparation(result.separation_id);
    if (framesWanted) dropScreenFrames(framesId);
    // The live panel showed lines the engine did not return: they are the
    // take, rather than nothing.
    if (finals.length) {
      recordedSegments.push(segmentFromFinals(finals, elapsed));
      syncUnsavedCapture(true);
      return true;
    }
    notifyError('Recording produced no transcript.');
    syncUnsavedFlag();
    return false;
  }
  if (result.separation_id) {
    if (separateSpeakersOn()) rememberSeparation(result.separation_id, id, offset);
    else cancelSeparation(result.separation_id);
  }
  if (framesWanted) queueScreenFrames(framesId, id, offset);
  recordedSegments.push(shifted());
  syncUnsavedCapture(true);
  return true;
}

// This member's own save, once past its Stop, is writing the open note: a
// discard waits for it, so it never races the save for the same capture.
function ownSaveSettling() {
  return savingNote && saveInFlight && savingGen === memberSessionGen && !recordingStopping ? saveInFlight : null;
}

function cancelNote() {
  const { notes } = composerText();
  const atRisk = editorRecording || recordingStarting || recordingStopping || recordedSegments.length > 0 || !!notes;
  const asked = editorCaptureUuid;
  const gen = memberSessionGen;
  if (!atRisk) {
    const saving = ownSaveSettling();
    if (!saving) {
      discardNote();
      return;
    }
    return Promise.resolve(saving)
      .catch(() => {})
      .then(() => {
        if (editorCaptureUuid === asked && memberSessionGen === gen) discardNote();
      });
  }
  const parts = [];
  if (editorRecording) {
    const m = Math.max(1, Math.round(activeElapsedMs() / 60000));
    parts.push('the ' + m + (m === 1 ? ' minute' : ' minutes') + ' recorded so far');
  } else if (recordingStarting || recordingStopping || recordedSegments.length) {
    parts.push('the recording');
  }
  if (notes) parts.push('your typed notes');
  openConfirmModal(
    'Throw this capture away?',
    'You’ll lose ' + parts.join(' and ') + '. There’s no undo — nothing has been saved yet.',
    'Discard it',
    true,
    async () => {
      const saving = ownSaveSettling();
      if (saving) await Promise.resolve(saving).catch(() => {});
      if (memberSessionGen !== gen) return;
      if (editorCaptureUuid !== asked) {
        notify('That capture had already been saved or closed, so nothing was thrown away.', 'info');
        return;
      }
      discardNote();
    },
  );
}

function discardNote() {
  if (recordingStarting) recordingCancelRequested = true;
  if (editorRecording) {
    markNotRecording();
    quietUntil(invoke('stop_capture', {}).then((result) => cancelHandedOver(result), () => {}));
  }
  discardGeneration += 1;
  forgetSideWork(editorCaptureUuid);
  resetScreenCue();
  disarmSessionRefresh();
  callIf('liveRecipesStop');
  callIf('resetZoomNames');
  invoke('set_recorder_indicator', { visible: false }).catch(() => {});
  discardDraftCheckpoint();
  recordedSegments = [];
  recordedDiagnostics = [];
  captureDraft.clearSaveFailed();
  syncUnsavedCapture(false);
  ltReset();
  hideComposer();
}

// The composer emptied at a member hand-off. The capture id changes only
// when a recording or a start was put away: a stopped take being saved for
// the member who left keeps its id.
function resetComposerForHandoff(freshId) {
  editorPaused = false;
  pausedAt = 0;
  recordedSegments = [];
  recordedDiagnostics = [];
  captureDraft.startTake();
  resetScreenCue();
  if (freshId) {
    editorCaptureUuid = uuid();
    bindEditorCapture();
  }
  const title = document.getElementById('rec-title');
  const notes = document.getElementById('note-body');
  if (title) title.value = '';
  if (notes) notes.value = '';
  ltReset();
  hideComposer();
  syncUnsavedCapture(false);
}

function joinCapture(title, kind, callAppId) {
  if (refuseIfCaptureBusy(null)) return;
  if (!openEditor(kind || 'meeting', false)) return;
  hideComposer();
  const t = document.getElementById('rec-title');
  if (t) t.value = title || '';
  editorZoomCall = callAppId === ZOOM_CALL_APP;
  return Promise.resolve(startRecording()).then(() => callIf('syncCaptureBanner'));
}

function wireComposerButtons() {
  const on = (id, fn) => {
    const el = document.getElementById(id);
    if (el) el.addEventListener('click', fn);
  };
  on('stop-record', () => finishCapture());
  on('pause-record', () => togglePauseRecording());
  on('rec-minimize', () => foldLiveNotes());
  on('lt-copy', (e) => copyLiveTranscript(e.currentTarget));
  on('lt-zoom-names', (e) => zoomNamesClick(e.currentTarget));
  // Typed notes held only in the sheet make a quit ask first, as a take does.
  const body = document.getElementById('note-body');
  if (body) {
    body.addEventListener('input', () => {
      if (!editorRecording && !recordingStarting && !savingNote) syncUnsavedCapture(composerUnsavedTake() || composerTypedOnly());
    });
  }
  // Unfocused, a long title shows where it starts, not where the caret left it.
  const title = document.getElementById('rec-title');
  if (title) title.addEventListener('blur', () => (title.scrollLeft = 0));
  on('cs-alert-mic', () => invoke('open_sound_input_settings', {}).catch(() => notify('Open System Settings › Sound › Input to check your mic.', 'info')));
  on('perm-continue', () => {
    storageSet(PRIMED_KEY, '1');
    const primer = document.getElementById('perm-priming');
    if (primer) primer.hidden = true;
    Promise.resolve(startRecording()).then(() => closeSheetIfStartFailed());
  });
  const overlay = document.getElementById('rec-overlay');
  if (overlay) {
    overlay.addEventListener('keydown', (e) => {
      if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') {
        e.preventDefault();
        finishCapture();
      } else if (e.key === 'Escape' && editorRecording) {
        e.preventDefault();
        foldLiveNotes();
      }
    });
  }
}

registerView('composer', {
  clickRank: 40,
  click: (t) => {
    if (!t.closest('.js-new-note')) return false;
    startNewNote();
    return true;
  },
});
