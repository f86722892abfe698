// The weekly nudge through the real program: inside the member's local
// Friday afternoon the page claims the week from the fake service, shows one
// "Story sources" notification through the desktop's notification service
// (the stand-in on the launch's private bus) counting what waits there and
// here, tells the service it went out, and does not ask again that week,
// not even after a reload. With no notification service to show it, the
// week is not claimed at all.
//
// The page's clock is pinned through the pane's own `stories.clock`. The
// program runs in New York or Tokyo, whichever is not inside a Friday
// afternoon now (the page also checks on the real clock, and one week's mark
// replaces another's): a Friday 16:30 there is outside the window in UTC,
// for anything that reads the wrong hours.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { startStandins } from './lib/tray-bus.mjs';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';

const TENANT = '01HZZZZZZZZZZZZZZZZZZZZZZ0';
const MEMBER = '01HZZZZZZZZZZZZZZZZZZZZZZ1';
const KEY = `tolm.stories.weekly.${TENANT}.${MEMBER}`;
const BASE = '/api/desktop/v1/stories';
const MIN = 60 * 1000;

const ZONES = [{ tz: 'America/New_York', january: -5 }, { tz: 'Asia/Tokyo', january: 9 }];
function fridayAfternoonNow(tz) {
  const parts = new Intl.DateTimeFormat('en-US', { timeZone: tz, weekday: 'short', hour: 'numeric', hourCycle: 'h23' }).formatToParts(new Date());
  const day = parts.find((p) => p.type === 'weekday').value;
  const hour = Number(parts.find((p) => p.type === 'hour').value);
  return day === 'Fri' && hour >= 12 && hour <= 18;
}
const ZONE = ZONES.find((z) => !fridayAfternoonNow(z.tz));

// Friday afternoons, 16:30 in the zone, and their ISO weeks.
const friday = (y, m, d) => Date.UTC(y, m, d, 16, 30) - ZONE.january * 60 * MIN;
const WEEKS = {
  held: { at: friday(2038, 0, 1), week: '2037-W53' }, // 1 January: the last week of the year before
  notes: { at: friday(2038, 0, 8), week: '2038-W01' },
  blocked: { at: friday(2038, 0, 15), week: '2038-W02' },
};

let svc;
let app;
let dirs;
let standins;

const exec = (s, a) => app.exec(s, a || []);
const claims = () => svc.requests.filter((r) => r.method === 'POST' && r.path === BASE + '/weekly/claim');
const sents = () => svc.requests.filter((r) => r.method === 'POST' && r.path === BASE + '/weekly/sent');
const claimsOf = (week) => claims().filter((r) => r.body && r.body.iso_week === week);
const nudges = () => standins.notifications().filter((n) => n.summary === 'Story sources');
const stored = () => exec('return localStorage.getItem(arguments[0]);', [KEY]);

// Pins the page's clock and lets the window take focus, as a member coming
// back to it does.
const focusAt = (t) => exec("stories.clock = () => arguments[0]; window.dispatchEvent(new Event('focus')); return true;", [t]);
// Pins the clock and runs the check itself, for an outcome to read back.
const checkAt = (t) =>
  app.execAsync(
    `const done = arguments[arguments.length - 1];
     stories.clock = () => arguments[0];
     storiesWeeklyCheck().then((r) => done(r === null ? 'none' : r), (e) => done('threw ' + e));`,
    [t],
  );

async function sourcesReady() {
  await waitFor(() => exec('return !!storiesSrc().snap && storiesSrc().snap.signed_in === true && storiesSrc().ready === true && !!storiesSrc().held;'), {
    what: 'Story sources signed in with the held seeds listed',
    timeout: 60000,
  });
}

before(async () => {
  dirs = makeDirs('stories-weekly');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const st = svc.model.stories;
  st.add({ id: 'i1', title: 'A faster onboarding checklist', section: 'ideas', mode: 'idea' });
  st.add({ id: 'i2', title: 'Search that forgives typos', section: 'ideas', mode: 'idea' });
  st.add({ id: 'i3', title: 'An idea let go', section: 'ideas', mode: 'idea', state: 'dismissed' });
  st.add({ id: 'd1', title: 'Exports got four times faster' });
  svc.model.inbox.held.push({ id: 'sig-1', title: 'Pricing page copy from a Claude chat', body: 'We rewrote the pricing page with sales.', via: 'claude', received_at: new Date().toISOString() });
  // Only the test's own weeks are free: a run that happens to start on a
  // real Friday afternoon finds its real week taken by the chat app.
  const ours = new Set(Object.values(WEEKS).map((w) => w.week));
  st.weekly.answer = (week) => (ours.has(week) ? null : { granted: false, by: 'slack' });
  const member = {
    ...DEFAULT_MEMBER,
    id: MEMBER,
    tenant_id: TENANT,
    capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true, story_sources: true, story_weekly_slot: true },
  };
  app = await launchSignedIn(svc, { name: 'stories-weekly', member, dirs, env: { TZ: ZONE.tz } });
  standins = await startStandins(app, path.join(dirs.base, 'standins.log'));
  await sourcesReady();
});

after(async () => {
  standins?.stop();
  await app?.close();
  await svc?.stop();
});

it('with only held seeds waiting on the service, the week is claimed and the nudge counts them', async () => {
  assert.equal(await exec('return storiesMacNotes().length;'), 0, 'nothing on this computer yet');
  const { at, week } = WEEKS.held;
  assert.deepEqual(await exec('const d = new Date(arguments[0]); return [d.getDay(), d.getHours()];', [at]), [5, 16], 'the page reads the zone\'s time');
  assert.equal(await exec('return storiesIsoWeek(new Date(arguments[0]));', [at]), week);
  await focusAt(at);
  const shown = await waitFor(() => (nudges().length ? nudges() : null), { what: 'the weekly notification' });
  // Two ideas (the dismissed one does not wait) and one held seed.
  assert.deepEqual(shown.map((n) => n.body), ['3 pieces of work to sort. A minute to go through them?']);
  await waitFor(() => sents().some((r) => r.body.iso_week === week), { what: 'the sent record' });
  assert.deepEqual(claimsOf(week).map((r) => r.body), [{ iso_week: week }], 'the claim says only the week');
});

it('counts the notes of this computer with the service’s, tells the service once, and does not ask again that week', async () => {
  await exec("storiesSrc().seedForm = true; storiesOpen('sources'); return true;");
  await waitFor(() => exec("return !!document.querySelector('form[data-src-seed]')"), { what: 'the seed form' });
  await exec(
    `const f = document.querySelector('form[data-src-seed]');
     f.querySelector('[name="title"]').value = 'Offline upload queue';
     f.querySelector('[name="whatHappened"]').value = 'Moved the upload queue to disk so nothing is lost offline.';
     f.querySelector('[name="whyItMattered"]').value = 'People lost notes on trains.';
     f.requestSubmit(); return true;`,
  );
  await waitFor(() => exec("return storiesMacNotes().some((n) => n.title === 'Offline upload queue');"), { what: 'the note on this computer', timeout: 20000 });

  const { at, week } = WEEKS.notes;
  const before = nudges().length;
  await focusAt(at);
  await waitFor(() => nudges().length > before, { what: 'the weekly notification' });
  await waitFor(() => sents().some((r) => r.body.iso_week === week), { what: 'the sent record' });
  // Two ideas and one held seed from the service, one note of this computer.
  assert.deepEqual(nudges().slice(before).map((n) => n.body), ['4 pieces of work to sort. A minute to go through them?']);
  const claim = claimsOf(week);
  assert.deepEqual(claim.map((r) => r.body), [{ iso_week: week }], 'no note of this computer, nor their count, is sent');
  assert.equal(await stored(), week);

  // Later the same afternoon, past the retry gap: asked already.
  assert.equal(await checkAt(at + 30 * MIN), 'none');
  await focusAt(at + 40 * MIN);
  // A reloaded page signs Story sources in again, which checks again.
  await exec('location.reload(); return true;');
  await waitFor(() => exec("return document.readyState === 'complete' && typeof stories !== 'undefined' && stories.enabled === true;"), { what: 'the reloaded page', timeout: 60000 });
  await sourcesReady();
  assert.equal(await checkAt(at + 60 * MIN), 'none');
  await sleep(1000);
  assert.equal(claimsOf(week).length, 1, 'one claim for the week');
  assert.equal(sents().filter((r) => r.body.iso_week === week).length, 1);
  assert.equal(nudges().length, before + 1, 'one notification for the week');
});

it('claims nothing while no notification can be shown, and claims once one can', async () => {
  const { at, week } = WEEKS.blocked;
  standins.stop();
  await waitFor(async () => (await app.invoke('story_notifications_allowed')).ok === false, { what: 'the notification service gone' });
  assert.deepEqual(await checkAt(at), { granted: false, blocked: true });
  assert.deepEqual(claimsOf(week), [], 'the chat app keeps the week');
  assert.notEqual(await stored(), week, 'this week is not marked as asked');

  standins = await startStandins(app, path.join(dirs.base, 'standins-2.log'));
  await waitFor(async () => (await app.invoke('story_notifications_allowed')).ok === null, { what: 'the notification service back' });
  // Within the retry gap nothing is tried; past it, the week is claimed.
  assert.equal(await checkAt(at + 10 * MIN), 'none');
  assert.deepEqual(claimsOf(week), []);
  await focusAt(at + 20 * MIN);
  await waitFor(() => nudges().length > 0, { what: 'the weekly notification' });
  assert.deepEqual(nudges().map((n) => n.body), ['4 pieces of work to sort. A minute to go through them?']);
  await waitFor(() => sents().some((r) => r.body.iso_week === week), { what: 'the sent record' });
  assert.equal(claimsOf(week).length, 1);
  assert.equal(await stored(), week);
});
