'use strict';
// The review list of captures the service refused for good: each with its
// title, time and reason, and three ways out — send it again, copy its
// transcript, or let it go.

function failedReasonText(status, detail) {
  if (detail === 'transcript_exists') return 'That meeting already has a different recording, so this one wasn’t attached.';
  if (status === 413 || detail === 'too_large') return 'The recording was too large to upload.';
  if (status === 404) return 'The meeting it belonged to no longer exists.';
  if (detail === 'needs_opt_in') {
    return 'This is a confidential conversation and the person it’s with didn’t say yes to recording it, so it can’t be saved to the meeting.';
  }
  if (status === 403) return 'You no longer have access to that meeting.';
  if (status === 422) return 'tolm couldn’t read this capture.';
  return detail ? 'tolm rejected it — ' + detail : 'tolm rejected it.';
}

async function storedFailures() {
  if (!isNative()) return null;
  try {
    const rows = await invoke('failed_captures', {});
    return Array.isArray(rows) ? rows : null;
  } catch (_) {
    return null;
  }
}

// The store answers an empty listing when it is not open (a locked keyring,
// an open still under way), so a listing proves nothing until a read shows
// the store is there. Once open it stays open for the run, so a read that
// answers before the listing is asked vouches for the listing.
async function captureStoreOpen(uuid) {
  try {
    const text = await invoke('load_capture', { uuid });
    return text === null || typeof text === 'string';
  } catch (_) {
    return false;
  }
}

async function pruneOrphanedFailures() {
  const list = readFailed();
  if (!list.length || !isNative()) return;
  const candidate = list.find((e) => failedEntryId(e) && !e.capture);
  if (!candidate) return;
  if (!(await captureStoreOpen(failedEntryId(candidate)))) return;
  const rows = await storedFailures();
  if (!rows) return;
  const stored = new Set(rows.map((r) => r && r.client_capture_uuid));
  const gone = new Set(list.filter((e) => failedEntryId(e) && !e.capture && !stored.has(failedEntryId(e))).map(failedEntryId));
  if (!gone.size) return;
  // Filter the list as it is now: a refusal the drain recorded while the
  // store answered was not asked about and stays.
  const now = readFailed();
  const kept = now.filter((e) => !gone.has(failedEntryId(e)) || e.capture);
  if (kept.length === now.length) return;
  writeFailed(kept);
  telemetry('desktop_dead_letter_pruned', { dropped: now.length - kept.length });
  setSync('ok');
}

// The name the shell's start-up wiring calls.
function pruneDeadLetters() {
  return pruneOrphanedFailures();
}

function transcriptCopyText(payload) {
  let capture;
  try {
    capture = JSON.parse(payload);
  } catch (_) {
    return '';
  }
  const jsonl = capture && typeof capture.transcript_jsonl === 'string' ? capture.transcript_jsonl : '';
  return jsonl
    .split('\n')
    .filter((l) => l.trim())
    .map((line) => {
      try {
        const o = JSON.parse(line);
        if (!o || typeof o !== 'object') return line;
        if (typeof o.text !== 'string') return '';
        return (o.speaker ? o.speaker + ': ' : '') + o.text;
      } catch (_) {
        return line;
      }
    })
    .filter((l) => l)
    .join('\n');
}

async function failedReviewItems() {
  await pruneOrphanedFailures();
  const rows = (await storedFailures()) || [];
  const reasons = new Map(readFailed().map((e) => [failedEntryId(e), e]));
  const items = new Map();
  rows.forEach((r) => r && r.client_capture_uuid && items.set(r.client_capture_uuid, { uuid: r.client_capture_uuid, created_at: r.created_at, payload: r.payload }));
  readFailed().forEach((e) => {
    const id = failedEntryId(e);
    if (id && e.capture && !items.has(id)) items.set(id, { uuid: id, created_at: null, payload: JSON.stringify(e.capture) });
  });
  return Array.from(items.values()).map((item) => Object.assign(item, { reason: reasons.get(item.uuid) || null }));
}

function reviewRowHtml(item) {
  let title = '';
  try {
    const c = JSON.parse(item.payload);
    title = c && typeof c.title === 'string' ? c.title.trim() : '';
  } catch (_) {}
  const when = item.created_at
    ? new Date(item.created_at).toLocaleString([], { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' })
    : '';
  const r = item.reason;
  const reason = failedReasonText(r ? Number(r.status) : 0, r && typeof r.detail === 'string' ? r.detail : '');
  return (
    '<li class="fr-row" data-uuid="' + escapeHtml(item.uuid) + '">' +
    '<div class="fr-main"><div class="fr-title" title="' + escapeHtml(title || 'Untitled capture') + '">' + escapeHtml(title || 'Untitled capture') + '</div>' +
    (when ? '<div class="fr-when">' + escapeHtml(when) + '</div>' : '') +
    '<div class="fr-reason" title="' + escapeHtml(reason) + '">' + escapeHtml(reason) + '</div></div>' +
    '<div class="fr-actions">' +
    '<button type="button" class="gpill fr-retry">Retry sync</button>' +
    '<button type="button" class="gpill fr-copy">Copy transcript</button>' +
    '<button type="button" class="gpill fr-dismiss">Dismiss</button>' +
    '</div></li>'
  );
}

const FAILED_EMPTY_HTML = '<p class="fr-empty">Nothing here — every capture has synced.</p>';

async function showFailedCaptures() {
  const items = await failedReviewItems();
  const inner = items.length ? '<ul class="fr-list">' + items.map(reviewRowHtml).join('') + '</ul>' : FAILED_EMPTY_HTML;
  const modal = openActionModal('Captures that couldn’t sync', '<div class="fr-body">' + inner + '</div>', 'Done', () => true);
  const root = modal && modal.querySelector ? modal : document;
  const cancel = root.querySelector('.am-cancel');
  if (cancel) cancel.hidden = true;
  const body = root.querySelector('.fr-body');
  if (!body) return;
  const byId = new Map(items.map((i) => [i.uuid, i]));
  const removeRow = (row) => {
    row.remove();
    if (!body.querySelector('.fr-row')) body.innerHTML = FAILED_EMPTY_HTML;
  };
  body.addEventListener('click', async (e) => {
    const btn = e.target instanceof Element ? e.target.closest('button') : null;
    const row = btn && btn.closest('.fr-row');
    if (!row) return;
    const id = row.getAttribute('data-uuid');
    if (btn.classList.contains('fr-copy')) {
      const text = transcriptCopyText((byId.get(id) || {}).payload || '');
      if (text && navigator.clipboard) {
        try {
          await navigator.clipboard.writeText(text);
          btn.textContent = 'Copied';
        } catch (_) {}
      }
    } else if (btn.classList.contains('fr-retry')) {
      btn.disabled = true;
      btn.textContent = 'Retrying…';
      if (await retryFailure(id)) {
        removeRow(row);
        setSync('pending');
        drainOutbox();
      } else {
        btn.disabled = false;
        btn.textContent = 'Retry sync';
      }
    } else if (btn.classList.contains('fr-dismiss')) {
      dismissFailure(id);
      removeRow(row);
    }
  });
}

// The name the shell's start-up wiring calls.
function openFailedReview() {
  if (!readFailed().length) return;
  return showFailedCaptures();
}

async function retryFailure(id) {
  const entry = readFailed().find((e) => failedEntryId(e) === id);
  let capture = entry && entry.capture ? entry.capture : null;
  if (!capture) {
    const rows = (await storedFailures()) || [];
    const row = rows.find((r) => r && r.client_capture_uuid === id);
    try {
      capture = row ? JSON.parse(row.payload) : null;
    } catch (_) {
      capture = null;
    }
  }
  if (!capture || typeof capture !== 'object' || !capture.client_capture_uuid) return false;
  const landed = await enqueue(capture);
  if (!landed.queued && !landed.durable) return false;
  writeFailed(readFailed().filter((e) => failedEntryId(e) !== id));
  return true;
}

function dismissFailure(id) {
  writeFailed(readFailed().filter((e) => failedEntryId(e) !== id));
  settleDurable(id, 'discard_capture');
  setSync('ok');
}
