import test from 'node:test';
import assert from 'node:assert/strict';
import { inboxPage, openInbox, note, snapshot, me, held, settle, T1, M1 } from './inbox-kit.mjs';

const card = (id, o = {}) => note(id, { occurred_at: '2026-12-10T10:00:00Z', ...o });
const groups = (p, cards, link) => p.run(`storiesThemes(${JSON.stringify(cards)}${link === undefined ? '' : ', ' + link}).themes.map(t => t.ids.slice().sort().join())`);

test('a 41st card never joins a theme of 40', async () => {
  const p = await inboxPage();
  const cards = Array.from({ length: 41 }, (_, i) => card('c' + String(i).padStart(2, '0'), { title: 'Search index rebuild', text: 'What I did: rebuilt the search index', project: 'api' }));
  const out = p.run(`storiesThemes(${JSON.stringify(cards)})`);
  assert.deepEqual(out.themes.map((t) => t.ids.length), [40]);
  assert.equal(out.alone.length, 1);
});

test('cards of two named projects never share a theme, even through a card without a project', async () => {
  const p = await inboxPage();
  const words = 'Search index rebuild for faster search results';
  const cards = [card('a', { title: words, project: 'api' }), card('b', { title: words, project: 'web' }), card('c', { title: words, project: null })];
  const got = groups(p, cards, 0.01);
  assert.ok(got.every((g) => !(g.includes('a') && g.includes('b'))), JSON.stringify(got));
});

test('a shared problem line of 20 code points groups cards without shared words, unless they are far apart', async () => {
  const p = await inboxPage();
  const problem = 'The problem: uploads stalled on flaky networks. More after.';
  const near = [card('a', { title: 'Alpha', text: problem }), card('b', { title: 'Beta', text: problem, occurred_at: '2026-12-12T10:00:00Z' })];
  assert.deepEqual(groups(p, near), ['a,b']);
  const name = p.run(`storiesThemes(${JSON.stringify(near)}).themes[0].name`);
  assert.equal(name, 'uploads stalled on flaky networks.');
  const far = [card('a', { title: 'Alpha', text: problem }), card('b', { title: 'Beta', text: problem, occurred_at: '2027-01-20T10:00:00Z' })];
  assert.deepEqual(groups(p, far), [], '0.9 × 0.3 is below the floor');
});

test('the theme key does not depend on the order of its ids; titles lose promote prefixes and trailing parts', async () => {
  const p = await inboxPage();
  assert.equal(p.run('storiesThemeKey(["b", "a", "c"])'), p.run('storiesThemeKey(["c", "b", "a"])'));
  assert.match(p.run('storiesThemeKey(["a"])'), /^t[0-9a-z]+$/);
  const cases = [
    ['Promote dev → main: Faster search (T12)', 'Faster search'],
    ['  Many   spaces\there ', 'Many spaces here'],
    ['y'.repeat(90), 'y'.repeat(79) + '…'],
  ];
  for (const [title, name] of cases) assert.equal(p.run(`storiesThemeTitle(${JSON.stringify(title)})`), name);
  assert.deepEqual(p.run('storiesThemeWords("Fixing the https://x.io/a flaky uploads in 2024 quickly")'), ['fix', 'flaky', 'upload', 'quickly'].filter((w) => w !== 'fix'));
});

test('an agent theme of which one card is still visible dissolves back into the page’s grouping', async () => {
  const p = await inboxPage({ notes: [card('a'), card('b'), card('c')] });
  await openInbox(p);
  p.win.localStorage.setItem('tolm.stories.themes.' + T1 + '.' + M1, JSON.stringify({ at: 1, by: 'codex', themes: [{ name: 'Gone', value: 'v', ids: ['a', 'zz'] }, { name: 'Kept', value: 'It shipped', ids: ['b', 'c'] }] }));
  const layout = p.run('storiesThemesFor(storiesVisibleNotes())');
  assert.deepEqual(layout.themes.map((t) => [t.name, t.by, t.ids]), [['Kept', 'codex', ['b', 'c']]]);
  assert.deepEqual(layout.alone, ['a']);
});

test('with both agents and equal work the agent is Claude Code until the member switches; agreements are per action and agent', async () => {
  const p = await inboxPage({ notes: [note('a', { tool: 'Codex' }), note('b', { tool: 'Claude Code' })] });
  p.setSnap(snapshot([note('a', { tool: 'Codex' }), note('b', { tool: 'Claude Code' })], { claude_available: true, codex_available: true }));
  await openInbox(p);
  assert.equal(p.run('storiesAgent()'), 'claude');
  p.run('storiesAgree("writeup", "claude")');
  assert.deepEqual(p.run('["writeup", "group", "story"].map(a => storiesAgreed(a, "claude"))'), [true, false, false]);
  assert.equal(p.run('storiesAgreed("writeup", "codex")'), false);
  p.run('storiesOpenDrawer("a")');
  p.doc.querySelector('[data-act="src-agent-switch"]').click();
  assert.equal(p.run('storiesAgent()'), 'codex');
});

test('a write-up asks first, runs once after yes even when storage refuses it, and a card an agent wrote offers none', async () => {
  const p = await inboxPage({ notes: [note('a'), note('w', { written_by: 'agent' })], handlers: { story_sources_write_up: () => snapshot([note('a', { written_by: 'agent', text_hash: 'new' })]) } });
  p.setSnap(snapshot([note('a'), note('w', { written_by: 'agent' })], { claude_available: true }));
  await openInbox(p);
  p.run('storiesOpenDrawer("w")');
  assert.equal(p.doc.querySelector('[data-act="src-writeup"]'), null);
  p.run('storiesOpenDrawer("a")');
  p.doc.querySelector('[data-act="src-writeup"]').click();
  assert.match(p.doc.querySelector('.sty-src-drawer-foot').textContent, /Write this up with your Claude Code\? It sends this card’s text to Anthropic/);
  p.run('Storage.prototype.setItem = function () { throw new Error("full"); };');
  p.doc.querySelector('[data-act="src-writeup-yes"]').click();
  await settle(20);
  assert.equal(p.cmds('story_sources_write_up').length, 1);
  assert.equal(p.cmds('story_sources_write_up')[0].args.agent, 'claude');
  assert.equal(p.run('storiesSrc().notice'), 'Claude Code wrote this card up. Read it again before you send it.');
  assert.equal(p.run('storiesAgreed("writeup", "claude")'), false, 'the next write-up asks again');
});

test('the story payload: the member’s edit with the agent’s text, cut to 4200 code points, claims only from that text', async () => {
  const p = await inboxPage();
  const long = '😀'.repeat(5000);
  const out = p.run(`storiesPreviewPayload({phase: 'ready', by: 'codex', body: ${JSON.stringify(long)}, generated: 'Agent words. Shipped 3x faster.', claims: ['Shipped 3x faster', 'Never said', '  ', 7]})`);
  assert.equal(Array.from(out.body).length, 4200);
  assert.equal(out.body, '😀'.repeat(4200));
  assert.deepEqual(out.claims, ['Shipped 3x faster']);
  assert.equal(out.by, 'codex');
  assert.equal(p.run(`storiesPreviewPayload({phase: 'ready', body: '   ', generated: 'x'})`), false);
});

test('a story is written only once at a time; closing the sheet drops its answer; held seeds go as extras', async () => {
  const draft = held();
  const seed = { id: 's1', title: 'Seed', body: 'seed text' };
  const p = await inboxPage({
    notes: [note('a'), note('b')],
    handlers: { story_sources_draft_story: () => draft() },
    routes: { ['GET /api/desktop/v1/stories/signals']: (r) => [200, { signals: r.path.includes('held') ? [seed] : [] }] },
  });
  p.setSnap(snapshot([note('a'), note('b')], { claude_available: true }));
  await openInbox(p);
  p.run('storiesMarkSeen(["held-s1"]); storiesSrc().rollups = true; storiesAgree("story", "claude")');
  p.run('storiesOpenConfirm(["a", "b", "held-s1"], {rollup: true, title: "Week"})');
  p.doc.querySelector('[data-act="src-preview-write"]').click();
  await settle(10);
  const args = p.cmds('story_sources_draft_story')[0].args;
  assert.deepEqual(Array.from(args.ids), ['a', 'b']);
  assert.deepEqual(JSON.parse(JSON.stringify(args.extras)), [{ title: 'Seed', text: 'seed text' }]);
  assert.equal(args.theme, 'Week');
  p.run('storiesCloseConfirm()');
  p.run('storiesOpenConfirm(["a", "b"], {rollup: true})');
  p.doc.querySelector('[data-act="src-preview-write"]').click();
  await settle(10);
  assert.equal(p.cmds('story_sources_draft_story').length, 1, 'a second run waits for the first');
  draft.answer({ title: 'T', body: 'A story', claims: [] });
  await settle(20);
  assert.equal(p.run('storiesInbox().confirm.preview'), null, 'the closed sheet’s answer is dropped');
});
