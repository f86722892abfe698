// The meetings views in the real program, against the fake service's
// meetings model: Home, the meetings list, action items, the meeting page
// and what the service's text may and may not do.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { startFakeService } from './fake-service.mjs';

const V1 = '/api/desktop/v1/';
const MIN = 60 * 1000;
const shots = process.env.TOLM_E2E_SHOTS;

// Home counts down only to a meeting later the same local day, and the rows
// below name days: run the program in a zone where now sits mid-day, so a
// run near midnight reads the same as any other.
const MIDDAY_ZONE = ['UTC', 'Asia/Tokyo', 'America/New_York'].find((tz) => {
  const hour = Number(new Intl.DateTimeFormat('en-GB', { hour: 'numeric', hourCycle: 'h23', timeZone: tz }).format(new Date()));
  return hour >= 6 && hour <= 19;
});

let svc;
let app;
let m;

const { text, click, toasts, clearToasts, shot } = pageHelpers(() => app, { themes: [null], settleMs: 400 });
const view = (name) => app.exec('switchView(arguments[0]); return true;', [name]);
const since = (t, p) => svc.requests.filter((r) => r.at >= t && r.path.split('?')[0] === p);

before(async () => {
  const dirs = makeDirs('meetings-svc');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  m = svc.model.meetings;
  const now = Date.now();
  m.add({ id: 'next', title: 'Design review', startsAt: now + 61 * MIN + 20000, endsAt: now + 121 * MIN, conference_url: 'https://meet.google.com/abc-defg-hij', attendees: [{ name: 'Bea Ortiz' }, { name: 'Cy Park' }, { name: 'Dee Lim' }], brief: { open_talking_points: [{ body: 'Pricing page copy' }] } });
  m.add({ id: 'later', title: 'Weekly planning', startsAt: now + 7 * 24 * 60 * MIN, conference_url: 'https://acme.zoom.us/j/1', recurrence: 'Weekly' });
  m.add({ id: 'mac', title: 'Demo on this Mac ⌘K', startsAt: now - 3 * 60 * MIN, endsAt: now - 150 * MIN, summary: 'Went well.' });
  m.add({ id: 'evil', title: '<img src=x onerror="window.__pwned=1">"><script>window.__pwned=2</script>', startsAt: now - 5 * 60 * MIN, endsAt: now - 4 * 60 * MIN, attendees: [{ name: '<b onmouseover=alert(1)>Eve</b>' }] });
  m.add({ id: 'a/../b#c', title: 'Slashed id', startsAt: now - 26 * 60 * MIN, endsAt: now - 25 * 60 * MIN });
  m.add({ id: 'kept', title: 'Kept for the record', startsAt: now - 50 * 60 * MIN, endsAt: now - 49 * 60 * MIN });
  m.keep('kept');
  m.add({ id: 'recap', title: 'Fresh capture', startsAt: now - 70 * MIN, endsAt: now - 40 * MIN, transcript_available: true });
  m.history(130);
  m.addItem({ id: 'i1', body: 'Send the deck to Bea', meeting_id: 'mac', meeting_title: 'Demo on this Mac ⌘K', meeting_readable: true, due_at: new Date(now + 2 * 24 * 60 * MIN).toISOString().slice(0, 10) + 'T00:00:00Z' });
  m.addItem({ id: 'i2', body: 'Book the room', meeting_id: 'h1', meeting_title: 'Weekly sync 2', meeting_readable: true });
  m.addItem({ id: 'i3', body: 'Write the summary', meeting_id: 'h2', meeting_title: 'Weekly sync 3', meeting_readable: true });
  app = await launchSignedIn(svc, { name: 'meetings', env: { TZ: MIDDAY_ZONE } });
  await waitFor(() => text('.hero-chip'), { what: 'Home' });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

describe('Home', () => {
  it('counts down to the next meeting and names its people', async () => {
    assert.equal(await text('.hero-chip'), 'Up next · in 1 h 1 min');
    assert.equal(await text('.hero-title'), 'Design review');
    assert.equal(await text('.hero-people > span:last-child'), 'Bea Ortiz, Cy Park and 1 more');
    assert.equal(await text('.hero-brief-head span'), 'Carried over from last time');
    assert.equal(await app.exec("return document.querySelector('.rail [data-view=\"actions\"] .nav-count').textContent;"), '3');
    await shot('home-full-' + (await app.exec('return document.documentElement.dataset.theme;')));
  });

  it('Join opens the call link through the opener and records into the meeting, whenever it is', async () => {
    // Recording itself is stood in for: what reaches it is what counts here.
    await app.exec(`window.__recorded = []; window.__record = recordIntoMeeting;
      window.recordIntoMeeting = (...a) => { window.__recorded.push(a); return Promise.resolve(true); }; return true;`);
    try {
      await click('.home-hero .js-join');
      await waitFor(() => app.opened().includes('https://meet.google.com/abc-defg-hij'), { what: 'the opener' });
      await waitFor(() => app.exec('return window.__recorded.length;'), { what: 'the recording' });
      assert.deepEqual(await app.exec('return window.__recorded[0];'), ['next', 'Design review', 'https://meet.google.com/abc-defg-hij', { fromJoin: true }]);
      // Next week's occurrence: the hero adds no gate of its own.
      const started = await app.exec(`
        const b = document.createElement('button');
        b.className = 'js-join'; b.dataset.id = 'later'; b.dataset.url = 'https://acme.zoom.us/j/1'; b.dataset.title = 'Weekly planning';
        return joinFromRow(b).then(() => window.__recorded.map((a) => a[0]));`);
      assert.deepEqual(started, ['next', 'later']);
      await waitFor(() => app.opened().includes('https://acme.zoom.us/j/1'), { what: 'the second link' });
    } finally {
      await app.exec('window.recordIntoMeeting = window.__record; return true;');
    }
  });
});

describe('Meetings list', () => {
  it('searches from the second character, once, 250 ms after the last key', async () => {
    await view('meetings');
    await waitFor(() => text('#all-meetings .note-row'), { what: 'the list' });
    const t0 = Date.now();
    await app.exec(`
      const f = document.getElementById('cap-search');
      const type = (v) => { f.value = v; f.dispatchEvent(new Event('input')); };
      type('a'); setTimeout(() => type('ab'), 400); return true;`);
    await sleep(1500);
    const sent = since(t0, V1 + 'timeline').filter((r) => r.path.includes('q='));
    assert.deepEqual(sent.map((r) => r.path), [V1 + 'timeline?q=ab']);
    await app.exec("document.getElementById('cap-search').value = ''; onMeetingSearch(''); return true;");
  });

  it('reads older pages until the two years run out', async () => {
    for (let i = 0; i < 5; i++) {
      const more = await app.exec("const b = document.querySelector('button[data-cap-older]'); if (b) b.click(); return !!b;");
      if (!more) break;
      await waitFor(async () => !(await text('.cap-foot'))?.startsWith('Loading'), { what: 'the page' });
    }
    assert.equal(await text('.cap-foot'), 'No older meetings from the last two years.');
    await shot('meetings-full-' + (await app.exec('return document.documentElement.dataset.theme;')));
  });
});

describe('Action items', () => {
  it('a tick sends done; a refused one flips back with its toast', async () => {
    await view('actions');
    await waitFor(() => text('.ai-check[data-ai-id="i2"]') !== null, { what: 'the items' });
    const t0 = Date.now();
    await click('.ai-page-row[data-ai-id="i2"] .ai-check');
    await waitFor(() => since(t0, V1 + 'action-items/i2').length, { what: 'the PATCH' });
    assert.deepEqual(since(t0, V1 + 'action-items/i2')[0].body, { done: true });
    svc.script('PATCH ' + V1 + 'action-items/i3', { status: 500, times: 1 });
    await clearToasts();
    await click('.ai-page-row[data-ai-id="i3"] .ai-check');
    await waitFor(async () => (await toasts()).length, { what: 'the toast' });
    assert.deepEqual(await toasts(), ['Couldn’t update that action item — try again.']);
    assert.equal(await app.exec("return document.querySelector('.ai-check[data-ai-id=\"i3\"]').getAttribute('aria-checked');"), 'false');
    await shot('actions-' + (await app.exec('return document.documentElement.dataset.theme;')));
  });
});

describe('Meeting page', () => {
  const open = (id) => app.exec('openCapture(arguments[0]); return true;', [id]);
  const shellLine = () => text('#capture-detail .detail-shell-line');

  it('says why a meeting could not be read', async () => {
    await open('nope');
    await waitFor(async () => (await shellLine()) === 'Couldn’t load this meeting.', { what: 'the 404 line' });
    svc.script('GET ' + V1 + 'meetings/dropped', { drop: true, times: 1 });
    await open('dropped');
    await waitFor(async () => (await shellLine()) === 'Offline — reconnect to read this.', { what: 'the offline line' });
  });

  it('an id holding "/", ".." and "#" reaches the service as one segment', async () => {
    const t0 = Date.now();
    await open('a/../b#c');
    await waitFor(async () => (await text('#capture-detail .detail-title')) === 'Slashed id', { what: 'the meeting' });
    assert.ok(svc.requests.some((r) => r.at >= t0 && r.path === V1 + 'meetings/a%2F..%2Fb%23c'));
  });

  it('a delete refused with 409 keeps the meeting with the service’s reason', async () => {
    await open('kept');
    await waitFor(async () => (await text('#capture-detail .detail-title')) === 'Kept for the record', { what: 'the meeting' });
    await clearToasts();
    await click('#capture-detail .mm-trigger');
    await shot('detail-menu-' + (await app.exec('return document.documentElement.dataset.theme;')));
    await click('.mm-item[data-mm="delete"]');
    await click('.am-submit');
    await waitFor(async () => (await toasts()).length, { what: 'the refusal' });
    assert.deepEqual(await toasts(), ['This conversation has a Pellmar record, so it’s kept.']);
  });

  it('waits for a recap being written and lands it on the tab the member reads', async () => {
    m.recapAfter('recap', 3);
    await clearToasts();
    await open('recap');
    await waitFor(async () => (await text('#capture-detail .detail-title')) === 'Fresh capture', { what: 'the meeting' });
    await app.exec("selectDetailTab('transcript'); return true;");
    await waitFor(async () => (await toasts()).includes('Your notes are ready.'), { what: 'the recap', timeout: 30000 });
    assert.equal(await app.exec('return currentDetailTab();'), 'transcript');
    assert.equal(await text('#sum-body .sum-tldr'), 'The recap is ready.');
  });
});

describe('Untrusted content and wording', () => {
  it('markup in titles and names shows as text and runs nothing', async () => {
    await view('home');
    await app.exec("openCapture('evil'); return true;");
    await waitFor(() => text('#capture-detail .detail-title'), { what: 'the meeting' });
    assert.equal(await text('#capture-detail .detail-title'), '<img src=x onerror="window.__pwned=1">"><script>window.__pwned=2</script>');
    await sleep(300);
    assert.equal(await app.exec('return window.__pwned === undefined;'), true);
    assert.equal(await app.exec("return document.querySelectorAll('#capture-detail img:not(.app-logo), #capture-detail script').length;"), 0);
  });

  it('no Mac words in any view, while a member’s title keeps its own', async () => {
    for (const v of ['home', 'meetings', 'actions', 'templates']) {
      await view(v);
      await sleep(500);
      const words = await app.exec(`
        const root = document.querySelector('section.view.active');
        const clone = root.cloneNode(true);
        clone.querySelectorAll('[data-verbatim]').forEach((e) => e.remove());
        return clone.textContent;`);
      assert.ok(!/\bMac\b|⌘|⌥/.test(words), v + ': ' + words.match(/.{0,30}(\bMac\b|⌘|⌥).{0,30}/)?.[0]);
    }
    await app.exec("openCapture('mac'); return true;");
    await waitFor(async () => (await text('#capture-detail .detail-title')) === 'Demo on this Mac ⌘K', { what: 'the title as written' });
  });
});
