// The recorder pill on a real X11 desktop: a display of its own with a
// window manager (openbox) and a compositing manager (xcompmgr), the pill's
// window state read back with xprop and xwininfo, the pointer moved and
// another client put in front with xdotool and xmessage.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchApp, sleep, waitFor } from './lib/app.mjs';
import { inPill, startDesktop } from './lib/x11-desktop.mjs';

const SCREEN = { width: 1280, height: 800 };
const SHOTS = process.env.TOLM_PILL_SHOTS || '';

describe('the recorder pill under an EWMH window manager', () => {
  let desk;
  let app;
  const xrun = (cmd, args) => desk.xrun(cmd, args);
  const pillId = () => desk.pillId();
  const geometry = (id) => desk.geometry(id);
  const activeWindow = () => desk.activeWindow();

  const shoot = (name) => {
    if (!SHOTS) return;
    fs.mkdirSync(SHOTS, { recursive: true });
    xrun('import', ['-window', 'root', path.join(SHOTS, name + '.png')]);
  };

  before(async () => {
    desk = await startDesktop();
    app = await launchApp({ name: 'pill', env: { DISPLAY: desk.display, GDK_BACKEND: 'x11' } });
    await app.recordEvents('recorder-hover');
    await app.recordEvents('recorder-ready');
  });

  after(async () => {
    await app?.close();
    desk?.stop();
  });

  it('shows docked at the right edge, above, on every workspace, and never takes the focus', async () => {
    const otherId = await desk.otherClient('othercall', 'Another application in front');

    assert.deepEqual(await app.invoke('set_recorder_indicator', { visible: true }), { ok: null });
    const id = await waitFor(pillId, { what: 'the pill window' });
    // Its page announces itself once it listens.
    await waitFor(async () => (await app.events('recorder-ready')).length === 1, { what: 'the pill page' });
    const state = xrun('xprop', ['-id', String(id), '_NET_WM_STATE', '_NET_WM_DESKTOP', 'WM_HINTS']);
    for (const s of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER'])
      assert.match(state, new RegExp(s), state);
    // On every workspace: openbox keeps that as the all-desktops number
    // rather than the sticky state.
    assert.match(state, /_NET_WM_STATE_STICKY|_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/, state);
    assert.match(state, /Client accepts input or input focus: False/, state);
    await waitFor(() => {
      const g = geometry(id);
      return g.width === 84 && g.height === 106 && g.x === SCREEN.width - 84 + 16 && g.y === (SCREEN.height - 106) / 2;
    }, { what: 'the docked pill', timeout: 10000 });
    assert.equal(activeWindow(), otherId);
    // Showing it again asks for nothing either.
    assert.deepEqual(await app.invoke('set_recorder_indicator', { visible: true }), { ok: null });
    await sleep(300);
    assert.equal(activeWindow(), otherId);
    shoot('pill-over-another-client');
  });

  it('grows to the transcript around the capsule while the pointer is on it', async () => {
    const id = await waitFor(pillId, { what: 'the pill window' });
    const docked = geometry(id);
    xrun('xdotool', ['mousemove', String(docked.x + 40), String(docked.y + 53)]);
    await waitFor(async () => (await app.events('recorder-hover')).some((e) => e.inside === true), { what: 'hover in' });
    try {
      await waitFor(() => {
        const g = geometry(id);
        if (g.width === 506 && g.height === 424) return true;
        throw new Error(JSON.stringify(g));
      }, { what: 'the transcript size', timeout: 10000 });
    } catch (e) {
      const state = await inPill(app, 'return [open, hovered, mode, document.body.className, JSON.stringify(sync)];');
      throw new Error(e.message + ' page ' + JSON.stringify(state) + ' hovers ' + JSON.stringify(await app.events('recorder-hover')));
    }
    const grown = geometry(id);
    assert.equal(grown.x + grown.width, docked.x + docked.width);
    assert.equal(grown.y + grown.height / 2, docked.y + docked.height / 2);
    shoot('pill-transcript');

    xrun('xdotool', ['mousemove', '100', '700']);
    await waitFor(async () => (await app.events('recorder-hover')).some((e) => e.inside === false), { what: 'hover out' });
    await waitFor(() => {
      const g = geometry(id);
      if (g.width === 84 && g.height === 106 && g.x === docked.x && g.y === docked.y) return true;
      throw new Error(JSON.stringify(g));
    }, { what: 'the pill size again', timeout: 10000 });
  });

  it('closes with the indicator and comes back with a question beside another client', async () => {
    assert.deepEqual(await app.invoke('set_recorder_indicator', { visible: false }), { ok: null });
    await waitFor(() => !pillId(), { what: 'the pill to close' });
    const otherId = await desk.otherClient('othercall2', 'A call');
    const asked = await app.invoke('ask_record_meeting', {
      question: 'Record on this Mac too?',
      sub: 'Your notetaker is joining this call.',
      take: 'Record',
      key: 'm1:1',
      ttlSecs: 30,
    });
    assert.deepEqual(asked, { ok: null });
    await sleep(1000);
    assert.equal(pillId(), null);
    const id = await waitFor(pillId, { what: 'the question pill', timeout: 10000 });
    await waitFor(() => geometry(id).width === 426, { what: 'the prompt size', timeout: 10000 });
    assert.equal(activeWindow(), otherId);
    shoot('pill-question');
    // The question reads in this computer's words, and Take notes hands its
    // key to the main window.
    await app.recordEvents('call-take-notes');
    await waitFor(() => inPill(app, "return document.body.classList.contains('is-open');"), { what: 'the question card' });
    assert.equal(await inPill(app, "return document.getElementById('q-title').textContent;"), 'Record on this computer too?');
    // Clicked well after the script has answered: the answer may close the
    // pill, and a pill closed while the driver still reads the script's
    // result fails the read.
    await inPill(app, "setTimeout(() => document.getElementById('q-take').click(), 500); return true;");
    await waitFor(async () => (await app.events('call-take-notes')).length === 1, { what: 'call-take-notes' });
    assert.deepEqual(await app.events('call-take-notes'), [{ ask: 'm1:1' }]);
    assert.deepEqual(await app.invoke('clear_record_ask', {}), { ok: null });
    assert.deepEqual(await app.invoke('set_recorder_indicator', { visible: false }), { ok: null });
    await waitFor(() => !pillId(), { what: 'the pill to close' });

    // A question that lives 3 s closes its pill when nothing records.
    await app.invoke('ask_record_meeting', { question: 'Record this one?', sub: '', take: 'Record', key: 'm1:2', ttlSecs: 3 });
    await waitFor(pillId, { what: 'the short question', timeout: 10000 });
    await waitFor(() => !pillId(), { what: 'the short question to close', timeout: 10000 });
  });

  // TOLM_PILL_SHOTS=folder: pictures of every state of the pill in both
  // themes, for a person to look at.
  it('draws every state in both themes', { skip: !SHOTS }, async () => {
    const emit = (event, payload) => app.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__TOLM__.emit(arguments[0], arguments[1]).then(() => done(true), () => done(false));`, [event, payload]);
    const start = Date.now() - 14 * 60 * 1000;
    const lines = [
      { speaker: 'them:Priya', text: 'So the launch moves to the second week of March.' },
      { speaker: 'me', text: 'That works if design signs off on the onboarding flow by Friday.' },
      { speaker: 'them:Priya', text: 'I’ll check with Marco and confirm in the channel today.' },
    ];
    for (const theme of ['dark', 'light']) {
      await app.exec(`localStorage.setItem('tolm.theme', arguments[0]);`, [theme]);
      await app.invoke('set_recorder_indicator', { visible: false });
      await waitFor(() => !pillId(), { what: 'the pill to close' });
      xrun('xdotool', ['mousemove', '100', '700']);
      const ready = (await app.events('recorder-ready')).length;
      await app.invoke('set_recorder_indicator', { visible: true });
      await waitFor(pillId, { what: 'the pill' });
      // What is sent before the new page listens would be lost.
      await waitFor(async () => (await app.events('recorder-ready')).length > ready, { what: 'the new pill page' });
      await sleep(500);
      const sync = { startedAt: start, pausedMs: 0, pausedAt: 0, transport: 'live', alert: null, screenReading: false };
      await emit('recorder-sync', sync);
      await emit('recorder-transcript', { lines });
      await sleep(800);
      shoot(`${theme}-capsule-live`);
      await emit('recorder-sync', { ...sync, pausedAt: Date.now() });
      await sleep(500);
      shoot(`${theme}-capsule-paused`);
      await emit('recorder-sync', { ...sync, alert: { kind: 'no-audio', title: 'No audio from your mic', body: 'tolm hasn’t heard you for 2 minutes. Check that the right mic is selected and not muted.', id: 0, nudge: false } });
      await sleep(500);
      shoot(`${theme}-capsule-alert`);
      await emit('recorder-sync', sync);
      const id = pillId();
      const g = geometry(id);
      xrun('xdotool', ['mousemove', String(g.x + 40), String(g.y + 53)]);
      await waitFor(() => geometry(id).width === 506, { what: 'the transcript card', timeout: 10000 });
      await sleep(800);
      shoot(`${theme}-transcript`);
      xrun('xdotool', ['mousemove', '100', '700']);
      await waitFor(() => geometry(id).width === 84, { what: 'the pill again', timeout: 10000 });
      await emit('recorder-sync', { ...sync, alert: { kind: 'no-audio', title: 'No audio from your mic', body: 'tolm hasn’t heard you for 2 minutes. Check that the right mic is selected and not muted.', id: Date.now() % 100000 + 1 } });
      await waitFor(() => geometry(id).width === 426, { what: 'the toast', timeout: 10000 });
      await sleep(800);
      shoot(`${theme}-toast`);
      // Moved to a meeting whose title is far too long: the card keeps its buttons.
      await emit('recorder-sync', sync);
      await emit('recorder-switch', { id: 9, kind: 'switch', title: 'Quarterly planning with the platform, growth and support teams about the export API '.repeat(4), deadline: Date.now() + 60000 });
      await waitFor(() => geometry(id).width === 426, { what: 'the switch card', timeout: 10000 });
      await sleep(800);
      shoot(`${theme}-switch-long`);
      await emit('recorder-switch', null);
      await app.invoke('set_recorder_indicator', { visible: false });
      await waitFor(() => !pillId(), { what: 'the pill to close' });
      const front = await desk.otherClient('front' + theme, 'A call');
      await app.invoke('ask_record_meeting', { question: 'Record on this Mac too?', sub: 'Your notetaker is joining Weekly planning.', take: 'Record', key: 'm1:9', ttlSecs: 60 });
      await sleep(2500);
      await waitFor(pillId, { what: 'the question', timeout: 10000 });
      await waitFor(() => geometry(pillId()).width === 426, { what: 'the question card', timeout: 10000 });
      await sleep(800);
      shoot(`${theme}-question`);
      // A meeting title far too long, with markup in it: drawn as text, inside the card.
      const title = '<b>Weekly</b> <img src=x onerror="window.__pwned=1"> ' + 'planning with the platform, growth and support teams '.repeat(5);
      await app.invoke('ask_record_meeting', { question: 'Record on this Mac too?', sub: 'Your notetaker is joining ' + title + '.', take: 'Record', key: 'm1:10', ttlSecs: 60 });
      // Asked again while the first question shows: the card stays whole on the screen.
      await waitFor(() => inPill(app, "return document.getElementById('q-sub').textContent.includes('<b>Weekly</b>');"), { what: 'the new question', timeout: 10000 });
      await waitFor(() => geometry(pillId()).x === SCREEN.width - 426 + 16, { what: 'the question docked', timeout: 10000 });
      await sleep(800);
      shoot(`${theme}-question-long`);
      assert.equal(await inPill(app, 'return window.__pwned || null;'), null);
      xrun('xdotool', ['windowkill', String(front)]);
      await app.invoke('clear_record_ask', {});
    }
    await app.invoke('set_recorder_indicator', { visible: false });
  });
});
