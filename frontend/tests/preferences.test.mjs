import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page, until } from './harness.mjs';

const ON = { supported: true, enabled: true, requires_approval: false, status_unknown: false };
const OFF = { ...ON, enabled: false };
const CALL_APPS = [
  { id: 'us.zoom.xos', name: 'Zoom', kind: 'meeting' },
  { id: 'com.tinyspeck.slackmacgap', name: 'Slack', kind: 'huddle' },
];

// A wired page on `platform` whose login status answers through `status`.
async function prefsPage({ platform = 'linux', status = () => OFF, handlers = {}, storage = {} } = {}) {
  const bridge = fakeBridge({
    login_startup_status: (a) => status(a),
    set_tray_title_shown: () => null,
    set_call_detection: () => null,
    list_call_apps: () => CALL_APPS,
    ...handlers,
  });
  const loaded = await loadPage({
    bridge,
    storage,
    beforeScripts: (win) => win.document.documentElement.setAttribute('data-platform', platform),
  });
  page(loaded.win, 'wireLoginStartup()');
  return loaded;
}

async function openPrefs(win, focus) {
  page(win, focus ? `openDesktopPreferences(${JSON.stringify(focus)})` : 'openDesktopPreferences()');
  await until(() => !page(win, 'loginStartup.busy'), { what: 'the login status read' });
}

function loginView(doc) {
  const sw = doc.getElementById('start-on-login');
  return {
    word: sw.querySelector('.prefs-word').textContent,
    checked: sw.getAttribute('aria-checked'),
    disabled: sw.disabled,
    line: doc.getElementById('start-on-login-state').textContent,
    approval: !doc.getElementById('login-startup-actions').hidden,
  };
}

const calls = (bridge, cmd) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => JSON.parse(JSON.stringify(c.args)));
const toasts = (doc) => [...doc.querySelectorAll('#toasts .toast-text')].map((t) => t.textContent);

test('start on login is painted from a fresh read of its status', async () => {
  const notSupported = 'This copy cannot register a login item. Use an installed tolm app, not a bare development binary or a disk-image copy.';
  const cases = [
    ['on', () => ON, { word: 'On', checked: 'true', disabled: false, approval: false, line: 'Open tolm automatically when you log in to this Mac. This setting only applies to this Mac.' }],
    ['off', () => OFF, { word: 'Off', checked: 'false', disabled: false, approval: false }],
    ['not supported', () => ({ ...OFF, supported: false }), { word: 'Off', disabled: true, line: notSupported }],
    ['no boolean supported', () => ({ supported: 'yes', enabled: true }), { word: 'Off', checked: 'false', disabled: true, line: notSupported }],
    ['not an object', () => null, { disabled: true, line: notSupported }],
    ['read fails', () => Promise.reject('boom'), { disabled: true, line: 'Couldn’t read the login-item setting from this Mac. Close and reopen Preferences to try again.' }],
    ['approval pending', () => ({ ...ON, requires_approval: true }), { word: 'Pending', disabled: true, approval: true, line: 'Waiting for approval. Allow tolm in System Settings → General → Login Items.' }],
    ['unknown', () => ({ ...OFF, status_unknown: true }), { word: 'Enable', disabled: false, line: 'macOS couldn’t resolve this app’s login item. Choose Enable to attempt registration.' }],
  ];
  for (const [what, status, expect] of cases) {
    const { win, doc } = await prefsPage({ status });
    await openPrefs(win);
    const got = loginView(doc);
    for (const [k, v] of Object.entries(expect)) assert.equal(got[k], v, what + ': ' + k);
  }
});

test('while a read is in flight the switch says so and a click changes nothing', async () => {
  let answer;
  const { win, doc, bridge } = await prefsPage({ status: () => new Promise((r) => (answer = r)), handlers: { set_login_startup: () => ON } });
  page(win, 'openDesktopPreferences()');
  await settle();
  assert.deepEqual([loginView(doc).word, loginView(doc).disabled, loginView(doc).line], ['Checking…', true, 'Checking this Mac’s login-item setting…']);
  page(win, 'changeLoginStartup(true)');
  answer(OFF);
  await until(() => !page(win, 'loginStartup.busy'));
  assert.equal(calls(bridge, 'set_login_startup').length, 0);
  assert.equal(loginView(doc).word, 'Off');
});

test('turning start on login on and off answers with what the system then holds', async () => {
  let entry = false;
  const { win, doc, bridge } = await prefsPage({
    status: () => ({ ...OFF, enabled: entry }),
    handlers: { set_login_startup: ({ enabled }) => ((entry = enabled), { ...OFF, enabled }) },
  });
  await openPrefs(win);
  doc.getElementById('start-on-login').click();
  await until(() => !page(win, 'loginStartup.busy'));
  assert.deepEqual(calls(bridge, 'set_login_startup'), [{ enabled: true }]);
  assert.equal(loginView(doc).checked, 'true');
  doc.getElementById('start-on-login').click();
  await until(() => !page(win, 'loginStartup.busy'));
  assert.deepEqual(calls(bridge, 'set_login_startup').at(-1), { enabled: false });
  assert.equal(loginView(doc).word, 'Off');
  assert.deepEqual(toasts(doc), []);
});

test('a failed change shows the system’s reason, cut to 500 characters, and the state read again', async () => {
  const cases = [
    ['long message', 'x'.repeat(600), 'Couldn’t change start on login. ' + 'x'.repeat(500)],
    ['Error object', { message: 'Permission denied' }, 'Couldn’t change start on login. Permission denied'],
    ['no message', {}, 'Couldn’t change start on login. Check System Settings → General → Login Items and try again.'],
  ];
  for (const [what, failure, expected] of cases) {
    let reads = 0;
    const { win, doc } = await prefsPage({
      status: () => (++reads === 1 ? OFF : ON),
      handlers: {
        set_login_startup: () => {
          throw failure;
        },
      },
    });
    await openPrefs(win);
    doc.getElementById('start-on-login').click();
    await until(() => !page(win, 'loginStartup.busy'));
    const v = loginView(doc);
    assert.equal(v.line, expected, what);
    assert.equal(v.checked, 'true', what + ': the switch shows the fresh read, not the ask');
    assert.deepEqual(toasts(doc), [expected], what + ': and an error toast');
  }
  // The second read failing too leaves the switch unusable.
  let reads = 0;
  const { win, doc } = await prefsPage({
    status: () => (++reads === 1 ? OFF : Promise.reject('gone')),
    handlers: { set_login_startup: () => Promise.reject('denied') },
  });
  await openPrefs(win);
  doc.getElementById('start-on-login').click();
  await until(() => !page(win, 'loginStartup.busy'));
  assert.deepEqual([loginView(doc).disabled, loginView(doc).line], [true, 'Couldn’t change start on login. denied']);
});

test('window focus reads the state again only while Preferences is open', async () => {
  let reads = 0;
  const { win, doc } = await prefsPage({ status: () => (++reads, OFF) });
  win.dispatchEvent(new win.Event('focus'));
  await settle();
  assert.equal(reads, 0);
  await openPrefs(win);
  win.dispatchEvent(new win.Event('focus'));
  await until(() => reads === 2, { what: 'a second read' });
  doc.querySelector('#desktop-preferences .prefs-done').click();
  win.dispatchEvent(new win.Event('focus'));
  await settle();
  assert.equal(reads, 2);
});

test('opening: only once wired, by the shortcut without Alt or Shift, and a second opening focuses', async () => {
  // Without the bridge nothing is wired and Preferences stays shut.
  const bare = await loadPage({});
  page(bare.win, 'wireLoginStartup(); openDesktopPreferences()');
  assert.equal(bare.doc.getElementById('desktop-preferences'), null);

  const { win, doc } = await prefsPage();
  const key = (opts) => doc.dispatchEvent(new win.KeyboardEvent('keydown', { key: ',', bubbles: true, cancelable: true, ...opts }));
  for (const opts of [{ ctrlKey: true, altKey: true }, { ctrlKey: true, shiftKey: true }, {}]) {
    key(opts);
    assert.equal(doc.getElementById('desktop-preferences'), null, JSON.stringify(opts));
  }
  key({ metaKey: true });
  assert.ok(doc.getElementById('desktop-preferences'), 'Command+comma opens it');
  doc.querySelector('#desktop-preferences .prefs-done').click();
  key({ ctrlKey: true });
  assert.ok(doc.getElementById('desktop-preferences'), 'Ctrl+comma opens it');
  await until(() => !page(win, 'loginStartup.busy'));

  page(win, "openDesktopPreferences('menu-bar-meeting')");
  assert.equal(doc.querySelectorAll('#desktop-preferences').length, 1);
  assert.equal(doc.activeElement.id, 'menu-bar-meeting');
  // A row hidden here cannot take the focus: Done does.
  page(win, "openDesktopPreferences('call-detect')");
  assert.ok(doc.activeElement.classList.contains('prefs-done'));
});

test('the rows each platform shows', async () => {
  const visible = (doc, id) => {
    for (let el = doc.getElementById(id); el; el = el.parentElement) if (el.hidden) return false;
    return true;
  };
  const cases = [
    ['linux', 'Next meeting in the panel', { 'menu-bar-meeting': true, 'call-detect': false, 'separate-speakers': false, 'shared-screens': false, 'login-startup-settings': false }],
    ['windows', 'Next meeting in the panel', { 'menu-bar-meeting': false, 'call-detect': false, 'separate-speakers': false }],
    ['macos', 'Next meeting in the menu bar', { 'menu-bar-meeting': true, 'call-detect': true, 'separate-speakers': true, 'shared-screens': false }],
  ];
  for (const [platform, words, rows] of cases) {
    const { win, doc } = await prefsPage({ platform, handlers: { speaker_separation_ready: () => false } });
    await openPrefs(win);
    assert.equal(doc.querySelector('#menu-bar-meeting-wrap .prefs-label').textContent, words, platform);
    assert.equal(doc.getElementById('menu-bar-meeting').getAttribute('aria-label'), words);
    for (const [id, shown] of Object.entries(rows)) assert.equal(visible(doc, id), shown, platform + ' ' + id);
  }
});

test('the next meeting beside the icon: stored choice, a click stores the opposite and tells the tray', async () => {
  const { win, doc, bridge } = await prefsPage({ storage: { 'tolm.menuBarMeeting': '0' } });
  await openPrefs(win);
  const sw = doc.getElementById('menu-bar-meeting');
  assert.deepEqual([sw.getAttribute('aria-checked'), sw.textContent], ['false', 'Off']);
  sw.click();
  assert.equal(win.localStorage.getItem('tolm.menuBarMeeting'), '1');
  assert.deepEqual(calls(bridge, 'set_tray_title_shown').at(-1), { shown: true });
  assert.deepEqual([sw.getAttribute('aria-checked'), sw.textContent], ['true', 'On']);
  sw.click();
  assert.deepEqual(calls(bridge, 'set_tray_title_shown').at(-1), { shown: false });
});

test('muted call apps: one row per stored id with the app’s name, and Ask again unmutes', async () => {
  const muted = ['com.tinyspeck.slackmacgap', 'org.example.unknown', 'us.zoom.xos'];
  const { win, doc, bridge } = await prefsPage({ platform: 'macos', storage: { 'tolm.token': 'tok', 'tolm.callDetectMuted': JSON.stringify(muted) }, handlers: { speaker_separation_ready: () => false } });
  page(win, "tokenCache = 'tok'");
  await openPrefs(win);
  const rows = () => [...doc.querySelectorAll('#call-detect-muted .prefs-muted-row')];
  await until(() => rows().length === 3, { what: 'the muted rows' });
  assert.deepEqual(rows().map((r) => r.querySelector('.prefs-muted-text').textContent), [
    'Not asking for Slack calls',
    'Not asking for org.example.unknown calls',
    'Not asking for Zoom calls',
  ]);
  const again = rows()[2].querySelector('button');
  assert.equal(again.getAttribute('aria-label'), 'Ask again for Zoom calls');
  again.click();
  await until(() => rows().length === 2, { what: 'the row to go' });
  assert.deepEqual(JSON.parse(win.localStorage.getItem('tolm.callDetectMuted')), muted.slice(0, 2));
  assert.deepEqual(calls(bridge, 'set_call_detection').at(-1), { enabled: true, muted: muted.slice(0, 2) });
  assert.equal(calls(bridge, 'list_call_apps').length, 1, 'the names load once');

  doc.getElementById('call-detect').click();
  assert.equal(win.localStorage.getItem('tolm.callDetect'), '0');
  assert.equal(doc.getElementById('call-detect').getAttribute('aria-checked'), 'false');
  assert.deepEqual(calls(bridge, 'set_call_detection').at(-1), { enabled: false, muted: muted.slice(0, 2) }, 'the list stays when detection goes off');
});

test('muted rows fall back to the ids when the names cannot be loaded', async () => {
  const { win, doc } = await prefsPage({
    platform: 'macos',
    storage: { 'tolm.callDetectMuted': '["us.zoom.xos"]' },
    handlers: { list_call_apps: () => Promise.reject('nope'), speaker_separation_ready: () => false },
  });
  await openPrefs(win);
  await until(() => doc.querySelector('#call-detect-muted .prefs-muted-text'));
  assert.equal(doc.querySelector('#call-detect-muted .prefs-muted-text').textContent, 'Not asking for us.zoom.xos calls');
});
