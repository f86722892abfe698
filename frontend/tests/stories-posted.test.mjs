import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, V1 } from './views-kit.mjs';

const S = V1 + 'stories';

const compose = (extra = {}) => ({
  story: { id: 's1', title: 'Faster exports', state: 'ready', section: 'drafts', working_version: 2, current_revision_id: 'r2' },
  mode: 'compose',
  body: 'Text',
  compose: { status: 'Ready', paragraphs: [], claims: [], readiness: { left: [], count: '' }, approve_label: 'Approve and post' },
  ...extra,
});

const posted = (p = {}, extra = {}) => ({
  story: { id: 's1', title: 'Faster exports', state: 'posted', section: 'posted', working_version: 2 },
  mode: 'posted',
  body: 'Exports are faster.',
  channel: { id: 'c1', label: '#eng' },
  posted: { body: 'Exports are faster.\nFour times.', channel_label: '#eng', permalink: 'https://slack.example/p1', reply_count: 0, ...p },
  ...extra,
});

async function storyPage(routes) {
  const p = await viewsPage({ routes: { ['GET ' + S + '?state=posted']: () => [200, { tab: 'posted', stories: [] }], ...routes } });
  page(p.win, 'storiesWire(); storiesApplyCapability(true)');
  page(p.win, "storiesOpenStory('s1')");
  await settle(20);
  return p;
}

test('the compose bar: an older service says where it posts; a choosable channel opens a list once and closes it on a second tap', async () => {
  const { doc: older } = await storyPage({ ['GET ' + S + '/s1']: () => [200, compose()] });
  assert.equal(older.querySelector('.sty-post-to').textContent, 'Posts to the Stories channel');
  assert.equal(older.getElementById('sty-channel-btn'), null);

  const { doc: fixed } = await storyPage({ ['GET ' + S + '/s1']: () => [200, compose({ channel_choosable: false, channel: { id: 'c1', label: '#eng' } })] });
  assert.equal(fixed.querySelector('.sty-post-to').textContent, 'Updates the post in #eng');

  let lists = 0;
  const puts = [];
  const { doc } = await storyPage({
    ['GET ' + S + '/s1']: () => [200, compose({ channel_choosable: true })],
    ['GET ' + S + '/s1/channels']: () => (++lists === 1 ? [200, { channels: [] }] : [200, { channels: [{ id: 'c1', label: '#eng' }, { id: 'c9', label: '#stories', central: true }] }]),
    ['PUT ' + S + '/s1/channel']: (r) => (puts.push(r.body.channel_id), [200, compose({ channel_choosable: true, channel: { id: 'c1', label: '#eng' } })]),
  });
  assert.equal(doc.getElementById('sty-channel-btn').textContent, 'Choose a channel ▾');
  doc.getElementById('sty-channel-btn').click();
  await settle(20);
  assert.equal(doc.querySelector('.sty-panel p').textContent, "There's no channel to post to yet. Join a team or project channel in Slack, then try again.");
  doc.getElementById('sty-channel-btn').click();
  await settle(10);
  assert.equal(doc.querySelector('.sty-panel'), null);
  doc.getElementById('sty-channel-btn').click();
  await settle(20);
  assert.deepEqual(texts(doc, '.sty-panel .sty-channel'), ['#eng', '#stories workspace story channel']);
  assert.equal(doc.activeElement, doc.querySelector('.sty-panel button'));
  doc.querySelector('.sty-panel [data-channel="c1"]').click();
  await settle(20);
  assert.deepEqual(puts, ['c1']);
  assert.equal(doc.querySelector('.sty-panel'), null);
  assert.equal(doc.getElementById('sty-channel-btn').textContent, '#eng ▾');
  assert.equal(doc.activeElement, doc.getElementById('sty-channel-btn'));
});

test('the posted story: share buttons, thread counts, and nothing to share or edit while it comes down', async () => {
  const cases = [
    {
      what: 'central share offered',
      p: { can_share: true, central_share: { id: 'c9', label: '#stories' }, reply_count: 1, replies: [{ name: 'Bo', text: 'Nice' }], more_replies: 2 },
      buttons: ['Share to #stories', 'Share to another channel', 'View in Slack', 'Edit', 'Retract'],
      primary: ['Share to #stories'],
      replies: '1 reply',
    },
    { what: 'no central share', p: { can_share: true }, buttons: ['Share to another channel', 'View in Slack', 'Edit', 'Retract'], primary: ['Share to another channel'], replies: '0 replies' },
    { what: 'retracting', p: { can_share: true, retracting: true, central_share: { id: 'c9', label: '#stories' }, reply_count: 3 }, buttons: ['View in Slack'], primary: ['View in Slack'], replies: '3 replies' },
    // Only an https link gets "View in Slack".
    ...['javascript:alert(1)', 'http://slack.example/p1', 'file:///etc/passwd', 'https://', ' '].map((permalink) => ({
      what: 'permalink ' + permalink, p: { permalink }, buttons: ['Edit', 'Retract'], primary: [], replies: '0 replies',
    })),
  ];
  for (const c of cases) {
    const { doc } = await storyPage({ ['GET ' + S + '/s1']: () => [200, posted(c.p)] });
    assert.deepEqual(texts(doc, '#stories-body .sty-story > .sty-actions button'), c.buttons, c.what);
    assert.deepEqual(texts(doc, '#stories-body .sty-story > .sty-actions .btn-primary'), c.primary, c.what);
    assert.equal(doc.querySelector('.sty-thread .sty-quiet').textContent, c.replies, c.what);
    if (c.p.retracting) assert.equal(doc.getElementById('sty-status').textContent, 'Taking it down from Slack…');
  }
  const { doc } = await storyPage({ ['GET ' + S + '/s1']: () => [200, posted(cases[0].p)] });
  assert.equal(doc.querySelector('.sty-posted').textContent, 'Exports are faster.\nFour times.');
  assert.deepEqual(texts(doc, '.sty-thread .sty-quiet'), ['1 reply', '2 more in the Slack thread.']);
});

test('sharing to another channel: pick, confirm, and the panel closes on the fresh snapshot', async () => {
  const shares = [];
  const { doc } = await storyPage({
    ['GET ' + S + '/s1']: () => [200, posted({ can_share: true })],
    ['GET ' + S + '/s1/share-targets']: () => [200, { channels: [{ id: 'c2', label: '#design' }] }],
    ['POST ' + S + '/s1/share']: (r) => (shares.push(r.body.channel_id), [200, posted({ can_share: true, shares: [{ label: '#design', pending: true }] })]),
  });
  doc.getElementById('sty-share-other').click();
  await settle(20);
  doc.querySelector('.sty-panel [data-channel="c2"]').click();
  assert.equal(doc.activeElement, doc.getElementById('sty-share-confirm'));
  assert.equal(doc.getElementById('sty-share-confirm').textContent, 'Share to #design');
  doc.getElementById('sty-share-confirm').click();
  await settle(20);
  assert.deepEqual(shares, ['c2']);
  assert.equal(doc.querySelector('.sty-panel'), null);
  assert.deepEqual(texts(doc, '.sty-shares .chip'), ['Sharing to #design…']);
  assert.equal(doc.activeElement, doc.getElementById('sty-share-other'));
});

test('"Not quite" opens Your voice with the question, and Back returns to the story', async () => {
  const rules = [];
  const { win, doc } = await storyPage({
    ['GET ' + S + '/s1']: () => [200, posted({ ask_sounds_like: true })],
    ['POST ' + S + '/s1/sounds-like']: () => [200, posted()],
    ['GET ' + S + '/voice']: () => [200, { rules: [], samples: [], suggestions: [] }],
    ['POST ' + S + '/voice/rules']: (r) => (rules.push({ ...r.body }), [200, { rules: [{ id: 'r1', text: 'Less hype' }], samples: [] }]),
  });
  doc.querySelector('[data-sty-sounds="no"]').click();
  await settle(30);
  assert.equal(page(win, 'stories.screen'), 'voice');
  assert.equal(doc.querySelector('#stories-body .sty-back').textContent, 'Faster exports');
  const form = doc.querySelector('[data-sty-form="voice-felt"]');
  form.querySelector('[name="text"]').value = 'Less hype';
  form.dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settle(20);
  assert.deepEqual(rules, [{ text: 'Less hype', story_id: 's1' }]);
  assert.equal(doc.querySelector('[data-sty-form="voice-felt"]'), null);
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'Thanks. tolm will write the next one with that in mind.');
  doc.querySelector('#stories-body .sty-back').click();
  await settle(20);
  assert.equal(page(win, 'stories.screen'), 'story');
  assert.equal(page(win, 'stories.storyId'), 's1');
});

test('Your voice: a refused rewording of a suggestion keeps the member words with the refusal beside them', async () => {
  const keeps = [];
  const voice = { rules: [], samples: [{ id: 'x1', text: 'A sample' }], suggestions: [{ id: 'g1', text: 'Shorter intros', because: 'You cut two intros' }] };
  const { win, doc } = await viewsPage({
    routes: {
      ['GET ' + S + '/voice']: () => [200, voice],
      ['POST ' + S + '/voice/suggestions/g1/keep']: (r) => (keeps.push(r.body), keeps.length === 1 ? [422, { message: 'Rules are about style, not facts.' }] : [200, voice]),
      ['POST ' + S + '/voice/samples']: () => [422, { message: 'That sample is too short.' }],
    },
  });
  page(win, "storiesWire(); storiesApplyCapability(true); storiesOpen('voice')");
  await settle(20);
  assert.deepEqual(texts(doc, '#stories-body .sty-voice-part .sty-h'), ['Rules', 'Suggestions from your edits', 'Samples']);
  doc.querySelector('[data-sty-voice="edit"]').click();
  assert.equal(doc.activeElement.id, 'sty-suggestion');
  const f = doc.getElementById('sty-suggestion');
  f.value = 'Always name the customer';
  f.dispatchEvent(new win.Event('input', { bubbles: true }));
  doc.querySelector('[data-sty-form="voice-suggestion"]').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settle(20);
  assert.deepEqual(keeps, [{ text: 'Always name the customer' }]);
  assert.equal(doc.getElementById('sty-suggestion').value, 'Always name the customer');
  assert.equal(doc.getElementById('sty-suggestion').getAttribute('aria-invalid'), 'true');
  assert.equal(doc.getElementById('sty-suggestion-error').textContent, 'Rules are about style, not facts.');
  // Keeping the service's own words sends no text.
  doc.querySelector('[data-sty-voice="cancel"]').click();
  doc.querySelector('[data-sty-voice="keep"]').click();
  await settle(20);
  assert.equal(keeps[1], undefined);
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'Kept. Your next draft will follow it.');
  // A refused sample keeps the pasted text.
  const sample = doc.querySelector('[data-sty-form="voice-sample"] [name="text"]');
  sample.value = 'Hi';
  doc.querySelector('[data-sty-form="voice-sample"]').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settle(20);
  assert.equal(doc.querySelector('#stories-body .sty-notice').textContent, 'That sample is too short.');
  assert.equal(doc.querySelector('[data-sty-form="voice-sample"] [name="text"]').value, 'Hi');
});

test('a late answer on story 1 never opens the editor on story 2 or closes its panel', async () => {
  const s2 = (snap) => ({ ...snap, story: { ...snap.story, id: 's2', title: 'Second' } });
  const cases = [
    ['Edit', 'POST ' + S + '/s1/edit-posted', posted(), posted(), (doc) => doc.querySelector('[data-sty-act="edit-posted"]').click(), (win, doc) => assert.equal(doc.getElementById('sty-body'), null)],
    [
      'channel pick',
      'PUT ' + S + '/s1/channel',
      compose({ channel_choosable: true }),
      compose({ channel_choosable: true }),
      (doc, win) => page(win, "storiesChannelPick('c2')"),
      (win) => assert.ok(page(win, 'stories.channels'), 'story 2’s panel stays open'),
    ],
    [
      'share',
      'POST ' + S + '/s1/share',
      posted({ can_share: true }),
      posted({ can_share: true }),
      (doc, win) => page(win, "storiesShareTo('c2')"),
      (win) => assert.ok(page(win, 'stories.share'), 'story 2’s panel stays open'),
    ],
  ];
  for (const [name, route, one, two, act, check] of cases) {
    const held = deferred();
    const { win, doc } = await storyPage({
      ['GET ' + S + '/s1']: () => [200, one],
      ['GET ' + S + '/s2']: () => [200, s2(two)],
      [route]: held,
      ['GET ' + S + '/s2/channels']: () => [200, { channels: [{ id: 'c2', label: '#two' }] }],
      ['GET ' + S + '/s2/share-targets']: () => [200, { channels: [{ id: 'c2', label: '#two' }] }],
    });
    act(doc, win);
    await settle(5);
    page(win, "storiesOpenStory('s2')");
    await settle(20);
    if (name === 'channel pick') page(win, 'storiesChannelsOpen()');
    if (name === 'share') page(win, 'storiesShareOpen()');
    await settle(20);
    held.answer(200, one);
    await settle(20);
    assert.equal(page(win, 'stories.storyId'), 's2', name);
    assert.equal(page(win, 'stories.editing'), false, name);
    check(win, doc);
  }
});
