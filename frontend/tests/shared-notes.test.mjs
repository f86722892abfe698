import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, page, settle, texts, toasts, deferred, V1 } from './views-kit.mjs';

const ana = { first_name: 'Ana', name: 'Ana Ruiz', possessive: 'her' };
const sam = { first_name: 'Sam', name: 'Sam Lee', possessive: 'their' };
const kim = { first_name: 'Kim', name: 'Kim Park' };


test('the pronoun table: plain verb after "they", an "s" after "she" and after a bare name', async () => {
  const { win } = await viewsPage();
  const rows = [
    [ana, 'she approves', 'her', 'hers', 'her'],
    [sam, 'they approve', 'their', 'theirs', 'them'],
    [kim, 'Kim approves', 'Kim’s', 'Kim’s', 'Kim'],
    [{ name: 'Lee Ho', possessive: 'its' }, 'Lee Ho approves', 'Lee Ho’s', 'Lee Ho’s', 'Lee Ho'],
    [null, 'Someone approves', 'Someone’s', 'Someone’s', 'Someone'],
  ];
  for (const [p, verb, poss, own, obj] of rows) {
    const j = JSON.stringify(p);
    assert.deepEqual(
      [page(win, `snSubjVerb(${j}, 'approve')`), page(win, `snPoss(${j})`), page(win, `snOwn(${j})`), page(win, `snObj(${j})`)],
      [verb, poss, own, obj],
    );
  }
  assert.equal(page(win, "snInitials({ name: 'ada  lovelace byron' })"), 'AL');
  assert.equal(page(win, "snInitials({ initials: 'abcd' })"), 'ABC');
  assert.equal(page(win, 'snInitials({})'), '?');
});

test('the sidebar card by kind, and its badges', async () => {
  const { win, doc } = await viewsPage();
  doc.getElementById('nav-spaces').innerHTML = '<a class="space-row" data-space="shared">Shared</a>';
  const cases = [
    [{ kind: 'shared', person: ana, meeting_title: 'Q3 plan', count: 3 }, '3 people shared notes', 'Newest: Ana, for Q3 plan. See how their notes compare with yours.', 'Compare'],
    [{ kind: 'shared', person: sam }, 'Sam shared their notes', 'They recorded this meeting too. See how their notes compare with yours.', 'Compare'],
    [{ kind: 'asked', person: ana, meeting_title: 'Sync' }, 'Ana asked to use your notes', 'For Sync. She can already read them; approving gives her her own copy.', 'Review'],
    [{ kind: 'asked', person: kim, meeting_title: 'Sync' }, 'Kim asked to use your notes', 'For Sync. Kim can already read them; approving gives Kim a copy.', 'Review'],
    [{ kind: 'approved', person: kim, meeting_title: 'Sync' }, 'Kim approved', 'Kim’s notes are now yours for Sync, saved to your vault.', null],
    [{ kind: 'declined', person: ana }, 'Ana declined', 'Your notes stay as they are. You can still read hers.', null],
    [{ kind: 'expired', person: sam }, 'Sam didn’t answer', 'Nothing changed. You can ask again.', null],
  ];
  for (const [card, title, body, button] of cases) {
    page(win, `paintSharedNotesSide(${JSON.stringify({ card, shared_badge: 2, requests_badge: 1 })})`);
    assert.equal(doc.querySelector('#sn-slot .sn-card-title').textContent, title);
    assert.equal(doc.querySelector('#sn-slot .sn-card').getAttribute('aria-label'), title);
    assert.equal(doc.querySelector('#sn-slot .sn-card-body').textContent, body);
    assert.equal(doc.querySelector('#sn-slot .sn-card-btn')?.textContent ?? null, button);
  }
  page(win, `paintSharedNotesSide({ card: { kind: 'other', person: ${JSON.stringify(ana)} } })`);
  assert.equal(doc.querySelector('#sn-slot .sn-card'), null);
  page(win, 'paintSharedNotesSide({ shared_badge: 2, requests_badge: 1 })');
  const shared = doc.querySelector('.space-row[data-space="shared"] .sn-badge');
  const reqs = doc.querySelector('#rail [data-view="home"] .sn-badge');
  assert.equal(shared.getAttribute('aria-label'), 'Someone shared notes from a meeting you recorded');
  assert.deepEqual([reqs.textContent, reqs.getAttribute('aria-label')], ['1', '1 request waiting for you']);
  page(win, 'paintSharedNotesSide({ shared_badge: 0, requests_badge: 4 })');
  assert.equal(doc.querySelector('.space-row[data-space="shared"] .sn-badge'), null);
  assert.equal(doc.querySelector('#rail [data-view="home"] .sn-badge'), reqs, 'updated in place');
  assert.equal(reqs.getAttribute('aria-label'), '4 requests waiting for you');
});

test('dismissing hides the card at once even offline; the badges stay', async () => {
  const { win, doc } = await viewsPage({ routes: { ['POST ' + V1 + 'notes-copy-requests/r%2F1/dismiss']: () => new Error('offline') } });
  page(win, `paintSharedNotesSide(${JSON.stringify({ card: { kind: 'declined', person: ana, request_id: 'r/1' }, requests_badge: 2 })})`);
  doc.querySelector('#sn-slot .sn-dismiss').click();
  assert.equal(doc.querySelector('#sn-slot .sn-card'), null);
  await settle(5);
  assert.equal(doc.querySelector('#rail [data-view="home"] .sn-badge').textContent, '2');
  assert.deepEqual(toasts(doc), ['Offline — couldn’t do that.']);
});

const meeting = (sn, extra = {}) => ({ id: 'm1', title: 'Weekly', captured_at: '2026-05-01T10:00:00Z', shared_notes: sn, ...extra });
const pending = (id, requester, extra = {}) => ({ id, status: 'pending', requester, created_at: '2026-05-01T11:05:00Z', ...extra });

test('the meeting page: chip, request card and Details follow the copy path', async () => {
  const sn = {
    copy_enabled: true,
    chip: { kind: 'asked', person: sam, tone: 'amber', request_id: 'r1' },
    pending_requests: [pending('r1', sam, { requester_minutes: 41.6, requester_saves: true, message: '<b>please</b>' })],
    shared_with: [{ person: sam, request: pending('r1', sam) }, { person: kim, request: pending('r2', kim) }, { person: ana, request: { status: 'approved', resolved_at: '2026-05-01T12:00:00Z' } }, { person: { name: 'Dee' }, request: { status: 'withdrawn' } }],
  };
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'meetings/m1']: () => [200, meeting(sn)] } });
  await page(win, "openCapture('m1')");
  const chip = doc.querySelector('#capture-detail .sn-chip');
  assert.equal(chip.tagName, 'BUTTON');
  assert.equal(chip.textContent, 'SLSam asked to use these');
  assert.ok(chip.classList.contains('sn-tone-amber'));
  const card = doc.querySelector('#sn-request .sn-request');
  assert.equal(card.getAttribute('aria-label'), 'Sam asked to use your notes');
  assert.equal(card.querySelector('.sn-request-title').textContent, 'Sam asked to use your notes as their own');
  assert.equal(card.querySelector('.sn-request-body').textContent, 'They recorded 42 min of this meeting and can already read yours. If you approve, they get a copy of your notes as they are now, saved to their vault.');
  assert.equal(card.querySelector('.sn-quote').textContent, '“<b>please</b>”');
  assert.deepEqual(texts(doc, '.sn-details .sn-row-sub'), ['Asked to use these as their notes', 'Asked to use these as Kim’s notes', 'Has a copy as of ' + page(win, "clockLabel(Date.parse('2026-05-01T12:00:00Z'))"), 'Can read']);
  assert.deepEqual(texts(doc, '.sn-details .sn-row-btn'), ['Review', 'Review']);
  // A request in both lists is offered once; the Shared-with row adds the other.
  assert.deepEqual(page(win, 'sharedNotesPendingRequest(detailSharedNotes)').id, 'r1');
  assert.equal(page(win, "sharedNotesPendingRequest(detailSharedNotes, 'r2').requester.first_name"), 'Kim');
  assert.equal(page(win, "sharedNotesPendingRequest(detailSharedNotes, 'zz')"), null);

  const off = await viewsPage({ routes: { ['GET ' + V1 + 'meetings/m1']: () => [200, meeting({ ...sn, copy_enabled: false, other_notes: [{ owner: ana, owner_meeting_id: 'o1', request: pending('r9', null) }] })] } });
  await page(off.win, "openCapture('m1')");
  assert.equal(off.doc.querySelector('#capture-detail .sn-chip').tagName, 'SPAN', 'plain text without the copy path');
  assert.equal(off.doc.querySelector('#sn-request').innerHTML, '');
  assert.deepEqual(texts(off.doc, '.sn-details .sn-row-btn'), ['Open']);
});

test('B’s copy replaces the recording rows and hides Other notes', async () => {
  const sn = { copy: { owner: ana, copied_at: '2026-05-02T09:30:00Z', owner_typed_notes: '  first  \n\n <i>second</i>\n' }, other_notes: [{ owner: ana, owner_meeting_id: 'o1' }] };
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'meetings/m1']: () => [200, meeting(sn, { sources: [{ label: 'Mic', duration_seconds: 600 }] })] } });
  await page(win, "openCapture('m1')");
  assert.equal(doc.querySelector('.sn-details'), null);
  assert.deepEqual(texts(doc, '.sn-sources .src-label'), ['Ana’s notes Canonical', 'On-device capture']);
  assert.match(doc.querySelector('.sn-copy-line').textContent, /^Copy of Ana’s notes as of 2 May, .+ · her later edits don’t change it$/);
  assert.deepEqual(texts(doc, '.sn-typed-line'), ['first', '<i>second</i>']);
  assert.equal(doc.querySelector('.sn-typed .dp-muted').textContent, 'Included by Ana when she approved');
});

test('the one call: refusals, offline, sign-in refusals and late answers', async () => {
  const late = deferred();
  const { win, doc } = await viewsPage({
    routes: {
      ['POST ' + V1 + 'a']: () => [422, { message: 'Not yours.' }],
      ['POST ' + V1 + 'b']: () => [500, 'nope'],
      ['POST ' + V1 + 'c']: () => new Error('offline'),
      ['POST ' + V1 + 'd']: late,
      ['POST ' + V1 + 'e']: () => [200, { ok: 1 }],
    },
  });
  assert.equal(await page(win, "sharedNotesCall(['a'])"), null);
  assert.equal(await page(win, "sharedNotesCall(['b'])"), null);
  assert.equal(await page(win, "sharedNotesCall(['c'])"), null);
  assert.deepEqual(await page(win, "sharedNotesCall(['e'])"), { ok: 1 });
  assert.deepEqual(toasts(doc), ['Not yours.', 'That didn’t work.', 'Offline — couldn’t do that.']);
  const p = page(win, "sharedNotesCall(['d'])");
  page(win, 'sharedNotesReset()');
  late.answer(500, { message: 'late' });
  assert.equal(await p, null);
  assert.equal(toasts(doc).length, 3, 'nothing after a sign-out');
});

test('withdrawing and declining toast, call back and re-read', async () => {
  const { win, doc, fetch } = await viewsPage({
    routes: {
      ['DELETE ' + V1 + 'notes-copy-requests/r%2F1']: () => [200, {}],
      ['POST ' + V1 + 'notes-copy-requests/r2/decline']: () => [200, {}],
      ['GET ' + V1 + 'me']: () => [200, { name: 'Me', shared_notes: { requests_badge: 0 } }],
    },
  });
  let called = 0;
  win.__cb = () => called++;
  assert.equal(await page(win, "withdrawSharedNotesRequest('m1', 'r/1', __cb)"), true);
  assert.equal(await page(win, `declineSharedNotesRequest('m1', ${JSON.stringify(pending('r2', kim))}, __cb)`), true);
  await settle(5);
  assert.equal(called, 2);
  assert.deepEqual(toasts(doc), ['Request withdrawn. Nothing changed.', 'Declined. Kim can still read your notes.']);
  assert.ok(doc.querySelector('.toast.toast-sn .sn-tick'));
  assert.equal(fetch.requests.filter((r) => r.path === V1 + 'me').length, 2);
});

const compare = (extra = {}) => ({
  owner: ana,
  meeting: { title: '<b>Plan</b>', starts_at: '2026-05-05T14:30:00Z' },
  shared_at: '2026-05-05T16:00:00Z',
  copy_enabled: true,
  request: null,
  differences: [{ kind: 'coverage', text: 'Ana’s notes cover 20 more minutes' }, { kind: 'same', text: 'Same speakers' }, { kind: 'speaker', text: 'Names two more speakers' }, { kind: 'owners', text: 'Three owners' }, { kind: 'items', text: 'Two more items' }],
  mine: { source: 'This computer', minutes: 30, summary: { tldr: 'Ours' }, decisions: [], items: [], transcript: [{ speaker: 'Bo', at: 3, text: 'hi' }] },
  theirs: {
    source: 'Notetaker',
    minutes: 50,
    summary: { tldr: '' },
    decisions: [{ text: 'Ship <it>', only_theirs: true }],
    items: [{ text: 'Draft', owner: 'Bo', owner_added: true, due_at: '2026-05-09T00:00:00Z' }, { text: 'Call', owner: '' }],
    transcript: [
      { speaker: 'Cy', at: 75.9, text: 'a' },
      { speaker: 'Them', at: -4, text: 'b' },
      { speaker: 'Bo', at: '1:02:03', text: 'c', only_theirs: true },
      { speaker: 'Di', at: 1, text: 'd' },
      { speaker: 'Ed', at: 2, text: 'e' },
    ],
    capture_starts_marker_at: 2,
  },
  ...extra,
});

async function comparePage(data, routes = {}) {
  const p = await viewsPage({ routes: { ['GET ' + V1 + 'meetings/m1/other-notes/o%2F1']: () => [200, data], ...routes } });
  page(p.win, "meMemberName = 'Me Myself'");
  await page(p.win, "openSharedNotesCompare('m1', 'o/1')");
  return p;
}

test('the Compare sheet: head, differences, columns and transcript', async () => {
  const { win, doc } = await comparePage(compare());
  const sheet = doc.querySelector('.sn-sheet');
  assert.equal(sheet.getAttribute('aria-label'), 'Your notes and Ana’s');
  assert.match(doc.querySelector('.sn-sub').textContent, /^<b>Plan<\/b> · .+, /);
  assert.deepEqual(texts(doc, '.sn-tab'), ['Summary', 'Action items', 'Transcript']);
  assert.equal(doc.activeElement, doc.querySelector('.sn-tab[data-tab="summary"]'));
  assert.deepEqual(texts(doc, '.sn-diff-item'), ['Ana’s notes cover 20 more minutes', 'Names two more speakers', 'Three owners']);
  assert.deepEqual(texts(doc, '.sn-col-title'), ['Your notes Yours', 'Ana’s notes Shared with you']);
  assert.equal(doc.querySelectorAll('.sn-col-meta')[0].textContent, 'This computer · 30 min');
  assert.match(doc.querySelectorAll('.sn-col-meta')[1].textContent, /^Notetaker · 50 min · shared 5 May at /);
  assert.deepEqual(texts(doc, '.sn-col-body .dp-muted'), ['No decisions.', 'No summary yet.']);
  assert.equal(doc.querySelector('.sn-theirs-only .sn-only').textContent, 'Only in Ana’s');
  doc.querySelector('.sn-tab[data-tab="items"]').click();
  assert.deepEqual(texts(doc, '.sn-cols .sn-col:last-child .sn-owner-line'), ['Bo · due 9 May' + (new Date().getFullYear() === 2026 ? '' : ' 2026'), 'No owner named']);
  assert.ok(doc.querySelector('.sn-col:last-child .sn-mint'));
  doc.querySelector('.sn-tab[data-tab="transcript"]').click();
  const right = doc.querySelectorAll('.sn-col')[1];
  assert.deepEqual(texts(right, '.sn-at'), ['1:15', '0:00', '1:02:03', '0:01', '0:02']);
  assert.deepEqual(Array.from(right.querySelectorAll('.sn-speaker'), (s) => s.className.replace('sn-speaker ', '')), ['sn-sp-coral', 'sn-unnamed', 'sn-sp-sky', 'sn-sp-plum', 'sn-sp-mint']);
  assert.equal(right.querySelector('.sn-unnamed').textContent, 'them');
  assert.equal(right.querySelector('.sn-marker').nextElementSibling.querySelector('.sn-tr-text').textContent.startsWith('c'), true);
  assert.equal(doc.querySelectorAll('.sn-cols .sn-col')[0].querySelector('.sn-marker'), null);
  doc.querySelector('.sn-close').click();
  assert.equal(doc.querySelector('.sn-sheet'), null);
});

test('speaker colours: five named speakers colour the fifth like the first; all-same differences show one', async () => {
  const data = compare({
    differences: [{ kind: 'same', text: 'Same length' }, { kind: 'same', text: 'Same speakers' }],
    mine: { transcript: ['A', 'B', 'C', 'D', 'E'].map((s, i) => ({ speaker: s, at: i, text: s })) },
  });
  const { win, doc } = await comparePage(data);
  assert.deepEqual(texts(doc, '.sn-diff-item'), ['Same length']);
  page(win, "document.querySelector('.sn-tab[data-tab=\"transcript\"]').click()");
  const left = doc.querySelectorAll('.sn-col')[0];
  assert.deepEqual(Array.from(left.querySelectorAll('.sn-speaker'), (s) => s.className.replace('sn-speaker ', '')), ['sn-sp-sky', 'sn-sp-coral', 'sn-sp-plum', 'sn-sp-mint', 'sn-sp-sky']);
  const none = await comparePage(compare({ differences: [] }));
  assert.deepEqual(texts(none.doc, '.sn-diff-item'), ['No differences in length, speakers, decisions or action items']);
});

test('the footer by request state, and no copy path when it is off', async () => {
  const cases = [
    [{}, 'Ana owns these notes. Nothing in your tolm changes until she approves.', ['Keep mine', 'Ask Ana to use these as my notes']],
    [{ copy_enabled: false }, 'Ana owns these notes. Nothing in your tolm changes.', ['Keep mine', 'Done']],
    [{ request: { id: 'r1', status: 'pending', created_at: null } }, 'Request sent. Waiting for Ana.', ['Withdraw request', 'Done']],
    [{ copy_enabled: false, request: { id: 'r1', status: 'pending' } }, 'Request sent. Waiting for Ana.', ['Done']],
    [{ request: { id: 'r1', status: 'declined' } }, 'Ana declined. Your notes stay as they are.', ['Done']],
    [{ request: { id: 'r1', status: 'approved' } }, 'Ana approved. These are now your notes.', ['Done']],
    [{ request: { id: 'r1', status: 'withdrawn' } }, 'Ana owns these notes. Nothing in your tolm changes until she approves.', ['Keep mine', 'Ask Ana to use these as my notes']],
  ];
  for (const [extra, note, buttons] of cases) {
    const { doc } = await comparePage(compare(extra));
    assert.equal(doc.querySelector('.sn-lock span').textContent, note);
    assert.deepEqual(texts(doc, '.sn-foot-btns button'), buttons);
  }
});

test('a refused or offline Compare says so; one that lands after sign-out never mounts', async () => {
  const { win, doc } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'meetings/m1/other-notes/a']: () => [404, {}],
      ['GET ' + V1 + 'meetings/m1/other-notes/b']: () => new Error('offline'),
      ['GET ' + V1 + 'meetings/m1/other-notes/c']: () => [403, { message: 'Ana stopped sharing.' }],
    },
  });
  for (const k of ['a', 'b', 'c']) await page(win, `openSharedNotesCompare('m1', '${k}')`);
  assert.deepEqual(toasts(doc), ['Couldn’t open these notes.', 'Offline — couldn’t open these notes.', 'Ana stopped sharing.']);
  const late = deferred();
  const other = await viewsPage({ routes: { ['GET ' + V1 + 'meetings/m1/other-notes/o']: late } });
  const p = page(other.win, "openSharedNotesCompare('m1', 'o')");
  page(other.win, 'sharedNotesReset()');
  late.answer(200, compare());
  await p;
  assert.equal(other.doc.querySelector('.sn-sheet'), null);
  const open = await comparePage(compare());
  page(open.win, 'sharedNotesReset()');
  assert.equal(open.doc.querySelector('.sn-overlay'), null, 'sign-out closes the sheet');
});

test('a Compare that lands after the member opened another meeting, or after a newer Compare, never mounts', async () => {
  const meeting = (id) => ({ id, title: 'Meeting ' + id, captured_at: '2026-05-14T09:00:00Z' });
  const cases = [
    { name: 'another meeting opened', then: (win) => page(win, "openCapture('m2')"), title: null },
    { name: 'a newer Compare answered first', then: (win) => page(win, "openSharedNotesCompare('m1', 'newer')"), title: 'Your notes and Sam’s' },
  ];
  for (const c of cases) {
    const late = deferred();
    const { win, doc } = await viewsPage({
      routes: {
        ['GET ' + V1 + 'meetings/m1']: () => [200, meeting('m1')],
        ['GET ' + V1 + 'meetings/m2']: () => [200, meeting('m2')],
        ['GET ' + V1 + 'meetings/m1/other-notes/o']: late,
        ['GET ' + V1 + 'meetings/m1/other-notes/newer']: () => [200, compare({ owner: sam })],
      },
    });
    await page(win, "openCapture('m1')");
    const p = page(win, "openSharedNotesCompare('m1', 'o')");
    await settle(5);
    await c.then(win);
    late.answer(200, compare());
    await p;
    await settle(5);
    const sheets = doc.querySelectorAll('.sn-sheet .sn-title');
    assert.deepEqual([...sheets].map((t) => t.textContent), c.title ? [c.title] : [], c.name);
  }
});

test('Keep mine closes on success and stays on failure', async () => {
  let status = 500;
  const { doc } = await comparePage(compare(), { ['POST ' + V1 + 'meetings/m1/other-notes/o%2F1/keep']: () => [status, {}] });
  doc.querySelector('.sn-keep').click();
  await settle(5);
  assert.equal(doc.querySelector('.sn-keep').disabled, false);
  status = 200;
  doc.querySelector('.sn-keep').click();
  await settle(5);
  assert.equal(doc.querySelector('.sn-sheet'), null);
  assert.equal(toasts(doc).at(-1), 'Kept your notes. Ana’s stay under Other notes.');
});

test('the Ask dialog: its words, a note cut to 280, and success closes both', async () => {
  const { win, doc, fetch } = await comparePage(compare({ owner: sam }), { ['POST ' + V1 + 'meetings/m1/other-notes/o%2F1/request']: () => [200, {}] });
  doc.querySelector('.sn-ask').click();
  const d = doc.querySelector('.sn-ask-overlay');
  assert.equal(d.querySelector('.sn-d-title').textContent, 'Ask Sam to use their notes as yours?');
  assert.equal(d.querySelector('.sn-d-sub').textContent, 'Sam owns these notes, so they decide. Nothing changes in your tolm or your vault until they approve.');
  assert.deepEqual(texts(d, '.sn-if-line'), [
    'Your notes become a copy of theirs, as they are when they approve. Their later edits won’t change it.',
    'That copy is saved to your vault.',
    'Your 30-min recording is removed from your vault.',
    'Their own typed notes come across only if they choose to include them.',
  ]);
  assert.equal(d.querySelector('.am-hint').textContent, 'You can withdraw this any time before they answer.');
  assert.equal(doc.activeElement, d.querySelector('.sn-note'));
  d.querySelector('.sn-back').click();
  assert.equal(doc.querySelector('.sn-ask-overlay'), null);
  assert.ok(doc.querySelector('.sn-sheet'), 'Back leaves the sheet');
  doc.querySelector('.sn-ask').click();
  const d2 = doc.querySelector('.sn-ask-overlay');
  d2.querySelector('.sn-note').value = '  ' + 'x'.repeat(300);
  d2.querySelector('.sn-send').click();
  await settle(5);
  assert.deepEqual(fetch.requests.find((r) => r.method === 'POST').body, { message: 'x'.repeat(280) });
  assert.equal(doc.querySelector('.sn-overlay'), null);
  assert.equal(toasts(doc).at(-1), 'Request sent. You’ll see Sam’s answer here.');
});

test('an empty note sends an empty object; unknown minutes drop "{n}-min"', async () => {
  const { win, doc, fetch } = await viewsPage({ routes: { ['POST ' + V1 + 'meetings/m1/other-notes/o/request']: () => [200, {}] } });
  page(win, `openSharedNotesAsk('m1', 'o', ${JSON.stringify(kim)}, null, null)`);
  assert.equal(texts(doc, '.sn-if-line')[2], 'Your recording is removed from your vault.');
  doc.querySelector('.sn-send').click();
  await settle(5);
  assert.deepEqual(fetch.requests[0].body, {});
});

test('the Approve dialog: length and counts, the own-notes tick, and both buttons', async () => {
  const lengths = [[3900, '1 h 5 min'], [7200, '2 h'], [20, '1 min']];
  for (const [sec, label] of lengths) {
    const { win, doc } = await viewsPage();
    page(win, `detailSharedMeeting = { sources: [{ duration_seconds: 1 }, { duration_seconds: ${sec}, is_canonical: true }], summary: { decisions: ['a'] }, action_items: [{ id: 1 }, { id: 2 }, { id: 3, status: 'dropped' }] }`);
    page(win, `openSharedNotesApprove('m1', ${JSON.stringify(pending('r1', ana))})`);
    assert.deepEqual(texts(doc, '.sn-ap-meta').slice(0, 2), [label, '1 decision · 2 items']);
  }
  let status = 500;
  const { win, doc, fetch } = await viewsPage({ routes: { ['POST ' + V1 + 'notes-copy-requests/r1/approve']: () => [status, { request: { resolved_at: '2026-05-01T12:00:00Z' } }] } });
  page(win, `openSharedNotesApprove('m1', ${JSON.stringify(pending('r1', sam, { message: 'thanks', requester_saves: true }))})`);
  assert.equal(doc.querySelector('.sn-d-title').textContent, 'Give Sam a copy of your notes?');
  assert.equal(doc.querySelector('.sn-d-sub').textContent, 'They get a snapshot as of now, saved to their vault. Edits you make later stay with you.');
  assert.equal(doc.querySelector('.sn-quote').textContent, '“thanks”');
  assert.equal(doc.querySelector('.am-hint').textContent, 'Declining changes nothing. They can still read your notes.');
  const own = doc.querySelector('.sn-ap-own');
  assert.equal(doc.activeElement, own);
  own.dispatchEvent(new win.KeyboardEvent('keydown', { key: ' ', bubbles: true }));
  assert.equal(own.getAttribute('aria-checked'), 'true');
  doc.querySelector('.sn-approve').click();
  assert.equal(doc.querySelector('.sn-decline').disabled, true);
  await settle(5);
  assert.equal(doc.querySelector('.sn-approve').disabled, false, 'a failure gives the buttons back');
  assert.deepEqual(fetch.requests.at(-1).body, { include_owner_typed_notes: true });
  own.click();
  status = 200;
  doc.querySelector('.sn-approve').click();
  await settle(5);
  assert.deepEqual(fetch.requests.filter((r) => r.method === 'POST').at(-1).body, { include_owner_typed_notes: false });
  assert.equal(doc.querySelector('.sn-approve-overlay'), null);
  assert.equal(toasts(doc).at(-1), 'Approved. Sam now has a copy as of ' + page(win, "clockLabel(Date.parse('2026-05-01T12:00:00Z'))") + '.');
});

test('page buttons act on their own request; a card’s Review opens Approve on the meeting', async () => {
  const sn = { copy_enabled: true, shared_with: [{ person: sam, request: pending('r1', sam) }, { person: kim, request: pending('r2', kim) }] };
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'meetings/m1']: () => [200, meeting(sn)] } });
  page(win, `paintSharedNotesSide(${JSON.stringify({ card: { kind: 'asked', person: kim, meeting_id: 'm1', request_id: 'r2' } })})`);
  doc.querySelector('#sn-slot .sn-card-btn').click();
  await settle(10);
  assert.equal(page(win, 'currentView'), 'detail');
  assert.equal(doc.querySelector('.sn-approve-overlay .sn-d-title').textContent, 'Give Kim a copy of your notes?');
  doc.querySelector('.sn-approve-overlay').click();
  assert.equal(doc.querySelector('.sn-approve-overlay'), null, 'the backdrop leaves the request pending');
  doc.querySelectorAll('.sn-details [data-sn="review"]')[0].click();
  await settle(1);
  assert.equal(doc.querySelector('.sn-approve-overlay .sn-d-title').textContent, 'Give Sam a copy of your notes?');
});
