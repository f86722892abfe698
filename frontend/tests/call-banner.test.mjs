// The "Call detected" banner's page in jsdom, with a fake bridge and a fake
// clock: it asks once per show, hands one answer to the main window and
// closes only the banner it belongs to.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fakeBridge, flush, installClock, openWindowPage, plain } from './harness.mjs';

const ZOOM = { id: 'us.zoom.xos', name: 'Zoom', kind: 'meeting' };
const TEAMS = { id: 'com.microsoft.teams2', name: 'Microsoft Teams', kind: 'meeting' };

// Loads call-banner.html as its window would, with the two start-up globals.
async function loadBanner({ globals = { __TOLM_CALL_APP: ZOOM, __TOLM_CALL_BANNER_GEN: 4 }, storage = {}, light = false, reduced = false, bridge: withBridge = true, emit } = {}) {
  const { win, run } = await openWindowPage('call-banner.html', { storage });
  const clock = installClock(win, Date.parse('2026-07-30T10:00:00Z'));
  const emitted = [];
  const bridge = fakeBridge({
    app_platform: () => 'linux',
    call_banner_menu: () => null,
    call_banner_hold: () => null,
    call_banner_remind: () => null,
    close_call_banner: () => null,
  });
  bridge.emit = (event, payload) => {
    emitted.push({ event, payload: plain(payload) });
    return emit ? emit(event, payload) : Promise.resolve(null);
  };
  if (withBridge) win.__TOLM__ = bridge;
  const media = { light, reduced, listeners: [] };
  win.matchMedia = (q) => ({
    matches: q.includes('reduced-motion') ? media.reduced : media.light,
    addEventListener: (_t, fn) => media.listeners.push(fn),
  });
  Object.assign(win, globals);
  await run();
  const doc = win.document;
  const item = (action) => doc.querySelector(`#cb-menu [data-action="${action}"]`);
  return {
    win,
    doc,
    bridge,
    clock,
    emitted,
    media,
    item,
    answers: () => emitted.filter((e) => e.event === 'call-banner-answer').map((e) => e.payload),
    calls: (cmd) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => plain(c.args)),
    visible: () => doc.getElementById('card').classList.contains('is-visible'),
    menuOpen: () => !doc.getElementById('cb-menu').hidden,
    click: async (elOrId) => {
      (typeof elOrId === 'string' ? doc.getElementById(elOrId) : elOrId).click();
      await flush();
    },
    key: async (key) => {
      doc.dispatchEvent(new win.KeyboardEvent('keydown', { key, bubbles: true }));
      await flush();
    },
    fire: async (event, payload) => {
      bridge.fire(event, payload);
      await flush();
    },
  };
}

test('the theme: the main window’s choice, else the system’s, followed as either changes', async () => {
  const cases = [
    [{ 'tolm.theme': 'light' }, false, 'light'],
    [{ 'tolm.theme': 'dark' }, true, 'dark'],
    [{ 'tolm.theme': 'sepia' }, true, 'light'],
    [{}, false, 'dark'],
  ];
  for (const [storage, light, want] of cases) {
    const b = await loadBanner({ storage, light });
    assert.equal(b.doc.documentElement.getAttribute('data-theme'), want, JSON.stringify(storage));
  }
  const b = await loadBanner();
  b.win.localStorage.setItem('tolm.theme', 'light');
  b.win.dispatchEvent(new b.win.StorageEvent('storage', { key: 'tolm.theme' }));
  assert.equal(b.doc.documentElement.getAttribute('data-theme'), 'light');
  b.win.localStorage.removeItem('tolm.theme');
  b.media.light = true;
  b.media.listeners.forEach((fn) => fn());
  assert.equal(b.doc.documentElement.getAttribute('data-theme'), 'light');
});

test('the card: hidden until the next frame, named after the app, and a ring that drains', async () => {
  const b = await loadBanner();
  assert.equal(b.doc.title, 'Call detected');
  assert.equal(b.visible(), false);
  await b.clock.tick(20);
  assert.equal(b.visible(), true);
  const card = b.doc.getElementById('card');
  assert.equal(card.getAttribute('role'), 'alertdialog');
  assert.equal(b.doc.getElementById(card.getAttribute('aria-labelledby')).textContent, 'Call detected');
  assert.equal(b.item('never-for-app').textContent, 'Don’t ask for Zoom calls');
  const ring = () => b.doc.getElementById('cb-ring').getAttribute('stroke-dashoffset');
  for (const [p, want] of [[0.3333, '33.33'], [1.5, '100'], [-2, '0'], ['x', '0'], [0.125, '12.5']]) {
    await b.fire('call-banner-progress', { progress: p });
    assert.equal(ring(), want, String(p));
  }
  assert.equal(b.win.__callBanner.DURATION_MS, 10000);

  const cases = [
    [{ id: 'org.example.call', kind: 'call' }, 'Don’t ask for this app’s calls', false],
    [{ id: 'org.example.call', name: '  ' }, 'Don’t ask for this app’s calls', false],
    [{ id: '', name: 'Zoom' }, null, true],
    ['us.zoom.xos', null, true],
    [null, null, true],
  ];
  for (const [app, words, hidden] of cases) {
    const c = await loadBanner({ globals: { __TOLM_CALL_APP: app } });
    assert.equal(c.item('never-for-app').hidden, hidden, JSON.stringify(app));
    if (words) assert.equal(c.item('never-for-app').textContent, words);
  }
});

test('the speaker-names offer follows what the member and the operator said', async () => {
  const FUTURE = String(Date.parse('2026-07-31T00:00:00Z'));
  const PAST = String(Date.parse('2026-07-29T00:00:00Z'));
  // [app, storage, the label shown or null]
  const cases = [
    [ZOOM, {}, 'Name speakers from Zoom'],
    [{ ...ZOOM, id: 'US.ZOOM.XOS' }, {}, 'Name speakers from Zoom'],
    [TEAMS, {}, null],
    [TEAMS, { 'tolm.speakerNamesAllowed': '{"teams":true}' }, 'Name speakers from Teams'],
    [ZOOM, { 'tolm.speakerNamesAllowed': '{"teams":true}' }, null],
    [ZOOM, { 'tolm.speakerNamesAllowed': 'not json' }, 'Name speakers from Zoom'],
    [ZOOM, { 'tolm.speakerNamesAllowed': '"yes"' }, 'Name speakers from Zoom'],
    [ZOOM, { 'tolm.zoomSpeakerNamesSnoozedUntil': FUTURE }, null],
    [ZOOM, { 'tolm.zoomSpeakerNamesSnoozedUntil': PAST }, 'Name speakers from Zoom'],
    [ZOOM, { 'tolm.zoomSpeakerNames': '0' }, null],
    [ZOOM, { 'tolm.zoomSpeakerNames': '1' }, null],
    [ZOOM, { 'tolm.zoomSpeakerNames': '1', 'tolm.speakerNamesZoom': '0' }, 'Name speakers from Zoom'],
    [TEAMS, { 'tolm.speakerNamesAllowed': '{"teams":true}', 'tolm.zoomSpeakerNames': '1' }, 'Name speakers from Teams'],
    [TEAMS, { 'tolm.speakerNamesAllowed': '{"teams":true}', 'tolm.zoomSpeakerNames': '1', 'tolm.speakerNamesTeams': '1' }, null],
    [{ id: 'com.microsoft.teams', name: 'Teams' }, { 'tolm.speakerNamesAllowed': '{"teams":true}' }, null],
  ];
  for (const [app, storage, label] of cases) {
    const b = await loadBanner({ globals: { __TOLM_CALL_APP: app, __TOLM_CALL_BANNER_GEN: 1 }, storage });
    const names = b.doc.getElementById('cb-names');
    const what = app.id + ' ' + JSON.stringify(storage);
    assert.equal(names.hidden, label === null, what);
    assert.equal(b.doc.getElementById('cb-sub').hidden, label !== null, what);
    const described = b.doc.getElementById(b.doc.getElementById('card').getAttribute('aria-describedby')).textContent;
    assert.equal(described, label ?? 'Note-taking is available', what);
  }
  // Storage that throws: no offer, and nothing else breaks.
  const b = await loadBanner({ globals: {} });
  b.win.Storage.prototype.getItem = () => {
    throw new Error('denied');
  };
  b.win.eval('window.__TOLM_CALL_APP = null');
  await b.fire('call-banner-show', { call: ZOOM, gen: 2 });
  assert.equal(b.doc.getElementById('cb-names').hidden, true);
  assert.equal(b.doc.documentElement.getAttribute('data-theme'), 'dark');
});

test('one answer per show, closed at its own generation once sent and faded', async () => {
  const b = await loadBanner({ storage: {} });
  await b.clock.tick(20);
  b.doc.getElementById('cb-names-box').checked = true;
  await b.click('cb-take');
  await b.click('cb-take');
  await b.key('Escape');
  assert.deepEqual(b.answers(), [{ reason: 'take', id: 'us.zoom.xos', names: 'zoom' }]);
  assert.equal(b.visible(), false);
  await b.clock.tick(349);
  assert.deepEqual(b.calls('close_call_banner'), [], 'not before the card has faded');
  await b.clock.tick(1);
  assert.deepEqual(b.calls('close_call_banner'), [{ gen: 4 }]);

  // The names box counts only for a take, and only when ticked.
  const cases = [
    ['dismiss', true, { reason: 'dismiss', id: 'us.zoom.xos' }],
    ['take-private', true, { reason: 'take-private', id: 'us.zoom.xos', names: 'zoom' }],
    ['take', false, { reason: 'take', id: 'us.zoom.xos' }],
    ['remind-5m', true, { reason: 'remind-5m', id: 'us.zoom.xos' }],
  ];
  for (const [reason, ticked, want] of cases) {
    const c = await loadBanner();
    c.doc.getElementById('cb-names-box').checked = ticked;
    c.win.__callBanner.answer(reason);
    await flush();
    assert.deepEqual(c.answers(), [want], reason);
    assert.deepEqual(c.calls('call_banner_remind'), reason === 'remind-5m' ? [{ gen: 4 }] : [], reason);
  }

  // A generation that is not an integer is left out: the close then always closes.
  const loose = await loadBanner({ globals: { __TOLM_CALL_APP: null, __TOLM_CALL_BANNER_GEN: '4' } });
  await loose.key('Escape');
  assert.deepEqual(loose.answers(), [{ reason: 'dismiss', id: null }]);
  await loose.clock.tick(400);
  assert.deepEqual(loose.calls('close_call_banner'), [{}]);
});

test('the close waits for the answer to be sent, and a newer show keeps its banner', async () => {
  let release;
  const b = await loadBanner({ emit: () => new Promise((_r, reject) => (release = reject)) });
  await b.click('cb-close');
  await b.clock.tick(1000);
  assert.deepEqual(b.calls('close_call_banner'), [], 'the answer is still on its way');
  release(new Error('gone'));
  await flush();
  assert.deepEqual(b.calls('close_call_banner'), [{ gen: 4 }], 'a failed send still closes');

  const c = await loadBanner();
  await c.click('cb-close');
  await c.fire('call-banner-show', { call: TEAMS, gen: 5 });
  await c.clock.tick(1000);
  assert.deepEqual(c.calls('close_call_banner'), [], 'the exit of the earlier show leaves the new one');
  assert.equal(c.visible(), true);
  assert.equal(c.item('never-for-app').textContent, 'Don’t ask for Microsoft Teams calls');
  await c.fire('call-banner-expire');
  assert.deepEqual(c.answers().at(-1), { reason: 'timeout', id: 'com.microsoft.teams2' });
  await c.clock.tick(400);
  assert.deepEqual(c.calls('close_call_banner'), [{ gen: 5 }]);
  // While closing the ring stays where it was.
  await c.fire('call-banner-progress', { progress: 0.9 });
  assert.equal(c.doc.getElementById('cb-ring').getAttribute('stroke-dashoffset'), '0');
});

test('the menu: it grows the window, a click outside only closes it, Escape steps back', async () => {
  const b = await loadBanner();
  await b.click('cb-more');
  assert.equal(b.menuOpen(), true);
  assert.deepEqual(b.calls('call_banner_menu'), [{ open: true }]);
  assert.equal(b.doc.activeElement, b.item('take-private'), 'the first item has the focus');
  assert.deepEqual(b.calls('call_banner_hold'), [{ held: true }]);
  // Take notes and the close button only close the open menu.
  for (const id of ['cb-take', 'cb-close']) {
    await b.click(id);
    assert.equal(b.menuOpen(), false, id);
    assert.deepEqual(b.answers(), [], id);
    await b.click('cb-more');
  }
  await b.key('Escape');
  assert.equal(b.menuOpen(), false);
  assert.equal(b.doc.activeElement, b.doc.getElementById('cb-more'));
  assert.deepEqual(b.answers(), []);
  await b.fire('call-banner-menu-close');
  await b.click('cb-more');
  await b.click('cb-more');
  assert.equal(b.menuOpen(), false, 'the chevron toggles');
  assert.deepEqual(b.calls('call_banner_menu').map((a) => a.open), [true, false, true, false, true, false, true, false]);
  await b.key('Escape');
  assert.deepEqual(b.answers(), [{ reason: 'dismiss', id: 'us.zoom.xos' }]);

  for (const action of ['take-private', 'remind-5m', 'never-for-app', 'settings']) {
    const c = await loadBanner();
    await c.click('cb-more');
    await c.click(c.item(action));
    assert.deepEqual(c.answers(), [{ reason: action, id: 'us.zoom.xos' }], action);
    assert.equal(c.menuOpen(), false, action);
    assert.deepEqual(c.calls('call_banner_menu').at(-1), { open: false }, action);
  }
});

test('focus entering and leaving the card holds and releases the native clock', async () => {
  const b = await loadBanner();
  b.doc.getElementById('cb-take').focus();
  b.doc.getElementById('cb-close').focus();
  assert.deepEqual(b.calls('call_banner_hold'), [{ held: true }], 'moving inside the card is no change');
  b.doc.getElementById('cb-close').blur();
  assert.deepEqual(b.calls('call_banner_hold'), [{ held: true }, { held: false }]);
});

test('without the bridge the banner still answers nothing twice and hides', async () => {
  const b = await loadBanner({ bridge: false });
  await b.clock.tick(20);
  await b.click('cb-more');
  assert.equal(b.menuOpen(), true);
  await b.click(b.item('settings'));
  assert.equal(b.visible(), false);
  await b.clock.tick(400);
  assert.equal(b.win.document.documentElement.getAttribute('data-theme'), 'dark');
});

test('with reduced motion the card leaves at once', async () => {
  const b = await loadBanner({ reduced: true });
  await b.click('cb-close');
  await b.clock.tick(0);
  assert.deepEqual(b.calls('close_call_banner'), [{ gen: 4 }]);
});
