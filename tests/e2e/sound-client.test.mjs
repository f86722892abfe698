// The sound server's client library comes into the program with the first
// recording that needs it, not at start: a window that never records never
// maps it (nor the codec libraries behind it).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, it } from 'node:test';
import { sleep, waitFor } from './lib/app.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';

let road;

before(async () => {
  road = await startRecordingRoad('sound-client');
});

after(async () => {
  await road?.close();
});

// The sound server's libraries the process has mapped, each named once.
const mapped = (pid) => [...new Set(fs.readFileSync(`/proc/${pid}/maps`, 'utf8').match(/\/lib(pulse|sndfile)[^\s/]*\.so[^\s/]*$/gm) ?? [])];

it('opens the sound server client with the first recording, not at start', async () => {
  const app = await road.signedIn('sound-client');
  try {
    // Signed in and settled: the start-up work is done.
    await sleep(2000);
    assert.deepEqual(mapped(app.pid()), [], 'nothing of the sound server at start');
    await road.recordSentence(app);
    assert.ok(mapped(app.pid()).some((m) => m.startsWith('/libpulse.so')), 'the client library once recording');
    const before = road.arrived().length;
    await app.exec("document.getElementById('stop-record').click();");
    await waitFor(() => road.arrived().length === before + 1, { what: 'the capture at the service', timeout: 30000 });
  } finally {
    await app.close();
  }
});
