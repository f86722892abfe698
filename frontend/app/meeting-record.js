'use strict';
// Join and recording into an existing meeting: the meeting page's Join,
// the ⋮ menu's Record, Home's Join and the tray's switch. The recording
// itself is the recording flow's; this side decides which meeting a
// recording joins and asks first, by name, when others would read it.

const LIVE_NOTICE_TTL_MS = 60 * 60 * 1000;

function offersRecording(rec) {
  const a = (rec && rec.actions) || {};
  const sources = Array.isArray(rec && rec.sources) ? rec.sources : [];
  return !!(a.can_record_more || (a.is_scheduled && !sources.length));
}

function recordCanJoin(rec) {
  const a = (rec && rec.actions) || {};
  return typeof a.can_join === 'boolean' ? a.can_join : !!a.is_scheduled;
}

function joinCallHtml(rec) {
  if (!rec || !isHttpUrl(rec.conference_url) || !recordCanJoin(rec)) return '';
  return '<button type="button" class="btn-primary js-detail-join" title="' + escapeHtml(joinTitle(rec.conference_url, 'Open the meeting link')) + '">' + joinMarkHtml(rec.conference_url, '▷ ') + 'Join</button>';
}

function wireJoin(id, rec) {
  const b = document.querySelector('#capture-detail .js-detail-join');
  if (b) b.addEventListener('click', () => joinFromDetail(id, rec));
}

function recordingStaysPrivate(rec) {
  if (rec && rec.recording_stays_private === true) return true;
  if (readerExtras(rec).length) return false;
  const aud = audienceOf(rec);
  if (aud === 'private') return true;
  return aud !== 'everyone' && audienceOthers(rec) === 0;
}

// Runs `start` at once when the recording stays private, else after a yes.
function recordConfirm(rec, start) {
  if (recordingStaysPrivate(rec)) return start({ staysPrivate: rec && rec.recording_stays_private === true });
  openConfirmModal(audienceT('attach.title'), audienceConfirm(rec), audienceT('attach.action'), false, () =>
    start({ joinsShared: true, audienceKey: rec && rec.audience_key }),
  );
  return undefined;
}

async function withLiveNotice(rec, start) {
  const member = waitToken();
  const result = await start();
  if (member.sameMember() && typeof editorRecording !== 'undefined' && editorRecording && rec && typeof rec.live_notice === 'string' && rec.live_notice) {
    notify(rec.live_notice, 'info', undefined, LIVE_NOTICE_TTL_MS);
  }
  return result;
}

async function joinFromDetail(id, rec) {
  const member = waitToken();
  await openCallLink(rec.conference_url);
  // The meeting is the member's who pressed Join: nothing records for the next one.
  if (!member.sameMember()) return;
  const ends = rec.ends_at;
  if (onMobile() || !meetingIsOn(rec.captured_at, ends)) return;
  const title = rec.title || '';
  const go = () =>
    recordConfirm(rec, (flags) => withLiveNotice(rec, () => recordIntoMeeting(id, title, rec.conference_url, Object.assign({ fromJoin: true }, flags))));
  if (rec.notetaker === true || (rec.actions && rec.actions.notetaker_on === true)) {
    if (typeof askBeforeRecordingJoined !== 'function') return;
    return askBeforeRecordingJoined({ meetingId: String(id), title, endsAt: ends }, go);
  }
  return go();
}

function recordFromMenu(id, rec) {
  return recordConfirm(rec, (flags) => recordIntoMeeting(id, rec.title || '', rec.conference_url, flags));
}

// Binds the composer's capture to the meeting.
function bindCaptureToMeeting(id, title, url, o) {
  const app = meetingApp(url);
  composerDraft.bindToMeeting({
    meetingId: String(id),
    staysPrivate: !!o.staysPrivate,
    joinsShared: !!o.joinsShared,
    audienceKey: o.joinsShared && o.audienceKey ? o.audienceKey : null,
    meetingLink: isHttpUrl(url),
    zoomCall: !!(app && app.key === 'zoom'),
  });
  const field = document.getElementById('rec-title');
  if (field) field.value = title || '';
}

async function recordIntoMeeting(id, title, url, opts) {
  const o = opts || {};
  if (typeof openEditor !== 'function' || typeof startRecording !== 'function') return undefined;
  if (typeof refuseIfCaptureBusy === 'function' && refuseIfCaptureBusy(o.fromJoin ? { id: String(id), title: title || '' } : null)) return false;
  if (!openEditor('meeting', false)) {
    // Refused over an unsaved note: Join put the call app over the toast.
    if (o.fromJoin) invoke('notify_record_failed', { meetingId: String(id), title: title || '' }).catch(() => {});
    return false;
  }
  const overlay = document.getElementById('rec-overlay');
  if (overlay) overlay.hidden = true;
  callIf('syncCaptureBanner');
  bindCaptureToMeeting(id, title, url, o);
  telemetry('desktop_record_into_meeting', {});
  const member = waitToken();
  const result = await startRecording();
  if (typeof START_SUPERSEDED !== 'undefined' && result === START_SUPERSEDED) return result;
  // The start ended with a hand-off: its failure is no news for the next member.
  if (!member.sameMember()) return result;
  if (!(typeof editorRecording !== 'undefined' && editorRecording)) {
    callIf('syncCaptureBanner');
    const starting = typeof startUnderWay === 'function' && startUnderWay();
    if (o.fromJoin && !starting) invoke('notify_record_failed', { meetingId: String(id), title: title || '' }).catch(() => {});
  }
  return result;
}

function trayMeetingFor(id) {
  const key = String(id);
  const lists = [];
  if (typeof trayAgendaMeetings === 'function') lists.push(trayAgendaMeetings());
  if (typeof homeAgenda !== 'undefined' && homeAgenda) lists.push(homeAgenda.meetings);
  for (const l of lists) {
    const m = (Array.isArray(l) ? l : []).find((x) => x && String(x.id) === key);
    if (m) return m;
  }
  return null;
}

function inFlightReason() {
  if (typeof recordingStarting !== 'undefined' && recordingStarting) return 'start_in_flight';
  if (typeof recordingStopping !== 'undefined' && recordingStopping) return 'stop_in_flight';
  if (typeof savingNote !== 'undefined' && savingNote) return 'save_in_flight';
  if (typeof switchMinting !== 'undefined' && switchMinting) return 'switch_in_flight';
  return '';
}

function composerHoldsNote() {
  const overlay = document.getElementById('rec-overlay');
  const title = document.getElementById('rec-title');
  const notes = document.getElementById('note-body');
  const typed = !!overlay && !overlay.hidden && ((title && title.value.trim()) || (notes && (notes.textContent || notes.value || '').trim()));
  const takes = typeof recordedSegments !== 'undefined' && Array.isArray(recordedSegments) && recordedSegments.length > 0;
  return !!(typed || takes);
}

// Whether the call goes on from the meeting being recorded to this one:
// both are on the same call app.
function callCarriesOver(fromId, toUrl) {
  if (fromId === null || fromId === undefined || fromId === '') return false;
  const from = trayMeetingFor(fromId) || (typeof callSwitchSeen !== 'undefined' ? callSwitchSeen.get(String(fromId)) : null);
  const a = from ? meetingApp(from.conference_url) : null;
  const b = meetingApp(toUrl);
  return !!a && !!b && a.key === b.key;
}

// The next meeting's transcription session, minted while the notes are
// still recording, so the switch does not wait on the network between the
// two. False when the recording ended, was replaced or the member left
// meanwhile.
async function mintSwitchSession(meetingId) {
  const gen = memberSessionGen;
  const capture = editorCaptureUuid;
  captureHandoff.setSwitchMinting(true);
  let session = null;
  try {
    session = await fetchTranscriptionSession(meetingId);
  } catch (_) {
    session = null;
  } finally {
    if (gen === memberSessionGen) captureHandoff.setSwitchMinting(false);
  }
  if (gen !== memberSessionGen || !getToken() || !editorRecording || editorCaptureUuid !== capture) {
    if (gen === memberSessionGen) captureHandoff.keepMinted(null);
    return false;
  }
  captureHandoff.keepMinted(session ? { session, meetingId: String(meetingId), at: Date.now() } : null);
  return true;
}

// The tray's switch of the notes to this meeting (and its join-and-take-notes).
async function trayRecordInto(target, opts) {
  const id = target && typeof target === 'object' ? target.id : target;
  if (id === undefined || id === null || id === '') return;
  const joined = !!((opts && opts.joined) || (target && typeof target === 'object' && target.joined));
  const key = String(id);
  const member = waitToken();
  const m = trayMeetingFor(key) || {};
  const title = m.title || '';
  const url = m.conference_url || '';
  const failedStart = () => invoke('notify_record_failed', { meetingId: key, title }).catch(() => {});
  const recording = typeof editorRecording !== 'undefined' && !!editorRecording;
  if (recording && typeof editorTargetMeetingId !== 'undefined' && String(editorTargetMeetingId) === key) {
    if (!joined) {
      showComposer();
      callIf('syncCaptureBanner');
    }
    return;
  }
  const reason = inFlightReason();
  if (reason) {
    if (reason === 'start_in_flight' && typeof startingMeetingId !== 'undefined' && String(startingMeetingId) === key) return;
    noteCaptureRefusal(reason);
    if (joined) failedStart();
    else notify('Still getting ready — one moment…', 'info');
    return;
  }
  let savedTitle = '';
  let queued = false;
  let carry = false;
  if (recording) {
    carry = callCarriesOver(editorTargetMeetingId, url);
    savedTitle = (document.getElementById('rec-title') || { value: '' }).value.trim();
    if (isNative() && !(await mintSwitchSession(key))) return;
    const saved = await saveNote();
    // Handed off while the notes saved: the next member records nothing of this.
    if (!member.sameMember()) return;
    const still = editorRecording || recordedSegments.length > 0;
    if (saved === false || still) {
      captureHandoff.keepMinted(null);
      showComposer();
      if (joined) invoke('notify_switch_failed', { savedTitle }).catch(() => {});
      else notifyError((savedTitle || 'Your notes') + ' couldn’t be saved, so ' + (title || 'this meeting') + ' wasn’t recorded. They’re still here.');
      return;
    }
    queued = lastSaveLanded === 'queued';
  } else if (composerHoldsNote()) {
    noteCaptureRefusal('unsaved_note');
    if (joined) failedStart();
    else {
      showComposer();
      notify('Save or discard this note first.', 'info');
    }
    return;
  }
  if (recording) invoke('set_call_end_carry', { carry }).catch(() => {});
  const result = await recordIntoMeeting(key, title, url, { fromJoin: joined });
  if ((typeof START_SUPERSEDED !== 'undefined' && result === START_SUPERSEDED) || !member.sameMember()) return;
  if (!(typeof editorRecording !== 'undefined' && editorRecording)) {
    const starting = typeof startUnderWay === 'function' && startUnderWay();
    // A Join's failed start has already raised its notification.
    if (!starting && !joined) failedStart();
    return;
  }
  if (joined) {
    invoke('set_recorder_indicator', { visible: true }).catch(() => {});
    if (recording) invoke('notify_recording_switched', { meetingId: key, savedTitle, title, queued }).catch(() => {});
  }
}

registerView('meeting-record', { events: { 'tray-now-meeting': (p) => trayRecordInto(p) } });
