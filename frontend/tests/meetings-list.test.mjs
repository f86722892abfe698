import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, fakeClock, page, settle, texts, V1 } from './views-kit.mjs';

const H = 3600 * 1000;
const iso = (ms) => new Date(ms).toISOString();

test('has the meeting ended, is it recorded, and what the row says', async () => {
  const { win } = await viewsPage();
  const now = Date.UTC(2026, 4, 14, 10, 0);
  const ended = (item, t = now) => page(win, `hasEnded(${JSON.stringify(item)}, ${t})`);
  const start = iso(now - 30 * 60000);
  assert.equal(ended({ captured_at: start, ends_at: start }), false, 'an end equal to the start lasts an hour');
  assert.equal(ended({ captured_at: start, ends_at: start }, now + 31 * 60000), true);
  assert.equal(ended({ status: 'cancelled', ends_at: iso(now + 24 * H) }), true);
  assert.equal(ended({ upcoming: true, status: 'completed', ends_at: iso(now - H) }), false);
  assert.equal(ended({ captured_at: start }), true, 'no end: an older payload counts as over');
  assert.equal(ended({ captured_at: iso(now - H), ends_at: iso(now) }), true, 'ending at 10:00 is past at 10:00');
  assert.equal(ended({ captured_at: iso(now - H), ends_at: iso(now) }, now - 60000), false);

  const status = (item) => win.eval(`(() => { const s = rowStatus(${JSON.stringify(item)}, ${now}); const d = document.createElement('div'); d.innerHTML = s.html; return d.textContent + '|' + s.notCaptured; })()`);
  const past = { captured_at: iso(now - 2 * H), ends_at: iso(now - H) };
  const cases = [
    [{ pending: true }, 'Writing it up…|false'],
    [{ upcoming: true, has_summary: true }, 'Upcoming|false'],
    [{ ...past, has_summary: true }, 'Summarised|false'],
    [{ ...past, summary_status: 'running' }, 'Writing your notes…|false'],
    [{ ...past, summary_status: 'failed' }, 'Notes didn’t finish — open to try again|false'],
    [{ ...past, summary_status: 'held' }, 'Waiting on organizer review|false'],
    [{ ...past, summary_status: 'nothing_heard' }, 'Nothing was heard|false'],
    [{ captured_at: iso(now - 60000), ends_at: iso(now + H) }, 'On now|false'],
    [{ ...past, has_capture: true }, 'Captured|false'],
    [{ ...past, has_capture: false }, '|true'],
    [{ ...past }, 'No notes yet|false'],
  ];
  for (const [item, want] of cases) assert.equal(status(item), want, JSON.stringify(item));
  assert.equal(page(win, 'isRecorded({ has_capture: "yes" })'), false);
  assert.equal(page(win, 'isRecorded({ summary_status: "skipped" })'), true);
});

test('a row: names, the not-recorded look, Join near the start, and the open count', async () => {
  const { win, doc } = await viewsPage();
  const box = doc.getElementById('all-meetings');
  const now = Date.now();
  const row = (item) => {
    box.innerHTML = page(win, `timelineRowsHtml([${JSON.stringify(item)}], { when: 'date' })`);
    return box.querySelector('.note-row');
  };
  let r = row({ id: 1, title: 'Five', attendees: ['A', { name: 'B' }, { email: 'c@x' }, 'D', 'E'], captured_at: iso(now - 2 * H), ends_at: iso(now - H), has_capture: false });
  assert.equal(r.querySelector('.row-subtext').textContent, 'A · B · c@x +2');
  assert.ok(r.classList.contains('not-captured'));
  assert.equal(r.getAttribute('aria-label'), 'Open Five, not recorded');
  assert.ok(r.querySelector('.tile-hollow.tile-faint'));
  r = row({ id: 2, title: 'Soon', joinable: true, conference_url: 'https://zoom.us/j/1', captured_at: iso(now + 9 * 60000) });
  assert.ok(r.querySelector('.row-join.is-now'), '9 minutes ahead: Join shows without hover');
  assert.equal(r.querySelector('.row-join').getAttribute('title'), 'Join on Zoom');
  r = row({ id: 3, title: 'Later', joinable: true, conference_url: 'https://x.example/call', captured_at: iso(now + 11 * 60000) });
  assert.ok(r.querySelector('.row-join') && !r.querySelector('.row-join.is-now'));
  r = row({ id: 4, title: 'Pending', pending: true });
  assert.equal(r.getAttribute('tabindex'), null);
  assert.ok(r.querySelector('.tile-rec'));
  page(win, "homeOwedItems = [{ meeting_id: '5', status: 'open' }, { meeting_id: 5, status: 'open' }]");
  assert.equal(row({ id: 5, title: 'Counted', captured_at: iso(now - H) }).querySelector('.open-chip').textContent, '2 open');
  assert.equal(row({ id: 5, title: 'Zero', open_count: 0, captured_at: iso(now - H) }).querySelector('.open-chip'), null);
  assert.equal(row({ id: 6, title: 'Recap', recap_url: 'https://x.example/r', captured_at: iso(now - H) }).getAttribute('aria-label'), 'Open the recap of Recap');
  assert.equal(row({ id: 7, title: 'Bad', recap_url: 'javascript:alert(1)', captured_at: iso(now - H) }).getAttribute('data-recap-url'), null);
});

test('call apps by host and path', async () => {
  const { win } = await viewsPage();
  const cases = [
    ['https://acme.zoom.us/j/1', 'zoom'],
    ['https://meet.google.com/abc', 'meet'],
    ['https://teams.microsoft.com/l/meetup', 'teams'],
    ['https://acme.slack.com/huddle/T1', 'slack'],
    ['https://acme.slack.com/archives/C1', null],
    ['https://acme.webex.com/meet/x', 'webex'],
    ['https://zoom.us.evil.example/j/1', null],
    ['javascript:alert(1)', null],
    ['not a url', null],
  ];
  for (const [url, key] of cases) assert.equal(page(win, `(meetingApp(${JSON.stringify(url)}) || {}).key || null`), key, url);
});

function listRoutes(extra = {}) {
  return { ['GET ' + V1 + 'timeline']: () => [200, { items: [], past_before: null }], ...extra };
}

test('search: one character filters here, two ask the service, and going back to one forgets the hits', async () => {
  const { win, fetch } = await viewsPage({ routes: listRoutes({ ['GET ' + V1 + 'timeline?q=ab']: () => [200, { items: [], search: { next_page: 2 } }] }) });
  page(win, "onMeetingSearch('A')");
  await settle(5);
  assert.equal(fetch.requests.length, 0);
  await page(win, "onMeetingSearch(' AB ')");
  assert.deepEqual(fetch.requests.map((r) => r.path), [V1 + 'timeline?q=ab']);
  assert.equal(win.document.querySelector('[data-cap-remote]').textContent, 'Show more results');
  page(win, "onMeetingSearch('a')");
  assert.equal(page(win, 'captureRemote'), null);
});

test('the copy from the request sent last wins, whatever order the answers land in', async () => {
  const search = deferred();
  const feed = deferred();
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'timeline?q=ro']: search, ['GET ' + V1 + 'timeline']: feed } });
  const past = iso(Date.now() - 3 * H);
  const s = page(win, "onMeetingSearch('ro'), 0");
  const r = page(win, 'refreshCaptures()');
  feed.answer(200, { items: [{ id: 'm', title: 'Roadmap (renamed)', captured_at: past, ends_at: past }] });
  await r;
  search.answer(200, { items: [{ id: 'm', title: 'Roadmap (old)', captured_at: past, ends_at: past }], search: { next_page: null } });
  await settle(5);
  void s;
  assert.deepEqual(texts(doc, '#all-meetings .row-title-text'), ['Roadmap (renamed)']);
  page(win, "onMeetingSearch('')");
  assert.deepEqual(texts(doc, '#all-meetings .row-title-text'), ['Roadmap (renamed)']);
  // The other way round: a search sent after the refresh brings the newer title,
  // and clearing the search keeps it.
  const { win: w2, doc: d2 } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'timeline']: () => [200, { items: [{ id: 'm', title: 'Old', captured_at: past, ends_at: past }] }],
      ['GET ' + V1 + 'timeline?q=ne']: () => [200, { items: [{ id: 'm', title: 'New', captured_at: past, ends_at: past }], search: {} }],
    },
  });
  await page(w2, 'refreshCaptures()');
  await page(w2, "searchCapturesRemote('ne', 1)");
  page(w2, "onMeetingSearch('')");
  assert.deepEqual(texts(d2, '#all-meetings .row-title-text'), ['New']);
});

test('older pages run to the end; under Not recorded one press reads at most three pages', async () => {
  const now = Date.now();
  const rec = (id, days) => ({ id, title: 'R' + id, captured_at: iso(now - days * 24 * H), ends_at: iso(now - days * 24 * H + H), has_summary: true });
  const pages = {
    c1: { items: [rec('a', 10)], past_before: 'c/2' },
    'c/2': { items: [rec('b', 20)], past_before: 'c3' },
    c3: { items: [rec('c', 30)], past_before: 'c4' },
    c4: { items: [rec('d', 40)], past_before: null },
  };
  const routes = { ['GET ' + V1 + 'timeline']: () => [200, { items: [rec('z', 1)], past_before: 'c1' }] };
  for (const [k, v] of Object.entries(pages)) routes['GET ' + V1 + 'timeline?before=' + encodeURIComponent(k)] = () => [200, v];
  const { win, doc, fetch } = await viewsPage({ routes });
  await page(win, 'refreshCaptures()');
  page(win, "meetingsChipClick(document.querySelector('.cap-chip[data-strip=\"rec\"][data-value=\"not\"]'))");
  const before = fetch.requests.length;
  await page(win, 'loadOlderCaptures(true)');
  assert.deepEqual(fetch.requests.slice(before).map((r) => r.path), [V1 + 'timeline?before=c1', V1 + 'timeline?before=c%2F2', V1 + 'timeline?before=c3']);
  assert.equal(doc.querySelector('[data-cap-older]').textContent, 'Show older meetings');
  assert.equal(doc.querySelector('#all-meetings .empty-line').textContent, 'Nothing matches these filters. Clear them');
  await page(win, 'loadOlderCaptures(true)');
  assert.equal(doc.querySelector('.cap-foot').textContent, 'No older meetings from the last two years.');
  // A refresh keeps the older rows and the cursor.
  await page(win, 'refreshCaptures()');
  assert.equal(page(win, 'capturesCache.length'), 5);
  page(win, "meetingsChipClick(document.querySelector('.cap-chip[data-strip=\"time\"][data-value=\"upcoming\"]'))");
  assert.equal(doc.querySelector('.cap-foot'), null, 'no older meetings under Upcoming');
});

test('a failed first read shows the load failure; a failed refresh later leaves the list', async () => {
  let fail = true;
  const { win, doc } = await viewsPage({
    routes: { ['GET ' + V1 + 'timeline']: () => (fail ? [500, {}] : [200, { items: [{ id: 1, title: 'Kept', captured_at: iso(Date.now() - H), ends_at: iso(Date.now() - H / 2) }] }]) },
  });
  await page(win, 'refreshCaptures()');
  assert.equal(doc.querySelector('#all-meetings .lf-title').textContent, 'Couldn’t load your meetings');
  fail = false;
  await page(win, 'refreshCaptures()');
  fail = true;
  await page(win, 'refreshCaptures()');
  assert.deepEqual(texts(doc, '#all-meetings .row-title-text'), ['Kept']);
});

test('answers for a member who has left paint nothing, and the next member’s failure shows as a failure', async () => {
  const feed = deferred();
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'timeline']: feed } });
  const r = page(win, 'refreshCaptures()');
  page(win, "resetMemberMeetingsState(); tokenCache = 'tok-b'");
  feed.answer(200, { items: [{ id: 1, title: 'A’s meeting', captured_at: iso(Date.now() - H) }] });
  await r;
  assert.equal(page(win, 'capturesCache.length'), 0);
  assert.equal(doc.querySelector('#all-meetings .row-title-text'), null);
  win.fetch = async () => {
    throw new TypeError('offline');
  };
  await page(win, 'refreshCaptures()');
  assert.equal(doc.querySelector('#all-meetings .lf-title').textContent, 'Couldn’t load your meetings');
});

test('the list’s header and empty state: "Meetings" with its line, a space’s line once, and filters blamed only when set', async () => {
  const spaces = { spaces: [{ key: 'private', label: 'My notes', folders: [] }, { key: 'shared', label: 'Shared', folders: [] }, { key: 'workspace', label: 'Acme', folders: [] }] };
  const { win, doc } = await viewsPage({
    routes: { ['GET ' + V1 + 'timeline']: () => [200, { items: [] }], ['GET ' + V1 + 'folders']: () => [200, spaces], ['GET ' + V1 + 'meetings/shared-with-workspace']: () => [200, { items: [] }] },
  });
  page(win, "audienceWorkspace = 'Acme'");
  await page(win, 'refreshFolders()');
  const section = doc.querySelector('section[data-view="meetings"]');
  const count = (needle) => section.textContent.split(needle).length - 1;
  const empty = () => doc.querySelector('#cap-list .empty-line').textContent;
  const FIRST = 'Your meetings show up here — press ⌥Space to make your first.';
  const HINT = 'Folders sort meetings';
  page(win, "switchView('meetings')");
  await settle(5);
  assert.equal(section.querySelector('.page-title').textContent, 'Meetings');
  assert.equal(section.querySelector('.space-sub').textContent, 'Everything you’ve captured. Private stays yours; workspace meetings can be shared.');
  assert.equal(count('Everything you'), 1, 'the line is said once');
  assert.equal(empty(), FIRST);
  for (const key of ['private', 'shared', 'workspace']) {
    page(win, `openFolderSpace('${key}')`);
    await settle(5);
    assert.equal(empty(), FIRST, key + ': the filters are at their defaults');
    assert.equal(doc.querySelector('[data-cap-clear]'), null, key);
    assert.equal(count(HINT), 1, key + ': the space’s line once');
    assert.equal(count('Everything you'), 0, key);
  }
  // A filter the member set is what the empty list blames.
  page(win, `meetingsChipClick(document.querySelector('.cap-chip[data-strip="time"][data-value="past"]'))`);
  assert.equal(empty(), 'Nothing matches these filters. Clear them');
  page(win, "meetingsChipClick(document.querySelector('[data-cap-clear]'))");
  assert.equal(empty(), FIRST);
  assert.equal(section.querySelector('.page-title').textContent, 'Meetings', 'Clear them leaves the space');
});

test('a search typed just before sign-out is cancelled with the member', async () => {
  const { win, doc, fetch } = await viewsPage({ routes: { ['GET ' + V1 + 'timeline']: () => [200, { items: [] }] } });
  const clock = fakeClock(win, Date.now());
  page(win, 'wireFocusAndSearch()');
  const field = doc.getElementById('cap-search');
  field.value = 'budget';
  field.dispatchEvent(new win.Event('input'));
  await clock.advance(100);
  page(win, 'releaseMemberSession()');
  await clock.advance(1000);
  assert.equal(page(win, 'captureSearch'), '');
  assert.deepEqual(fetch.requests.filter((r) => r.path.includes('q=')), [], 'no search for the member who left');
  assert.equal(doc.getElementById('all-meetings').innerHTML, '', 'nothing repainted after sign-out');
  // The next member's search still runs after its pause.
  page(win, "tokenCache = 'tok-b'");
  field.value = 'plan';
  field.dispatchEvent(new win.Event('input'));
  await clock.advance(300);
  assert.deepEqual(fetch.requests.filter((r) => r.path.includes('q=')).map((r) => r.path), [V1 + 'timeline?q=plan']);
});

test('the service’s audience words landing while the list is on screen repaint its line, in a space or not', async () => {
  const spaces = { spaces: [{ key: 'private', label: 'My notes', folders: [] }, { key: 'workspace', label: 'Acme', folders: [] }] };
  const served = { version: 99, workspace: 'Acme Co', copy: { 'filter.private': 'Just me', 'meetings.sub': 'All your calls, in one place.', 'space.workspace.sub': 'Everyone at {workspace}', 'folder.hint': 'Folders only sort.' } };
  const cases = [
    { name: 'the whole list', open: null, want: 'All your calls, in one place.' },
    { name: 'a space', open: 'workspace', want: 'Everyone at Acme Co. Folders only sort.' },
  ];
  for (const c of cases) {
    const { win, doc } = await viewsPage({
      routes: {
        ['GET ' + V1 + 'timeline']: () => [200, { items: [] }],
        ['GET ' + V1 + 'folders']: () => [200, spaces],
        ['GET ' + V1 + 'meetings/shared-with-workspace']: () => [200, { items: [] }],
        ['GET ' + V1 + 'meetings/audience-copy']: () => [200, served],
      },
    });
    await page(win, 'refreshFolders()');
    page(win, c.open ? `openFolderSpace('${c.open}')` : "switchView('meetings')");
    await settle(5);
    const sub = () => doc.querySelector('section[data-view="meetings"] .space-sub').textContent;
    assert.notEqual(sub(), c.want, c.name + ': the built-in words first');
    await page(win, 'loadAudienceCopy()');
    await settle(2);
    assert.equal(sub(), c.want, c.name);
    const chip = doc.querySelector('.cap-chip[data-strip="who"][data-value="private"]');
    if (!c.open) assert.equal(chip.textContent, 'Just me', 'the chips follow');
  }
});

test('a feed answer landing after a newer refresh’s never brings back what the newer one left out', async () => {
  const past = iso(Date.now() - 3 * H);
  const row = (id, title) => ({ id, title, captured_at: past, ends_at: past });
  const held = [deferred(), deferred()];
  let n = 0;
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'timeline']: () => held[n++]() } });
  const first = page(win, 'refreshCaptures()');
  // The member deletes a meeting; the list drops it and reads the feed again.
  const second = page(win, 'refreshCaptures()');
  held[1].answer(200, { items: [row('keep', 'Kept')], past_before: null });
  await second;
  held[0].answer(200, { items: [row('keep', 'Kept'), row('gone', 'Deleted meanwhile')], past_before: 'cursor-old' });
  await first;
  await settle(3);
  assert.deepEqual(texts(doc, '#all-meetings .row-title-text'), ['Kept']);
  assert.equal(page(win, 'capturesOlder.before'), null, 'the older cursor is not taken either');
});
