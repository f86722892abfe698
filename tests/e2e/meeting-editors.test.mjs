// The meeting page's editors in the real program, against the fake
// service: the transcript with its speakers, an agenda edit that saves and
// one that is refused, a bulk change and a reassign, and a word fix.
// With TOLM_E2E_SHOTS naming a folder, each tab is also photographed in
// both themes.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { startFakeService } from './fake-service.mjs';

const V1 = '/api/desktop/v1/';
const MIN = 60 * 1000;
let svc;
let app;

const { exec, texts, toasts, shot } = pageHelpers(() => app, { shotPrefix: 'editors-' });
const clickJs = (sel) => exec('const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;', [sel]);
const tab = (key) => exec('selectDetailTab(arguments[0]); return true;', [key]);

before(async () => {
  const dirs = makeDirs('meeting-editors');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const m = svc.model.meetings;
  const ed = svc.model.editors;
  const now = Date.now();
  const created = new Date(now - 2 * 86400e3).toISOString();
  m.add({
    id: 'ed1', title: 'Roadmap review', startsAt: now - 3 * 60 * MIN, endsAt: now - 2 * 60 * MIN, transcript_available: true,
    attendees: [{ name: 'Ann Lee', is_me: true }, { name: 'Bea Ortiz' }, { name: 'Cy Park' }],
    extra: {
      people: { can_edit: true, seeds: [{ user_id: 'u-ann', name: 'Ann Lee' }, { user_id: 'u-bea', name: 'Bea Ortiz' }, { email: 'cy@partner.io', name: 'Cy Park' }] },
      sections: [{ id: 'sec-a', title: 'Launch', position: 0 }, { id: 'sec-b', title: 'Risks', position: 1 }],
      talking_points: [
        { id: 'tp1', body: 'Pricing page copy', body_html: '<p>Pricing page <strong>copy</strong></p>', status: 'open', section_id: 'sec-a', position: 0, created_at: created, carried_over: true, author: 'Bea Ortiz', comments: [{ id: 'cm0', body: 'Draft is in the doc', body_html: '<p>Draft is in the doc</p>', author: 'Bea Ortiz', created_at: created }] },
        { id: 'tp2', body: 'Onboarding emails', status: 'open', section_id: 'sec-a', position: 1, created_at: created, author: 'Ann Lee', comments: [] },
        { id: 'tp3', body: 'Vendor delay', body_html: '<p>Vendor <img src=x onerror="window.__pwned=1">delay<script>window.__pwned=2</script></p>', status: 'done', section_id: 'sec-b', position: 0, created_at: created, author: null, comments: [] },
      ],
    },
  });
  for (const [id, body, extra] of [
    ['ai-1', 'Send Northwind the pilot outline', { owner: { id: 'u-bea', name: 'Bea Ortiz' }, due_at: new Date(now + 3 * 86400e3).toISOString().slice(0, 10) + 'T00:00:00Z' }],
    ['ai-2', 'Book the offsite venue', { owner: null }],
    ['ai-3', 'Share the retro notes', { owner: { id: 'u-ann', name: 'Ann Lee' } }],
  ]) m.addItem({ id, body, meeting_id: 'ed1', meeting_title: 'Roadmap review', meeting_readable: true, created_at: created, ...extra });
  ed.people = [{ id: 'u-ann', name: 'Ann Lee', email: 'ann@acme.io' }, { id: 'u-bea', name: 'Bea Ortiz', email: 'bea@acme.io' }, { id: 'u-cy', name: 'Cy Park', email: 'cy@acme.io' }];
  ed.transcript('ed1', [
    ['Ann Lee', 'Let us start with the pricing page.', 4],
    ['them', 'I spoke to Jon about the launch date.', 65],
    ['Bea Ortiz', 'Jon said June works for the red panda team.', 3725.4],
  ]);
  app = await launchSignedIn(svc, { name: 'meeting-editors' });
  await exec("openCapture('ed1'); return true;");
  await waitFor(async () => (await texts('#transcript-body .tr-speaker')).length === 3, { what: 'the transcript', timeout: 30000 });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

it('shows the transcript with its speakers and times', async () => {
  assert.deepEqual(await texts('#transcript-body .tr-speaker'), ['Ann Lee', 'them', 'Bea Ortiz']);
  assert.deepEqual(await texts('#transcript-body .tr-time'), ['0:04', '1:05', '1:02:05']);
  assert.deepEqual(await texts('#detail-unnamed li .dp-muted'), ['them']);
  await tab('transcript');
  await shot('transcript');
});

it('names a speaker on every line', async () => {
  await tab('transcript');
  await clickJs('#transcript-body .tr-speaker[data-name="them"]');
  await waitFor(() => exec("return !!document.querySelector('.speaker-name-form');"), { what: 'the naming form' });
  await shot('naming');
  await exec("const f = document.querySelector('.speaker-name-form .snf-name'); f.value = 'Cy Park'; document.querySelector('.speaker-name-form .snf-save').click(); return true;");
  await waitFor(async () => (await texts('#transcript-body .tr-speaker')).includes('Cy Park'), { what: 'the new name' });
  const sent = svc.requestsTo(V1 + 'meetings/ed1/speakers').at(-1).body;
  assert.deepEqual(sent, { from: 'them', to: 'Cy Park', line: null });
  await waitFor(async () => (await toasts()).includes('Name saved. The notes will pick it up the next time tolm rewrites them.'), { what: 'the toast' });
});

it('offers "Fix spelling" for words selected inside one line, and fills the form with them', async () => {
  await tab('transcript');
  assert.equal(await exec("return wordFixPattern('red panda').test('the Red   Panda team') && !wordFixPattern('red panda').test('red pandas');"), true);
  const select = (from, to) => exec(`
    const [a, b] = arguments;
    const start = document.querySelector('#transcript-body .tr-line[data-line="' + a[0] + '"]').firstChild;
    const end = document.querySelector('#transcript-body .tr-line[data-line="' + b[0] + '"]').firstChild;
    const r = document.createRange();
    r.setStart(start, a[1]);
    r.setEnd(end, b[1]);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    checkWordFixSelection();
    const pill = document.getElementById('wf-pill');
    return !pill.hidden;`, [from, to]);
  assert.equal(await select([1, 20], [2, 3]), false, 'a selection across two lines offers nothing');
  assert.equal(await select([1, 11], [1, 14]), true);
  await exec("document.getElementById('wf-pill').click(); return true;");
  assert.equal(await exec("return document.querySelector('.word-fix-form .wf-from').value;"), 'Jon');
  assert.equal((await texts('.word-fix-form .wf-all'))[0], 'Every line (2)');
  await clickJs('.word-fix-form .wf-cancel');
});

it('fixes a misheard word and undoes it', async () => {
  await tab('transcript');
  await clickJs('#transcript-body .wf-open');
  await exec("const f = document.querySelector('.word-fix-form'); f.querySelector('.wf-from').value = 'Jon'; f.querySelector('.wf-to').value = 'John'; f.querySelector('.wf-save').click(); return true;");
  await waitFor(async () => (await texts('#transcript-body .tr-words')).join(' ').includes('John said June'), { what: 'the fixed words' });
  assert.equal((await texts('#transcript-body .wf-offer span'))[0], 'Changed “Jon” to “John” on 2 lines.');
  assert.deepEqual(svc.requestsTo(V1 + 'meetings/ed1/transcript/fixes').at(-1).body, { from: 'Jon', to: 'John' });
  await shot('word-fix');
  await clickJs('#transcript-body .wf-offer .wf-undo');
  await waitFor(async () => (await texts('#transcript-body .tr-words')).join(' ').includes('Jon said June'), { what: 'the words as heard' });
  assert.equal(await exec("return document.querySelector('#transcript-body .wf-offer');"), null);
});

it('an agenda edit saves, and a refused one keeps what was typed in the editor with its toast', async () => {
  await tab('agenda');
  await exec("document.getElementById('toasts').innerHTML = ''; return true;");
  await shot('agenda');
  await clickJs('#tp-list .ag-block[data-id="tp2"] [data-tp-act="edit"]');
  await exec("const b = document.querySelector('#tp-list .ag-block[data-id=\"tp2\"]'); b.querySelector('.rc-region').innerHTML = 'Onboarding emails, <em>all three</em>'; b.querySelector('.ag-edit-save').click(); return true;");
  await waitFor(async () => !(await exec("return document.querySelector('#tp-list .ag-block[data-id=\"tp2\"]').classList.contains('is-pending');")), { what: 'the saved row' });
  assert.deepEqual(svc.requestsTo(V1 + 'talking-points/tp2').at(-1).body, { body: 'Onboarding emails, <em>all three</em>' });
  assert.equal((await texts('#tp-list .ag-block[data-id="tp2"] .ag-body'))[0], 'Onboarding emails, all three');

  svc.script('PATCH ' + V1 + 'talking-points/tp1', { status: 500, body: {}, times: 1 });
  await clickJs('#tp-list .ag-block[data-id="tp1"] [data-tp-act="edit"]');
  await exec("const b = document.querySelector('#tp-list .ag-block[data-id=\"tp1\"]'); b.querySelector('.rc-region').innerHTML = 'Something else'; b.querySelector('.ag-edit-save').click(); return true;");
  await waitFor(async () => (await toasts()).includes('Couldn’t save — try again.'), { what: 'the refusal' });
  await waitFor(() => exec("const r = document.querySelector('#tp-list .ag-block[data-id=\"tp1\"] .rc-region'); return !!r && r.textContent === 'Something else';"), { what: 'the editor back with what was typed' });
  await clickJs('#tp-list .ag-block[data-id="tp1"] .ag-edit-cancel');
  assert.equal((await texts('#tp-list .ag-block[data-id="tp1"] .ag-body'))[0], 'Pricing page copy');

  await exec("const t = document.querySelector('#tp-list .ag-block[data-id=\"tp2\"] .cm-input'); t.value = 'I will draft them'; t.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return true;");
  await waitFor(async () => (await texts('#tp-list .ag-block[data-id="tp2"] .cm-body')).includes('I will draft them'), { what: 'the comment' });
  assert.match((await texts('#tp-list .ag-block[data-id="tp3"] .ag-body'))[0], /^Vendor delay/);
  assert.equal(await exec("return document.querySelectorAll('#tp-list img').length + String(window.__pwned);"), '0undefined', 'the service’s markup runs nothing');
});

it('marks two items done in one bulk change, and reassigns one', async () => {
  await tab('agenda');
  await clickJs('.detail-actions-card .js-ai-select');
  await clickJs('#detail-actions .ag-block[data-id="ai-1"] .ag-body');
  await clickJs('#detail-actions .ag-block[data-id="ai-2"] .ag-body');
  assert.equal((await texts('#detail-actions .ai-bulk-n'))[0], '2 selected');
  await exec("document.querySelector('#detail-actions .ai-bulk').scrollIntoView({ block: 'end' }); return true;");
  await shot('bulk');
  await clickJs('#detail-actions [data-bulk="done"]');
  await waitFor(async () => (await toasts()).includes('Marked 2 done.'), { what: 'the bulk toast' });
  assert.deepEqual(svc.requestsTo(V1 + 'action-items/bulk').at(-1).body, { ids: ['ai-1', 'ai-2'], action: 'done' });
  assert.equal(await exec("return document.querySelectorAll('#detail-actions .ai-dcheck[aria-checked=\"true\"]').length;"), 2);

  await clickJs('#detail-actions .ag-block[data-id="ai-3"] [data-ai-tool="reassign"]');
  await waitFor(async () => (await texts('#detail-actions .op-row > span:first-child')).length === 3, { what: 'the participants' });
  await shot('reassign');
  await clickJs('#detail-actions .op-row[data-id="u-cy"]');
  await waitFor(async () => (await texts('#detail-actions .ag-block[data-id="ai-3"] .ag-owner'))[0] === 'Cy Park', { what: 'the new owner' });
  assert.deepEqual(svc.requestsTo(V1 + 'action-items/ai-3').at(-1).body, { owner_user_id: 'u-cy' });
});

it('says who was in the meeting from the People block', async () => {
  await exec("document.getElementById('toasts').innerHTML = ''; return true;");
  await clickJs('#detail-people .pp-edit');
  await exec("const f = document.querySelector('.people-editor .pe-search'); f.value = 'dee@partner.io'; f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return true;");
  assert.deepEqual(await texts('.people-editor .pe-chip > span'), ['Ann Lee', 'Bea Ortiz', 'Cy Park', 'dee@partner.io']);
  await exec("document.querySelector('#detail-people').scrollIntoView(); return true;");
  await shot('people');
  await clickJs('.people-editor .pe-save');
  await waitFor(async () => (await toasts()).includes('Saved.'), { what: 'the saved toast' });
  assert.deepEqual(svc.requestsTo(V1 + 'meetings/ed1/promote').at(-1).body, {
    attendees: [{ user_id: 'u-ann', name: 'Ann Lee' }, { user_id: 'u-bea', name: 'Bea Ortiz' }, { email: 'cy@partner.io', name: 'Cy Park' }, { email: 'dee@partner.io' }],
  });
  await waitFor(async () => (await exec("return !!document.querySelector('#detail-people .pp-edit') && !document.querySelector('.people-editor:not([hidden])');")), { what: 'the page re-opened' });
});
