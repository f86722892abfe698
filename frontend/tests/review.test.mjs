import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, page, until } from './harness.mjs';

const failed = (win) => JSON.parse(win.localStorage.getItem('tolm.outbox.failed') || '[]');
const ids = (list) => list.map((e) => e.client_capture_uuid || e.capture.client_capture_uuid);

// The store's failed rows; `open()` answers whether the store is open at the
// moment a command lands (an unopened store lists nothing and refuses reads).
function reviewBridge(rows, open) {
  return fakeBridge({
    failed_captures: () => (open() ? rows.map((id) => ({ client_capture_uuid: id, created_at: 1, payload: '{}' })) : []),
    load_capture: ({ uuid }) => {
      if (!open()) throw 'capture store unavailable';
      return rows.includes(uuid) ? '{}' : null;
    },
  });
}

test('the start-up prune drops an entry only when the open store no longer holds it', async () => {
  const entries = [
    { client_capture_uuid: 'kept', status: 400 },
    { client_capture_uuid: 'purged', status: 404 },
    { capture: { client_capture_uuid: 'inline', title: 'Inline' }, status: 413 },
  ];
  const cases = [
    { name: 'store open', open: () => true, left: ['kept', 'inline'] },
    { name: 'store unavailable for the run', open: () => false, left: ['kept', 'purged', 'inline'] },
    {
      // The listing answered empty while the open was under way; a read
      // after it would find the store open and vouch for nothing.
      name: 'store opening while the prune asks',
      open: (() => {
        let asked = 0;
        return () => ++asked > 1;
      })(),
      left: ['kept', 'purged', 'inline'],
    },
  ];
  for (const c of cases) {
    const bridge = reviewBridge(['kept'], c.open);
    const { win } = await loadPage({ bridge, storage: { 'tolm.outbox.failed': JSON.stringify(entries) } });
    page(win, "tokenCache = 'tok'");
    await page(win, 'pruneDeadLetters()');
    assert.deepEqual(ids(failed(win)), c.left, c.name);
  }
});

test('a refusal recorded while the prune waits for the store is kept', async () => {
  let release;
  const bridge = reviewBridge([], () => true);
  const list = bridge.handlers.failed_captures;
  bridge.handlers.failed_captures = () => new Promise((r) => (release = () => r(list())));
  const { win } = await loadPage({ bridge, storage: { 'tolm.outbox.failed': JSON.stringify([{ client_capture_uuid: 'purged', status: 404 }]) } });
  const pruned = page(win, 'pruneDeadLetters()');
  await until(() => release, { what: 'the listing asked' });
  page(win, 'writeFailed(readFailed().concat([{ client_capture_uuid: "fresh", status: 400 }]))');
  release();
  await pruned;
  assert.deepEqual(ids(failed(win)), ['fresh']);
});
