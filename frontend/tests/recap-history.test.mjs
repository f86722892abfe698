import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const editable = (id) => ({ can_edit: true, summary_id: id, template: { key: 'tolm:general', name: 'General' } });
const meeting = (extra = {}) => ({ id: 'm', title: 'Sync', summary_status: 'done', summary: { tldr: 'Current words' }, summary_edit: editable('v5'), ...extra });

const VERSIONS = [
  { id: 'v5', current: true, source: 'restore', by: 'Ana', created_at: '2026-05-14T10:00:00Z' },
  { id: 'v4', source: 'edit', by: 'Bo', created_at: '2026-05-14T09:40:00Z' },
  { id: 'v3', source: 'rewrite', by: 'Ana', template: 'Sales call', created_at: '2026-05-14T09:30:00Z' },
  { id: 'v2', source: 'change', created_at: '2026-05-14T09:20:00Z' },
  { id: 'v1', source: null, created_at: '2026-05-14T09:10:00Z' },
];

async function withHistory(extra = {}, rec = meeting()) {
  let reads = 0;
  const routes = {
    ['GET ' + V1 + 'meetings/m']: () => (reads++, [200, rec]),
    ['GET ' + V1 + 'meetings/m/share']: () => [200, {}],
    ['GET ' + V1 + 'meetings/m/prep']: () => [200, {}],
    ['GET ' + V1 + 'meetings/m/summary/drafts/current']: () => [200, { draft: null }],
    ['GET ' + V1 + 'meetings/m/summary/versions']: () => [200, { versions: VERSIONS }],
    ...extra,
  };
  const p = await viewsPage({ routes });
  await page(p.win, "openCapture('m')");
  await settle(5);
  return { ...p, reads: () => reads };
}

const rows = (doc) => texts(doc, '#recap-history .rh-label');

test('History lists the versions newest first, v5 down to v1, with what made each', async () => {
  const { win, doc, fetch } = await withHistory();
  const opener = doc.querySelector('[data-recap-history]');
  opener.click();
  assert.equal(doc.activeElement.getAttribute('aria-label'), 'Close history');
  await settle(5);
  assert.deepEqual(rows(doc), ['v5 · Current', 'v4', 'v3', 'v2', 'v1']);
  const meta = texts(doc, '#recap-history .rh-meta').map((t) => t.split(' · ')[0]);
  assert.deepEqual(meta, ['Restored by Ana', 'Edited by Bo', 'Rewritten by tolm for Ana as Sales call', 'Changed by tolm for someone', 'Written by tolm from the transcript']);
  assert.equal(doc.querySelectorAll('#recap-history .rh-row.is-current [data-rh-restore]').length, 0);
  assert.equal(doc.querySelectorAll('#recap-history [data-rh-restore]').length, 4);
  doc.getElementById('recap-history').dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(doc.getElementById('recap-history'), null);
  assert.equal(doc.activeElement, opener, 'the focus goes back to History');
  assert.equal(fetch.requests.filter((r) => r.path.endsWith('/summary/versions')).length, 1);
});

test('a failed or empty history says so', async () => {
  for (const [answer, words] of [[() => [500, {}], 'Couldn’t load the history. Try again in a moment.'], [() => [200, { versions: [] }], 'No versions yet.'], [() => new Error('offline'), 'Couldn’t load the history. Try again in a moment.']]) {
    const { doc } = await withHistory({ ['GET ' + V1 + 'meetings/m/summary/versions']: answer });
    doc.querySelector('[data-recap-history]').click();
    await settle(5);
    assert.deepEqual(texts(doc, '#recap-history .rh-note'), [words]);
  }
});

test('Preview draws that version read-only; Back to current returns; unsaved edits refuse both', async () => {
  const { win, doc } = await withHistory({ ['GET ' + V1 + 'meetings/m/summary/versions/v3']: () => [200, { summary: { tldr: 'Old words', decisions: ['D'] } }] });
  await page(win, "openRecapHistory('m')");
  doc.querySelector('[data-rh-preview="v3"]').click();
  await settle(5);
  assert.equal(doc.querySelector('.recap-preview-bar span').textContent, 'Previewing v3. This isn’t the version everyone reads.');
  assert.equal(doc.querySelector('[data-preview-restore]').textContent, 'Restore v3');
  assert.equal(doc.querySelector('.recap-preview .sum-tldr').textContent, 'Old words');
  assert.equal(doc.querySelectorAll('#sum-body [contenteditable], #sum-body [data-recap-copy]').length, 0, 'read-only, without Copy');
  doc.querySelector('[data-preview-back]').click();
  assert.equal(doc.querySelector('.sum-tldr').textContent, 'Current words');
  const line = doc.querySelector('.sum-tldr');
  line.textContent = 'Typed';
  line.dispatchEvent(new win.Event('input', { bubbles: true }));
  await page(win, "previewRecapVersion('m', 'v3', 'v3')");
  assert.equal(await page(win, "restoreRecapVersion('m', 'v3', { label: 'v3' })"), false);
  assert.deepEqual(toasts(doc), ['Save or discard your changes to the recap first.', 'Save or discard your changes to the recap first.']);
  assert.equal(doc.querySelector('.sum-tldr').textContent, 'Typed');
});

test('a previewed version that loads late never covers a newer preview or lines typed meanwhile', async () => {
  const cases = [
    { name: 'a newer preview answered first', then: async (win) => page(win, "previewRecapVersion('m', 'v4', 'v4')"), shows: 'Previewing v4. This isn’t the version everyone reads.' },
    {
      name: 'lines typed while it loaded',
      then: async (win, doc) => {
        const line = doc.querySelector('.sum-tldr');
        line.textContent = 'Typed';
        line.dispatchEvent(new win.Event('input', { bubbles: true }));
      },
      tldr: 'Typed',
    },
  ];
  for (const c of cases) {
    const v3 = deferred();
    const { win, doc } = await withHistory({
      ['GET ' + V1 + 'meetings/m/summary/versions/v3']: v3,
      ['GET ' + V1 + 'meetings/m/summary/versions/v4']: () => [200, { summary: { tldr: 'Newer words' } }],
    });
    const late = page(win, "previewRecapVersion('m', 'v3', 'v3')");
    await settle(5);
    await c.then(win, doc);
    await settle(5);
    v3.answer(200, { summary: { tldr: 'Old words' } });
    await late;
    if (c.shows) assert.equal(doc.querySelector('.recap-preview-bar span').textContent, c.shows, c.name);
    else assert.equal(doc.querySelector('.recap-preview-bar'), null, c.name);
    if (c.tldr) assert.equal(doc.querySelector('.sum-tldr').textContent, c.tldr, c.name);
  }
});

test('restoring: locked lines meanwhile, Undo after, and the refusals', async () => {
  const restore = deferred();
  const undone = [];
  const { win, doc, fetch } = await withHistory({
    ['POST ' + V1 + 'meetings/m/summary/versions/v3/restore']: restore,
    ['POST ' + V1 + 'meetings/m/summary/versions/v5/restore']: (req) => (undone.push(req.body), [200, { summary: { tldr: 'Current words' }, summary_edit: editable('v7') }]),
  });
  const run = page(win, "restoreRecapVersion('m', 'v3', { label: 'v3' })");
  assert.equal(doc.querySelector('.sum-tldr').getAttribute('contenteditable'), 'false', 'locked while it runs');
  assert.equal(doc.getElementById('dpane-summary').getAttribute('aria-busy'), 'true');
  assert.deepEqual(fetch.requests.at(-1).body, { base_summary_id: 'v5' });
  restore.answer(200, { summary: { tldr: 'Old words' }, summary_edit: editable('v6') });
  assert.equal(await run, true);
  assert.equal(doc.querySelector('.sum-tldr').textContent, 'Old words');
  assert.equal(doc.querySelector('.sum-tldr').getAttribute('contenteditable'), 'plaintext-only');
  assert.deepEqual(toasts(doc), ['Restored v3. Everyone in this meeting now reads it.']);
  doc.querySelector('#toasts .toast-act').click();
  await settle(5);
  assert.deepEqual(undone, [{ base_summary_id: 'v6' }], 'Undo restores the version current before');
  assert.deepEqual(toasts(doc), ['Undone. The recap is back to how it was.']);
  assert.equal(doc.querySelector('#toasts .toast-act'), null, 'no further Undo');

  const cases = [
    [422, { error: 'current' }, 'That version is already the one everyone reads.', 'info'],
    [409, { message: 'Ana restored another version.' }, 'Ana restored another version.', 'error'],
    [409, {}, 'This recap changed meanwhile. Here is the latest.', 'error'],
    [500, {}, 'Couldn’t restore that version. Try again in a moment.', 'error'],
  ];
  for (const [status, body, words, tone] of cases) {
    const p = await withHistory({ ['POST ' + V1 + 'meetings/m/summary/versions/v2/restore']: () => [status, body] });
    const before = p.reads();
    assert.equal(await page(p.win, "restoreRecapVersion('m', 'v2', { label: 'v2' })"), false);
    await settle(5);
    assert.deepEqual(toasts(p.doc), [words], String(status));
    assert.ok(p.doc.querySelector('#toasts .toast').classList.contains('toast-' + tone));
    assert.equal(p.reads() - before, status === 409 ? 1 : 0, 'a 409 re-opens the meeting');
  }
});

test('the open drawer reloads when a save lands', async () => {
  const { win, doc, fetch } = await withHistory({ ['PATCH ' + V1 + 'meetings/m/summary']: () => [200, { summary: { tldr: 'Saved' }, summary_edit: editable('v6') }] });
  await page(win, "openRecapHistory('m')");
  const line = doc.querySelector('.sum-tldr');
  line.textContent = 'Saved';
  line.dispatchEvent(new win.Event('input', { bubbles: true }));
  await page(win, 'saveRecapEdit()');
  await settle(5);
  assert.equal(fetch.requests.filter((r) => r.path.endsWith('/summary/versions')).length, 2);
  page(win, "openCapture('m')");
  await settle(5);
  assert.equal(doc.getElementById('recap-history'), null, 'opening the meeting again closes it');
});
