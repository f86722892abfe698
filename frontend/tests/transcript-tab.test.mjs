import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const M = (id) => V1 + 'meetings/' + encodeURIComponent(id);

function meeting(id, extra = {}) {
  return { id, title: 'Meeting ' + id, captured_at: '2026-05-14T09:00:00Z', visibility: 'workspace', transcript_available: true, attendees: [{ name: 'Ann Lee', is_me: true }], ...extra };
}

// Lines 0..14: "them" says lines 12-14 as one paragraph; Ann answers.
function transcript(extra = {}) {
  const utterances = Array.from({ length: 15 }, (_, i) => ({ speaker: i >= 12 ? 'them' : 'Ann Lee', text: 'line ' + i }));
  return {
    utterances,
    paragraphs: [
      { speaker: 'Ann Lee', text: utterances.slice(0, 12).map((u) => u.text).join(' '), at: 65, lines: [0, 11] },
      { speaker: 'them', text: 'line 12 line 13 line 14', at: 3725.4, lines: [12, 14] },
    ],
    speaker_edit: { can_edit: true, suggestions: ['Bob Stone'] },
    ...extra,
  };
}

async function openWith(routes, id = 'm1', opts = {}) {
  const all = { ['GET ' + M(id)]: () => [200, meeting(id, opts.rec)], ...routes };
  const p = await viewsPage({ routes: all, bridge: opts.bridge, beforeScripts: opts.beforeScripts });
  await page(p.win, `openCapture(${JSON.stringify(id)})`);
  await settle(10);
  return p;
}

test('timestamps, the plain text and the file name', async () => {
  const { win } = await viewsPage({});
  const stamps = [[3725.4, '1:02:05'], [65, '1:05'], [0, '0:00'], [-3, '0:00'], [59.99, '0:59'], [3600, '1:00:00'], ['12', ''], [null, ''], [NaN, '']];
  for (const [s, want] of stamps) assert.equal(page(win, `transcriptTimestamp(${JSON.stringify(s) === 'null' && Number.isNaN(s) ? 'NaN' : JSON.stringify(s)})`), want, String(s));
  assert.equal(page(win, 'transcriptTimestamp(NaN)'), '');
  const text = page(win, "transcriptText([{ speaker: 'ann lee', text: 'Hi.', at: 65 }, { speaker: '', text: 'No one.', at: null }, { speaker: 'them', text: 'Yes', at: null }])");
  assert.equal(text, '[1:05] Ann Lee: Hi.\nNo one.\nThem: Yes\n');
  const names = [['Q3 / roadmap: review!', 'Q3-roadmap-review-transcript.txt'], ['', 'transcript-transcript.txt'], ['???', 'transcript-transcript.txt'], ['Été à Zürich', 't-Z-rich-transcript.txt'], ['x'.repeat(80), 'x'.repeat(60) + '-transcript.txt']];
  for (const [title, want] of names) assert.equal(page(win, `transcriptFileName(${JSON.stringify(title)})`), want, title);
});

test('paragraphs paint with speaker and time; an older service gets one paragraph per line', async () => {
  const { doc } = await openWith({ ['GET ' + M('m1') + '/transcript']: () => [200, transcript()] });
  assert.deepEqual(texts(doc, '#transcript-body .tr-speaker'), ['Ann Lee', 'them']);
  assert.deepEqual(texts(doc, '#transcript-body .tr-time'), ['1:05', '1:02:05']);
  assert.ok(doc.querySelector('.tr-speaker.tr-me'), 'the caller’s own lines read in the accent');
  assert.ok(doc.querySelector('.tr-speaker.tr-unnamed[data-name="them"]'));
  assert.match(doc.querySelector('.tr-hint').textContent, /^Some speakers aren’t named yet\. Click a name/);
  assert.deepEqual(texts(doc, '#detail-unnamed li span.dp-muted'), ['them']);

  const old = { utterances: [{ speaker: 'them', text: 'one' }, { speaker: 'Ann Lee', text: '' }, { speaker: 'Bob', text: 'three' }] };
  const p2 = await openWith({ ['GET ' + M('m2') + '/transcript']: () => [200, old] }, 'm2');
  assert.deepEqual(texts(p2.doc, '#transcript-body .tr-words'), ['one', 'three']);
  assert.equal(p2.doc.querySelectorAll('#transcript-body .tr-time').length, 0);
  assert.equal(page(p2.win, 'JSON.stringify(detailParagraphs.map((p) => p.lines))'), '[[0,0],[2,2]]', 'renames still address the stored lines');
});

test('empty transcripts and failed reads each say so, never an empty list', async () => {
  const cases = [
    [() => [200, { utterances: [{ speaker: 'them', text: '' }], paragraphs: [] }], 'tolm didn’t pick up anything anyone said in this recording.'],
    [() => [200, { utterances: [], paragraphs: [] }], 'Transcript isn’t available for this recording.'],
    [() => [500, {}], 'Couldn’t load the transcript.'],
    [() => new Error('offline'), 'Offline — reconnect to read the transcript.'],
  ];
  for (const [route, line] of cases) {
    const { doc } = await openWith({ ['GET ' + M('m1') + '/transcript']: route });
    assert.equal(doc.getElementById('transcript-body').textContent, line);
  }
});

test('a slow transcript for meeting A never paints into meeting B', async () => {
  const slow = deferred();
  const { win, doc } = await openWith({ ['GET ' + M('A') + '/transcript']: slow, ['GET ' + M('B')]: () => [200, meeting('B')], ['GET ' + M('B') + '/transcript']: () => [200, transcript({ paragraphs: [{ speaker: 'Bob', text: 'B words', at: 1, lines: [0, 0] }] })] }, 'A');
  await page(win, "openCapture('B')");
  await settle(10);
  slow.answer(200, transcript({ paragraphs: [{ speaker: 'Ann', text: 'A words', at: 1, lines: [0, 0] }] }));
  await settle(10);
  assert.deepEqual(texts(doc, '#transcript-body .tr-words'), ['B words']);
  assert.equal(page(win, 'transcriptLoadedFor'), 'B');
});

test('naming a speaker: every line, just this part, taking a name off, and a refusal', async () => {
  const sent = [];
  let answer = (req) => [200, { ...transcript({ paragraphs: [{ speaker: req.body.to || 'them', text: 'line 12 line 13 line 14', at: 3725.4, lines: [12, 14] }] }), notes: 'none' }];
  let reads = 0;
  const routes = {
    ['GET ' + M('m1') + '/transcript']: () => (reads++, [200, transcript()]),
    ['PATCH ' + M('m1') + '/speakers']: (req) => {
      sent.push(req.body);
      return answer(req);
    },
  };
  const { win, doc } = await openWith(routes);
  const name = async (to, part) => {
    doc.querySelector('.tr-speaker[data-first="12"]').click();
    const form = doc.querySelector('.speaker-name-form');
    assert.ok(form, 'the form opens');
    form.querySelector('.snf-name').value = to;
    if (part) form.querySelector('input[value="part"]').checked = true;
    form.querySelector('.snf-save').click();
    await settle(10);
  };
  doc.querySelector('.tr-speaker[data-first="12"]').click();
  const form = doc.querySelector('.speaker-name-form');
  assert.equal(form.querySelector('.snf-name').value, '', 'an unnamed speaker starts empty');
  assert.match(form.textContent, /Every line from them \(3\)/);
  assert.match(form.textContent, /Just this part/);
  form.querySelector('.snf-cancel').click();
  assert.equal(doc.querySelector('.speaker-name-form'), null);

  await name('Bob Stone', false);
  assert.deepEqual(sent.at(-1), { from: 'them', to: 'Bob Stone', line: null });
  assert.deepEqual(toasts(doc).at(-1), 'Named Bob Stone.');
  assert.deepEqual(texts(doc, '#transcript-body .tr-speaker'), ['Bob Stone'], 'the answer’s paragraphs replace the old ones');

  await name('Cy', true);
  assert.deepEqual(sent.at(-1), { from: 'Bob Stone', to: 'Cy', lines: [12, 13, 14] });

  answer = () => [200, { ...transcript(), notes: 'queued' }];
  await name('', false);
  assert.equal(toasts(doc).at(-1), 'Name taken off. tolm is updating the notes to match.');

  reads = 0;
  answer = () => [409, { message: 'The transcript changed. Try again.' }];
  await name('Dee', false);
  assert.equal(toasts(doc).at(-1), 'The transcript changed. Try again.');
  assert.equal(reads, 1, 'a 409 re-reads the transcript');
  answer = () => new Error('offline');
  await name('Dee', false);
  assert.equal(toasts(doc).at(-1), 'Couldn’t save the name — check your connection and try again.');
  assert.equal(doc.querySelector('.speaker-name-form .snf-save').textContent, 'Save', 'the form stays with its button restored');
  assert.equal(page(win, 'detailMeetingId'), 'm1');
});

test('suggestions: known names first, then the directory, without repeats', async () => {
  const { doc } = await openWith({
    ['GET ' + M('m1') + '/transcript']: () => [200, transcript()],
    ['GET ' + V1 + 'people']: () => [200, { people: [{ id: 'u2', name: 'bob stone', email: 'b@x.io' }, { id: 'u3', name: 'Bobby <b>Tables</b>', email: 'bt@x.io' }] }],
  });
  doc.querySelector('.tr-speaker[data-first="12"]').click();
  const field = doc.querySelector('.snf-name');
  field.value = 'bo';
  field.dispatchEvent(new doc.defaultView.Event('input'));
  assert.deepEqual(texts(doc, '.snf-pick'), ['Bob Stone']);
  await settle(260);
  assert.deepEqual(texts(doc, '.snf-pick > span:first-child'), ['Bob Stone', 'Bobby <b>Tables</b>'], 'same name in another case is not listed twice; markup stays text');
  doc.querySelectorAll('.snf-pick')[1].click();
  assert.equal(field.value, 'Bobby <b>Tables</b>');
  assert.equal(doc.querySelector('.snf-suggest').hidden, true);
});

test('copy and download: not before the read; the native save into Downloads', async () => {
  const saved = [];
  const slow = deferred();
  const bridge = { save_transcript: (a) => (saved.push(a), '/home/me/Downloads/' + a.filename) };
  const { win, doc } = await openWith({ ['GET ' + M('m1') + '/transcript']: slow }, 'm1', { bridge, rec: { title: 'Q3 / roadmap: review!' } });
  doc.getElementById('tr-download').click();
  await settle(5);
  assert.equal(toasts(doc).at(-1), 'Transcript still loading — try again in a moment.');
  slow.answer(200, transcript());
  await settle(10);
  doc.getElementById('tr-download').click();
  await settle(5);
  assert.equal(saved[0].filename, 'Q3-roadmap-review-transcript.txt');
  assert.match(saved[0].text, /^\[1:05\] Ann Lee: line 0 /);
  assert.equal(toasts(doc).at(-1), 'Saved to Downloads as /home/me/Downloads/Q3-roadmap-review-transcript.txt');

  win.__TOLM__.handlers.save_transcript = () => Promise.reject('disk full');
  doc.getElementById('tr-download').click();
  await settle(5);
  assert.equal(toasts(doc).at(-1), 'Couldn’t save the transcript — try Copy instead.');

  const copied = [];
  Object.defineProperty(win.navigator, 'clipboard', { value: { writeText: async (t) => copied.push(t) }, configurable: true });
  const btn = doc.getElementById('tr-copy');
  btn.click();
  await settle(5);
  assert.equal(copied.length, 1);
  assert.equal(btn.textContent, 'Copied');

  Object.defineProperty(win.navigator, 'clipboard', { value: { writeText: async () => { throw new Error('denied'); } }, configurable: true });
  win.document.execCommand = () => false;
  btn.click();
  await settle(5);
  assert.equal(toasts(doc).at(-1), 'Couldn’t copy the transcript — try Download instead.');
});

test('the People editor: outside e-mails, no duplicates, the whole list sent', async () => {
  const posts = [];
  const rec = { people: { can_edit: true, seeds: [{ user_id: 'u1', name: 'Ann Lee' }, { email: 'Guest@Out.io' }] } };
  const routes = {
    ['GET ' + M('m1') + '/transcript']: () => [200, transcript()],
    ['POST ' + M('m1') + '/promote']: (req) => (posts.push(req.body), [200, { notes: 'limited' }]),
  };
  const { win, doc } = await openWith(routes, 'm1', { rec });
  doc.querySelector('#detail-people .pp-edit').click();
  assert.deepEqual(texts(doc, '.pe-chip > span'), ['Ann Lee', 'Guest@Out.io']);
  const field = doc.querySelector('.pe-search');
  const enter = () => field.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  for (const typed of ['guest@out.io', 'not an email', 'new@team.io', 'new@team.io']) {
    field.value = typed;
    enter();
  }
  assert.deepEqual(texts(doc, '.pe-chip > span'), ['Ann Lee', 'Guest@Out.io', 'new@team.io']);
  doc.querySelector('.pe-x[aria-label="Take Ann Lee off"]').click();
  doc.querySelector('.pe-save').click();
  await settle(20);
  assert.deepEqual(posts[0], { attendees: [{ email: 'Guest@Out.io' }, { email: 'new@team.io' }] });
  assert.equal(toasts(doc).at(-1), 'Saved, and the action items follow. The notes will pick it up the next time tolm rewrites them.');
  assert.equal(page(win, 'peopleEdit'), null);
});

test('a People save that lands after another meeting opened spends the draft and paints nothing', async () => {
  const slow = deferred();
  const rec = { attendees: [], people: { can_edit: true, seeds: [] } };
  const { win, doc } = await openWith({
    ['GET ' + M('m1') + '/transcript']: () => [200, transcript()],
    ['POST ' + M('m1') + '/promote']: slow,
    ['GET ' + M('m2')]: () => [200, meeting('m2', { transcript_available: false })],
  }, 'm1', { rec });
  assert.equal(doc.querySelector('#detail-people .pp-edit').textContent, 'Add people');
  doc.querySelector('#detail-people .pp-edit').click();
  const field = doc.querySelector('.pe-search');
  field.value = 'x@y.io';
  field.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  doc.querySelector('.pe-save').click();
  assert.equal(doc.querySelector('.pe-save').textContent, 'Saving…');
  assert.equal(field.disabled, true, 'the draft is frozen while it saves');
  await page(win, "openCapture('m2')");
  slow.answer(200, { notes: 'queued' });
  await settle(20);
  assert.equal(page(win, 'peopleEdit'), null);
  assert.equal(page(win, 'detailMeetingId'), 'm2');
  assert.deepEqual(toasts(doc), []);
});

test('a People save whose re-read is overtaken by another meeting leaves that meeting’s recap watch alone', async () => {
  const reread = deferred();
  let reads = 0;
  const rec = { attendees: [], people: { can_edit: true, seeds: [] } };
  const { win, doc } = await openWith({
    ['GET ' + M('m1')]: () => (++reads === 1 ? [200, meeting('m1', rec)] : reread()),
    ['GET ' + M('m1') + '/transcript']: () => [200, transcript()],
    ['POST ' + M('m1') + '/promote']: () => [200, { notes: 'queued' }],
    ['GET ' + M('m2')]: () => [200, meeting('m2', { transcript_available: false, summary_status: 'running' })],
  }, 'm1', { rec });
  doc.querySelector('#detail-people .pp-edit').click();
  const field = doc.querySelector('.pe-search');
  field.value = 'x@y.io';
  field.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  doc.querySelector('.pe-save').click();
  await settle(10);
  assert.equal(reads, 2, 'the save re-reads the meeting');
  await page(win, "openCapture('m2')");
  assert.equal(page(win, 'summaryWatch && summaryWatch.id'), 'm2');
  reread.answer(200, meeting('m1', rec));
  await settle(20);
  assert.equal(page(win, 'detailMeetingId'), 'm2');
  assert.equal(page(win, 'summaryWatch && summaryWatch.id'), 'm2');
});
