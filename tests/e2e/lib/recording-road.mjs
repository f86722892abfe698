// The recording road shared by the whole-program recording tests: a private
// PulseAudio stands for the microphone, the fake transcription service
// transcribes, and the fake web service mints sessions and takes the
// captures.
import path from 'node:path';
import { startFakeService, DEFAULT_MEMBER } from '../fake-service.mjs';
import { startFakeTranscription } from '../fake-transcription.mjs';
import { launchApp, makeDirs, sleep, waitFor } from './app.mjs';
import { speechWav, startPulse } from './pulse.mjs';

const SECRET = 'e2e-secret-recording';
export const TOKEN = 'tolm_e2e_recording_token';
export const CAPTURES = 'POST /api/desktop/v1/captures';

// `transcriptFor(segment, n)` words the fake transcription's answers (by
// default it names each segment and its length).
export async function startRecordingRoad(name, { transcriptFor } = {}) {
  const pulse = await startPulse();
  const fake = await startFakeTranscription({ secret: SECRET, transcriptFor });
  const base = makeDirs(name);
  const svc = await startFakeService({ dir: path.join(base.base, 'certs') });
  svc.model.transcription = { url: fake.url, secret: SECRET };
  svc.members.set(TOKEN, DEFAULT_MEMBER);
  const sentence = await speechWav(path.join(base.base, 'sentence.wav'), 'Good morning everyone, this is the weekly planning meeting.');

  // A program signed in against the fake service, past the first-run primer.
  // `env` adds to the program's environment (a display of its own, say);
  // `busActivation: false` starts no keyring service (whose first-use
  // password prompt would stand over the windows in a picture).
  async function signedIn(appName, dirs, { relaunch = false, env = {}, busActivation } = {}) {
    const app = await launchApp({
      name: appName,
      dirs,
      busActivation,
      env: { PULSE_SERVER: pulse.server, ...env },
      browserOptions: { certificates: [{ host: 'localhost', certificateFile: svc.certFile }] },
    });
    if (!relaunch) {
      await app.exec("localStorage.setItem('tolm.api_base', arguments[0]); localStorage.setItem('tolm.permission_primed', '1'); location.reload();", [svc.origin]);
      await waitFor(() => app.exec("return document.readyState === 'complete' && typeof API_BASE !== 'undefined' && API_BASE === arguments[0];", [svc.origin]), { what: 'the reloaded page' });
      await app.exec('applyToken(arguments[0]);', [TOKEN]);
    } else {
      // The bearer lives in the keyring or the secret file; where this machine's
      // keyring did not keep it, sign in again as the same member.
      await waitFor(() => app.exec("return document.readyState === 'complete' && getToken() !== undefined;"), { what: 'the page' });
      await sleep(3000);
      if (!(await app.exec('return !!getToken();'))) await app.exec('applyToken(arguments[0]);', [TOKEN]);
    }
    await waitFor(() => app.exec("return !!getToken() && meMemberId === arguments[0];", [DEFAULT_MEMBER.id]), { what: 'signed in' });
    return app;
  }

  const recording = (app) => app.exec('return editorRecording === true;');

  async function recordSentence(app) {
    await app.exec("document.querySelector('.js-new-note').click();");
    await waitFor(() => recording(app), { what: 'recording', timeout: 30000 });
    await app.exec("document.getElementById('rec-title').value = arguments[0];", ['Weekly planning']);
    await pulse.play('micsink', sentence);
    await waitFor(() => app.exec("return document.querySelectorAll('#live-transcript .cs-me-wrap').length > 0;"), {
      what: 'the live transcript', timeout: 30000,
    });
  }

  return {
    pulse,
    svc,
    sentence,
    signedIn,
    recording,
    recordSentence,
    outbox: (app) => app.exec("return JSON.parse(localStorage.getItem('tolm.outbox') || '[]');"),
    pending: async (app) => (await app.invoke('pending_captures')).ok,
    arrived: () => [...svc.model.captures.values()],
    async close() {
      await svc.stop();
      await fake.close();
      await pulse.close();
    },
  };
}
