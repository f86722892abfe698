import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, fakeClock, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const S = V1 + 'stories';

// A signed-in page with Stories on and the pane wired.
async function storiesPage(opts = {}) {
  const p = await viewsPage(opts);
  page(p.win, 'storiesWire(); storiesApplyCapability(true)');
  return p;
}

const snapOf = (over = {}) => ({
  story: { id: 's1', title: 'Faster exports', state: 'draft', section: 'drafts', working_version: 3, current_revision_id: 'r1', ...(over.story || {}) },
  mode: 'compose',
  body: 'First draft.',
  compose: { status: 'Draft', paragraphs: [], claims: [], readiness: { left: [], count: '' }, approve_label: 'Approve and post', ...(over.compose || {}) },
  ...Object.fromEntries(Object.entries(over).filter(([k]) => k !== 'story' && k !== 'compose')),
});

test('words: an older served map is ignored, a new placeholder keeps the built-in word, plurals and unknown keys', async () => {
  const { win } = await storiesPage();
  const built = page(win, 'storiesBundledCopy()');
  assert.equal(built.version, 18);
  const older = page(win, "storiesMergeCopy(storiesBundledCopy(), { version: 17, copy: { 'posted.view': 'Old' } })");
  assert.equal(older.copy['posted.view'], 'View in Slack');
  const merged = page(
    win,
    "storiesMergeCopy(storiesBundledCopy(), { version: 19, copy: { 'channel.share_to': 'Share in {place}', 'posted.view': 'Open in Slack', 'new.key': 'New' } })",
  );
  assert.equal(merged.version, 19);
  assert.equal(merged.copy['channel.share_to'], 'Share to {channel}');
  assert.equal(merged.copy['posted.view'], 'Open in Slack');
  assert.equal(merged.copy['new.key'], 'New');
  assert.equal(merged.copy['posted.retracted'], 'You took this story down from Slack.');
  for (const bad of ['null', '{ version: "19", copy: {} }', '{ version: 19, copy: [] }']) {
    assert.equal(page(win, 'storiesMergeCopy(storiesBundledCopy(), ' + bad + ').version'), 18, bad);
  }
  assert.equal(page(win, "storiesT('weekly.sort', { n: 1 })"), '1 piece of work to sort. A minute to go through it?');
  assert.equal(page(win, "storiesT('weekly.sort', { n: 2 })"), '2 pieces of work to sort. A minute to go through them?');
  assert.equal(page(win, "storiesT('weekly.sort')"), '{n} pieces of work to sort. A minute to go through them?');
  assert.equal(page(win, "storiesT('no.such_key')"), 'no.such_key');
  assert.equal(page(win, "storiesT('channel.share_to', { other: 1 })"), 'Share to {channel}');
});

test('words: two failed requests in a session, the second no sooner than 15 minutes; a new account asks again', async () => {
  const { win, fetch } = await storiesPage({ routes: { ['GET ' + S + '/copy']: () => [500, {}] } });
  const copyAsks = () => fetch.requests.filter((r) => r.path === S + '/copy').length;
  assert.equal(await page(win, 'storiesLoadCopy(1000)'), null);
  assert.equal(await page(win, 'storiesLoadCopy(1000 + 14 * 60000)'), null);
  assert.equal(copyAsks(), 1);
  await page(win, 'storiesLoadCopy(1000 + 15 * 60000)');
  await page(win, 'storiesLoadCopy(1000 + 60 * 60000)');
  assert.equal(copyAsks(), 2);
  page(win, 'storiesReset()');
  await page(win, 'storiesLoadCopy(1000 + 61 * 60000)');
  assert.equal(copyAsks(), 3);
});

test('words: an answer that lands after an account switch is dropped', async () => {
  const copy = deferred();
  const { win } = await storiesPage({ routes: { ['GET ' + S + '/copy']: copy } });
  const p = page(win, 'storiesLoadCopy()');
  page(win, 'storiesReset()');
  copy.answer(200, { version: 18, copy: { 'posted.view': 'Someone else’s word' } });
  assert.equal(await p, null);
  assert.equal(page(win, "storiesT('posted.view')"), 'View in Slack');
});

test('requests: no HTTP answer is status 0 with the calm words; an empty body reads as an empty object', async () => {
  const { win } = await storiesPage({
    routes: { ['GET ' + S + '/a']: () => new Error('offline'), ['POST ' + S + '/b']: () => [200, undefined], ['GET ' + S + '/c']: () => [422, { errors: { title: ['Too long'] } }] },
  });
  const plain = (v) => JSON.parse(JSON.stringify(v));
  const a = plain(await page(win, "storiesRequest('/a')"));
  assert.deepEqual(a, { ok: false, status: 0, data: { message: 'tolm didn’t answer. Nothing is lost — try again.' } });
  const b = plain(await page(win, "storiesRequest('/b', { method: 'POST', body: {} })"));
  assert.deepEqual(b, { ok: true, status: 200, data: {} });
  const c = await page(win, "storiesRequest('/c')");
  win.__c = c;
  assert.equal(page(win, 'storiesMessage(window.__c)'), 'Too long');
  assert.equal(page(win, 'storiesMessage({ data: {} })'), 'That didn’t work — try again.');
  assert.equal(page(win, "storiesPath('a/b', '..')"), null);
  assert.equal(page(win, "storiesPath('a/b?c', 'tell')"), '/a%2Fb%3Fc/tell');
});

test('a frozen service: a request gives up after 30 s as no answer, and the list offers Try again instead of loading for good', async () => {
  const hung = deferred();
  const { win, doc, fetch } = await storiesPage({ routes: { ['GET ' + S + '?state=ideas']: hung, ['GET ' + S + '/x']: hung } });
  const clock = fakeClock(win, Date.UTC(2026, 11, 14, 10));
  const plain = (v) => JSON.parse(JSON.stringify(v));
  let answer = null;
  page(win, "storiesRequest('/x')").then((a) => (answer = plain(a)));
  await clock.advance(29 * 1000);
  assert.equal(answer, null, 'still waiting before the bound');
  await clock.advance(1000);
  assert.deepEqual(answer, { ok: false, status: 0, data: { message: 'tolm didn’t answer. Nothing is lost — try again.' } });

  page(win, "storiesOpen('ideas')");
  await clock.advance(0);
  assert.ok(doc.querySelector('#stories-body .sty-loading'), 'loading while the service thinks');
  await clock.advance(30 * 1000);
  assert.equal(doc.querySelector('#stories-body .sty-loading'), null);
  assert.ok(doc.querySelector('#stories-body [id^="retry-"]'), 'the shared Try again');
  const asked = () => fetch.requests.filter((r) => r.path === S + '?state=ideas').length;
  const before = asked();
  doc.querySelector('#stories-body [id^="retry-"]').click();
  await clock.advance(0);
  assert.equal(asked(), before + 1);
});

test('a 403 stories_unavailable while a story is open: the service words as a toast, tabs hidden, view back home', async () => {
  const { win, doc, bridge } = await storiesPage({
    routes: { ['GET ' + S + '/s1']: () => [403, { error: 'stories_unavailable', message: 'Your admin paused Stories.' }] },
    bridge: { set_tray_stories: () => null, set_tray_story_sources: () => null },
  });
  page(win, "storiesOpenStory('s1')");
  await settle(20);
  assert.deepEqual(toasts(doc), ['Your admin paused Stories.']);
  assert.equal(page(win, 'currentView'), 'home');
  assert.equal(page(win, 'stories.enabled'), false);
  assert.ok(doc.querySelector('[data-lib-tab="ideas"]').hidden);
  const tray = bridge.calls.filter((c) => c.cmd === 'set_tray_stories').map((c) => c.args.enabled);
  assert.deepEqual(tray, [true, false]);
});

test('the list: empty texts, the archived explanation, the pager and the Archived link', async () => {
  const lists = {
    ['GET ' + S + '?state=ideas']: () => [200, { tab: 'ideas', stories: [], page: 1 }],
    ['GET ' + S + '?state=archived']: () => [200, { tab: 'archived', stories: [], page: 1 }],
    ['GET ' + S + '?state=drafts&page=2']: () => [200, { tab: 'drafts', stories: [{ id: 'd9', title: 'Older one', state: 'draft', updated_at: 'nope' }], page: 2 }],
    ['GET ' + S + '?state=drafts']: () => [200, { tab: 'drafts', stories: [{ id: 'd1', title: 'A', state: 'draft' }], page: 1, next_page: 2 }],
  };
  const { win, doc } = await storiesPage({ routes: lists });
  page(win, "storiesOpen('ideas')");
  await settle(20);
  assert.equal(page(win, 'currentView'), 'stories');
  assert.deepEqual(texts(doc, '#stories-body .sty-empty'), ['No story ideas yet. Tell a story when something’s worth it.']);
  assert.ok(doc.querySelector('#stories-body .sty-archived-link'));
  assert.equal(doc.querySelector('[data-lib-tab="ideas"]').getAttribute('aria-selected'), 'true');

  doc.querySelector('#stories-body .sty-archived-link').click();
  await settle(20);
  const body = doc.getElementById('stories-body');
  assert.equal(body.querySelector('.sty-explain').textContent, 'Stories you archived and ideas you said weren’t stories. Only you can see them.');
  assert.ok(body.querySelector('.sty-explain').compareDocumentPosition(body.querySelector('.sty-empty')) & 4, 'the explanation comes first');
  assert.equal(body.querySelector('.sty-archived-link'), null);

  page(win, "storiesOpen('drafts')");
  await settle(20);
  assert.deepEqual(texts(doc, '#stories-body .sty-pager button'), ['Older']);
  doc.querySelector('#stories-body [data-sty-act="next"]').click();
  await settle(20);
  assert.deepEqual(texts(doc, '#stories-body .sty-pager button'), ['Newer']);
  assert.equal(doc.querySelector('#stories-body .sty-when').textContent, '');
});

test('a failed list read shows the retry block, never an empty list; a late answer for another tab paints nothing', async () => {
  const ideas = deferred();
  const { win, doc } = await storiesPage({
    routes: { ['GET ' + S + '?state=ideas']: ideas, ['GET ' + S + '?state=posted']: () => [500, {}] },
  });
  page(win, "storiesOpen('ideas')");
  await settle(5);
  page(win, "storiesOpen('posted')");
  await settle(20);
  assert.ok(doc.querySelector('#stories-body .load-failed'));
  assert.equal(doc.querySelector('#stories-body .sty-empty'), null);
  ideas.answer(200, { tab: 'ideas', stories: [{ id: 'i1', title: 'Late idea', state: 'candidate' }] });
  await settle(20);
  assert.ok(doc.querySelector('#stories-body .load-failed'));
  assert.equal(page(win, 'stories.list'), null);
});

test('row buttons: Tell it does not also open the row; Bring it back says where it went', async () => {
  const { win, doc, fetch } = await storiesPage({
    routes: {
      ['GET ' + S + '?state=ideas']: () => [200, { tab: 'ideas', stories: [{ id: 'i1', title: 'Idea one', state: 'candidate' }] }],
      ['GET ' + S + '?state=archived']: () => [
        200,
        { tab: 'archived', stories: [{ id: 'a1', title: 'Old idea', bring_back: 'reopen' }, { id: 'a2', title: 'Old draft', bring_back: 'unarchive' }] },
      ],
      ['POST ' + S + '/i1/tell']: () => [409, { message: 'Someone is already telling it.' }],
      ['POST ' + S + '/a1/reopen']: () => [200, {}],
      ['POST ' + S + '/a2/unarchive']: () => [200, {}],
    },
  });
  page(win, "storiesOpen('ideas')");
  await settle(20);
  doc.querySelector('#stories-body [data-sty-row-act="tell"]').click();
  await settle(20);
  assert.equal(page(win, 'stories.screen'), 'list');
  assert.ok(!fetch.requests.some((r) => r.path === S + '/i1'), 'the row did not open');
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'Someone is already telling it.');

  page(win, "storiesOpen('archived')");
  await settle(20);
  const bring = doc.querySelectorAll('#stories-body [data-sty-row-act]');
  assert.equal(bring[0].getAttribute('aria-label'), 'Bring it back: Old idea');
  bring[0].click();
  await settle(20);
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, '“Old idea” is back in your ideas.');
  doc.querySelectorAll('#stories-body [data-sty-row-act]')[1].click();
  await settle(20);
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, '“Old draft” is back in your drafts.');
});

test('the new-story form: a refusal keeps the typed words; success opens the story; Back from a posted story returns to Posted', async () => {
  let answer = [422, { errors: { title: ['Give it a shorter title.'] } }];
  const { win, doc } = await storiesPage({
    routes: {
      ['POST ' + S]: () => answer,
      ['GET ' + S + '?state=drafts']: () => [200, { tab: 'drafts', stories: [] }],
      ['GET ' + S + '?state=posted']: () => [200, { tab: 'posted', stories: [] }],
      ['GET ' + S + '/s1']: () => [200, snapOf({ story: { section: 'posted', state: 'posted' }, mode: 'posted' })],
    },
  });
  page(win, "storiesOpen('drafts')");
  await settle(20);
  doc.querySelector('#stories-body [data-sty-act="new"]').click();
  assert.equal(doc.activeElement.id, 'sty-new-title');
  doc.getElementById('sty-new-title').value = 'A title';
  doc.getElementById('sty-new-notes').value = 'What happened';
  doc.querySelector('#stories-body form').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settle(20);
  assert.equal(doc.querySelector('#stories-body .sty-error').textContent, 'Give it a shorter title.');
  assert.equal(doc.getElementById('sty-new-notes').value, 'What happened');
  answer = [200, snapOf({ story: { section: 'posted', state: 'posted' }, mode: 'posted' })];
  doc.querySelector('#stories-body form').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settle(20);
  assert.equal(page(win, 'stories.screen'), 'story');
  assert.equal(doc.querySelector('#stories-body .sty-back').textContent, 'Posted');
  doc.querySelector('#stories-body .sty-back').click();
  await settle(20);
  assert.equal(page(win, 'stories.tab'), 'posted');
  assert.equal(doc.querySelector('[data-lib-tab="posted"]').getAttribute('aria-selected'), 'true');
});

test('a section name the pane does not know (even one every object has) is no tab: Back says Stories and keeps the tab', async () => {
  for (const section of ['constructor', 'toString', 'elsewhere']) {
    const { win, doc } = await storiesPage({
      routes: {
        ['GET ' + S + '?state=drafts']: () => [200, { tab: 'drafts', stories: [] }],
        ['GET ' + S + '/s1']: () => [200, snapOf({ story: { section } })],
      },
    });
    page(win, "storiesOpen('drafts')");
    await settle(20);
    page(win, "storiesOpenStory('s1')");
    await settle(20);
    assert.equal(doc.querySelector('#stories-body .sty-back').textContent, 'Stories', section);
    doc.querySelector('#stories-body .sty-back').click();
    await settle(20);
    assert.equal(page(win, 'stories.tab'), 'drafts', section);
  }
});

test('tray events: Tell a story while Stories is off is an information toast; on, it opens the form', async () => {
  const { win, doc, bridge } = await viewsPage({});
  page(win, 'storiesWire()');
  bridge.fire('tray-tell-story', null);
  assert.deepEqual(toasts(doc), ['Stories is off for your workspace. Your drafts are kept.']);
  assert.ok(doc.querySelector('#toasts .toast-info'));
  page(win, 'storiesApplyCapability(true)');
  bridge.fire('tray-tell-story', null);
  assert.equal(page(win, 'currentView'), 'stories');
  assert.equal(doc.querySelector('#stories-body h1').textContent, 'Tell a story');
});

test('a redraw keeps the caret in the rewrite field; sign-out empties the pane, words included', async () => {
  const { win, doc, bridge } = await storiesPage({
    routes: { ['GET ' + S + '/s1']: () => [200, snapOf()], ['GET ' + S + '/copy']: () => [200, { version: 18, copy: { 'posted.view': 'Open it' } }] },
    bridge: { set_tray_stories: () => null, set_tray_story_sources: () => null, stop_capture: () => ({}) },
  });
  page(win, "storiesOpenStory('s1')");
  await settle(20);
  assert.equal(page(win, "storiesT('posted.view')"), 'Open it');
  doc.querySelector('#stories-body [data-sty-act="toggle-rewrite"]').click();
  const field = doc.getElementById('sty-rewrite');
  assert.equal(doc.activeElement, field);
  field.value = 'Shorter please';
  field.dispatchEvent(new win.Event('input', { bubbles: true }));
  field.setSelectionRange(4, 4);
  page(win, 'storiesRender()');
  const again = doc.getElementById('sty-rewrite');
  assert.notEqual(again, field);
  assert.equal(doc.activeElement, again);
  assert.equal(again.value, 'Shorter please');
  assert.equal(again.selectionStart, 4);

  page(win, 'stories.dictation = { turn: "t1", base: "", live: [] }');
  page(win, 'storiesReset()');
  assert.ok(bridge.calls.some((c) => c.cmd === 'stop_capture'));
  assert.equal(page(win, 'stories.snap'), null);
  assert.equal(page(win, 'stories.copy'), null);
  assert.equal(page(win, "storiesT('posted.view')"), 'View in Slack');
  assert.equal(doc.getElementById('stories-body').innerHTML, '');
});

test('story-sources-open: nothing while Stories is off; Ideas when sources are not ready; a note id is revealed in Story sources', async () => {
  const { win, bridge } = await viewsPage({ routes: { ['GET ' + S + '?state=ideas']: () => [200, { tab: 'ideas', stories: [] }] } });
  page(win, 'storiesWire(); window.__revealed = []; window.storiesRevealNote = (id) => window.__revealed.push(id)');
  bridge.fire('story-sources-open', 'n1');
  assert.equal(page(win, 'currentView'), 'home');
  page(win, 'storiesApplyCapability(true)');
  bridge.fire('story-sources-open', null);
  await settle(20);
  assert.equal(page(win, 'stories.screen'), 'list');
  assert.equal(page(win, 'stories.tab'), 'ideas');
  bridge.fire('story-sources-open', 'n7');
  assert.equal(page(win, 'stories.screen'), 'sources');
  assert.equal(page(win, 'stories.sources.focus'), 'n7');
  assert.deepEqual([...page(win, 'window.__revealed')], ['n7']);
  bridge.fire('tray-save-story-seed', null);
  assert.equal(page(win, 'stories.sources.seedForm'), true);
});

test('Not a story: the toast offers one Undo at a time and stays, saying why, until the idea is really back', async () => {
  const reopen = [];
  let answer = [422, { message: 'This idea can’t come back yet.' }];
  const { win, doc } = await storiesPage({
    routes: {
      ['GET ' + S + '?state=ideas']: () => [200, { tab: 'ideas', stories: [{ id: 'i1', title: 'Idea one', state: 'candidate' }] }],
      ['POST ' + S + '/i1/not-a-story']: () => [200, {}],
      ['POST ' + S + '/i1/reopen']: () => {
        reopen.push(1);
        return answer;
      },
    },
  });
  // The page wires the inbox's handlers, the toast's among them, at load.
  page(win, "storiesInboxWire(); storiesOpen('ideas')");
  await settle(20);
  doc.querySelector('#stories-body [data-sty-row-act="not-a-story"]').click();
  await settle(20);
  const toast = doc.querySelector('#sty-src-toast');
  assert.equal(toast.hidden, false);
  assert.equal(toast.querySelector('.sty-src-toast-text').textContent, 'Set aside as not a story');
  assert.equal(toast.querySelector('[data-toast-live]').textContent, 'Set aside “Idea one” as not a story. You can undo.');
  const undo = () => toast.querySelector('[data-toast-act="undo-reopen"]');
  undo().click();
  undo().click();
  await settle(20);
  assert.equal(reopen.length, 1, 'one reopen at a time');
  assert.equal(toast.hidden, false, 'a refused reopen keeps the toast');
  assert.equal(toast.querySelector('[data-toast-live]').textContent, 'This idea can’t come back yet.');
  assert.ok(undo() && !undo().disabled);
  answer = [200, {}];
  undo().click();
  await settle(20);
  assert.equal(reopen.length, 2);
  assert.equal(toast.hidden, true);
});

// Answers one deferred per request, in order, so a test decides which lands last.
function inTurn() {
  const queue = [];
  const route = () => {
    const d = deferred();
    queue.push(d);
    return d();
  };
  route.queue = queue;
  return route;
}

test('the board: an older list answer never replaces a newer one, nor paints a failure over it', async () => {
  const old = { tab: 'ideas', stories: [{ id: 'i1', title: 'Set aside since', state: 'candidate' }] };
  const now = { tab: 'ideas', stories: [{ id: 'i2', title: 'Still an idea', state: 'candidate' }] };
  for (const [name, late] of [
    ['an older list', (d) => d.answer(200, old)],
    ['an older failure', (d) => d.answer(500, {})],
  ]) {
    const list = inTurn();
    const { win, doc } = await storiesPage({ routes: { ['GET ' + S + '?state=ideas']: list } });
    page(win, "storiesOpen('ideas')");
    await settle();
    page(win, 'storiesLoadList()');
    await settle();
    list.queue[1].answer(200, now);
    await settle(20);
    late(list.queue[0]);
    await settle(20);
    assert.deepEqual(texts(doc, '#stories-body .sty-row-title'), ['Still an idea'], name);
    assert.equal(doc.querySelector('#stories-body .load-failed'), null, name);
  }
});

test('the board: late answers of Tell it, Start and Back never move the member off the story they opened since', async () => {
  const s2 = snapOf({ story: { id: 's2', title: 'Opened since' } });
  const cases = [
    [
      'Tell it',
      async (p, held) => {
        page(p.win, "storiesOpen('ideas')");
        await settle(20);
        p.doc.querySelector('#stories-body [data-sty-row-act="tell"]').click();
      },
      (held) => held.answer(200, {}),
    ],
    [
      'Start',
      async (p) => {
        page(p.win, "stories.screen = 'new'; storiesRender(); storiesStart('A new one', 'notes')");
      },
      (held) => held.answer(201, snapOf({ story: { id: 's9', title: 'A new one' } })),
    ],
    [
      'Back from a story saving its words',
      async (p, held) => {
        page(p.win, "storiesOpenStory('s1')");
        await settle(20);
        page(p.win, 'window.storiesFlushSave = () => window.__flush()');
        p.win.__flush = held;
        page(p.win, 'storiesBack()');
      },
      (held) => held.answer(true),
    ],
  ];
  for (const [name, start, release] of cases) {
    const wait = deferred();
    const flush = (await import('./inbox-kit.mjs')).held();
    const held = name.startsWith('Back') ? flush : wait;
    const p = await storiesPage({
      routes: {
        ['GET ' + S + '?state=ideas']: () => [200, { tab: 'ideas', stories: [{ id: 'i1', title: 'Idea', state: 'candidate' }] }],
        ['GET ' + S + '?state=drafts']: () => [200, { tab: 'drafts', stories: [] }],
        ['GET ' + S]: () => [200, { tab: 'drafts', stories: [] }],
        ['POST ' + S + '/i1/tell']: wait,
        ['POST ' + S]: wait,
        ['GET ' + S + '/s1']: () => [200, snapOf()],
        ['GET ' + S + '/s2']: () => [200, s2],
        ['GET ' + S + '/s9']: () => [200, snapOf({ story: { id: 's9' } })],
      },
    });
    await start(p, held);
    await settle();
    page(p.win, "storiesOpenStory('s2')");
    await settle(20);
    release(held);
    await settle(30);
    assert.equal(page(p.win, 'stories.screen'), 'story', name);
    assert.equal(page(p.win, 'stories.storyId'), 's2', name);
    assert.equal(page(p.win, 'stories.snap && stories.snap.story.id'), 's2', name + ': the open story’s state stays');
  }
});

test('the board: a refused Start that lands after the form was left keeps what was typed for the next form', async () => {
  const wait = deferred();
  const { win, doc } = await storiesPage({
    routes: { ['POST ' + S]: wait, ['GET ' + S + '?state=drafts']: () => [200, { tab: 'drafts', stories: [] }], ['GET ' + S]: () => [200, { tab: 'drafts', stories: [] }] },
  });
  page(win, "storiesOpen('drafts')");
  await settle(20);
  doc.querySelector('#stories-body [data-sty-act="new"]').click();
  page(win, "storiesStart('Faster search', 'Rebuilt the index')");
  page(win, 'storiesBack()');
  await settle(20);
  wait.answer(422, { message: 'A title needs a few more words.' });
  await settle(20);
  assert.equal(doc.querySelector('#stories-body .sty-notice')?.textContent, 'A title needs a few more words.');
  doc.querySelector('#stories-body [data-sty-act="new"]').click();
  assert.equal(doc.getElementById('sty-new-title').value, 'Faster search');
  assert.equal(doc.getElementById('sty-new-notes').value, 'Rebuilt the index');
});
