// A recording from the composer while the member goes to another
// application: the pill comes up beside it, a capture problem reaches the
// desktop's notification service once the program is behind, and Stop on the
// pill saves the take and brings the main window back. A display of its own
// with openbox and xcompmgr, a private PulseAudio playing speech into the
// microphone, the fake transcription and web services, and a stand-in
// notification service on the launch's private bus.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { toneWav } from './lib/pulse.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';
import { startStandins } from './lib/tray-bus.mjs';
import { inPill as inPillOf, startDesktop } from './lib/x11-desktop.mjs';

const SCREEN = { width: 1280, height: 800 };

describe('recording behind another application', () => {
  let desk;
  let road;
  let app;
  let standins;
  const xrun = (cmd, args) => desk.xrun(cmd, args);
  const pillId = () => desk.pillId();
  const geometry = (id) => desk.geometry(id);
  const activeWindow = () => desk.activeWindow();
  const inPill = (script) => inPillOf(app, script);

  before(async () => {
    desk = await startDesktop();
    road = await startRecordingRoad('pill-road');
    road.svc.model.transcription.problemBanners = true;
    app = await road.signedIn('pill-road', undefined, { env: { DISPLAY: desk.display, GDK_BACKEND: 'x11' } });
    standins = await startStandins(app, path.join(app.dirs.base, 'standins.log'));
  });

  after(async () => {
    standins?.stop();
    await app?.close();
    await road?.close();
    desk?.stop();
  });

  it('shows the pill beside another client, notifies a problem only once behind, and Stop on the pill saves the take', async () => {
    const mainId = await waitFor(() => desk.windowNamed('^Tolm$'), { what: 'the main window' });
    xrun('xdotool', ['windowactivate', '--sync', String(mainId)]);
    const before = road.arrived().length;
    // A quiet hum keeps the microphone live once the sentence is over: a
    // null sink's dead silence would (rightly) raise the microphone alert,
    // whose toast takes the transcript card's place.
    const hum = await toneWav(path.join(app.dirs.base, 'hum.wav'), 220, 120, 0.02);
    road.pulse.play('micsink', hum).catch(() => {});
    await road.recordSentence(app);

    // A problem while the program is in front waits.
    await waitFor(() => {
      if (activeWindow() === mainId) return true;
      xrun('xdotool', ['windowactivate', String(mainId)]);
      return false;
    }, { what: 'the main window in front' });
    const GAP = 'Part of this call isn’t in the transcript';
    const gaps = () => standins.notifications().filter((n) => n.summary === GAP);
    await app.exec("routeCaptureWarning({ kind: 'transcription-gap', message: 'A minute of this call could not be transcribed.' });");
    await sleep(6000);
    assert.equal(activeWindow(), mainId, 'nothing else took the focus meanwhile');
    assert.deepEqual(gaps(), []);
    assert.equal(pillId(), null);

    // Another client in front: the raise check shows the pill docked at the
    // right edge, and the other client keeps the focus.
    const otherId = await desk.otherClient('thecall', 'The call');
    const id = await waitFor(pillId, { what: 'the pill', timeout: 10000 });
    await waitFor(() => {
      const g = geometry(id);
      return g.width === 84 && g.height === 106 && g.x === SCREEN.width - 84 + 16 && g.y === (SCREEN.height - 106) / 2;
    }, { what: 'the docked pill', timeout: 10000 });
    assert.equal(activeWindow(), otherId);

    // The waiting notice shows once the program is behind, once.
    const shown = await waitFor(() => (gaps().length ? gaps() : null), { what: 'the notice', timeout: 15000 });
    assert.deepEqual(shown.map((n) => n.body), ['A minute of this call could not be transcribed.']);
    await app.exec("routeCaptureWarning({ kind: 'transcription-gap', message: 'A minute of this call could not be transcribed.' });");
    await sleep(6000);
    assert.equal(gaps().length, 1);

    // Pointing at the pill opens the transcript; a click on its Stop reaches
    // the page although the pill never takes the focus.
    const docked = geometry(id);
    xrun('xdotool', ['mousemove', String(docked.x + 40), String(docked.y + 53)]);
    await waitFor(() => geometry(id).width === 506, { what: 'the transcript card', timeout: 10000 });
    await waitFor(() => inPill("return document.body.classList.contains('is-open');"), { what: 'the card drawn' });
    const stop = await inPill("const r = document.getElementById('tx-stop').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    const grown = geometry(id);
    xrun('xdotool', ['mousemove', String(Math.round(grown.x + stop[0])), String(Math.round(grown.y + stop[1]))]);
    xrun('xdotool', ['click', '1']);

    await waitFor(() => road.arrived().length === before + 1, { what: 'the capture at the service', timeout: 30000 });
    const got = road.arrived().at(-1);
    assert.equal(got.posts, 1);
    assert.equal(got.body.title, 'Weekly planning');
    await waitFor(() => activeWindow() === mainId, { what: 'the main window in front', timeout: 10000 });
    await waitFor(() => !pillId(), { what: 'the pill to close', timeout: 10000 });
    assert.equal(await app.exec('return editorRecording;'), false);
    await sleep(1000);
    assert.equal(road.arrived().length, before + 1);
    // Nothing on this platform asks for after-the-call fills, turns or frames.
    const sideChannels = road.svc.requests.filter((r) => /^\/api\/desktop\/v1\/captures\/[^/?]+\//.test(r.path));
    assert.deepEqual(sideChannels.map((r) => r.method + ' ' + r.path), []);
  });
});
