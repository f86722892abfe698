'use strict';
// Waiting for the recap: while the meeting page shows a recap still being
// written, check back on a gentle back-off and repaint when it lands. A
// check never paints over a form the member is typing in; the repaint waits.

const SUMMARY_POLL_MS = [3000, 4000, 5000, 8000, 10000];
const SUMMARY_POLL_FIRST_MS = 3000;
const SUMMARY_POLL_FAST_MS = 6 * 60 * 1000;
const SUMMARY_POLL_MAX_MS = 25 * 60 * 1000;
const SUMMARY_FETCH_TIMEOUT_MS = 20 * 1000;
const SUMMARY_LATE_RETRIES = 10;
const CATCHING_UP_POLL_MS = 60 * 1000;
const CATCHING_UP_POLL_MAX_MS = 12 * 60 * 60 * 1000;
const RECAP_ON_ITS_WAY = ['queued', 'running', 'catching_up'];

let summaryWatch = null;
let summaryRunGen = 0;
let pendingSummaryRepaint = null;

function stopWatchingSummary() {
  if (summaryWatch) clearTimeout(summaryWatch.timer);
  summaryWatch = null;
}

function watchSummary(id, opts) {
  const o = opts || {};
  const key = String(id);
  if (!o.slow) {
    summaryRunGen += 1;
    if (String(detailMeetingId) === key && detailSummaryStatus !== 'queued') meetingDetail.recapRunning();
    if (pendingSummaryRepaint && String(pendingSummaryRepaint.id) === key) dropSummaryRepaint();
  }
  const w = summaryWatch;
  if (w && String(w.id) === key && (o.slow || !w.slow)) {
    if (!o.slow) Object.assign(w, { started: Date.now(), n: 0, misses: 0 });
    return;
  }
  stopWatchingSummary();
  summaryWatch = { id: key, timer: null, started: Date.now(), n: 0, slow: !!o.slow, misses: 0, stamp: sessionStamp() };
  scheduleSummaryCheck(summaryWatch, o.slow && !o.soon ? CATCHING_UP_POLL_MS : SUMMARY_POLL_FIRST_MS);
}

function scheduleSummaryCheck(w, ms) {
  w.timer = setTimeout(() => summaryCheck(w), ms);
}

// The meeting record, or null when the read failed, hung past the limit
// or was refused.
async function readMeetingBounded(id) {
  try {
    const res = await apiCall('GET', ['meetings', id], undefined, undefined, SUMMARY_FETCH_TIMEOUT_MS);
    const v = res.ok ? await res.json() : null;
    return v && typeof v === 'object' ? v : null;
  } catch (_) {
    return null;
  }
}

async function summaryCheck(w) {
  if (summaryWatch !== w) return;
  if (!detailShowing(w.id)) return stopWatchingSummary();
  const ticket = openCaptureSeq;
  let rec = await readMeetingBounded(w.id);
  if (summaryWatch !== w) return;
  if (!sameSession(w.stamp) || !detailShowing(w.id)) return stopWatchingSummary();
  if (rec && w.slow && rec.summary_status !== 'catching_up') Object.assign(w, { slow: false, started: Date.now(), n: 0, misses: 0 });
  if (ticket !== openCaptureSeq) rec = null;
  if (rec && !RECAP_ON_ITS_WAY.includes(rec.summary_status)) {
    stopWatchingSummary();
    if (rec.summary_status === 'done') notify('Your notes are ready.', 'info');
    if (summaryEditorOpen(w.id)) {
      paintFinishedSummary(w.id, rec);
      holdSummaryRepaint(w.id);
    } else openCapture(w.id, rec);
    return;
  }
  const elapsed = Date.now() - w.started;
  const windowMs = w.slow ? CATCHING_UP_POLL_MAX_MS : SUMMARY_POLL_MAX_MS;
  if (elapsed > windowMs) {
    if (rec) return stopWatchingSummary();
    w.misses += 1;
    if (w.misses > SUMMARY_LATE_RETRIES) return stopWatchingSummary();
  }
  let gap;
  if (w.slow || elapsed >= SUMMARY_POLL_FAST_MS || elapsed > windowMs) gap = CATCHING_UP_POLL_MS;
  else gap = SUMMARY_POLL_MS[Math.min(w.n, SUMMARY_POLL_MS.length - 1)];
  w.n += 1;
  scheduleSummaryCheck(w, gap);
}

function resumeSummaryWatch() {
  if (summaryWatch || pendingSummaryRepaint || document.visibilityState === 'hidden') return;
  const id = detailMeetingId;
  if (id === null || !detailShowing(id)) return;
  if (detailSummaryStatus === 'queued' || detailSummaryStatus === 'running') watchSummary(id, {});
  else if (detailSummaryStatus === 'catching_up') watchSummary(id, { slow: true, soon: true });
}

// A speaker-naming or word-fix form in the transcript, or this meeting's
// People editor on screen.
function summaryEditorOpen(id) {
  if (!detailShowing(id)) return false;
  const root = document.getElementById('capture-detail');
  if (!root) return false;
  return !!root.querySelector('.speaker-name-form, .word-fix-form, .people-editor:not([hidden])');
}

function holdSummaryRepaint(id) {
  dropSummaryRepaint();
  const root = document.getElementById('capture-detail');
  const hold = { id: String(id), stamp: sessionStamp(), observer: null };
  if (root && typeof MutationObserver === 'function') {
    hold.observer = new MutationObserver(() => flushSummaryRepaint());
    hold.observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
  }
  pendingSummaryRepaint = hold;
}

function dropSummaryRepaint() {
  if (pendingSummaryRepaint && pendingSummaryRepaint.observer) pendingSummaryRepaint.observer.disconnect();
  pendingSummaryRepaint = null;
}

async function flushSummaryRepaint() {
  const hold = pendingSummaryRepaint;
  if (!hold) return;
  if (!detailShowing(hold.id) || !sameSession(hold.stamp) || (summaryWatch && String(summaryWatch.id) === hold.id)) return dropSummaryRepaint();
  if (summaryEditorOpen(hold.id)) return;
  dropSummaryRepaint();
  await refreshDetailIfReachable(hold.id, hold.stamp);
}

async function refreshDetailIfReachable(id, stamp) {
  const ticket = openCaptureSeq;
  const gen = summaryRunGen;
  const rec = await readMeetingBounded(id);
  if (!rec || ticket !== openCaptureSeq || gen !== summaryRunGen || !detailShowing(id) || !sameSession(stamp || sessionStamp())) return;
  if (summaryEditorOpen(id)) return holdSummaryRepaint(id);
  openCapture(id, rec);
}

function paintFinishedSummary(id, rec) {
  if (!detailShowing(id)) return;
  meetingDetail.takeRecap(rec);
  paintSummaryPane(id);
  wireHeldRecording(id, rec);
}

// ---- Try again, approve, reject ----

async function retrySummary(id, btn) {
  const label = btn ? btn.textContent : '';
  if (btn) {
    btn.disabled = true;
    btn.textContent = 'Starting…';
  }
  const review = String(detailMeetingId) === String(id) ? detailRecordingReview : null;
  const body = review && review.content_hash ? { content_hash: review.content_hash } : undefined;
  const token = getToken();
  let res = null;
  try {
    res = await apiCall('POST', ['meetings', id, 'summary'], body);
  } catch (_) {
    res = null;
  }
  if (getToken() !== token) return;
  if (res && (res.status === 202 || res.status === 409)) {
    // Left for another meeting: watching this one would stop that one's
    // watch; the status is read again when this meeting opens.
    if (!detailShowing(id)) return;
    meetingDetail.recapRunning({ reviewed: true });
    paintSummaryPane(id);
    watchSummary(id, {});
    return;
  }
  if (btn && btn.isConnected) {
    btn.disabled = false;
    btn.textContent = label;
  }
  const st = res ? res.status : 0;
  if (st === 403) notifyError('Only the organizer or the meeting owner can approve this recording.');
  else if (st === 412) {
    notifyError('This recording just changed. Have another look before you approve it.');
    if (detailShowing(id)) openCapture(id);
  } else if (st === 429) notifyError('tolm has retried this recap a few times already — give it a few minutes.');
  else notifyError('Couldn’t start the recap — check your connection and try again.');
}

function heldRecordingHtml(review, hasRecap) {
  if (!review || !review.can_review) {
    return '<div class="status-well held">This recording is being reviewed: the people tolm heard didn’t match who was invited, so it’s set aside while the organizer checks it. If it’s the right one, its notes will appear here.</div>';
  }
  return (
    '<div class="status-well held"><p>tolm held this recording: the people it heard didn’t match who was invited, so it may be a different call. Nobody else on the invite can read it yet. If it’s the right one, approve it and tolm writes the notes from it. If it isn’t, say so and tolm takes it off this meeting.</p>' +
    (hasRecap ? '<p><b>Approving replaces the current recap and the action items tolm wrote with notes from this recording. Any item someone has already changed stays.</b></p>' : '') +
    '<div class="held-actions"><button type="button" class="btn-primary js-approve-recording">Approve and write the notes</button>' +
    '<button type="button" class="gpill js-reject-recording">' + (review.keeps_notes ? 'Wrong call, keep the current notes' : 'Not this meeting') + '</button></div></div>'
  );
}

function rejectionPurgeDate(iso) {
  const t = timeMs(iso);
  if (Number.isNaN(t)) return 'in a few days';
  return 'on ' + new Date(t).toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' });
}

function rejectedRecordingHtml(r) {
  if (!r || typeof r !== 'object') return '';
  const who = r.by_me ? 'You' : r.by || 'A reviewer';
  const what = r.kept_notes ? 'the wrong call, so the current notes stay as they are' : 'not this meeting, so no notes were written from it';
  return (
    '<div class="status-well rejected"><p><b>Recording removed from this meeting.</b> ' + verb(who) + escapeHtml(' marked the held recording as ' + what + '. Nobody can open it, and tolm deletes it for good ' + rejectionPurgeDate(r.purge_after) + '.') + '</p>' +
    '<button type="button" class="gpill js-undo-rejection" data-rejection="' + escapeHtml(r.id) + '">Undo, put it back on hold</button></div>'
  );
}

function wireHeldRecording(id, rec) {
  const root = document.getElementById('capture-detail');
  if (!root) return;
  root.querySelectorAll('.js-approve-recording, .js-retry-summary').forEach((b) => {
    if (b.dataset.wired) return;
    b.dataset.wired = '1';
    b.addEventListener('click', () => retrySummary(id, b));
  });
  root.querySelectorAll('.js-reject-recording').forEach((b) => {
    if (b.dataset.wired) return;
    b.dataset.wired = '1';
    b.addEventListener('click', () => rejectRecording(id, rec.recording_review));
  });
  root.querySelectorAll('.js-undo-rejection').forEach((b) => {
    if (b.dataset.wired) return;
    b.dataset.wired = '1';
    b.addEventListener('click', () => undoRecordingRejection(id, b.getAttribute('data-rejection')));
  });
}

function rejectRecording(id, review) {
  const r = review || {};
  const keeps = !!r.keeps_notes;
  const msg = (keeps ? 'tolm takes this recording off the meeting and keeps the current notes exactly as they are.' : 'tolm takes this recording off the meeting and writes no notes from it.') +
    ' Nobody can open the recording from now on, and it is deleted for good ' + rejectionPurgeDate(r.purge_after) + '. You can undo this until then.';
  openConfirmModal(keeps ? 'Wrong call?' : 'Not this meeting?', msg, 'Take it off this meeting', true, async () => {
    const token = getToken();
    try {
      const res = await apiCall('POST', ['meetings', id, 'recording', 'reject'], r.content_hash ? { content_hash: r.content_hash } : {});
      if (getToken() !== token) return;
      if (res.status === 201) {
        notify('Recording removed from this meeting.', 'info');
        return detailShowing(id) ? openCapture(id) : undefined;
      }
      if (res.status === 412) {
        notifyError('This recording just changed. Have another look before you decide.');
        return detailShowing(id) ? openCapture(id) : undefined;
      }
      const b = await readJson(res);
      notifyError(b.message || 'Couldn’t remove the recording — check your connection and try again.');
    } catch (_) {
      if (getToken() === token) notifyError('Couldn’t remove the recording — check your connection and try again.');
    }
  });
}

async function undoRecordingRejection(id, rejectionId) {
  const token = getToken();
  try {
    const res = await apiCall('POST', ['meetings', id, 'recording', 'rejections', rejectionId, 'undo']);
    if (getToken() !== token) return;
    if (res.ok) {
      notify('The recording is back on hold. It still needs a decision.', 'info');
      return detailShowing(id) ? openCapture(id) : undefined;
    }
    const b = await readJson(res);
    notifyError(b.message || 'Couldn’t put the recording back — check your connection and try again.');
  } catch (_) {
    if (getToken() === token) notifyError('Couldn’t put the recording back — check your connection and try again.');
  }
}
