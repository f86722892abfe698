// Reactions to calls through the real program on a desktop of its own
// (openbox, xcompmgr) with the recording road: New note from each of its
// doors, a call end sent from the native side as a detector would send it,
// with its countdown on the page, on the pill and in one notification, the
// meeting picked back up after the automatic finish, and the "Call
// detected" banner opened as a detector would open it. Nothing on this
// desktop detects calls: the test-only commands stand in for a detector.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';
import { startStandins } from './lib/tray-bus.mjs';
import { inPill as inPillOf, startDesktop } from './lib/x11-desktop.mjs';

const SCREEN = { width: 1280, height: 800 };
const SHOTS = process.env.TOLM_E2E_SHOTS || '';
const MEETING = { id: 'cal-design', title: 'Design review' };

describe('calls, without a call detector', () => {
  let desk;
  let road;
  let app;
  let standins;
  const xrun = (cmd, args) => desk.xrun(cmd, args);
  const emit = (event, payload = null) => app.invoke('e2e_emit', { event, payload });
  const recording = () => app.exec('return editorRecording === true && !recordingStarting;');
  // Idle as a new start sees it: no take, and no engine still being put away.
  const idle = () => app.exec('return !editorRecording && !recordingStarting && !recordingStopping && !savingNote && captureDetaching === 0 && !captureFinishing();');
  const bannerId = () => desk.windowNamed('^Call detected$');
  const toastText = (sel) => app.exec('const t = document.querySelector(arguments[0]); return t ? t.textContent : null;', [sel]);

  const shoot = (name) => {
    if (!SHOTS) return;
    fs.mkdirSync(SHOTS, { recursive: true });
    xrun('import', ['-window', 'root', path.join(SHOTS, name + '.png')]);
  };

  // Runs `script` in the banner's page, then returns to the main window's.
  async function inBanner(script) {
    const main = await app.session.cmd('GET', '/window');
    const handles = await app.session.cmd('GET', '/window/handles');
    for (const h of handles.filter((x) => x !== main)) {
      await app.session.cmd('POST', '/window', { handle: h });
      try {
        if ((await app.session.execute('return document.title;')) === 'Call detected') return await app.session.execute(script);
      } finally {
        await app.session.cmd('POST', '/window', { handle: main });
      }
    }
    throw new Error('no banner page');
  }

  async function stopAndDiscard() {
    await app.exec('if (editorRecording || recordingStarting) discardNote();');
    await waitFor(idle, { what: 'nothing recording', timeout: 20000 });
  }

  before(async () => {
    desk = await startDesktop();
    road = await startRecordingRoad('call-reactions');
    const now = Date.now();
    road.svc.model.meetings.add({ ...MEETING, startsAt: now - 10 * 60000, endsAt: now + 50 * 60000, conference_url: 'https://zoom.us/j/424242' });
    app = await road.signedIn('call-reactions', undefined, { env: { DISPLAY: desk.display, GDK_BACKEND: 'x11' } });
    standins = await startStandins(app, path.join(app.dirs.base, 'standins.log'));
    await waitFor(() => app.exec('return trayMeetings.some((m) => m.id === arguments[0]);', [MEETING.id]), { what: 'the agenda' });
  });

  after(async () => {
    standins?.stop();
    await app?.close();
    await road?.close();
    desk?.stop();
  });

  it('opens no banner window in a member’s run', async () => {
    assert.equal(bannerId(), null);
    const handles = await app.session.cmd('GET', '/window/handles');
    assert.equal(handles.length, 1);
  });

  it('New note from the tray, the hotkey and the page records a fresh note; a take whose save failed is shown instead', async () => {
    const doors = [
      ['the tray', () => emit('tray-new-note')],
      ['the hotkey', () => emit('hotkey-new-note')],
      ['the page', () => app.exec("document.querySelector('.js-new-note').click();")],
    ];
    for (const [door, open] of doors) {
      await open();
      await waitFor(recording, { what: 'recording from ' + door, timeout: 30000 });
      assert.equal(await app.exec('return editorTargetMeetingId;'), null, door);
      assert.equal(await app.exec("return document.getElementById('rec-overlay').getAttribute('data-kind');"), 'note', door);
      await stopAndDiscard();
    }
    // A take whose save failed is still in the composer: New note shows it.
    await app.exec("recordedSegments = [{ transcript_jsonl: '{}', duration_seconds: 3 }]; lastNoteSaveFailed = true; document.getElementById('rec-title').value = 'Kept take'; hideComposer();");
    await app.exec("document.querySelector('.js-new-note').click();");
    await sleep(1500);
    assert.equal(await app.exec("return !document.getElementById('rec-overlay').hidden;"), true);
    assert.equal(await app.exec("return document.getElementById('rec-title').value;"), 'Kept take');
    assert.equal(await idle(), true, 'nothing started');
    await app.exec('discardNote();');
  });

  it('a call end counts down on the page, on the pill and in one notification, and finishes the notes once', async () => {
    const before = road.arrived().length;
    await emit('tray-now-meeting', MEETING.id);
    await waitFor(recording, { what: 'recording the meeting', timeout: 30000 });
    await road.pulse.play('micsink', road.sentence);
    await waitFor(() => app.exec("return document.querySelectorAll('#live-transcript .cs-me-wrap').length > 0;"), { what: 'the live transcript', timeout: 30000 });

    // Another client in front, as the call would be.
    const otherId = await desk.otherClient('thecall', 'The call');
    await waitFor(() => app.exec('return !document.hasFocus();'), { what: 'the main window behind' });
    await emit('call-ended', {});
    const sel = '#toasts [data-call-end] .toast-text';
    const first = await waitFor(() => toastText(sel), { what: 'the countdown' });
    assert.match(first, /^Call ended — finishing your notes in (30|29)s$/);
    const buttons = await app.exec("return [...document.querySelectorAll('#toasts [data-call-end] .toast-actions button')].map((b) => b.textContent);");
    assert.deepEqual(buttons, ['Finish now', 'Keep recording']);
    await waitFor(async () => Number(/in (\d+)s/.exec(await toastText(sel))?.[1]) <= 27, { what: 'the countdown running', timeout: 10000 });

    // The pill shows its countdown card; the call keeps the focus.
    await waitFor(() => desk.pillId(), { what: 'the pill', timeout: 10000 });
    await waitFor(() => inPillOf(app, "return document.body.classList.contains('is-switch');"), { what: 'the pill’s countdown card', timeout: 10000 });
    assert.equal(desk.activeWindow(), otherId);
    const notices = () => standins.notifications().filter((n) => n.summary === 'Call ended');
    await waitFor(() => notices().length === 1, { what: 'the notification', timeout: 10000 });
    assert.deepEqual(notices().map((n) => n.body), ['Tolm will finish your notes in 30 seconds.']);

    // An answer left over from an earlier countdown does nothing.
    const id = await app.exec('return callEndCountdown.id;');
    await emit('call-end-now', { id: id - 1, from: 'pill' });
    await sleep(1000);
    assert.equal(await recording(), true);

    // Left to run out: one capture, of the meeting.
    await waitFor(() => road.arrived().length === before + 1, { what: 'the capture at the service', timeout: 60000 });
    await waitFor(idle, { what: 'the finish', timeout: 20000 });
    await sleep(1500);
    assert.equal(road.arrived().length, before + 1);
    assert.equal(road.arrived().at(-1).body.meeting_id, MEETING.id);
    assert.equal(notices().length, 1);

    // New note within 2 minutes records into the same meeting again.
    const mainId = desk.windowNamed('^Tolm$');
    xrun('xdotool', ['windowactivate', '--sync', String(mainId)]);
    await app.exec("document.querySelector('.js-new-note').click();");
    await waitFor(recording, { what: 'recording again', timeout: 30000 });
    assert.equal(await app.exec('return editorTargetMeetingId;'), MEETING.id);
    const texts = await app.exec("return [...document.querySelectorAll('#toasts .toast-text')].map((t) => t.textContent);");
    assert.ok(texts.includes('Recording ' + MEETING.title + ' again'), JSON.stringify(texts));
    await road.pulse.play('micsink', road.sentence);
    await sleep(1500);
    await app.exec('finishCapture();');
    await waitFor(() => road.arrived().length === before + 2, { what: 'the second capture', timeout: 60000 });
    assert.equal(road.arrived().at(-1).body.meeting_id, MEETING.id);
    await waitFor(idle, { what: 'the save', timeout: 20000 });
  });

  it('the banner, opened as a detector would: the menu grows it at the top-right corner, Escape answers once, settings opens Preferences', async () => {
    await app.exec("window.__banner = []; bridgeListen('call-banner-answer', (p) => window.__banner.push(p));");
    await sleep(300);
    xrun('xdotool', ['mousemove', '200', '300']);
    const opened = await app.invoke('e2e_open_call_banner', { app: { id: 'us.zoom.xos', name: 'Zoom', kind: 'meeting' } });
    assert.ok('ok' in opened, JSON.stringify(opened));
    const id = await waitFor(bannerId, { what: 'the banner window', timeout: 10000 });
    await waitFor(() => {
      const g = desk.geometry(id);
      return g.width === 508 && g.height === 136 && g.x === SCREEN.width - 508 && g.y === 0;
    }, { what: 'the banner at the top-right corner', timeout: 10000 });
    await waitFor(() => inBanner("return document.getElementById('card').classList.contains('is-visible');"), { what: 'the card shown' });

    await inBanner("document.getElementById('cb-more').click();");
    await waitFor(() => {
      const g = desk.geometry(id);
      return g.width === 508 && g.height === 296 && g.x === SCREEN.width - 508 && g.y === 0;
    }, { what: 'the banner grown for its menu', timeout: 10000 });
    await sleep(500);
    shoot('call-banner-menu-dark');
    await inBanner("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));");
    await waitFor(() => desk.geometry(id).height === 136, { what: 'the menu closed', timeout: 10000 });
    assert.deepEqual(await app.exec('return window.__banner;'), []);

    // Escape with the menu closed answers once; a second sends nothing.
    await inBanner("for (let i = 0; i < 2; i++) document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));");
    await waitFor(() => !bannerId(), { what: 'the banner closed', timeout: 10000 });
    await sleep(800);
    assert.deepEqual(await app.exec('return window.__banner;'), [{ reason: 'dismiss', id: 'us.zoom.xos' }]);

    // Call detection settings: the main window forward, Preferences open.
    await app.exec("const d = document.getElementById('desktop-preferences'); if (d) d.remove();");
    await desk.otherClient('othercall', 'Another application');
    const again = await app.invoke('e2e_open_call_banner', { app: { id: 'us.zoom.xos', name: 'Zoom', kind: 'meeting' } });
    assert.ok('ok' in again, JSON.stringify(again));
    await waitFor(() => inBanner("return document.getElementById('card').classList.contains('is-visible');"), { what: 'the second banner' });
    await inBanner("document.getElementById('cb-more').click(); document.querySelector('[data-action=\"settings\"]').click();");
    await waitFor(() => app.exec("return !!document.getElementById('desktop-preferences');"), { what: 'Preferences', timeout: 10000 });
    const mainId = desk.windowNamed('^Tolm$');
    await waitFor(() => desk.activeWindow() === mainId, { what: 'the main window in front', timeout: 10000 });
    await waitFor(() => !bannerId(), { what: 'the banner closed', timeout: 10000 });
    await app.exec("const d = document.getElementById('desktop-preferences'); if (d) d.remove();");
  });

  it('looks finished in both themes, with its menu and with the Zoom names offer', async () => {
    if (!SHOTS) return;
    for (const theme of ['light', 'dark']) {
      await app.exec("localStorage.setItem('tolm.theme', arguments[0]); localStorage.removeItem('tolm.zoomSpeakerNames'); localStorage.removeItem('tolm.speakerNamesAllowed');", [theme]);
      await app.invoke('e2e_open_call_banner', { app: { id: 'us.zoom.xos', name: 'Zoom', kind: 'meeting' } });
      await waitFor(bannerId, { what: 'the banner window', timeout: 10000 });
      await waitFor(() => inBanner("return document.getElementById('card').classList.contains('is-visible');"), { what: 'the card shown' });
      await sleep(800);
      shoot('call-banner-zoom-names-' + theme);
      await inBanner("document.getElementById('cb-names-box').click(); window.__callBanner.setProgress(0.35);");
      await sleep(400);
      shoot('call-banner-ticked-' + theme);
      await inBanner("document.getElementById('cb-more').click();");
      await sleep(800);
      shoot('call-banner-menu-' + theme);
      await inBanner("window.__callBanner.answer('dismiss');");
      await waitFor(() => !bannerId(), { what: 'the banner closed', timeout: 10000 });
      await app.exec("localStorage.setItem('tolm.zoomSpeakerNames', '0');");
      await app.invoke('e2e_open_call_banner', { app: { id: 'org.example.call', name: 'Example Call', kind: 'call' } });
      await waitFor(() => inBanner("return document.getElementById('card').classList.contains('is-visible');"), { what: 'the plain card' });
      await inBanner('window.__callBanner.setProgress(0.6);');
      await sleep(800);
      shoot('call-banner-' + theme);
      await inBanner("window.__callBanner.answer('dismiss');");
      await waitFor(() => !bannerId(), { what: 'the banner closed', timeout: 10000 });
    }
  });
});
