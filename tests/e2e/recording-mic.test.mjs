// The member's microphone choice through the real program: a headset is
// the system's default input of the private PulseAudio, and each choice in
// Preferences is heard through the input it names.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { waitFor } from './lib/app.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';

let road;

before(async () => {
  road = await startRecordingRoad('recording-mic');
});

after(async () => {
  await road?.close();
});

const signedIn = (...args) => road.signedIn(...args);
const recording = (app) => road.recording(app);
const arrived = () => road.arrived();

function screenshot(file) {
  try {
    execFileSync('import', ['-window', 'root', file], { env: { ...process.env }, stdio: 'ignore' });
  } catch {
    // A display without the tool: the shot is a courtesy, not the test.
  }
}

describe('choosing a microphone', () => {
  it('records from the microphone the member chose in Preferences while a headset is the default input', async () => {
    // A Bluetooth headset whose microphone is the system's default input.
    const modules = [
      (await road.pulse.pactl('load-module', 'module-null-sink', 'sink_name=hssink', 'rate=48000', 'channels=1')).stdout.trim(),
      (await road.pulse.pactl('load-module', 'module-remap-source', 'source_name=headset', 'master=hssink.monitor', 'channels=1',
        'source_properties=device.bus=bluetooth')).stdout.trim(),
    ];
    await road.pulse.pactl('set-default-source', 'headset');
    const app = await signedIn('rec-mic');
    const choose = async (value) => {
      await app.exec("document.getElementById('acct-prefs').click();");
      await waitFor(() => app.exec("return !!document.getElementById('mic-picker');"), { what: 'the Preferences dialog' });
      const picker = await app.exec(
        "const s = document.getElementById('mic-picker'); return { shown: !document.getElementById('mic-picker-wrap').hidden, options: [...s.options].map((o) => o.textContent) };",
      );
      assert.deepEqual(picker, { shown: true, options: ['Automatic', 'Same as Linux'] });
      await app.exec("const s = document.getElementById('mic-picker'); s.value = arguments[0]; s.dispatchEvent(new Event('change'));", [value]);
      if (process.env.TOLM_E2E_SHOTS) screenshot(path.join(process.env.TOLM_E2E_SHOTS, 'preferences-microphone-' + value + '.png'));
      await app.exec("document.querySelector('#desktop-preferences .prefs-done').click();");
    };
    // Speaks into one input; the recording hears it only from the input it opened.
    const recordFrom = async (feed) => {
      const before = arrived().length;
      await app.exec("document.querySelector('.js-new-note').click();");
      await waitFor(() => recording(app), { what: 'recording', timeout: 30000 });
      await app.exec("document.getElementById('rec-title').value = arguments[0];", ['Mic check ' + feed]);
      await road.pulse.play(feed, road.sentence);
      await waitFor(() => app.exec("return document.querySelectorAll('#live-transcript .cs-me-wrap').length > 0;"), {
        what: 'the live transcript from ' + feed, timeout: 30000,
      });
      await app.exec("document.getElementById('stop-record').click();");
      await waitFor(() => arrived().length === before + 1, { what: 'the capture at the service', timeout: 30000 });
      return arrived().at(-1).body;
    };
    try {
      await choose('auto');
      const automatic = await recordFrom('micsink');
      assert.equal(automatic.capture_diagnostics.mic_pref_system, 0);
      assert.equal(automatic.capture_diagnostics.mic_auto_select, 1);
      assert.match(automatic.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/, 'heard through the computer’s own mic');

      await choose('system');
      assert.equal(await app.exec("return localStorage.getItem('tolm.micPreference');"), 'system');
      const system = await recordFrom('hssink');
      assert.equal(system.capture_diagnostics.mic_pref_system, 1, 'the capture says the member chose the system’s input');
      assert.match(system.transcript_jsonl, /"text":"segment item_\w+ of [0-9.]+ seconds"/, 'heard through the headset');
    } finally {
      await app.close();
      await road.pulse.pactl('set-default-source', 'mic');
      for (const m of modules.reverse()) await road.pulse.pactl('unload-module', m).catch(() => {});
    }
  });
});
