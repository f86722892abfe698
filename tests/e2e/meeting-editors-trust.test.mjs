// The meeting editors with words from elsewhere and a change of member, in
// the real program against the fake service: markup in recap lines and
// owners, transcript words and speaker names, comments, draft changes and
// version authors shows as text and runs nothing; answers for member A that
// land after B signed in paint and say nothing. With TOLM_E2E_SHOTS naming a
// folder it also photographs the owner picker, the fix offer, the template
// editor and a stale recap, in both themes.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { startFakeService, DEFAULT_MEMBER } from './fake-service.mjs';

const V1 = '/api/desktop/v1/';
const MIN = 60 * 1000;
const IMG = '<img src=x onerror="window.__pwned=1">';
const SCRIPT = '<script>window.__pwned=2</script>';
const LINK = '[open](javascript:window.__pwned=3)';
const ATTR = '" onmouseover="window.__pwned=4" x="';
const BO = { ...DEFAULT_MEMBER, id: 'u_bo', name: 'Bo Berg', first_name: 'Bo', initials: 'BB' };

let svc;
let app;
let rv;
const { exec, text, texts, click, toasts, clearToasts, shot } = pageHelpers(() => app, { shotPrefix: 'editors-' });
const open = async (id, title) => {
  await exec('openCapture(arguments[0]); return true;', [id]);
  await waitFor(async () => (await text('#capture-detail .detail-title')) === title && !!(await text('#sum-body .sum-tldr')), { what: 'meeting ' + id });
};
const tab = (key) => exec('selectDetailTab(arguments[0]); return true;', [key]);
const nothingRan = () => exec(`return {
  bad: document.querySelectorAll('img[onerror], script:not([src]):not([nonce]), [onmouseover], [onclick], a[href^="javascript"]').length,
  pwned: String(window.__pwned),
};`);
async function typeLine(pathName, words) {
  const sel = '#sum-body .rline[data-path="' + pathName + '"]';
  await click(sel);
  await exec("const el = document.querySelector(arguments[0]); const r = document.createRange(); r.selectNodeContents(el); const s = getSelection(); s.removeAllRanges(); s.addRange(r); return true;", [sel]);
  await app.session.sendKeys(await app.session.find(sel), words);
}

before(async () => {
  const dirs = makeDirs('editors-trust');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const m = svc.model.meetings;
  rv = svc.model.recap;
  const now = Date.now();
  const created = new Date(now - 86400e3).toISOString();
  const hostile = {
    tldr: 'Lead ' + IMG,
    decisions: ['Decide ' + SCRIPT, ATTR],
    open_questions: ['Ask ' + LINK],
    themes: [{ title: 'Topic ' + IMG, owner: 'Owner ' + ATTR, points: [{ text: 'Point ' + SCRIPT, owner: 'Po ' + IMG, subpoints: ['Sub ' + LINK] }] }],
    sentiment_note: 'Mood ' + IMG,
  };
  m.add({
    id: 'tr1', title: 'Trust check', startsAt: now - 3 * 60 * MIN, endsAt: now - 2 * 60 * MIN, summary: hostile, transcript_available: true,
    extra: {
      sections: [],
      talking_points: [{ id: 'tp1', body: 'Plain point', status: 'open', section_id: null, position: 0, created_at: created, author: 'Ann ' + IMG,
        comments: [{ id: 'c1', body: 'Comment', body_html: '<p>Comment ' + IMG + '<a href="javascript:window.__pwned=3">x</a>' + SCRIPT + '</p>', author: 'Cy ' + ATTR, created_at: created }] }],
    },
  });
  rv.editable('tr1');
  rv.saveAs('tr1', hostile, 'Eve ' + IMG);
  svc.model.editors.transcript('tr1', [
    ['Dee ' + IMG, 'Words ' + SCRIPT + ' ' + LINK, 4],
    [ATTR, 'More ' + IMG, 65],
  ]);
  const plain = (tag) => ({ tldr: tag + ': we ship on Friday.', decisions: ['Ship on Friday'], open_questions: [], themes: [{ title: 'Launch', owner: 'Bea Ortiz', points: [{ text: 'Docs are ready', owner: 'Cy Park', subpoints: [] }] }], sentiment_note: '' });
  for (const [id, title] of [['mc1', 'Member change'], ['st1', 'Stale one']]) {
    m.add({ id, title, startsAt: now - 5 * 60 * MIN, endsAt: now - 4 * 60 * MIN, summary: plain(title), transcript_available: true, attendees: [{ name: 'Bea Ortiz' }, { name: 'Cy Park' }] });
    rv.editable(id);
    svc.model.editors.transcript(id, [['them', 'Jon said June works.', 4], ['Bea Ortiz', 'Jon agreed.', 9]]);
  }
  app = await launchSignedIn(svc, { name: 'editors-trust' });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

it('recap lines, owners, transcript words, speakers and comments from others show as text', async () => {
  await open('tr1', 'Trust check');
  assert.equal(await text('#sum-body .sum-tldr'), 'Lead ' + IMG);
  assert.ok((await texts('#sum-body .rline')).includes(ATTR));
  assert.ok((await texts('#sum-body .rline')).includes('Point ' + SCRIPT));
  await waitFor(async () => (await texts('#transcript-body .tr-speaker')).length === 2, { what: 'the transcript' });
  assert.deepEqual(await texts('#transcript-body .tr-speaker'), ['Dee ' + IMG, ATTR]);
  assert.ok((await texts('#transcript-body .tr-words'))[0].includes(SCRIPT));
  await tab('agenda');
  assert.equal((await texts('#tp-list .cm-name'))[0], 'Cy ' + ATTR);
  assert.match((await texts('#tp-list .cm-body'))[0], /^Comment x/);
  await exec("document.querySelectorAll('#capture-detail a').forEach((a) => { if (/^javascript/i.test(a.getAttribute('href') || '')) a.click(); }); document.querySelectorAll('#capture-detail *').forEach((e) => e.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))); return true;");
  await sleep(500);
  assert.deepEqual(await nothingRan(), { bad: 0, pwned: 'undefined' });
});

it('version authors and a draft’s changes from the service show as text', async () => {
  await tab('summary');
  await click('#sum-body [data-recap-history]');
  await waitFor(async () => (await texts('#recap-history .rh-row')).length === 2, { what: 'the versions' });
  assert.match((await texts('#recap-history .rh-meta'))[0], /^Edited by Eve <img src=x onerror="window.__pwned=1"> · /);
  await exec("document.querySelector('#recap-history .rh-close, #recap-history [aria-label=\"Close history\"]').click(); return true;");
  svc.script('GET ' + V1 + 'meetings/tr1/summary/drafts/current', { status: 200, times: 1, body: { draft: {
    id: 'dx', mode: 'change', status: 'ready', template: { key: 'tolm:general', name: 'General ' + IMG }, request: 'r', reply: 'Reply ' + SCRIPT,
    changes: [{ id: 'c1', kind: 'point', action: 'change', before: 'Before ' + IMG, after: { text: 'After ' + ATTR, owner: 'Own ' + SCRIPT }, topic: 'Topic ' + LINK }],
    skipped: [{ request: 'Skip ' + IMG, reason: 'Because ' + SCRIPT }],
  } } });
  await exec("resumeRecapDraft('tr1'); return true;");
  await waitFor(async () => (await texts('#sum-body .rd-after')).length === 1, { what: 'the draft' });
  assert.equal((await texts('#sum-body .rd-before'))[0], 'Before ' + IMG);
  assert.equal((await texts('#sum-body .rd-after'))[0], 'After ' + ATTR + ' (Own ' + SCRIPT + ')');
  assert.match((await texts('#sum-body .rd-where'))[0], /in “Topic \[open\]\(javascript:window.__pwned=3\)”/);
  await sleep(500);
  assert.deepEqual(await nothingRan(), { bad: 0, pwned: 'undefined' });
  await exec("discardRecapDraft('tr1'); return true;");
});

it('the owner picker, the fix offer, the template editor and a stale recap', async () => {
  await open('st1', 'Stale one');
  await typeLine('point:0:0', 'Docs are ready @b');
  await waitFor(() => exec("return !!document.querySelector('#owner-pick .op-opt');"), { what: 'the owner picker' });
  assert.ok((await texts('#owner-pick .op-name')).includes('Bea Ortiz'));
  await shot('owner-picker');
  await app.session.sendKeys(await app.session.find('#sum-body .rline[data-path="point:0:0"]'), '\uE007');
  await waitFor(async () => (await text('#sum-body .rline[data-path="point:0:0"]')) === 'Docs are ready', { what: 'the owner picked' });
  // Someone else saves first: the save bar turns stale and keeps the words.
  rv.saveAs('st1', { tldr: 'Ana’s version' }, 'Ana');
  await clearToasts();
  await click('#sum-save');
  await waitFor(async () => (await text('#recap-savebar-text')) === 'Someone saved a newer version. Yours isn’t saved.', { what: 'the stale bar' });
  await clearToasts();
  await shot('stale');
  await click('#sum-discard');
  await waitFor(async () => (await text('#sum-body .sum-tldr')) === 'Ana’s version', { what: 'the latest' });
  await exec("openRecapTemplateEditor('st1'); return true;");
  await waitFor(() => exec("return !!document.querySelector('.overlay input');"), { what: 'the template editor' });
  await shot('template-editor');
  await exec("document.querySelectorAll('.overlay').forEach((o) => o.remove()); return true;");
  await tab('transcript');
  await waitFor(async () => (await texts('#transcript-body .tr-line')).length === 2, { what: 'the transcript lines' });
  assert.equal(await exec(`const el = document.querySelector('#transcript-body .tr-line[data-line="0"]').firstChild;
    const r = document.createRange(); r.setStart(el, 0); r.setEnd(el, 3);
    const s = getSelection(); s.removeAllRanges(); s.addRange(r); checkWordFixSelection();
    return !document.getElementById('wf-pill').hidden;`), true);
  await shot('fix-offer');
  await exec("getSelection().removeAllRanges(); checkWordFixSelection(); return true;");
});

async function switchMember(token, member) {
  await clearToasts();
  await exec('signOut(); return true;');
  await waitFor(() => exec("return !document.getElementById('signin').hidden;"), { what: 'the sign-in gate' });
  svc.members.set(token, member);
  await exec('applyToken(arguments[0]); return true;', [token]);
  await waitFor(() => exec('return meMemberId === arguments[0];', [member.id]), { what: 'signed in as ' + member.name });
  await sleep(4500);
}
const LATE = { status: 200, delayMs: 3000, times: 1 };
const nothingLate = async () => {
  assert.deepEqual(await toasts(), []);
  assert.equal(await exec("return document.body.innerText.includes('LATE');"), false);
  assert.equal(await exec("return document.querySelectorAll('.speaker-name-form, #recap-history, #recap-menu').length;"), 0);
};

it('a save, a draft check and a transcript write for one member that land after another signed in paint and say nothing', async () => {
  await open('mc1', 'Member change');
  svc.script('PATCH ' + V1 + 'meetings/mc1/summary', { ...LATE, body: { summary: { tldr: 'LATE save' }, summary_edit: { can_edit: true, summary_id: 'v9' } } });
  svc.script('PATCH ' + V1 + 'meetings/mc1/speakers', { ...LATE, body: { utterances: [{ speaker: 'LATE name', text: 'LATE words' }], paragraphs: [{ speaker: 'LATE name', text: 'LATE words', at: 1, lines: [0, 0] }], notes: 'limited' } });
  svc.script('GET ' + V1 + 'meetings/mc1/summary/drafts/current', { ...LATE, body: { draft: { id: 'late', mode: 'rewrite', status: 'ready', template: { name: 'LATE draft' }, changes: [], proposed: { tldr: 'LATE draft' } } } });
  await tab('transcript');
  await waitFor(async () => (await texts('#transcript-body .tr-speaker')).length === 2, { what: 'the transcript' });
  await exec("document.querySelector('#transcript-body .tr-speaker[data-name=\"them\"]').click(); return true;");
  await waitFor(() => exec("return !!document.querySelector('.speaker-name-form');"), { what: 'the naming form' });
  await exec("document.querySelector('.speaker-name-form .snf-name').value = 'Cy Park'; document.querySelector('.speaker-name-form .snf-save').click(); return true;");
  await tab('summary');
  await typeLine('tldr', 'Edited by Ada');
  await waitFor(async () => (await text('#recap-savebar-text')) === 'Unsaved changes · 1', { what: 'the save bar' });
  await click('#sum-save');
  await exec("resumeRecapDraft('mc1'); return true;");
  await switchMember('tolm_e2e_bo', BO);
  assert.ok(svc.requestsTo(V1 + 'meetings/mc1/summary').some((r) => r.method === 'PATCH'), 'the save was sent');
  assert.equal(svc.requestsTo(V1 + 'meetings/mc1/speakers').length, 1, 'the name was sent');
  await nothingLate();
});

it('a restore for one member that lands after another signed in paints and says nothing', async () => {
  await switchMember('tolm_e2e_ada2', DEFAULT_MEMBER);
  await open('mc1', 'Member change');
  svc.script('POST ' + V1 + 'meetings/mc1/summary/versions/v1/restore', { ...LATE, body: { summary: { tldr: 'LATE restore' }, summary_edit: { can_edit: true, summary_id: 'v8' } } });
  await exec("restoreRecapVersion('mc1', 'v1', { label: 'v1' }); return true;");
  await switchMember('tolm_e2e_bo2', BO);
  assert.equal(svc.requestsTo(V1 + 'meetings/mc1/summary/versions/v1/restore').length, 1, 'the restore was sent');
  await nothingLate();
});
