'use strict';
// Recap history: every save, accepted draft and restore is a version of the
// meeting's recap. A restore is a new version too, so nothing is ever lost;
// the same restore serves the Undo offered after a save or an accept.

let recapHistory = null;
let recapHistorySeq = 0;

function recapVersionMadeBy(v) {
  const by = tidyText(v.by) || 'someone';
  const tpl = tidyText(v.template);
  switch (v.source) {
    case 'edit':
      return 'Edited by ' + by;
    case 'rewrite':
      return 'Rewritten by tolm for ' + by + (tpl ? ' as ' + tpl : '');
    case 'change':
      return 'Changed by tolm for ' + by;
    case 'restore':
      return 'Restored by ' + by;
    default:
      return tpl ? 'Written by tolm as ' + tpl : 'Written by tolm from the transcript';
  }
}

function recapHistoryRowsHtml(versions) {
  const n = versions.length;
  return versions
    .map((v, i) => {
      const label = 'v' + (n - i);
      const when = v.created_at ? formatTime(v.created_at) : '';
      const id = escapeHtml(String(v.id));
      return (
        '<li class="rh-row' + (v.current ? ' is-current' : '') + '"><div class="rh-label">' + label + (v.current ? ' · Current' : '') + '</div>' +
        '<div class="rh-meta">' + verb(recapVersionMadeBy(v) + (when ? ' · ' + when : '')) + '</div>' +
        (v.current
          ? ''
          : '<div class="rh-acts"><button type="button" class="gpill" data-rh-preview="' + id + '" data-label="' + label + '">Preview</button><button type="button" class="gpill" data-rh-restore="' + id + '" data-label="' + label + '">Restore</button></div>') +
        '</li>'
      );
    })
    .join('');
}

function openRecapHistory(id, opener) {
  closeRecapHistory(false);
  const el = document.createElement('div');
  el.id = 'recap-history';
  el.className = 'recap-history';
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-label', 'Recap history');
  el.innerHTML =
    '<div class="rh-head"><h2 class="rh-title">Recap history</h2><button type="button" class="icon-btn rh-close" aria-label="Close history" title="Close history">×</button></div>' +
    '<p class="rh-sub">Everyone in the meeting reads the top version.</p><ul class="rh-list" aria-live="polite"><li class="rh-note">Loading…</li></ul>';
  document.body.appendChild(el);
  recapHistory = { meetingId: String(id), opener: opener || document.activeElement, el };
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeRecapHistory(true);
    }
  });
  el.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('.rh-close')) return closeRecapHistory(true);
    const prev = t.closest('[data-rh-preview]');
    if (prev) return previewRecapVersion(id, prev.getAttribute('data-rh-preview'), prev.getAttribute('data-label'));
    const rest = t.closest('[data-rh-restore]');
    if (rest) return restoreRecapVersion(id, rest.getAttribute('data-rh-restore'), { label: rest.getAttribute('data-label') });
  });
  el.querySelector('.rh-close').focus();
  return loadRecapHistory(id);
}

function closeRecapHistory(giveFocus) {
  const h = recapHistory;
  recapHistory = null;
  const el = document.getElementById('recap-history');
  if (el) el.remove();
  if (giveFocus && h && h.opener && h.opener.isConnected && typeof h.opener.focus === 'function') h.opener.focus();
}

async function loadRecapHistory(id) {
  const h = recapHistory;
  if (!h || h.meetingId !== String(id)) return;
  const seq = ++recapHistorySeq;
  const gen = recapGen;
  let versions = null;
  try {
    const res = await apiCall('GET', ['meetings', id, 'summary', 'versions']);
    if (res.ok) {
      const body = await readJson(res);
      if (Array.isArray(body.versions)) versions = body.versions.filter((v) => v && typeof v === 'object' && v.id !== undefined && v.id !== null);
    }
  } catch (_) {
    versions = null;
  }
  if (recapHistory !== h || seq !== recapHistorySeq || gen !== recapGen) return;
  const list = h.el.querySelector('.rh-list');
  if (!list) return;
  if (!versions) list.innerHTML = '<li class="rh-note">Couldn’t load the history. Try again in a moment.</li>';
  else if (!versions.length) list.innerHTML = '<li class="rh-note">No versions yet.</li>';
  else list.innerHTML = recapHistoryRowsHtml(versions);
}

function recapHasUnsavedLines(id) {
  return !!recapEditOf(id) && recapChangeCount() > 0;
}

async function previewRecapVersion(id, versionId, label) {
  if (recapHasUnsavedLines(id)) {
    notifyError(RECAP_UNSAVED_FIRST);
    return;
  }
  const gen = recapGen;
  const wait = waitToken('recap-preview', () => detailMeetingId);
  let summary;
  try {
    const res = await apiCall('GET', ['meetings', id, 'summary', 'versions', versionId]);
    const body = res.ok ? await readJson(res) : {};
    summary = body.summary;
  } catch (_) {
    summary = undefined;
  }
  if (gen !== recapGen || !wait.current() || String(detailMeetingId) !== String(id) || currentView !== 'detail') return;
  // Lines typed while the version loaded stay on screen.
  if (recapHasUnsavedLines(id)) return;
  if (summary === undefined || summary === null || recapIsEmpty(summary)) {
    notifyError('Couldn’t open that version. Try again in a moment.');
    return;
  }
  selectDetailTab('summary');
  closeOwnerPick();
  closeRecapMenu();
  const body = document.getElementById('sum-body');
  if (!body) return;
  const name = label || 'that version';
  body.innerHTML =
    '<div class="recap-preview-bar" role="status"><span>' + escapeHtml('Previewing ' + name + '. This isn’t the version everyone reads.') + '</span>' +
    '<button type="button" class="gpill" data-preview-back>Back to current</button><button type="button" class="btn-primary" data-preview-restore="' + escapeHtml(String(versionId)) + '" data-label="' + escapeHtml(label || '') + '">' +
    escapeHtml('Restore ' + name) + '</button></div>' + '<div class="recap-preview">' + summaryPaneHtml(summary, detailSources, 'done', [], null, null, null, false) + '</div>';
  body.setAttribute('data-preview', String(versionId));
  syncRecapSaveBar();
}

function onRecapPreviewClick(btn, id) {
  if (btn.hasAttribute('data-preview-back')) return paintSummaryPane(id);
  const vid = btn.getAttribute('data-preview-restore');
  if (vid !== null) return restoreRecapVersion(id, vid, { label: btn.getAttribute('data-label') || '' });
}

function setRecapRestoring(on) {
  recapRestoring = !!on;
  const pane = document.getElementById('dpane-summary');
  if (pane) {
    pane.classList.toggle('is-busy', recapRestoring);
    if (recapRestoring) pane.setAttribute('aria-busy', 'true');
    else pane.removeAttribute('aria-busy');
  }
  document.querySelectorAll('#sum-body .rline[data-path]').forEach((line) => line.setAttribute('contenteditable', recapRestoring ? 'false' : 'plaintext-only'));
}

async function restoreRecapVersion(id, versionId, opts) {
  const o = opts || {};
  if (recapHasUnsavedLines(id)) {
    notifyError(RECAP_UNSAVED_FIRST);
    return false;
  }
  if (recapRestoring) return false;
  const before = String(detailMeetingId) === String(id) && detailSummaryEdit && detailSummaryEdit.summary_id !== undefined ? detailSummaryEdit.summary_id : null;
  const gen = recapGen;
  setRecapRestoring(true);
  let res = null;
  let body = {};
  try {
    res = await apiCall('POST', ['meetings', id, 'summary', 'versions', versionId, 'restore'], { base_summary_id: before });
    body = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (gen !== recapGen) return false;
  setRecapRestoring(false);
  if (String(detailMeetingId) !== String(id)) return false;
  const message = typeof body.message === 'string' && body.message ? body.message : '';
  if (res && res.ok && body.summary !== undefined) {
    useRecapVersion(id, body);
    if (o.undo) notify('Undone. The recap is back to how it was.', 'info');
    else {
      const undo = before !== null && before !== undefined ? { label: 'Undo', run: () => restoreRecapVersion(id, before, { undo: true }) } : undefined;
      notify('Restored ' + (o.label || 'that version') + '. Everyone in this meeting now reads it.', 'info', undo);
    }
    return true;
  }
  if (res && res.status === 422 && body.error === 'current') {
    notify('That version is already the one everyone reads.', 'info');
    return false;
  }
  if (res && res.status === 409) {
    notifyError(message || 'This recap changed meanwhile. Here is the latest.');
    if (detailShowing(id)) openCapture(id);
    return false;
  }
  notifyError(message || 'Couldn’t restore that version. Try again in a moment.');
  return false;
}
