import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, fakeClock, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const rec = (id, extra = {}) => ({ id, title: 'Meeting ' + id, captured_at: '2026-05-14T09:00:00Z', visibility: 'workspace', ...extra });

function meetingRoutes(records, extra = {}) {
  const routes = { ...extra };
  for (const r of records) {
    routes['GET ' + V1 + 'meetings/' + encodeURIComponent(r.id)] = routes['GET ' + V1 + 'meetings/' + encodeURIComponent(r.id)] || (() => [200, r]);
    routes['GET ' + V1 + 'meetings/' + encodeURIComponent(r.id) + '/share'] = routes['GET ' + V1 + 'meetings/' + encodeURIComponent(r.id) + '/share'] || (() => [200, { active: false }]);
    routes['GET ' + V1 + 'meetings/' + encodeURIComponent(r.id) + '/prep'] = routes['GET ' + V1 + 'meetings/' + encodeURIComponent(r.id) + '/prep'] || (() => [200, { ready: false }]);
  }
  return routes;
}

const line = (doc) => doc.querySelector('#capture-detail .detail-shell-line')?.textContent;
const title = (doc) => doc.querySelector('#capture-detail .detail-title')?.textContent;

test('opening A then B: A’s slower answer never paints, whichever lands first', async () => {
  for (const order of ['A-last', 'A-first']) {
    const a = deferred();
    const b = deferred();
    const { win, doc } = await viewsPage({ routes: meetingRoutes([rec('A'), rec('B')], { ['GET ' + V1 + 'meetings/A']: a, ['GET ' + V1 + 'meetings/B']: b }) });
    const pa = page(win, "openCapture('A')");
    const pb = page(win, "openCapture('B')");
    assert.equal(line(doc), 'Loading…');
    if (order === 'A-first') a.answer(200, rec('A'));
    b.answer(200, rec('B'));
    if (order === 'A-last') a.answer(200, rec('A'));
    await pa;
    await pb;
    await settle(5);
    assert.equal(title(doc), 'Meeting B', order);
    assert.equal(page(win, 'detailMeetingId'), 'B');
  }
});

test('the two failure lines: refused, and unreachable', async () => {
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'meetings/gone']: () => [404, {}], ['GET ' + V1 + 'meetings/off']: () => new Error('offline') } });
  await page(win, "openCapture('gone')");
  assert.equal(line(doc), 'Couldn’t load this meeting.');
  await page(win, "openCapture('off')");
  assert.equal(line(doc), 'Offline — reconnect to read this.');
  assert.equal(page(win, 'detailMeetingId'), null, 'nothing of a meeting was taken');
});

test('an id holding "/", ".." or "#" stays one encoded segment', async () => {
  const { win, fetch } = await viewsPage({ routes: {} });
  for (const id of ['../me', 'a/b', 'x#y', '?q=1']) await page(win, `openCapture(${JSON.stringify(id)})`);
  assert.deepEqual(
    fetch.requests.map((r) => r.path),
    [V1 + 'meetings/..%2Fme', V1 + 'meetings/a%2Fb', V1 + 'meetings/x%23y', V1 + 'meetings/%3Fq%3D1'],
  );
  assert.throws(() => win.eval("apiPath(['meetings', '..'])"), /unsafe path segment/);
  assert.equal(page(win, "apiPath(['timeline'], { q: 'a&b=c', page: 2, before: null })"), V1 + 'timeline?q=a%26b%3Dc&page=2');
});

test('tab order and the tab a meeting lands on', async () => {
  const cases = [
    ['scheduled', { actions: { is_scheduled: true }, summary: 'x' }, ['Agenda', 'Prep', 'Summary', 'Transcript', 'Share'], 'agenda'],
    ['recapped', { summary: { tldr: 'Done.' }, transcript_available: true }, ['Summary', 'Transcript', 'Agenda', 'Prep', 'Share'], 'summary'],
    ['being written', { summary_status: 'running' }, ['Summary', 'Transcript', 'Agenda', 'Prep', 'Share'], 'summary'],
    ['transcript only', { transcript_available: true }, ['Summary', 'Transcript', 'Agenda', 'Prep', 'Share'], 'transcript'],
    ['nothing', {}, ['Summary', 'Transcript', 'Agenda', 'Prep', 'Share'], 'agenda'],
  ];
  for (const [name, extra, order, landing] of cases) {
    const r = rec('m', extra);
    const { win, doc } = await viewsPage({ routes: meetingRoutes([r]) });
    await page(win, "openCapture('m')");
    const tabs = Array.from(doc.querySelectorAll('#capture-detail [role="tab"]')).sort((x, y) => x.dataset.order - y.dataset.order);
    assert.deepEqual(tabs.map((t) => t.textContent.trim()), order, name);
    const on = doc.querySelector('#capture-detail [role="tab"][aria-selected="true"]');
    assert.equal(on.getAttribute('data-tab'), landing, name);
    assert.equal(doc.getElementById('dpane-' + landing).hidden, false);
    assert.equal(doc.querySelectorAll('#capture-detail [data-pane]:not([hidden])').length, 1);
    assert.equal(on.getAttribute('aria-controls'), 'dpane-' + landing);
  }
});

test('re-opening the meeting on screen keeps its tab and scroll; another meeting lands on its default', async () => {
  const { win, doc } = await viewsPage({ routes: meetingRoutes([rec('m', { summary: 'Recap' }), rec('n', { summary: 'Other' })]) });
  await page(win, "openCapture('m')");
  page(win, "selectDetailTab('prep')");
  doc.querySelector('#capture-detail .detail-scroll').scrollTop = 120;
  await page(win, "openCapture('m')");
  assert.equal(page(win, 'currentDetailTab()'), 'prep');
  assert.equal(doc.querySelector('#capture-detail .detail-scroll').scrollTop, 120);
  await page(win, "openCapture('n')");
  assert.equal(page(win, 'currentDetailTab()'), 'summary');
});

test('two quick re-opens keep the tab, the scroll and the chat, its waiting answer included', async () => {
  const cases = [
    { name: 'thread on the page', panel: false, answer: 'after the repaint' },
    { name: 'thread in the Ask panel', panel: true, answer: 'after the repaint' },
    { name: 'thread in the Ask panel, answered while loading', panel: true, answer: 'while loading' },
  ];
  for (const c of cases) {
    let reads = 0;
    const held = [];
    const chat = deferred();
    const { win, doc } = await viewsPage({
      routes: meetingRoutes([rec('m')], {
        ['GET ' + V1 + 'meetings/m']: () => {
          if (++reads === 1) return [200, rec('m', { summary: 'Recap', chat: [{ role: 'user', body: 'earlier question' }] })];
          const d = deferred();
          held.push(d);
          return d();
        },
        ['POST ' + V1 + 'meetings/m/chat']: chat,
      }),
    });
    if (c.panel) page(win, 'wireAskPanel()');
    await page(win, "openCapture('m')");
    page(win, "selectDetailTab('prep')");
    doc.querySelector('#capture-detail .detail-scroll').scrollTop = 120;
    doc.getElementById('chat-q').value = 'what was decided?';
    const asked = page(win, "askNote('m')");
    await settle(5);
    const first = page(win, "openCapture('m')");
    await settle(5);
    const second = page(win, "openCapture('m')");
    await settle(5);
    if (c.answer === 'while loading') {
      chat.answer(200, { answer: 'We ship on Friday.' });
      await asked;
    }
    for (const d of held) d.answer(200, rec('m', { summary: 'Recap' }));
    await first;
    await second;
    await settle(5);
    if (c.answer === 'after the repaint') {
      chat.answer(200, { answer: 'We ship on Friday.' });
      await asked;
    }
    assert.equal(page(win, 'currentDetailTab()'), 'prep', c.name);
    assert.equal(doc.querySelector('#capture-detail .detail-scroll').scrollTop, 120, c.name);
    assert.deepEqual(texts(doc, '#chat-thread .chat-turn'), ['earlier question', 'what was decided?', 'We ship on Friday.'], c.name);
    assert.equal(doc.querySelectorAll('#chat-thread').length, 1, c.name);
  }
});

test('arrow keys move along the tabs and wrap', async () => {
  const { win, doc } = await viewsPage({ routes: meetingRoutes([rec('m', { actions: { is_scheduled: true } })]) });
  await page(win, "openCapture('m')");
  const key = (k) => doc.activeElement.dispatchEvent(new win.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  doc.getElementById('dtab-agenda').focus();
  key('ArrowLeft');
  assert.equal(doc.activeElement.id, 'dtab-share');
  key('ArrowRight');
  assert.equal(doc.activeElement.id, 'dtab-agenda');
  key('End');
  assert.equal(page(win, 'currentDetailTab()'), 'share');
});

test('the header: length, series words, attendees', async () => {
  const { win } = await viewsPage();
  const len = (secs) => page(win, `detailLength({ sources: [{ duration_seconds: ${secs} }] })`);
  assert.equal(len(30), '1 min');
  assert.equal(len(120 * 60), '2 h');
  assert.equal(len(125 * 60), '2 h 5 min');
  assert.equal(len(0), '');
  assert.equal(page(win, "seriesChipLabel({ captured_at: '2026-05-14T12:00:00Z', actions: { series_cadence: 'Weekly' } })"), 'Weekly · Thursdays');
  assert.equal(page(win, "seriesChipLabel({ actions: {} })"), 'Recurring');
  assert.equal(page(win, "seriesChipLabel({ actions: { series_cadence: 'Monthly' } })"), 'Monthly');
  const names = (n) => win.eval(`(() => { const d = document.createElement('div'); d.innerHTML = attendeeClusterHtml(${JSON.stringify(Array.from({ length: n }, (_, i) => ({ name: 'P' + i, is_me: i === n - 1 })))}); return d.querySelector('.att-names').textContent; })()`);
  assert.equal(names(5), 'P0, P1, P2 +2 more');
  assert.equal(names(4), 'P0, P1, P2, P3 (you)');
  assert.equal(page(win, "sortedSections([{ id: 'b', position: 1 }, { id: 'a' }, { id: 'c', position: 1 }]).map((s) => s.id).join()"), 'a,b,c');
  assert.equal(page(win, "liveActionItems([{ id: 1, status: 'dropped' }, { id: 2 }]).map((a) => a.id).join()"), '2');
});

test('the menu: a non-owner gets no Rename or Delete; a disabled offer shows its reason', async () => {
  const r = rec('m', { is_owner: false, actions: { send_bot: { label: 'Send tolm back', enabled: false, disabled_reason: 'The call has ended' } } });
  const { win, doc } = await viewsPage({ routes: meetingRoutes([r]) });
  await page(win, "openCapture('m')");
  const items = texts(doc, '#capture-detail .mm-item .mm-text > span:first-child');
  assert.ok(!items.includes('Rename') && !items.includes('Delete'), items.join(','));
  assert.equal(doc.querySelector('#capture-detail .dh-main[data-renamable]'), null);
  const bot = doc.querySelector('.mm-item[data-mm="send-bot"]');
  assert.ok(bot.disabled);
  assert.equal(bot.querySelector('.mm-hint').textContent, 'The call has ended');
  const owner = await viewsPage({ routes: meetingRoutes([rec('o', { visibility: 'private', transcript_available: true, actions: { can_reschedule: true } })]) });
  await page(owner.win, "openCapture('o')");
  assert.deepEqual(texts(owner.doc, '#capture-detail .mm-item .mm-text > span:first-child'), [
    'Rename', 'Share with the people on this meeting', 'Merge into a shared meeting…', 'Reschedule…', 'Add to folder…', 'Delete',
  ]);
});

test('rename: the same text or spaces send nothing; a failure puts the old title back', async () => {
  let status = 500;
  const { win, doc, fetch } = await viewsPage({ routes: meetingRoutes([rec('m')], { ['PATCH ' + V1 + 'meetings/m']: () => [status, {}] }) });
  await page(win, "openCapture('m')");
  const rename = async (text, how = 'Enter') => {
    page(win, "editNote('m', 'Meeting m')");
    const f = doc.querySelector('.detail-title-edit');
    f.value = text;
    if (how === 'Enter') f.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    else f.blur();
    await settle(5);
  };
  const patches = () => fetch.requests.filter((r) => r.method === 'PATCH').length;
  await rename('Meeting m');
  await rename('   ', 'blur');
  assert.equal(patches(), 0);
  await rename('New name');
  assert.equal(patches(), 1, 'Enter and the blur that follows commit once');
  assert.equal(title(doc), 'Meeting m');
  assert.deepEqual(toasts(doc), ['Couldn’t rename — try again.']);
  status = 200;
  await rename('New name');
  assert.equal(title(doc), 'New name');
  assert.equal(page(win, 'detailTitle'), 'New name');
});

test('two renames in a row: only the newest decides what shows, whichever fails', async () => {
  // Each case: how the two PATCHes answer and in which order; what the
  // service then holds is what must show everywhere.
  const cases = [
    { name: 'older fails after newer succeeds', answers: [500, 200], order: [1, 0], shown: 'C' },
    { name: 'older fails before newer succeeds', answers: [500, 200], order: [0, 1], shown: 'C' },
    { name: 'newer fails, older succeeds after', answers: [200, 500], order: [1, 0], shown: 'B' },
    { name: 'both fail', answers: [500, 500], order: [1, 0], shown: 'A' },
  ];
  for (const c of cases) {
    const held = [];
    const { win, doc, fetch } = await viewsPage({ routes: meetingRoutes([rec('m', { title: 'A' })], { ['PATCH ' + V1 + 'meetings/m']: () => { const d = deferred(); held.push(d); return d(); } }) });
    await page(win, "openCapture('m')");
    page(win, "capturesCache = [{ id: 'm', title: 'A' }]");
    for (const text of ['B', 'C']) {
      page(win, "editNote('m', 'A')");
      const f = doc.querySelector('.detail-title-edit');
      f.value = text;
      f.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await settle(5);
    }
    for (const i of c.order) {
      held[i].answer(c.answers[i], {});
      await settle(5);
    }
    assert.equal(title(doc), c.shown, c.name + ': heading');
    assert.equal(page(win, 'detailTitle'), c.shown, c.name + ': detailTitle');
    assert.equal(page(win, 'capturesCache[0].title'), c.shown, c.name + ': the list');
    // Renaming to what the service does not hold is sent.
    const before = fetch.requests.filter((r) => r.method === 'PATCH').length;
    page(win, "editNote('m', 'A')");
    const f = doc.querySelector('.detail-title-edit');
    f.value = c.shown === 'A' ? 'C' : 'A';
    f.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle(5);
    assert.equal(fetch.requests.filter((r) => r.method === 'PATCH').length, before + 1, c.name + ': the next rename is sent');
  }
});

test('delete: 409 keeps the meeting with the service’s reason; offline says so', async () => {
  let answer = [409, {}];
  const { win, doc } = await viewsPage({ routes: meetingRoutes([rec('m')], { ['DELETE ' + V1 + 'meetings/m']: () => answer }) });
  await page(win, "openCapture('m')");
  const del = async () => {
    page(win, "deleteNoteDesktop('m')");
    assert.equal(doc.activeElement.textContent, 'Cancel', 'the dialog lands on Cancel');
    doc.querySelector('.am-submit').click();
    await settle(5);
  };
  await del();
  assert.deepEqual(toasts(doc), ['This conversation has a Pellmar record, so it’s kept.']);
  assert.equal(title(doc), 'Meeting m');
  answer = new Error('offline');
  await del();
  assert.equal(toasts(doc).at(-1), 'Offline — couldn’t delete. Reconnect and retry.');
});

test('reschedule defaults to an hour ahead on the member’s clock, behind UTC too', async () => {
  process.env.TZ = 'America/Los_Angeles';
  try {
    const { win, doc, fetch } = await viewsPage({ routes: meetingRoutes([rec('m')], { ['POST ' + V1 + 'meetings/m/reschedule']: () => [200, { message: 'Moved.' }] }) });
    fakeClock(win, Date.UTC(2026, 4, 14, 3, 30)); // 20:30 the day before in Los Angeles
    page(win, "openRescheduleDialog('m')");
    assert.equal(doc.querySelector('.am-when').value, '2026-05-13T21:30');
    doc.querySelector('.am-when').value = '';
    doc.querySelector('.am-submit').click();
    assert.equal(doc.querySelector('.am-required').hidden, false);
    assert.equal(doc.querySelector('.am-required').textContent, 'Pick a time first.');
    doc.querySelector('.am-when').value = '2026-05-13T21:30';
    doc.querySelector('.am-submit').click();
    await settle(5);
    assert.deepEqual(fetch.requests.find((r) => r.method === 'POST').body, { starts_at: '2026-05-14T04:30:00.000Z' });
  } finally {
    delete process.env.TZ;
  }
});

test('every action runs through one routine: progress, the service’s words, a re-open in place', async () => {
  const { win, doc, fetch } = await viewsPage({
    routes: meetingRoutes([rec('m', { visibility: 'private', share_target_id: 'shared-1' }), rec('shared-1')], {
      ['POST ' + V1 + 'meetings/m/promote']: () => [200, { message: 'Shared.', target_id: 'shared-1' }],
      ['POST ' + V1 + 'meetings/m/skip']: () => [422, {}],
    }),
  });
  await page(win, "openCapture('m')");
  page(win, "capturesCache = [{ id: 'm', title: 'x' }]");
  await page(win, "runMeetingAction('m', 'skip')");
  assert.equal(toasts(doc).at(-1), 'That didn’t work.');
  page(win, "handleMeetingMenu('m', detailRecord, 'promote')");
  assert.equal(doc.querySelector('.am-title').textContent, 'Share with the people on this meeting?');
  doc.querySelector('.am-submit').click();
  await settle(10);
  assert.deepEqual(fetch.requests.find((r) => r.path.endsWith('/promote')).body, { visibility: 'workspace', share_mode: 'merge', share_into: 'shared-1' });
  assert.equal(page(win, 'capturesCache.length'), 0, 'this recording left the list');
  assert.equal(page(win, 'detailMeetingId'), 'shared-1');
});

test('a menu action answered after the member opened another meeting neither opens its dialog nor pulls them back', async () => {
  const cases = [
    { name: 'Change template', route: 'GET ' + V1 + 'templates', run: "openChangeTemplateDialog('m')", answer: { templates: [{ id: 't1', name: 'T' }] } },
    { name: 'Link calendar event', route: 'GET ' + V1 + 'meetings/m/calendar-candidates', run: "openLinkCalendarDialog('m')", answer: { events: [{ id: 'e1', label: 'E' }] } },
    { name: 'Merge', route: 'GET ' + V1 + 'timeline', run: "openMergeDialog('m', detailRecord)", answer: { items: [rec('n')] } },
    { name: 'Share, answered with another meeting', route: 'POST ' + V1 + 'meetings/m/promote', run: "runMeetingAction('m', 'promote', {})", answer: { target_id: 'shared-1' } },
    { name: 'Delete', route: 'DELETE ' + V1 + 'meetings/m', run: "deleteNoteDesktop('m')", confirm: true, answer: {} },
  ];
  for (const c of cases) {
    const held = deferred();
    const { win, doc } = await viewsPage({ routes: meetingRoutes([rec('m'), rec('n'), rec('shared-1')], { [c.route]: held }) });
    await page(win, "openCapture('m')");
    const done = page(win, c.run);
    if (c.confirm) doc.querySelector('.am-submit').click();
    await settle(5);
    await page(win, "openCapture('n')");
    held.answer(200, c.answer);
    await done;
    await settle(5);
    assert.equal(doc.querySelector('.am-title'), null, c.name + ': no dialog');
    assert.equal(page(win, 'detailMeetingId'), 'n', c.name + ': still on the other meeting');
    assert.equal(page(win, 'currentView'), 'detail', c.name + ': still on the meeting page');
  }
});

test('untrusted record fields show as text on the meeting page', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">"\'><script>window.__pwned=2</script>';
  const r = rec('m', {
    title: evil, visibility: '"><img src=x onerror="window.__pwned=3">', attendees: [{ name: evil }], actions: { is_scheduled: true },
    readers: { people: [{ name: evil }], extra: [evil] }, sources: [{ label: evil, duration_seconds: 60 }], series_instances: [{ id: 'a', label_date: evil }, { id: 'b', label_date: 'x' }],
    merged_into: { title: evil }, link_suggestion: { id: 's', title: evil }, transcript_gap: evil, summary_status: 'nothing_heard', nothing_heard: evil,
  });
  const { win, doc } = await viewsPage({ routes: meetingRoutes([r], { ['GET ' + V1 + 'meetings/m/prep']: () => [200, { ready: true, brief: { headline: evil, suggested_questions: [evil], shared_context: [evil] } }] }) });
  await page(win, "openCapture('m')");
  await settle(10);
  assert.equal(win.__pwned, undefined);
  assert.equal(doc.querySelectorAll('#capture-detail script, #capture-detail img:not(.app-logo)').length, 0);
  assert.equal(title(doc), evil);
  assert.ok(doc.querySelector('#capture-detail .vis-badge').className.includes('vis-workspace'), 'an odd visibility is no class');
  assert.equal(doc.querySelector('.prep-headline').textContent, evil);
});
