import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, page, V1 } from './views-kit.mjs';

const S = V1 + 'stories';
const friday = (h, m = 0) => new Date(2026, 11, 18, h, m).getTime();
const pr = (id) => ({ id, source_label: 'PR' });
const session = (id) => ({ id, source_label: 'Claude Code' });

async function weeklyPage({ claim = () => [200, { granted: true, by: 'desktop', counts: { ideas: 0, held: 0 } }], notes = [pr('n1')], held = [], bridge = {} } = {}) {
  const claims = [];
  const sent = [];
  const p = await viewsPage({
    routes: {
      ['POST ' + S + '/weekly/claim']: (r) => (claims.push(r.body.iso_week), claim(claims.length)),
      ['POST ' + S + '/weekly/sent']: (r) => (sent.push(r.body.iso_week), [200, {}]),
    },
    bridge: { set_tray_stories: () => null, story_notifications_allowed: () => true, story_weekly_notify: () => null, ...bridge },
  });
  page(p.win, 'storiesApplyCapability(true)');
  p.win.__src = { weeklySlot: true, owner: { tenantId: 'T1', memberId: 'M1' }, ready: true, snap: { notes }, held: { held, skipped: [{ id: 'sk' }] } };
  page(p.win, 'Object.assign(stories.sources, window.__src)');
  const check = (t) => page(p.win, 'storiesWeeklyCheck(' + t + ')').then((r) => (r ? JSON.parse(JSON.stringify(r)) : r));
  const notified = () => p.bridge.calls.filter((c) => c.cmd === 'story_weekly_notify').map((c) => c.args.body);
  return { ...p, claims, sent, check, notified, stored: () => p.win.localStorage.getItem('tolm.stories.weekly.T1.M1') };
}

test('ISO weeks and the Friday-afternoon window', async () => {
  const { win } = await viewsPage({});
  const week = (y, m, d) => page(win, `storiesIsoWeek(new Date(${y}, ${m}, ${d}, 12))`);
  assert.equal(week(2027, 0, 1), '2026-W53');
  assert.equal(week(2026, 11, 18), '2026-W51');
  assert.equal(week(2024, 11, 30), '2025-W01');
  const inWindow = (h, m) => page(win, `storiesInWeeklyWindow(new Date(${friday(h, m)}))`);
  assert.deepEqual([inWindow(13, 59), inWindow(14, 0), inWindow(17, 59), inWindow(18, 0)], [false, true, true, false]);
  assert.equal(page(win, `storiesInWeeklyWindow(new Date(${new Date(2026, 11, 17, 15).getTime()}))`), false);
});

test('granted: one notification counting the service and this computer, then the service is told', async () => {
  const cases = [
    { what: 'two merged pull requests here', counts: { ideas: 0, held: 0 }, notes: [pr('a'), pr('b')], body: 'You shipped 2 things. A minute to go through them?' },
    { what: 'an idea on the service and a note here', counts: { ideas: 1, held: 'x' }, notes: [pr('p')], body: '2 pieces of work to sort. A minute to go through them?' },
    { what: 'a session note is not shipped work', counts: { ideas: 0, held: 0 }, notes: [session('s')], body: '1 piece of work to sort. A minute to go through it?' },
  ];
  for (const c of cases) {
    const w = await weeklyPage({ claim: () => [200, { granted: true, by: 'desktop', counts: c.counts }], notes: c.notes, held: c.held || [] });
    const out = await w.check(friday(14));
    assert.deepEqual(out, { granted: true, shown: true, body: c.body }, c.what);
    assert.deepEqual(w.notified(), [c.body]);
    assert.deepEqual(w.sent, ['2026-W51']);
    assert.equal(w.stored(), '2026-W51');
    assert.equal(await w.check(friday(16)), null, 'asked once a week');
  }
});

test('a week nobody holds is asked again, 15 minutes apart, at most four times; a named holder marks it at once', async () => {
  const w = await weeklyPage({ claim: () => [200, { granted: false, by: null }] });
  assert.deepEqual(await w.check(friday(14)), { granted: false, retry: true });
  assert.equal(await w.check(friday(14, 10)), null, 'too soon');
  assert.deepEqual(await w.check(friday(14, 15)), { granted: false, retry: true });
  assert.deepEqual(await w.check(friday(14, 30)), { granted: false, retry: true });
  assert.equal(w.stored(), null);
  assert.deepEqual(await w.check(friday(14, 45)), { granted: false });
  assert.equal(w.stored(), '2026-W51');
  assert.equal(w.claims.length, 4);

  const slack = await weeklyPage({ claim: () => [200, { granted: false, by: 'slack' }] });
  assert.deepEqual(await slack.check(friday(15)), { granted: false });
  assert.equal(slack.stored(), '2026-W51');
});

test('failures: offline service retries uncounted, blocked notifications and nothing here never claim, a failed notification tells nobody', async () => {
  const down = await weeklyPage({ claim: () => [503, {}] });
  assert.deepEqual(await down.check(friday(14)), { granted: false, retry: true });
  assert.equal(down.stored(), null);
  assert.equal(page(down.win, 'stories.sources.weekly.asks'), 0);

  const blocked = await weeklyPage({ bridge: { story_notifications_allowed: () => false } });
  assert.deepEqual(await blocked.check(friday(14)), { granted: false, blocked: true });
  assert.deepEqual(blocked.claims, []);

  const empty = await weeklyPage({ notes: [], held: [] });
  assert.deepEqual(await empty.check(friday(14)), { granted: false, nothing: true });
  assert.deepEqual(empty.claims, []);
  assert.equal(empty.stored(), null, 'a later try may still claim once something arrives');

  const noToast = await weeklyPage({ bridge: { story_weekly_notify: () => Promise.reject('no notification daemon') } });
  assert.deepEqual(await noToast.check(friday(14)), { granted: true, shown: false });
  assert.deepEqual(noToast.sent, []);
  assert.equal(noToast.stored(), '2026-W51');
});

test('granted with nothing counted anywhere shows nothing but marks the week', async () => {
  // Held seeds are the service's own and come back in its counts.
  const w = await weeklyPage({ claim: () => [200, { granted: true, by: 'desktop', counts: {} }], notes: [], held: [{ id: 'h' }] });
  assert.deepEqual(await w.check(friday(14)), { granted: true, shown: false });
  assert.deepEqual(w.notified(), []);
  assert.deepEqual(w.sent, []);
  assert.equal(w.stored(), '2026-W51');
});

test('a notification shown as the member signs out is never reported under the next sign-in', async () => {
  let shown;
  const w = await weeklyPage({ bridge: { story_weekly_notify: () => new Promise((r) => (shown = r)) } });
  const run = w.check(friday(15));
  await new Promise((r) => setTimeout(r, 20));
  page(w.win, "tokenCache = 'tok-b'");
  shown(null);
  await run;
  assert.deepEqual(w.sent, []);
});
