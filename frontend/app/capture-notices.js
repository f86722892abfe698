'use strict';
// Desktop notices for capture problems the member would otherwise miss. The
// page only asks and withdraws; the native side holds each notice back for
// its delay, shows it only while the program is behind, spaces them out and
// never shows a key twice.

const NO_AUDIO_BANNER_DELAY_S = 60;
const CAPTURE_WARNING_TITLES = {
  'transcription-gap': 'Part of this call isn’t in the transcript',
  'transcription-failed': 'Part of this call isn’t in the transcript',
  'transcription-tail': 'Part of this call isn’t in the transcript',
  'transcription-unavailable': 'Transcription is unavailable',
};

// The notice key each alert slot has asked for, and the warning keys of
// this recording.
let captureProblemKeys = { error: '', me: '', them: '' };
let captureWarningKeys = [];

function withdrawCaptureKey(key) {
  if (key) invoke('clear_capture_problem', { key }).catch(() => {});
}

function withdrawCaptureNotice(slot) {
  withdrawCaptureKey(captureProblemKeys[slot]);
  captureProblemKeys[slot] = '';
}

function bannerCaptureProblem(slot, alert) {
  if (!alert || !(slot in captureProblemKeys)) return;
  const key = slot + ':' + alert.id;
  // Asking again would restart the notice's delay.
  if (captureProblemKeys[slot] === key) return;
  withdrawCaptureNotice(slot);
  if (!problemBanners || !editorRecording || !isNative()) return;
  const silence = alert.kind === 'no-audio';
  if (silence && (editorPaused || (captureTransport !== 'live' && captureTransport !== 'reconnecting'))) return;
  const copy = captureAlertCopy(alert);
  captureProblemKeys[slot] = key;
  invoke('notify_capture_problem', {
    key,
    title: copy.title,
    body: copy.body,
    delaySecs: silence ? NO_AUDIO_BANNER_DELAY_S : 0,
  }).catch(() => {});
}

// Every alert still standing asks for its notice (one already asked keeps
// its place and delay).
function rebannerCaptureAlerts() {
  for (const slot of Object.keys(captureProblemKeys)) {
    if (captureAlerts[slot]) bannerCaptureProblem(slot, captureAlerts[slot]);
  }
}

function withdrawSilenceNotices() {
  withdrawCaptureNotice('me');
  withdrawCaptureNotice('them');
}

function bannerCaptureWarning(kind, message) {
  if (!editorRecording || !problemBanners || !message || !isNative()) return;
  const key = 'warning:' + kind + ':' + recStart;
  if (!captureWarningKeys.includes(key)) captureWarningKeys.push(key);
  const title = CAPTURE_WARNING_TITLES[kind] || 'Check your recording';
  invoke('notify_capture_problem', { key, title, body: message, delaySecs: 0 }).catch(() => {});
}

// At a recording's start and stop nothing it asked may still show.
function withdrawCaptureNotices() {
  for (const slot of Object.keys(captureProblemKeys)) withdrawCaptureNotice(slot);
  for (const key of captureWarningKeys) withdrawCaptureKey(key);
  captureWarningKeys = [];
}
