'use strict';
// The member hand-off: before a new bearer lands (sign-in, reconnect,
// sign-out) every queued capture is stamped with the member or session it
// belongs to, a live or unsaved capture is put away as theirs, and every
// per-member cache of the page is dropped. Nothing the outgoing member
// recorded may upload under the next member's bearer.

const OUTBOX_HELD_KEY = 'tolm.outbox.held';
const MINTED_SESSION_MAX_AGE_MS = 60 * 1000;
const CLAIM_SESSIONS_MAX = 50;

// Raised at every hand-off; anything settling under an older value belongs
// to the member who left.
let memberSessionGen = 0;
let captureDetaching = 0;
let cancelledStartHeld = false;
let putAwayPending = [];
let putAwayWriting = 0;
let putAwayRetry = null;
let discardedCaptures = new Set();
let heldStopCaptures = new Set();
let discardsPending = 0;
let composerUnsaved = false;
let claimedSessions = new Set();
let askedSessions = new Set();
let savesInFlight = [];
let mintedSession = null;
let switchMinting = false;
let heldOutboxSet = null;
let checkpointChain = Promise.resolve();

// Writes and removals of stored captures run one after another, in the
// order they were asked for, and the hand-off waits for them; the capture's
// unsaved state tells the hand-off whether it may go on. Other scripts
// change these only through the verbs.
const captureHandoff = {
  // Runs `step` after every store step asked for before; the next step waits
  // for this one, whether it succeeds or not.
  queueStore(step) {
    const run = checkpointChain.then(step);
    checkpointChain = run.catch(() => {});
    return run;
  },
  // Puts the chain `build` makes from the current one in its place.
  chainStore(build) {
    checkpointChain = build(checkpointChain);
    return checkpointChain;
  },
  discardStarted() {
    discardsPending += 1;
  },
  discardSettled() {
    discardsPending = Math.max(0, discardsPending - 1);
  },
  setComposerUnsaved(unsaved) {
    composerUnsaved = !!unsaved;
  },
  // A save in flight, with the session and the owner it will carry; a
  // hand-off or the member record fills the owner in while it runs.
  trackSave(entry) {
    savesInFlight.push(entry);
  },
  untrackSave(entry) {
    savesInFlight = savesInFlight.filter((e) => e !== entry);
  },
  // The next meeting's session, minted ahead of a switch: {session,
  // meetingId, at}, or null.
  keepMinted(minted) {
    mintedSession = minted || null;
  },
  setSwitchMinting(on) {
    switchMinting = !!on;
  },
};

// ---- the queue in page storage (owned by the outbox; read fresh, changed
// and written back at once) ----

function readOutboxQueue() {
  try {
    const v = JSON.parse(storageGet(OUTBOX_KEY) || '[]');
    return Array.isArray(v) ? v.filter((e) => e && typeof e === 'object') : [];
  } catch (_) {
    return [];
  }
}

function writeOutboxQueue(queue) {
  return storageSet(OUTBOX_KEY, JSON.stringify(queue));
}

function entryId(e) {
  return e && (e.client_capture_uuid || e.uuid || e.id);
}

function heldOutbox() {
  if (!heldOutboxSet) {
    heldOutboxSet = new Set();
    try {
      const v = JSON.parse(storageGet(OUTBOX_HELD_KEY) || '[]');
      if (Array.isArray(v)) v.forEach((id) => typeof id === 'string' && heldOutboxSet.add(id));
    } catch (_) {}
  }
  return heldOutboxSet;
}

function holdOutbox(ids) {
  const held = heldOutbox();
  (ids || []).forEach((id) => id && held.add(id));
  return storageSet(OUTBOX_HELD_KEY, JSON.stringify(Array.from(held)));
}

function syncUnsavedFlag() {
  const unsaved =
    composerUnsaved || putAwayPending.length > 0 || putAwayWriting > 0 || heldStopCaptures.size > 0 || discardsPending > 0;
  invoke('set_capture_unsaved', { unsaved }).catch(() => {});
}

function stampOutboxOwner(member, session, handoff) {
  const queue = readOutboxQueue();
  if ((!member && !session) || !queue.length) return true;
  const held = heldOutbox();
  const unbound = [];
  let changed = false;
  for (const e of queue) {
    const id = entryId(e);
    if (e.owner_user_id || held.has(id)) continue;
    if (e.owner_session && e.owner_session !== session) continue;
    if (member) {
      e.owner_user_id = member;
      changed = true;
    } else if (!e.owner_session && session) {
      e.owner_session = session;
      changed = true;
    }
    if (!e.owner_user_id && !e.owner_session) unbound.push(e);
  }
  if (!changed) return true;
  if (writeOutboxQueue(queue)) return true;
  // Inside one session nothing is exposed by an unwritten stamp.
  const stillUnbound = readOutboxQueue().filter((e) => !e.owner_user_id && !e.owner_session && !held.has(entryId(e)));
  if (!handoff || !stillUnbound.length) return true;
  notifyError(
    'This ' + deviceWord() + ' is out of room for queued captures, so some that haven’t synced are held here and won’t upload to this account. Nothing has been deleted.',
  );
  // Sealed entries are safe in the encrypted store: drop them from the queue.
  const sealedIds = new Set(stillUnbound.filter((e) => e.sealed).map(entryId));
  if (sealedIds.size) {
    const smaller = readOutboxQueue().filter((e) => !sealedIds.has(entryId(e)));
    if (writeOutboxQueue(smaller)) return true;
  }
  return holdOutbox(stillUnbound.map(entryId));
}

function stampQueuedOwner(id, member) {
  if (!id || !member) return;
  const queue = readOutboxQueue();
  const e = queue.find((x) => entryId(x) === id);
  if (!e || e.owner_user_id) return;
  e.owner_user_id = member;
  writeOutboxQueue(queue);
}

function promoteSaveOwners(session, member) {
  if (!session || !member) return;
  savesInFlight.forEach((s) => {
    if (s && s.session === session && !s.owner) s.owner = member;
  });
}

// ---- putting a capture away ----

function quietUntil(promise) {
  captureDetaching += 1;
  Promise.resolve(promise)
    .catch(() => {})
    .then(() => {
      captureDetaching = Math.max(0, captureDetaching - 1);
    });
}

function holdCancelledStart() {
  if (cancelledStartHeld) return;
  cancelledStartHeld = true;
  captureDetaching += 1;
}

function releaseCancelledStart() {
  if (!cancelledStartHeld) return;
  cancelledStartHeld = false;
  captureDetaching = Math.max(0, captureDetaching - 1);
}

function queueStoredCapture(capture) {
  try {
    if (!capture) return;
    const session = memberSessionKey();
    const proven = !capture.owner_user_id && !!meMemberId && claimedSessions.has(capture.owner_session);
    const bound = !!session && capture.owner_session === session;
    if (!capture.owner_user_id && !proven && !bound) return; // parked in the store
    const id = capture.client_capture_uuid;
    if (!id) return;
    const queue = readOutboxQueue();
    if (queue.some((e) => entryId(e) === id)) return;
    const stub = { sealed: true };
    ['client_capture_uuid', 'kind', 'visibility', 'title', 'ended_at', 'owner_user_id', 'owner_session', 'meeting_id'].forEach((k) => {
      if (capture[k] !== undefined && capture[k] !== null) stub[k] = capture[k];
    });
    if (proven) stub.owner_user_id = meMemberId;
    queue.push(stub);
    if (writeOutboxQueue(queue)) callIf('setSyncState', 'pending');
  } catch (_) {}
}

async function persistPutAway(snapshot) {
  try {
    const ok = await invoke('store_capture', { uuid: snapshot.client_capture_uuid, payload: JSON.stringify(snapshot) });
    if (ok === true) {
      queueStoredCapture(snapshot);
      return true;
    }
  } catch (_) {}
  const queue = readOutboxQueue().filter((e) => entryId(e) !== snapshot.client_capture_uuid);
  queue.push(snapshot);
  return writeOutboxQueue(queue);
}

function putAwaySnapshot(snapshot) {
  putAwayWriting += 1;
  syncUnsavedFlag();
  const run = checkpointChain.then(async () => {
    const ok = await persistPutAway(snapshot);
    if (!ok) {
      putAwayPending.push(snapshot);
      notifyError(
        'The recording left running on this ' + deviceWord() + ' couldn’t be stored yet. tolm will keep trying while it’s open.',
      );
    }
    return ok;
  });
  checkpointChain = run.catch(() => {});
  return run.then(
    (ok) => {
      putAwayWriting = Math.max(0, putAwayWriting - 1);
      syncUnsavedFlag();
      return ok;
    },
    () => {
      putAwayWriting = Math.max(0, putAwayWriting - 1);
      syncUnsavedFlag();
      return false;
    },
  );
}

function retryPutAway() {
  if (putAwayRetry) return putAwayRetry;
  if (!putAwayPending.length) return Promise.resolve();
  putAwayRetry = (async () => {
    for (const snap of putAwayPending.slice()) {
      if (await persistPutAway(snap)) {
        putAwayPending = putAwayPending.filter((s) => s !== snap);
        heldStopCaptures.delete(snap.client_capture_uuid);
      }
    }
    syncUnsavedFlag();
  })().finally(() => {
    putAwayRetry = null;
  });
  return putAwayRetry;
}

// A recording running or starting is put away as the outgoing member's. The
// composer's own state belongs to the recording flow; its functions are
// called when that section is present.
function detachLiveCapture() {
  const recording = typeof editorRecording !== 'undefined' && !!editorRecording;
  const starting = typeof recordingStarting !== 'undefined' && !!recordingStarting;
  if (recording) {
    const snapshot = typeof buildCheckpointSnapshot === 'function' ? buildCheckpointSnapshot() : null;
    if (snapshot) putAwaySnapshot(snapshot);
    callIf('markNotRecording');
    captureDetaching += 1;
    invoke('stop_capture', {})
      .catch(() => {})
      .then(() => {
        captureDetaching = Math.max(0, captureDetaching - 1);
      });
  }
  if (starting) {
    callIf('markStartCancelled');
    holdCancelledStart();
  }
  callIf('disarmCheckpoints');
  callIf('disarmSessionRefresh');
  callIf('liveRecipesStop');
  callIf('resetZoomNames');
  invoke('set_recorder_indicator', { visible: false }).catch(() => {});
  callIf('resetComposerForHandoff', recording || starting);
}

// A stopped take that exists only in the composer leaves with its member:
// saved under their stamp before the composer is emptied. A save or Stop
// already running keeps the take itself.
function putAwayComposerTake() {
  if (typeof editorRecording === 'undefined' || editorRecording) return;
  const saving = !!savingNote;
  const stopping = !!recordingStopping;
  const typedOnly = typeof composerTypedOnly === 'function' && composerTypedOnly();
  if (!recordedSegments.length && !lastNoteSaveFailed && !saving && !stopping && !typedOnly) return;
  // The save fixes its owner, words and transcript before its first wait;
  // until it lands the take is held only here, so a quit asks first. With
  // the member record unknown it carries the outgoing session's stamp, which
  // a later claim turns into the member's.
  const id = editorCaptureUuid;
  let settling = saving ? saveInFlight : stopping ? stopSettling : null;
  if (!saving && !stopping) {
    putAwayWriting += 1;
    settling = Promise.resolve(saveHeldTake())
      .catch(() => {})
      .then(() => {
        putAwayWriting = Math.max(0, putAwayWriting - 1);
        syncUnsavedFlag();
      });
  }
  callIf('resetComposerForHandoff', false);
  // Once the take is stored (or held for a retry) the composer lets go of its
  // id: an empty save or a discard under it would delete that stored take.
  Promise.resolve(settling)
    .catch(() => {})
    .then(() => {
      if (editorCaptureUuid !== id || editorRecording || recordingStarting) return;
      composerDraft.newCapture();
      bindEditorCapture();
    });
}

// ---- claiming ended sessions ----

function claimSessionCaptures(token) {
  const key = memberSessionKey(token);
  if (!meMemberId || !key) return;
  // The composer's capture of this session is the member's from now on.
  callIf('claimEditorCapture', key, meMemberId);
  promoteSaveOwners(key, meMemberId);
  stampOutboxOwner(meMemberId, key, false);
}

async function claimEndedSessions(token) {
  const key = memberSessionKey(token);
  const member = meMemberId;
  if (!member || !key) return;
  const proofs = sessionProofs();
  const held = heldOutbox();
  const sessions = new Set();
  const consider = (c) => {
    if (!c || c.owner_user_id || !c.owner_session || c.owner_session === key) return;
    if (proofs[c.owner_session]) sessions.add(c.owner_session);
  };
  readOutboxQueue().forEach((e) => {
    if (!held.has(entryId(e))) consider(e);
  });
  if (isNative()) {
    try {
      const rows = await invoke('pending_captures', {});
      (Array.isArray(rows) ? rows : []).forEach((row) => {
        try {
          consider(JSON.parse(row.payload));
        } catch (_) {}
      });
    } catch (_) {}
  }
  const ask = Array.from(sessions).filter((s) => !askedSessions.has(s)).slice(0, CLAIM_SESSIONS_MAX);
  if (!ask.length || getToken() !== token) return;
  ask.forEach((s) => askedSessions.add(s));
  let mine = null;
  try {
    const res = await apiLimited('/api/desktop/v1/captures/claim-sessions', {
      method: 'POST',
      body: JSON.stringify({ fingerprints: ask.map((s) => proofs[s]) }),
    });
    if (!res.ok) throw new Error('status ' + res.status);
    const body = await res.json();
    mine = new Set(Array.isArray(body && body.mine) ? body.mine : []);
  } catch (_) {
    ask.forEach((s) => askedSessions.delete(s));
    return;
  }
  if (getToken() !== token || meMemberId !== member) return;
  ask.forEach((s) => {
    if (mine.has(proofs[s])) claimedSessions.add(s);
  });
  const queue = readOutboxQueue();
  let changed = false;
  queue.forEach((e) => {
    if (!e.owner_user_id && claimedSessions.has(e.owner_session) && !held.has(entryId(e))) {
      e.owner_user_id = member;
      changed = true;
    }
  });
  if (changed) writeOutboxQueue(queue);
  recoverThenDrain();
}

// ---- the hand-off ----

function resetFluencySession() {
  callIf('fluencyReset');
  const entry = document.getElementById('acct-fluency');
  if (entry) entry.hidden = true;
  const body = document.getElementById('fluency-body');
  if (body) body.innerHTML = '';
}

function releaseMemberSession() {
  try {
    mintedSession = null;
    switchMinting = false;
    callIf('stopWatchingSummary');
    callIf('dropSummaryRepaint');
    // A Stop still finishing for the composer's capture keeps the words on
    // screen with its take.
    const stop = typeof finishingStop !== 'undefined' ? finishingStop : null;
    const composerStop = !!stop && !stop.frozen && !!stop.hold && stop.id === editorCaptureUuid;
    if (composerStop) Object.assign(stop.hold, composerText());
    putAwayComposerTake();
    const outgoing = memberSessionKey();
    // The composer's capture of this session is the member's.
    if (typeof editorSession !== 'undefined' && editorSession === outgoing && meMemberId) callIf('editorCaptureOwner');
    if (composerStop) stop.hold.stamp = editorCaptureOwner();
    if (stop) stop.frozen = true;
    promoteSaveOwners(outgoing, meMemberId);
    detachLiveCapture();
    if (typeof stopSettling !== 'undefined' && stopSettling) quietUntil(stopSettling);
    memberSessionGen += 1;
    callIf('clearSaveFailed');
    const safe = stampOutboxOwner(meMemberId, outgoing || 'none-' + uuid(), true);
    signedInMember.forget();
    claimedSessions = new Set();
    askedSessions = new Set();
    resetFluencySession();
    paintKalvoSide(null);
    resetGranolaImportState();
    resetRegisteredViews();
    return safe;
  } catch (_) {
    return false;
  }
}
