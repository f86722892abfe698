'use strict';
// The capture outbox: every finished capture is queued here and a drain
// sends the queue to the service in order, one capture at a time, until each
// is delivered or refused for good. Page storage is a plain file, so while the
// encrypted store holds a capture the queue keeps only a sealed stub and the
// drain reads the payload back from the store when it uploads.

const OUTBOX_STUB_FIELDS = ['client_capture_uuid', 'kind', 'visibility', 'title', 'ended_at', 'owner_user_id', 'owner_session', 'meeting_id'];
const MAX_DRAIN_ATTEMPTS_BEFORE_SKIP = 20;
const DRAIN_FAILURES_MAX = 200;
const FAILED_LIST_MAX = 50;
// A capture POST with no answer is abandoned and retried later: one hung
// request must not hold every later drain. A large capture gets longer
// (apiUploadLimitMs).
const CAPTURE_UPLOAD_TIMEOUT_MS = 120 * 1000;
let uploadTimeoutMs = CAPTURE_UPLOAD_TIMEOUT_MS;

let draining = false;
let drainFailures = new Map();

function readOutbox() {
  return readOutboxQueue();
}

function writeOutbox(entries) {
  // storageSet swallows the refusal; the outbox needs to know.
  localStorage.setItem(OUTBOX_KEY, JSON.stringify(entries));
}

function outboxEntry(capture, durable) {
  if (!durable) return capture;
  const stub = { sealed: true };
  OUTBOX_STUB_FIELDS.forEach((k) => {
    if (capture[k] !== undefined && capture[k] !== null) stub[k] = capture[k];
  });
  return stub;
}

async function storeCaptureDurably(capture) {
  if (!isNative()) return false;
  try {
    return (await invoke('store_capture', { uuid: capture.client_capture_uuid, payload: JSON.stringify(capture) })) === true;
  } catch (_) {
    return false;
  }
}

async function enqueue(capture) {
  const durable = await storeCaptureDurably(capture);
  if (!durable) telemetry('desktop_capture_store_unavailable', { kind: capture.kind });
  let queue = [];
  try {
    queue = readOutbox();
    queue.push(outboxEntry(capture, durable));
    writeOutbox(queue);
    return { queued: true, durable };
  } catch (_) {
    telemetry('desktop_outbox_write_failed', { kind: capture.kind, queued: Math.max(0, queue.length - 1), durable });
    const device = deviceWord();
    notifyError(
      durable
        ? 'This ' + device + ' is out of room for queued captures, so this one is held on disk instead of the upload queue. It’s safe — reopen tolm once you’re back online and it will sync.'
        : 'tolm couldn’t save this capture — there’s no room left on this ' + device + ' and the secure store is unavailable. Your notes are still open here: free up disk space, then save again.',
    );
    return { queued: false, durable };
  }
}

async function hydrateOutboxItem(entry) {
  if (!entry.sealed) return entry;
  let text;
  try {
    text = await invoke('load_capture', { uuid: entry.client_capture_uuid });
  } catch (_) {
    throw new Error('store-unavailable');
  }
  if (text === null || text === undefined) return null;
  if (typeof text !== 'string') throw new Error('store-unavailable');
  let capture;
  try {
    capture = JSON.parse(text);
  } catch (_) {
    return null;
  }
  if (!capture || typeof capture !== 'object') return null;
  if (entry.owner_user_id) capture.owner_user_id = entry.owner_user_id;
  return capture;
}

async function sealPlaintextOutbox() {
  if (!isNative()) return;
  for (const entry of readOutbox()) {
    if (entry.sealed || !entry.transcript_jsonl || !entry.client_capture_uuid) continue;
    if (!(await storeCaptureDurably(entry))) continue;
    try {
      const queue = readOutbox();
      const i = queue.findIndex((e) => !e.sealed && entryId(e) === entry.client_capture_uuid);
      if (i < 0) continue;
      queue[i] = outboxEntry(queue[i], true);
      writeOutbox(queue);
    } catch (_) {}
  }
}

function failedEntryId(e) {
  return (e && (e.client_capture_uuid || (e.capture && e.capture.client_capture_uuid))) || '';
}

function readFailed() {
  try {
    const v = JSON.parse(storageGet(OUTBOX_FAILED_KEY) || '[]');
    return Array.isArray(v) ? v.filter((e) => e && typeof e === 'object') : [];
  } catch (_) {
    return [];
  }
}

// Keeps the last 50, except that an entry carrying the only copy of a
// capture (its inline `capture`) is never evicted to make room.
function writeFailed(entries) {
  let list = entries.slice();
  let extra = list.length - FAILED_LIST_MAX;
  if (extra > 0) list = list.filter((e) => (e.capture ? true : extra-- <= 0));
  try {
    localStorage.setItem(OUTBOX_FAILED_KEY, JSON.stringify(list));
    return true;
  } catch (_) {
    return false;
  }
}

// Retains a refused capture; true when it is kept somewhere (the store's
// failed row or the dead-letter list), which is the only way its queue entry
// may go.
async function quarantine(capture, status, detail) {
  let retained = false;
  if (isNative()) {
    try {
      if (await storeCaptureDurably(capture)) {
        await invoke('mark_capture_failed', { uuid: capture.client_capture_uuid });
        retained = true;
      }
    } catch (_) {
      retained = false;
    }
  }
  const entry = { client_capture_uuid: capture.client_capture_uuid, kind: capture.kind, status, detail: detail || '', at: new Date().toISOString() };
  if (!retained) entry.capture = capture;
  const listed = writeFailed(readFailed().concat([entry]));
  console.warn('[tolm] capture ' + capture.client_capture_uuid + ' rejected (' + status + '): ' + (detail || 'no detail'));
  return retained || listed;
}

function noteDrainFailure(id) {
  const n = (drainFailures.get(id) || 0) + 1;
  drainFailures.delete(id);
  drainFailures.set(id, n);
  while (drainFailures.size > DRAIN_FAILURES_MAX) drainFailures.delete(drainFailures.keys().next().value);
  return n;
}

function dropFromOutbox(id, hint) {
  const queue = readOutbox();
  let i = hint >= 0 && hint < queue.length && entryId(queue[hint]) === id ? hint : queue.findIndex((e) => entryId(e) === id);
  if (i >= 0) {
    queue.splice(i, 1);
    try {
      writeOutbox(queue);
    } catch (_) {}
  }
  return queue;
}

function settleDurable(id, command) {
  if (!isNative() || !id) return;
  invoke(command, { uuid: id }).catch(() => {});
}

function setSync(state) {
  const depth = readOutbox().length;
  const failed = readFailed().length;
  const pending = state === 'pending' || depth > 0;
  let text = pending ? 'Syncing… ' + depth : 'Synced';
  if (failed) text += ' · ' + failed + ' couldn’t sync';
  const paint = (el) => {
    if (!el) return;
    const label = el.querySelector('.label') || el;
    label.textContent = text;
    el.classList.toggle('has-error', failed > 0);
  };
  const el = document.getElementById('sync-status');
  if (el) {
    el.textContent = text;
    el.classList.toggle('pending', pending);
    el.classList.toggle('has-error', failed > 0);
    el.classList.toggle('clickable', failed > 0);
    el.title = failed ? 'View captures that couldn’t sync' : '';
  }
  paint(document.getElementById('acct-sync'));
  const dot = document.getElementById('sync-dot');
  if (dot) {
    dot.classList.toggle('pending', pending);
    dot.classList.toggle('has-error', failed > 0);
  }
}

// The name the shell's start-up wiring calls.
function setSyncState(state) {
  setSync(state);
}

// The whole answer, its body included, comes within the limit: a stalled
// answer must not hold the pass (and every later one) open.
function postCapture(capture) {
  const body = JSON.stringify(capture);
  return apiLimited('/api/desktop/v1/captures', { method: 'POST', body }, apiUploadLimitMs(body, uploadTimeoutMs));
}

// A phone has no sync line to open, so the toast leads to the review list.
function tellCaptureRefused() {
  if (onMobile()) {
    notify('tolm couldn’t accept that capture. It’s kept on this phone — review it to recover the transcript.', 'error', { label: 'Review', run: () => openFailedReview() });
  } else {
    notifyError('tolm couldn’t accept that capture. It’s kept on this ' + deviceWord() + ' — open “couldn’t sync” to recover the transcript.');
  }
}

function ownerSkips(entry, member, session) {
  if (entry.owner_user_id) return !!member && entry.owner_user_id !== member;
  if (entry.owner_session && entry.owner_session !== session) return true;
  return heldOutbox().has(entryId(entry));
}

async function drainOutbox() {
  if (putAwayPending.length) await retryPutAway();
  startSideDrains();
  if (draining || !getToken()) return;
  const startDepth = readOutbox().length;
  if (!startDepth) return;
  draining = true;
  setSync('pending');
  const token = getToken();
  const member = waitToken();
  try {
    if (readOutbox().some((e) => e.owner_user_id) && !meMemberId) {
      await refreshMe();
      if (!meMemberId) {
        telemetry('desktop_drain_deferred_no_identity', {});
        return;
      }
    }
    let skip = 0;
    for (;;) {
      const queue = readOutbox();
      if (queue.length <= skip) break;
      const entry = queue[skip];
      const id = entryId(entry);
      if (ownerSkips(entry, meMemberId, memberSessionKey())) {
        skip += 1;
        continue;
      }
      let capture;
      try {
        capture = await hydrateOutboxItem(entry);
      } catch (_) {
        return;
      }
      if (getToken() !== token) return;
      if (capture === null) {
        telemetry('desktop_outbox_stub_settled', {});
        dropFromOutbox(id, skip);
        continue;
      }
      let res;
      try {
        res = await postCapture(capture);
      } catch (_) {
        return;
      }
      if (!res.ok && !TERMINAL_STATUSES.has(res.status)) {
        telemetry('desktop_sync_failed', { status: res.status, kind: capture.kind });
        if (noteDrainFailure(id) >= MAX_DRAIN_ATTEMPTS_BEFORE_SKIP) {
          skip += 1;
          continue;
        }
        return;
      }
      if (!res.ok) {
        let detail = '';
        try {
          const body = await res.clone().json();
          if (body && typeof body.message === 'string') detail = body.message;
        } catch (_) {}
        const kept = await quarantine(capture, res.status, detail);
        clearPendingCapture(id);
        tellCaptureRefused();
        telemetry('desktop_capture_quarantined', { status: res.status, kind: capture.kind });
        drainFailures.delete(id);
        if (kept) dropFromOutbox(id, skip);
        else skip += 1; // nowhere else holds it: it stays queued
        continue;
      }
      telemetry('desktop_capture_synced', { status: res.status, kind: capture.kind });
      settleDurable(id, 'mark_capture_uploaded');
      clearPendingCapture(id);
      if (typeof openAfterSyncUuid !== 'undefined' && openAfterSyncUuid === id) {
        const inTime = Date.now() <= openAfterSyncUntil;
        captureDraft.stopOpeningAfterSync();
        let body = null;
        try {
          body = await res.clone().json();
        } catch (_) {}
        // Uploaded for a member who has since left: never opened on the next one's screen.
        const theirs = member.sameMember() && getToken() === token;
        if (inTime && theirs && body && body.id) callIf('openCapture', body.id);
      }
      drainFailures.delete(id);
      dropFromOutbox(id, skip);
    }
  } finally {
    draining = false;
    const depth = readOutbox().length;
    setSync(depth ? 'pending' : 'ok');
    telemetry('desktop_outbox_depth', { depth });
    if (depth < startDepth) callIf('refreshNotes');
  }
}

function knownCaptureIds() {
  const known = new Set(readOutbox().map(entryId));
  readFailed().forEach((e) => known.add(failedEntryId(e)));
  // A take the composer still holds unsaved is newer than any checkpoint of it.
  const editorBusy =
    typeof editorRecording !== 'undefined' &&
    (editorRecording || recordingStarting || savingNote || recordingStopping || composerUnsavedTake());
  if (editorBusy && editorCaptureUuid) known.add(editorCaptureUuid);
  heldStopCaptures.forEach((id) => known.add(id));
  return known;
}

async function recoverPendingCaptures() {
  if (!isNative()) return;
  try {
    await checkpointChain;
    await retryPutAway();
    await sealPlaintextOutbox();
    const rows = await invoke('pending_captures', {});
    const skip = new Set(discardedCaptures);
    if (Array.isArray(rows)) {
      const listed = new Set(rows.map((r) => r && r.client_capture_uuid));
      for (const d of readDiscarded()) {
        if (listed.has(d.uuid)) {
          skip.add(d.uuid);
          captureHandoff.chainStore((chain) =>
            chain
              .then(() => invoke('discard_capture', { uuid: d.uuid }))
              .then(() => forgetDiscarded(d.uuid))
              .catch(() => {}),
          );
        } else if (rows.length && Date.now() - (d.at || 0) > 60 * 1000) {
          forgetDiscarded(d.uuid);
        }
      }
    }
    if (!Array.isArray(rows) || !rows.length) return;
    const known = knownCaptureIds();
    const session = memberSessionKey();
    const queue = readOutbox();
    let added = 0;
    for (const row of rows) {
      const id = row && row.client_capture_uuid;
      if (!id || known.has(id) || skip.has(id)) continue;
      let capture;
      try {
        capture = JSON.parse(row.payload);
      } catch (_) {
        continue;
      }
      if (!capture || typeof capture !== 'object') continue;
      const stub = outboxEntry(Object.assign({}, capture, { client_capture_uuid: id }), true);
      if (!capture.owner_user_id && (!session || capture.owner_session !== session)) {
        if (!meMemberId || !claimedSessions.has(capture.owner_session)) continue;
        stub.owner_user_id = meMemberId;
      }
      queue.push(stub);
      known.add(id);
      added += 1;
    }
    if (!added) return;
    writeOutbox(queue);
    setSync('pending');
    telemetry('desktop_capture_recovered', { depth: added });
  } catch (_) {}
}
