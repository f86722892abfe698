import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { inboxPage, openInbox, note, settle, API } from './inbox-kit.mjs';

// The service's map, newer than the built-in one: every inbox word it
// changes must reach the page, and a word sent as markup stays text.
const SERVED = {
  version: 99,
  copy: {
    'inbox.title': 'Work to tell',
    'inbox.empty': '<img src=x onerror="window.__hit=1">All sorted',
    'inbox.empty_mac': 'New sessions arrive here.',
    'shelf.promise_mac': 'Skipped work stays here.',
    'shelf.empty': 'The shelf is empty.',
    'tray.sources': { one: 'Sources · one waiting', other: 'Sources · {n} waiting' },
    'countdown.sent': 'Went off: {n}',
    'countdown.partial': { one: '{sent} went · one to look at', other: '{sent} went · {again} to look at' },
    'countdown.failed': 'Nothing went.',
    'countdown.skipped': 'Set aside {n}',
    'refusal.inbox_full': 'No room left.',
    'themes.count': { one: 'one card', other: '{n} cards' },
    'confirm.ready': { one: 'Done reading.', other: 'All {n} done.' },
    'weekly.heading': 'Friday nudge',
    'inbox.count': { one: '{count} waiting · a minute', other: '{count} waiting · {n} minutes' },
  },
};

test('the service’s newer words reach the inbox, and a word sent as markup is drawn as text', async () => {
  const p = await inboxPage({ routes: { ['GET ' + API + '/copy']: () => [200, SERVED] } });
  await openInbox(p);
  await p.run('storiesLoadSourcesNow()');
  await settle(20);
  assert.equal(p.reqs('GET', '/copy').length, 1);

  const body = p.doc.getElementById('stories-body');
  assert.equal(body.querySelector('.sty-src-head .page-title').textContent, 'Work to tell');
  const empty = body.querySelector('.sty-src-empty');
  assert.equal(empty.querySelector('h2').textContent, '<img src=x onerror="window.__hit=1">All sorted');
  assert.equal(empty.querySelector('img'), null);
  assert.equal(empty.querySelector('p').textContent, 'New sessions arrive here.');
  assert.equal(p.win.__hit, undefined);

  const cases = [
    ['storiesReviewHeader(0)', '<img src=x onerror="window.__hit=1">All sorted'],
    ['storiesReviewHeader(3)', '3 waiting · a minute'],
    ['storiesReviewHeader(12)', '12 waiting · 2 minutes'],
    ["storiesToastWords({ phase: 'sent', count: 3 }).shown", 'Went off: 3'],
    ["storiesToastWords({ phase: 'sent', count: 3 }).spoken", 'Went off: 3.'],
    ["storiesToastWords({ phase: 'partial', count: 4, failed: 1 }).shown", '4 went · one to look at'],
    ["storiesToastWords({ phase: 'partial', count: 4, failed: 2 }).spoken", '4 went. 2 to look at.'],
    ["storiesToastWords({ phase: 'failed' }).shown", 'Nothing went.'],
    ["storiesToastWords({ phase: 'skipped', count: 2 }).shown", 'Set aside 2'],
    ["storiesToastWords({ phase: 'sending' }).shown", 'Sending…'],
    ["storiesT('themes.count', { n: 1 })", 'one card'],
  ];
  for (const [expr, want] of cases) assert.equal(p.run(expr), want, expr);

  const shelf = p.doc.createElement('div');
  shelf.innerHTML = p.run('storiesShelfHtml()');
  assert.deepEqual(
    [...shelf.querySelectorAll('p')].map((x) => x.textContent),
    ['Skipped work stays here.', 'The shelf is empty.'],
  );

  p.run('storiesPaintTraySources(1); storiesPaintTraySources(5)');
  assert.deepEqual(
    p.cmds('set_tray_story_sources').map((c) => c.args.label).slice(-2),
    ['Sources · one waiting', 'Sources · 5 waiting'],
  );
});

test('without the service’s map the inbox keeps its own words, plurals included', async () => {
  const p = await inboxPage({ notes: [note('a')], routes: { ['GET ' + API + '/copy']: () => [500, {}] } });
  await openInbox(p);
  await p.run('storiesLoadSourcesNow()');
  await settle(20);
  const cases = [
    ["storiesT('confirm.ready', { n: 1 })", 'Read. Ready to send.'],
    ["storiesT('confirm.ready', { n: 3 })", 'All 3 read. Ready to send.'],
    ["storiesToastWords({ phase: 'partial', count: 2, failed: 1 }).shown", '2 sent · 1 needs another look'],
    ["storiesToastWords({ phase: 'partial', count: 2, failed: 3 }).shown", '2 sent · 3 need another look'],
    ["storiesToastWords({ phase: 'partial', count: 2, failed: 3 }).spoken", '2 sent. 3 need another look.'],
    ["storiesToastWords({ phase: 'sent', count: 1 }).spoken", 'Sent 1.'],
    ['storiesReviewHeader(0)', 'Nothing to sort'],
  ];
  for (const [expr, want] of cases) assert.equal(p.run(expr), want, expr);
  assert.equal(p.doc.querySelector('#stories-body .sty-src-head .page-title').textContent, 'Story sources');
});

// A key the built-in map lacks would be drawn as the key itself.
test('every word key the inbox asks for is in the built-in map', () => {
  const dir = new URL('../app/', import.meta.url);
  const copy = readFileSync(new URL('stories-copy.js', dir), 'utf8');
  const known = new Set([...copy.matchAll(/^\s*"([\w.]+)":/gm)].map((m) => m[1]));
  const groups = new Set([...known].map((k) => k.split('.')[0]));
  const asked = [];
  for (const file of readdirSync(dir).filter((f) => /^inbox-.*\.js$/.test(f))) {
    const src = readFileSync(new URL(file, dir), 'utf8');
    for (const m of src.matchAll(/storiesT\(([^)]*)\)/g))
      for (const k of m[1].matchAll(/'([a-z_]+\.[\w.]+)'/g)) if (groups.has(k[1].split('.')[0])) asked.push(file + ': ' + k[1]);
  }
  assert.ok(asked.length > 0);
  assert.deepEqual(asked.filter((a) => !known.has(a.split(': ')[1])), []);
});

// Every built-in word with each "e" made "ë": a page text that still shows
// a built-in word was copied into the code rather than read from the map.
function swappedMap(p) {
  const built = p.run('storiesBundledCopy()');
  const swap = (t) => t.replace(/\{(\w+)\}|e/g, (all, name) => (name ? all : 'ë'));
  const copy = {};
  for (const [k, v] of Object.entries(built.copy)) copy[k] = typeof v === 'string' ? swap(v) : { ...(v.one ? { one: swap(v.one) } : {}), other: swap(v.other) };
  const fragments = [];
  for (const [k, v] of Object.entries(built.copy))
    for (const form of typeof v === 'string' ? [v] : [v.one, v.other].filter(Boolean))
      for (const f of form.split(/\{\w+\}/)) if (f.trim().length >= 12 && f.includes('e')) fragments.push([k, f.trim()]);
  return { served: { version: built.version + 1, copy }, fragments };
}

test('a served word map reaches every keyed text on screen: no built-in word is left in the inbox', async () => {
  const base = await inboxPage();
  const { served, fragments } = swappedMap(base);
  const held = { id: 's1', title: 'Seed', body: 'text' };
  const notes = [
    note('a', { read: false, project: 'tolm', written_by: 'agent', written_by_agent: 'codex' }),
    note('b', { needs_eye: true, text: 'What I did: fixed [client] login' }),
    note('c', { seen: false, source: 'mcp_seed', source_label: 'Agent' }),
  ];
  const p = await inboxPage({
    notes,
    routes: {
      ['GET ' + API + '/copy']: () => [200, served],
      ['GET ' + API + '/signals']: (r) => [200, { signals: r.path.includes('held') ? [held] : [] }],
    },
  });
  await openInbox(p, { ...(await import('./inbox-kit.mjs')).me(undefined, { story_rollups: true, story_draft_on_send: true }) });
  await p.run('storiesLoadSourcesNow()');
  await settle(20);
  assert.equal(p.reqs('GET', '/copy').length, 1);
  const screens = [];
  const look = (name) => {
    // The inbox and its toast; the agent setup card draws its own words.
    const roots = [...p.doc.querySelectorAll('#stories-body .sty-src, #sty-src-toast')];
    const mine = (el) => roots.some((r) => r.contains(el)) && !el.closest('[data-src-sidecar]');
    const attrs = [...p.doc.querySelectorAll('[aria-label], [placeholder], [title]')].filter(mine).map((el) => ['aria-label', 'placeholder', 'title'].map((a) => el.getAttribute(a) || '').join(' '));
    const walk = p.doc.createTreeWalker(p.doc.body, 4);
    const words = [];
    for (let t = walk.nextNode(); t; t = walk.nextNode()) if (mine(t.parentElement) && !t.parentElement.closest('script, style, template')) words.push(t.data);
    screens.push([name, words.join(' ').replace(/\s+/g, ' ') + ' ' + attrs.join(' ')]);
  };
  p.run('storiesSrc().snap.claude_available = true; storiesSrc().snap.codex_available = true');
  p.run("storiesSrc().inbox.filter = { q: 'fix', project: '__none', source: 'Claude Code', when: 'week', from: '', to: '' }; storiesInboxRender()");
  look('filters that match nothing');
  p.run('storiesClearFilters(); storiesSourcesSelect("a", true, false); storiesInboxRender()');
  look('list with a selection');
  p.run('storiesOpenDrawer("a")');
  look('drawer');
  p.run('storiesCloseDrawer(); storiesOpenConfirm(["a", "held-s1"], { rollup: true })');
  look('confirm sheet, roll-up');
  p.run("storiesInbox().confirm.preview = { phase: 'ready', by: 'claude', body: 'Story', cards: [], claims: [], title: 'T' }; storiesInboxRender()");
  look('confirm sheet with a story');
  p.run("storiesInbox().confirm.preview = { phase: 'writing', by: 'codex' }; storiesInboxRender()");
  look('story being written');
  p.run('storiesCloseConfirm()');
  for (const cd of [
    "{ phase: 'counting', count: 2, ms: 10000, endsAt: Date.now() + 4000 }",
    "{ phase: 'sent', count: 2 }",
    "{ phase: 'partial', count: 2, failed: 3 }",
    "{ phase: 'failed', count: 0 }",
    "{ phase: 'skipped', count: 2 }",
    "{ phase: 'dismissed', title: 'Idea', ideaId: 'i1' }",
  ]) {
    p.run(`storiesToast(${cd})`);
    look('toast ' + cd);
  }
  p.run("storiesInbox().view = 'skipped'; storiesSrc().snap.skipped = [Object.assign(storiesNoteById('a'), { skipped_at: Math.floor(Date.now() / 1000) })]; storiesInboxRender()");
  look('shelf');
  p.run("storiesInbox().view = 'sort'; storiesInbox().grouping = 'codex'; storiesInboxRender()");
  look('grouping');
  for (const a of ['writeup', 'group', 'story']) for (const agent of ['claude', 'codex']) p.run(`storageSet(storiesAgreementKey('${a}', '${agent}'), 'yes')`);
  p.run("storiesInbox().grouping = false; storiesSrc().weeklyMute = { muted_until: null }; storiesSrc().seedForm = true; storiesInboxRender()");
  look('where notes come from, with every agreement');
  // Sentences the map has no key for, which only contain a keyed phrase.
  const unkeyed = [/Notes from this Mac are on \(you agreed to version \d*\)\./g];
  const left = [];
  for (const [name, raw] of screens) {
    const text = unkeyed.reduce((t, re) => t.replace(re, ''), raw);
    for (const [k, f] of fragments) if (text.includes(f)) left.push(name + ': ' + k + ' “' + f + '”');
  }
  assert.deepEqual([...new Set(left)], []);
  const where = screens.at(-1)[1];
  for (const k of ['writeup.setting', 'writeup.setting_codex', 'themes.setting', 'themes.setting_codex']) assert.ok(where.includes(served.copy[k]), k);
  for (const [agent, company] of [['Claude Code', 'Anthropic'], ['Codex', 'OpenAI']]) {
    const want = served.copy['preview.setting'].replace('{agent}', agent).replace('{company}', company);
    assert.ok(where.includes(want), want);
  }
});
