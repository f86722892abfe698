// A story's channel and its life after posting, through the real program
// against the fake service: the "Post to" pick goes out as a PUT, a posted
// story shows its thread and shares and opens only an https link, "Not
// quite" leads to "What felt off?" in Your voice, and Retract asks first.
// The service's refusals show in its own words, and whatever the service or
// other people wrote is drawn as text. With TOLM_E2E_SHOTS naming a folder,
// screenshots of both themes go there, at the usual and the smallest size.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, waitFor } from './lib/app.mjs';
import { pageHelpers, resizeWindows } from './lib/page.mjs';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';

const BASE = '/api/desktop/v1/stories';
const IMG = '<img src=x onerror="window.__hit=1">';
const LINK = 'https://acme.slack.com/archives/C01/p1700000000';
const member = { ...DEFAULT_MEMBER, capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true } };

let svc;
let app;
let st;

const { exec, text, texts, click, type, shot } = pageHelpers(() => app, { shotPrefix: 'story-posted-', settleMs: 300 });
// The window's size matters only to the pictures: a test run without them
// leaves the window alone (a toast's window can vanish under xdotool).
const size = (w, h) => (process.env.TOLM_E2E_SHOTS ? resizeWindows(app, w, h) : null);
const sent = (method, p) => svc.requests.filter((r) => r.method === method && r.path === BASE + p);
const noMarkup = () => exec("return document.querySelectorAll('#stories-body img, #stories-body script, #stories-body a[href^=\"javascript\"], .action-modal img').length + (window.__hit === undefined ? 0 : 100);");

// Through its row, as a member opens it.
async function openStory(id) {
  await exec('storiesOpen(arguments[0]); return true;', [id === 'd1' ? 'drafts' : 'posted']);
  const row = '#stories-body .sty-row[data-id="' + id + '"]';
  await waitFor(() => exec('return !!document.querySelector(arguments[0]);', [row]), { what: 'the row of ' + id });
  await exec('document.querySelector(arguments[0]).click(); return true;', [row]);
  await waitFor(() => exec('return stories.screen === "story" && stories.snap && stories.snap.story.id === arguments[0] && !!document.querySelector("#stories-body .sty-story");', [id]), { what: 'story ' + id });
}

function postedStory(id, posted) {
  return {
    id,
    title: 'Exports got four times faster',
    section: 'posted',
    state: 'posted',
    mode: 'posted',
    status: 'Posted',
    extra: {
      posted: {
        body: 'We moved the export off the request path.\n\nBig workspaces now get their file in seconds.',
        channel_label: '#eng',
        reply_count: 0,
        ...posted,
      },
    },
  };
}

before(async () => {
  const dirs = makeDirs('story-posted');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc'), member });
  st = svc.model.stories;
  st.channels.push({ id: 'c-odd', label: '#ops ' + IMG });
  st.add({ id: 'd1', title: 'Onboarding in one afternoon', body: 'New teams are set up before lunch.', compose: { claims: [] } });
  st.add(postedStory('p1', {
    permalink: LINK,
    can_share: true,
    central_share: { id: 'c-stories', label: '#stories' },
    shares: [{ label: '#launch-notes', pending: false }],
    ask_sounds_like: true,
    reply_count: 3,
    reactions: [{ emoji: '🎉', count: 4 }, { emoji: '🚀', count: 2 }],
    replies: [
      { name: 'Grace <b>Hopper</b>', text: IMG + ' This fixed our month-end close.' },
      { name: 'Linus', text: 'Line one\nline two' },
    ],
    more_replies: 1,
  }));
  st.add(postedStory('p-js', { permalink: 'javascript:window.__hit=5' }));
  st.add(postedStory('p-http', { permalink: 'http://acme.slack.com/archives/C01/p2' }));
  app = await launchSignedIn(svc, { name: 'story-posted', member, dirs });
  await size(1400, 900);
  await waitFor(() => exec("return typeof stories !== 'undefined' && stories.enabled === true;"), { what: 'Stories on for the member' });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

it('"Post to" lists the channels and sends the pick as a PUT; a refused pick shows the service’s words', async () => {
  await openStory('d1');
  assert.equal(await text('#sty-channel-btn'), '#eng ▾');
  await click('#sty-channel-btn');
  await waitFor(() => exec("return document.querySelectorAll('#stories-body .sty-panel [data-sty-act=\"channel-pick\"]').length === 4;"), { what: 'the channel list' });
  assert.equal(await text('#stories-body .sty-panel [data-channel="c-odd"]'), '#ops ' + IMG, 'a channel label is text');
  assert.equal(await exec("return document.getElementById('sty-channel-btn').getAttribute('aria-expanded');"), 'true');
  assert.equal(await exec("return document.querySelector('.sty-panel [data-channel=\"c-eng\"]').getAttribute('aria-pressed');"), 'true');
  await shot('channels');

  const refusal = 'You can’t post to <b>#launch-notes</b> until an admin adds tolm.';
  svc.script('PUT ' + BASE + '/d1/channel', { status: 422, body: { message: refusal }, times: 1 });
  await click('#stories-body .sty-panel [data-channel="c-launch"]');
  await waitFor(async () => (await text('#stories-body .sty-notice')) === refusal, { what: 'the refusal in the notice' });
  assert.equal(await text('#sty-channel-btn'), '#eng ▾', 'a refused pick changes nothing');

  await click('#stories-body .sty-panel [data-channel="c-launch"]');
  await waitFor(async () => (await text('#sty-channel-btn')) === '#launch-notes ▾', { what: 'the picked channel' });
  assert.deepEqual(sent('PUT', '/d1/channel').map((r) => r.body), [{ channel_id: 'c-launch' }, { channel_id: 'c-launch' }]);
  assert.equal(await exec("return !document.querySelector('#stories-body .sty-panel') && document.activeElement && document.activeElement.id === 'sty-channel-btn';"), true);
  assert.equal(await noMarkup(), 0);
});

it('a posted story shows its thread and shares as text, opens its https link, and shares to the story channel and another', async () => {
  await openStory('p1');
  assert.equal(await exec("return document.querySelector('#stories-body .sty-posted').textContent;"), 'We moved the export off the request path.\n\nBig workspaces now get their file in seconds.');
  assert.deepEqual(await texts('#stories-body .sty-shares .chip'), ['Shared to #launch-notes']);
  assert.deepEqual(await texts('#stories-body .sty-story > .sty-actions button'), ['Share to #stories', 'Share to another channel', 'View in Slack', 'Edit', 'Retract']);
  assert.deepEqual(await texts('#stories-body .sty-thread .sty-quiet'), ['3 replies', '1 more in the Slack thread.']);
  assert.deepEqual(await texts('#stories-body .sty-reply'), ['Grace <b>Hopper</b> ' + IMG + ' This fixed our month-end close.', 'Linus Line one\nline two']);
  assert.equal(await noMarkup(), 0);
  await shot('posted');
  // The smallest window: the actions wrap and the thread stays readable.
  await size(760, 560);
  await shot('posted-small');
  await exec("document.querySelector('#stories-body .sty-story > .sty-actions').scrollIntoView({ block: 'start' }); return true;");
  await shot('posted-small-actions');
  await exec("document.querySelector('.views').scrollTop = 1e6; return true;");
  await shot('posted-small-end');
  await size(1400, 900);

  await click('#stories-body [data-sty-act="view-slack"]');
  await waitFor(() => app.opened().includes(LINK), { what: 'the permalink handed to the opener' });

  await click('#stories-body [data-sty-act="share-central"]');
  await waitFor(async () => (await texts('#stories-body .sty-shares .chip')).includes('Sharing to #stories…'), { what: 'the pending share' });
  assert.deepEqual(sent('POST', '/p1/share').map((r) => r.body), [{ channel_id: 'c-stories' }]);

  await click('#sty-share-other');
  await waitFor(() => exec("return document.querySelectorAll('#stories-body .sty-panel [data-sty-act=\"share-pick\"]').length === 2;"), { what: 'the share targets' });
  await shot('share-panel');
  await size(760, 560);
  await exec("document.querySelector('#stories-body .sty-panel').scrollIntoView({ block: 'center' }); return true;");
  await shot('share-panel-small');
  await size(1400, 900);
  await click('#stories-body .sty-panel [data-channel="c-launch"]');
  await waitFor(async () => (await text('#sty-share-confirm')) === 'Share to #launch-notes', { what: 'the confirmation' });
  await shot('share-confirm');
  const refusal = 'Slack said <i>no</i>: #launch-notes is archived.';
  svc.script('POST ' + BASE + '/p1/share', { status: 422, body: { message: refusal }, times: 1 });
  await click('#sty-share-confirm');
  await waitFor(async () => (await text('#stories-body .sty-notice')) === refusal, { what: 'the refused share in the service’s words' });
  await click('#sty-share-confirm');
  await waitFor(() => exec("return !document.querySelector('#stories-body .sty-panel');"), { what: 'the panel closed' });
  assert.deepEqual(sent('POST', '/p1/share').map((r) => r.body.channel_id), ['c-stories', 'c-launch', 'c-launch']);
  assert.deepEqual(await texts('#stories-body .sty-shares .chip'), ['Shared to #launch-notes', 'Sharing to #stories…', 'Sharing to #launch-notes…']);
  assert.equal(await noMarkup(), 0);
});

it('"Not quite" opens Your voice on "What felt off?", which saves a rule for this story', async () => {
  await openStory('p1');
  await click('#stories-body [data-sty-sounds="no"]');
  await waitFor(() => exec("return stories.screen === 'voice' && !!document.querySelector('#stories-body [data-sty-form=\"voice-felt\"]');"), { what: 'What felt off?' });
  assert.deepEqual(sent('POST', '/p1/sounds-like').map((r) => r.body), [{ yes: false }]);
  assert.equal(await text('#stories-body [data-sty-form="voice-felt"] .sty-label'), 'What felt off?');
  await shot('voice-felt-off');

  const words = 'Too formal <script>window.__hit=7</script> for #eng.';
  const refusal = 'Keep it <b>under</b> 200 characters.';
  svc.script('POST ' + BASE + '/voice/rules', { status: 422, body: { message: refusal }, times: 1 });
  await type('#stories-body [data-sty-form="voice-felt"] [name="text"]', words);
  await click('#stories-body [data-sty-form="voice-felt"] button[type="submit"]');
  await waitFor(async () => (await text('#stories-body .sty-notice')) === refusal, { what: 'the refusal' });
  assert.equal(await exec("return document.querySelector('#stories-body [data-sty-form=\"voice-felt\"] [name=\"text\"]').value;"), words, 'the member’s words stay');

  await click('#stories-body [data-sty-form="voice-felt"] button[type="submit"]');
  await waitFor(async () => (await text('#stories-body .sty-notice')) === 'Thanks. tolm will write the next one with that in mind.', { what: 'the thanks' });
  assert.deepEqual(sent('POST', '/voice/rules').map((r) => r.body), [{ text: words, story_id: 'p1' }, { text: words, story_id: 'p1' }]);
  assert.equal(await exec("return !document.querySelector('#stories-body [data-sty-form=\"voice-felt\"]');"), true);
  assert.deepEqual(await texts('#stories-body .sty-voice-row p'), [words]);
  assert.equal(await noMarkup(), 0);
  await shot('voice-thanks');

  await click('#stories-body .sty-back');
  await waitFor(() => exec("return stories.screen === 'story' && stories.storyId === 'p1';"), { what: 'back on the story' });
});

it('Retract asks "Take this story down?"; a refusal shows the service’s words, a confirmed retract takes it down', async () => {
  await openStory('p1');
  await click('#stories-body [data-sty-act="retract"]');
  await waitFor(() => exec("return !!document.querySelector('.action-modal .am-submit');"), { what: 'the confirmation' });
  const dialog = await exec("const o = document.querySelector('.action-modal'); return { title: o.querySelector('.am-title').textContent.trim(), message: o.querySelector('.am-message').textContent, submit: o.querySelector('.am-submit').textContent.trim(), danger: o.querySelector('.am-submit').className };");
  assert.equal(dialog.title, 'Take this story down?');
  assert.equal(dialog.message, 'It comes down from #eng for everyone, along with any shares of it.');
  assert.equal(dialog.submit, 'Retract');
  assert.match(dialog.danger, /danger/);
  await shot('retract-confirm');
  await click('.action-modal .am-cancel');
  await waitFor(() => exec("return !document.querySelector('.action-modal');"), { what: 'the dialog closed' });
  assert.equal(sent('POST', '/p1/retract').length, 0, 'Cancel sends nothing');

  const refusal = 'It’s already <u>coming down</u>.';
  svc.script('POST ' + BASE + '/p1/retract', { status: 409, body: { message: refusal }, times: 1 });
  await click('#stories-body [data-sty-act="retract"]');
  await waitFor(() => exec("return !!document.querySelector('.action-modal .am-submit');"), { what: 'the confirmation' });
  await click('.action-modal .am-submit');
  await waitFor(async () => (await text('#stories-body .sty-notice')) === refusal, { what: 'the refusal' });

  await click('#stories-body [data-sty-act="retract"]');
  await waitFor(() => exec("return !!document.querySelector('.action-modal .am-submit');"), { what: 'the confirmation' });
  await click('.action-modal .am-submit');
  await waitFor(() => exec("return stories.snap && stories.snap.mode === 'retracted';"), { what: 'retracted' });
  assert.equal(sent('POST', '/p1/retract').length, 2);
  assert.equal(await exec("return !!document.querySelector('#stories-body [data-sty-act=\"retract\"], #stories-body [data-sty-act=\"view-slack\"]');"), false);
  assert.equal(await noMarkup(), 0);
});

it('a javascript: or http link gets no "View in Slack" and nothing is opened', async () => {
  const opened = app.opened().length;
  for (const id of ['p-js', 'p-http']) {
    await openStory(id);
    assert.deepEqual(await texts('#stories-body .sty-story > .sty-actions button'), ['Edit', 'Retract'], id);
    assert.equal(await exec("return document.querySelectorAll('#stories-body a[href]').length;"), 0, id);
  }
  assert.equal(app.opened().length, opened);
  assert.equal(await noMarkup(), 0);
});
