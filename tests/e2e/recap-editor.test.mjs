// The recap editor in the real program, against the fake service's recap
// versions: a member edits a line and saves it for everyone, a refused save
// keeps their words and says why, an answer for a meeting no longer on
// screen paints nothing, and History brings an earlier version back.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { startFakeService } from './fake-service.mjs';

const V1 = '/api/desktop/v1/';
const MIN = 60 * 1000;

let svc;
let app;
let rv;

const { exec, text, click, toasts, clearToasts, shot } = pageHelpers(() => app, { shotPrefix: 'recap-' });
const open = async (id, title) => {
  await exec('openCapture(arguments[0]); return true;', [id]);
  await waitFor(async () => (await text('#capture-detail .detail-title')) === title && !!(await text('#sum-body .sum-tldr')), { what: 'meeting ' + id });
};
// Types into a recap line the way a member does: focus it, select its words,
// and type over them.
async function typeLine(pathName, words) {
  const sel = '#sum-body .rline[data-path="' + pathName + '"]';
  await click(sel);
  await exec("const el = document.querySelector(arguments[0]); const r = document.createRange(); r.selectNodeContents(el); const s = getSelection(); s.removeAllRanges(); s.addRange(r); return true;", [sel]);
  await app.session.sendKeys(await app.session.find(sel), words);
}
const dockHidden = () => exec("return document.getElementById('detail-savedock').hidden;");

before(async () => {
  const dirs = makeDirs('recap-svc');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const m = svc.model.meetings;
  rv = svc.model.recap;
  const now = Date.now();
  const recap = (tag) => ({
    tldr: tag + ': we ship on Friday.',
    decisions: ['Ship on Friday', 'Freeze the branch Thursday'],
    open_questions: ['Who tells sales?'],
    themes: [{ title: 'Launch', owner: 'Bea Ortiz', points: [{ text: 'Docs are ready', owner: 'Cy Park', subpoints: ['API page'] }, 'Blog post next week'] }],
    sentiment_note: 'Upbeat and focused.',
  });
  for (const [id, title, tag] of [['r1', 'Launch sync', 'R1'], ['r2', 'Pricing review', 'R2'], ['r3', 'Hiring sync', 'R3']]) {
    m.add({ id, title, startsAt: now - 3 * 60 * MIN, endsAt: now - 150 * MIN, summary: recap(tag), transcript_available: false, attendees: [{ name: 'Bea Ortiz' }, { name: 'Cy Park' }] });
    rv.editable(id);
  }
  m.addItem({ id: 'ai1', body: 'Send the launch email', meeting_id: 'r1', owner_text: 'Bea Ortiz', due_at: '2026-10-05T00:00:00Z' });
  app = await launchSignedIn(svc, { name: 'recap' });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

describe('Recap editor', () => {
  it('edits a line in place and saves it for everyone', async () => {
    await open('r1', 'Launch sync');
    await shot('editor');
    await typeLine('decision:0', 'Ship on Monday');
    await waitFor(async () => (await text('#recap-savebar-text')) === 'Unsaved changes · 1', { what: 'the save bar' });
    assert.equal(await dockHidden(), false);
    await shot('unsaved');
    await clearToasts();
    await click('#sum-save');
    await waitFor(async () => (await toasts()).includes('Saved. Everyone in this meeting now sees your version.'), { what: 'the saved toast' });
    const sent = svc.requestsTo(V1 + 'meetings/r1/summary').filter((r) => r.method === 'PATCH');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].body.base_summary_id, 'v1');
    assert.deepEqual(sent[0].body.summary.decisions, ['Ship on Monday', 'Freeze the branch Thursday']);
    assert.equal(rv.versions('r1').length, 2);
    assert.equal(await dockHidden(), true);
    assert.match(await text('.recap-version'), /^Edited by /);
  });

  it('a refused save keeps the member’s words and says why; a lost race turns the edit stale', async () => {
    await open('r2', 'Pricing review');
    svc.script('PATCH ' + V1 + 'meetings/r2/summary', { status: 500, body: { message: 'Recaps are read-only for a moment.' }, times: 1 });
    await typeLine('tldr', 'My better TL;DR');
    await clearToasts();
    await click('#sum-save');
    await waitFor(async () => (await toasts()).includes('Recaps are read-only for a moment.'), { what: 'the refusal' });
    assert.equal(await text('#sum-body .sum-tldr'), 'My better TL;DR');
    assert.equal(await text('#recap-savebar-text'), 'Unsaved changes · 1');
    // Someone else saves first: the next save is refused as stale.
    rv.saveAs('r2', { tldr: 'Ana’s version' }, 'Ana');
    await clearToasts();
    await click('#sum-save');
    await waitFor(async () => (await text('#recap-savebar-text')) === 'Someone saved a newer version. Yours isn’t saved.', { what: 'the stale bar' });
    assert.deepEqual(await toasts(), ['Someone saved this recap after you started. Your changes weren’t saved. Copy what you need, then Discard to see the latest.']);
    assert.equal(await text('#sum-body .sum-tldr'), 'My better TL;DR');
    assert.equal(await text('#sum-discard'), 'Discard and load the latest');
    await click('#sum-discard');
    await waitFor(async () => (await text('#sum-body .sum-tldr')) === 'Ana’s version', { what: 'the latest version' });
  });

  it('a save answered after another meeting opened paints nothing there', async () => {
    await open('r3', 'Hiring sync');
    svc.script('PATCH ' + V1 + 'meetings/r3/summary', { status: 200, body: { summary: { tldr: 'Late answer' }, summary_edit: { can_edit: true, summary_id: 'v9' } }, delayMs: 2500, times: 1 });
    await typeLine('tldr', 'Edited while leaving');
    await clearToasts();
    await click('#sum-save');
    await open('r1', 'Launch sync');
    await sleep(3500);
    assert.equal(await text('#sum-body .sum-tldr'), 'R1: we ship on Friday.');
    assert.deepEqual(await toasts(), []);
    assert.equal(await dockHidden(), true);
  });

  it('History lists the versions and restores an earlier one', async () => {
    await open('r1', 'Launch sync');
    await click('#sum-body [data-recap-history]');
    await waitFor(async () => (await exec("return document.querySelectorAll('#recap-history .rh-row').length;")) === 2, { what: 'the versions' });
    assert.deepEqual(await exec("return Array.from(document.querySelectorAll('#recap-history .rh-label'), (e) => e.textContent);"), ['v2 · Current', 'v1']);
    await shot('history');
    await clearToasts();
    await click('#recap-history [data-rh-restore="v1"]');
    await waitFor(async () => (await toasts()).includes('Restored v1. Everyone in this meeting now reads it.'), { what: 'the restore' });
    assert.equal(await text('#sum-body [data-recap-sec="decisions"] .rline'), 'Ship on Friday');
    await waitFor(async () => (await exec("return document.querySelectorAll('#recap-history .rh-row').length;")) === 3, { what: 'the history reloaded' });
    assert.equal(rv.versions('r1').at(-1).source, 'restore');
  });

  it('the Rewrite menu lists the templates by where they come from', async () => {
    await open('r2', 'Pricing review');
    await click('#sum-body .recap-tools [data-recap-rewrite]');
    await waitFor(async () => (await exec("return document.querySelectorAll('#recap-menu .rm-group').length;")) === 3, { what: 'the menu' });
    assert.deepEqual(await exec("return Array.from(document.querySelectorAll('#recap-menu .rm-group'), (e) => e.textContent);"), ['Rewrite as', 'Workspace', 'Mine']);
    await shot('rewrite-menu');
    await app.session.sendKeys(await app.session.find('#recap-menu [role="menuitem"]'), '\uE00C');
    await waitFor(async () => !(await exec("return !!document.getElementById('recap-menu');")), { what: 'Escape closes the menu' });
  });

  it('Just tidy it proposes a rewrite beside the recap, and accepting makes it the version everyone reads', async () => {
    await open('r3', 'Hiring sync');
    // The words left unsaved on this meeting earlier come back with it; a
    // draft is refused until they are saved or discarded.
    if (!(await dockHidden())) {
      await click('#sum-body .recap-tools [data-recap-rewrite]');
      await waitFor(() => exec("return !!document.querySelector('#recap-menu [data-rm-tidy]');"), { what: 'the menu' });
      await clearToasts();
      await click('#recap-menu [data-rm-tidy]');
      await waitFor(async () => (await toasts()).includes('Save or discard your changes to the recap first.'), { what: 'the refusal' });
      await click('#sum-discard');
      await waitFor(() => dockHidden(), { what: 'discarded' });
    }
    await click('#sum-body .recap-tools [data-recap-rewrite]');
    await waitFor(() => exec("return !!document.querySelector('#recap-menu [data-rm-tidy]');"), { what: 'the menu' });
    await click('#recap-menu [data-rm-tidy]');
    await waitFor(async () => (await text('#sum-body .rd-title')) === 'tolm’s General rewrite', { what: 'the draft' });
    assert.deepEqual(await exec("return Array.from(document.querySelectorAll('.rd-col-title'), (e) => e.textContent);"), ['Now', 'Proposed · General']);
    await shot('draft-side');
    await click('#sum-body [data-rd-view="changes"]');
    assert.equal(await text('#sum-body .rd-where'), 'Add · Topic');
    await clearToasts();
    await click('#sum-body [data-rd="accept"]');
    await waitFor(async () => (await toasts()).includes('Accepted. Everyone in this meeting now sees the new version.'), { what: 'the accept' });
    assert.ok((await exec("return Array.from(document.querySelectorAll('#sum-body .rline-title'), (e) => e.textContent);")).includes('Next steps'));
    assert.match(await text('.recap-version'), /^Rewritten by tolm for /);
    assert.equal(rv.versions('r3').at(-1).source, 'rewrite');
  });
});
