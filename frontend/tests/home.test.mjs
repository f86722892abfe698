import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, fakeClock, page, settle, texts, V1 } from './views-kit.mjs';

const NOW = new Date(2026, 4, 14, 10, 0, 0).getTime(); // a Thursday, 10:00 local
const at = (min) => new Date(NOW + min * 60000).toISOString();

function homeRoutes({ meetings = [], items = [], timeline = [], nudges = [] } = {}) {
  return {
    ['GET ' + V1 + 'brief']: () => [200, { meetings, more: 0, week: null }],
    ['GET ' + V1 + 'action-items']: () => [200, { action_items: items }],
    ['GET ' + V1 + 'timeline']: () => [200, { items: timeline }],
    ['GET ' + V1 + 'nudges']: () => [200, { nudges }],
  };
}

async function home(opts = {}, extra = {}) {
  const p = await viewsPage({ routes: homeRoutes(opts), ...extra });
  const clock = fakeClock(p.win, NOW);
  await page(p.win, 'refreshHome()');
  return { ...p, clock };
}

test('the hero counts down to today’s next meeting and says when one is on', async () => {
  const cases = [
    [61, 'Up next · in 1 h 1 min'],
    [1.5, 'Up next · in 2 min'],
    [20 / 60, 'Up next · starting now'],
    [45, 'Up next · in 45 min'],
    [120, 'Up next · in 2 h'],
  ];
  for (const [mins, want] of cases) {
    const { doc } = await home({ meetings: [{ id: 'm1', title: 'Sync', starts_at: at(mins), ends_at: at(mins + 30) }] });
    assert.equal(doc.querySelector('.hero-chip').textContent, want, mins + ' min ahead');
  }
  // Started a minute ago without an end: on now in the hero, but not "on" for the rail.
  const { doc } = await home({ meetings: [{ id: 'm1', title: 'Standup', starts_at: at(-1) }] });
  assert.equal(doc.querySelector('.hero-chip').textContent, 'On now');
  assert.equal(doc.querySelector('.rail-now .rail-text').textContent, 'Now · nothing else on today');
});

test('the hero names three attendees as two and a count, and the brief picks its heading', async () => {
  const { doc } = await home({
    meetings: [{ id: 'm1', title: 'Plan', starts_at: at(30), attendees: [{ name: 'Ada Byron' }, 'Bo', { name: 'Cy', initials: 'CY' }], brief: { headline: '  ', suggested_questions: ['Why?', '', 'How?', 'When?'] } }],
  });
  assert.equal(doc.querySelector('.hero-people > span:last-child').textContent, 'Ada Byron, Bo and 1 more');
  assert.deepEqual(texts(doc, '.hero-people .av-hero'), ['AB', 'B', 'CY']);
  assert.equal(doc.querySelector('.hero-brief-head span').textContent, 'Worth asking');
  assert.deepEqual(texts(doc, '.hero-brief li'), ['Why?', 'How?']);
});

test('the rail puts Now before the next meeting and counts the day', async () => {
  const { doc } = await home({
    meetings: [
      { id: 'a', title: 'Early', starts_at: at(-120), ends_at: at(-90) },
      { id: 'b', title: 'Later', starts_at: at(90), ends_at: at(120), attendees: ['Ann', 'Ben', 'Cat'] },
      { id: 'c', title: 'Tomorrow thing', starts_at: at(24 * 60) },
    ],
  });
  const rows = Array.from(doc.querySelectorAll('.home-rail .rail-row'), (r) => (r.classList.contains('rail-now') ? 'NOW' : r.getAttribute('data-id')));
  assert.deepEqual(rows, ['a', 'NOW', 'b']);
  assert.equal(doc.querySelector('.rail-now .rail-text').textContent, 'Now · 1 h 30 min until your next meeting');
  assert.equal(doc.querySelector('#home-today .pane-count').textContent, '2 meetings');
  assert.equal(doc.querySelector('.agenda-row[data-id="b"] .rail-meta').textContent, 'Ann +2');
  assert.equal(doc.querySelector('.later-row .later-day').textContent, 'Tomorrow');
});

test('an offline cold start shows the load failure and keeps the badge and the agenda on screen', async () => {
  const p = await home({ meetings: [{ id: 'm1', title: 'Sync', starts_at: at(30) }], items: [{ id: 1, status: 'open' }, { id: 2, status: 'done' }] });
  const { win, doc } = p;
  assert.equal(doc.querySelector('.rail [data-view="actions"] .nav-count').textContent, '1');
  // Now everything fails; the first stream never loaded for a new page state.
  page(win, 'homeStreamLoaded = false');
  win.fetch = async () => {
    throw new TypeError('offline');
  };
  await page(win, 'refreshHome()');
  assert.equal(doc.querySelector('#home-recent .lf-title').textContent, 'Couldn’t load your meetings');
  assert.ok(doc.querySelector('#home-recent button'), 'Try again is offered');
  assert.equal(doc.querySelector('.rail [data-view="actions"] .nav-count').textContent, '1');
  assert.equal(doc.querySelector('.hero-title').textContent, 'Sync', 'the agenda already on screen stays');
});

test('Join opens the call when there is one, then records into the meeting (asking first when the notetaker is expected)', async () => {
  const calls = [];
  const extra = {
    afterScripts: (win) => {
      win.recordIntoMeeting = (...a) => calls.push(['record', ...a]);
      win.openEditor = (kind, autoRecord) => {
        calls.push(['editor', kind, autoRecord]);
        return true;
      };
      win.askBeforeRecordingJoined = (info, run) => {
        calls.push(['ask', info.meetingId, info.endsAt]);
        run();
      };
    },
  };
  const LINK = 'https://meet.google.com/abc';
  const into = (url, fromJoin) => ['record', 'm1', 'Sync', url, { fromJoin }];
  const cases = [
    // No gate of the hero's own: next week's meeting records too (recordIntoMeeting decides).
    { name: 'link, next week', id: 'm1', url: LINK, starts: 7 * 24 * 60, opened: [LINK], want: [into(LINK, true)] },
    { name: 'link, on now', id: 'm1', url: LINK, starts: -5, opened: [LINK], want: [into(LINK, true)] },
    { name: 'no link', id: 'm1', url: '', starts: 30, opened: [], want: [into('', false)] },
    { name: 'not a web link', id: 'm1', url: 'zoommtg://x', starts: 30, opened: [], want: [into('', false)] },
    { name: 'no meeting id: a new capture titled like the card', id: null, url: LINK, starts: 30, opened: [LINK], want: [['editor', 'meeting', true]], title: 'Sync' },
    { name: 'no meeting id, no link', id: null, url: '', starts: 30, opened: [], want: [['editor', 'meeting', true]], title: 'Sync' },
    { name: 'notetaker expected', id: 'm1', url: LINK, starts: 0, ends: 30, notetaker: true, opened: [LINK], want: [['ask', 'm1', at(30)], into(LINK, true)] },
    { name: 'phone with a link: the call only', id: 'm1', url: LINK, starts: 0, mobile: true, opened: [LINK], want: [] },
    { name: 'phone without a link: records', id: 'm1', url: '', starts: 0, mobile: true, opened: [], want: [into('', false)] },
  ];
  for (const c of cases) {
    calls.length = 0;
    const m = { title: 'Sync', starts_at: at(c.starts), conference_url: c.url, notetaker: !!c.notetaker };
    if (c.id) m.id = c.id;
    if (c.ends !== undefined) m.ends_at = at(c.ends);
    const { win, doc, bridge } = await home({ meetings: [m] }, extra);
    if (c.mobile) doc.documentElement.classList.add('is-mobile');
    await page(win, "joinFromRow(document.querySelector('.home-hero .js-join'))");
    assert.deepEqual(bridge.opened, c.opened, c.name + ': the call');
    assert.deepEqual(calls.map((x) => JSON.parse(JSON.stringify(x))), c.want, c.name);
    if (c.title) assert.equal(doc.getElementById('rec-title').value, c.title, c.name + ': the title');
  }
});

test('Owed by you sorts by due day, undated last, and keeps four', async () => {
  const items = [
    { id: 1, body: 'undated one', status: 'open', due_at: null, meeting_title: 'Weekly' },
    { id: 2, body: 'late', status: 'open', due_at: '2026-05-10T00:00:00Z' },
    { id: 3, body: 'undated two', status: 'open', due_at: null },
    { id: 4, body: 'soon', status: 'open', due_at: '2026-05-15T00:00:00Z' },
    { id: 5, body: 'today', status: 'open', due_at: '2026-05-14T00:00:00Z' },
    { id: 6, body: 'finished', status: 'done' },
    { id: 7, body: 'dropped', status: 'dropped' },
  ];
  const { doc } = await home({ items });
  assert.deepEqual(texts(doc, '#home-owed .owed-text'), ['late', 'today', 'soon', 'undated one']);
  assert.deepEqual(texts(doc, '#home-owed .owed-due'), ['Overdue · was due 10 May', 'Due 14 May', 'Due 15 May', 'No due date · Weekly']);
  assert.equal(doc.getElementById('home-owed-all').textContent, 'All 5');
});

test('the Recent meetings filter presses, releases, and never shows upcoming rows', async () => {
  const timeline = [
    { id: 'u', title: 'Ahead', upcoming: true, captured_at: at(60) },
    { id: 'p', title: 'Mine', visibility: 'private', captured_at: at(-600), ends_at: at(-570) },
    { id: 's', title: 'Ours', kind: 'meeting', captured_at: at(-300), ends_at: at(-270) },
  ];
  const { win, doc } = await home({ timeline });
  const ids = () => Array.from(doc.querySelectorAll('#home-recent .note-row'), (r) => r.getAttribute('data-id'));
  assert.deepEqual(ids(), ['p', 's']);
  page(win, "setHomeScope('private')");
  assert.deepEqual(ids(), ['p']);
  assert.equal(doc.querySelector('[data-home-scope="private"]').getAttribute('aria-pressed'), 'true');
  page(win, "setHomeScope('private')");
  assert.deepEqual(ids(), ['p', 's']);
  page(win, "homeTimelineItems = homeTimelineItems.filter((t) => t.id !== 'p'); setHomeScope('private')");
  assert.equal(doc.querySelector('#home-recent .empty-line').textContent, 'No recent meetings private yet. Show all');
});

test('untrusted titles, names and briefs show as text on Home', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">"><script>window.__pwned=2</script>';
  const { win, doc } = await home({
    meetings: [{ id: 'a"b', title: evil, starts_at: at(30), attendees: [{ name: evil }], brief: evil, conference_url: 'javascript:alert(1)' }],
    timeline: [{ id: 't1', title: evil, captured_at: at(-100), ends_at: at(-70), attendees: [evil], recurrence: evil, is_recurring: true }],
    items: [{ id: 'i1', status: 'open', body_html: '<a href="javascript:x()">link</a><img src=x onerror="window.__pwned=3">' }],
  });
  await settle(5);
  assert.equal(win.__pwned, undefined);
  assert.equal(doc.querySelectorAll('#home-body img, #home-body script').length, 0);
  assert.equal(doc.querySelector('.hero-title').textContent, evil);
  assert.equal(doc.querySelector('#home-recent .row-title-text').textContent, evil);
  assert.equal(doc.querySelector('.js-join').getAttribute('data-url'), '', 'a javascript: link is no call link');
});

test('an owed row whose meeting can be read opens it from the keyboard, without a control inside a control', async () => {
  const items = [
    { id: 1, body: 'Send the deck', status: 'open', due_at: null, meeting_id: 'm1', meeting_title: 'Roadmap', meeting_readable: true },
    { id: 2, body: 'From a private one', status: 'open', due_at: null, meeting_id: 'm2', meeting_readable: false },
  ];
  const opened = [];
  const { win, doc } = await home({ items }, { afterScripts: (w) => (w.openCapture = (id) => opened.push(String(id))) });
  page(win, "document.addEventListener('click', documentClick)");
  const rows = doc.querySelectorAll('#home-owed .owed-row');
  const open = rows[0].querySelector('.owed-open');
  assert.ok(open, 'the readable row has a way in');
  assert.equal(open.tagName, 'BUTTON');
  assert.equal(open.querySelector('button, a, [role="checkbox"]'), null, 'no control nests in it');
  assert.equal(open.closest('button:not(.owed-open)'), null);
  assert.ok(open.textContent.includes('Send the deck'));
  assert.equal(rows[1].querySelector('.owed-open'), null, 'an unreadable meeting offers nothing to open');
  // Enter on a focused button is its click.
  open.focus();
  assert.equal(doc.activeElement, open);
  open.click();
  await settle(2);
  assert.deepEqual(opened, ['m1']);
  // The check box still ticks and opens nothing.
  page(win, 'toggleActionItem = (el) => (window.ticked = el.getAttribute("data-ai-id"))');
  rows[0].querySelector('.ai-check').click();
  await settle(2);
  assert.deepEqual(opened, ['m1']);
  assert.equal(page(win, 'window.ticked'), '1');
});

test('a Join refused over an unsaved take says so natively when the call app is in front, card with an id or not', async () => {
  const LINK = 'https://meet.google.com/abc';
  const cases = [
    { name: 'a meeting id, with a call link', id: 'm1', url: LINK, said: [{ meetingId: 'm1', title: 'Sync' }] },
    { name: 'no meeting id, with a call link', id: null, url: LINK, said: [{ meetingId: '', title: 'Sync' }] },
    { name: 'no meeting id, no link: the page is in front', id: null, url: '', said: [] },
  ];
  for (const c of cases) {
    const m = { title: 'Sync', starts_at: at(30), conference_url: c.url };
    if (c.id) m.id = c.id;
    const { win, bridge } = await home({ meetings: [m] }, { afterScripts: (w) => (w.openEditor = () => false), bridge: { notify_record_failed: () => null, open_url: () => null } });
    await page(win, "joinFromRow(document.querySelector('.home-hero .js-join'))");
    await settle(2);
    assert.deepEqual(bridge.calls.filter((x) => x.cmd === 'notify_record_failed').map((x) => ({ ...x.args })), c.said, c.name);
  }
});

test('keyboard: ticking an owed item off moves focus to the next one, or the one before at the end', async () => {
  const items = [
    { id: 1, body: 'first', status: 'open', due_at: null },
    { id: 2, body: 'second', status: 'open', due_at: null },
  ];
  for (const c of [{ tick: '1', want: '2' }, { tick: '2', want: '1' }]) {
    const { win, doc } = await home({ items });
    const check = doc.querySelector(`#home-owed .owed-row[data-ai-id="${c.tick}"] .ai-check`);
    check.focus();
    page(win, `homeOwedItems.find((a) => String(a.id) === '${c.tick}').status = 'done'; renderHomeOwed()`);
    assert.equal(doc.querySelector(`#home-owed .owed-row[data-ai-id="${c.tick}"]`), null);
    assert.equal(doc.activeElement.closest('.owed-row')?.getAttribute('data-ai-id'), c.want, 'ticked ' + c.tick);
    assert.ok(doc.activeElement.matches('.ai-check'));
  }
});
