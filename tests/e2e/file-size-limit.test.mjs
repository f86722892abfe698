// The program under a file-size limit (`ulimit -f`): a store write that
// crosses it fails and is answered, and the program, with all it holds,
// runs on; a message larger than the limit is answered too, not lost.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, it } from 'node:test';
import { BIN, launchApp, makeDirs } from './lib/app.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const LIMIT_KIB = 276;

let app;

before(async () => {
  const dirs = makeDirs('file-limit');
  app = await launchApp({
    name: 'file-limit', dirs, busActivation: false, bin: path.join(here, 'lib', 'file-limit.sh'),
    env: { TOLM_E2E_FILE_LIMIT_KIB: LIMIT_KIB, TOLM_E2E_REAL_BIN: BIN },
  });
});

after(async () => {
  await app?.close();
});

// A capture of another session, so no page of this run sends it anywhere.
const payload = (id, kib) => JSON.stringify({
  client_capture_uuid: id, title: id, owner_session: 'an-earlier-session',
  transcript_jsonl: JSON.stringify({ text: 'x'.repeat(kib * 1024) }) + '\n',
});

// An answer within `ms`, or 'no answer'.
const within = (ms, promise) =>
  Promise.race([promise, new Promise((r) => setTimeout(() => r('no answer'), ms))]);

it('answers a store past the limit with a failure and runs on', async () => {
  const answers = [];
  for (let i = 0; i < 8; i++) {
    const stored = await within(15000, app.invoke('store_capture', { uuid: `row-${i}`, payload: payload(`row-${i}`, 60) }));
    answers.push(stored);
    if (stored === 'no answer' || stored.ok !== true) break;
  }
  assert.deepEqual(answers[0], { ok: true }, JSON.stringify(answers[0]));
  const last = answers.at(-1);
  assert.notEqual(last, 'no answer', 'the store answered');
  assert.notDeepEqual(last, { ok: true }, 'some store crossed the limit');
  assert.ok(app.running(), 'the program runs on');
  const kept = await within(15000, app.invoke('load_capture', { uuid: 'row-0' }));
  assert.equal(typeof kept.ok, 'string', JSON.stringify(kept).slice(0, 200));
  assert.equal(JSON.parse(kept.ok).client_capture_uuid, 'row-0');
});

it('answers a message larger than the limit', async () => {
  // Made in the page: the driver's own hand-over of a script's arguments
  // takes a memory file of their size too.
  const stored = await within(15000, app.execAsync(`const done = arguments[arguments.length - 1];
    const payload = JSON.stringify({ client_capture_uuid: 'huge', title: 'huge', owner_session: 'an-earlier-session',
      transcript_jsonl: JSON.stringify({ text: 'x'.repeat(1024 * 1024) }) + '\\n' });
    window.__TOLM__.invoke('store_capture', { uuid: 'huge', payload })
      .then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`));
  assert.notEqual(stored, 'no answer');
  assert.match(stored.error ?? '', /file size limit/);
  assert.ok(app.running(), 'the program runs on');
  const status = await within(15000, app.invoke('login_startup_status'));
  assert.equal(typeof status.ok?.enabled, 'boolean', JSON.stringify(status));
  process.kill(app.pid(), 'SIGTERM');
  assert.equal(await app.waitExit(), 0);
});
