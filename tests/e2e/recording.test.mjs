// The main road of a recording through the real program, and its faults.
// Exactly one capture must arrive for every recording, whatever happens on
// the way.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_MEMBER } from './fake-service.mjs';
import { sleep, waitFor } from './lib/app.mjs';
import { CAPTURES, startRecordingRoad } from './lib/recording-road.mjs';

let road;
let svc;

before(async () => {
  road = await startRecordingRoad('recording-shared');
  svc = road.svc;
});

after(async () => {
  await road?.close();
});

const signedIn = (...args) => road.signedIn(...args);
const recordSentence = (app) => road.recordSentence(app);
const recording = (app) => road.recording(app);
const outbox = (app) => road.outbox(app);
const pending = (app) => road.pending(app);
const arrived = () => road.arrived();

function screenshot(file) {
  try {
    execFileSync('import', ['-window', 'root', file], { env: { ...process.env }, stdio: 'ignore' });
  } catch {
    // A display without the tool: the shot is a courtesy, not the test.
  }
}

describe('recording and uploading a capture', () => {
  it('records from the composer, uploads exactly one capture and lets the local copy go', async () => {
    const before = arrived().length;
    const app = await signedIn('rec-main');
    try {
      await recordSentence(app);
      if (process.env.TOLM_E2E_SHOTS) screenshot(path.join(process.env.TOLM_E2E_SHOTS, 'composer-recording.png'));
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(() => arrived().length === before + 1, { what: 'the capture at the service', timeout: 30000 });
      const got = arrived().at(-1);
      assert.equal(got.posts, 1);
      assert.equal(got.body.title, 'Weekly planning');
      assert.equal(got.body.owner_user_id, DEFAULT_MEMBER.id);
      assert.match(got.body.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/);
      assert.ok(got.body.duration_seconds >= 1);
      await waitFor(async () => (await outbox(app)).length === 0 && (await pending(app)).length === 0, { what: 'the local copy settled' });
      assert.equal(await app.exec("return document.getElementById('rec-overlay').hidden;"), true);
      assert.equal(await app.exec("return document.getElementById('sync-status').textContent;"), 'Synced');
    } finally {
      await app.close();
    }
  });

  it('keeps a capture while the service is down and sends it when it is back; a lost answer is sent again and kept once', async () => {
    const app = await signedIn('rec-down');
    try {
      const before = arrived().length;
      svc.script(CAPTURES, { drop: true, times: 1 });
      svc.script(CAPTURES, { status: 503, body: { error: 'busy' }, times: 1 });
      await recordSentence(app);
      // Earlier tests of this file posted captures of their own.
      const posted = svc.requestsTo('/api/desktop/v1/captures').length;
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(() => svc.requestsTo('/api/desktop/v1/captures').length > posted, { what: 'the first attempt' });
      await sleep(500);
      assert.equal(arrived().length, before);
      assert.equal((await outbox(app)).length, 1, 'still queued');
      assert.equal((await pending(app)).length, 1, 'still in the store');
      assert.match(await app.exec("return document.getElementById('sync-status').textContent;"), /^Syncing… 1/);
      await app.execAsync('drainOutbox().then(arguments[0]);');
      assert.equal(arrived().length, before, 'a 503 keeps it queued');
      // Back, but the answer is lost: the capture is kept at the service and
      // sent again by the next pass; the service keeps one.
      svc.model.loseAnswers = 1;
      await app.execAsync('drainOutbox().then(arguments[0]);');
      assert.equal(arrived().length, before + 1);
      assert.equal((await outbox(app)).length, 1);
      await app.execAsync('drainOutbox().then(arguments[0]);');
      assert.equal(arrived().length, before + 1);
      assert.equal(arrived().at(-1).posts, 2);
      assert.equal((await outbox(app)).length, 0);
      assert.equal((await pending(app)).length, 0);
    } finally {
      svc.unscript(CAPTURES);
      svc.model.loseAnswers = 0;
      await app.close();
    }
  });

  it('sets a refused capture aside for review, where it can be retried or dismissed', async () => {
    const app = await signedIn('rec-refused');
    try {
      const before = arrived().length;
      svc.script(CAPTURES, { status: 409, body: { error: 'conflict', message: 'transcript_exists' }, times: 1 });
      await recordSentence(app);
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(() => app.exec("return document.getElementById('sync-status').textContent;").then((t) => t === 'Synced · 1 couldn’t sync'), { what: 'the couldn’t-sync count' });
      assert.equal((await outbox(app)).length, 0);
      const failed = (await app.invoke('failed_captures')).ok;
      assert.equal(failed.length, 1);
      await app.exec("document.getElementById('sync-status').click();");
      await waitFor(() => app.exec("return document.querySelectorAll('.fr-row').length === 1;"), { what: 'the review list' });
      assert.equal(await app.exec("return document.querySelector('.fr-title').textContent;"), 'Weekly planning');
      assert.equal(await app.exec("return document.querySelector('.fr-reason').textContent;"),
        'That meeting already has a different recording, so this one wasn’t attached.');
      if (process.env.TOLM_E2E_SHOTS) screenshot(path.join(process.env.TOLM_E2E_SHOTS, 'couldnt-sync-review.png'));
      await app.exec("document.querySelector('.fr-retry').click();");
      await waitFor(() => arrived().length === before + 1, { what: 'the retried capture' });
      await waitFor(() => app.exec("return !!document.querySelector('.fr-empty');"), { what: 'the empty list' });
      await waitFor(async () => (await pending(app)).length === 0 && (await app.invoke('failed_captures')).ok.length === 0, { what: 'settled' });

      // Dismissing throws the stored transcript away.
      svc.script(CAPTURES, { status: 422, body: { error: 'invalid' }, times: 1 });
      await app.exec("document.querySelector('.am-submit').click();");
      await recordSentence(app);
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(async () => (await app.invoke('failed_captures')).ok.length === 1, { what: 'the second refusal' });
      await app.exec("document.getElementById('sync-status').click();");
      await waitFor(() => app.exec("return document.querySelectorAll('.fr-row').length === 1;"), { what: 'the review list' });
      assert.equal(await app.exec("return document.querySelector('.fr-reason').textContent;"), 'tolm couldn’t read this capture.');
      await app.exec("document.querySelector('.fr-dismiss').click();");
      await waitFor(async () => (await app.invoke('failed_captures')).ok.length === 0, { what: 'dismissed' });
      assert.equal(await app.exec("return document.getElementById('sync-status').textContent;"), 'Synced');
      assert.equal(arrived().length, before + 1);
    } finally {
      svc.unscript(CAPTURES);
      await app.close();
    }
  });
});
