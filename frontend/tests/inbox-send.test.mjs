import test from 'node:test';
import assert from 'node:assert/strict';
import { inboxPage, openInbox, note, snapshot, settle, deferred, API, M1 } from './inbox-kit.mjs';

const many = (n, o = {}) => Array.from({ length: n }, (_, i) => note('n' + String(i).padStart(2, '0'), { occurred_at: '2026-12-17T' + String(10 + Math.floor(i / 60)).padStart(2, '0') + ':' + String(59 - (i % 60)).padStart(2, '0') + ':00Z', ...o }));

async function sendPage(opts) {
  const posts = [];
  const answer = opts.answer || (() => [200, null]);
  const p = await inboxPage({
    clock: Date.parse('2026-12-17T12:00:00Z'),
    ...opts,
    routes: {
      ['POST ' + API + '/work-notes']: (r) => {
        posts.push(r.body);
        const a = answer(r.body, posts.length);
        return a[1] === null ? [a[0], { accepted: r.body.notes.map((x) => x.hash), duplicates: [] }] : a;
      },
      ...(opts.routes || {}),
    },
  });
  await openInbox(p);
  return { p, posts };
}

async function sendAll(p, ids) {
  p.run(`storiesCountdownStart(${JSON.stringify(ids)}, {})`);
  await p.clock.advance(10000);
  await settle(30);
}

test('nothing is sent before the ten seconds end, and Undo at 9.9 s sends nothing and keeps the ticks', async () => {
  const { p, posts } = await sendPage({ notes: many(3) });
  p.run('storiesInbox().selected.add("n00")');
  p.run('storiesCountdownStart(["n00"], {})');
  assert.equal(p.doc.querySelector('#sty-src-toast .sty-src-toast-text').textContent, 'Sending 1 in 10 seconds');
  await p.clock.advance(9000);
  assert.equal(p.doc.querySelector('#sty-src-toast .sty-src-toast-text').textContent, 'Sending 1 in 1 second');
  await p.clock.advance(900);
  p.doc.querySelector('#sty-src-toast [data-toast-act="undo"]').click();
  await p.clock.advance(5000);
  assert.equal(posts.length, 0);
  assert.equal(p.cmds('story_sources_confirm').length, 0);
  assert.deepEqual(p.run('Array.from(storiesInbox().selected)'), ['n00']);
  assert.equal(p.doc.querySelector('#sty-src-toast').hidden, true);
});

test('leaving Story sources during the countdown sends nothing', async () => {
  const { p, posts } = await sendPage({ notes: many(2) });
  p.run('storiesCountdownStart(["n00"], {})');
  p.run("currentView = 'home'");
  await p.clock.advance(11000);
  assert.equal(posts.length, 0);
  assert.equal(p.run('storiesInbox().countdown'), null);
});

test('what goes is exactly the native payload, in requests of 20; a refused second request leaves 25 to look at again', async () => {
  const { p, posts } = await sendPage({ notes: many(45), answer: (_, n) => (n === 2 ? [500, { message: 'The service is busy.' }] : [200, null]) });
  const ids = p.run('storiesMacNotes().map(n => n.id)');
  p.run(`for (const id of ${JSON.stringify(ids)}) storiesInbox().selected.add(id);`);
  await sendAll(p, ids);
  assert.deepEqual(posts.map((b) => b.notes.length), [20, 20]);
  assert.deepEqual(Object.keys(posts[0].notes[0]).sort(), ['body', 'hash', 'source', 'title'], 'the page adds nothing of its own to an item');
  assert.equal(posts[0].consent_version, 3);
  assert.equal(p.cmds('story_sources_mark_uploaded').length, 1);
  assert.equal(p.cmds('story_sources_mark_uploaded')[0].args.ids.length, 20);
  assert.equal(p.doc.querySelector('#sty-src-toast .sty-src-toast-text').textContent, '20 sent · 25 need another look');
  assert.equal(p.run('storiesInbox().selected.size'), 25, 'what failed stays ticked');
  assert.equal(p.run('storiesSrc().notice'), 'The service is busy.');
});

test('only seen notes read as they are now go; the rest fail from the start', async () => {
  const { p, posts } = await sendPage({ notes: [note('a'), note('b', { read: false }), note('c', { seen: false }), note('d', { needs_eye: true })] });
  await sendAll(p, ['a', 'b', 'c', 'd']);
  assert.deepEqual(Array.from(p.cmds('story_sources_confirm')[0].args.ids), ['a']);
  assert.deepEqual(posts[0].notes.map((x) => x.hash), ['a']);
  assert.equal(p.doc.querySelector('#sty-src-toast .sty-src-toast-text').textContent, '1 sent · 3 need another look');
});

test('a 422 naming two notes unticks them, posts the other 18 once more, and fetches the word list anew', async () => {
  const { p, posts } = await sendPage({
    notes: many(20),
    answer: (body, n) => (n === 1 ? [422, { message: 'Two notes still hold a private name.', notes: [{ hash: 'n03' }, { hash: 'n07' }] }] : [200, null]),
  });
  const terms = p.reqs('GET', '/redaction-terms').length;
  await sendAll(p, p.run('storiesMacNotes().map(n => n.id)'));
  assert.deepEqual(posts.map((b) => b.notes.length), [20, 18]);
  assert.deepEqual(p.cmds('story_sources_untick').map((c) => c.args.id), ['n03', 'n07']);
  assert.equal(p.reqs('GET', '/redaction-terms').length, terms + 1);
  assert.equal(p.doc.querySelector('#sty-src-toast .sty-src-toast-text').textContent, '18 sent · 2 need another look');
});

test('a failed mark-uploaded after the service took a request counts it failed and ends the send', async () => {
  const { p, posts } = await sendPage({ notes: many(25), handlers: { story_sources_mark_uploaded: () => Promise.reject('Couldn’t save your notes file.') } });
  await sendAll(p, p.run('storiesMacNotes().map(n => n.id)'));
  assert.equal(posts.length, 1);
  assert.equal(p.doc.querySelector('#sty-src-toast .sty-src-toast-text').textContent, 'Couldn’t send. Your ticks are kept.');
  assert.equal(p.run('storiesSrc().notice'), 'Couldn’t save your notes file.');
});

test('a native refusal with hits says what was found on another look', async () => {
  const { p, posts } = await sendPage({
    notes: [note('a'), note('b')],
    handlers: { story_sources_confirm: () => ({ outcome: { confirmed: ['a'], refused: [{ id: 'b', reason: 'rescan', hits: { jwt: 1, email: 1 } }] }, snapshot: null }) },
  });
  await sendAll(p, ['a', 'b']);
  assert.deepEqual(posts[0].notes.map((x) => x.hash), ['a']);
  assert.equal(p.run('storiesSrc().notice'), 'Took out 1 key or token · 1 email address on another look. Read the marked spots, then send again.');
});

test('no answer at all keeps the ticks and says nothing was lost', async () => {
  const { p } = await sendPage({ notes: many(2), routes: { ['POST ' + API + '/work-notes']: () => new Error('offline') } });
  await sendAll(p, ['n00', 'n01']);
  assert.equal(p.run('storiesSrc().notice'), 'Couldn’t reach tolm. Nothing was lost: your ticks are kept for when you’re back.');
  assert.equal(p.cmds('story_sources_mark_uploaded').length, 0);
});

test('a held seed changed since it was read is refused and becomes unread', async () => {
  const seed = { id: 's1', title: 'Seed', body: 'text' };
  const { p } = await sendPage({
    routes: {
      ['GET ' + API + '/signals']: (r) => [200, { signals: r.path.includes('held') ? [seed] : [] }],
      ['POST ' + API + '/signals/s1/confirm']: (r) => (r.body.previewed_hash ? [409, { error: 'changed_since_read', message: 'This seed changed.' }] : [400, {}]),
    },
  });
  const h = p.run('storiesHeldNotes()[0]');
  p.run('storiesMarkSeen(["held-s1"])');
  p.run(`storiesMarkRead(storiesHeldNotes()[0], ${JSON.stringify(h.text_hash)})`);
  await sendAll(p, ['held-s1']);
  const body = p.fetch.requests.find((r) => r.path.endsWith('/signals/s1/confirm')).body;
  assert.equal(body.previewed_hash, h.text_hash, 'the hash of the text the member read');
  assert.equal(p.run('storiesSrc().notice'), 'This seed changed.');
  assert.equal(p.run('storiesInbox().heldRead.size'), 0);
});

test('a roll-up goes as one request with its held seeds; a retry keeps its id', async () => {
  const seed = { id: 's1', title: 'Seed', body: 'text' };
  const { p, posts } = await sendPage({
    notes: many(2),
    answer: (_, n) => (n === 1 ? [502, {}] : [200, { accepted: ['n00', 'n01'], duplicates: [], rollup: { created: true, inbox_items: { left_out: [] } } }]),
    routes: { ['GET ' + API + '/signals']: (r) => [200, { signals: r.path.includes('held') ? [seed] : [] }] },
  });
  const h = p.run('storiesHeldNotes()[0].text_hash');
  p.run(`storiesMarkSeen(["held-s1"]); storiesMarkRead(storiesHeldNotes()[0], ${JSON.stringify(h)})`);
  p.run('storiesCountdownStart(["n00", "n01", "held-s1"], {rollup: {id: "01JROLLUP0000000000000000A", title: "Week"}})');
  await p.clock.advance(10000);
  await settle(30);
  assert.equal(posts.length, 1);
  assert.deepEqual(posts[0].rollup, { id: '01JROLLUP0000000000000000A', title: 'Week', inbox_items: [{ id: 's1', previewed_hash: h }] });
  assert.equal(p.doc.querySelector('#sty-src-toast .sty-src-toast-text').textContent, 'Couldn’t send. Your ticks are kept.');
  p.doc.querySelector('#sty-src-toast [data-toast-act="send-again"]').click();
  assert.equal(p.run('storiesInbox().confirm.rollup'), true);
  assert.equal(p.run('storiesInbox().confirm.rollupId'), '01JROLLUP0000000000000000A');
});

test('skip and un-skip: a mixed skip offline skips the notes, keeps the seed, and an already cleared note settles', async () => {
  const seed = { id: 's1', title: 'Seed', body: 'text' };
  let gone = false;
  const { p } = await sendPage({
    notes: [note('a'), note('b')],
    handlers: { story_sources_unskip: () => (gone ? Promise.reject('This one was already cleared.') : { cleared: [], snapshot: snapshot([]) }) },
    routes: {
      ['GET ' + API + '/signals']: (r) => [200, { signals: r.path.includes('held') ? [seed] : [] }],
      ['POST ' + API + '/signals/s1/dismiss']: () => new Error('offline'),
    },
  });
  await p.run('storiesSourcesSkip(["a", "b", "held-s1"])');
  assert.deepEqual(Array.from(p.cmds('story_sources_skip')[0].args.ids), ['a', 'b']);
  assert.deepEqual(p.run('storiesInbox().lastSkipped'), ['a', 'b']);
  assert.equal(p.run('storiesSrc().notice'), 'Couldn’t reach tolm. Nothing changed: try again when you’re back.');
  assert.equal(p.doc.querySelector('#sty-src-toast .sty-src-toast-text').textContent, 'Skipped 2');
  gone = true;
  p.doc.querySelector('#sty-src-toast [data-toast-act="undo-skip"]').click();
  await settle(30);
  assert.equal(p.run('storiesSrc().notice'), 'This one was already cleared.');
  assert.deepEqual(p.run('storiesInbox().lastSkipped'), []);
  assert.equal(p.doc.querySelector('#sty-src-toast').hidden, true);
});

test('u during a counting send cancels it rather than un-skipping', async () => {
  const { p, posts } = await sendPage({ notes: many(3) });
  await p.run('storiesSourcesSkip(["n02"])');
  p.run('storiesCountdownStart(["n00"], {})');
  p.doc.querySelector('[data-src-open="n00"]').focus();
  p.doc.activeElement.dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'u', bubbles: true }));
  await p.clock.advance(11000);
  assert.equal(posts.length, 0);
  assert.equal(p.cmds('story_sources_unskip').length, 0);
});

test('Skip in the drawer moves to the next note only when the skip happened', async () => {
  let fail = true;
  const { p } = await sendPage({ notes: many(3), handlers: { story_sources_skip: () => (fail ? Promise.reject('Couldn’t save your notes file.') : snapshot([])) } });
  const first = p.run('storiesListOrder()[0]');
  p.run(`storiesOpenDrawer(${JSON.stringify(first)})`);
  p.doc.querySelector('[data-act="src-drawer-skip"]').click();
  await settle(30);
  assert.equal(p.run('storiesInbox().drawer'), first, 'stays on the note');
  assert.equal(p.doc.querySelector('.sty-src-drawer-why').textContent, 'Couldn’t save your notes file.');
  assert.equal(p.doc.activeElement.getAttribute('data-act'), 'src-drawer-skip');
  assert.doesNotMatch(p.doc.querySelector('#sty-src-toast')?.textContent || '', /Skipped/);
  fail = false;
  p.doc.querySelector('[data-act="src-drawer-skip"]').click();
  await settle(30);
  assert.notEqual(p.run('storiesInbox().drawer'), first);
  assert.equal(p.doc.querySelector('.sty-src-drawer-why'), null);
});

test('a send that stops confirms no held seed and reloads or scans nothing', async () => {
  const seed = { id: 's1', title: 'Seed', body: 'text' };
  const cases = [
    ['a failed mark-uploaded', { handlers: { story_sources_mark_uploaded: () => Promise.reject('Couldn’t save your notes file.') } }, 'Couldn’t save your notes file.'],
    ['a plain refusal', { answer: () => [500, { message: 'tolm is busy.' }] }, 'tolm is busy.'],
  ];
  for (const [name, opts, notice] of cases) {
    const { p, posts } = await sendPage({
      notes: many(2),
      ...opts,
      routes: {
        ['GET ' + API + '/signals']: (r) => [200, { signals: r.path.includes('held') ? [seed] : [] }],
        ['POST ' + API + '/signals/s1/confirm']: () => [200, {}],
      },
    });
    const h = p.run('storiesHeldNotes()[0].text_hash');
    p.run(`storiesMarkSeen(["held-s1"]); storiesMarkRead(storiesHeldNotes()[0], ${JSON.stringify(h)})`);
    p.run('storiesSrc().termsAt = 0');
    const before = p.fetch.requests.length;
    const scans = p.cmds('story_sources_refresh').length;
    await sendAll(p, ['n00', 'n01', 'held-s1']);
    const after = p.fetch.requests.slice(before).map((r) => r.method + ' ' + r.path);
    assert.equal(posts.length, 1, name);
    assert.deepEqual(after.filter((x) => !x.endsWith('/work-notes')), [], name + ': no confirm, no reload, no word list');
    assert.equal(p.cmds('story_sources_refresh').length, scans, name + ': no scan');
    assert.equal(p.run('storiesSrc().notice'), notice, name);
    assert.equal(p.doc.querySelector('#sty-src-toast .sty-src-toast-text').textContent, 'Couldn’t send. Your ticks are kept.', name);
  }
});

test('ideas kept by the rate limit are said beside a refusal, a roll-up’s own flag included', async () => {
  const { p } = await sendPage({
    notes: many(25),
    answer: (body, n) => (n === 1 ? [200, { accepted: body.notes.map((x) => x.hash), duplicates: [], draft_deferred: ['n00', 'n01'] }] : [500, { message: 'tolm is busy.' }]),
  });
  await sendAll(p, p.run('storiesMacNotes().map(n => n.id)'));
  assert.equal(p.doc.querySelector('.sty-src-notice:not(.sty-src-ideas-notice)').textContent, 'tolm is busy.');
  const ideas = p.doc.querySelector('.sty-src-ideas-notice');
  assert.match(ideas.textContent, /^Saved as 2 ideas\./);
  assert.ok(ideas.querySelector('[data-act="src-open-ideas"]'));

  const r = await sendPage({ notes: many(2), answer: (body) => [200, { accepted: body.notes.map((x) => x.hash), duplicates: [], draft_deferred: [], rollup: { draft_deferred: true, created: true } }] });
  r.p.run('storiesCountdownStart(["n00", "n01"], {rollup: {id: "01JROLLUP0000000000000000A"}})');
  await r.p.clock.advance(10000);
  await settle(30);
  assert.match(r.p.doc.querySelector('.sty-src-ideas-notice').textContent, /^Saved as an idea\./);
});

// The board's Ideas list with two ideas, "Not a story" taken by the service.
const IDEAS = { tab: 'ideas', stories: [{ id: 'i1', title: 'Idea one', state: 'candidate' }, { id: 'i2', title: 'Idea two', state: 'candidate' }] };
const boardRoutes = (extra = {}) => ({
  ['GET ' + API + '?state=ideas']: () => [200, IDEAS],
  ['POST ' + API + '/i1/not-a-story']: () => [200, {}],
  ['POST ' + API + '/i2/not-a-story']: () => [200, {}],
  ...extra,
});
const notAStory = async (p, id) => {
  p.doc.querySelector('#stories-body .sty-row[data-id="' + id + '"] [data-sty-row-act="not-a-story"]').click();
  await settle(20);
};
const toastText = (p) => p.doc.querySelector('#sty-src-toast .sty-src-toast-text')?.textContent;

// The board after "Not a story" on the first idea, its Undo's reopen on the way.
async function reopenPending() {
  const reopen = deferred();
  const p = await inboxPage({ routes: boardRoutes({ ['POST ' + API + '/i1/reopen']: reopen }) });
  await openInbox(p);
  p.run("storiesOpen('ideas')");
  await settle(20);
  await notAStory(p, 'i1');
  p.doc.querySelector('#sty-src-toast [data-toast-act="undo-reopen"]').click();
  await settle();
  return { p, reopen };
}

test('a refused Undo of "Not a story" is said even when its toast went while the reopen was on its way', async () => {
  const cases = [
    ['× on the toast', (p) => p.doc.querySelector('#sty-src-toast [data-toast-act="dismiss"]').click(), null],
    ['a second "Not a story"', (p) => notAStory(p, 'i2'), 'Set aside as not a story'],
  ];
  for (const [name, meanwhile, toastAfter] of cases) {
    const { p, reopen } = await reopenPending();
    await meanwhile(p);
    reopen.answer(422, { message: 'This idea can’t come back yet.' });
    await settle(30);
    assert.equal(p.run('stories.notice'), 'This idea can’t come back yet.', name);
    assert.equal(p.doc.querySelector('#stories-body .sty-notice')?.textContent, 'This idea can’t come back yet.', name + ': on the board');
    assert.equal(toastText(p) ?? null, toastAfter === null ? null : toastAfter, name + ': the toast is left as it was');
    if (toastAfter === null) assert.equal(p.doc.querySelector('#sty-src-toast').hidden, true, name);
  }
});

test('a reopen that succeeds after its toast went brings the idea back without touching the newer toast', async () => {
  const { p, reopen } = await reopenPending();
  await notAStory(p, 'i2');
  const lists = p.reqs('GET', '?state=ideas').length;
  reopen.answer(200, {});
  await settle(30);
  assert.equal(p.reqs('GET', '?state=ideas').length, lists + 1, 'the list is read again');
  assert.equal(p.run('stories.notice'), '');
  assert.equal(p.run('storiesInbox().countdown.ideaId'), 'i2', 'the second idea keeps its Undo');
});

test('a send in flight keeps its toast: "Not a story" or a skip meanwhile never hides "Couldn’t send"', async () => {
  const cases = [
    [
      '"Not a story" on the board',
      async (p) => {
        p.run("storiesOpen('ideas')");
        await settle(20);
        await notAStory(p, 'i1');
      },
      (p) => assert.equal(p.run('stories.notice'), 'Set aside “Idea one” as not a story.'),
    ],
    [
      'a skip from the drawer',
      async (p) => {
        await p.run('storiesSourcesSkip(["n02"])');
        await settle(20);
      },
      (p) => assert.deepEqual(p.run('storiesInbox().lastSkipped'), ['n02']),
    ],
  ];
  for (const [name, meanwhile, check] of cases) {
    const post = deferred();
    const p = await inboxPage({ notes: many(3), clock: Date.parse('2026-12-17T12:00:00Z'), routes: boardRoutes({ ['POST ' + API + '/work-notes']: post }) });
    await openInbox(p);
    p.run('storiesInbox().selected.add("n00"); storiesCountdownStart(["n00"], {})');
    await p.clock.advance(10000);
    assert.equal(toastText(p), 'Sending…', name);
    await meanwhile(p);
    assert.equal(toastText(p), 'Sending…', name + ': the send keeps its toast');
    post.answer(500, { message: 'tolm is busy.' });
    await settle(30);
    assert.equal(toastText(p), 'Couldn’t send. Your ticks are kept.', name);
    assert.ok(p.doc.querySelector('#sty-src-toast [data-toast-act="send-again"]'), name + ': Send again is offered');
    check(p);
  }
});
