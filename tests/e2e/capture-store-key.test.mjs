// The capture store under a key that is not its own: rows sealed with one
// key, another key in the key file, a plain capture waiting in the page's
// outbox, and the member signs in. The store whose rows don't open is set
// aside whole and a fresh one takes the plain capture: the older rows are
// never thrown away, and open again with the right key.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchApp, launchSignedIn, makeDirs } from './lib/app.mjs';
import { startFakeService } from './fake-service.mjs';

const KEY_A = 'a1'.repeat(32);
const KEY_B = 'b2'.repeat(32);
const ROWS = ['row-one', 'row-two', 'row-three'];

let svc;
let dirs;

before(async () => {
  dirs = makeDirs('store-key');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
});

after(async () => {
  await svc?.stop();
});

function useKey(hex) {
  const secrets = path.join(dirs.data, 'app.tolm.desktop', 'secrets');
  fs.mkdirSync(secrets, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(secrets, 'capture-store-key'), hex, { mode: 0o600 });
}

// A capture of another session, so no page of these runs sends it anywhere.
const payload = (id) => JSON.stringify({ client_capture_uuid: id, title: id, transcript_jsonl: '{"text":"kept"}\n', owner_session: 'an-earlier-session' });

it('sets aside a store whose rows don\'t open and keeps its rows for the right key', async () => {
  useKey(KEY_A);
  let app = await launchApp({ name: 'store-key-a', dirs, busActivation: false });
  try {
    for (const id of ROWS) assert.deepEqual(await app.invoke('store_capture', { uuid: id, payload: payload(id) }), { ok: true });
    // A capture from a run without a store, still in full in the outbox.
    await app.exec("localStorage.setItem('tolm.outbox', JSON.stringify([arguments[0]]));", [
      { client_capture_uuid: 'plain-one', title: 'Plain', transcript_jsonl: '{"text":"plain"}\n', owner_session: 'an-earlier-session' },
    ]);
  } finally {
    await app.close();
  }

  useKey(KEY_B);
  app = await launchSignedIn(svc, { name: 'store-key-b', dirs });
  let second;
  try {
    // What sign-in runs: seal the plain outbox, then list the store.
    await app.execAsync('const done = arguments[arguments.length - 1]; recoverPendingCaptures().then(() => done(true), () => done(false));');
    second = {
      stored: await app.invoke('store_capture', { uuid: 'new-one', payload: payload('new-one') }),
      pending: await app.invoke('pending_captures'),
      outbox: await app.exec("return JSON.parse(localStorage.getItem('tolm.outbox') || '[]');"),
      sent: [...svc.model.captures.values()].some((c) => c.body && c.body.client_capture_uuid === 'plain-one'),
      log: app.log(),
    };
  } finally {
    await app.close();
  }

  // The old store, set aside whole, opens with its own key again.
  const folder = path.join(dirs.data, 'app.tolm.desktop');
  const asides = fs.readdirSync(folder).filter((n) => /^captures\.unreadable-\d+\.sqlite$/.test(n));
  assert.equal(asides.length, 1, 'one store set aside');
  for (const n of fs.readdirSync(folder)) if (n.startsWith('captures.sqlite')) fs.rmSync(path.join(folder, n));
  fs.renameSync(path.join(folder, asides[0]), path.join(folder, 'captures.sqlite'));
  useKey(KEY_A);
  app = await launchApp({ name: 'store-key-a-again', dirs, busActivation: false });
  try {
    const rows = (await app.invoke('pending_captures')).ok.filter((r) => ROWS.includes(r.client_capture_uuid));
    assert.deepEqual(rows.map((r) => r.client_capture_uuid), ROWS);
    assert.deepEqual(rows.map((r) => JSON.parse(r.payload).title), ROWS);
  } finally {
    await app.close();
  }
  // Under the other key a fresh store took the old one's place: the log
  // says where the old one went, and new captures are sealed again.
  assert.match(second.log, /capture store rows don't open with this key — kept the old store as .*captures\.unreadable-\d+\.sqlite/);
  assert.deepEqual(second.stored, { ok: true });
  assert.ok(second.pending.ok.some((r) => r.client_capture_uuid === 'new-one'));
  assert.ok(!second.pending.ok.some((r) => ROWS.includes(r.client_capture_uuid)));
  const plain = second.outbox.find((e) => e.client_capture_uuid === 'plain-one');
  assert.ok(second.sent || plain, 'the plain capture is kept or delivered');
});
