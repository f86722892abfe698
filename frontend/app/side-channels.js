'use strict';
// Work that can follow a recording once its capture is up: late transcript
// lines from an after-the-call catch-up, voice turns from separating
// speakers, and frames of a shared screen. Each waits in page memory for its
// capture to land and goes up under its owner's bearer only; nothing of it
// ever sits in local storage. The native side here starts none of them, so
// these queues stay empty on this desktop; the page side is complete all the
// same.

const FILL_MAX_AGE_MS = 24 * 60 * 60 * 1000;
const TURNS_RETRY_MS = 10 * 60 * 1000;
const FRAMES_WAIT_MS = 60 * 1000;
const MAX_PENDING_FRAMES = 120;
const RETRY_AFTER_CAP_MS = 3600 * 1000;
const SEPARATE_SPEAKERS_KEY = 'tolm.separateSpeakers';
const SHARED_SCREENS_KEY = 'tolm.sharedScreens';
const SHARED_SCREENS_OP_KEY = 'tolm.sharedScreensAllowed';

let catchUps = [];
let pendingFills = [];
let discardGeneration = 0;
let separations = [];
let pendingTurns = [];
let separationModels = '';
let pendingFrames = [];
let screenShare = { reading: false, frames: 0 };
let screenShareStopped = false;
// Whether the cue was last painted showing: the pill hears only of a change.
let screenCueShown = false;
const sideDrains = { fills: null, turns: null, frames: null };
const sideRerun = { fills: false, turns: false, frames: false };
const sideQueues = { fills: () => pendingFills, turns: () => pendingTurns, frames: () => pendingFrames };

function sideMemberId() {
  return typeof meMemberId !== 'undefined' ? meMemberId : '';
}

function capturePath(uuid, tail) {
  return '/api/desktop/v1/captures/' + encodeURIComponent(uuid) + '/' + tail;
}

// The Retry-After seconds as milliseconds (at most an hour), else the fallback.
function retryAfterMs(res, fallback) {
  const raw = res && res.headers && typeof res.headers.get === 'function' ? res.headers.get('Retry-After') : null;
  const secs = Number(raw);
  if (raw === null || raw === '' || !isFinite(secs) || secs <= 0) return fallback;
  return Math.min(secs * 1000, RETRY_AFTER_CAP_MS);
}

// True for no owner; else whether the signed-in member is the owner. During
// a member switch the id is empty, and an empty id never passes.
async function signedInMemberKnown(owner) {
  if (!owner) return true;
  if (!sideMemberId() && getToken() && typeof refreshMe === 'function') {
    try {
      await refreshMe();
    } catch (_) {}
  }
  const id = sideMemberId();
  return !!id && id === owner;
}

// Whether an answer means "not yet": the capture has not landed, or the
// service is busy, and the item is still young enough to wait.
function sideWaits(status, queuedAt) {
  return (status === 404 || status === 429 || status >= 500) && Date.now() - queuedAt <= FILL_MAX_AGE_MS;
}

// One pass at a time per queue; a pass asked for during one runs after it.
// A hung upload ends its pass like an offline one (the item stays queued)
// instead of holding that drain for good.
function sideUpload(path, payload) {
  const body = JSON.stringify(payload);
  return apiLimited(path, { method: 'POST', body }, apiUploadLimitMs(body));
}

// Every outbox pass starts the queues that hold something (not awaited:
// they wait on their captures, not the other way round).
function startSideDrains() {
  if (pendingFills.length) drainFills();
  if (pendingTurns.length) drainTurns();
  if (pendingFrames.length) drainFrames();
}

function runDrain(kind, pass) {
  if (sideDrains[kind]) {
    sideRerun[kind] = true;
    return sideDrains[kind];
  }
  sideDrains[kind] = (async () => {
    try {
      for (;;) {
        sideRerun[kind] = false;
        const seen = new Set(sideQueues[kind]());
        try {
          await pass();
        } catch (_) {}
        // Asked for again meanwhile: what was queued since goes at once, and
        // nothing already tried this pass makes the next one.
        if (!sideRerun[kind] || sideQueues[kind]().every((item) => seen.has(item))) break;
      }
    } finally {
      sideDrains[kind] = null;
    }
  })();
  return sideDrains[kind];
}

// ---- catch-up ---------------------------------------------------------------

function rememberCatchUp(id, uuid, offset, meetingId) {
  if (!id || catchUps.some((c) => c.id === id)) return;
  catchUps.push({ id, uuid, offset: Number(offset) || 0, owner: sideMemberId() || '', meetingId: meetingId || null });
  pushCatchUpSession(id);
}

async function pushCatchUpSession(id) {
  if (!isNative()) return;
  const c = catchUps.find((x) => x.id === id);
  if (!c) return;
  const token = getToken();
  if (!(await signedInMemberKnown(c.owner))) return;
  if (typeof fetchTranscriptionSession !== 'function') return;
  let session;
  try {
    session = await fetchTranscriptionSession(c.meetingId);
  } catch (err) {
    // The person a confidential conversation is with took back their yes:
    // what was left over is never transcribed.
    if (err && (err.message === 'needs-opt-in' || err === 'needs-opt-in')) cancelCatchUp(id);
    return;
  }
  if (getToken() !== token || !session) return;
  invoke('refresh_catchup_session', { id, session: { value: session.value, model: session.model, ws_url: session.ws_url } }).catch(() => {});
}

function cancelCatchUp(id) {
  catchUps = catchUps.filter((c) => c.id !== id);
  invoke('cancel_catchup', { id }).catch(() => {});
}

function fillFromCatchUp(p) {
  if (!p || typeof p !== 'object') return;
  const c = catchUps.find((x) => x.id === p.id);
  if (!c) return;
  // Over either way: a cancelled one has nothing to send and wants no
  // further secrets.
  catchUps = catchUps.filter((x) => x.id !== p.id);
  if (p.cancelled) return;
  telemetry(p.complete ? 'desktop_capture_caught_up' : 'desktop_capture_catch_up_gave_up', { depth: Number(p.lines) || 0 });
  // The lines are on the take's clock; the capture's starts at its first take.
  const jsonl = offsetTake({ transcript_jsonl: typeof p.transcript_jsonl === 'string' ? p.transcript_jsonl : '' }, c.offset).transcript_jsonl;
  pendingFills.push({
    catch_up_id: p.id,
    client_capture_uuid: c.uuid,
    transcript_jsonl: jsonl,
    complete: !!p.complete,
    owner_user_id: c.owner,
    queued_at: Date.now(),
  });
  drainFills();
}

function drainFills() {
  return runDrain('fills', async () => {
    if (!getToken()) return;
    for (const fill of pendingFills.slice()) {
      if (!(await signedInMemberKnown(fill.owner_user_id))) continue;
      const res = await sideUpload(capturePath(fill.client_capture_uuid, 'fill'), { catch_up_id: fill.catch_up_id, transcript_jsonl: fill.transcript_jsonl, complete: fill.complete });
      if (sideWaits(res.status, fill.queued_at)) continue;
      pendingFills = pendingFills.filter((f) => f !== fill);
      if (!res.ok) continue;
      let body = null;
      try {
        body = await res.json();
      } catch (_) {}
      const onScreen = typeof detailMeetingId !== 'undefined' ? detailMeetingId : null;
      // Ids compare as text: the service may answer 42 for the page's "42".
      const meeting = body && body.meeting_id !== undefined && body.meeting_id !== null ? String(body.meeting_id) : '';
      if (meeting && onScreen !== null && onScreen !== undefined && meeting === String(onScreen)) watchSummary(onScreen);
    }
  });
}

// ---- separating speakers ---------------------------------------------------------

function separateSpeakersOn() {
  return storageGet(SEPARATE_SPEAKERS_KEY) === '1';
}

function setSeparateSpeakers(on) {
  storageSet(SEPARATE_SPEAKERS_KEY, on ? '1' : '0');
  if (!on) {
    separations = [];
    pendingTurns = [];
  }
  if (isNative()) {
    if (on) invoke('prepare_speaker_separation', {}).catch(() => {});
    else invoke('cancel_speaker_separation', { id: null }).catch(() => {});
  }
  paintSeparationModels();
}

function paintSeparationModels() {
  const el = document.getElementById('separate-speakers-models');
  if (!el) return;
  const words = {
    fetching: 'Downloading the voice models (about 200 MB)…',
    ready: 'Voice models ready on this Mac.',
    failed: 'Couldn’t download the voice models. tolm tries again after your next call.',
  }[separationModels];
  el.hidden = !separateSpeakersOn() || !words;
  el.textContent = words || '';
}

function rememberSeparation(id, uuid, offset) {
  if (!id || separations.some((s) => s.id === id)) return;
  separations.push({ id, uuid, offset: Number(offset) || 0, owner: sideMemberId() || '' });
}

function cancelSeparation(id) {
  separations = separations.filter((s) => s.id !== id);
  invoke('cancel_speaker_separation', { id }).catch(() => {});
}

function turnsFromSeparation(p) {
  if (!p || typeof p !== 'object') return;
  const s = separations.find((x) => x.id === p.id);
  if (!s) return;
  separations = separations.filter((x) => x.id !== p.id);
  if (!separateSpeakersOn()) return;
  const turns = (Array.isArray(p.turns) ? p.turns : [])
    .filter((t) => t && isFinite(t.at) && isFinite(t.end) && Number.isInteger(t.voice) && typeof t.at === 'number' && typeof t.end === 'number')
    .map((t) => ({ at: t.at + s.offset, end: t.end + s.offset, voice: t.voice }));
  telemetry('desktop_speakers_separated', { depth: new Set(turns.map((t) => t.voice)).size });
  if (!turns.length) return;
  pendingTurns.push({ client_capture_uuid: s.uuid, part: p.id, turns, owner_user_id: s.owner, queued_at: Date.now() });
  drainTurns();
}

function drainTurns() {
  return runDrain('turns', async () => {
    if (!getToken()) return;
    for (const item of pendingTurns.slice()) {
      if (!separateSpeakersOn() || !pendingTurns.includes(item)) continue;
      if (item.not_before && Date.now() < item.not_before) continue;
      if (!(await signedInMemberKnown(item.owner_user_id))) continue;
      const res = await sideUpload(capturePath(item.client_capture_uuid, 'speaker-turns'), { part: item.part, turns: item.turns });
      if (sideWaits(res.status, item.queued_at)) {
        if (res.status === 429) item.not_before = Date.now() + retryAfterMs(res, TURNS_RETRY_MS);
        continue;
      }
      pendingTurns = pendingTurns.filter((t) => t !== item);
    }
  });
}

// ---- shared screens ---------------------------------------------------------------

function sharedScreensOn() {
  return storageGet(SHARED_SCREENS_KEY) === '1';
}

function sharedScreensOffered() {
  const platform = document.documentElement.getAttribute('data-platform');
  if (platform === 'windows' || platform === 'linux') return false;
  return storageGet(SHARED_SCREENS_OP_KEY) === '1' || sharedScreensOn();
}

function paintSharedScreensOffer() {
  const offered = sharedScreensOffered();
  for (const id of ['shared-screens-wrap', 'shared-screens-help']) {
    const el = document.getElementById(id);
    if (el) el.hidden = !offered;
  }
}

function setSharedScreens(on) {
  storageSet(SHARED_SCREENS_KEY, on ? '1' : '0');
  if (on) {
    if (isNative()) {
      invoke('request_screen_capture', {}).catch(() => {});
      invoke('request_accessibility', {}).catch(() => {});
    }
    return;
  }
  pendingFrames = [];
  if (isNative()) {
    invoke('forget_screen_frames', {}).catch(() => {});
    if (typeof editorRecording !== 'undefined' && editorRecording) invoke('set_shared_screens', { on: false }).catch(() => {});
  }
  paintScreenShare({ reading: false, frames: 0 });
}

async function queueScreenFrames(framesId, uuid, offset) {
  const owner = sideMemberId() || '';
  const gen = typeof memberSessionGen !== 'undefined' ? memberSessionGen : 0;
  let frames;
  try {
    frames = await invoke('take_screen_frames', { id: framesId });
  } catch (_) {
    return;
  }
  const handedOff = typeof memberSessionGen !== 'undefined' && memberSessionGen !== gen;
  const discarded = typeof discardedCaptures !== 'undefined' && discardedCaptures.has(uuid);
  // Whether the take's frames are wanted at all (the member may have stopped
  // the cue) is the Stop's call; this only guards what changed meanwhile.
  if (!sharedScreensOn() || !uuid || discarded || handedOff) return;
  const list = Array.isArray(frames) ? frames : [];
  const off = Number(offset) || 0;
  list.forEach((f, seq) => {
    if (!f || typeof f.jpeg !== 'string' || !f.jpeg || typeof f.at !== 'number' || !isFinite(f.at)) return;
    pendingFrames.push({ client_capture_uuid: uuid, part: framesId, seq, at: f.at + off, image: f.jpeg, owner_user_id: owner, queued_at: Date.now() });
  });
  if (pendingFrames.length > MAX_PENDING_FRAMES) pendingFrames = pendingFrames.slice(-MAX_PENDING_FRAMES);
  telemetry('desktop_screen_frames_taken', { depth: list.length });
  drainFrames();
}

function dropScreenFrames(framesId) {
  invoke('take_screen_frames', { id: framesId }).catch(() => {});
}

function drainFrames() {
  return runDrain('frames', async () => {
    if (!getToken()) return;
    for (const item of pendingFrames.slice()) {
      if (!sharedScreensOn() || !pendingFrames.includes(item)) continue;
      if (item.not_before && Date.now() < item.not_before) continue;
      if (!(await signedInMemberKnown(item.owner_user_id))) continue;
      const res = await sideUpload(capturePath(item.client_capture_uuid, 'screen-frames'), { part: item.part, seq: item.seq, at: item.at, image: item.image });
      if (sideWaits(res.status, item.queued_at)) {
        if (res.status === 429) item.not_before = Date.now() + retryAfterMs(res, TURNS_RETRY_MS);
        if (res.status === 404) {
          const wait = Date.now() + FRAMES_WAIT_MS;
          pendingFrames.forEach((f) => {
            if (f.client_capture_uuid === item.client_capture_uuid) f.not_before = wait;
          });
        }
        continue;
      }
      pendingFrames = pendingFrames.filter((f) => f !== item);
    }
  });
}

function paintScreenShare(state) {
  screenShare = { reading: !!(state && state.reading), frames: Math.max(0, Number(state && state.frames) || 0) };
  const recording = typeof editorRecording !== 'undefined' && !!editorRecording;
  const showing = recording && !screenShareStopped && screenShare.reading;
  const cue = document.getElementById('cs-screen');
  if (cue) cue.hidden = !showing;
  const count = document.getElementById('cs-screen-count');
  if (count) count.textContent = screenShare.frames ? ' · ' + screenShare.frames : '';
  if (showing !== screenCueShown) {
    screenCueShown = showing;
    syncRecorderPill();
    const status = document.getElementById('cs-screen-status');
    if (status) status.textContent = showing ? 'tolm is reading the shared screen.' : '';
  }
}

function stopReadingScreen() {
  screenShareStopped = true;
  invoke('set_shared_screens', { on: false }).catch(() => {});
  paintScreenShare({ reading: false, frames: screenShare.frames });
  notify('tolm stopped reading the shared screen for this recording.', 'info');
}

// ---- what the composer asks at a Stop and a discard -------------------------------

// A capture thrown away takes all of its after-the-call work with it.
function forgetSideWork(uuid) {
  if (!uuid) return;
  catchUps.filter((c) => c.uuid === uuid).forEach((c) => cancelCatchUp(c.id));
  separations.filter((x) => x.uuid === uuid).forEach((x) => cancelSeparation(x.id));
  pendingFills = pendingFills.filter((f) => f.client_capture_uuid !== uuid);
  pendingTurns = pendingTurns.filter((t) => t.client_capture_uuid !== uuid);
  pendingFrames = pendingFrames.filter((f) => f.client_capture_uuid !== uuid);
}

// What a Stop handed over for after the call, when nothing may follow it
// (a start thrown away while it was still starting).
function cancelHandedOver(result) {
  if (!result || typeof result !== 'object') return;
  if (result.catch_up_id) cancelCatchUp(result.catch_up_id);
  if (result.separation_id) cancelSeparation(result.separation_id);
  if (result.screen_frames_id) dropScreenFrames(result.screen_frames_id);
}

// Each take ends, and each discard leaves, the cue off and no longer
// stopped by the member.
function resetScreenCue() {
  screenShareStopped = false;
  paintScreenShare({ reading: false, frames: 0 });
}

// The engine's after-the-call events. None is sent on this desktop; the
// page answers them all the same.
registerView('side-channels', {
  events: {
    'capture-catch-up-done': (p) => fillFromCatchUp(p),
    'capture-catch-up-session-needed': (p) => {
      if (p && typeof p === 'object' && p.id) pushCatchUpSession(p.id);
    },
    'capture-separation-done': (p) => turnsFromSeparation(p),
    'capture-shared-screen': (p) => paintScreenShare(p && typeof p === 'object' ? p : {}),
  },
  click: (t) => {
    if (!t.closest('#cs-screen')) return false;
    stopReadingScreen();
    return true;
  },
});
