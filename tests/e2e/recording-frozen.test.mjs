// A sound server that stops answering in the middle of a recording (a hung
// daemon keeps its sockets open and answers nothing): the stop must still
// come within its bound, and the take must reach the service.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { makeDirs, waitFor } from './lib/app.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';

let road;

before(async () => {
  road = await startRecordingRoad('recording-frozen');
});

after(async () => {
  await road?.close();
});

describe('a sound server that stops answering', () => {
  it('still stops within its bound and keeps the take', async () => {
    const dirs = makeDirs('rec-frozen');
    const before = road.arrived().length;
    const app = await road.signedIn('rec-frozen', dirs);
    try {
      await road.recordSentence(app);
      road.pulse.freeze();
      const started = Date.now();
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(async () => !(await road.recording(app)), { what: 'the stop', timeout: 30000 });
      const stopped = Date.now() - started;
      await waitFor(() => road.arrived().length === before + 1, { what: 'the kept take', timeout: 30000 });
      assert.ok(stopped < 15000, `the stop took ${stopped} ms`);
      assert.match(road.arrived().at(-1).body.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/);
    } finally {
      road.pulse.thaw();
      await app.close();
    }
  });
});
