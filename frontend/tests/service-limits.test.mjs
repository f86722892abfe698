// A service that takes the connection and never answers: every caller ends
// in its usual failure once its limit runs out, keeps what the member typed,
// lets go of the request, and ignores the answer if it turns up later.
import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, fakeClock, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const T0 = Date.UTC(2026, 4, 14, 9, 0);
const M = V1 + 'meetings/m1';
const CALL_MS = 30 * 1000;
const AI_MS = 120 * 1000;

const transcript = {
  utterances: [
    { speaker: 'Ann', text: 'Met the red panda team.' },
    { speaker: 'Bob', text: 'Thanks Ann.' },
  ],
  paragraphs: [
    { speaker: 'Ann', text: 'Met the red panda team.', at: 0, lines: [0, 0] },
    { speaker: 'Bob', text: 'Thanks Ann.', at: 30, lines: [1, 1] },
  ],
  speaker_edit: { can_edit: true, suggestions: [] },
  word_fix: { can_edit: true, fixes: [], notes_offer: true, revision: 7, hidden: [] },
};
const meeting = {
  id: 'm1',
  title: 'Sync',
  captured_at: '2026-05-14T09:00:00Z',
  visibility: 'workspace',
  transcript_available: true,
  attendees: [],
  talking_points: [],
  sections: [],
  summary_status: 'done',
  summary: { tldr: 'Now' },
  summary_edit: { can_edit: true, summary_id: 'v2', template: { key: 'tolm:general', name: 'General' } },
  action_items: [{ id: 'a1', body: 'Item a1', status: 'open', created_at: '2026-05-10T09:00:00Z', comments: [] }],
};
const meetingRoutes = {
  ['GET ' + M]: () => [200, meeting],
  ['GET ' + M + '/share']: () => [200, {}],
  ['GET ' + M + '/prep']: () => [200, {}],
  ['GET ' + M + '/transcript']: () => [200, transcript],
  ['GET ' + M + '/summary/drafts/current']: () => [200, { draft: null }],
  ['GET ' + V1 + 'recipes?meeting_id=m1']: () => [200, { enabled: false }],
  ['GET ' + V1 + 'recipes?moment=across']: () => [200, { enabled: true, recipes: [] }],
  ['GET ' + M + '/live/recipes']: () => [200, { enabled: true, opted_in: true, live: true, recipes: [], turns: [] }],
  ['POST ' + M + '/live']: () => [200, {}],
};
const openMeeting = async (win) => {
  await page(win, "openCapture('m1')");
  await settle(10);
};
const askPanel = (win) => page(win, 'wireAskPanel(); setAskOpen(true)');
const typeIn = (win, el, text) => {
  el.value = text;
  el.dispatchEvent(new win.Event('input', { bubbles: true }));
};
const submit = (win, id) => win.document.getElementById(id).dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
const actionRow = (doc) => doc.querySelector('#detail-actions .ag-block[data-id="a1"]');

// One row per caller: `held` is the request that never answers, `limit`
// how long it may wait, `act` starts it, `failed` checks the screen once
// the limit ran out, `late` is an answer that arrives after that and must
// change nothing (`failed` is checked again).
const CALLERS = [
  {
    name: 'opening a meeting',
    held: 'GET ' + M,
    limit: CALL_MS,
    setup: () => {},
    act: (win) => page(win, "openCapture('m1')"),
    failed: (win, doc) => {
      assert.equal(doc.querySelector('#capture-detail .detail-shell-line').textContent, 'Offline — reconnect to read this.');
      assert.equal(page(win, 'detailMeetingId') === 'm1', false, 'nothing of the meeting painted');
    },
    late: meeting,
  },
  {
    name: 'the Ask panel',
    held: 'POST ' + V1 + 'ask',
    limit: AI_MS,
    setup: askPanel,
    act: (win, doc) => {
      typeIn(win, doc.getElementById('ask-input'), 'why?');
      submit(win, 'ask-form');
    },
    failed: (win, doc) => assert.equal(doc.querySelector('.ap-error').textContent, 'You’re offline. Reconnect to ask.'),
    late: { answer: 'Late answer.' },
  },
  {
    name: 'a live ask during a capture',
    held: 'POST ' + M + '/live/ask',
    limit: AI_MS,
    setup: async (win) => {
      page(win, "editorRecording = true; liveRecipesStart('m1')");
      await settle(10);
    },
    act: (win, doc) => {
      typeIn(win, doc.getElementById('cs-ask-q'), 'what did Ana say?');
      submit(win, 'cs-ask');
    },
    failed: (win, doc) => {
      assert.equal(doc.querySelector('#live-recipes .lr-status').textContent, 'You’re offline. Reconnect to run a recipe.');
      assert.equal(doc.getElementById('cs-ask-q').value, 'what did Ana say?', 'the question is back in the box');
      assert.equal(doc.querySelector('#live-recipes .lr-card'), null);
    },
    late: { turn: { id: 't1', question: 'what did Ana say?', output: { body_markdown: 'Late answer.' } } },
  },
  {
    name: 'a recipe run in the Ask panel',
    held: 'POST ' + V1 + 'recipes/run',
    limit: AI_MS,
    setup: askPanel,
    act: (win) => page(win, "runRecipeAsk({ key: 'k1', name: 'Recipe 1' })"),
    failed: (win, doc) => assert.equal(doc.querySelector('.ap-error').textContent, 'You’re offline. Reconnect to run a recipe.'),
    late: { run: { id: 'r1', recipe_name: 'Recipe 1', text: 'Late answer.' } },
  },
  {
    name: 'the meeting’s Ask',
    held: 'POST ' + M + '/chat',
    limit: AI_MS,
    setup: openMeeting,
    act: (win, doc) => {
      typeIn(win, doc.getElementById('chat-q'), 'what next?');
      submit(win, 'chat-form');
    },
    failed: (win, doc) => {
      assert.deepEqual(texts(doc, '#chat-thread .chat-turn').slice(-2), ['what next?', 'Offline — reconnect to ask.']);
      assert.equal(doc.getElementById('chat-send').disabled, false);
    },
    late: { answer: 'Late answer.', message_id: 9 },
  },
  {
    name: 'a recap change draft',
    held: 'POST ' + M + '/summary/drafts',
    limit: AI_MS,
    setup: openMeeting,
    act: (win, doc) => {
      typeIn(win, doc.getElementById('chat-q'), 'make it shorter');
      page(win, "proposeRecapChange('m1')");
    },
    failed: (win, doc) => {
      assert.equal(toasts(doc).at(-1), 'tolm couldn’t start on that. Check your connection and try again.');
      assert.equal(doc.getElementById('chat-q').value, 'make it shorter', 'the request is still in the box');
      assert.equal(page(win, 'recapDraftState'), null, 'no draft over the recap');
    },
    late: { draft: { id: 'd1', mode: 'change', status: 'queued', request: 'make it shorter' } },
  },
  {
    name: 'a misheard-word fix',
    held: 'POST ' + M + '/transcript/fixes',
    limit: CALL_MS,
    setup: openMeeting,
    act: (win, doc) => {
      doc.querySelector('.wf-open').click();
      const form = doc.querySelector('.word-fix-form');
      form.querySelector('.wf-from').value = 'red panda';
      form.querySelector('.wf-to').value = 'Red Panda';
      form.querySelector('.wf-save').click();
    },
    failed: (win, doc) => {
      const form = doc.querySelector('.word-fix-form');
      assert.equal(toasts(doc).at(-1), 'Couldn’t fix that word — check your connection and try again.');
      assert.deepEqual([form.querySelector('.wf-from').value, form.querySelector('.wf-to').value], ['red panda', 'Red Panda']);
      assert.deepEqual([form.querySelector('.wf-save').textContent, form.querySelector('.wf-save').disabled], ['Fix', false]);
      assert.equal(page(win, 'transcriptFixOffer'), null);
    },
    late: { ...transcript, fix: { id: 'f1', from: 'red panda', to: 'Red Panda' }, changed: 1, notes_offer: true },
  },
  {
    name: 'a recap template save',
    held: 'POST ' + V1 + 'recap-templates',
    limit: CALL_MS,
    setup: async (win) => {
      await openMeeting(win);
      await page(win, "openRecapTemplateEditor('m1', null)");
    },
    act: (win, doc) => {
      doc.querySelector('.rt-name').value = 'Board';
      doc.querySelector('.rt-sec-title').value = 'Launch';
      doc.querySelector('.rt-save').click();
    },
    failed: (win, doc) => {
      const ov = doc.querySelector('.recap-template-editor');
      assert.equal(ov.querySelector('.rt-error').textContent, 'Couldn’t save the template. Check your connection and try again.');
      assert.deepEqual([ov.querySelector('.rt-name').value, ov.querySelector('.rt-sec-title').value, ov.querySelector('.rt-save').disabled], ['Board', 'Launch', false]);
    },
    late: { template: { key: 'me:new', name: 'Board', source: 'personal' } },
  },
  {
    name: 'a new folder',
    held: 'POST ' + V1 + 'folders',
    limit: CALL_MS,
    setup: (win) => page(win, "openNewFolderModal('private')"),
    act: (win, doc) => {
      doc.querySelector('.folder-modal .ff-name').value = 'Plans';
      doc.querySelector('.folder-modal .am-submit').click();
    },
    failed: (win, doc) => {
      assert.deepEqual(toasts(doc), ['Couldn’t make that folder.']);
      assert.equal(doc.querySelector('.folder-modal .ff-name').value, 'Plans', 'the dialog comes back with what was typed');
      assert.equal(page(win, 'currentView') === 'folder', false);
    },
    late: { folder: { id: 'new1', space: 'private' } },
  },
  {
    name: 'an action item edit',
    held: 'PATCH ' + V1 + 'action-items/a1',
    limit: CALL_MS,
    setup: openMeeting,
    act: (win, doc) => {
      actionRow(doc).querySelector('[data-ai-tool="edit"]').click();
      actionRow(doc).querySelector('.rc-region').innerHTML = 'Renamed';
      actionRow(doc).querySelector('.ag-edit-save').click();
    },
    failed: (win, doc) => {
      assert.equal(toasts(doc).at(-1), 'Offline — couldn’t save.');
      assert.equal(actionRow(doc).querySelector('.rc-region').innerHTML, 'Renamed', 'the editor is back with what was typed');
      assert.equal(page(win, 'detailActions[0].body'), 'Item a1', 'rolled back');
      assert.equal(actionRow(doc).classList.contains('is-pending'), false);
    },
    late: { id: 'a1', body: 'Renamed', status: 'open' },
  },
  {
    name: 'the recap history',
    held: 'GET ' + M + '/summary/versions',
    limit: CALL_MS,
    setup: openMeeting,
    act: (win, doc) => doc.querySelector('[data-recap-history]').click(),
    failed: (win, doc) => {
      assert.deepEqual(texts(doc, '#recap-history .rh-note'), ['Couldn’t load the history. Try again in a moment.']);
      assert.equal(doc.querySelectorAll('#recap-history .rh-row').length, 0);
    },
    late: { versions: [{ id: 'v2', current: true, created_at: '2026-05-14T10:00:00Z' }] },
  },
  {
    name: 'a series hub',
    held: 'GET ' + V1 + 'series/s1',
    limit: CALL_MS,
    setup: (win) => page(win, "switchView('actions')"),
    act: (win) => page(win, "openSeriesHub('s1')"),
    failed: (win, doc) => assert.equal(doc.querySelector('#series-hub .detail-shell-line').textContent, 'Offline. Reconnect to open this series.'),
    late: { series: { id: 's1', title: 'Weekly' }, meetings: [] },
  },
  {
    name: 'a shared-notes answer',
    held: 'POST ' + V1 + 'notes-copy-requests/r1/dismiss',
    limit: CALL_MS,
    setup: (win) => page(win, `paintSharedNotesSide(${JSON.stringify({ card: { kind: 'declined', person: { id: 'u2', name: 'Ana' }, request_id: 'r1' } })})`),
    act: (win, doc) => doc.querySelector('#sn-slot .sn-dismiss').click(),
    failed: (win, doc) => assert.deepEqual(toasts(doc), ['Offline — couldn’t do that.']),
    late: {},
  },
];

test('a caller whose request never answers fails its usual way at its limit, keeps what was typed and ignores a late answer', async () => {
  for (const row of CALLERS) {
    const held = deferred();
    const { win, doc, fetch } = await viewsPage({ routes: { ...meetingRoutes, [row.held]: held } });
    await row.setup(win, doc);
    const clock = fakeClock(win, T0);
    const signals = [];
    const [method, path] = row.held.split(' ');
    win.fetch = (url, opts = {}) => {
      if ((opts.method || 'GET') === method && new URL(url).pathname === path.split('?')[0]) signals.push(opts.signal);
      return fetch(url, opts);
    };
    row.act(win, doc); // not awaited: some callers answer only once the request ends
    await clock.advance(0);
    assert.equal(signals.length, 1, row.name + ': the request went out');
    await clock.advance(row.limit - 1);
    assert.equal(signals[0].aborted, false, row.name + ': still waiting just before its limit');
    await clock.advance(1);
    assert.equal(signals[0].aborted, true, row.name + ': the request is let go');
    await settle(10);
    row.failed(win, doc);
    held.answer(200, row.late);
    await settle(10);
    row.failed(win, doc);
  }
});
