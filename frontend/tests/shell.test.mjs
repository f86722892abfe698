import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page, until } from './harness.mjs';

test('platform wording: longest phrase first, word boundaries, the hotkey switch', async () => {
  const { win } = await loadPage();
  const tr = (text, opts = '{ hotkey: true }') => page(win, `TolmPlatformCopy.translate(${JSON.stringify(text)}, 'linux', ${opts})`);
  const cases = [
    ['Press ⌘K to search', 'Press Ctrl+K to search'],
    ['Finish with ⌘↩', 'Finish with Ctrl+Enter'],
    ['Saved on this Mac.', 'Saved on this computer.'],
    ['this Mac’s microphone is off', 'this computer’s microphone is off'],
    ['this Machine stays', 'this Machine stays'],
    ['tolm for Mac is for full members', 'tolm for Linux is for full members'],
    ['Open System Settings › Sound › Input', 'Open Settings › Sound'],
    ['New note (⌥Space)', 'New note (Ctrl+Shift+Space)'],
  ];
  for (const [input, want] of cases) assert.equal(tr(input), want, input);
  assert.equal(tr('New note (⌥Space)', '{ hotkey: false }'), 'New note');
  assert.equal(tr('⌥Space', '{ hotkey: false }'), 'New note');
  assert.equal(page(win, "TolmPlatformCopy.translate('this Mac', 'macos', {})"), 'this Mac');
});

test('platform wording never touches what members wrote, before or after it is added', async () => {
  const { win, doc } = await loadPage();
  const home = doc.getElementById('home-body');
  home.innerHTML = '<p id="copy">Saved on this Mac</p><div class="tr-text" id="tr">I left it on this Mac</div><input id="f" value="this Mac" placeholder="Search this Mac">';
  assert.equal(page(win, "TolmPlatformCopy.install('linux', document, { hotkey: true })"), true);
  assert.equal(page(win, "TolmPlatformCopy.install('linux', document, { hotkey: true })"), false);
  assert.equal(doc.getElementById('copy').textContent, 'Saved on this computer');
  assert.equal(doc.getElementById('tr').textContent, 'I left it on this Mac');
  assert.equal(doc.getElementById('f').value, 'this Mac');
  assert.equal(doc.getElementById('f').getAttribute('placeholder'), 'Search this computer');
  const added = doc.createElement('div');
  added.innerHTML = '<span title="⌘K">Quit with ⌘Q</span><span class="ln-text">this Mac rocks</span>';
  home.appendChild(added);
  await settle();
  assert.equal(added.firstChild.textContent, 'Quit with Ctrl+Q');
  assert.equal(added.firstChild.getAttribute('title'), 'Ctrl+K');
  assert.equal(added.lastChild.textContent, 'this Mac rocks');
  doc.getElementById('tr').textContent = 'still this Mac';
  await settle();
  assert.equal(doc.getElementById('tr').textContent, 'still this Mac');
});

test('theme: a stored choice wins over the desktop; without one nothing is stored', async () => {
  const bridge = fakeBridge({ set_window_theme: () => null });
  const { win, doc } = await loadPage({ bridge, storage: { 'tolm.theme': 'light' } });
  win.matchMedia = () => ({ matches: false }); // the desktop prefers dark
  page(win, 'applyTheme(storedTheme() || systemTheme(), false)');
  assert.equal(doc.documentElement.getAttribute('data-theme'), 'light');
  assert.equal(doc.getElementById('theme-toggle-label').textContent, 'Dark appearance');
  assert.equal(doc.getElementById('theme-toggle').getAttribute('aria-pressed'), 'false');
  assert.equal(bridge.calls.at(-1).args.theme, 'light');
  win.localStorage.removeItem('tolm.theme');
  page(win, 'applyTheme(storedTheme() || systemTheme(), false)');
  assert.equal(doc.documentElement.getAttribute('data-theme'), 'dark');
  assert.equal(win.localStorage.getItem('tolm.theme'), null);
  assert.equal(doc.getElementById('theme-toggle').getAttribute('title'), 'Switch to light appearance');
});

test('zoom: clamped, stored, announced, and only with Ctrl without Alt', async () => {
  const { win, doc } = await loadPage({ storage: { 'tolm.zoom': '3' } });
  page(win, 'restoreZoom()');
  assert.equal(page(win, 'zoomLevel'), 1.6);
  assert.equal(doc.querySelectorAll('#toasts .toast').length, 0);
  page(win, 'applyZoom(1.5)');
  page(win, 'nudgeZoom(0.1)');
  page(win, 'nudgeZoom(0.1)');
  assert.equal(page(win, 'zoomLevel'), 1.6);
  assert.equal(win.localStorage.getItem('tolm.zoom'), '1.6');
  assert.deepEqual(Array.from(doc.querySelectorAll('#toasts .toast-zoom .toast-text'), (e) => e.textContent), ['Zoom 160%']);
  const key = (init) => page(win, `handleZoomKey(new KeyboardEvent('keydown', ${JSON.stringify(init)}))`);
  assert.equal(key({ key: '+', ctrlKey: true, altKey: true }), false);
  assert.equal(key({ key: '0', ctrlKey: true }), true);
  assert.equal(doc.querySelector('#toasts .toast-zoom .toast-text').textContent, 'Zoom reset to 100%');
  assert.equal(key({ key: '-', metaKey: true }), true);
  assert.equal(page(win, 'zoomLevel'), 0.9);
});

test('navigation: the rail marks the right entry and Back names where the meeting came from', async () => {
  const { win, doc } = await loadPage();
  page(win, "switchView('actions')");
  page(win, "switchView('detail')");
  assert.equal(doc.querySelector('#detail-back .back-label').textContent, 'Action items');
  assert.equal(doc.querySelector('#rail .nav-item[aria-current="true"]').getAttribute('data-view'), 'actions');
  assert.equal(doc.getElementById('app').getAttribute('data-view'), 'detail');
  page(win, "switchView('meetings')");
  assert.equal(doc.querySelector('#rail .nav-item[aria-current="true"]').getAttribute('data-view'), 'home');
  assert.equal(doc.querySelectorAll('section.view.active').length, 1);
  // Recipes while they are switched off opens Templates.
  page(win, "openLibrary('recipes')");
  assert.equal(doc.getElementById('app').getAttribute('data-view'), 'templates');
  assert.equal(doc.getElementById('lib-head').hidden, false);
  assert.equal(doc.querySelector('#lib-tabs .on').getAttribute('data-lib-tab'), 'templates');
  assert.equal(doc.querySelector('#rail .nav-item[aria-current="true"]').getAttribute('data-view'), 'library');
});

test('switching views while recording folds the composer and keeps recording', async () => {
  const { win, doc } = await loadPage();
  page(win, 'editorRecording = true');
  doc.getElementById('rec-overlay').hidden = false;
  page(win, "switchView('actions')");
  assert.equal(doc.getElementById('rec-overlay').hidden, true);
  assert.equal(page(win, 'editorRecording'), true);
});

test('platform chrome: the native answer wins, a failure keeps the user-agent guess', async () => {
  const ok = fakeBridge({ app_platform: () => 'linux', new_note_hotkey_live: () => false });
  const a = await loadPage({ bridge: ok });
  a.doc.getElementById('home-body').textContent = 'New note (⌥Space) on this Mac';
  await page(a.win, 'applyPlatformChrome()');
  assert.equal(a.doc.documentElement.getAttribute('data-platform'), 'linux');
  assert.equal(a.doc.getElementById('home-body').textContent, 'New note on this computer');
  assert.equal(page(a.win, 'osName()'), 'Linux');

  const failing = fakeBridge({});
  const b = await loadPage({ bridge: failing });
  await page(b.win, 'applyPlatformChrome()');
  // jsdom's user agent names Linux.
  assert.equal(b.doc.documentElement.getAttribute('data-platform'), 'linux');
  assert.equal(b.doc.documentElement.classList.contains('is-mobile'), false);
});

test('start-up with no stored token shows the gate and wires the sign-in buttons', async () => {
  const bridge = fakeBridge({
    load_auth_token: () => ({ token: null, seq: 0 }),
    take_pending_auth: () => null,
    app_platform: () => 'linux',
    start_slack_auth: () => Promise.reject('unsupported'),
  });
  const { win, doc } = await loadPage({ bridge, start: true });
  await until(() => !doc.getElementById('signin').hidden, { what: 'the gate' });
  assert.ok(bridge.listening('auth-token'));
  assert.ok(bridge.listening('quit-requested'));
  // Nothing on the main page draws a level meter: levels many times a
  // second would cost its web process for nothing.
  assert.equal(bridge.listening('capture-level'), false);
  doc.getElementById('slack-signin').click();
  await until(() => bridge.opened.length, { what: 'the browser' });
  assert.match(bridge.opened[0], /^https:\/\/tolm\.app\/desktop\/signin\?n=[0-9a-f]{32}&cc=[\w-]{43}&ccm=S256$/);
  const portal = doc.querySelector('#acct-menu a[data-portal="/me/settings"]');
  assert.equal(portal.getAttribute('href'), 'https://tolm.app/me/settings');
  assert.equal(portal.getAttribute('title'), 'Opens Settings in your browser');
  page(win, 'void 0');
});

test('view registry: a click goes to the views in rank order until one takes it; switching views shows the new one and hides the old', async () => {
  const { win, doc } = await loadPage({ start: true });
  page(win, `window.__seen = [];
    registerView('t-outer', { clickRank: 15, click: (t) => (__seen.push('outer'), !!t.closest('#t-outer')) });
    registerView('t-inner', { clickRank: 5, click: (t) => (__seen.push('inner'), !!t.closest('#t-inner')) });
    registerView('t-one', { show: () => __seen.push('show one'), hide: () => __seen.push('hide one') });
    registerView('t-two', { show: () => __seen.push('show two') });`);
  doc.getElementById('home-body').insertAdjacentHTML('beforeend', '<div id="t-outer"><button id="t-inner"></button><span id="t-other"></span></div>');
  await until(() => page(win, 'viewClickHandlers().length') > 2, { what: 'start-up' });
  const seen = () => JSON.parse(page(win, 'JSON.stringify(__seen.splice(0))'));
  doc.getElementById('t-inner').click();
  assert.deepEqual(seen(), ['inner']);
  doc.getElementById('t-other').click();
  assert.deepEqual(seen(), ['inner', 'outer']);
  page(win, 'switchView("t-one"); switchView("t-one"); switchView("t-two");');
  assert.deepEqual(seen(), ['show one', 'show one', 'hide one', 'show two']);
});
