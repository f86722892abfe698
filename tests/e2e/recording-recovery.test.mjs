// A recording the program did not finish: killed mid-take, or asked to quit
// while the take is open. The take must still reach the service once.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { makeDirs, waitFor } from './lib/app.mjs';
import { CAPTURES, startRecordingRoad } from './lib/recording-road.mjs';

let road;
let svc;

before(async () => {
  road = await startRecordingRoad('recording-recovery');
  svc = road.svc;
});

after(async () => {
  await road?.close();
});

const signedIn = (...args) => road.signedIn(...args);
const recordSentence = (app) => road.recordSentence(app);
const pending = (app) => road.pending(app);
const arrived = () => road.arrived();

describe('a recording the program did not finish', () => {
  it('recovers the last checkpoint after the program is killed and uploads it', async () => {
    const dirs = makeDirs('rec-killed');
    const before = arrived().length;
    let app = await signedIn('rec-killed', dirs);
    try {
      await recordSentence(app);
      // The 20 s checkpoint writes the lines heard so far.
      await waitFor(async () => (await pending(app)).length === 1, { what: 'a checkpoint in the store', timeout: 40000 });
      process.kill(app.pid(), 'SIGKILL');
      await app.waitExit().catch(() => {});
    } finally {
      await app.close();
    }
    assert.equal(arrived().length, before);
    app = await signedIn('rec-killed', dirs, { relaunch: true });
    try {
      await waitFor(() => arrived().length === before + 1, { what: 'the recovered capture', timeout: 40000 });
      const got = arrived().at(-1);
      assert.match(got.body.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/);
      assert.equal(got.body.title, 'Weekly planning');
      await waitFor(async () => (await pending(app)).length === 0, { what: 'the store emptied' });
    } finally {
      await app.close();
    }
  });

  it('saves the recording before a quit ends the program', async () => {
    const dirs = makeDirs('rec-quit');
    const before = arrived().length;
    svc.script(CAPTURES, { status: 503, times: 1 });
    let app = await signedIn('rec-quit', dirs);
    try {
      await recordSentence(app);
      process.kill(app.pid(), 'SIGTERM');
      assert.equal(await app.waitExit({ timeout: 20000 }), 0);
    } finally {
      svc.unscript(CAPTURES);
      await app.close();
    }
    assert.ok(!app.log().includes("didn't finish saving in time"), 'the page answered before the watchdog');
    app = await signedIn('rec-quit', dirs, { relaunch: true });
    try {
      await waitFor(() => arrived().length === before + 1, { what: 'the saved capture', timeout: 40000 });
      assert.match(arrived().at(-1).body.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/);
    } finally {
      await app.close();
    }
  });
});
