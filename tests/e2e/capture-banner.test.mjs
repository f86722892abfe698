// The folded sheet's stand-ins while a take runs: the main window's capture
// banner, whose controls are clicked as a member would, and the recorder
// pill's microphone alert, raised by a silent microphone while another
// application is in front, whose "Check mic" starts the sound settings. A
// private PulseAudio, the fake transcription and web services, and for the
// pill a display of its own with openbox.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { resizeWindows } from './lib/page.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';
import { inPill as inPillOf, startDesktop } from './lib/x11-desktop.mjs';

let road;

before(async () => {
  road = await startRecordingRoad('capture-banner');
  road.svc.model.transcription.problemBanners = true;
});

after(async () => {
  await road?.close();
});

const BANNER = `const b = document.getElementById('capture-banner');
  return { shown: !b.hidden, lead: document.getElementById('cb-lead').textContent,
    pause: document.getElementById('cb-pause').textContent, sheet: !document.getElementById('rec-overlay').hidden,
    paused: editorPaused === true, recording: editorRecording === true };`;

describe('the capture banner', () => {
  it('opens the notes, pauses and resumes, finishes, and discards only after asking', async () => {
    const app = await road.signedIn('capture-banner');
    const click = async (css) => app.session.click(await app.session.find(css));
    const banner = () => app.exec(BANNER);
    // Folding is the sheet's own business; the banner's controls are clicked as a member would.
    const fold = async () => {
      await app.exec("document.getElementById('rec-minimize').click();");
      await waitFor(async () => (await banner()).shown, { what: 'the banner' });
    };
    try {
      // This profile's first launch would show What's new over everything.
      await app.exec("whatsNewShown = true; document.querySelectorAll('.um-scrim .um-primary').forEach((b) => b.click());");
      const before = road.arrived().length;
      await road.recordSentence(app);
      await fold();
      assert.deepEqual(await banner(), { shown: true, lead: 'Taking notes on', pause: 'Pause', sheet: false, paused: false, recording: true });

      await click('#cb-pause');
      await waitFor(async () => (await banner()).paused, { what: 'paused' });
      assert.deepEqual(await banner(), { shown: true, lead: 'Paused on', pause: 'Resume', sheet: false, paused: true, recording: true });
      await click('#cb-pause');
      await waitFor(async () => !(await banner()).paused, { what: 'resumed' });
      assert.equal((await banner()).lead, 'Taking notes on');

      await click('#cb-open');
      await waitFor(async () => (await banner()).sheet, { what: 'the sheet' });
      assert.equal((await banner()).shown, false);
      await fold();

      // The cross asks first; Cancel keeps the take.
      await click('#cb-dismiss');
      await waitFor(() => app.exec("const t = document.querySelector('.action-modal .am-title'); return t && t.textContent;"), { what: 'the question' });
      assert.equal(await app.exec("return document.querySelector('.action-modal .am-title').textContent;"), 'Throw this capture away?');
      await click('.action-modal .am-cancel');
      await waitFor(() => app.exec("return !document.querySelector('.action-modal');"), { what: 'the question gone' });
      assert.equal((await banner()).recording, true);

      await click('#cb-finish');
      await waitFor(() => road.arrived().length === before + 1, { what: 'the capture at the service', timeout: 30000 });
      assert.equal(road.arrived().at(-1).body.title, 'Weekly planning');
      await waitFor(async () => !(await banner()).recording && !(await banner()).shown, { what: 'the banner gone' });

      // A second take thrown away from the banner reaches nobody.
      await road.recordSentence(app);
      await fold();
      await click('#cb-dismiss');
      await waitFor(() => app.exec("return !!document.querySelector('.action-modal .am-submit');"), { what: 'the question' });
      await click('.action-modal .am-submit');
      await waitFor(async () => !(await banner()).recording, { what: 'the take stopped' });
      assert.equal((await banner()).shown, false);
      await sleep(3000);
      assert.equal(road.arrived().length, before + 1);
    } finally {
      await app.close();
    }
  });
});

describe('the recording sheet', () => {
  it('shows where a long title starts once the member leaves the field', async () => {
    const app = await road.signedIn('capture-banner-title');
    try {
      await app.exec("whatsNewShown = true; document.querySelectorAll('.um-scrim .um-primary').forEach((b) => b.click());");
      await app.exec("document.querySelector('.js-new-note').click();");
      await waitFor(() => road.recording(app), { what: 'recording', timeout: 30000 });
      const title = await app.session.find('#rec-title');
      await app.session.sendKeys(title, 'Quarterly planning with the platform, growth and support teams about the export API and the onboarding emails');
      const scrolled = () => app.exec("return document.getElementById('rec-title').scrollLeft;");
      assert.ok((await scrolled()) > 0, 'typing keeps the caret in view');
      await app.session.click(await app.session.find('#note-body'));
      await waitFor(async () => (await scrolled()) === 0, { what: 'the title’s start', timeout: 5000 });
      // A title the page sets while the member is in the notes starts at its start too.
      await app.exec("const t = document.getElementById('rec-title'); t.value = arguments[0]; t.dispatchEvent(new Event('input', { bubbles: true }));",
        ['Design review of the onboarding emails, the pricing tiers and the export API with the platform and growth teams']);
      await sleep(300);
      assert.equal(await scrolled(), 0);
      assert.equal(await app.exec('return document.activeElement.id;'), 'note-body');
    } finally {
      await app.exec("if (editorRecording) discardNote();").catch(() => {});
      await app.close();
    }
  });

  it('keeps an answer, Ask and Stop in view at the smallest size', async () => {
    const app = await road.signedIn('capture-banner-small');
    try {
      await app.exec("whatsNewShown = true; document.querySelectorAll('.um-scrim .um-primary').forEach((b) => b.click());");
      await resizeWindows(app, 760, 560);
      await road.recordSentence(app);
      await waitFor(() => app.exec("return !document.getElementById('cs-ask').hidden;"), { what: 'the Ask field', timeout: 20000 });
      const long = 'Quarterly planning with the platform, growth and support teams about the export API. '.repeat(12);
      road.svc.script('POST /api/desktop/v1/live/ask', { status: 200, body: { turn: { id: 't-long', question: 'What did we agree?', output: { body_markdown: long, items: Array.from({ length: 8 }, () => ({ text: long })) } } }, times: 1 });
      await app.exec("document.getElementById('cs-ask-q').value = 'What did we agree?'; document.getElementById('cs-ask').requestSubmit();");
      await waitFor(() => app.exec("return !!document.querySelector('#live-recipes .lr-q');"), { what: 'the answer', timeout: 20000 });
      await sleep(500);
      // Seen: inside the window and the first thing at its own centre.
      const seen = await app.exec(`return ['#live-recipes .lr-card', '#cs-ask-q', '#stop-record'].map((sel) => {
        const el = document.querySelector(sel);
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 20));
        return [sel, r.top >= 0 && r.top + Math.min(r.height, 20) <= innerHeight && !!hit && el.contains(hit)];
      });`);
      assert.deepEqual(seen.filter(([, ok]) => !ok), [], JSON.stringify(seen));
    } finally {
      road.svc.unscript('POST /api/desktop/v1/live/ask');
      await app.exec("if (editorRecording) discardNote();").catch(() => {});
      await app.close();
    }
  });
});

describe('the pill’s microphone alert', () => {
  let desk;
  let app;

  after(async () => {
    await app?.close();
    desk?.stop();
  });

  it('opens by itself when the microphone goes silent behind another application, and Check mic starts the sound settings', async () => {
    desk = await startDesktop();
    // A stand-in for the desktop's settings program records how it was started.
    const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'tolm-e2e-settings-'));
    const started = path.join(bin, 'started');
    fs.writeFileSync(path.join(bin, 'gnome-control-center'), `#!/bin/sh\necho "$@" >> '${started}'\n`, { mode: 0o755 });
    app = await road.signedIn('capture-banner-pill', undefined, {
      env: { DISPLAY: desk.display, GDK_BACKEND: 'x11', PATH: bin + ':' + process.env.PATH },
    });
    const pillId = () => desk.pillId();
    try {
      await road.recordSentence(app);
      await desk.otherClient('thecall', 'The call');
      const id = await waitFor(pillId, { what: 'the pill', timeout: 10000 });

      await road.pulse.pactl('set-source-mute', 'mic', '1');
      // The toast opens by itself: the pill grows to the prompt's size.
      await waitFor(() => desk.geometry(id).width === 426, { what: 'the toast', timeout: 30000 });
      await waitFor(() => inPillOf(app, "return document.body.classList.contains('is-toast');"), { what: 'the toast drawn' });
      const shown = await inPillOf(app, "return { mic: !document.getElementById('toast-mic').hidden, label: document.getElementById('toast-mic').textContent.trim() };");
      assert.deepEqual(shown, { mic: true, label: 'Check mic' });

      const at = await inPillOf(app, "const r = document.getElementById('toast-mic').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
      const g = desk.geometry(id);
      desk.xrun('xdotool', ['mousemove', String(Math.round(g.x + at[0])), String(Math.round(g.y + at[1]))]);
      desk.xrun('xdotool', ['click', '1']);
      await waitFor(() => fs.existsSync(started), { what: 'the settings program', timeout: 15000 });
      assert.equal(fs.readFileSync(started, 'utf8').trim(), 'sound');
    } finally {
      fs.rmSync(bin, { recursive: true, force: true });
      await road.pulse.pactl('set-source-mute', 'mic', '0').catch(() => {});
      if (await app.exec('return editorRecording === true;').catch(() => false)) {
        await app.exec("document.getElementById('stop-record').click();").catch(() => {});
      }
    }
  });
});
