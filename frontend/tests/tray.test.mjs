import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page, until } from './harness.mjs';

const NOW = Date.parse('2026-07-30T10:00:00Z');
const iso = (offsetMin) => new Date(NOW + offsetMin * 60000).toISOString();

function trayBridge() {
  const ok = () => null;
  return fakeBridge({
    set_tray_agenda: ok,
    set_meeting_reminders: ok,
    set_tray_title: ok,
    set_tray_title_shown: ok,
    ask_record_meeting: ok,
    clear_record_ask: ok,
    set_recorder_indicator: ok,
    ask_about_call_in_progress: ok,
  });
}

async function trayPage(opts = {}) {
  const bridge = opts.bridge || trayBridge();
  const loaded = await loadPage({ bridge, storage: { 'tolm.token': 'tok', ...(opts.storage || {}) }, routes: opts.routes || {}, start: opts.start });
  page(loaded.win, `Date.now = () => window.__now; window.__now = ${NOW}`);
  return { ...loaded, bridge, at: (ms) => page(loaded.win, `window.__now = ${ms}`) };
}

// Calls and values cross from the page's realm as plain JSON.
const last = (bridge, cmd) => {
  const c = [...bridge.calls].reverse().find((x) => x.cmd === cmd);
  return c && JSON.parse(JSON.stringify(c));
};
const val = (win, expr) => JSON.parse(page(win, `JSON.stringify(${expr})`));

test('agenda rows: how long a meeting stays, the ten-row cap and the more count', async () => {
  const { win, bridge } = await trayPage();
  const meetings = [
    { id: 'a', title: 'No end', starts_at: iso(-2) },
    { id: 'b', title: 'No end yet', starts_at: iso(-1) },
    { id: 'c', title: 'Long', starts_at: iso(-13 * 60), ends_at: iso(60) },
    { id: 'd', title: 'With end', starts_at: iso(-30), ends_at: iso(12) },
  ];
  for (let i = 0; i < 12; i++) meetings.push({ id: 'x' + i, title: 'M' + i, starts_at: iso(20 + i), ends_at: iso(50 + i) });
  page(win, `pushTrayAgenda(${JSON.stringify(meetings)}, 3)`);
  const push = last(bridge, 'set_tray_agenda').args;
  assert.deepEqual(push.items.map((i) => i.id).slice(0, 3), ['b', 'd', 'x0'], 'gone 2 min after a start without end, 12 h after any start');
  assert.equal(push.items.length, 10);
  assert.equal(push.more, 4 + 3, 'rows beyond ten plus the brief more');
  assert.equal(push.signedIn, true);
  const d = push.items[1];
  assert.equal(d.group, 'Now · 12m left');
  assert.equal(push.items[0].group, 'Now');
  assert.equal(push.items[2].group, 'Starts in 20m');
  assert.equal(push.items[3].group, 'Today');
  assert.deepEqual([d.now, d.soon, d.next], [true, false, false]);
  assert.deepEqual([push.items[2].now, push.items[2].next, push.items[2].soon], [false, true, false]);
});

test('agenda items: soon, next on another day, titles, apps and links', async () => {
  const { win, bridge } = await trayPage();
  page(win, `pushTrayAgenda(${JSON.stringify([
    { id: 7, title: '  ', starts_at: iso(8), conference_url: 'https://acme.zoom.us/j/123', actions: { notetaker_on: true } },
    { id: 'z', title: 'Tomorrow', starts_at: iso(26 * 60), conference_url: 'https://example.com/call' },
  ])})`);
  const [a, b] = last(bridge, 'set_tray_agenda').args.items;
  assert.deepEqual(
    [a.id, a.title, a.app, a.join_url, a.now, a.soon, a.next, a.notetaker],
    ['7', 'Untitled meeting', 'zoom', 'https://acme.zoom.us/j/123', false, true, true, true],
  );
  assert.equal(b.app, '');
  assert.equal(b.join_url, '');
  assert.equal(b.next, false);
  const sameDayPlusOne = new Date(NOW).getDate() + 1 === new Date(NOW + 26 * 3600000).getDate();
  if (sameDayPlusOne) assert.equal(b.group, 'Tomorrow');
});

test('reminders: texts, links in any case, and an empty cache clears the queue', async () => {
  const { win, bridge } = await trayPage();
  page(win, `pushTrayAgenda(${JSON.stringify([
    { id: 'a', title: ' Standup ', starts_at: iso(1), ends_at: iso(16), conference_url: 'HTTPS://zoom.us/j/1' },
    { id: 'b', starts_at: iso(5), conference_url: 'https://example.com/x', notetaker: true },
    { id: 'c', title: 'Desk', starts_at: iso(9) },
    { id: 'd', title: 'Bad', starts_at: 'soon' },
  ])})`);
  const list = last(bridge, 'set_meeting_reminders').args.reminders;
  assert.deepEqual(list.map((r) => [r.id, r.title, r.body, r.join_url, r.ends_at_ms]), [
    ['a', 'Standup', 'Starting now on Zoom. Join and tolm starts recording.', 'HTTPS://zoom.us/j/1', NOW + 16 * 60000],
    ['b', 'Your meeting', 'Starting now. tolm’s notetaker is joining.', 'https://example.com/x', 0],
    ['c', 'Desk', 'Starting now — open tolm to capture notes.', '', 0],
  ]);
  page(win, 'clearTrayState()');
  assert.deepEqual(last(bridge, 'set_meeting_reminders').args.reminders, []);
  assert.deepEqual(last(bridge, 'set_tray_title').args, { title: null });
});

test('with the brief failing for 20 minutes, the tray and the reminders keep coming from the cache', async () => {
  let fail = false;
  const routes = {
    'GET /api/desktop/v1/brief': () => (fail ? [500, { error: 'down' }] : [200, { meetings: [{ id: 'm', title: 'Later', starts_at: iso(40) }], more: 0 }]),
  };
  const { win, bridge, at } = await trayPage({ routes });
  await page(win, 'refreshTrayBrief()');
  await until(() => last(bridge, 'set_meeting_reminders'), { what: 'first push' });
  fail = true;
  for (let min = 1; min <= 20; min++) {
    at(NOW + min * 60000);
    if (min % 5 === 0) await page(win, 'refreshTrayBrief()');
    page(win, 'tickTray()');
  }
  await settle(10);
  assert.deepEqual(last(bridge, 'set_meeting_reminders').args.reminders.map((r) => r.id), ['m']);
  assert.equal(last(bridge, 'set_tray_agenda').args.items[0].group, 'Starts in 20m');
  // A 2xx without meetings empties it.
  fail = false;
  routes['GET /api/desktop/v1/brief'] = () => [200, {}];
  await page(win, 'refreshTrayBrief()');
  await until(() => last(bridge, 'set_meeting_reminders').args.reminders.length === 0, { what: 'emptied' });
});

test('two tray-stale events 30 s apart cause one refresh', async () => {
  let asked = 0;
  const { win, at } = await trayPage({ routes: { 'GET /api/desktop/v1/brief': () => (asked++, [200, { meetings: [] }]) } });
  page(win, 'handleTrayStale()');
  at(NOW + 30000);
  page(win, 'handleTrayStale()');
  await settle(10);
  assert.equal(asked, 1);
  at(NOW + 61000);
  page(win, 'handleTrayStale()');
  await settle(10);
  assert.equal(asked, 2);
});

test('a switched-off countdown is switched off before anything reaches the tray', async () => {
  const bridge = trayBridge();
  await loadPage({ bridge, storage: { 'tolm.menuBarMeeting': '0' }, start: true });
  await until(() => bridge.calls.find((c) => c.cmd === 'set_tray_title_shown'), { what: 'title switch' });
  const first = bridge.calls.findIndex((c) => c.cmd.startsWith('set_tray') || c.cmd === 'set_meeting_reminders');
  assert.deepEqual(JSON.parse(JSON.stringify(bridge.calls[first])), { cmd: 'set_tray_title_shown', args: { shown: false } });
});

test("Join's question: bounded by the meeting's end, late and stale answers record nothing", async () => {
  const { win, doc, bridge, at } = await trayPage();
  page(win, 'window.recorded = []');
  page(win, `askBeforeRecordingJoined('m1', 'Standup', () => recorded.push('m1'), ${JSON.stringify(iso(5))})`);
  const ask = last(bridge, 'ask_record_meeting').args;
  assert.equal(ask.question, 'tolm’s notetaker is joining Standup');
  assert.equal(ask.ttlSecs, 300, 'the question never outlives the meeting');
  assert.match(doc.querySelector('.toast[data-join-ask] .toast-text').textContent, /joining Standup\. Record on this computer too\?/);
  const firstKey = ask.key;
  page(win, `askBeforeRecordingJoined('m2', '', () => recorded.push('m2'))`);
  const secondKey = last(bridge, 'ask_record_meeting').args.key;
  assert.equal(last(bridge, 'ask_record_meeting').args.question, 'tolm’s notetaker is joining this call');
  page(win, `answerJoinAsk(true, ${JSON.stringify(firstKey)})`);
  assert.deepEqual(val(win, 'recorded'), [], 'an older key records nothing');
  assert.equal(doc.querySelector('.toast[data-join-ask]').getAttribute('data-join-ask'), secondKey, 'the newer question shows again');
  at(NOW + 16 * 60000);
  page(win, `onCallAnswer('call-take-notes', { ask: ${JSON.stringify(secondKey)} })`);
  assert.deepEqual(val(win, 'recorded'), []);
  assert.ok([...doc.querySelectorAll('.toast-text')].some((t) => t.textContent.startsWith('That question had closed')));
  assert.deepEqual(last(bridge, 'set_recorder_indicator').args, { visible: false });
});

test("Join's question answered yes from the toast records once; the tray asks only when the notetaker joins", async () => {
  const { win, doc, bridge } = await trayPage();
  page(win, 'window.recorded = []; window.trayRecordInto = (id, how) => recorded.push([id, how && how.joined])');
  page(win, `pushTrayAgenda(${JSON.stringify([
    { id: 'n', title: 'With bot', starts_at: iso(1), notetaker: true },
    { id: 'p', title: 'Plain', starts_at: iso(2) },
  ])})`);
  page(win, "trayJoinMeeting('p')");
  assert.deepEqual(val(win, 'recorded'), [['p', true]]);
  page(win, "trayJoinMeeting('n')");
  assert.ok(last(bridge, 'ask_record_meeting'));
  doc.querySelector('.toast[data-join-ask] .btn-primary').click();
  assert.deepEqual(val(win, 'recorded'), [['p', true], ['n', true]]);
  assert.equal(doc.querySelector('.toast[data-join-ask]'), null);
  assert.ok(last(bridge, 'clear_record_ask'));
});

test('meetingInProgress: one meeting on, never a declined one, two at once is none', async () => {
  const { win } = await trayPage();
  page(win, `pushTrayAgenda(${JSON.stringify([
    { id: 'a', starts_at: iso(-5), ends_at: iso(25) },
    { id: 'd', starts_at: iso(-5), ends_at: iso(25), declined: true },
  ])})`);
  assert.equal(page(win, 'meetingInProgress().id'), 'a');
  page(win, `pushTrayAgenda(${JSON.stringify([
    { id: 'a', starts_at: iso(-5), ends_at: iso(25) },
    { id: 'b', starts_at: iso(5) },
  ])})`);
  assert.equal(page(win, 'meetingInProgress()'), null);
  assert.equal(page(win, `meetingIsOn(${JSON.stringify(iso(9))}, null, ${NOW})`), true);
  assert.equal(page(win, `meetingIsOn(${JSON.stringify(iso(-61))}, 'x', ${NOW})`), false);
  assert.equal(page(win, `meetingIsOn('nope', null, ${NOW})`), false);
});

test('a brief answered after a sign-out or a switch never reaches the tray, and sign-out leaves the tray signed out', async () => {
  for (const how of ['sign-out', 'switch', 'newer refresh']) {
    const held = [];
    const { win, bridge } = await trayPage({
      routes: { 'GET /api/desktop/v1/brief': () => new Promise((r) => held.push(r)) },
    });
    page(win, "meMemberId = 'm1'");
    const refreshing = page(win, 'refreshTrayBrief()');
    await settle();
    if (how === 'sign-out') page(win, 'logout()');
    else if (how === 'switch') page(win, "releaseMemberSession(); tokenCache = 'tok-b'; meMemberId = 'm2'");
    else page(win, 'refreshTrayBrief()');
    await settle();
    held[0]([200, { meetings: [{ id: 'a1', title: 'A’s standup', starts_at: iso(5), ends_at: iso(35) }] }]);
    await refreshing;
    await settle();
    const newer = how === 'newer refresh';
    if (newer) {
      assert.equal(last(bridge, 'set_tray_agenda'), undefined, 'the older answer is not shown');
      held[1]([200, { meetings: [{ id: 'b1', title: 'Review', starts_at: iso(5), ends_at: iso(35) }] }]);
      await settle(20);
    }
    const agenda = last(bridge, 'set_tray_agenda').args;
    assert.deepEqual(agenda.items.map((i) => i.id), newer ? ['b1'] : [], how);
    assert.deepEqual(last(bridge, 'set_meeting_reminders').args.reminders.map((r) => r.id), newer ? ['b1'] : [], how);
    assert.equal(agenda.signedIn, how !== 'sign-out', how);
  }
});
