// The meeting editors when one request fails, in the real program against
// the fake service: markup pasted from the X clipboard into the rich editor
// is cut down before it lands, a reorder whose writes partly fail shows the
// order the service kept, a comment the service refuses gives its words
// back, and Download .txt writes the transcript into Downloads.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { startFakeService } from './fake-service.mjs';

const V1 = '/api/desktop/v1/';
const MIN = 60 * 1000;
const TITLE = 'Q3 / roadmap: review!';
let svc;
let app;
let dirs;

const { exec, text, texts, toasts, clearToasts, shot } = pageHelpers(() => app, { shotPrefix: 'editors-' });
const clickJs = (sel) => exec('const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;', [sel]);
const tab = (key) => exec('selectDetailTab(arguments[0]); return true;', [key]);
const bodies = async (sec) => (await texts('#tp-list .ag-card[data-sec="' + sec + '"] .ag-block .ag-body')).map((t) => t.replace(/\u00a0/g, ' '));

before(async () => {
  dirs = makeDirs('editors-faults');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const now = Date.now();
  const created = new Date(now - 86400e3).toISOString();
  const tp = (id, position) => ({ id, body: 'Point ' + id, status: 'open', section_id: 'sec-a', position, created_at: created, author: 'Ann Lee', comments: [] });
  svc.model.meetings.add({
    id: 'ef1', title: TITLE, startsAt: now - 3 * 60 * MIN, endsAt: now - 2 * 60 * MIN, transcript_available: true,
    extra: {
      sections: [{ id: 'sec-a', title: 'Launch', position: 0 }],
      talking_points: [tp('a', 0), tp('b', 1), tp('c', 2), tp('d', 3)],
    },
  });
  svc.model.editors.transcript('ef1', [
    ['Ann Lee', 'Let us start with the roadmap.', 4],
    ['Bea Ortiz', 'Q3 is about the pricing page.', 65],
  ]);
  app = await launchSignedIn(svc, { name: 'editors-faults', dirs });
  await exec("openCapture('ef1'); return true;");
  await waitFor(async () => (await texts('#transcript-body .tr-speaker')).length === 2, { what: 'the transcript', timeout: 30000 });
  await tab('agenda');
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

it('markup pasted into the rich editor is cut to the allow-list before it lands', async () => {
  await clickJs('#tp-list .ag-block[data-id="b"] [data-tp-act="edit"]');
  await waitFor(() => exec("return !!document.querySelector('#tp-list .ag-block[data-id=\"b\"] .rc-region');"), { what: 'the rich editor' });
  const html = '<p>Pasted <strong>bold</strong><img src="x" onerror="window.__pwned=1"><a href="javascript:window.__pwned=2" onclick="window.__pwned=3">link</a></p>';
  execFileSync('xclip', ['-selection', 'clipboard', '-t', 'text/html', '-i'], { input: html, env: app.env, stdio: ['pipe', 'ignore', 'ignore'] });
  await sleep(300);
  await exec("const r = document.querySelector('#tp-list .ag-block[data-id=\"b\"] .rc-region'); r.innerHTML = ''; return true;");
  await app.session.sendKeys(await app.session.find('#tp-list .ag-block[data-id="b"] .rc-region'), '\uE009v\uE000');
  await waitFor(async () => String(await text('#tp-list .ag-block[data-id="b"] .rc-region')).replace(/\u00a0/g, ' ') === 'Pasted boldlink', { what: 'the pasted words', timeout: 10000 });
  await sleep(500);
  const left = await exec(`const r = document.querySelector('#tp-list .ag-block[data-id="b"] .rc-region');
    return { bad: r.querySelectorAll('img, script, [onerror], [onclick], a[href^="javascript"]').length, bold: !!r.querySelector('strong, b'), pwned: String(window.__pwned) };`);
  assert.deepEqual(left, { bad: 0, bold: true, pwned: 'undefined' });
  await shot('rich-editor');
  await clickJs('#tp-list .ag-block[data-id="b"] .ag-edit-save');
  await waitFor(() => svc.requestsTo(V1 + 'talking-points/b').some((r) => r.method === 'PATCH'), { what: 'the save' });
  const sent = svc.requestsTo(V1 + 'talking-points/b').find((r) => r.method === 'PATCH').body.body;
  assert.doesNotMatch(sent, /img|onerror|onclick|javascript/i);
  await waitFor(async () => (await bodies('sec-a'))[1] === 'Pasted boldlink', { what: 'the saved row' });
});

it('a reorder whose writes partly fail shows the order the service kept', async () => {
  await clearToasts();
  // Moving c up writes a=0, c=1, b=2, d=3; d's write fails, the rest land.
  svc.script('PATCH ' + V1 + 'talking-points/d', { status: 500, body: {}, times: 1 });
  const reads = svc.requestsTo(V1 + 'meetings/ef1').filter((r) => r.method === 'GET').length;
  await clickJs('#tp-list .ag-block[data-id="c"] [data-tp-act="up"]');
  await waitFor(async () => (await toasts()).includes('Couldn’t reorder — try again.'), { what: 'the toast' });
  assert.equal(svc.requestsTo(V1 + 'meetings/ef1').filter((r) => r.method === 'GET').length, reads + 1, 'the meeting was read again');
  assert.deepEqual(await bodies('sec-a'), ['Point a', 'Point c', 'Pasted boldlink', 'Point d']);
  // Everything failing puts the order back as it was, without a read.
  await clearToasts();
  for (const id of ['a', 'b', 'c', 'd']) svc.script('PATCH ' + V1 + 'talking-points/' + id, { status: 503, body: {}, times: 1 });
  await clickJs('#tp-list .ag-block[data-id="d"] [data-tp-act="up"]');
  await waitFor(async () => (await toasts()).includes('Couldn’t reorder — try again.'), { what: 'the second toast' });
  assert.deepEqual(await bodies('sec-a'), ['Point a', 'Point c', 'Pasted boldlink', 'Point d']);
  assert.equal(svc.requestsTo(V1 + 'meetings/ef1').filter((r) => r.method === 'GET').length, reads + 1);
});

it('a comment the service refuses gives its words back', async () => {
  await clearToasts();
  svc.script('POST ' + V1 + 'talking-points/a/comments', { status: 500, body: {}, times: 1 });
  await clickJs('#tp-list .ag-block[data-id="a"] .ag-body');
  await waitFor(() => exec("return document.querySelector('#tp-list .ag-block[data-id=\"a\"]').classList.contains('is-open');"), { what: 'the open block' });
  await app.session.sendKeys(await app.session.find('#tp-list .ag-block[data-id="a"] .cm-input'), 'Worth a second look\uE007');
  await waitFor(async () => (await toasts()).includes('Couldn’t post that comment — try again.'), { what: 'the refusal' });
  assert.equal(await exec("return document.querySelector('#tp-list .ag-block[data-id=\"a\"] .cm-input').value;"), 'Worth a second look');
  assert.deepEqual(await texts('#tp-list .ag-block[data-id="a"] .cm-body'), []);
  await app.session.sendKeys(await app.session.find('#tp-list .ag-block[data-id="a"] .cm-input'), '\uE007');
  await waitFor(async () => (await texts('#tp-list .ag-block[data-id="a"] .cm-body')).includes('Worth a second look'), { what: 'the comment' });
  assert.equal(await exec("return document.querySelector('#tp-list .ag-block[data-id=\"a\"] .cm-input').value;"), '');
});

it('Download .txt writes the transcript into Downloads and says so', async () => {
  await tab('transcript');
  await clearToasts();
  await clickJs('#tr-download');
  const file = path.join(dirs.home, 'Downloads', 'Q3-roadmap-review-transcript.txt');
  await waitFor(() => fs.existsSync(file), { what: 'the file', timeout: 15000 });
  assert.equal(fs.readFileSync(file, 'utf8'), '[0:04] Ann Lee: Let us start with the roadmap.\n[1:05] Bea Ortiz: Q3 is about the pricing page.\n');
  await waitFor(async () => (await toasts()).includes('Saved to Downloads as Q3-roadmap-review-transcript.txt'), { what: 'the toast' });
});
