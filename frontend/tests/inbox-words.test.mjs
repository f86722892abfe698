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
