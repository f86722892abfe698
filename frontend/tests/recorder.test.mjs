// The recorder pill's page in jsdom, with a fake bridge and a fake clock: the
// pill draws what it is told, opens one card at a time and hands answers back.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fakeBridge, flush, installClock, openWindowPage, page, plain } from './harness.mjs';

// Loads recorder.html as the pill window would, with the start-up globals.
async function loadPill({ globals = {}, storage = {}, handlers = {}, resize } = {}) {
  const { win, run } = await openWindowPage('recorder.html', { storage });
  const clock = installClock(win, 1_800_000_000_000);
  const emitted = [];
  const sizes = [];
  const bridge = fakeBridge({
    app_platform: () => 'linux',
    set_recorder_size: (a) => {
      sizes.push(a.size);
      return resize ? resize(a) : null;
    },
    set_recorder_indicator: () => null,
    recorder_prompt_answered: () => null,
    focus_main_window: () => null,
    open_sound_input_settings: () => null,
    ...handlers,
  });
  bridge.emit = (event, payload) => {
    emitted.push({ event, payload: plain(payload) });
    return Promise.resolve(null);
  };
  let drags = 0;
  bridge.window = { startDragging: () => (drags++, Promise.resolve(null)) };
  win.__TOLM__ = bridge;
  win.matchMedia = () => ({ matches: false, addEventListener() {} });
  Object.assign(win, globals);
  await run();
  const doc = win.document;
  const body = doc.body;
  return {
    win,
    doc,
    bridge,
    clock,
    emitted,
    sizes,
    drags: () => drags,
    calls: (cmd) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => ({ cmd: c.cmd, args: plain(c.args) })),
    fire: async (event, payload) => {
      bridge.fire(event, payload);
      await flush();
    },
    has: (cls) => body.classList.contains(cls),
    text: (id) => doc.getElementById(id).textContent,
    lines: () => Array.from(doc.querySelectorAll('#lines .line'), (l) => ({ who: l.querySelector('.who')?.textContent ?? null, said: l.querySelector('.said').firstChild.textContent, me: l.classList.contains('me'), old: l.classList.contains('is-old'), partial: l.classList.contains('partial') })),
    mouse: async (id, type, init = {}) => {
      doc.getElementById(id).dispatchEvent(new win.MouseEvent(type, { bubbles: type !== 'mouseenter' && type !== 'mouseleave', button: 0, ...init }));
      await flush();
    },
    click: async (id) => {
      doc.getElementById(id).click();
      await flush();
    },
  };
}

const SYNC = { startedAt: 1_799_999_000_000, pausedMs: 0, pausedAt: 0, transport: 'live', alert: null };
const NO_AUDIO = { kind: 'no-audio', title: 'No audio from your mic', body: 'Check it is not muted.', id: 7 };

test('announces itself once every listener it needs is in place', async () => {
  const p = await loadPill();
  const ready = p.emitted.filter((e) => e.event === 'recorder-ready');
  assert.equal(ready.length, 1);
  assert.deepEqual(ready[0].payload, {});
  for (const e of ['recorder-sync', 'capture-shared-screen', 'capture-state', 'capture-partial', 'capture-partial-delta', 'capture-partial-retired', 'recorder-transcript', 'recorder-switch', 'recorder-hover', 'recorder-prompt', 'capture-level'])
    assert.ok(p.bridge.listening(e), e);
  assert.equal(p.doc.documentElement.getAttribute('data-platform'), 'linux');
});

test('live transcript: finals replace the partial of their segment, three lines show', async () => {
  const p = await loadPill();
  await p.fire('recorder-sync', SYNC);
  await p.fire('recorder-hover', { inside: true });
  assert.ok(p.has('is-open'));
  assert.equal(p.doc.querySelector('#lines .empty').textContent, "Listening. What's said shows up here.");
  await p.fire('capture-partial-delta', { item_id: 'a', speaker: 'them:Ana', delta: 'Hello' });
  await p.fire('capture-partial-delta', { item_id: 'a', speaker: 'them:Ana', delta: ' there' });
  assert.deepEqual(p.lines(), [{ who: 'Ana', said: 'Hello there', me: false, old: false, partial: true }]);
  // A final for another segment leaves the partial line under it.
  await p.fire('capture-partial', { item_id: 'b', speaker: 'ME', text: ' Hi all ' });
  assert.deepEqual(p.lines().map((l) => [l.said, l.me, l.partial]), [['Hi all', true, false], ['Hello there', false, true]]);
  // Its own final replaces it.
  await p.fire('capture-partial', { item_id: 'a', speaker: 'them:Ana', text: 'Hello there.' });
  await p.fire('capture-partial', { item_id: 'c', speaker: 'them:', text: 'Morning' });
  await p.fire('capture-partial', { item_id: 'd', speaker: 'them:', text: 'Shall we start?' });
  assert.deepEqual(p.lines(), [
    { who: 'Ana', said: 'Hello there.', me: false, old: true, partial: false },
    { who: 'Them', said: 'Morning', me: false, old: false, partial: false },
    { who: null, said: 'Shall we start?', me: false, old: false, partial: false },
  ]);
  await p.fire('capture-partial', { item_id: 'e', speaker: 'them', text: '   ' });
  assert.equal(p.lines().length, 3);
  // A dropped connection drops the partial; retiring does too.
  await p.fire('capture-partial-delta', { item_id: 'f', speaker: 'Bo', delta: 'so' });
  await p.fire('capture-state', { state: 'reconnecting' });
  assert.equal(p.lines().some((l) => l.partial), false);
  assert.ok(p.has('is-held'));
  await p.fire('capture-partial-delta', { item_id: 'g', speaker: 'Bo', delta: 'so' });
  await p.fire('capture-partial-retired', { item_id: 'g' });
  assert.equal(p.lines().some((l) => l.partial), false);
  // The main window's backlog replaces the finals; a missing list empties them.
  await p.fire('recorder-transcript', { lines: Array.from({ length: 80 }, (_, i) => ({ speaker: 'me', text: 'line ' + i })) });
  assert.equal(page(p.win, 'finals.length'), 60);
  assert.equal(p.lines()[2].said, 'line 79');
  await p.fire('recorder-transcript', {});
  assert.ok(p.doc.querySelector('#lines .empty'));

  // A closed card is not redrawn for every word; opening shows the latest.
  await p.fire('recorder-hover', { inside: false });
  await p.fire('capture-partial', { item_id: 'h', speaker: 'me', text: 'While it was closed' });
  assert.ok(p.doc.querySelector('#lines .empty'));
  await p.fire('recorder-hover', { inside: true });
  assert.deepEqual(p.lines().map((l) => l.said), ['While it was closed']);
});

test('labels follow the alert, then the pause, then the transport', async () => {
  const p = await loadPill();
  const label = () => p.doc.getElementById('pill').getAttribute('title');
  const cases = [
    [{ transport: 'live' }, 'tolm is listening · open notes'],
    [{ transport: 'something new' }, 'tolm is listening · open notes'],
    [{ transport: 'reconnecting' }, 'Reconnecting · still recording · open notes'],
    [{ transport: 'offline' }, 'Offline · still recording · open notes'],
    [{ transport: 'unavailable' }, 'Transcription unavailable · still recording · open notes'],
    [{ transport: 'lost' }, 'Not recording · open notes'],
    [{ transport: 'lost', pausedAt: 5 }, 'Paused · open notes'],
    [{ pausedAt: 5, alert: { kind: 'no-audio', title: 't', body: 'b', nudge: false } }, 'No audio · click for details'],
    [{ alert: { kind: 'error', title: 't', body: 'b', nudge: false } }, 'Transcript stopped · click for details'],
    [{ alert: { kind: 'weird', title: 't' } }, 'tolm is listening · open notes'],
    [{ screenReading: true }, 'tolm is listening · reading the shared screen · open notes'],
    [{ screenReading: true, alert: { kind: 'error', title: 't', body: 'b', nudge: false } }, 'Transcript stopped · reading the shared screen · click for details'],
  ];
  for (const [sync, want] of cases) {
    await p.fire('recorder-sync', { ...SYNC, pausedAt: 0, screenReading: false, ...sync });
    assert.equal(label(), want, JSON.stringify(sync));
    assert.equal(p.doc.getElementById('mark').getAttribute('aria-label'), want);
  }
  assert.ok(p.has('is-alert'));
  assert.ok(p.has('is-screen'));
  assert.ok(p.has('is-held') === false);
});

test('cards open only once the window has grown, and close 250 ms after the pointer leaves', async () => {
  let answer;
  const p = await loadPill({ resize: () => new Promise((r) => (answer = r)) });
  await p.fire('recorder-sync', SYNC);
  await p.mouse('pill', 'mouseenter');
  assert.deepEqual(p.sizes, ['transcript']);
  assert.equal(p.has('is-open'), false);
  answer(null);
  await p.clock.tick(0);
  assert.ok(p.has('is-open'));
  // The capsule's tooltip would cover the card it opened.
  assert.equal(p.doc.getElementById('pill').getAttribute('title'), null);
  assert.equal(p.doc.getElementById('mark').getAttribute('aria-label'), 'tolm is listening · open notes');
  await p.mouse('pill', 'mouseleave');
  await p.clock.tick(200);
  await p.mouse('card', 'mouseenter'); // onto the card: the close is off
  await p.clock.tick(300);
  assert.ok(p.has('is-open'));
  await p.mouse('card', 'mouseleave');
  await p.clock.tick(249);
  assert.ok(p.has('is-open'));
  await p.clock.tick(1);
  assert.equal(p.has('is-open'), false);
  assert.equal(p.sizes.at(-1), 'pill');
  assert.equal(p.doc.getElementById('pill').getAttribute('title'), 'tolm is listening · open notes');

  // The native watch drives hover where the page gets no pointer events.
  p.sizes.length = 0;
  await p.fire('recorder-hover', { inside: true });
  answer(null);
  await p.clock.tick(0);
  assert.ok(p.has('is-open'));
  await p.fire('recorder-hover', { inside: false });
  assert.equal(p.has('is-open'), false);
  assert.deepEqual(p.sizes, ['transcript', 'pill']);

  // A card closed before its resize answered never shows.
  await p.fire('recorder-hover', { inside: true });
  await p.fire('recorder-hover', { inside: false });
  answer(null);
  await p.clock.tick(0);
  assert.equal(p.has('is-open'), false);
});

test('an alert: hovering opens nothing, a click opens the toast and a second closes it', async () => {
  const p = await loadPill();
  await p.fire('recorder-sync', { ...SYNC, alert: { ...NO_AUDIO, nudge: false } });
  assert.ok(p.has('is-alert'));
  await p.mouse('pill', 'mouseenter');
  await p.fire('recorder-hover', { inside: true });
  assert.equal(p.has('is-open'), false);
  assert.deepEqual(p.sizes, []);
  await p.click('mark');
  assert.ok(p.has('is-toast'));
  assert.equal(p.doc.getElementById('pill').getAttribute('title'), null);
  assert.equal(p.text('toast-title'), 'No audio from your mic');
  assert.equal(p.doc.getElementById('toast-mic').hidden, false);
  await p.click('toast-mic');
  assert.equal(p.calls('open_sound_input_settings').length, 1);
  await p.click('mark');
  assert.equal(p.has('is-toast'), false);
  assert.equal(p.doc.getElementById('pill').getAttribute('title'), 'No audio · click for details');
  assert.deepEqual(p.sizes, ['prompt', 'pill']);
  assert.equal(p.calls('focus_main_window').length, 0);

  // No mic advice for errors or when the alert says so; Escape closes.
  await p.fire('recorder-sync', { ...SYNC, alert: { kind: 'error', title: 'Transcript stopped', body: 'x', id: 8, nudge: false } });
  await p.click('mark');
  assert.equal(p.doc.getElementById('toast-mic').hidden, true);
  p.doc.dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await p.clock.tick(0);
  assert.equal(p.has('is-toast'), false);
  // Without an alert a click brings the main window forward.
  await p.fire('recorder-sync', { ...SYNC, alert: null });
  await p.click('mark');
  assert.equal(p.calls('focus_main_window').length, 1);
});

test('an alert opens its toast by itself once per recording, even in a new pill', async () => {
  const p = await loadPill();
  await p.fire('recorder-sync', { ...SYNC, alert: NO_AUDIO });
  assert.ok(p.has('is-toast'));
  const stored = JSON.parse(p.win.localStorage.getItem('tolm.recorder.alertShown'));
  assert.deepEqual(stored, { startedAt: SYNC.startedAt, ids: [7] });
  await p.click('toast-close');
  await p.fire('recorder-sync', { ...SYNC, alert: NO_AUDIO });
  assert.equal(p.has('is-toast'), false);

  // The pill closed and came back: the same alert stays quiet, a new one opens.
  const again = await loadPill({ storage: { 'tolm.recorder.alertShown': JSON.stringify(stored) } });
  await again.fire('recorder-sync', { ...SYNC, alert: NO_AUDIO });
  assert.equal(again.has('is-toast'), false);
  await again.fire('recorder-sync', { ...SYNC, alert: { ...NO_AUDIO, id: 9 } });
  assert.ok(again.has('is-toast'));
  // A later recording starts afresh.
  const later = await loadPill({ storage: { 'tolm.recorder.alertShown': JSON.stringify(stored) } });
  await later.fire('recorder-sync', { ...SYNC, startedAt: SYNC.startedAt + 1, alert: NO_AUDIO });
  assert.ok(later.has('is-toast'));
  // Junk in storage reads as nothing shown; no id or nudge false never opens.
  const junk = await loadPill({ storage: { 'tolm.recorder.alertShown': '{nope' } });
  await junk.fire('recorder-sync', { ...SYNC, alert: { ...NO_AUDIO, id: 0 } });
  await junk.fire('recorder-sync', { ...SYNC, alert: { ...NO_AUDIO, nudge: false } });
  assert.equal(junk.has('is-toast'), false);
  assert.ok(junk.has('is-alert'));
  // An alert that goes away closes the toast.
  await junk.fire('recorder-sync', { ...SYNC, alert: { ...NO_AUDIO, id: 3 } });
  assert.ok(junk.has('is-toast'));
  await junk.fire('recorder-sync', { ...SYNC, alert: null });
  assert.equal(junk.has('is-toast'), false);
});

test('a countdown replaces the toast, and its end lets a new alert open', async () => {
  const p = await loadPill();
  await p.fire('recorder-sync', { ...SYNC, alert: NO_AUDIO });
  assert.ok(p.has('is-toast'));
  const deadline = p.clock.now() + 30_000;
  await p.fire('recorder-switch', { id: 4, kind: 'finish', ended: false, title: ' ', deadline });
  assert.equal(p.has('is-toast'), false);
  assert.ok(p.has('is-switch') && p.has('is-open'));
  assert.equal(p.text('sw-title'), 'Still recording?');
  assert.equal(p.text('sw-now'), 'Finish now');
  assert.equal(p.text('sw-keep'), 'Keep recording');
  assert.equal(p.text('sw-sub'), 'Nothing said for 15 minutes · finishing your notes in 30s');
  await p.clock.tick(1000);
  assert.equal(p.text('sw-sub'), 'Nothing said for 15 minutes · finishing your notes in 29s');
  // Leaving the pointer does not fold a countdown; its buttons answer.
  await p.mouse('card', 'mouseleave');
  await p.fire('recorder-hover', { inside: false });
  await p.clock.tick(500);
  assert.ok(p.has('is-open'));
  await p.click('sw-keep');
  assert.deepEqual(p.emitted.at(-1), { event: 'call-end-keep', payload: { id: 4, from: 'pill' } });
  await p.clock.tick(30_000);
  assert.equal(p.text('sw-sub'), 'Finishing your notes…');

  const table = [
    [{ id: 5, kind: 'finish', ended: true, deadline: p.clock.now() + 9500 }, 'Call ended', 'Finishing your notes in 10s'],
    [{ id: 6, kind: 'switch', title: ' Design review ', deadline: p.clock.now() + 5000 }, 'Moved to Design review?', 'Switching your notes in 5s'],
    [{ id: 7, kind: 'other', deadline: p.clock.now() - 1 }, 'Moved to your next meeting?', 'Switching your notes…'],
    [{ id: 8, kind: 'switch', confirm: true, deadline: p.clock.now() + 5000 }, 'Moved to your next meeting?', 'Switch your notes only if you moved'],
  ];
  for (const [offer, title, sub] of table) {
    await p.fire('recorder-switch', offer);
    assert.equal(p.text('sw-title'), title);
    assert.equal(p.text('sw-sub'), sub);
  }
  await p.click('sw-now');
  assert.deepEqual(p.emitted.at(-1), { event: 'call-switch-now', payload: { id: 8, from: 'pill' } });

  // A new alert arrived under the countdown: it opens when the countdown goes.
  await p.fire('recorder-sync', { ...SYNC, alert: { ...NO_AUDIO, id: 12 } });
  assert.equal(p.has('is-toast'), false);
  await p.fire('recorder-switch', null);
  assert.equal(p.has('is-switch'), false);
  assert.ok(p.has('is-toast'));
  // A countdown without a positive id counts as none.
  await p.fire('recorder-switch', { id: 0, kind: 'finish' });
  assert.equal(p.has('is-switch'), false);
});

test('prompt mode: the question, its answers and its timers', async () => {
  const ask = { question: 'Record on this Mac too?', sub: 'The notetaker is joining', take: 'Record', key: 'm1:2' };
  const p = await loadPill({ globals: { __TOLM_RECORDER_MODE: 'prompt', __TOLM_RECORD_ASK: ask } });
  assert.ok(p.has('is-prompt'));
  await p.clock.tick(0);
  assert.ok(p.has('is-open'));
  assert.deepEqual(p.sizes, ['prompt']);
  assert.equal(p.text('q-title'), 'Record on this computer too?');
  assert.equal(p.text('q-take'), 'Record');
  assert.equal(p.doc.getElementById('q-more').hidden, true);
  assert.equal(p.doc.getElementById('pill').getAttribute('title'), 'Looks like you’re in a call — take notes?');
  assert.equal(p.doc.getElementById('mark').getAttribute('aria-label'), 'Open tolm');
  // Folds after 10 s unless the pointer is over it, gives up after 60 s.
  await p.clock.tick(10_000);
  assert.equal(p.has('is-open'), false);
  assert.equal(p.calls('set_recorder_indicator').length, 0);
  await p.clock.tick(50_000);
  assert.deepEqual(p.calls('set_recorder_indicator').map((c) => c.args), [{ visible: false }]);

  // Take notes: the key goes back; 10 s without a capture brings the main window.
  const q = await loadPill({ globals: { __TOLM_RECORDER_MODE: 'prompt', __TOLM_RECORD_ASK: ask } });
  await q.click('record');
  assert.deepEqual(q.emitted.at(-1), { event: 'call-take-notes', payload: { ask: 'm1:2' } });
  assert.equal(q.has('is-prompt'), false);
  assert.equal(q.calls('recorder_prompt_answered').length, 1);
  await q.clock.tick(10_000);
  assert.equal(q.calls('focus_main_window').length, 1);
  await q.clock.tick(60_000);
  assert.equal(q.calls('set_recorder_indicator').length, 0); // the timers stood down

  // A question without a key sends an empty object; a start makes it a pill.
  const r = await loadPill({ globals: { __TOLM_RECORDER_MODE: 'prompt', __TOLM_RECORD_ASK: { ...ask, key: '' } } });
  await r.click('q-take');
  assert.deepEqual(r.emitted.at(-1), { event: 'call-take-notes', payload: {} });
  await r.fire('recorder-sync', SYNC);
  await r.clock.tick(10_000);
  assert.equal(r.calls('focus_main_window').length, 0);

  // A start elsewhere turns the question into the recording pill unanswered.
  const s = await loadPill({ globals: { __TOLM_RECORDER_MODE: 'prompt', __TOLM_RECORD_ASK: ask } });
  await s.fire('recorder-sync', SYNC);
  assert.equal(s.has('is-prompt'), false);
  assert.equal(s.calls('recorder_prompt_answered').length, 1);
  assert.equal(s.emitted.filter((e) => e.event === 'call-take-notes').length, 0);
  // A recording pill never goes back to prompt mode.
  await s.fire('recorder-prompt', { question: 'Again?', sub: '', take: 'Go', key: '' });
  assert.equal(s.has('is-prompt'), false);
});

test('prompt mode: a re-ask, Not now and the call question', async () => {
  const p = await loadPill({ globals: { __TOLM_RECORDER_MODE: 'prompt', __TOLM_RECORD_ASK: { question: 'First?', sub: '', take: '', key: '' } } });
  assert.equal(p.text('q-take'), 'Take notes');
  await p.fire('recorder-prompt', { question: 'Second?', sub: 'now', take: 'Go', key: 'k' });
  assert.equal(p.text('q-title'), 'Second?');
  await p.click('q-not-now');
  assert.deepEqual(p.emitted.at(-1), { event: 'call-not-now', payload: {} });
  assert.equal(p.calls('set_recorder_indicator').length, 1);

  const c = await loadPill({ globals: { __TOLM_RECORDER_MODE: 'prompt', __TOLM_CALL_APP: { id: 'us.zoom.xos', name: 'Zoom', kind: 'call' } } });
  assert.equal(c.text('q-title'), 'Looks like you’re on a Zoom call');
  assert.equal(c.text('q-sub'), 'Take notes on it with tolm?');
  assert.equal(c.text('q-mute'), 'Don’t ask for Zoom');
  assert.equal(c.doc.getElementById('q-mute').hidden, false);
  await c.click('q-mute');
  assert.deepEqual(c.emitted.at(-1), { event: 'call-mute-app', payload: { id: 'us.zoom.xos' } });
  await c.click('q-stop-detecting');
  assert.deepEqual(c.emitted.at(-1), { event: 'call-stop-detecting', payload: {} });
  for (const [app, title] of [
    [{ name: 'Slack', kind: 'huddle' }, 'Looks like you’re in a Slack huddle'],
    [{ name: 'Firefox', kind: 'browser' }, 'Looks like you’re in a call in Firefox'],
    [{ name: 'Teams' }, 'Looks like you’re in a Teams call'],
  ]) {
    await c.fire('recorder-prompt', app);
    assert.equal(c.text('q-title'), title);
    assert.equal(c.doc.getElementById('q-mute').hidden, true);
  }
});

// The main window's own stop may close the pill before the event's answer
// comes back: the request to come forward must not wait for that answer,
// and must leave after the event, since it closes the pill.
test('Stop sends the event, then asks the main window forward without waiting for an answer', async () => {
  const p = await loadPill();
  const order = [];
  p.bridge.emit = (event, payload) => {
    p.emitted.push({ event, payload: plain(payload) });
    order.push('emit ' + event);
    return new Promise(() => {}); // the pill closes before any answer
  };
  const invoke = p.bridge.invoke;
  p.bridge.invoke = (cmd, args) => {
    if (cmd === 'focus_main_window') order.push('invoke ' + cmd);
    return invoke(cmd, args);
  };
  await p.fire('recorder-sync', SYNC);
  await p.click('tx-stop');
  assert.deepEqual(order, ['emit recorder-stop-requested', 'invoke focus_main_window']);
  assert.equal(p.calls('focus_main_window').length, 1);
  assert.equal(p.doc.getElementById('tx-stop').getAttribute('aria-label'), 'Stop and summarise');
});

test('dragging the capsule moves the window and is not a click', async () => {
  const p = await loadPill();
  await p.mouse('mark', 'mousedown', { screenX: 100, screenY: 100 });
  p.win.dispatchEvent(new p.win.MouseEvent('mousemove', { screenX: 102, screenY: 103 }));
  assert.equal(p.drags(), 0);
  p.win.dispatchEvent(new p.win.MouseEvent('mousemove', { screenX: 100, screenY: 96 }));
  assert.equal(p.drags(), 1);
  await p.click('mark');
  assert.equal(p.calls('focus_main_window').length, 0);
  await p.click('mark');
  assert.equal(p.calls('focus_main_window').length, 1);
});

test('the level meter and the theme', async () => {
  const p = await loadPill({ storage: { 'tolm.theme': 'light' } });
  assert.equal(p.doc.documentElement.getAttribute('data-theme'), 'light');
  for (const [level, strength] of [[0, '55%'], [1, '100%'], [2, '100%'], [-1, '55%'], [0.5, '77.5%'], [0.51, '77.5%'], ['x', '55%']]) {
    await p.fire('capture-level', level);
    const bars = p.doc.getElementById('bars');
    assert.equal(bars.style.getPropertyValue('--level'), strength);
    assert.equal(bars.style.opacity, '', 'the group itself stays opaque');
  }
  // The bars step with the levels that carry sound, a step apart, on a
  // one-second rhythm, and rest 1.5 s after the sound stops.
  const q = await loadPill();
  const bars = () => Array.from(q.doc.querySelectorAll('#bars span'), (b) => b.style.transform);
  assert.ok(q.has('is-quiet'));
  await q.fire('capture-level', 0.02);
  assert.ok(q.has('is-quiet'));
  assert.deepEqual(bars(), ['', '', '']);
  await q.fire('capture-level', 0.3); // the clock stands on a whole second: step 0
  assert.equal(q.has('is-quiet'), false);
  assert.deepEqual(bars(), ['scaleY(0.35)', 'scaleY(0.57)', 'scaleY(0.78)']);
  await q.clock.tick(500);
  await q.fire('capture-level', 0.4); // half a second on: step 3
  assert.deepEqual(bars(), ['scaleY(1)', 'scaleY(0.78)', 'scaleY(0.57)']);
  await q.clock.tick(1400);
  await q.fire('capture-level', 0);
  assert.equal(q.has('is-quiet'), false);
  assert.deepEqual(bars(), ['scaleY(1)', 'scaleY(0.78)', 'scaleY(0.57)'], 'silence moves nothing');
  await q.clock.tick(100);
  assert.ok(q.has('is-quiet'));
  assert.deepEqual(bars(), ['', '', '']);
  const d = await loadPill({ storage: { 'tolm.theme': 'nope' } });
  assert.equal(d.doc.documentElement.getAttribute('data-theme'), 'dark');
});
