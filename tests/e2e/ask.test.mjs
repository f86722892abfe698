// The Ask panel and recipes in the real program, against the fake service:
// asking over all meetings, a recipe from the "/" list and a follow-up on
// it, a refused ask, the meeting's own Ask box and the Recipes view.
// With TOLM_E2E_SHOTS naming a folder, screenshots in both themes go there.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { startFakeService } from './fake-service.mjs';

const V1 = '/api/desktop/v1/';
const ENTER = '\uE007';
const shots = process.env.TOLM_E2E_SHOTS;

let svc;
let app;

const { exec, text, texts, click, type, shot } = pageHelpers(() => app);
const since = (t, p) => svc.requests.filter((r) => r.at >= t && r.path.split('?')[0] === V1 + p);

before(async () => {
  const dirs = makeDirs('ask-svc');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const m = svc.model.meetings;
  const now = Date.now();
  m.add({ id: 'demo', title: 'Customer call — Northwind', startsAt: now - 3 * 3600e3, endsAt: now - 2.5 * 3600e3, summary: 'Northwind wants a pilot.',
    extra: { chat: [{ role: 'user', body: 'What did they ask for?' }, { role: 'assistant', body: 'A **pilot** by June.' }] } });
  m.history(6);
  app = await launchSignedIn(svc, { name: 'ask' });
  await waitFor(() => text('.hero-chip, #home-body'), { what: 'Home' });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

describe('Ask panel', () => {
  it('opens from the toolbar and asks over all meetings; the answer keeps the service’s words as text', async () => {
    await click('#toolbar [data-ask-toggle]');
    await waitFor(() => exec("return !document.getElementById('ask-panel').hidden && document.querySelectorAll('#ask-recipes .ap-recipe').length > 0;"), { what: 'the panel with its recipes' });
    assert.equal(await text('#ask-scope-label'), 'All meetings');
    assert.equal(await text('.ap-hero-title'), 'Ask about your meetings');
    assert.equal(await exec("return document.querySelector('#toolbar [data-ask-toggle]').getAttribute('title');"), 'Ask tolm (Ctrl+J)');
    await shot('ask-empty');
    svc.model.ask.answer = () => ({
      answer: 'We agreed to ship the beta on Friday. <img src=x onerror="window.__pwned=1">\n- Bea owns the launch note\n- Cy checks the numbers on this Mac',
      citations: [{ meeting_id: 'h1', title: 'Weekly sync 2 <b>x</b>', date: new Date(Date.now() - 8 * 86400e3).toISOString(), snippet: 'Ship the beta on Friday.' }, { meeting_id: 'h2', title: 'Weekly sync 3', date: new Date(Date.now() - 15 * 86400e3).toISOString(), snippet: 'Pricing stays open.' }],
      follow_ups: ['Who owns pricing?', 'What is still open?'],
    });
    const t0 = Date.now();
    await type('#ask-input', 'what did we decide about the beta?' + ENTER);
    await waitFor(() => text('.ap-lead'), { what: 'the answer' });
    const sent = since(t0, 'ask');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].body.question, 'what did we decide about the beta?');
    assert.equal('folder_id' in sent[0].body, false);
    assert.equal(typeof sent[0].body.timezone, 'string');
    assert.equal(await text('.ap-q'), 'What did we decide about the beta?');
    assert.equal(await text('.ap-lead'), 'We agreed to ship the beta on Friday.');
    assert.deepEqual(await texts('.ap-answer li'), ['Bea owns the launch note', 'Cy checks the numbers on this Mac'], 'answers are never reworded');
    assert.equal(await exec('return document.querySelectorAll("#ask-panel img, #ask-panel b").length + (window.__pwned ? 1 : 0);'), 0);
    assert.equal(await text('.ap-from-n'), '2 meetings');
    await shot('ask-answered');
  });

  it('a starter the service answers exactly goes as a recipe, with no question', async () => {
    await click('#ask-new');
    const t0 = Date.now();
    await exec("Array.from(document.querySelectorAll('[data-ask-try]')).find((c) => c.textContent === 'List my open to-dos').click(); return true;");
    await waitFor(() => since(t0, 'ask').length, { what: 'the ask' });
    assert.equal(since(t0, 'ask')[0].body.recipe, 'open_todos');
    assert.equal('question' in since(t0, 'ask')[0].body, false);
  });

  it('a refused ask says so in its turn', async () => {
    svc.script('POST ' + V1 + 'ask', { status: 429, times: 1 });
    await click('#ask-new');
    await type('#ask-input', 'anything new?' + ENTER);
    await waitFor(() => text('.ap-error'), { what: 'the error turn' });
    assert.equal(await text('.ap-error'), 'That’s a lot of questions at once. Try again shortly.');
    await shot('ask-error');
  });

  it('an ask the service takes and never answers ends in the offline turn at its limit; the next ask is answered', async () => {
    await exec('API_AI_TIMEOUT_MS = 2000; return true;');
    svc.script('POST ' + V1 + 'ask', { hang: true, times: 1 });
    await click('#ask-new');
    const t0 = Date.now();
    await type('#ask-input', 'still there?' + ENTER);
    await waitFor(() => text('.ap-error'), { what: 'the failed turn', timeout: 15000 });
    assert.ok(Date.now() - t0 >= 1900, 'not before its limit');
    assert.equal(await text('.ap-error'), 'You’re offline. Reconnect to ask.');
    assert.equal(await text('.ap-q'), 'Still there?', 'the question stays in its turn');
    await shot('ask-no-answer');
    await exec('API_AI_TIMEOUT_MS = 120000; return true;');
    await click('#ask-new');
    await type('#ask-input', 'and now?' + ENTER);
    await waitFor(() => text('.ap-lead'), { what: 'the next answer' });
  });

  it('Enter with the "/" list open runs the recipe, never sends "/week"; a follow-up goes to the run', async () => {
    await click('#ask-new');
    const t0 = Date.now();
    await type('#ask-input', '/week');
    await waitFor(() => text('#ask-input-recipe-menu .recipe-opt-name'), { what: 'the "/" list' });
    assert.equal(await text('#ask-input-recipe-menu .recipe-opt[aria-selected="true"] .recipe-opt-name'), '/Weekly recap');
    await shot('ask-picker');
    await type('#ask-input', ENTER);
    await waitFor(() => text('.ap-turn .rcp-run-q'), { what: 'the run' });
    assert.deepEqual(since(t0, 'recipes/run').map((r) => r.body.recipe), ['weekly_recap']);
    assert.equal(since(t0, 'ask').length, 0);
    assert.equal(await text('.ap-q'), '/Weekly recap');
    const runId = [...svc.model.ask.runs.keys()].at(-1);
    await type('#ask-input', 'what about hiring?' + ENTER);
    await waitFor(() => text('.ap-turn .rcp-turn-a'), { what: 'the follow-up answer' });
    assert.equal(since(t0, 'recipes/runs/' + runId + '/follow-up').length, 1);
    assert.equal(since(t0, 'ask').length, 0);
    await shot('ask-recipe-run');
  });

  it('on a folder page the panel reads that folder and sends its id', async () => {
    await exec("folderCurrent = { folder: { id: 'f/7', name: 'Launch <b>plan</b>' }, items: [] }; switchView('folder'); return true;");
    await waitFor(async () => (await text('#ask-scope-label')) === 'Launch <b>plan</b>', { what: 'the folder scope' });
    assert.equal(await text('.ap-hero-title'), 'Ask about this folder');
    const t0 = Date.now();
    await type('#ask-input', 'what is left?' + ENTER);
    await waitFor(() => since(t0, 'ask').length, { what: 'the ask' });
    assert.equal(since(t0, 'ask')[0].body.folder_id, 'f/7');
    await exec("switchView('home'); return true;");
    await waitFor(async () => (await text('#ask-scope-label')) === 'All meetings', { what: 'all meetings again' });
  });

  it('on a meeting the box moves into the panel; a double press sends one question', async () => {
    await exec("openCapture('demo'); return true;");
    await waitFor(async () => (await text('#ask-scope-label')) === 'This meeting', { what: 'the meeting scope' });
    assert.deepEqual(await texts('#ask-meeting #chat-thread .chat-turn'), ['What did they ask for?', 'A pilot by June.']);
    const t0 = Date.now();
    await exec(`const q = document.getElementById('chat-q'); q.value = 'who was there?';
      const f = document.getElementById('chat-form'); f.requestSubmit(); q.value = 'who was there?'; f.requestSubmit(); return true;`);
    await waitFor(() => exec("return document.querySelectorAll('#chat-thread .chat-a').length === 2 && !document.querySelector('[data-chat-pending]');"), { what: 'the chat answer' });
    assert.equal(since(t0, 'meetings/demo/chat').length, 1);
    await shot('ask-meeting');
    // Narrower than 1100 px the panel floats over the page.
    await app.session.cmd('POST', '/window/rect', { width: 1000, height: 760 }).catch(() => null);
    await sleep(500);
    const [width, position] = await exec("return [window.innerWidth, getComputedStyle(document.getElementById('ask-panel')).position];");
    if (width < 1100) {
      assert.equal(position, 'fixed');
      await shot('ask-floating');
    }
    await app.session.cmd('POST', '/window/rect', { width: 1280, height: 800 }).catch(() => null);
  });
});

describe('Recipes view', () => {
  it('shows the shelf by source and moment and runs an across recipe in place', async () => {
    await exec("refreshRecipeSurfaces(); return true;");
    await waitFor(() => exec("return !document.getElementById('nav-recipes').hidden;"), { what: 'the Recipes tab' });
    await exec("setAskOpen(false); openLibrary('recipes'); return true;");
    await waitFor(() => text('.rcp-group-title'), { what: 'the shelf' });
    assert.deepEqual(await texts('.rcp-group-title'), ['Featured', 'Before a meeting', 'After a meeting', 'Across meetings']);
    await shot('recipes-shelf');
    const t0 = Date.now();
    await click('[data-rcp-run="decision_history"]');
    await waitFor(() => text('#rcp-run-area .rcp-run-q'), { what: 'the run area' });
    // The run area shows at once; the request may still be on its way.
    await waitFor(() => since(t0, 'recipes/run').length > 0, { what: 'the run request' });
    assert.deepEqual(since(t0, 'recipes/run').map((r) => r.body), [{ recipe: 'decision_history', timezone: since(t0, 'recipes/run')[0].body.timezone }]);
    // The view redraws once the run joins the history: click what is there now.
    await exec('document.querySelector(\'.rcp-card[data-rcp-open="follow_up_email"] .rcp-name\').click(); return true;');
    await waitFor(() => text('.recipe-dialog .am-title'), { what: 'the dialog' });
    assert.equal(await text('.recipe-dialog .am-title'), 'Follow-up email');
    await shot('recipes-dialog');
    await click('.recipe-dialog [data-rd="close"]');
    await click('[data-rcp-new]');
    await waitFor(() => text('.recipe-dialog .am-title'), { what: 'the editor' });
    await shot('recipes-editor');
    await exec("document.querySelector('.recipe-dialog .am-cancel').click(); setRecipesTab('history'); return true;");
    await waitFor(() => text('.rcp-hrow'), { what: 'the history' });
    await shot('recipes-history');
  });

  it('a colleague’s recipe with markup in its name and prompt shows as text; its key arrives encoded', async () => {
    svc.model.ask.recipes.list.push({ key: 'evil/..', name: '<img src=x onerror="window.__pwned=3">Evil', description: '<b>bold</b> claim', moment: 'after', source: 'workspace', made_by: '<i>Mallory</i>', prompt: '<script>window.__pwned=4</script>' });
    await exec("recipesChanged(); setRecipesTab('workspace'); return true;");
    await waitFor(() => exec('return !!document.querySelector(\'.rcp-card[data-rcp-open="evil/.."]\');'), { what: 'the card' });
    const t0 = Date.now();
    await exec('document.querySelector(\'.rcp-card[data-rcp-open="evil/.."] .rcp-name\').click(); return true;');
    await waitFor(() => text('.recipe-dialog .rcp-prompt'), { what: 'the dialog' });
    assert.equal(await text('.recipe-dialog .rcp-prompt'), '<script>window.__pwned=4</script>');
    assert.equal(await exec("return document.querySelectorAll('#recipes-body img, #recipes-body b, #recipes-body i, .recipe-dialog script').length + (window.__pwned ? 1 : 0);"), 0);
    assert.equal(since(t0, 'recipes/evil%2F..').length, 1);
    await exec("document.querySelector('.recipe-dialog [data-rd=\"close\"]').click(); return true;");
    svc.model.ask.recipes.list.pop();
  });

  it('switched off reads as such', async () => {
    svc.model.ask.recipes.enabled = false;
    await exec('recipesChanged(); return true;');
    await waitFor(async () => (await text('#recipes-body')) === 'Recipes aren’t switched on for your workspace.', { what: 'the switched-off text' });
    await shot('recipes-off');
    svc.model.ask.recipes.enabled = true;
  });
});
