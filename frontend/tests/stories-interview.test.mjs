import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const S = V1 + 'stories';
const TX = V1 + 'realtime/transcription-session';

const interview = (answers = [null, null, null], extra = {}) => ({
  story: { id: 's1', title: 'Faster exports', state: 'draft', section: 'drafts', working_version: 1 },
  mode: 'interview',
  interview: { turns: answers.map((a, i) => ({ id: 't' + (i + 1), question: 'Question ' + (i + 1) + '?', answer: a })), count: answers.length },
  ...extra,
});

async function interviewPage({ snap = interview(), routes = {}, bridge = {} } = {}) {
  const p = await viewsPage({
    routes: { ['GET ' + S + '/s1']: () => [200, snap], ['GET ' + S + '?state=drafts']: () => [200, { tab: 'drafts', stories: [] }], ...routes },
    bridge: { set_tray_stories: () => null, capture_needs_restart: () => false, ...bridge },
  });
  page(p.win, 'storiesWire(); storiesApplyCapability(true)');
  page(p.win, "storiesOpenStory('s1')");
  await settle(20);
  return p;
}

const field = (doc) => doc.getElementById('sty-answer');
function typeAnswer(win, doc, text) {
  field(doc).value = text;
  field(doc).dispatchEvent(new win.Event('input', { bubbles: true }));
}

test('reopening opens on the first unanswered question, or the last when all are answered', async () => {
  const cases = [
    [['One', 'Two', null], '3 of 3', 'Question 3?'],
    [['One', '  ', 'Three'], '2 of 3', 'Question 2?'],
    [['One', 'Two', 'Three'], '3 of 3', 'Question 3?'],
  ];
  for (const [answers, step, question] of cases) {
    const { doc } = await interviewPage({ snap: interview(answers) });
    assert.equal(doc.querySelector('.sty-step').textContent, step, JSON.stringify(answers));
    assert.equal(doc.querySelector('.sty-question').textContent, question);
    assert.deepEqual(texts(doc, '#stories-body .sty-interview > .sty-actions button'), [
      'Back',
      step === '3 of 3' ? 'Draft it' : 'Next',
      'Skip, just draft it',
    ]);
  }
});

test('saves of one question go out one at a time, each with the answer as it is then', async () => {
  const first = deferred();
  const sent = [];
  const { win } = await interviewPage({
    routes: { ['POST ' + S + '/s1/interview/answer']: (r) => (sent.push(r.body), sent.length === 1 ? first() : [200, {}]) },
  });
  page(win, "stories.answers.set('t1', 'A')");
  const one = page(win, "storiesSaveAnswer('t1')");
  await settle(5);
  page(win, "stories.answers.set('t1', 'AB')");
  const two = page(win, "storiesSaveAnswer('t1')");
  await settle(5);
  assert.equal(sent.length, 1, 'the second save waits for the first');
  first.answer(200, {});
  assert.equal(await one, true);
  assert.equal(await two, true);
  assert.deepEqual(sent.map((b) => ({ ...b })), [{ turn_id: 't1', answer: 'A' }, { turn_id: 't1', answer: 'AB' }]);
  assert.equal(page(win, "stories.answersSaved.get('t1')"), 'AB');
});

test('a refused answer keeps the text, shows the service words and is tried again at Next', async () => {
  let refuse = true;
  const sent = [];
  const { win, doc } = await interviewPage({
    routes: { ['POST ' + S + '/s1/interview/answer']: (r) => (sent.push(r.body), refuse ? [422, { message: 'That answer is too long.' }] : [200, {}]) },
  });
  typeAnswer(win, doc, 'My answer');
  doc.querySelector('[data-sty-act="q-next"]').click();
  await settle(20);
  assert.equal(doc.querySelector('.sty-step').textContent, '2 of 3');
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'That answer is too long.');
  assert.equal(page(win, "stories.answers.get('t1')"), 'My answer');
  refuse = false;
  doc.querySelector('[data-sty-act="q-back"]').click();
  await settle(20);
  assert.equal(field(doc).value, 'My answer');
  doc.querySelector('[data-sty-act="q-next"]').click();
  await settle(20);
  assert.equal(sent.length, 2, 'the retry went out when the member moved on');
  assert.equal(page(win, "stories.answersSaved.get('t1')"), 'My answer');
});

test('Draft it saves an emptied answer first, then sends the others; Skip sends none', async () => {
  const calls = [];
  const { win, doc } = await interviewPage({
    snap: interview(['One', 'Two', 'Three']),
    routes: {
      ['POST ' + S + '/s1/interview/answer']: (r) => (calls.push(['answer', { ...r.body }]), [200, {}]),
      ['POST ' + S + '/s1/answers']: (r) => (calls.push(['answers', JSON.parse(JSON.stringify(r.body))]), [200, interview(['One', '', 'Three'], { mode: 'drafting' })]),
    },
  });
  page(win, "stories.answers.set('t2', '')");
  typeAnswer(win, doc, ' Three, edited ');
  doc.querySelector('[data-sty-act="answers"]').click();
  await settle(20);
  assert.deepEqual(calls, [
    ['answer', { turn_id: 't2', answer: '' }],
    ['answers', { answers: [{ turn_id: 't1', answer: 'One' }, { turn_id: 't3', answer: 'Three, edited' }] }],
  ]);
  assert.equal(doc.querySelector('#stories-body .sty-story').getAttribute('data-mode'), 'drafting');
  assert.equal(page(win, 'stories.answers.size'), 0, 'leaving the interview forgets its answers');
});

test('Save and leave saves every answer and returns to Drafts with its notice', async () => {
  const sent = [];
  const { win, doc } = await interviewPage({
    routes: { ['POST ' + S + '/s1/interview/answer']: (r) => (sent.push(r.body.turn_id), [200, {}]) },
  });
  typeAnswer(win, doc, 'First');
  doc.querySelector('[data-sty-act="save-leave"]').click();
  await settle(30);
  assert.deepEqual(sent, ['t1']);
  assert.equal(page(win, 'stories.screen'), 'list');
  assert.equal(page(win, 'stories.tab'), 'drafts');
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'Saved. Your answers are waiting in Drafts.');
});

test('dictation: phrases join the field text, the final transcript wins, an empty one keeps the live words', async () => {
  const cases = [
    ['{"text":"hello there"}\n{"text":" and more "}', 'Before it hello there and more'],
    ['{}', 'Before it hello there'],
  ];
  for (const [transcript, expected] of cases) {
    const { win, doc, bridge } = await interviewPage({
      routes: { ['POST ' + TX]: () => [200, { value: 'sec', model: 'm', ws_url: 'wss://x' }] },
      bridge: { start_capture: () => null, stop_capture: () => ({ transcript_jsonl: transcript }) },
    });
    typeAnswer(win, doc, 'Before it ');
    doc.querySelector('[data-sty-act="dictate"]').click();
    await settle(20);
    assert.equal(doc.querySelector('[data-sty-act="dictate"]').textContent, 'Stop dictating');
    assert.ok(doc.querySelector('.sty-dictate.is-live'));
    const start = bridge.calls.find((c) => c.cmd === 'start_capture').args.session;
    assert.equal(start.sources, 'mic_only');
    assert.equal(start.mic_preference, 'auto');
    bridge.fire('capture-partial', { text: 'hello' });
    bridge.fire('capture-partial', { text: '  ' });
    bridge.fire('capture-partial', { text: 'there' });
    assert.equal(field(doc).value, 'Before it hello there');
    doc.querySelector('[data-sty-act="dictate"]').click();
    await settle(20);
    assert.equal(field(doc).value, expected, transcript);
    assert.equal(doc.querySelector('[data-sty-act="dictate"]').textContent, 'Dictate');
  }
});

test('dictation refuses while a meeting records, and a start cancelled by leaving the view stops the engine', async () => {
  const started = deferred();
  let startAnswer;
  const { win, doc, bridge } = await interviewPage({
    routes: { ['POST ' + TX]: () => [200, { value: 'sec' }] },
    bridge: { start_capture: () => new Promise((r) => (startAnswer = r)), stop_capture: () => ({ transcript_jsonl: '{}' }) },
  });
  page(win, 'editorRecording = true');
  doc.querySelector('[data-sty-act="dictate"]').click();
  await settle(10);
  assert.deepEqual(toasts(doc), ['Finish your recording first, then dictate.']);
  assert.equal(bridge.calls.filter((c) => c.cmd === 'start_capture').length, 0);
  page(win, 'editorRecording = false');

  doc.querySelector('[data-sty-act="dictate"]').click();
  await settle(20);
  assert.equal(bridge.calls.filter((c) => c.cmd === 'start_capture').length, 1);
  page(win, "switchView('home')");
  startAnswer(null);
  await settle(20);
  assert.deepEqual(bridge.calls.slice(-1).map((c) => c.cmd), ['stop_capture']);
  assert.equal(page(win, 'stories.dictation'), null);
  assert.equal(doc.querySelector('.sty-dictate.is-live'), null);
  void started;
});

test('Next while dictating keeps the words with their question and opens the next one', async () => {
  const { win, doc } = await interviewPage({
    routes: { ['POST ' + TX]: () => [200, { value: 'sec' }], ['POST ' + S + '/s1/interview/answer']: () => [200, {}] },
    bridge: { start_capture: () => null, stop_capture: () => ({ transcript_jsonl: '{"text":"spoken words"}' }) },
  });
  doc.querySelector('[data-sty-act="dictate"]').click();
  await settle(20);
  doc.querySelector('[data-sty-act="q-next"]').click();
  await settle(20);
  assert.equal(doc.querySelector('.sty-step').textContent, '2 of 3');
  assert.equal(page(win, "stories.answers.get('t1')"), 'spoken words');
  assert.equal(field(doc).value, '');
  assert.equal(page(win, "stories.answersSaved.get('t1')"), 'spoken words');
});

// Two interviews on the service; each route records what it was sent.
function twoStories(extra = {}) {
  const sent = [];
  const s2 = { ...interview([null]), story: { id: 's2', title: 'Second', state: 'draft', section: 'drafts', working_version: 1 } };
  s2.interview = { turns: [{ id: 'u1', question: 'Other?', answer: null }], count: 1 };
  const routes = {
    ['GET ' + S + '/s2']: () => [200, s2],
    ['POST ' + S + '/s1/interview/answer']: (r) => (sent.push(['s1', r.body]), [200, {}]),
    ['POST ' + S + '/s2/interview/answer']: (r) => (sent.push(['s2', r.body]), [200, {}]),
    ['PATCH ' + S + '/s1/working']: (r) => (sent.push(['s1 working', r.body]), [500, { message: 'No' }]),
    ['POST ' + TX]: () => [200, { value: 'sec' }],
    ...extra,
  };
  return { sent, routes };
}

test('a dictated answer is saved when the dictation stops, whatever the member does next', async () => {
  const leaves = [
    ['Stop dictating, then Back', (doc) => (doc.querySelector('[data-sty-act="dictate"]').click(), doc.querySelector('[data-sty-act="back"]'))],
    ['Back while dictating', (doc) => doc.querySelector('[data-sty-act="back"]')],
    ['another story while dictating', () => null],
  ];
  for (const [name, leave] of leaves) {
    const { sent, routes } = twoStories();
    const { win, doc } = await interviewPage({ routes, bridge: { start_capture: () => null, stop_capture: () => ({ transcript_jsonl: '{"text":"spoken words"}' }) } });
    doc.querySelector('[data-sty-act="dictate"]').click();
    await settle(20);
    const button = leave(doc);
    await settle(20);
    if (button) button.click();
    else page(win, "storiesOpenStory('s2')");
    await settle(30);
    assert.deepEqual(sent, [['s1', { turn_id: 't1', answer: 'spoken words' }]], name);
  }
});

test('words dictated just before another story opens stay with their own story', async () => {
  let stop;
  const { sent, routes } = twoStories();
  const { win, doc } = await interviewPage({ routes, bridge: { start_capture: () => null, stop_capture: () => new Promise((r) => (stop = r)) } });
  doc.querySelector('[data-sty-act="dictate"]').click();
  await settle(20);
  page(win, "storiesOpenStory('s2')");
  await settle(10);
  stop({ transcript_jsonl: '{"text":"for the first"}' });
  await settle(30);
  assert.equal(page(win, 'stories.storyId'), 's2');
  assert.equal(page(win, "stories.answers.get('t1')"), undefined);
  assert.equal(field(doc).value, '');
  assert.deepEqual(sent, [['s1', { turn_id: 't1', answer: 'for the first' }]]);
});

test('a save queued behind a slow one goes to its own story with the newest answer, and never under the next member', async () => {
  const movesOn = [
    ['another story opens', "storiesOpenStory('s2')", ['A', 'AB']],
    ['the member signs out', "releaseMemberSession(); tokenCache = 'tok-b'; meMemberId = 'me-2'", ['A']],
  ];
  for (const [name, leave, expected] of movesOn) {
    const first = deferred();
    const { sent, routes } = twoStories();
    routes['POST ' + S + '/s1/interview/answer'] = (r) => (sent.push(['s1', r.body]), sent.length === 1 ? first() : [200, {}]);
    const { win, doc } = await interviewPage({ routes });
    typeAnswer(win, doc, 'A');
    page(win, "storiesSaveAnswer('t1')");
    await settle(5);
    typeAnswer(win, doc, 'AB');
    page(win, "storiesSaveAnswer('t1')");
    page(win, leave);
    await settle(10);
    first.answer(200, {});
    await settle(30);
    assert.deepEqual(sent, expected.map((answer) => ['s1', { turn_id: 't1', answer }]), name);
  }
});

test('Back from an interview sends no text save and leaves the story', async () => {
  const { sent, routes } = twoStories();
  const { doc } = await interviewPage({ routes });
  doc.querySelector('[data-sty-act="back"]').click();
  await settle(30);
  assert.deepEqual(sent, []);
  assert.equal(doc.getElementById('sty-answer'), null);
  assert.equal(doc.getElementById('stories-body').getAttribute('data-screen'), 'list');
});
