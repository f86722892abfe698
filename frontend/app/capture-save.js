'use strict';
// Turning the composer into the upload object, the crash-safe checkpoint of a
// running recording, the save into the outbox, and the answer to a quit
// request. The engine holds the live transcript in memory until Stop; the
// checkpoint is what a crash fifty minutes in leaves behind.

const CHECKPOINT_MS = 20 * 1000;
const OPEN_AFTER_SYNC_MS = 60 * 1000;
const QUIT_JS_DEADLINE_MS = 10 * 1000;
const QUIT_TIMED_OUT = { timedOut: true };
const DISCARDED_KEY = 'tolm.discardedCaptures';
const SPEAKER_HINTS_MAX = 10000;
const DIAGNOSTIC_LOWEST = new Set(['aec_erle_db']);
const DIAGNOSTIC_PEAKS = new Set([
  'mic_gated_peak_e4', 'system_gated_peak_e4', 'threshold_peak_e4', 'stranded_tail', 'merge_short_segments', 'split_refused',
  'mic_warned', 'system_warned', 'split_on_speakers', 'aec_engaged', 'aec_fell_back', 'tap_recovery', 'mic_recovery',
  'mic_auto_select', 'mic_pref_system', 'tap_autostart_off', 'clamshell', 'process_input_muted', 'mic_device_muted',
  'tap_first_callback_ms', 'call_end_measured', 'call_end_holders', 'call_end_call_apps', 'call_end_tie_broken',
  'call_end_tied', 'update_staged', 'bundle_replaced', 'speaker_turn_cuts',
]);
const DIAGNOSTIC_MEAN_LEVELS = {
  empty_mic_level_e4: 'empty_mic_segments',
  empty_system_level_e4: 'empty_system_segments',
  heard_mic_level_e4: 'heard_mic_segments',
  heard_system_level_e4: 'heard_system_segments',
};

let editorSession = '';
let editorOwnerId = '';
let liveFinals = [];
let checkpointDirty = false;
let checkpointTimer = null;
let savingNote = false;
let saveInFlight = null;
let savingGen = -1;
// A save of the current member waiting behind the previous member's save:
// its member session and its capture.
let saveQueuedGen = -1;
let saveQueuedUuid = '';
// The capture the running save writes.
let savingUuid = '';
let lastNoteSaveFailed = false;
let lastSaveLanded = null;
let openAfterSyncUuid = null;
let openAfterSyncUntil = 0;

// The take being recorded (its final lines, and whether the stored
// checkpoint is behind them) and the save's outcome are this script's:
// other scripts change them only through these verbs.
const captureDraft = {
  addFinalLine(line) {
    liveFinals.push(line);
    checkpointDirty = true;
  },
  // The lines went into a save, or were thrown away.
  reset() {
    liveFinals = [];
  },
  // A take starts with no lines and nothing owed to the checkpoint.
  startTake() {
    liveFinals = [];
    checkpointDirty = false;
  },
  clearSaveFailed() {
    lastNoteSaveFailed = false;
  },
  // The saved note that was to open once it synced has been dealt with.
  stopOpeningAfterSync() {
    openAfterSyncUuid = null;
  },
};
let quitInFlight = false;

// ---- whose capture it is ----

function bindEditorCapture() {
  editorSession = memberSessionKey() || 'none-' + uuid();
  editorOwnerId = meMemberId || '';
}

// The member record answered for the session this capture was started in:
// the member owns it, and a running recording's checkpoint is rewritten
// with that owner at the next tick.
function claimEditorCapture(session, member) {
  if (!session || !member || editorSession !== session || editorOwnerId === member) return;
  editorOwnerId = member;
  if (editorRecording) checkpointDirty = true;
}

function editorCaptureOwner() {
  const current = memberSessionKey();
  if (!editorSession || editorSession === current) {
    if (meMemberId) {
      editorOwnerId = meMemberId;
      return { owner_user_id: meMemberId };
    }
    return { owner_session: current || 'none-' + uuid() };
  }
  return editorOwnerId ? { owner_user_id: editorOwnerId } : { owner_session: editorSession };
}

// ---- takes ----

function noteLiveFinal(line) {
  if (!editorRecording || !line || !String(line.text || '').trim()) return;
  captureDraft.addFinalLine({ speaker: line.speaker || '', text: String(line.text).trim(), at: (Number(line.at) || 0) + takeOffsetSeconds });
}

function offsetTake(result, offset) {
  const take = Object.assign({}, result);
  const lines = String(result.transcript_jsonl || '').split('\n');
  take.transcript_jsonl = lines
    .map((line) => {
      try {
        const o = JSON.parse(line);
        if (o && typeof o.at === 'number') {
          o.at += offset;
          return JSON.stringify(o);
        }
      } catch (_) {}
      return line;
    })
    .join('\n');
  if (Array.isArray(result.speaker_hints)) {
    take.speaker_hints = result.speaker_hints.map((h) => Object.assign({}, h, { at: (Number(h.at) || 0) + offset }));
  }
  return take;
}

function segmentFromFinals(finals, elapsedMs) {
  const sorted = finals.slice().sort((a, b) => a.at - b.at);
  const speakers = [];
  sorted.forEach((f) => f.speaker && !speakers.includes(f.speaker) && speakers.push(f.speaker));
  return {
    transcript_jsonl: sorted.map((f) => JSON.stringify({ speaker: f.speaker, text: f.text, at: f.at })).join('\n'),
    speakers,
    duration_seconds: Math.round((elapsedMs === undefined ? activeElapsedMs() : elapsedMs) / 1000),
  };
}

function editorCaptureState() {
  return {
    segments: recordedSegments.slice(),
    diagnostics: recordedDiagnostics.slice(),
    templateId: editorTemplateId,
    uuid: editorCaptureUuid,
    visibility: editorVisibility,
    attendees: editorAttendees.slice(),
    startedAt: editorStartedAt,
    meetingId: editorTargetMeetingId,
    staysPrivate: editorStaysPrivate,
    joinsShared: editorJoinsShared,
    audienceKey: editorAudienceKey,
  };
}

function macLanguage() {
  const lang = String((typeof navigator !== 'undefined' && navigator.language) || '').split('-')[0].toLowerCase();
  return /^[a-z]{2}$/.test(lang) ? lang : '';
}

function meanLevelAcrossTakes(takes, level, count) {
  let weight = 0;
  let sum = 0;
  for (const d of takes) {
    const v = Number(d[level]);
    const n = Number(d[count]) || 0;
    if (v > 0 && n > 0) {
      weight += n;
      sum += n * Math.log(v);
    }
  }
  return weight ? Math.round(Math.exp(sum / weight)) : 0;
}

function mergeCaptureDiagnostics(takes, appVersion, language) {
  const list = (takes || []).filter((d) => d && typeof d === 'object');
  if (!list.length) return null;
  const out = { takes: list.length };
  for (const d of list) {
    for (const [k, v] of Object.entries(d)) {
      if (k in DIAGNOSTIC_MEAN_LEVELS || k === 'in_person') continue;
      if (typeof v === 'string') out[k] = v;
      else if (typeof v !== 'number') continue;
      else if (DIAGNOSTIC_LOWEST.has(k)) {
        if (v === 0 && d.aec_engaged !== 1) continue;
        out[k] = k in out ? Math.min(out[k], v) : v;
      } else if (DIAGNOSTIC_PEAKS.has(k)) out[k] = k in out ? Math.max(out[k], v) : v;
      else out[k] = (out[k] || 0) + v;
    }
  }
  for (const [level, count] of Object.entries(DIAGNOSTIC_MEAN_LEVELS)) {
    if (list.some((d) => level in d)) out[level] = meanLevelAcrossTakes(list, level, count);
  }
  out.in_person = list.some((d) => d.in_person === 1) ? 1 : 0;
  out.in_person_takes = list.filter((d) => d.in_person === 1).length;
  if (appVersion) out.app_version = appVersion;
  if (language) out.mac_language = language;
  return out;
}

function buildCapture(kind, title, body, finals, state) {
  const s = state || editorCaptureState();
  const live = finals || [];
  const notesField = !!body && serverCaptureNotes;
  const parts = [];
  if (body && !notesField) parts.push(JSON.stringify({ speaker: 'me', text: body, at: 0 }));
  s.segments.forEach((seg) => {
    const t = String(seg.transcript_jsonl || '').trim();
    if (t && t !== '{}') parts.push(t);
  });
  live.forEach((f) => parts.push(JSON.stringify({ speaker: f.speaker, text: f.text, at: f.at })));
  let transcript;
  if (parts.length) transcript = parts.join('\n');
  else if (notesField || s.diagnostics.length) transcript = '{}';
  else if (title) transcript = JSON.stringify({ speaker: 'me', text: title, at: 0 });
  else return null;
  const speakers = [];
  s.segments.forEach((seg) => (seg.speakers || []).forEach((sp) => sp && !speakers.includes(sp) && speakers.push(sp)));
  live.forEach((f) => f.speaker && !speakers.includes(f.speaker) && speakers.push(f.speaker));
  let duration = s.segments.reduce((n, seg) => n + (Number(seg.duration_seconds) || 0), 0);
  if (live.length && recStart && editorRecording) duration += Math.round(activeElapsedMs() / 1000);
  const capture = {
    client_capture_uuid: s.uuid || uuid(),
    kind: kind === 'meeting' ? 'meeting' : 'note',
    visibility: s.visibility,
    attendees: s.attendees,
    title: String(title || '').trim(),
    transcript_jsonl: transcript,
    speakers: speakers.length ? speakers : ['me'],
    duration_seconds: duration,
    started_at: new Date(s.startedAt || recStart || Date.now()).toISOString(),
    ended_at: new Date().toISOString(),
  };
  if (s.meetingId) capture.meeting_id = s.meetingId;
  if (s.staysPrivate) capture.stays_private = true;
  if (s.joinsShared) {
    capture.joins_shared = true;
    capture.audience_key = s.audienceKey;
  }
  if (notesField) capture.notes = body;
  if (s.templateId && String(s.templateId).trim()) capture.meeting_template_id = String(s.templateId).trim();
  const hints = [];
  s.segments.forEach((seg) => Array.isArray(seg.speaker_hints) && hints.push(...seg.speaker_hints));
  if (hints.length) capture.speaker_hints = hints.slice(0, SPEAKER_HINTS_MAX);
  const diagnostics = mergeCaptureDiagnostics(s.diagnostics, APP_VERSION, macLanguage());
  if (diagnostics) capture.capture_diagnostics = diagnostics;
  return capture;
}

// ---- the checkpoint ----

function armCheckpoint() {
  disarmCheckpoint();
  checkpointTimer = setInterval(() => checkpointCapture(), CHECKPOINT_MS);
}

function disarmCheckpoint() {
  if (checkpointTimer) clearInterval(checkpointTimer);
  checkpointTimer = null;
}

function disarmCheckpoints() {
  disarmCheckpoint();
}

function checkpointSnapshot() {
  const { title, notes } = composerText();
  const snap = buildCapture(composerKind(), title, notes, liveFinals);
  if (!snap) return null;
  // Speaker names never reach disk before Save: turning them off is then a
  // complete withdrawal.
  delete snap.speaker_hints;
  return Object.assign(snap, editorCaptureOwner());
}

function buildCheckpointSnapshot() {
  return checkpointSnapshot();
}

function checkpointCapture() {
  if (!isNative() || !editorRecording || !checkpointDirty || !editorCaptureUuid) return checkpointChain;
  const snap = checkpointSnapshot();
  if (!snap) return checkpointChain;
  checkpointDirty = false;
  return captureHandoff.queueStore(() =>
    invoke('store_capture', { uuid: snap.client_capture_uuid, payload: JSON.stringify(snap) }).catch(() => {
      checkpointDirty = true;
    }),
  );
}

// ---- thrown-away captures ----

function readDiscarded() {
  try {
    const v = JSON.parse(storageGet(DISCARDED_KEY) || '[]');
    return Array.isArray(v) ? v.filter((e) => e && typeof e.uuid === 'string') : [];
  } catch (_) {
    return [];
  }
}

function writeDiscarded(list) {
  try {
    if (!list.length) localStorage.removeItem(DISCARDED_KEY);
    else localStorage.setItem(DISCARDED_KEY, JSON.stringify(list));
    return true;
  } catch (_) {
    return false;
  }
}

function rememberDiscarded(id) {
  return writeDiscarded(readDiscarded().filter((e) => e.uuid !== id).concat([{ uuid: id, at: Date.now() }]));
}

function forgetDiscarded(id) {
  writeDiscarded(readDiscarded().filter((e) => e.uuid !== id));
}

function discardDraftCheckpoint() {
  disarmCheckpoint();
  liveFinals = [];
  const id = editorCaptureUuid;
  if (id) {
    discardedCaptures.add(id);
    if (isNative()) {
      const remembered = rememberDiscarded(id);
      captureHandoff.discardStarted();
      syncUnsavedFlag();
      captureHandoff.chainStore((chain) => {
        const run = chain.then(() => invoke('discard_capture', { uuid: id }));
        return run
          .then(
            () => forgetDiscarded(id),
            () => {
              if (!remembered) {
                notifyError('tolm couldn’t remove a recording you threw away from this ' + deviceWord() + '. If it comes back after tolm restarts, throw it away again.');
              }
            },
          )
          .finally(() => {
            captureHandoff.discardSettled();
            syncUnsavedFlag();
          });
      });
    }
  }
  composerDraft.newCapture();
  bindEditorCapture();
}

// ---- saving ----

function syncUnsavedCapture(unsaved) {
  captureHandoff.setComposerUnsaved(unsaved);
  syncUnsavedFlag();
}

function refreshUnsavedFlag() {
  syncUnsavedFlag();
}

function clearSaveFailed() {
  captureDraft.clearSaveFailed();
}

function saveNote() {
  if (startInFlight()) {
    notify('Still getting ready — one moment…', 'info');
    return Promise.resolve(false);
  }
  if (savingNote && saveInFlight) {
    // A save begun before a hand-off belongs to the member who left: this
    // one waits for it rather than answer with its result.
    if (savingGen !== memberSessionGen) return saveAfterPreviousMember(saveInFlight);
    return saveInFlight;
  }
  return beginSave();
}

async function saveAfterPreviousMember(previous) {
  const gen = memberSessionGen;
  const id = editorCaptureUuid;
  // The composer kept the id of the take the previous member's save writes:
  // there is nothing of this member's to save under it, and an empty save
  // would delete that take's stored copy.
  const theirs = savingUuid === id;
  saveQueuedGen = gen;
  saveQueuedUuid = id;
  try {
    await previous;
  } catch (_) {
  } finally {
    if (saveQueuedGen === gen && saveQueuedUuid === id) {
      saveQueuedGen = -1;
      saveQueuedUuid = '';
    }
  }
  if (theirs || gen !== memberSessionGen || id !== editorCaptureUuid) return true;
  return saveNote();
}

// A stopped take saved at a member hand-off: the save starts even while a
// start of another take is in flight, since the composer is emptied next.
function saveHeldTake() {
  if (savingNote && saveInFlight) return saveInFlight;
  return beginSave();
}

function beginSave() {
  savingNote = true;
  savingGen = memberSessionGen;
  savingUuid = editorCaptureUuid;
  paintStopButton(true);
  const gen = memberSessionGen;
  const run = saveNoteNow()
    .catch((err) => {
      console.error(err);
      return false;
    })
    .then((ok) => {
      lastNoteSaveFailed = ok === false && gen === memberSessionGen;
      // Typed notes that could not be stored count as unsaved, as a take does.
      if (lastNoteSaveFailed) syncUnsavedCapture(true);
      if (saveInFlight === run) {
        savingNote = false;
        saveInFlight = null;
        paintStopButton(false);
      }
      return ok;
    });
  saveInFlight = run;
  return run;
}

function closeSavedComposer() {
  hideComposer();
  syncUnsavedCapture(false);
  callIf('syncCaptureBanner');
}

async function saveNoteNow() {
  const stamp = editorCaptureOwner();
  // Kept among the saves in flight: a hand-off, or the member record
  // answering for this session, fills the owner in while the save runs.
  const owner = { session: stamp.owner_session || '', owner: stamp.owner_user_id || '' };
  captureHandoff.trackSave(owner);
  try {
    return await saveCaptureAs(stamp, owner);
  } finally {
    captureHandoff.untrackSave(owner);
  }
}

async function saveCaptureAs(stamp, owner) {
  const gen = memberSessionGen;
  const stoppingId = editorCaptureUuid;
  const kind = composerKind();
  let { title, notes } = composerText();
  const discardGen = discardGeneration;
  lastSaveLanded = null;
  if (!editorRecording && recordingStopping && stopSettling && stoppingGen === gen) {
    // A Stop that was not a save (a consent withdrawal, say) still settles
    // for this capture: its take and the notes end in one capture under the
    // recording's id, and the stored checkpoint is not thrown away meanwhile.
    await Promise.resolve(stopSettling).catch(() => {});
    if (gen !== memberSessionGen || discardGen !== discardGeneration || stoppingId !== editorCaptureUuid) return true;
    ({ title, notes } = composerText());
  }
  if (editorRecording) {
    const stopped = await stopRecording();
    // A take kept only in memory for the member who left must hold a quit.
    if (gen !== memberSessionGen) return !heldStopCaptures.has(stoppingId);
    if (discardGen !== discardGeneration) return true;
    if (!stopped && !recordedSegments.length && !notes) {
      closeSavedComposer();
      return true;
    }
  }
  if (gen !== memberSessionGen && !owner.owner) return true;
  const capture = buildCapture(kind, title, notes);
  if (!capture) {
    closeSavedComposer();
    discardDraftCheckpoint();
    return true;
  }
  if (stamp.owner_user_id) capture.owner_user_id = stamp.owner_user_id;
  else if (stamp.owner_session) capture.owner_session = stamp.owner_session;
  disarmCheckpoint();
  await checkpointChain;
  if (discardGen !== discardGeneration) return true;
  if (!capture.owner_user_id && owner.owner) capture.owner_user_id = owner.owner;
  const queuedAs = capture.owner_user_id || '';
  const landed = await enqueue(capture);
  if (landed.queued && owner.owner && owner.owner !== queuedAs) stampQueuedOwner(capture.client_capture_uuid, owner.owner);
  if (!landed.queued && !landed.durable) {
    // Emptied from the composer by a hand-off, the capture lives only here
    // now: held and retried like any other put-away capture.
    if (gen !== memberSessionGen) return putAwaySnapshot(capture);
    return false;
  }
  if (gen !== memberSessionGen) return true;
  lastSaveLanded = landed.queued ? 'queued' : 'disk';
  composerDraft.forgetRecorded();
  composerDraft.newCapture();
  bindEditorCapture();
  closeSavedComposer();
  setSync('pending');
  addPendingCapture(capture);
  if (landed.queued) {
    notify(savedToastText(capture), 'info');
    drainOutbox();
  }
  return true;
}

// A take whose Stop settled after a member hand-off: saved for the member
// who left, with the owner stamp fixed when the Stop began, never into the
// next member's composer.
async function keepLateTake(hold, take, diagnostics) {
  if (!hold || !hold.state) return null;
  const earlier = hold.state.segments || [];
  if (!take && !earlier.length && !String(hold.notes || '').trim()) return null;
  const state = Object.assign({}, hold.state, {
    segments: earlier.concat(take ? [take] : []),
    diagnostics: (hold.state.diagnostics || []).concat(diagnostics ? [diagnostics] : []),
  });
  const capture = buildCapture(hold.kind, hold.title, hold.notes, [], state);
  if (!capture) return null;
  delete capture.speaker_hints;
  delete capture.owner_user_id;
  delete capture.owner_session;
  Object.assign(capture, hold.stamp);
  const kept = await putAwaySnapshot(capture);
  if (kept && capture.owner_session && meMemberId) Promise.resolve(claimEndedSessions(getToken())).catch(() => {});
  return kept ? 'kept' : 'unsaved';
}

function savedToastText(capture) {
  const secs = Number(capture.duration_seconds) || 0;
  if (!secs) return 'Saved. Writing it up…';
  let text = 'Got it — ';
  if (secs < 30) text += 'under a minute';
  else {
    const m = Math.round(secs / 60);
    text += m + (m === 1 ? ' minute' : ' minutes');
  }
  const voices = (capture.speakers || []).length;
  if (voices >= 2) text += ', ' + voices + ' voices';
  return text + '. Writing it up…';
}

function finishCapture() {
  const id = editorCaptureUuid;
  openAfterSyncUuid = id;
  openAfterSyncUntil = Date.now() + OPEN_AFTER_SYNC_MS;
  return saveNote().then((ok) => {
    if (ok === false && openAfterSyncUuid === id) openAfterSyncUuid = null;
    return ok;
  });
}

// ---- the optimistic row on the meetings list ----

function addPendingCapture(capture) {
  const row = {
    id: 'pending-' + capture.client_capture_uuid,
    client_capture_uuid: capture.client_capture_uuid,
    title: capture.title || 'Untitled capture',
    kind: capture.visibility === 'workspace' ? 'meeting' : 'note',
    captured_at: capture.ended_at,
    upcoming: false,
    pending: true,
  };
  if (typeof capturesCache !== 'undefined') {
    capturesCache = [row].concat(capturesCache.filter((r) => r.id !== row.id));
    callIf('renderCapturesView');
  }
  if (typeof currentView !== 'undefined' && currentView === 'home') callIf('refreshHome');
}

function clearPendingCapture(id) {
  if (typeof capturesCache === 'undefined') return;
  const before = capturesCache.length;
  capturesCache = capturesCache.filter((r) => r.id !== 'pending-' + id);
  if (capturesCache.length !== before) callIf('renderCapturesView');
}

// ---- quitting ----

function quitWait(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

async function handleQuitRequested() {
  if (quitInFlight) return;
  quitInFlight = true;
  const began = Date.now();
  let counted = 0;
  const spent = () => Math.max(Date.now() - began, counted);
  const left = () => Math.max(0, QUIT_JS_DEADLINE_MS - spent());
  const stayOpen = (message) => {
    invoke('cancel_quit', {}).catch(() => {});
    notifyError(message);
  };
  const within = (promise) => {
    const ms = left();
    return Promise.race([promise, quitWait(ms).then(() => {
      counted += ms;
      return QUIT_TIMED_OUT;
    })]);
  };
  try {
    while (recordingStarting && spent() < 5000) {
      await quitWait(200);
      counted += 200;
    }
    if (recordingStarting) return stayOpen('tolm didn’t quit — the recording is still starting. Try again in a moment.');
    // Typed notes whose save failed are held only here, as a take is.
    const unsaved = () => editorRecording || recordedSegments.length > 0 || savingNote || lastNoteSaveFailed || composerTypedOnly();
    const saveFirst = async () => {
      notify('Saving your notes before tolm quits…', 'info');
      const saved = await within(saveNote());
      if (saved === QUIT_TIMED_OUT) return 'tolm didn’t quit — your notes are still saving. Try again in a moment.';
      if (saved === false) return 'tolm didn’t quit — your notes couldn’t be saved yet. Copy them somewhere safe, or try Save again.';
      return '';
    };
    if (unsaved()) {
      const problem = await saveFirst();
      if (problem) return stayOpen(problem);
    }
    while (recordingStopping && spent() < QUIT_JS_DEADLINE_MS) {
      await quitWait(200);
      counted += 200;
    }
    if (recordingStopping) return stayOpen('tolm didn’t quit — a recording is still stopping. Try again in a moment.');
    // A Stop that was not a save leaves its take in the composer.
    if (unsaved()) {
      const problem = await saveFirst();
      if (problem) return stayOpen(problem);
    }
    const chain = await within(checkpointChain);
    const retried = chain === QUIT_TIMED_OUT ? QUIT_TIMED_OUT : await within(retryPutAway());
    const timedOut = chain === QUIT_TIMED_OUT || retried === QUIT_TIMED_OUT;
    const heldHere = putAwayPending.length > 0 || putAwayWriting > 0;
    if (timedOut && !heldHere && discardsPending > 0) {
      return stayOpen('tolm didn’t quit — it’s still removing a recording you threw away. Try again in a moment.');
    }
    if (timedOut || heldHere) {
      return stayOpen('tolm didn’t quit — a recording left on this ' + deviceWord() + ' couldn’t be stored yet. Free up some disk space, then try again.');
    }
    await invoke('quit_app', {});
  } finally {
    quitInFlight = false;
  }
}
