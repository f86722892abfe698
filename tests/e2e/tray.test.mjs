// The tray as a desktop's host sees it: the menu read and clicked over the
// launch's private bus, the countdown beside the icon, and the reminders'
// notifications, including across a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { launchApp, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { clickRow, quietPagePushes, readMenu, startStandins, trayItem, trayLabel } from './lib/tray-bus.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const labels = (rows) => rows.map((r) => (r.separator ? '---' : r.label));

describe('tray menu', () => {
  let app;
  let standins;
  let item;
  let openLog;
  before(async () => {
    const dirs = makeDirs('tray-menu');
    openLog = path.join(dirs.base, 'opened.log');
    app = await launchApp({ name: 'tray-menu', dirs, env: { BROWSER: path.join(here, 'lib', 'record-open.sh'), TOLM_E2E_OPEN_LOG: openLog } });
    standins = await startStandins(app, path.join(app.dirs.base, 'standins.log'));
    item = await trayItem(app, standins);
    await quietPagePushes(app);
  });
  after(async () => {
    standins?.stop();
    await app?.close();
  });

  it('starts catching up, with the fixed rows and no screen-share row', async () => {
    const rows = await readMenu(app, item);
    const text = labels(rows);
    // The page may already have pushed its first (signed-out) agenda.
    assert.ok(text[0] === 'Catching up with your calendar…' || text[0] === 'Sign in to Tolm…', text.join(' | '));
    for (const want of ['New meeting', 'Open Tolm', 'Preferences…', 'Account settings…', 'Tolm v1.46.0', 'Quit Tolm'])
      assert.ok(text.includes(want), want);
    assert.ok(!text.includes('Hide from screen share'));
    const prefs = rows.find((r) => r.label === 'Preferences…');
    assert.equal(prefs.shortcut, 'Control+comma');
    const live = (await app.invoke('new_note_hotkey_live')).ok;
    const newMeeting = rows.find((r) => r.label === 'New meeting');
    assert.equal(newMeeting.shortcut, live ? 'Control+Shift+space' : null);
  });

  it('shows a pushed agenda, and a joinrec click opens the link and tells the page', async () => {
    await app.recordEvents('tray-join-meeting');
    const items = [
      { id: 'm1', title: 'Standup', time: '9:00 – 9:15', group: 'Now · 12m left', app: 'zoom', join_url: 'https://zoom.us/j/12345678901', now: true },
      { id: 'm2', title: 'Review', time: '11:00', group: 'Today', app: 'calendar' },
    ];
    assert.deepEqual(await app.invoke('set_tray_agenda', { items, more: 2, signedIn: true }), { ok: null });
    const rows = await readMenu(app, item);
    const text = labels(rows);
    assert.deepEqual(text.slice(0, 8), ['Now · 12m left', 'Standup', 'Standup', '---', 'Today', 'Review', '2 more coming up…', '---']);
    assert.equal(rows[0].enabled, false);
    await clickRow(app, item, rows[1]);
    await waitFor(() => fs.existsSync(openLog) && fs.readFileSync(openLog, 'utf8').includes('https://zoom.us/j/12345678901'), { what: 'the link opened' });
    const events = await waitFor(async () => { const e = await app.events('tray-join-meeting'); return e.length ? e : null; }, { what: 'tray-join-meeting' });
    assert.deepEqual(events, ['m1']);
  });

  it('refuses a bad push without touching the menu', async () => {
    const before = labels(await readMenu(app, item));
    const bad = await app.invoke('set_tray_agenda', { items: [{ title: 'no id' }] });
    assert.match(bad.error, /missing field `id`/);
    assert.deepEqual(labels(await readMenu(app, item)), before);
  });

  it('shows the recording row and signs out to the sign-in row', async () => {
    await app.invoke('set_tray_recording', { recording: { title: 'Standup', since: '9:02' } });
    assert.equal(labels(await readMenu(app, item))[0], 'Recording · since 9:02');
    await app.invoke('set_tray_agenda', { items: [], signedIn: false });
    const rows = await readMenu(app, item);
    assert.equal(rows[0].label, 'Sign in to Tolm…');
    assert.equal(rows.find((r) => r.label === 'New meeting').enabled, false);
    await app.invoke('set_tray_recording', { recording: null });
    await app.invoke('set_tray_agenda', { items: [], signedIn: true });
  });

  it('"Account settings…" sends its event without raising the window', async () => {
    await app.recordEvents('tray-open-settings');
    await app.exec('window.__TOLM__.window.hide();');
    await sleep(300);
    const rows = await readMenu(app, item);
    await clickRow(app, item, rows.find((r) => r.label === 'Account settings…'));
    await waitFor(async () => (await app.events('tray-open-settings')).length > 0, { what: 'tray-open-settings' });
    assert.equal(await app.exec('return document.visibilityState;'), 'hidden');
    await app.exec('window.__TOLM__.window.show();');
  });

  it('reads "Standup · in 41m" beside the icon and clears at once when switched off', async () => {
    const now = Date.now();
    await app.invoke('set_meeting_reminders', {
      reminders: [{ id: 'r1', title: 'Standup', body: 'Starting now.', starts_at_ms: now + 41 * 60000 + 10000 }],
    });
    await app.invoke('set_tray_title_shown', { shown: true });
    assert.equal(await trayLabel(item), 'Standup · in 41m');
    await app.invoke('set_tray_title_shown', { shown: false });
    assert.equal(await trayLabel(item), '');
    await app.invoke('set_tray_title', { title: 'Anything' });
    assert.equal(await trayLabel(item), '', 'a title while switched off clears');
    await app.invoke('set_tray_title_shown', { shown: true });
  });
});

describe('meeting reminders', () => {
  it('notify once within a tick, and not again after a restart on the same folders', async () => {
    let app = await launchApp({ name: 'tray-reminders' });
    let standins = await startStandins(app, path.join(app.dirs.base, 'standins.log'));
    await quietPagePushes(app);
    const dirs = app.dirs;
    try {
      const reminder = { id: 'soon-1', title: 'Design sync', body: 'Starting now — open tolm to capture notes.', starts_at_ms: Date.now() + 30000 };
      await app.invoke('set_meeting_reminders', { reminders: [reminder] });
      const shown = await waitFor(() => { const n = standins.notifications(); return n.length ? n : null; }, { timeout: 45000, what: 'the reminder' });
      assert.deepEqual(shown.map((n) => [n.summary, n.body]), [['Design sync', reminder.body]]);
      await sleep(21000);
      assert.equal(standins.notifications().length, 1, 'the next tick does not repeat it');
      assert.ok(fs.existsSync(path.join(dirs.data, 'app.tolm.desktop', 'meeting-reminders-fired.json')));
      standins.stop();
      await app.close();

      app = await launchApp({ name: 'tray-reminders', dirs });
      standins = await startStandins(app, path.join(dirs.base, 'standins-2.log'));
      await quietPagePushes(app);
      await app.invoke('set_meeting_reminders', { reminders: [reminder] });
      await sleep(22000);
      assert.equal(standins.notifications().length, 0, 'a restart does not repeat it');
    } finally {
      standins?.stop();
      await app?.close();
    }
  });
});
