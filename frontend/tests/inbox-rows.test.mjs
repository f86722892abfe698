import test from 'node:test';
import assert from 'node:assert/strict';
import { inboxPage, openInbox, note, snapshot, settle } from './inbox-kit.mjs';

const NOW = Date.parse('2026-12-17T12:00:00');

test('the filter: every search word must occur; time bounds fail a note whose time cannot be read', async () => {
  const p = await inboxPage();
  const notes = [
    note('a', { title: 'Fix auth login', occurred_at: '2026-12-16T10:00:00', project: 'api' }),
    note('b', { title: 'Login page', text: 'What I did: styles', occurred_at: '2026-11-01T10:00:00', project: null }),
    note('c', { title: 'Auth tokens', text: 'The problem: login loops', occurred_at: 'not a time', source_label: 'Codex', reference: '#812' }),
    note('d', { title: 'Old work', occurred_at: '2026-08-01T10:00:00', source_label: 'PR' }),
  ];
  const cases = [
    [{ q: 'auth login' }, ['a', 'c']],
    [{ q: 'LOGIN' }, ['a', 'b', 'c']],
    [{ q: '#812' }, ['c']],
    [{ q: 'codex' }, ['c']],
    [{ project: '__none' }, ['b']],
    [{ project: 'api' }, ['a']],
    [{ source: 'PR' }, ['d']],
    [{ when: 'week' }, ['a']],
    [{ when: '30d' }, ['a']],
    [{ when: '90d' }, ['a', 'b']],
    [{ when: 'custom', from: '2026-11-01', to: '2026-11-01' }, ['b']],
    [{ when: 'custom', from: '2026-11-02' }, ['a']],
    [{ when: 'custom', to: '2026-11-01' }, ['b', 'd']],
  ];
  for (const [filter, ids] of cases) {
    const got = p.run(`storiesFilterNotes(${JSON.stringify(notes)}, ${JSON.stringify(filter)}, ${NOW}).map(n => n.id)`);
    assert.deepEqual(got, ids, JSON.stringify(filter));
  }
});

test('day groups put unreadable times under Earlier, last', async () => {
  const p = await inboxPage();
  const notes = [
    note('x', { occurred_at: '' }),
    note('t', { occurred_at: '2026-12-17T08:00:00' }),
    note('y', { occurred_at: '2026-12-16T08:00:00' }),
    note('o', { occurred_at: '2026-10-20T08:00:00' }),
  ];
  const groups = p.run(`storiesGroupByDay(${JSON.stringify(notes)}, ${NOW}).map(g => g.label + ':' + g.notes.map(n => n.id).join())`);
  assert.deepEqual(groups, ['Today:t', 'Yesterday:y', 'Tue 20 Oct:o', 'Earlier:x']);
});

test('the count line estimates ten seconds a note, at least a minute', async () => {
  const p = await inboxPage();
  const cases = [
    [0, 'Nothing to sort'],
    [1, '1 to sort · about 1 minute'],
    [6, '6 to sort · about 1 minute'],
    [7, '7 to sort · about 2 minutes'],
    [12, '12 to sort · about 2 minutes'],
  ];
  for (const [n, text] of cases) assert.equal(p.run(`storiesReviewHeader(${n})`), text);
});

test('what the redaction took out is said by count only, and the pills name only what needs an eye', async () => {
  const p = await inboxPage();
  const cases = [
    [{}, 'Nothing needed taking out', []],
    [{ link: 2, jwt: 1 }, 'Took out 2 links · 1 key or token', ['Took out 1 key']],
    [{ provider_token: 1, long_hex: 2, email: 2 }, 'Took out 3 keys or tokens · 2 email addresses', ['Took out 3 keys', 'Took out 2 email addresses']],
    [{ glossary_block: 1, home_path: 1, odd: 4 }, 'Took out 1 private name · 1 home-folder path · 4 details', ['Took out 1 private name']],
  ];
  for (const [summary, line, pills] of cases) {
    assert.equal(p.run(`storiesRedactionLine(${JSON.stringify(summary)})`), line);
    assert.deepEqual(p.run(`storiesAttention(${JSON.stringify(summary)})`), pills);
  }
});

test('the why line follows the label order, else the first line, clipped to 160', async () => {
  const p = await inboxPage();
  const cases = [
    ['What I did: built it\nWhy it mattered: users waited', 'users waited'],
    ['Plain first line\nsecond', 'Plain first line'],
    ['The problem:   slow   search\nWhat happened: fixed', 'slow search'],
    ['x'.repeat(200), 'x'.repeat(159) + '…'],
  ];
  for (const [text, why] of cases) assert.equal(p.run(`storiesNoteWhy({text: ${JSON.stringify(text)}})`), why);
});

test('other people’s text is drawn as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const p = await inboxPage({
    notes: [note('a', { title: evil, text: 'What I did: ' + evil, project: evil, reference: evil, eye: [{ start: 12, end: 20 }] })],
  });
  await openInbox(p);
  p.run('storiesOpenDrawer("a")');
  await settle(20);
  assert.equal(p.doc.querySelectorAll('#stories-body img').length, 0);
  assert.equal(p.run('window.__pwned'), undefined);
  assert.ok(p.doc.querySelector('.sty-src-row .sty-src-title').textContent.includes('<img'));
  assert.ok(p.doc.querySelector('.sty-src-drawer mark.sty-src-eye'), 'the look-here span is marked');
});

test('a shift-range ticks only the seen, selectable rows between, plus the row in hand', async () => {
  const day = (h) => '2026-12-17T' + String(h).padStart(2, '0') + ':00:00Z';
  const p = await inboxPage({
    notes: [
      note('n1', { occurred_at: day(9) }),
      note('n2', { occurred_at: day(8), seen: false }),
      note('n3', { occurred_at: day(7), needs_eye: true }),
      note('n4', { occurred_at: day(6) }),
      note('n5', { occurred_at: day(5), seen: false }),
    ],
  });
  await openInbox(p);
  p.run('storiesSourcesSelect("n1", true, false)');
  p.run('storiesSourcesSelect("n5", true, true)');
  assert.deepEqual(p.run('Array.from(storiesInbox().selected).sort()'), ['n1', 'n4', 'n5']);
  assert.equal(p.run('storiesSourcesSelect("n3", true, false)'), false, 'a [client] row is never ticked');
});

test('"Select the ones you’ve seen" never ticks another repo’s or a [client] row; ticks survive filters', async () => {
  const p = await inboxPage({
    notes: [note('a'), note('b', { other_repo: true }), note('c', { needs_eye: true }), note('d', { seen: false }), note('e', { title: 'hidden later' })],
  });
  await openInbox(p);
  const btn = p.doc.querySelector('[data-act="src-select-seen"]');
  assert.equal(btn.textContent, 'Select the 2 you’ve seen');
  btn.click();
  assert.deepEqual(p.run('Array.from(storiesInbox().selected).sort()'), ['a', 'e']);
  p.run('storiesInbox().filter.q = "hidden"; storiesInboxRender()');
  assert.deepEqual(p.run('storiesSelection()'), { count: 2, visible: ['e'], hidden: 1 });
  const bar = p.doc.querySelector('.sty-src-selbar').textContent;
  assert.match(bar, /2 selected · 1 hidden by filters/);
  assert.match(bar, /Send 1 to tolm/);
});

test('a row half in view is seen after 500 ms, not 499; seen marks go in one batch', async () => {
  const p = await inboxPage({ notes: [note('a', { seen: false }), note('b', { seen: false })], clock: Date.parse('2026-12-17T10:00:00Z'), observer: true });
  await openInbox(p);
  p.win.__io.report('.sty-src-row[data-id="a"]', 0.6);
  p.win.__io.report('.sty-src-row[data-id="b"]', 0.6);
  await p.clock.advance(499);
  assert.equal(p.cmds('story_sources_mark_seen').length, 0);
  p.win.__io.report('.sty-src-row[data-id="b"]', 0.2);
  await p.clock.advance(1);
  await p.clock.advance(130);
  const marks = p.cmds('story_sources_mark_seen');
  assert.equal(marks.length, 1);
  assert.deepEqual(Array.from(marks[0].args.ids), ['a']);
  assert.equal(p.doc.querySelector('.sty-src-row[data-id="a"]').hasAttribute('data-unseen'), false, 'patched in place');
  assert.equal(p.doc.querySelector('.sty-src-row[data-id="b"]').hasAttribute('data-unseen'), true);
  // Scrolled back in: a new 500 ms starts.
  p.win.__io.report('.sty-src-row[data-id="b"]', 0.6);
  await p.clock.advance(300);
  p.win.__io.report('.sty-src-row[data-id="b"]', 0);
  p.win.__io.report('.sty-src-row[data-id="b"]', 0.7);
  await p.clock.advance(300);
  assert.equal(p.cmds('story_sources_mark_seen').length, 1);
  await p.clock.advance(330);
  assert.equal(p.cmds('story_sources_mark_seen').length, 2);
});

test('a failed seen mark leaves the row unseen and says why', async () => {
  const p = await inboxPage({ notes: [note('a', { seen: false })], handlers: { story_sources_mark_seen: () => Promise.reject('Sign in to tolm first.') }, clock: 0 });
  await openInbox(p);
  p.run('storiesMarkSeen(["a"])');
  await p.clock.advance(200);
  assert.equal(p.doc.querySelector('.sty-src-row[data-id="a"]').hasAttribute('data-unseen'), true);
  assert.equal(p.doc.querySelector('.sty-src-notice').textContent, 'Sign in to tolm first.');
});

test('single-key shortcuts: j moves, x ticks, never while typing in the search field', async () => {
  const p = await inboxPage({ notes: [note('a', { occurred_at: '2026-12-17T10:00:00Z' }), note('b', { occurred_at: '2026-12-17T09:00:00Z' })] });
  await openInbox(p);
  p.run('storiesInboxWire()');
  const key = (k, target) => target.dispatchEvent(new p.win.KeyboardEvent('keydown', { key: k, bubbles: true }));
  const search = p.doc.querySelector('[data-src-filter="q"]');
  search.focus();
  key('x', search);
  assert.equal(p.run('storiesInbox().selected.size'), 0);
  const first = p.doc.querySelector('[data-src-open="a"]');
  first.focus();
  key('j', first);
  assert.equal(p.run('storiesInbox().cursor'), 'b');
  key('x', p.doc.activeElement);
  assert.deepEqual(p.run('Array.from(storiesInbox().selected)'), ['b']);
  const box = p.doc.querySelector('[data-src-tick="a"]');
  box.focus();
  key('x', box);
  assert.deepEqual(p.run('Array.from(storiesInbox().selected).sort()'), ['a', 'b'], 'x on a focused tick box ticks its row');
});

test('a note asked for from outside clears the filters that hide it and takes focus', async () => {
  const p = await inboxPage({ notes: [note('a', { title: 'alpha' }), note('b', { title: 'beta' })] });
  await openInbox(p);
  p.run('storiesInboxPane().enabled = true; storiesInbox().filter.q = "alpha"; storiesInboxRender()');
  p.run('storiesSourcesOpen("b")');
  await settle(30);
  assert.equal(p.run('storiesInbox().filter.q'), '');
  assert.equal(p.doc.activeElement.getAttribute('data-src-open'), 'b');
});

test('the shelf counts the days left and the delete question keeps its place', async () => {
  const p = await inboxPage({ clock: Date.parse('2026-12-17T12:00:00Z') });
  const now = Date.parse('2026-12-17T12:00:00Z') / 1000;
  const cases = [
    [{ skipped_at: now }, 30],
    [{ skipped_at: now - (29 * 86400 + 23 * 3600) }, 1],
    [{ skipped_at: now - 31 * 86400 }, 0],
    [{ skipped_at: null }, 30],
    [{ skipped_at: now, clears_at: '2026-12-19T11:00:00Z' }, 2],
  ];
  for (const [o, days] of cases) assert.equal(p.run(`storiesGoneInDays(${JSON.stringify(o)})`), days, JSON.stringify(o));
});

test('clips cut by characters, never inside an emoji or a surrogate pair', async () => {
  const p = await inboxPage({});
  const cases = [
    ['abcdef', 4, 'abc…'],
    ['ab😀😀😀', 4, 'ab😀…'],
    ['😀😀😀😀', 4, '😀😀😀😀'],
    ['😀😀😀😀😀', 4, '😀😀😀…'],
    ['  a \n b  ', 10, 'a b'],
  ];
  for (const [text, n, want] of cases) {
    p.win.__t = text;
    assert.equal(p.run(`storiesClip(window.__t, ${n})`), want, text);
  }
  p.win.__t = 'x'.repeat(158) + '😀😀😀';
  const why = p.run('storiesNoteWhy({ text: "Why it mattered: " + window.__t })');
  assert.equal(Array.from(why).length, 160);
  assert.ok(!/[\uD800-\uDBFF]…$/.test(why), 'no lone half of an emoji before the ellipsis');
});

test('a row that needs an eye describes its disabled tick box in the list; the selection is announced as its total', async () => {
  const p = await inboxPage({ notes: [note('a'), note('b'), note('eye', { needs_eye: true })], clock: 0 });
  await openInbox(p);
  const tick = p.doc.querySelector('input[data-src-tick="eye"]');
  assert.equal(tick.disabled, true);
  const why = p.doc.getElementById(tick.getAttribute('aria-describedby'));
  assert.ok(why, 'the description is drawn with the list, no drawer open');
  assert.equal(why.textContent, 'Rewrite the [client] spot first.');
  assert.equal(p.doc.querySelector('input[data-src-tick="a"]').hasAttribute('aria-describedby'), false);
  p.run('storiesSourcesSelect("a", true, false); storiesSourcesSelect("b", true, false); storiesInboxRender()');
  p.run("storiesSrc().inbox.filter.q = 'Note b'; storiesInboxRender()");
  await p.clock.advance(100);
  const said = p.doc.getElementById('sty-src-live').textContent;
  assert.match(said, /^2 selected, 1 hidden by filters/);
  assert.match(p.doc.querySelector('.sty-src-selcount').textContent, /^2 selected/);
});
