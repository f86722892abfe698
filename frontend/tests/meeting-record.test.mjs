import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, fakeClock, page, settle, toasts, V1 } from './views-kit.mjs';

// A stand-in for the recording flow: the editor state and the start.
function recordingFlow(win, log) {
  // The flow's own variables exist once its scripts load; reset them.
  win.eval(`
    editorRecording = false; recordingStarting = false; recordingStopping = false; savingNote = false;
    editorTargetMeetingId = null; editorStaysPrivate = false; editorJoinsShared = false; editorAudienceKey = null;
    editorMeetingLink = false; editorZoomCall = false; editorVisibility = 'private'; recordedSegments = [];
  `);
  win.openEditor = (kind, rec) => (log.push(['openEditor', kind, rec]), true);
  win.refuseIfCaptureBusy = () => false;
  win.startRecording = async () => {
    log.push(['start', win.eval('editorTargetMeetingId'), win.eval('editorJoinsShared'), win.eval('editorAudienceKey'), win.eval('editorStaysPrivate')]);
    win.eval('editorRecording = true');
  };
}

const shared = {
  id: 'm1', title: 'Design review', captured_at: new Date(Date.now() + 5 * 60000).toISOString(), conference_url: 'https://acme.zoom.us/j/9', audience_key: 'k-7',
  actions: { is_scheduled: true, can_join: true }, readers: { audience: 'shared', count: 3, extra: ['Anyone in your workspace with the recap link'] },
};

test('recording into a shared meeting asks first, by name, and the capture carries the meeting and the audience', async () => {
  const log = [];
  const { win, doc, bridge } = await viewsPage({ afterScripts: (w) => recordingFlow(w, log) });
  await page(win, `joinFromDetail('m1', ${JSON.stringify(shared)})`);
  assert.deepEqual(bridge.opened, ['https://acme.zoom.us/j/9']);
  assert.equal(doc.querySelector('.am-title').textContent, 'Record into this shared meeting?');
  assert.equal(
    doc.querySelector('.am-message').textContent,
    '2 people on this meeting will be able to read your transcript. Your typed notes stay private. Anyone in your workspace with the recap link',
  );
  doc.querySelector('.am-submit').click();
  await settle(10);
  assert.deepEqual(log.at(-1), ['start', 'm1', true, 'k-7', false]);
  assert.equal(page(win, 'editorZoomCall'), true);
  assert.equal(doc.getElementById('rec-title').value, 'Design review');
});

test('the confirmation words by audience', async () => {
  const { win } = await viewsPage();
  const words = (r) => page(win, `audienceConfirm(${JSON.stringify(r)})`);
  assert.equal(words({ readers: { audience: 'shared', count: 2 } }), '1 person on this meeting will be able to read your transcript. Your typed notes stay private.');
  assert.equal(words({ readers: { audience: 'shared', count: 1 } }), 'No one else is on this meeting yet, so only you can read your transcript there. Your typed notes stay private.');
  assert.equal(
    words({ readers: { audience: 'everyone', count: 40, extra: ['Plus everyone in your workspace', 'The hiring team'] } }),
    'Everyone in your workspace will be able to read your transcript. Your typed notes stay private. The hiring team',
  );
  assert.equal(words({ readers: { audience: 'shared', count: 1, extra: ['Anyone with the recap link'] } }), 'Anyone with the recap link Your typed notes are only ever yours.');
  assert.equal(page(win, "recordingStaysPrivate({ visibility: 'private' })"), true);
  assert.equal(page(win, "recordingStaysPrivate({ recording_stays_private: true, readers: { audience: 'everyone' } })"), true);
  assert.equal(page(win, "recordingStaysPrivate({ readers: { audience: 'shared', count: 1, extra: ['link'] } })"), false);
});

test('the service’s newer words replace the built-in ones, but never with a placeholder this page cannot fill', async () => {
  const { win } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'meetings/audience-copy']: () => [200, { version: 7, workspace: 'Acme', copy: { 'attach.title': 'Record into {meeting}?', 'attach.action': 'Record now', 'everyone.stop': 'Stop sharing with all of {workspace}' } }],
    },
  });
  await page(win, 'loadAudienceCopy()');
  assert.equal(page(win, "audienceT('attach.title')"), 'Record into this shared meeting?');
  assert.equal(page(win, "audienceT('attach.action')"), 'Record now');
  assert.equal(page(win, "audienceT('everyone.stop')"), 'Stop sharing with all of Acme');
});

test('a private meeting records at once; Join on next week’s occurrence only opens the link', async () => {
  const log = [];
  const { win, doc, bridge } = await viewsPage({ afterScripts: (w) => recordingFlow(w, log) });
  await page(win, `joinFromDetail('p1', ${JSON.stringify({ ...shared, id: 'p1', visibility: 'private', readers: undefined })})`);
  await settle(5);
  assert.equal(doc.querySelector('.am-title'), null);
  assert.deepEqual(log.at(-1), ['start', 'p1', false, null, false]);
  log.length = 0;
  const nextWeek = { ...shared, captured_at: new Date(Date.now() + 7 * 24 * 3600 * 1000).toISOString() };
  await page(win, `joinFromDetail('m1', ${JSON.stringify(nextWeek)})`);
  await settle(5);
  assert.deepEqual(log, []);
  assert.equal(bridge.opened.length, 2);
});

test('a tray switch while a save is in flight says it is still getting ready', async () => {
  const log = [];
  const { win, doc, bridge } = await viewsPage({ afterScripts: (w) => recordingFlow(w, log) });
  page(win, 'savingNote = true');
  await page(win, "trayRecordInto({ id: 'm1' })");
  assert.deepEqual(toasts(doc), ['Still getting ready — one moment…']);
  await page(win, "trayRecordInto({ id: 'm1', joined: true })");
  assert.ok(bridge.calls.some((c) => c.cmd === 'notify_record_failed'), 'joined: the native notification instead');
  assert.deepEqual(log, []);
});

test('the menu’s Record asks like Join, without opening the call', async () => {
  const log = [];
  const { win, doc, bridge } = await viewsPage({ afterScripts: (w) => recordingFlow(w, log) });
  page(win, `recordFromMenu('m1', ${JSON.stringify(shared)})`);
  assert.equal(doc.querySelector('.am-title').textContent, 'Record into this shared meeting?');
  assert.deepEqual(bridge.opened, []);
});

test('Join from a meeting page records nothing when the member changed while the call link opened', async () => {
  const log = [];
  const { win } = await viewsPage({ afterScripts: (w) => recordingFlow(w, log) });
  let opened;
  win.openCallLink = () => new Promise((r) => (opened = r));
  const joining = page(win, `joinFromDetail('p1', ${JSON.stringify({ ...shared, id: 'p1', visibility: 'private', readers: undefined })})`);
  await settle(5);
  page(win, 'releaseMemberSession()');
  opened();
  await joining;
  await settle(5);
  assert.deepEqual(log, []);
});
