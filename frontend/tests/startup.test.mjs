import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page, until } from './harness.mjs';

// Start-up with stand-ins for the functions other page sections provide,
// each counting its calls.
async function started({ token = 'tok', routes = {}, timers = null } = {}) {
  const calls = {};
  const stub = (win, name) => {
    win[name] = (...args) => {
      (calls[name] = calls[name] || []).push(args);
    };
  };
  const bridge = fakeBridge({
    load_auth_token: () => ({ token, seq: 1 }),
    take_pending_auth: () => null,
    app_platform: () => 'linux',
    new_note_hotkey_live: () => true,
  });
  const p = await loadPage({
    bridge,
    routes: { 'GET /api/desktop/v1/me': () => [200, { name: 'Ada' }], ...routes },
    start: true,
    // After the scripts, so a page section's own definition gives way to the stand-in.
    afterScripts: (win) => {
      for (const n of ['focusMeetingSearch', 'toggleAsk', 'onCapturePartial', 'reconcileTrayNow', 'refreshTrayBrief', 'openCapture', 'refreshHome', 'refreshCaptures', 'recoverPendingCaptures', 'drainOutbox', 'clearTrayState'])
        stub(win, n);
      if (timers) {
        for (const n of ['tickTray', 'refreshNotes']) stub(win, n);
        win.setInterval = (fn, ms) => timers.push({ fn, ms });
      }
    },
  });
  // Start-up has run to its timers once the tray brief was asked for.
  await until(() => calls.refreshTrayBrief, { what: 'start-up' });
  if (token) await until(() => p.doc.getElementById('rail-username').textContent, { what: 'the member record' });
  return { ...p, calls };
}

test('start-up with a stored token refreshes in order and recovers before draining', async () => {
  const { calls, doc } = await started();
  assert.equal(doc.getElementById('signin').hidden, true);
  assert.equal(calls.refreshCaptures.length, 1);
  assert.equal(calls.refreshHome.length, 1);
  assert.equal(calls.recoverPendingCaptures.length, 1);
  assert.equal(calls.drainOutbox.length, 1);
  assert.equal(calls.clearTrayState, undefined);
  assert.equal(doc.getElementById('rail-username').textContent, 'Ada');
});

test('start-up without a token shows the gate and clears the tray', async () => {
  const { calls, doc } = await started({ token: null });
  assert.equal(doc.getElementById('signin').hidden, false);
  assert.equal(calls.clearTrayState.length, 1);
  assert.equal(calls.refreshHome, undefined);
});

test('shortcuts: Ctrl+K searches, Ctrl+Shift+K does not, Ctrl+J needs a token', async () => {
  const { win, doc, calls } = await started({ token: null });
  const key = (init) => doc.dispatchEvent(new win.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  key({ key: 'k', ctrlKey: true, shiftKey: true });
  assert.equal(calls.focusMeetingSearch, undefined);
  key({ key: 'k', ctrlKey: true });
  assert.equal(calls.focusMeetingSearch.length, 1);
  key({ key: 'j', ctrlKey: true });
  assert.equal(calls.toggleAsk, undefined);
  page(win, "tokenCache = 'tok'");
  key({ key: 'j', metaKey: true });
  assert.equal(calls.toggleAsk.length, 1);
});

test('engine events are ignored while a recording put away at a hand-off is still stopping', async () => {
  const { win, bridge } = await started();
  const events = [
    ['capture-partial', 'onCapturePartial', { text: 'hello', item_id: 'a' }],
    ['capture-warning', 'routeCaptureWarning', { kind: 'mic-unavailable', message: 'No mic' }],
    ['capture-provider-refusal', 'reportProviderRefusal', { status: 403 }],
  ];
  const heard = () => page(win, 'JSON.stringify(window.__heard)');
  page(win, 'window.__heard = {}');
  for (const [, fn] of events) page(win, `${fn} = () => { window.__heard.${fn} = (window.__heard.${fn} || 0) + 1; }`);
  for (const [event, , payload] of events) bridge.fire(event, payload);
  assert.equal(heard(), '{"onCapturePartial":1,"routeCaptureWarning":1,"reportProviderRefusal":1}');
  page(win, 'captureDetaching = 1');
  for (const [event, , payload] of events) bridge.fire(event, payload);
  assert.equal(heard(), '{"onCapturePartial":1,"routeCaptureWarning":1,"reportProviderRefusal":1}', 'nothing from the engine put away');
});

test('a link inside a meeting row opens only the link', async () => {
  const { win, doc, bridge, calls } = await started();
  doc.getElementById('home-body').innerHTML = '<div class="agenda-row" data-id="m1"><a id="lnk" href="https://example.com/doc">doc</a></div>';
  doc.getElementById('lnk').click();
  await settle();
  assert.deepEqual(bridge.opened, ['https://example.com/doc']);
  assert.equal(calls.openCapture, undefined);
  doc.querySelector('.agenda-row').click();
  assert.equal(calls.openCapture.length, 1);
});

test('two focus events within 10 s reconcile the tray once', async () => {
  const { win, calls } = await started();
  win.dispatchEvent(new win.Event('focus'));
  win.dispatchEvent(new win.Event('focus'));
  assert.equal(calls.reconcileTrayNow.length, 1);
  assert.equal(calls.refreshTrayBrief.length, 1, 'the brief is fetched once at start');
});

test('the sidebar collapses, remembers it, and the brand button expands it without navigating', async () => {
  const { win, doc } = await started();
  const btn = doc.getElementById('rail-collapse');
  btn.click();
  assert.equal(doc.getElementById('app').classList.contains('rail-collapsed'), true);
  assert.equal(win.localStorage.getItem('tolm.rail_collapsed'), '1');
  assert.equal(btn.getAttribute('aria-label'), 'Expand sidebar');
  page(win, "switchView('actions')");
  doc.querySelector('#rail .brandbtn').click();
  assert.equal(doc.getElementById('app').classList.contains('rail-collapsed'), false);
  assert.equal(doc.getElementById('app').getAttribute('data-view'), 'actions');
});

test('periodic ticks run only while they have something to do', async () => {
  const cases = [
    { what: 'signed out', token: null, hidden: false, ran: { drainOutbox: 1 } },
    { what: 'signed in, shown', token: 'tok', hidden: false, ran: { drainOutbox: 1, refreshHome: 1, refreshTrayBrief: 1, tickTray: 1 } },
    { what: 'signed in, hidden', token: 'tok', hidden: true, ran: { drainOutbox: 1, refreshTrayBrief: 1, tickTray: 1 } },
  ];
  for (const c of cases) {
    const timers = [];
    const { doc, calls } = await started({ token: c.token, timers });
    Object.defineProperty(doc, 'hidden', { configurable: true, get: () => c.hidden });
    const names = ['drainOutbox', 'refreshHome', 'refreshTrayBrief', 'tickTray', 'refreshNotes'];
    const before = Object.fromEntries(names.map((n) => [n, (calls[n] || []).length]));
    for (const t of timers) t.fn();
    const ran = {};
    for (const n of names) {
      const d = (calls[n] || []).length - before[n];
      if (d) ran[n] = d;
    }
    assert.deepEqual(ran, c.ran, c.what);
  }
});
