import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const M = (id) => V1 + 'meetings/' + encodeURIComponent(id);

function answer(lines, extra = {}) {
  const utterances = lines.map(([speaker, text]) => ({ speaker, text }));
  return {
    utterances,
    paragraphs: [
      { speaker: 'Ann', text: utterances.slice(0, 2).map((u) => u.text).join(' '), at: 0, lines: [0, 1] },
      { speaker: 'Bob', text: utterances[2].text, at: 30, lines: [2, 2] },
    ],
    speaker_edit: { can_edit: true, suggestions: [] },
    word_fix: { can_edit: true, fixes: [], notes_offer: true, revision: 7, hidden: [] },
    ...extra,
  };
}
const base = () => answer([['Ann', 'Met the red panda team.'], ['Ann', 'Jon said hi.'], ['Bob', 'Thanks Jon.']]);

async function open(routes, first = base()) {
  const r = { id: 'm1', title: 'Sync', captured_at: '2026-05-14T09:00:00Z', transcript_available: true, attendees: [] };
  const p = await viewsPage({ routes: { ['GET ' + M('m1')]: () => [200, r], ['GET ' + M('m1') + '/transcript']: () => [200, first], ...routes } });
  await page(p.win, "openCapture('m1')");
  await settle(10);
  return p;
}

test('the fix rule: whole words, any case, any run of spaces, letters of any script', async () => {
  const { win } = await viewsPage({});
  const cases = [
    ['red panda', 'The Red   Panda left', true],
    ['red panda', 'RED\tpanda!', true],
    ['red panda', 'the redpanda', false],
    ['red panda', 'red pandas', false],
    ['red panda', 'éred panda', false],
    ['red panda', 'red panda2', false],
    ['C++ (dev)', 'ask C++ (dev) now', true],
    ['a.b', 'axb', false],
  ];
  for (const [words, text, want] of cases) assert.equal(page(win, `wordFixPattern(${JSON.stringify(words)}).test(${JSON.stringify(text)})`), want, words + ' / ' + text);
  assert.equal(page(win, "wordFixPattern('   ')"), null);
  // The count over the stored lines finds what the rule finds, the letters
  // that fold into plain ones included, and skips hidden lines.
  const lines = cases.map(([, text]) => ({ text })).concat([{ text: 'the \u017fKy is red panda' }, { text: 'ſky' }, { text: 'Σίσυφος' }, { text: 'hidden red panda' }]);
  page(win, `detailTranscript = ${JSON.stringify(lines)}; transcriptWordFix.hidden = new Set([${lines.length - 1}])`);
  for (const [words, want] of [['red panda', 3], ['sky', 2], ['SKY', 2], ['σίσυφος', 1], ['C++ (dev)', 1], ['nothing', 0]]) {
    assert.equal(page(win, `linesWithWords(${JSON.stringify(words)})`), want, words);
  }
});

test('words split per stored line only when the lines add up to the paragraph', async () => {
  const { doc } = await open({});
  assert.deepEqual(Array.from(doc.querySelectorAll('.tr-para[data-para="0"] .tr-line'), (s) => s.getAttribute('data-line')), ['0', '1']);
  const odd = answer([['Ann', 'one'], ['Ann', 'two'], ['Bob', 'three']]);
  odd.paragraphs[0].text = 'one, two';
  const p2 = await open({}, odd);
  assert.equal(p2.doc.querySelectorAll('.tr-para[data-para="0"] .tr-line').length, 0);
  assert.equal(p2.doc.querySelector('.tr-para[data-para="0"] .tr-words').textContent, 'one, two');
  const hidden = answer([['Ann', 'one'], ['Ann', 'secret'], ['Bob', 'three']], {});
  hidden.word_fix.hidden = [1];
  hidden.paragraphs[0].text = 'one';
  const p3 = await open({}, hidden);
  assert.deepEqual(Array.from(p3.doc.querySelectorAll('.tr-para[data-para="0"] .tr-line'), (s) => s.getAttribute('data-line')), ['0']);
  const viewer = base();
  viewer.word_fix = { can_edit: false };
  const p4 = await open({}, viewer);
  assert.equal(p4.doc.querySelector('.wf-bar'), null, 'no fix bar for someone who may not edit');
  assert.equal(p4.doc.querySelectorAll('.tr-line').length, 0);
});

test('the selection pill: one line’s words only, at most 60 characters', async () => {
  const { win, doc } = await open({});
  const select = (startNode, startOff, endNode, endOff) => {
    const r = doc.createRange();
    r.setStart(startNode, startOff);
    r.setEnd(endNode, endOff);
    const sel = win.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    page(win, 'checkWordFixSelection()');
    return doc.getElementById('wf-pill');
  };
  const line = (i) => doc.querySelector(`.tr-line[data-line="${i}"]`).firstChild;
  assert.equal(select(line(0), 0, line(1), 3).hidden, true, 'across two lines');
  assert.equal(select(line(0), 0, line(0), 0).hidden, true, 'nothing selected');
  const pill = select(line(1), 0, line(1), 3);
  assert.equal(pill.hidden, false);
  assert.equal(pill.textContent, 'Fix spelling');
  const long = answer([['Ann', 'x'.repeat(61)], ['Ann', 'y'], ['Bob', 'z']]);
  const p2 = await open({}, long);
  const n = p2.doc.querySelector('.tr-line[data-line="0"]').firstChild;
  const r = p2.doc.createRange();
  r.setStart(n, 0);
  r.setEnd(n, 61);
  p2.win.getSelection().removeAllRanges();
  p2.win.getSelection().addRange(r);
  page(p2.win, 'checkWordFixSelection()');
  assert.equal(p2.doc.getElementById('wf-pill').hidden, true);

  select(line(1), 0, line(1), 3);
  pill.click();
  const form = doc.querySelector('.word-fix-form');
  assert.equal(form.previousElementSibling.getAttribute('data-para'), '0', 'under the paragraph');
  assert.equal(form.querySelector('.wf-from').value, 'Jon');
  assert.equal(form.querySelector('.wf-all').textContent, 'Every line (2)');
  form.querySelector('.wf-from').value = 'nobody';
  form.querySelector('.wf-from').dispatchEvent(new win.Event('input'));
  assert.equal(form.querySelector('.wf-all').textContent, 'Every line');
});

test('fixes go one at a time and the second answer is what shows; scoped fixes carry the revision', async () => {
  const holds = [deferred(), deferred()];
  const sent = [];
  let n = 0;
  const { win, doc } = await open({ ['POST ' + M('m1') + '/transcript/fixes']: (req) => (sent.push(req.body), holds[n++]()) });
  const fix = (from, to, opts) => page(win, `(() => { const box = document.getElementById('transcript-body'); const f = openWordFixForm(box, 'm1', ${JSON.stringify(from)}, ${JSON.stringify(opts.lines)}, ${JSON.stringify(opts.line)}); f.querySelector('.wf-to').value = ${JSON.stringify(to)}; ${opts.part ? "f.querySelector('input[value=\"part\"]').checked = true;" : ''} f.requestSubmit ? f.requestSubmit() : f.dispatchEvent(new Event('submit', { cancelable: true })); })()`);
  fix('Jon', 'John', { lines: [0, 1], line: 1, part: true });
  fix('Thanks', 'Cheers', { lines: null, line: null });
  await settle(10);
  assert.equal(sent.length, 1, 'the second waits for the first');
  assert.deepEqual(sent[0], { from: 'Jon', to: 'John', lines: [0, 1], within: 1, revision: 7 });
  const first = answer([['Ann', 'Met the red panda team.'], ['Ann', 'John said hi.'], ['Bob', 'Thanks Jon.']], { fix: { id: 'f1', from: 'Jon', to: 'John', every_line: false }, changed: 1, notes_offer: true, fixes: [{ id: 'f1', from: 'Jon', to: 'John', every_line: false }], revision: 8, hidden: [] });
  holds[0].answer(200, first);
  await settle(10);
  assert.equal(sent.length, 2);
  assert.deepEqual(sent[1], { from: 'Thanks', to: 'Cheers' });
  const second = answer([['Ann', 'Met the red panda team.'], ['Ann', 'John said hi.'], ['Bob', 'Cheers Jon.']], { fix: { id: 'f2', from: 'Thanks', to: 'Cheers', every_line: true }, changed: 1, notes_offer: false, fixes: [{ id: 'f1', from: 'Jon', to: 'John', every_line: false }, { id: 'f2', from: 'Thanks', to: 'Cheers', every_line: true }], revision: 9, hidden: [] });
  holds[1].answer(200, second);
  await settle(10);
  assert.deepEqual(texts(doc, '.tr-words'), ['Met the red panda team. John said hi.', 'Cheers Jon.']);
  assert.equal(doc.querySelector('.wf-offer span').textContent, 'Changed “Thanks” to “Cheers” on 1 line.');
  assert.equal(doc.querySelector('.wf-list summary').textContent, 'Words you fixed (2)');
  assert.equal(page(win, 'transcriptWordFix.revision'), 9);
});

test('undo: the offer goes only with its own fix; a 409 re-reads the transcript', async () => {
  const fixes = [{ id: 'f1', from: 'Jon', to: 'John', every_line: true }, { id: 'f2', from: 'Thanks', to: 'Cheers', every_line: false }];
  let reads = 0;
  const first = base();
  first.word_fix.fixes = fixes;
  let del = () => [200, { ...base(), fixes: [fixes[1]], revision: 10, hidden: [] }];
  const { win, doc } = await open({
    ['GET ' + M('m1') + '/transcript']: () => (reads++, [200, first]),
    ['DELETE ' + M('m1') + '/transcript/fixes/f1']: () => del(),
  });
  page(win, "transcriptFixOffer = { meetingId: 'm1', fix: { id: 'f2', from: 'Thanks', to: 'Cheers' }, changed: 2, notes_offer: false }; paintTranscript(document.getElementById('transcript-body'), 'm1', detailParagraphs)");
  assert.equal(doc.querySelector('.wf-offer span').textContent, 'Changed “Thanks” to “Cheers” on 2 lines.');
  doc.querySelector('.wf-list .wf-undo[data-fix-id="f1"]').click();
  await settle(10);
  assert.ok(doc.querySelector('.wf-offer'), 'undoing an older fix leaves the newest offer');
  assert.equal(toasts(doc).at(-1), 'Fix taken off.');
  assert.equal(doc.querySelector('.wf-list summary').textContent, 'Words you fixed (1)');
  page(win, "transcriptWordFix.fixes = [{ id: 'f1', from: 'Jon', to: 'John', every_line: true }]; transcriptFixOffer.fix.id = 'f1'; paintTranscript(document.getElementById('transcript-body'), 'm1', detailParagraphs)");
  del = () => [409, { message: 'The transcript moved on.' }];
  const before = reads;
  doc.querySelector('.wf-offer .wf-undo').click();
  await settle(10);
  assert.equal(reads, before + 1);
  assert.equal(toasts(doc).at(-1), 'The transcript moved on.');
  del = () => [200, { ...base(), fixes: [], revision: 11, hidden: [] }];
  doc.querySelector('.wf-offer .wf-undo').click();
  await settle(10);
  assert.equal(doc.querySelector('.wf-offer'), null, 'undoing the offer’s own fix removes the offer');
});

test('the form asks for both words; updating the recap says what happens', async () => {
  let notes = () => [200, { notes: 'queued' }];
  const { win, doc } = await open({ ['POST ' + M('m1') + '/transcript/fixes/notes']: () => notes() });
  doc.querySelector('.wf-open').click();
  const form = doc.querySelector('.word-fix-form');
  assert.equal(form.previousElementSibling.className, 'wf-bar');
  assert.equal(form.querySelector('.snf-scope'), null, '"Fix a word" has no line choice');
  assert.equal(doc.activeElement, form.querySelector('.wf-from'));
  form.querySelector('.wf-save').click();
  assert.equal(form.querySelector('.wf-error').textContent, 'Type the words as heard and what they should be.');
  page(win, "transcriptFixOffer = { meetingId: 'm1', fix: { id: 'f1', from: 'a', to: 'b' }, changed: 1, notes_offer: true }; paintTranscript(document.getElementById('transcript-body'), 'm1', detailParagraphs)");
  for (const [route, msg] of [[() => new Error('offline'), 'Couldn’t update the recap — check your connection and try again.'], [() => [200, { notes: 'limited' }], 'Saved. The notes pick up the fix the next time tolm rewrites them.']]) {
    notes = route;
    doc.querySelector('.wf-recap').click();
    await settle(10);
    assert.equal(toasts(doc).at(-1), msg);
  }
  assert.equal(page(win, 'transcriptFixOffer'), null);
});

test('a fix proposed in an Ask answer: Fix it applies; a closed proposal loses its buttons', async () => {
  let reply = () => [409, { message: 'That suggestion was already handled.' }];
  const { win, doc } = await open({ ['POST ' + M('m1') + '/chat/q1/word-fix']: () => reply() });
  const host = doc.createElement('div');
  host.innerHTML = page(win, "chatWordFixHtml({ id: 'q1', word_fix: { status: 'proposed' } })");
  doc.getElementById('chat-thread').appendChild(host);
  assert.deepEqual(texts(doc, '.wf-chat button'), ['Fix it', 'Not now']);
  assert.equal(page(win, "chatWordFixHtml({ id: 'q2', word_fix: { status: 'applied' } })").includes('Fixed in the transcript.'), true);
  assert.equal(page(win, "chatWordFixHtml({ id: 'q3', word_fix: { status: 'dismissed' } })").includes('Left as it was.'), true);
  host.querySelector('[data-wf-answer="yes"]').click();
  await settle(10);
  assert.equal(host.querySelectorAll('button').length, 0);
  assert.equal(toasts(doc).at(-1), 'That suggestion was already handled.');

  host.innerHTML = page(win, "chatWordFixHtml({ id: 'q1', word_fix: { status: 'proposed' } })");
  reply = () => [200, answer([['Ann', 'a'], ['Ann', 'b'], ['Bob', 'Cheers.']], { fix: { id: 'f9', from: 'Thanks', to: 'Cheers' }, changed: 1, notes_offer: true, fixes: [{ id: 'f9', from: 'Thanks', to: 'Cheers', every_line: true }], revision: 12, hidden: [] })];
  host.querySelector('[data-wf-answer="yes"]').click();
  await settle(10);
  assert.match(host.textContent, /Fixed in the transcript\./);
  assert.ok(host.querySelector('.wf-chat-recap'), 'the recap offer follows an applied fix');
  assert.equal(doc.querySelector('.tr-para[data-para="1"] .tr-words').textContent, 'Cheers.');
  assert.equal(doc.querySelector('.wf-offer .wf-recap'), null, 'the transcript’s offer comes without the recap offer');
});
