import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, fakeClock, page, settle, texts, V1 } from './views-kit.mjs';

const S = V1 + 'stories';

const snapOf = (over = {}) => ({
  story: { id: 's1', title: 'Faster exports', state: 'draft', section: 'drafts', working_version: 3, current_revision_id: 'r1', ...(over.story || {}) },
  mode: 'compose',
  body: 'First draft.',
  ...Object.fromEntries(Object.entries(over).filter(([k]) => k !== 'story' && k !== 'compose')),
  compose: { status: 'Draft', paragraphs: [], claims: [], readiness: { left: [], count: '' }, approve_label: 'Approve and post', ...(over.compose || {}) },
});

const threeClaims = {
  claims: [
    { hash: 'h1', text: 'Exports are 4x faster' },
    { hash: 'h2', text: 'No one was paged' },
    { hash: 'h3', text: 'Shipped on Tuesday' },
  ],
  readiness: { left: [{ kind: 'claims', label: 'Check 3 claims', hint: 'Make sure each is true.' }], count: '0 of 3 checked' },
};

async function storyPage(routes, start = Date.UTC(2026, 11, 14, 10)) {
  const p = await viewsPage({ routes });
  const clock = fakeClock(p.win, start);
  page(p.win, 'storiesWire(); storiesApplyCapability(true)');
  page(p.win, "storiesOpenStory('s1')");
  await clock.advance(0);
  return { ...p, clock };
}

function type(win, doc, text) {
  const el = doc.getElementById('sty-body');
  el.value = text;
  el.dispatchEvent(new win.Event('input', { bubbles: true }));
  return el;
}

test('typing, then a poll with a newer text: the editor keeps the member text and only the status line changes', async () => {
  let polls = 0;
  const patches = [];
  const { win, doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => [200, snapOf(++polls > 1 ? { body: 'Server text', poll: true, story: { working_version: 9 }, compose: { status: 'Checking facts…' } } : { poll: true })],
    ['PATCH ' + S + '/s1/working']: (r) => (patches.push(r.body), [200, { version: 4 }]),
  });
  doc.querySelector('#stories-body [data-sty-act="edit"]').click();
  const editor = type(win, doc, 'My own words');
  assert.equal(doc.getElementById('sty-status').textContent, 'Saving…');
  await clock.advance(1500);
  assert.deepEqual(patches, [{ body: 'My own words', base_version: 3 }]);
  assert.equal(doc.getElementById('sty-status').textContent, 'Saved · just now');
  await clock.advance(1500);
  assert.equal(polls, 2);
  assert.equal(doc.getElementById('sty-body'), editor, 'the editor was not redrawn');
  assert.equal(editor.value, 'My own words');
  assert.equal(page(win, 'stories.body'), 'My own words');
  assert.equal(page(win, 'stories.version'), 4);
});

test('a save answered 409 stale shows two versions and blocks approval; Keep this version saves on the other version', async () => {
  const patches = [];
  const { win, doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => [200, snapOf()],
    ['PATCH ' + S + '/s1/working']: (r) => {
      patches.push(r.body);
      return patches.length === 1 ? [409, { error: 'stale', server_body: 'Their words', server_version: 7 }] : [200, { version: 8 }];
    },
  });
  doc.querySelector('#stories-body [data-sty-act="edit"]').click();
  type(win, doc, 'My words');
  await clock.advance(1500);
  assert.ok(doc.querySelector('#stories-body .sty-two'), 'the "Two versions" marker');
  assert.equal(doc.querySelector('.sty-two').textContent, 'Two versions');
  assert.equal(doc.getElementById('sty-status').textContent, 'Not saved · this changed on another device');
  assert.ok(doc.querySelector('.sty-approve').disabled);
  assert.match(doc.querySelector('.sty-bar-line').textContent, /Choose a version/);
  assert.equal(doc.getElementById('sty-body').value, 'My words', 'the text on screen is never discarded');

  doc.querySelector('[data-sty-act="compare"]').click();
  assert.deepEqual(texts(doc, '.sty-compare .sty-posted'), ['My words', 'Their words']);
  assert.equal(doc.querySelector('.sty-two'), null, 'no marker while comparing');

  doc.querySelector('[data-sty-act="keep-this"]').click();
  await clock.advance(0);
  assert.deepEqual(patches[1], { body: 'My words', base_version: 7 });
  assert.equal(page(win, 'stories.conflict'), null);
});

test('Use the other one takes the other text and version and closes the editor', async () => {
  const { win, doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => [200, snapOf()],
    ['PATCH ' + S + '/s1/working']: () => [409, { error: 'stale', server_body: 'Their words', server_version: 7 }],
  });
  doc.querySelector('#stories-body [data-sty-act="edit"]').click();
  type(win, doc, 'Mine');
  await clock.advance(1500);
  doc.querySelector('[data-sty-act="use-other"]').click();
  assert.equal(page(win, 'stories.body'), 'Their words');
  assert.equal(page(win, 'stories.version'), 7);
  assert.equal(page(win, 'stories.editing'), false);
});

test('readiness counts the ticks made here; seeded ticks from a failed post come back once', async () => {
  let snap = snapOf({ compose: threeClaims });
  const { win, doc, clock } = await storyPage({ ['GET ' + S + '/s1']: () => [200, snap] });
  const boxes = () => doc.querySelectorAll('#stories-body [data-sty-claim]');
  assert.equal(boxes().length, 3);
  assert.equal(doc.querySelector('.sty-facts .sty-quiet').textContent, 'Make sure each is true.');
  boxes()[0].checked = true;
  boxes()[0].dispatchEvent(new win.Event('change', { bubbles: true }));
  const r = page(win, 'storiesReadiness(stories.snap.compose, stories.claims, stories.conflict)');
  assert.equal(r.left[0].label, 'Check 2 claims');
  assert.equal(r.count, '1 of 3 checked');
  assert.equal(doc.querySelector('.sty-bar-line').textContent, '1 of 3 checked');
  assert.ok(doc.querySelector('.sty-approve').disabled);

  // A failed post comes back with two confirmed hashes.
  snap = snapOf({ compose: { ...threeClaims, claims_confirmed_for: 'r1', claims_confirmed: ['h2', 'h3'] } });
  await page(win, "storiesReload('s1')");
  assert.deepEqual([...boxes()].map((b) => b.checked), [true, true, true]);
  assert.equal(doc.querySelector('.sty-approve').disabled, false);
  boxes()[1].checked = false;
  boxes()[1].dispatchEvent(new win.Event('change', { bubbles: true }));
  await page(win, "storiesReload('s1')");
  assert.deepEqual([...boxes()].map((b) => b.checked), [true, false, true], 'the same approval does not tick it again');
  // Another approval drops the seeded tick but keeps the member's own.
  snap = snapOf({ compose: { ...threeClaims, claims_confirmed_for: 'r2', claims_confirmed: [] } });
  await page(win, "storiesReload('s1')");
  assert.deepEqual([...boxes()].map((b) => b.checked), [true, false, false]);
  // A reworded claim is a new claim.
  snap = snapOf({ compose: { ...threeClaims, claims: [{ hash: 'h9', text: 'Exports are much faster' }] } });
  await page(win, "storiesReload('s1')");
  assert.equal(page(win, 'stories.claims.size'), 0);
  await clock.advance(0);
});

test('post answered 202: the service message shows and the story polls until the checks land', async () => {
  let gets = 0;
  const posts = [];
  const { doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => {
      gets += 1;
      return [200, gets >= 4 ? snapOf({ mode: 'posted', story: { state: 'posted', section: 'posted' }, posted: { body: 'Done' } }) : snapOf({ channel: { id: 'c7', label: '#team' } })];
    },
    ['POST ' + S + '/s1/post']: (r) => (posts.push(r.body), [202, { message: 'Checking the facts first.' }]),
  });
  doc.querySelector('.sty-approve').click();
  await clock.advance(0);
  assert.deepEqual(posts, [{ revision_id: 'r1', working_version: 3, channel_id: 'c7', claims_confirmed: [] }]);
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'Checking the facts first.');
  const before = gets;
  await clock.advance(3000);
  assert.equal(gets, before + 1, 'polled once the checks were pending');
  assert.equal(doc.querySelector('#stories-body .sty-story').getAttribute('data-mode'), 'posted');
  await clock.advance(9000);
  assert.equal(gets, before + 1, 'a settled story stops polling');
});

test('leaving a story while a poll answer is on its way drops the answer', async () => {
  const late = deferred();
  let gets = 0;
  const { win, doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => (++gets === 1 ? [200, snapOf({ poll: true })] : late()),
    ['GET ' + S + '?state=drafts']: () => [200, { tab: 'drafts', stories: [] }],
  });
  await clock.advance(3000);
  assert.equal(gets, 2);
  doc.querySelector('#stories-body .sty-back').click();
  await clock.advance(0);
  late.answer(200, snapOf({ story: { title: 'Should not show' } }));
  await clock.advance(0);
  assert.equal(page(win, 'stories.screen'), 'list');
  assert.equal(doc.querySelector('#stories-body .sty-title'), null);
});

test('Back sends the pending edit first, and stays on the story when the save is refused', async () => {
  const patches = [];
  let refuse = true;
  const { win, doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => [200, snapOf()],
    ['GET ' + S + '?state=drafts']: () => [200, { tab: 'drafts', stories: [] }],
    ['PATCH ' + S + '/s1/working']: (r) => (patches.push(r.body), refuse ? [422, { message: 'That is too long to save.' }] : [200, { version: 4 }]),
  });
  doc.querySelector('#stories-body [data-sty-act="edit"]').click();
  type(win, doc, 'Unsaved words');
  doc.querySelector('#stories-body .sty-back').click();
  await clock.advance(0);
  assert.equal(patches.length, 1);
  assert.equal(page(win, 'stories.screen'), 'story');
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'That is too long to save.');
  assert.equal(doc.getElementById('sty-body').value, 'Unsaved words');
  refuse = false;
  doc.querySelector('#stories-body .sty-back').click();
  await clock.advance(0);
  assert.equal(patches.length, 2);
  assert.equal(page(win, 'stories.screen'), 'list');
});

test('a story that is gone returns to the list with its notice', async () => {
  const { doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => [404, {}],
    ['GET ' + S]: () => [200, { tab: 'drafts', stories: [] }],
  });
  await clock.advance(0);
  await settle(10);
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'That story isn’t here any more.');
});

test('the draft: gaps, leads, bullets and review notes; answering a gap flushes the text first', async () => {
  const calls = [];
  const compose = {
    gaps: ['How much faster?'],
    flags: [{ key: 'f1', label: 'Vague', note: 'Say by how much.', hash: 'fh', kind: 'vague' }],
    paragraphs: [
      {
        sentences: [
          { parts: [{ type: 'lead', text: ' Result: ' }, { type: 'text', text: 'Exports got ' }, { type: 'gap', text: 'how much', gap: 0 }, { type: 'text', text: ' faster.' }], claim: 'h1' },
          { parts: [{ type: 'bullet', text: '' }, { type: 'text', text: 'One' }] },
          { parts: [{ type: 'bullet', text: '' }, { type: 'text', text: '<b>Two</b>' }] },
        ],
        lines: [{ bullet: false, sentences: [0] }, { bullet: true, sentences: [1] }, { bullet: true, sentences: [2] }],
        flags: ['f1'],
      },
    ],
    claims: [{ hash: 'h1', text: 'Exports got faster' }],
  };
  const { win, doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => [200, snapOf({ compose })],
    ['PATCH ' + S + '/s1/working']: (r) => (calls.push(['PATCH', r.body]), [200, { version: 4 }]),
    ['POST ' + S + '/s1/missing']: (r) => (calls.push(['missing', r.body]), [200, snapOf({ compose: { ...compose, gaps: [] } })]),
    ['POST ' + S + '/s1/flags/accept']: (r) => (calls.push(['flag', r.body]), [200, snapOf({ compose })]),
  });
  const draft = doc.querySelector('.sty-draft');
  assert.equal(draft.querySelector('p b').textContent, 'Result:');
  assert.deepEqual(texts(draft, 'ul li'), ['One', '<b>Two</b>']);
  assert.equal(draft.querySelector('.sty-gap-chip').getAttribute('aria-label'), 'Missing: how much — answer');
  assert.ok(draft.querySelector('.sty-sentence.is-claim'));
  draft.querySelector('[data-sty-flag-keep]').click();
  await clock.advance(0);
  assert.deepEqual(calls.shift(), ['flag', { hash: 'fh', kind: 'vague' }]);

  // Edit, type, then answer a gap without waiting for the autosave.
  doc.querySelector('#stories-body [data-sty-act="edit"]').click();
  type(win, doc, 'Edited');
  doc.querySelector('#stories-body [data-sty-act="done"]');
  page(win, 'stories.editing = false; storiesRender()');
  doc.querySelector('.sty-gap-chip').click();
  assert.equal(doc.activeElement.id, 'sty-gap-answer');
  doc.getElementById('sty-gap-answer').value = '   ';
  doc.querySelector('[data-sty-form="gap"]').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await clock.advance(0);
  assert.equal(calls.length, 0, 'a blank answer sends nothing');
  doc.getElementById('sty-gap-answer').value = 'Four times';
  doc.querySelector('[data-sty-form="gap"]').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await clock.advance(0);
  assert.deepEqual(calls, [
    ['PATCH', { body: 'Edited', base_version: 3 }],
    ['missing', { question: 'How much faster?', answer: 'Four times' }],
  ]);
  assert.equal(doc.querySelector('[data-sty-form="gap"]'), null, 'the form closed');
});

test('a refused save keeps the editor and the text through Done, Keep as is, and leaving Stories and coming back', async () => {
  const afterDone = [
    // The editor stays open, so the note's button is not on screen; its
    // answer is any snapshot that lands while the text is unsaved.
    ['Keep as is', async (win) => page(win, "storiesAct(['flags', 'accept'], { hash: 'fh', kind: 'tone' })")],
    ['leaving Stories and coming back', async (win) => (page(win, "switchView('home')"), page(win, "switchView('stories')"))],
  ];
  const flagged = { paragraphs: [{ sentences: [{ parts: [{ type: 'text', text: 'First draft.' }] }], flags: ['f1'] }], flags: [{ key: 'f1', hash: 'fh', kind: 'tone', label: 'Tone', note: 'Hm' }] };
  for (const [name, next] of afterDone) {
    const patches = [];
    const { win, doc, clock } = await storyPage({
      ['GET ' + S + '/s1']: () => [200, snapOf({ compose: flagged })],
      ['POST ' + S + '/s1/flags/accept']: () => [200, snapOf({ compose: flagged })],
      ['PATCH ' + S + '/s1/working']: (r) => (patches.push(r.body), [500, { message: 'Saving is down for a moment.' }]),
    });
    doc.querySelector('#stories-body [data-sty-act="edit"]').click();
    type(win, doc, 'Words I typed');
    doc.querySelector('#stories-body [data-sty-act="done"]').click();
    await clock.advance(0);
    assert.equal(doc.getElementById('sty-body').value, 'Words I typed', name);
    assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'Saving is down for a moment.');
    await next(win, doc);
    await clock.advance(0);
    assert.equal(page(win, 'stories.body'), 'Words I typed', name);
    assert.equal(doc.getElementById('sty-body').value, 'Words I typed', name);
    assert.ok(patches.length >= 1 && patches.every((p) => p.body === 'Words I typed'), name);
  }
});

test('an action whose save is still out when another story opens is never sent under that story’s id', async () => {
  const acts = [
    ['Approve and post', (win) => page(win, 'storiesPost()')],
    ['Ask me more', (win) => page(win, "STORIES_ACTIONS['ask-more']()")],
    ['Archive', (win, doc) => (page(win, 'storiesArchive()'), doc.querySelector('.overlay .am-submit').click())],
  ];
  for (const [name, act] of acts) {
    const held = deferred();
    const sent = [];
    const record = (r) => (sent.push(r.method + ' ' + r.path), [200, {}]);
    const { win, doc, clock } = await storyPage({
      ['GET ' + S + '/s1']: () => [200, snapOf({ story: { state: 'ready' } })],
      ['GET ' + S + '/s2']: () => [200, snapOf({ story: { id: 's2', title: 'Other', state: 'ready' } })],
      ['GET ' + S + '?state=drafts']: () => [200, { tab: 'drafts', stories: [] }],
      ['PATCH ' + S + '/s1/working']: held,
      ['POST ' + S + '/s2/post']: record,
      ['POST ' + S + '/s2/ask-more']: record,
      ['POST ' + S + '/s2/archive']: record,
    });
    doc.querySelector('#stories-body [data-sty-act="edit"]').click();
    type(win, doc, 'Edited');
    act(win, doc);
    await clock.advance(0);
    page(win, "storiesOpen('drafts')");
    await clock.advance(0);
    page(win, "storiesOpenStory('s2')");
    await clock.advance(0);
    assert.equal(page(win, 'stories.storyId'), 's2', name);
    held.answer(200, { version: 4 });
    await clock.advance(0);
    assert.deepEqual(sent, [], name);
    assert.equal(page(win, 'stories.storyId'), 's2', name);
  }
});

test('opening another story over a refused text save stays on the story with the text and the refusal', async () => {
  const { win, doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => [200, snapOf()],
    ['GET ' + S + '/s2']: () => [200, snapOf({ story: { id: 's2', title: 'Other' } })],
    ['PATCH ' + S + '/s1/working']: () => [500, { message: 'Saving is down for a moment.' }],
  });
  doc.querySelector('#stories-body [data-sty-act="edit"]').click();
  type(win, doc, 'Words I typed');
  page(win, "storiesOpenStory('s2')");
  await clock.advance(0);
  assert.equal(page(win, 'stories.storyId'), 's1');
  assert.equal(doc.getElementById('sty-body').value, 'Words I typed');
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'Saving is down for a moment.');
});

test('a poll the service keeps refusing backs off, stops after five tries and says so', async () => {
  let gets = 0;
  const { doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => (++gets === 1 ? [200, snapOf({ poll: true })] : [503, { message: 'Stories is busy right now.' }]),
  });
  await clock.advance(3000 + 6000);
  assert.equal(gets, 3, 'the first read, then refusals 3 s and 6 s apart');
  await clock.advance(10 * 60 * 1000);
  assert.equal(gets, 6);
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'Stories is busy right now.');
});

test('a text save waiting behind a slow one never goes out after a sign-out', async () => {
  const held = deferred();
  const patches = [];
  const { win, doc, clock } = await storyPage({
    ['GET ' + S + '/s1']: () => [200, snapOf()],
    ['PATCH ' + S + '/s1/working']: (r) => (patches.push(r.body.body), patches.length === 1 ? held() : [200, { version: 5 }]),
  });
  doc.querySelector('#stories-body [data-sty-act="edit"]').click();
  type(win, doc, 'One');
  page(win, 'storiesFlushSave()');
  await clock.advance(0);
  type(win, doc, 'One two');
  page(win, 'storiesFlushSave()');
  page(win, "releaseMemberSession(); tokenCache = 'tok-b'; meMemberId = 'me-2'");
  held.answer(200, { version: 4 });
  await clock.advance(0);
  assert.deepEqual(patches, ['One']);
});
