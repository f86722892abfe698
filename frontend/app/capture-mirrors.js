'use strict';
// While a capture records, the main window mirrors it outside the sheet: the
// capture banner, the rail's Recording row, the tray's recording row, and
// the floating recorder pill, which draws only what it is told here. The
// main window owns the clock; the pill never keeps one of its own.

const PILL_TRANSCRIPT_LINES = 60;

// The last tray row pushed: title, start and meeting joined with "|".
let trayRecordingKey = '';

function mirrorRecording() {
  return typeof editorRecording !== 'undefined' && !!editorRecording;
}

function mirrorPaused() {
  return mirrorRecording() && typeof editorPaused !== 'undefined' && !!editorPaused;
}

function mirrorTitle() {
  const input = document.getElementById('rec-title');
  return input && typeof input.value === 'string' ? input.value.trim() : '';
}

function captureSheetHidden() {
  const sheet = document.getElementById('rec-overlay');
  return !sheet || sheet.hidden;
}

function syncCaptureBanner() {
  const recording = mirrorRecording();
  const shown = recording && captureSheetHidden();
  const app = document.getElementById('app');
  if (app) app.classList.toggle('capturing', recording);
  const rail = document.getElementById('rail-rec');
  if (rail) rail.hidden = !shown;
  const banner = document.getElementById('capture-banner');
  if (banner) {
    if (shown) {
      const paused = mirrorPaused();
      banner.classList.toggle('is-paused', paused);
      const set = (id, text) => {
        const el = document.getElementById(id);
        if (el) el.textContent = text;
      };
      set('cb-title-name', mirrorTitle() || 'this meeting');
      set('cb-lead', paused ? 'Paused on' : 'Taking notes on');
      set('cb-sub', paused ? 'Nothing is being recorded until you resume' : 'Started when you joined · everyone sees the consent line');
      set('cb-live', paused ? 'Paused' : 'Live');
      // The control is drawn as two bars or a play triangle; its words are
      // its name.
      set('cb-pause-words', paused ? 'Resume' : 'Pause');
      const pause = document.getElementById('cb-pause');
      if (pause) {
        pause.setAttribute('title', paused ? 'Resume recording' : 'Pause recording — nothing is captured until you resume');
        pause.setAttribute('aria-pressed', paused ? 'true' : 'false');
      }
    }
    banner.hidden = !shown;
  }
  syncTrayRecording();
}

// The tray row of the running take, or null.
function trayRecordingRow() {
  const start = typeof recStart !== 'undefined' ? Number(recStart) : 0;
  if (!mirrorRecording() || !start) return null;
  const meeting = typeof editorTargetMeetingId !== 'undefined' && editorTargetMeetingId != null ? String(editorTargetMeetingId) : '';
  return {
    title: mirrorTitle() || 'Untitled note',
    since: new Date(start).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' }),
    meeting_id: meeting,
  };
}

// Pushed only on a change: an open native menu cannot tick, so the row
// shows the start time rather than a running clock.
function syncTrayRecording() {
  const row = trayRecordingRow();
  const key = row ? [row.title, recStart, row.meeting_id].join('|') : '';
  if (key === trayRecordingKey) return;
  trayRecordingKey = key;
  invoke('set_tray_recording', { recording: row }).catch(() => {});
}

function pillAlert() {
  if (typeof activeCaptureAlert !== 'function' || typeof captureAlertCopy !== 'function') return null;
  const alert = activeCaptureAlert();
  return alert ? captureAlertCopy(alert) || null : null;
}

function pillScreenReading() {
  const share = typeof screenShare !== 'undefined' && screenShare ? screenShare : null;
  const stopped = typeof screenShareStopped !== 'undefined' && !!screenShareStopped;
  return !!(share && share.reading) && !stopped;
}

function syncRecorderPill() {
  if (!mirrorRecording()) return;
  const paused = mirrorPaused();
  const payload = {
    startedAt: typeof recStart !== 'undefined' ? Number(recStart) || 0 : 0,
    pausedMs: typeof pausedAccum !== 'undefined' ? Number(pausedAccum) || 0 : 0,
    pausedAt: paused && typeof pausedAt !== 'undefined' ? Number(pausedAt) || 0 : 0,
    transport: typeof captureTransport !== 'undefined' && captureTransport ? captureTransport : 'live',
    alert: pillAlert(),
    screenReading: pillScreenReading(),
  };
  bridgeEmit('recorder-sync', payload).catch(() => {});
}

// After this the pill hears the engine's transcript events itself.
function syncRecorderTranscript() {
  if (!mirrorRecording()) return;
  const finals = typeof liveFinals !== 'undefined' && Array.isArray(liveFinals) ? liveFinals : [];
  const lines = finals.slice(-PILL_TRANSCRIPT_LINES).map((l) => ({ speaker: l && l.speaker ? String(l.speaker) : '', text: l && l.text ? String(l.text) : '' }));
  bridgeEmit('recorder-transcript', { lines }).catch(() => {});
}

// A pill announced itself: its clock, its transcript and any countdown.
function syncRecorder() {
  syncRecorderPill();
  syncRecorderTranscript();
  callIf('syncRecorderSwitch');
}

function renderVisibilityToggle() {
  const chip = document.getElementById('cs-visibility');
  if (!chip) return;
  const visibility = typeof editorVisibility !== 'undefined' ? editorVisibility : '';
  chip.textContent = visibility === 'workspace' ? 'Shared' : 'Private';
}

// The banner stands in for the folded sheet, so its controls do what the
// sheet's own do.
function wireCaptureBanner() {
  const on = (id, fn) => {
    const el = document.getElementById(id);
    if (el) el.addEventListener('click', fn);
  };
  on('cb-open', () => {
    showComposer();
    syncCaptureBanner();
  });
  on('cb-pause', () => togglePauseRecording());
  on('cb-finish', () => finishCapture());
  on('cb-dismiss', () => cancelNote());
}
