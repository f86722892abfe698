'use strict';
// What the page does for the engine while a recording runs: it mints the
// transcription sessions (the native side holds no service credential),
// re-mints them on a timer and on the engine's request, mirrors the
// transport state and the silence warnings on the sheet, and keeps the live
// transcript panel.

const LT_MAX_BLOCKS = 300;
const LT_PIN_PX = 40;
// The copy's paragraphs: one speaker's lines join while they read as one
// stretch of talk.
const LT_PARAGRAPH_MAX_CHARS = 600;
const LT_PARAGRAPH_GAP_SECONDS = 1.5;
const LT_PARAGRAPH_MAX_SECONDS = 60;
const LT_SPEECH_CHARS_PER_SECOND = 15;
const NO_AUDIO_WARNINGS = { 'mic-unavailable': 'me', 'system-audio-silent': 'them', 'system-audio-digital-silence': 'them' };

let sessionRefreshTimer = null;
let captureTransport = 'live';
// When the transcript last came back to live: quiet before it was not heard.
let lastLiveAt = 0;
let captureAlerts = { error: null, me: null, them: null };
let captureAlertSeq = Date.now();
let lastHeardAt = 0;
let problemBanners = true;
let ltFinals = [];

function pageLanguage() {
  const lang = String((typeof navigator !== 'undefined' && navigator.language) || '').split('-')[0].toLowerCase();
  return /^[a-z]{2}$/.test(lang) ? lang : '';
}

async function fetchTranscriptionSession(meetingId) {
  const id = meetingId === undefined ? (typeof editorTargetMeetingId !== 'undefined' ? editorTargetMeetingId : null) : meetingId;
  const body = {};
  const language = pageLanguage();
  if (language) body.language = language;
  if (id) body.meeting_id = id;
  let res;
  try {
    res = await apiLimited('/api/desktop/v1/realtime/transcription-session', { method: 'POST', body: JSON.stringify(body) });
  } catch (_) {
    throw new Error('transcription-unavailable');
  }
  if (res.status === 403) {
    let j = null;
    try {
      j = await res.clone().json();
    } catch (_) {}
    if (j && j.reason === 'needs_opt_in') {
      const err = new Error('needs-opt-in');
      err.detail = typeof j.message === 'string' ? j.message : '';
      throw err;
    }
  }
  if (!res.ok) throw new Error('transcription-unavailable');
  try {
    const j = await res.json();
    if (j && typeof j === 'object') return j;
  } catch (_) {}
  throw new Error('transcription-unavailable');
}

function sessionRefreshMs(ttl) {
  const t = Number.isFinite(ttl) && ttl > 0 ? ttl : 600;
  return Math.min(Math.max(Math.round(0.6 * t), 30), 600) * 1000;
}

function armSessionRefresh(ttl) {
  disarmSessionRefresh();
  sessionRefreshTimer = setInterval(() => {
    if (editorRecording) pushFreshTranscriptionSession();
  }, sessionRefreshMs(ttl));
}

function disarmSessionRefresh() {
  if (sessionRefreshTimer) clearInterval(sessionRefreshTimer);
  sessionRefreshTimer = null;
}

async function pushFreshTranscriptionSession() {
  if (!isNative()) return false;
  const id = editorCaptureUuid;
  try {
    const s = await fetchTranscriptionSession();
    if (id !== editorCaptureUuid || !editorRecording) return false;
    await invoke('refresh_capture_session', { session: { value: s.value, model: s.model, ws_url: s.ws_url } });
    return true;
  } catch (err) {
    if (err && err.message === 'needs-opt-in' && editorRecording && id === editorCaptureUuid) {
      notifyError(err.detail || 'The person this conversation is with took back their yes to recording it, so tolm stopped.');
      stopRecording();
    }
    return false;
  }
}

// The engine asks for a fresh session after a drop.
function refreshTranscriptionSession() {
  return pushFreshTranscriptionSession();
}

// ---- transport and alerts ----

function alertSince() {
  return lastHeardAt || recStart || Date.now();
}

function setCaptureAlert(slot, alert) {
  captureAlertSeq += 1;
  captureAlerts[slot] = Object.assign({ id: captureAlertSeq }, alert);
  callIf('bannerCaptureProblem', slot, captureAlerts[slot]);
  renderCaptureSheet();
  callIf('syncRecorderPill');
}

function clearCaptureAlert(kind, source) {
  const slots = kind === 'error' ? ['error'] : source ? [source] : ['me', 'them'];
  for (const slot of slots) {
    captureAlerts[slot] = null;
    callIf('withdrawCaptureNotice', slot);
  }
  renderCaptureSheet();
  callIf('syncRecorderPill');
}

// At a start the call-side toasts of the last recording go; at a stop they
// stay, so a member who was in the call still sees them (only the offers,
// which act on a running capture, go). The flag defaults to what the
// callers have already marked: a start sets the recording running first, a
// stop ends it first. Callers pass `{ stopping }` or the bare flag.
function resetCaptureAlerts(flag) {
  const given = flag && typeof flag === 'object' ? flag.stopping : flag;
  const stopping = given === undefined ? !editorRecording : !!given;
  for (const toast of callUnheardToasts.slice()) {
    if (stopping && !(toast && toast.dataset && toast.dataset.offer)) continue;
    removeToast(toast);
    callUnheardToasts = callUnheardToasts.filter((t) => t !== toast);
  }
  captureAlerts = { error: null, me: null, them: null };
  callIf('withdrawCaptureNotices');
  renderCaptureSheet();
}

// The far side is heard again: its warnings, on the sheet, the pill and the
// desktop, are over.
function dismissCallUnheard() {
  callUnheardToasts.forEach((t) => removeToast(t));
  callUnheardToasts = [];
  clearCaptureAlert('no-audio', 'them');
}

function activeCaptureAlert() {
  if (!editorRecording) return null;
  if (captureAlerts.error) return captureAlerts.error;
  if (editorPaused) return null;
  return captureAlerts.me || captureAlerts.them;
}

function clockOf(ms) {
  return new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
}

function captureAlertCopy(alert) {
  if (alert.kind === 'no-audio') {
    return {
      kind: 'no-audio',
      id: alert.id,
      title: 'No audio since ' + clockOf(alert.since),
      body: alert.message || 'tolm is still listening. Check your mic is on and unmuted.',
      mic: alert.source !== 'them',
      nudge: problemBanners,
    };
  }
  return {
    kind: 'error',
    id: alert.id,
    title: 'Transcript stopped at ' + clockOf(alert.since),
    body:
      alert.transport === 'unavailable'
        ? 'Transcription is unavailable. tolm is still recording and catches up when it’s back.'
        : 'tolm lost its connection. Your notes are safe.',
    mic: false,
    nudge: problemBanners,
  };
}

function setCaptureTransport(state, message) {
  const previous = captureTransport;
  captureTransport = state;
  // "Still recording?" counts quiet; a transcript that cannot hear has none to count.
  if (state !== 'live') callIf('standDownAbsentCountdown');
  else if (previous !== 'live') lastLiveAt = Date.now();
  if (state === 'live') {
    if (captureAlerts.error) clearCaptureAlert('error');
    callIf('rebannerCaptureAlerts');
  } else if (state === 'offline' || state === 'unavailable') {
    callIf('withdrawSilenceNotices');
    if (!captureAlerts.error || captureAlerts.error.transport !== state) {
      setCaptureAlert('error', { kind: 'error', transport: state, since: alertSince() });
    }
    // One toast per outage: going from offline to unavailable is the same one.
    const outage = previous === 'offline' || previous === 'unavailable';
    if (!outage && !captureSheetShowing() && message) notify(message, 'info');
  }
  callIf('syncRecorderPill');
}

function noAudioSide(kind) {
  return NO_AUDIO_WARNINGS[kind] || null;
}

function raiseNoAudioAlert(side, kind, message) {
  // A repeated warning keeps the standing alert (and its notice's delay).
  if (captureAlerts[side]) return;
  setCaptureAlert(side, { kind: 'no-audio', source: side, warning: kind, message: message || '', since: alertSince() });
}

function onCaptureState(p) {
  if (!editorRecording) return;
  if (p.state === 'reconnecting' || p.state === 'unavailable') ltClearPartials();
  setCaptureTransport(p.state, p.message || '');
}

function renderCaptureSheet() {
  const overlay = document.getElementById('rec-overlay');
  if (!overlay) return;
  const alert = activeCaptureAlert();
  overlay.classList.toggle('is-paused', !!editorPaused);
  overlay.classList.toggle('is-alert', !!alert);
  const dot = document.getElementById('cs-dot');
  if (dot) {
    dot.classList.toggle('paused', !!editorPaused);
    dot.classList.toggle('alert', !!alert);
  }
  const paused = document.getElementById('cs-paused');
  if (paused) paused.hidden = !editorPaused;
  const pause = document.getElementById('pause-record');
  if (pause) {
    const label = editorPaused ? 'Resume listening' : 'Pause listening';
    pause.title = label;
    pause.setAttribute('aria-label', label);
    pause.setAttribute('aria-pressed', editorPaused ? 'true' : 'false');
    pause.disabled = !editorRecording;
    pause.classList.toggle('is-alert', !!alert);
  }
  const box = document.getElementById('cs-alert');
  if (box) {
    box.hidden = !alert;
    if (alert) {
      const copy = captureAlertCopy(alert);
      const t = document.getElementById('cs-alert-title');
      const b = document.getElementById('cs-alert-body');
      if (t) t.textContent = copy.title;
      if (b) b.textContent = copy.body;
      const mic = document.getElementById('cs-alert-mic');
      if (mic) mic.hidden = !(alert.kind === 'no-audio' && copy.mic);
    }
  }
}

function captureSheetShowing() {
  const overlay = document.getElementById('rec-overlay');
  return !!overlay && !overlay.hidden;
}

// Escape, the fold button and leaving for another view drop the sheet to
// the capture banner; a sheet with nothing running stays, since no banner
// would stand in for it.
function foldLiveNotes() {
  if (!editorRecording && !recordingStarting) return;
  const overlay = document.getElementById('rec-overlay');
  if (overlay) overlay.hidden = true;
  callIf('syncCaptureBanner');
}

function openSoundInputSettings() {
  invoke('open_sound_input_settings', {}).catch(() => notify('Open System Settings › Sound › Input to check your mic.', 'info'));
}

function closeSheetIfStartFailed() {
  if (editorRecording || recordingStarting) return;
  const primer = document.getElementById('perm-priming');
  if (primer && !primer.hidden) return;
  if (recordedSegments.length || composerText().title || composerText().notes) return;
  hideComposer();
}

// ---- the live transcript panel ----

function ltPanel() {
  return document.getElementById('live-transcript');
}

function ltScroller() {
  const panel = ltPanel();
  return panel ? panel.closest('.cs-scroll') || panel : null;
}

function ltPinned() {
  const s = ltScroller();
  return !s || s.scrollHeight - s.scrollTop - s.clientHeight < LT_PIN_PX;
}

function ltFollow(pinned) {
  const s = ltScroller();
  if (s && pinned) s.scrollTop = s.scrollHeight;
}

function ltSpeakerLabel(speaker) {
  if (speaker === 'me') return 'You';
  if (speaker === 'them') return 'Them';
  return String(speaker || '');
}

function ltContinuesBlock(prevSpeaker, prevText, nextSpeaker) {
  if (!prevSpeaker || prevSpeaker !== nextSpeaker) return false;
  if (!prevText) return true;
  return !(/[.!?…]["')\]]?$/.test(prevText) && prevText.length > 160);
}

function ltLine(speaker, text, partial) {
  const wrap = document.createElement('div');
  wrap.className = speaker === 'me' ? 'cs-me-wrap' : 'cs-them';
  wrap.setAttribute('data-speaker', speaker || '');
  if (speaker !== 'me') {
    const label = document.createElement('div');
    label.className = 'cs-speaker';
    label.textContent = ltSpeakerLabel(speaker);
    wrap.appendChild(label);
  }
  const words = document.createElement('div');
  words.className = speaker === 'me' ? 'cs-bubble' : 'cs-words';
  const span = document.createElement('span');
  span.className = 'cs-text';
  span.textContent = text;
  words.appendChild(span);
  if (partial) {
    wrap.classList.add('is-partial');
    const dots = document.createElement('span');
    dots.className = 'cs-typing';
    dots.innerHTML = '<i></i><i></i><i></i>';
    words.appendChild(dots);
  }
  wrap.appendChild(words);
  return wrap;
}

function ltFindPartial(itemId) {
  const panel = ltPanel();
  if (!panel) return null;
  const partials = Array.from(panel.querySelectorAll('.is-partial'));
  if (!itemId) return partials[0] || null;
  return partials.find((el) => el.getAttribute('data-item') === String(itemId)) || null;
}

function ltTrim(panel) {
  while (panel.children.length > LT_MAX_BLOCKS) panel.removeChild(panel.firstElementChild);
}

function ltAppendFinal(speaker, text, itemId, at) {
  const panel = ltPanel();
  const clean = String(text || '').trim();
  if (clean) {
    lastHeardAt = Date.now();
    if (speaker === 'me' && captureAlerts.me) clearCaptureAlert('no-audio', 'me');
  }
  ltFinals.push({ speaker: speaker || '', text: clean, at: Number.isFinite(at) ? at : null });
  if (clean) callIf('liveRecipesNoteFinal', speaker || '', clean);
  if (!panel) return;
  const pinned = ltPinned();
  const partial = ltFindPartial(itemId);
  if (partial) partial.remove();
  if (!clean) return;
  const firstPartial = panel.querySelector('.is-partial');
  const prev = firstPartial ? firstPartial.previousElementSibling : panel.lastElementChild;
  const prevText = prev ? prev.querySelector('.cs-text') : null;
  if (prev && prevText && ltContinuesBlock(prev.getAttribute('data-speaker'), prevText.textContent, speaker || '')) {
    prevText.textContent = prevText.textContent ? prevText.textContent + ' ' + clean : clean;
  } else {
    panel.insertBefore(ltLine(speaker || '', clean, false), firstPartial || null);
  }
  ltTrim(panel);
  ltFollow(pinned);
}

function ltAppendDelta(speaker, delta, itemId) {
  const panel = ltPanel();
  if (!panel) return;
  const pinned = ltPinned();
  let line = ltFindPartial(itemId);
  if (!line) {
    line = ltLine(speaker || '', '', true);
    if (itemId) line.setAttribute('data-item', String(itemId));
    panel.appendChild(line);
  }
  const t = line.querySelector('.cs-text');
  if (t) t.textContent += delta;
  ltTrim(panel);
  ltFollow(pinned);
}

function ltRetirePartial(itemId) {
  const line = ltFindPartial(itemId);
  if (line) line.remove();
}

function ltClearPartials() {
  const panel = ltPanel();
  if (panel) panel.querySelectorAll('.is-partial').forEach((el) => el.remove());
}

function ltReset() {
  ltFinals = [];
  const panel = ltPanel();
  if (panel) panel.innerHTML = '';
}

// The engine's events, as the shell's wiring names them.
// A Stop drains the engine: its last lines arrive after the take was marked
// stopped, while the sheet still shows it.
function liveLinesWelcome() {
  return !!editorRecording || captureSheetShowing();
}

function onCapturePartial(p) {
  if (!liveLinesWelcome()) return;
  const at = typeof p.at === 'number' ? p.at : null;
  // A later take of the same note runs on its own clock; the panel's lines
  // carry the capture's time, as the saved transcript does.
  ltAppendFinal(p.speaker || '', p.text || '', p.item_id, at === null ? null : at + (Number(takeOffsetSeconds) || 0));
  noteLiveFinal({ speaker: p.speaker || '', text: p.text || '', at: at === null ? 0 : at });
}

function appendPartialDelta(p) {
  if (!liveLinesWelcome()) return;
  ltAppendDelta(p.speaker || '', String(p.delta || ''), p.item_id);
}

function retirePartialLine(itemId) {
  ltRetirePartial(itemId);
}

function ltCodePoints(text) {
  return Array.from(text).length;
}

// The finals ordered by their time: a run of timed lines is sorted (the
// engine can finish a later segment first); a line without a time keeps its
// place and ends the run.
function ltOrderedFinals() {
  const out = [];
  let run = [];
  const flush = () => {
    run.sort((a, b) => a.at - b.at);
    out.push(...run);
    run = [];
  };
  for (const line of ltFinals) {
    if (Number.isFinite(line.at)) run.push(line);
    else {
      flush();
      out.push(line);
    }
  }
  flush();
  return out;
}

// The finals as paragraphs {speaker, label, text, at}: one speaker's lines
// join while the paragraph stays short, the pauses stay short and the
// paragraph spans at most a minute. Times are compared with the paragraph's
// last timed line; a line without a time is never split by time.
function ltParagraphs() {
  const paragraphs = [];
  let open = null;
  let lastTimed = null;
  for (const line of ltOrderedFinals()) {
    if (!line.text) continue;
    const timed = Number.isFinite(line.at);
    let joins = !!open && open.speaker === line.speaker && ltCodePoints(open.text) + 1 + ltCodePoints(line.text) <= LT_PARAGRAPH_MAX_CHARS;
    if (joins && timed && lastTimed) {
      const lastEnd = lastTimed.at + ltCodePoints(lastTimed.text) / LT_SPEECH_CHARS_PER_SECOND;
      if (line.at - lastEnd > LT_PARAGRAPH_GAP_SECONDS || lastTimed.at - line.at > LT_PARAGRAPH_GAP_SECONDS) joins = false;
    }
    if (joins && timed && open.at !== null && line.at - open.at > LT_PARAGRAPH_MAX_SECONDS) joins = false;
    if (joins) {
      open.text += ' ' + line.text;
    } else {
      open = { speaker: line.speaker, label: ltSpeakerLabel(line.speaker), text: line.text, at: timed ? line.at : null };
      paragraphs.push(open);
      lastTimed = null;
    }
    if (timed) lastTimed = line;
  }
  return paragraphs;
}

// The saved transcript's text form: a stamp, the speaker and the words, a
// line per paragraph.
function liveTranscriptText() {
  const paragraphs = ltParagraphs();
  if (!paragraphs.length) return '';
  return transcriptText(paragraphs.map((p) => ({ speaker: p.label, text: p.text, at: p.at === null ? undefined : p.at })));
}

async function copyLiveTranscript(button) {
  const text = liveTranscriptText();
  if (!text) {
    notify('Nothing to copy yet — the transcript fills in as people talk.', 'info');
    return;
  }
  const attempt = () => Promise.resolve().then(() => navigator.clipboard.writeText(text));
  try {
    await attempt().catch(attempt);
  } catch (_) {
    notifyError('Couldn’t copy the transcript.');
    return;
  }
  telemetry('desktop_live_transcript_copied', {});
  if (button) {
    button.textContent = 'Copied';
    setTimeout(() => (button.textContent = 'Copy'), 1500);
  }
}
