import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, page } from './harness.mjs';

async function agendaPage() {
  const ok = () => null;
  const bridge = fakeBridge({ set_tray_agenda: ok, set_meeting_reminders: ok, set_tray_title: ok, clear_record_ask: ok, set_recorder_indicator: ok, ask_about_call_in_progress: ok });
  const loaded = await loadPage({ bridge, storage: { 'tolm.token': 'tok' } });
  page(loaded.win, "tokenCache = 'tok'");
  return loaded;
}

const seen = (win) => JSON.parse(page(win, 'JSON.stringify([...callSwitchSeen])'));
const meeting = (i, extra = {}) => ({ id: 'm' + i, title: 'M' + i, starts_at: '2026-07-30T10:00:00Z', ends_at: '2026-07-30T10:30:00Z', conference_url: 'https://zoom.us/j/' + i, ...extra });

test('every agenda push is remembered: re-listing makes a meeting newest and only the 200 newest stay', async () => {
  const { win } = await agendaPage();
  page(win, `pushTrayAgenda(${JSON.stringify(Array.from({ length: 150 }, (_, i) => meeting(i)))})`);
  // m0 listed again with new times moves to the newest end and is kept.
  page(win, `pushTrayAgenda(${JSON.stringify([meeting(0, { ends_at: '2026-07-30T11:00:00Z' }), ...Array.from({ length: 60 }, (_, i) => meeting(150 + i))])})`);
  const list = seen(win);
  assert.equal(list.length, 200);
  const ids = list.map(([id]) => id);
  assert.deepEqual(ids.slice(0, 2), ['m11', 'm12'], 'm1..m10 went first');
  assert.equal(ids.indexOf('m0'), 139, 'after the first listing’s survivors, before the rest of its own push');
  assert.deepEqual(list[139][1], { starts_at: '2026-07-30T10:00:00Z', ends_at: '2026-07-30T11:00:00Z', conference_url: 'https://zoom.us/j/0' });
  // A meeting the agenda dropped (it ended) keeps its times.
  page(win, 'pushTrayAgenda([])');
  assert.equal(seen(win).length, 200);
  // Rows without an id are skipped; missing times are kept as null.
  page(win, `pushTrayAgenda(${JSON.stringify([{ title: 'no id' }, { id: 7 }])})`);
  assert.deepEqual(seen(win).at(-1), ['7', { starts_at: null, ends_at: null, conference_url: null }]);
});

test('a member change forgets the remembered times', async () => {
  const { win } = await agendaPage();
  page(win, `pushTrayAgenda(${JSON.stringify([meeting(1), meeting(2)])})`);
  assert.equal(seen(win).length, 2);
  page(win, 'releaseMemberSession()');
  assert.deepEqual(seen(win), []);
});

// ---- moving the notes to the next meeting ----

const T = (hhmmss) => Date.parse('2026-07-30T' + hhmmss + 'Z');
const at = (hhmmss) => new Date(T(hhmmss)).toISOString();
const zoom = (n) => 'https://zoom.us/j/' + n;
const teams = 'https://teams.microsoft.com/l/meetup-join/abc';
const CURRENT = { id: 'cur', title: 'Standup', starts_at: at('10:00:00'), ends_at: at('10:30:00'), conference_url: zoom(1) };
const NEXT = { id: 'next', title: ' Planning ', starts_at: at('10:30:00'), ends_at: at('11:00:00'), conference_url: zoom(2) };

// A page recording the current meeting since 10:00, on a clock and with
// timers the test moves by hand.
async function switchPage({ agenda = [CURRENT, NEXT], began = '10:00:00', now = '10:29:00', focused = true } = {}) {
  const ok = () => null;
  const bridge = fakeBridge({
    set_tray_agenda: ok, set_meeting_reminders: ok, set_tray_title: ok, clear_record_ask: ok, set_recorder_indicator: ok,
    ask_about_call_in_progress: ok, notify_call_switching: ok, notify_call_ended: ok,
  });
  const emitted = [];
  bridge.emit = (event, payload) => (emitted.push([event, JSON.parse(JSON.stringify(payload))]), Promise.resolve(null));
  const loaded = await loadPage({ bridge, storage: { 'tolm.token': 'tok' } });
  const { win } = loaded;
  page(win, "tokenCache = 'tok'");
  page(win, `pushTrayAgenda(${JSON.stringify(agenda)})`);
  page(win, [
    `window.__now = ${T(now)}; Date.now = () => window.__now`,
    'setInterval = () => 0; clearInterval = () => {}',
    `document.hasFocus = () => ${focused}`,
    `editorRecording = true; editorTargetMeetingId = 'cur'; editorStartedAt = ${T(began)}; recStart = editorStartedAt`,
    'window.__tele = []; telemetry = (e, p) => window.__tele.push([e, p || {}])',
    'window.__switched = []; trayRecordInto = (id, o) => { window.__switched.push([id, o]); editorTargetMeetingId = id; return Promise.resolve(); }',
    'window.__finished = 0; finishCapture = () => { window.__finished += 1; }',
  ].join(';\n'));
  const val = (expr) => JSON.parse(page(win, `JSON.stringify(${expr})`) ?? 'null');
  return {
    ...loaded,
    emitted,
    val,
    setNow: (hhmmss) => page(win, `window.__now = ${T(hhmmss)}`),
    offer: () => val('callSwitchOffer && { target: callSwitchOffer.targetId, confirm: callSwitchOffer.confirm, deadline: callSwitchOffer.deadline }'),
    text: () => loaded.doc.querySelector('#toasts [data-call-switch] .toast-text')?.textContent ?? null,
    finishText: () => loaded.doc.querySelector('#toasts [data-call-end] .toast-text')?.textContent ?? null,
  };
}

test('which meeting the notes move to: the evidence the offer needs, case by case', async () => {
  const accepted = { ...NEXT, accepted: true };
  // [what, page options, how the call came back, expected {target, confirm} or null]
  const resumed = (outstanding) => `callEndOutstanding = ${outstanding}; onCallResumed({ app: 'us.zoom.xos' })`;
  const cases = [
    ['Zoom back at 10:29, the next Zoom meeting at 10:30', {}, resumed(false), { target: 'next', confirm: false }],
    ['Zoom back at 10:27:59: not near the end yet', { now: '10:27:59' }, resumed(false), null],
    ['10:27:59 after a reported end, not accepted', { now: '10:27:59' }, resumed(true), null],
    ['10:27:59 after a reported end, accepted: the member confirms', { now: '10:27:59', agenda: [CURRENT, accepted] }, resumed(true), { target: 'next', confirm: true }],
    ['accepted: null never counts', { now: '10:27:59', agenda: [CURRENT, { ...NEXT, accepted: null }] }, resumed(true), null],
    ['a meeting on another app when the same app came back', { agenda: [CURRENT, { ...NEXT, conference_url: teams }] }, resumed(false), null],
    ['another app took the microphone: any meeting app', { agenda: [CURRENT, { ...NEXT, conference_url: teams }] }, 'offerCallSwitch()', { target: 'next', confirm: false }],
    ['a candidate without a meeting link', { agenda: [CURRENT, { ...NEXT, conference_url: 'https://example.com/x' }] }, 'offerCallSwitch()', null],
    ['declined on the calendar', { agenda: [CURRENT, { ...NEXT, declined: true }] }, 'offerCallSwitch()', null],
    ['started before this recording began', { agenda: [CURRENT, { ...NEXT, starts_at: at('10:29:10') }], began: '10:29:20', now: '10:29:30' }, 'offerCallSwitch()', null],
    ['too early: more than 5 minutes before its start', { agenda: [CURRENT, { ...NEXT, starts_at: at('10:34:01') }] }, 'offerCallSwitch()', null],
    ['too late: more than 15 minutes after its start', { agenda: [{ ...CURRENT, ends_at: at('10:45:00') }, { ...NEXT, starts_at: at('10:28:00') }], now: '10:43:01', began: '10:00:00' }, 'offerCallSwitch()', null],
    ['paused', {}, 'editorPaused = true; offerCallSwitch()', null],
    ['a note of its own, not a calendar meeting', {}, 'editorTargetMeetingId = null; offerCallSwitch()', null],
    ['a save in flight', {}, 'savingNote = true; offerCallSwitch()', null],
    ['the recorded meeting dropped from the agenda: its remembered times count', {}, `trayMeetings = [${JSON.stringify(NEXT)}]; window.__now = ${T('10:31:00')}; offerCallSwitch()`, { target: 'next', confirm: false }],
    ['the closer start wins, before it', { agenda: [CURRENT, { ...NEXT, id: 'a', starts_at: at('10:28:30') }, { ...NEXT, id: 'b', starts_at: at('10:30:00') }] }, 'offerCallSwitch()', { target: 'a', confirm: false }],
    ['the closer start wins, after it', { agenda: [CURRENT, { ...NEXT, id: 'a', starts_at: at('10:27:00') }, { ...NEXT, id: 'b', starts_at: at('10:30:00') }] }, 'offerCallSwitch()', { target: 'b', confirm: false }],
    ['no end on the calendar: over 2 minutes after the start', { agenda: [{ ...CURRENT, ends_at: null, starts_at: at('10:28:00') }, { ...NEXT, starts_at: at('10:29:30') }], began: '10:28:00' }, 'offerCallSwitch()', { target: 'next', confirm: false }],
  ];
  for (const [what, opts, act, want] of cases) {
    const p = await switchPage(opts);
    page(p.win, act);
    const got = p.offer();
    assert.deepEqual(got && { target: got.target, confirm: got.confirm }, want, what);
    if (want) {
      assert.equal(got.deadline, want.confirm ? 0 : p.val('Date.now()') + 10000, what);
      const title = want.target === 'next' ? 'Planning' : 'M';
      assert.match(p.text(), want.confirm ? /Switch your notes only if you did$/ : /Switching your notes in 10s$/, what);
      if (want.target === 'next') assert.match(p.text(), new RegExp('^Moved to ' + title + '\\?'), what);
    }
  }
});

test('the countdown switches when it runs out, after checking the meeting is still at its end', async () => {
  const p = await switchPage();
  page(p.win, 'callEndOutstanding = true; offerCallSwitch()');
  const sent = p.emitted.filter(([e]) => e === 'recorder-switch').at(-1)[1];
  assert.deepEqual(sent, { id: p.val('callSwitchOffer.id'), title: 'Planning', deadline: T('10:29:00') + 10000, confirm: false });
  p.setNow('10:29:03.500');
  page(p.win, 'callSwitchTick()');
  assert.equal(p.text(), 'Moved to Planning? Switching your notes in 7s');
  p.setNow('10:29:10');
  page(p.win, 'callSwitchTick()');
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(p.val('window.__switched'), [['next', { joined: false }]]);
  assert.equal(p.val('callEndOutstanding'), false);
  assert.deepEqual(p.val('window.__tele').map(([e, props]) => [e, props]), [
    ['desktop_call_switch_detected', {}],
    ['desktop_call_switch_done', { how: 'auto' }],
  ]);
  assert.equal(p.text(), null);

  // The recorded meeting was extended meanwhile: the countdown running out
  // moves nothing and the call's end comes back.
  const q = await switchPage();
  page(q.win, 'callEndOutstanding = true; offerCallSwitch()');
  page(q.win, `trayMeetings[0] = ${JSON.stringify({ ...CURRENT, ends_at: at('11:00:00') })}; window.__now = ${T('10:29:10')}; callSwitchTick()`);
  assert.deepEqual(q.val('window.__switched'), []);
  assert.equal(q.offer(), null);
  assert.equal(q.finishText(), 'Call ended — finishing your notes in 30s');

  // The switch waits out a save in flight and goes on the next tick.
  const r = await switchPage({ focused: false });
  page(r.win, 'offerCallSwitch(); savingNote = true');
  page(r.win, "switchOnCallMove('now')");
  assert.deepEqual(r.val('window.__switched'), []);
  assert.notEqual(r.offer(), null, 'left up');
  page(r.win, 'savingNote = false; callSwitchTick()');
  await new Promise((res) => setTimeout(res, 0));
  assert.deepEqual(r.val('window.__switched'), [['next', { joined: true }]], 'the window is behind: notifications speak');
  assert.ok(r.bridge.calls.some((c) => c.cmd === 'notify_call_switching' && c.args.seconds === 10 && c.args.title === 'Planning'));
});

test('a waiting offer never switches by itself and goes when its meeting stops qualifying', async () => {
  const p = await switchPage({ now: '10:27:00', agenda: [CURRENT, { ...NEXT, accepted: true }] });
  page(p.win, "callEndOutstanding = true; onCallResumed({ app: 'us.zoom.xos' })");
  assert.equal(p.offer().confirm, true);
  p.setNow('10:28:00');
  page(p.win, 'callSwitchTick()');
  assert.equal(p.offer().confirm, true, 'no countdown to run out');
  assert.deepEqual(p.val('window.__switched'), []);
  // The member declines the meeting on the calendar.
  page(p.win, `trayMeetings[1] = ${JSON.stringify({ ...NEXT, accepted: true, declined: true })}; callSwitchTick()`);
  assert.equal(p.offer(), null);
  // The call's end was answered by the call coming back, so nothing returns.
  assert.equal(p.finishText(), null);

  // A real call end takes the place of an offer waiting for the member.
  const q = await switchPage({ now: '10:27:00', agenda: [CURRENT, { ...NEXT, accepted: true }] });
  page(q.win, "callEndOutstanding = true; onCallResumed({ app: 'us.zoom.xos' }); promptCallEnded({})");
  assert.equal(q.offer(), null);
  assert.equal(q.finishText(), 'Call ended — finishing your notes in 30s');
  // A counting-down offer stays: the switch saves the notes anyway.
  const r = await switchPage();
  page(r.win, 'offerCallSwitch(); promptCallEnded({})');
  assert.notEqual(r.offer(), null);
  assert.equal(r.finishText(), null);
  // A call that ended because it moved offers the switch instead.
  const s = await switchPage();
  page(s.win, 'promptCallEnded({ moved: true })');
  assert.equal(s.offer().target, 'next');
  assert.equal(s.finishText(), null);
  assert.equal(s.val('callEndOutstanding'), true);
});

test('the pill’s answers act only on the offer up; keeping the notes here is remembered for this recording', async () => {
  const p = await switchPage();
  page(p.win, 'callEndOutstanding = true; offerCallSwitch()');
  const id = p.val('callSwitchOffer.id');
  page(p.win, `onCallAnswer('call-switch-now', { id: ${id - 1}, from: 'pill' }); onCallAnswer('call-switch-keep', { id: ${id + 1} }); onCallAnswer('call-switch-keep', {})`);
  assert.notEqual(p.offer(), null, 'answers for another countdown');
  page(p.win, `onCallAnswer('call-switch-keep', { id: ${id}, from: 'pill' })`);
  assert.equal(p.offer(), null);
  assert.equal(p.finishText(), null, 'kept from the pill: the call’s end is answered too');
  assert.equal(p.val('callEndOutstanding'), false);
  page(p.win, 'offerCallSwitch()');
  assert.equal(p.offer(), null, 'declined here: not offered again in this recording');
  page(p.win, 'standDownCallCountdowns(); offerCallSwitch()');
  assert.equal(p.offer().target, 'next', 'the next take may offer it again');

  // The toast's own "Keep recording here" brings the call's end back.
  const q = await switchPage();
  page(q.win, 'callEndOutstanding = true; offerCallSwitch()');
  [...q.doc.querySelectorAll('#toasts [data-call-switch] button')].find((b) => b.textContent === 'Keep recording here').click();
  assert.equal(q.finishText(), 'Call ended — finishing your notes in 30s');
  assert.deepEqual(q.val('window.__tele').map(([e]) => e), ['desktop_call_switch_detected', 'desktop_call_switch_kept', 'desktop_call_end_detected']);

  const r = await switchPage();
  page(r.win, 'offerCallSwitch()');
  page(r.win, `onCallAnswer('call-switch-now', { id: ${r.val('callSwitchOffer.id')}, from: 'pill' })`);
  await new Promise((res) => setTimeout(res, 0));
  assert.deepEqual(r.val('window.__switched'), [['next', { joined: false }]]);
  assert.deepEqual(r.val('window.__tele').at(-1), ['desktop_call_switch_done', { how: 'now' }]);
});

test('the call coming back: a "Still recording?" countdown stands down, another app’s offer becomes this app’s or goes', async () => {
  const p = await switchPage({ now: '10:20:00' });
  page(p.win, 'promptCallEnded({}, true)');
  assert.match(p.finishText(), /^Still recording/);
  page(p.win, "onCallResumed({ app: 'us.zoom.xos' })");
  assert.equal(p.finishText(), null);
  assert.equal(p.offer(), null, 'mid-meeting, no reported end: nothing to offer');

  // Another app's offer, then Zoom comes back: the same meeting, now a Zoom one.
  const q = await switchPage();
  page(q.win, "offerCallSwitch(); onCallResumed({ app: 'us.zoom.xos' })");
  assert.equal(q.offer().target, 'next');
  assert.equal(q.val('callSwitchOffer.options.sameApp'), true);
  // Teams comes back instead: the Zoom meeting is not on its app, so it goes.
  const r = await switchPage();
  page(r.win, "offerCallSwitch(); onCallResumed({ app: 'com.microsoft.teams2' })");
  assert.equal(r.offer(), null);

  // The call came back with nothing to move to: keep recording.
  const s = await switchPage({ agenda: [CURRENT] });
  page(s.win, "promptCallEnded({}); onCallResumed({ app: 'us.zoom.xos' })");
  assert.equal(s.finishText(), null);
  assert.equal(s.val('callEndOutstanding'), false);
});

test('call-app ids name a meeting app', async () => {
  const { win } = await agendaPage();
  const cases = [
    ['us.zoom.xos', 'zoom'],
    ['com.microsoft.teams2', 'teams'],
    ['com.microsoft.teams', 'teams'],
    ['com.tinyspeck.slackmacgap', 'slack'],
    ['com.cisco.webexmeetingsapp', 'webex'],
    ['com.webex.meetingmanager', 'webex'],
    ['com.google.Chrome.app.KJGFGLDNNFOEKLKMFKJFAGPHFEPBBDAN', 'meet'],
    ['com.google.Chrome', ''],
    ['', ''],
    [null, ''],
  ];
  for (const [id, key] of cases) assert.equal(page(win, `callAppMeetingKey(${JSON.stringify(id)})`), key, String(id));
});
