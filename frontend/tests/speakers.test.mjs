import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page, until } from './harness.mjs';

// The engine and the permission commands as this platform answers them:
// names can never be read.
function linuxBridge(extra = {}) {
  const sessions = [];
  const names = [];
  const bridge = fakeBridge({
    start_capture: ({ session }) => {
      sessions.push(session);
      return null;
    },
    stop_capture: () => ({ transcript_jsonl: '', speakers: [], duration_seconds: 0 }),
    set_speaker_names: ({ on }) => {
      names.push(on);
      return false;
    },
    accessibility_trusted: () => false,
    request_accessibility: () => false,
    open_accessibility_settings: () => {
      throw 'unsupported';
    },
    set_capture_unsaved: () => null,
    set_recorder_indicator: () => null,
    store_capture: () => true,
    capture_log: () => null,
    ...extra,
  });
  bridge.sessions = sessions;
  bridge.names = names;
  return bridge;
}

// A signed-in page on this platform whose service mints `minted`.
async function linuxPage({ minted = {}, storage = {}, bridge = linuxBridge() } = {}) {
  const loaded = await loadPage({
    bridge,
    storage: { 'tolm.permission_primed': '1', ...storage },
    routes: {
      'POST /api/desktop/v1/realtime/transcription-session': () => [200, { value: 's', model: 'm', ws_url: 'wss://t.example/ws', session_ttl_seconds: 600, ...minted }],
      'POST /api/desktop/v1/telemetry': () => [204],
    },
    beforeScripts: (win) => win.document.documentElement.setAttribute('data-platform', 'linux'),
  });
  page(loaded.win, "tokenCache = 'tok'; meMemberId = 'm1'; wireComposerButtons(); wireLoginStartup()");
  return loaded;
}

const stored = (win, key) => win.localStorage.getItem(key);
const toasts = (doc) => [...doc.querySelectorAll('#toasts .toast-text')].map((t) => t.textContent);

async function recordMeeting(win) {
  page(win, "openEditor('meeting', true)");
  await until(() => page(win, 'editorRecording'), { what: 'the recording to start' });
}

test('the microphone choice reads as automatic unless it is exactly "system", and reaches the engine', async () => {
  const cases = [
    [null, 'auto'],
    ['system', 'system'],
    ['auto', 'auto'],
    ['System', 'auto'],
    ['headset', 'auto'],
  ];
  for (const [value, expect] of cases) {
    const storage = value === null ? {} : { 'tolm.micPreference': value };
    const { win, bridge } = await linuxPage({ storage, minted: { mic_auto_select: true } });
    assert.equal(page(win, 'micPref()'), expect, String(value));
    await recordMeeting(win);
    assert.equal(bridge.sessions[0].mic_preference, expect, 'the session handed to the engine for ' + value);
  }
  // Storage that throws (private mode) reads as automatic, and storing is ignored.
  const { win } = await linuxPage();
  page(win, "Storage.prototype.getItem = () => { throw new Error('denied'); }; Storage.prototype.setItem = () => { throw new Error('denied'); }");
  assert.equal(page(win, 'micPref()'), 'auto');
  page(win, "setMicPref('system')");
});

test('Preferences shows the microphone row with this system’s name, and a change applies to the next recording', async () => {
  const { win, doc } = await linuxPage({ storage: { 'tolm.micPreference': 'system' } });
  page(win, 'openDesktopPreferences()');
  const select = doc.getElementById('mic-picker');
  assert.ok(select, 'the dialog holds the picker');
  assert.equal(doc.getElementById('mic-picker-wrap').hidden, false);
  assert.equal(select.value, 'system');
  assert.deepEqual([...select.options].map((o) => [o.value, o.textContent]), [['auto', 'Automatic'], ['system', 'Same as Linux']]);
  // Opened again while open, it only focuses.
  page(win, 'openDesktopPreferences()');
  assert.equal(doc.querySelectorAll('#desktop-preferences').length, 1);

  select.value = 'auto';
  select.dispatchEvent(new win.Event('change'));
  assert.equal(stored(win, 'tolm.micPreference'), 'auto');
  assert.deepEqual(toasts(doc), [], 'nothing to say while no recording runs');

  await recordMeeting(win);
  select.value = 'system';
  select.dispatchEvent(new win.Event('change'));
  assert.equal(stored(win, 'tolm.micPreference'), 'system');
  assert.ok(toasts(doc).includes('Your next recording will use this.'));

  doc.querySelector('#desktop-preferences .prefs-done').click();
  assert.equal(doc.getElementById('desktop-preferences'), null);
});

test('the operator’s switches of each minted session are kept; a workspace without the choice hides the picker', async () => {
  const { win, doc, bridge } = await linuxPage({ minted: { mic_auto_select: false, speaker_names: true, shared_screens: false } });
  page(win, 'openDesktopPreferences()');
  assert.equal(doc.getElementById('mic-picker-wrap').hidden, false, 'shown until a session says otherwise');
  await recordMeeting(win);
  assert.equal(stored(win, 'tolm.micAutoSelectAllowed'), '0');
  assert.equal(stored(win, 'tolm.sharedScreensAllowed'), '0');
  assert.deepEqual(JSON.parse(stored(win, 'tolm.speakerNamesAllowed')), { zoom: false, teams: false }, 'names cannot be read here');
  assert.equal(doc.getElementById('mic-picker-wrap').hidden, true, 'the open picker is refreshed at the start');
  assert.equal(doc.getElementById('mic-picker-help').hidden, true, 'its help goes with it');
  const s = bridge.sessions[0];
  assert.deepEqual([s.speaker_names, s.speaker_names_teams, s.speaker_names_on], [true, false, false], 'undecided: the engine may read Zoom but names are off');
});

test('with names allowed and switched on, the offer waits a bounded time for a permission that never comes', async () => {
  const { win, doc, bridge } = await linuxPage({
    minted: { speaker_names: true },
    storage: { 'tolm.zoomSpeakerNames': '1' },
  });
  const intervals = [];
  page(win, 'window.__realSetInterval = window.setInterval');
  win.setInterval = (fn, ms) => (ms === 3000 ? (intervals.push(fn), intervals.length) : win.__realSetInterval(fn, ms));
  await recordMeeting(win);
  assert.equal(bridge.sessions[0].speaker_names_on, true);
  await until(() => intervals.length === 1, { what: 'the permission poll' });
  assert.deepEqual(bridge.names, [true], 'the engine was asked to read names');
  const pill = doc.getElementById('lt-zoom-names');
  assert.equal(pill.hidden, false);
  assert.equal(pill.textContent, 'Waiting for macOS permission…');
  for (let i = 0; i < 60; i++) intervals[0]();
  await settle();
  assert.equal(bridge.calls.filter((c) => c.cmd === 'accessibility_trusted').length, 60);
  intervals[0]();
  assert.equal(pill.textContent, 'Name speakers from Zoom');
  assert.equal(pill.getAttribute('aria-pressed'), 'false');
  assert.equal(bridge.calls.filter((c) => c.cmd === 'accessibility_trusted').length, 60, 'no asking after 60 tries');
  assert.equal(page(win, 'zoomNamesActive'), false);
});

test('a yes is kept per app as the member gave it, and one that cannot be saved turns nothing on', async () => {
  const cases = [
    { name: 'Teams only, undecided', before: {}, named: { teams: true }, allowed: { zoom: true, teams: true }, zoom: '0', teams: '1' },
    { name: 'Zoom, undecided', before: {}, named: { zoom: true }, allowed: { zoom: true, teams: true }, zoom: '1', teams: null },
    { name: 'Teams not allowed', before: {}, named: { teams: true }, allowed: { zoom: true, teams: false }, zoom: '0', teams: null },
    {
      name: 'Teams after an earlier Zoom yes',
      before: { 'tolm.zoomSpeakerNames': '1' },
      named: { teams: true },
      allowed: { zoom: true, teams: true },
      zoom: null,
      teams: '1',
    },
  ];
  for (const c of cases) {
    const { win } = await linuxPage({ storage: c.before });
    page(win, 'window.__covers = saveNamesConsent(' + JSON.stringify(c.named) + ', ' + JSON.stringify(c.allowed) + ')');
    assert.equal(stored(win, 'tolm.speakerNamesZoom'), c.zoom, c.name + ': Zoom consent');
    assert.equal(stored(win, 'tolm.speakerNamesTeams'), c.teams, c.name + ': Teams consent');
    assert.equal(stored(win, 'tolm.zoomSpeakerNames'), '1', c.name + ': the switch');
  }

  const { win, doc, bridge } = await linuxPage({ minted: { speaker_names: true } });
  await recordMeeting(win);
  const pill = doc.getElementById('lt-zoom-names');
  assert.equal(pill.textContent, 'Name speakers from Zoom');
  page(win, "Storage.prototype.setItem = () => { throw new Error('quota'); }");
  pill.click();
  await settle();
  assert.ok(toasts(doc).includes('Couldn’t save that on this Mac, so speaker names stay off. Try again.'));
  assert.equal(stored(win, 'tolm.zoomSpeakerNames'), null, 'the switch is unchanged');
  assert.equal(bridge.calls.some((c) => c.cmd === 'request_accessibility'), false);
});

test('turning names off during a recording tells the engine and drops the take’s hints', async () => {
  const { win, doc, bridge } = await linuxPage({ minted: { speaker_names: true }, storage: { 'tolm.zoomSpeakerNames': '1' } });
  let release;
  bridge.handlers.set_speaker_names = ({ on }) => (on ? false : new Promise((r) => (release = r)));
  bridge.handlers.stop_capture = () => ({ transcript_jsonl: '{"speaker":"them","text":"hello","at":1}', speakers: ['them'], duration_seconds: 30 });
  await recordMeeting(win);
  await until(() => page(win, 'zoomGrantTimer !== null'), { what: 'the poll' });
  page(win, "liveSpeakerHints = [{ at: 2, name: 'Grace' }]");
  doc.getElementById('lt-zoom-names').click();
  assert.equal(stored(win, 'tolm.zoomSpeakerNames'), '0');
  assert.equal(page(win, 'zoomGrantTimer'), null, 'the poll stops');
  await until(() => page(win, 'speakerNamesOffPending') === 1, { what: 'the withdrawal to be sent' });
  await page(win, 'stopRecording()');
  assert.equal(page(win, 'recordedSegments.length'), 1);
  assert.equal(page(win, 'recordedSegments[0].speaker_hints'), undefined, 'a withdrawn take carries no names');
  release(true);
  await until(() => page(win, 'speakerNamesOffPending') === 0, { what: 'the withdrawal to settle' });
});

test('hints move onto the session clock and a named run is closed at the take’s end', async () => {
  const { win } = await linuxPage();
  const out = page(win, "offsetHints(closeHints([{ at: 1, name: 'Ada', app: 'zoom' }, { at: 4, name: 7, app: 'teams' }, { at: 9, name: 'Bo' }], 20), 300)");
  assert.deepEqual(JSON.parse(JSON.stringify(out)), [
    { at: 301, name: 'Ada' },
    { at: 304, name: null, app: 'teams' },
    { at: 309, name: 'Bo' },
    { at: 320, name: null },
  ]);
  assert.deepEqual(JSON.parse(JSON.stringify(page(win, "closeHints([{ at: 9, name: 'Bo' }], 9)"))), [{ at: 9, name: 'Bo' }], 'no closing hint at the same moment');
  assert.equal(page(win, "agreeSpeakerNames({ zoom: true }, { quiet: true })"), false, 'consent outside a recording is not taken here');
  assert.equal(stored(win, 'tolm.zoomSpeakerNames'), null);
});
