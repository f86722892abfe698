// A stopped take that lives only in the composer, through the real program:
// a member hand-off saves it for the member who recorded it, New note shows
// it instead of clearing it, and a Join question left open never cuts a
// recording that started since.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_MEMBER } from './fake-service.mjs';
import { BIN, captureLog, waitFor } from './lib/app.mjs';
import { TOKEN, startRecordingRoad } from './lib/recording-road.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SESSION = 'POST /api/desktop/v1/realtime/transcription-session';
const OTHER = { ...DEFAULT_MEMBER, id: 'u_01HZX3M0000000000000000002', name: 'grace hopper', first_name: 'Grace', initials: 'GH' };

let road;

before(async () => {
  road = await startRecordingRoad('recording-handoff');
});

after(async () => {
  await road?.close();
});

const emit = (app, event, payload = null) => app.invoke('e2e_emit', { event, payload });
const composerShown = (app) => app.exec("return !document.getElementById('rec-overlay').hidden;");
const refusals = (reason) =>
  road.svc.requestsTo('/api/desktop/v1/telemetry').filter((r) => r.body?.event === 'desktop_capture_refused' && r.body.properties?.reason === reason);

// Records a sentence, then the other person takes back their yes: the
// service refuses the next session, the engine stops, and the take sits
// unsaved in the composer. The engine asks for that session on a timer of
// minutes; the test asks at once.
async function unsavedTake(app) {
  await road.recordSentence(app);
  road.svc.script(SESSION, { status: 403, body: { reason: 'needs_opt_in', message: 'They said no.' }, times: 1 });
  await app.execAsync('refreshTranscriptionSession().then(() => arguments[0]());');
  await waitFor(() => app.exec('return !editorRecording && !recordingStopping && !savingNote && recordedSegments.length === 1;'), {
    what: 'the stopped, unsaved take', timeout: 30000,
  });
  return app.exec('return editorCaptureUuid;');
}

describe('a take that lives only in the composer', () => {
  it('is kept for the member who recorded it when another member signs in through a link', async () => {
    // The system browser is a stand-in that plays the service's sign-in page
    // and hands its link to a second launch of the program.
    const app = await road.signedIn('handoff-unsaved', undefined, {
      env: {
        BROWSER: path.join(here, 'lib', 'browser-signin.mjs'),
        TOLM_E2E_BIN: BIN,
        TOLM_E2E_SERVICE_CA: road.svc.caFile,
      },
    });
    try {
      const id = await unsavedTake(app);
      // The first member's session expires; the next person to sign in at
      // the gate is someone else.
      road.svc.revoked.add(TOKEN);
      road.svc.signInAs(OTHER);
      await app.exec('refreshMe();');
      await waitFor(() => app.exec("return !document.getElementById('signin').hidden;"), { what: 'the sign-in gate' });
      await app.session.click(await app.session.find('#slack-signin'));
      await waitFor(() => app.exec('return meMemberId === arguments[0];', [OTHER.id]), { what: 'the other member', timeout: 30000 });

      const stored = await waitFor(async () => (await road.pending(app) || []).find((r) => r.client_capture_uuid === id || JSON.parse(r.payload).client_capture_uuid === id), {
        what: 'the take in the store',
      });
      const capture = JSON.parse(stored.payload);
      assert.equal(capture.owner_user_id, DEFAULT_MEMBER.id);
      assert.equal(capture.title, 'Weekly planning');
      assert.match(capture.transcript_jsonl, /seconds/);
      const entry = (await road.outbox(app)).find((e) => e.client_capture_uuid === id);
      assert.ok(entry, 'queued');
      assert.equal(entry.owner_user_id, DEFAULT_MEMBER.id);
      // The composer the next member sees holds nothing of the first's.
      assert.equal(await app.exec("return document.getElementById('rec-title').value;"), '');
      assert.equal(await app.exec('return recordedSegments.length;'), 0);
      // Give the queue a pass under the new bearer: the take is never sent with it.
      await app.execAsync('Promise.resolve(drainOutbox()).then(() => arguments[0]());');
      const sent = road.svc.requestsTo('/api/desktop/v1/captures').filter((r) => r.body?.client_capture_uuid === id);
      assert.equal(sent.length, 0);
    } finally {
      road.svc.revoked.delete(TOKEN);
      road.svc.signInAs(null);
      await app.close();
    }
  });

  it('is stored under the session it was recorded in when the member signs out before the member record answered', async () => {
    const app = await road.signedIn('handoff-unknown-member');
    try {
      const id = await unsavedTake(app);
      const session = await app.exec('return memberSessionKey();');
      // The member record has not answered for this sign-in (it failed, say).
      await app.exec("meMemberId = '';");
      await app.exec('logout();');
      await waitFor(() => app.exec("return !document.getElementById('signin').hidden;"), { what: 'the sign-in gate' });
      const stored = await waitFor(async () => (await road.pending(app) || []).find((r) => r.client_capture_uuid === id), {
        what: 'the take in the store',
      });
      const capture = JSON.parse(stored.payload);
      assert.equal(capture.owner_user_id, undefined);
      assert.equal(capture.owner_session, session);
      assert.equal(capture.title, 'Weekly planning');
      assert.match(capture.transcript_jsonl, /seconds/);
      const entry = (await road.outbox(app)).find((e) => e.client_capture_uuid === id);
      assert.equal(entry?.owner_session, session, 'queued under its session, for a later claim');
      assert.equal(await app.exec('return recordedSegments.length;'), 0);
      assert.notEqual(await app.exec('return editorCaptureUuid;'), id, 'the composer lets go of the stored take');
      assert.equal(road.svc.requestsTo('/api/desktop/v1/captures').filter((r) => r.body?.client_capture_uuid === id).length, 0);
    } finally {
      await app.close();
    }
  });

  it('is shown by New note, which starts nothing over it', async () => {
    const app = await road.signedIn('handoff-new-note');
    try {
      const id = await unsavedTake(app);
      const refusedBefore = refusals('unsaved_note').length;
      // The member folded the sheet and asks for a new note from the tray.
      await app.exec('minimizeComposer();');
      await emit(app, 'tray-new-note');
      await waitFor(() => composerShown(app), { what: 'the composer shown' });
      await waitFor(() => refusals('unsaved_note').length > refusedBefore, { what: 'the refusal reported' });
      assert.match(captureLog(app), /unsaved_note/);
      assert.equal(await app.exec('return editorRecording || recordingStarting;'), false);
      assert.equal(await app.exec('return editorCaptureUuid;'), id);
      assert.equal(await app.exec('return recordedSegments.length;'), 1);
      assert.equal(await app.exec("return document.getElementById('rec-title').value;"), 'Weekly planning');
    } finally {
      await app.close();
    }
  });

  it('keeps recording a new note when an earlier Join question is answered Record too', async () => {
    const now = Date.now();
    const meeting = road.svc.model.meetings.add({
      id: 'cal-join-ask', title: 'Design review', startsAt: now - 60000, endsAt: now + 3600000,
      conference_url: 'https://acme.zoom.us/j/9', notetaker: true,
    });
    const app = await road.signedIn('handoff-join-question');
    try {
      await waitFor(() => app.exec('return trayMeetings.some((m) => m.id === arguments[0] && m.notetaker === true);', [meeting.id]), { what: 'the agenda' });
      await emit(app, 'tray-join-meeting', { id: meeting.id });
      const key = await waitFor(() => app.exec("const t = document.querySelector('.toast[data-join-ask]'); return t && t.getAttribute('data-join-ask');"), {
        what: 'the Join question',
      });
      await app.exec("document.querySelector('.js-new-note').click();");
      await waitFor(() => road.recording(app), { what: 'recording', timeout: 30000 });
      const note = await app.exec('return editorCaptureUuid;');
      // The pill still shows the question; the member presses Record too.
      await emit(app, 'call-take-notes', { ask: key });
      await waitFor(() => app.exec("return Array.from(document.querySelectorAll('#toasts .toast-text'), (e) => e.textContent).some((t) => t.startsWith('That question had closed'));"), {
        what: 'the closed-question notice',
      });
      assert.equal(await road.recording(app), true);
      assert.equal(await app.exec('return savingNote || recordingStopping;'), false);
      assert.equal(await app.exec('return editorCaptureUuid;'), note);
      assert.equal(await app.exec('return editorTargetMeetingId;'), null);
      assert.equal(road.svc.requestsTo('/api/desktop/v1/captures').filter((r) => r.body?.client_capture_uuid === note).length, 0);
    } finally {
      await app.close();
    }
  });

  // The save of a take never waits on the service: it writes the encrypted
  // store and the upload queue, answers, and only then does the queue post
  // the capture. The service therefore cannot hold a save open, and a New
  // note of the next member waits for the previous member's save to settle
  // before it records, so no Stop of that member can run beside it.
  it('a Stop of the next member while the previous member’s save is held open by the service', { skip: 'the service never sees a save, only the upload that follows it' }, () => {});
});
