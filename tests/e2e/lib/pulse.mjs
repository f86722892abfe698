// A private PulseAudio for a whole-program test (tests/e2e/with-pulse): the
// null sink "speakers" is the default output (its monitor is the call
// audio) and "mic", a remap of the null sink "micsink", the default input.
import { execFile, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);

export async function startPulse() {
  const child = spawn(path.join(here, '..', 'with-pulse'), ['sh', '-c', 'echo "$PULSE_SERVER $TOLM_PULSE_PID"; exec sleep 3600'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  const [server, serverPid] = await new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) resolve(buf.slice(0, nl).trim().split(' '));
    });
    child.on('exit', (code) => reject(new Error(`with-pulse exited ${code}`)));
  });
  const env = { ...process.env, PULSE_SERVER: server };
  return {
    server,
    env,
    pactl: (...args) => run('pactl', args, { env }),
    // Plays a file into a sink and resolves when it has played.
    play: (sink, file) => run('paplay', ['-d', sink, file], { env }),
    // Freezes the sound server as a hung daemon would be (it keeps its
    // sockets open and answers nothing), and lets it run again.
    freeze: () => process.kill(Number(serverPid), 'SIGSTOP'),
    thaw: () => process.kill(Number(serverPid), 'SIGCONT'),
    async close() {
      try {
        process.kill(Number(serverPid), 'SIGCONT');
      } catch {
        /* gone */
      }
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        /* gone */
      }
      await new Promise((resolve) => {
        if (child.exitCode !== null) resolve();
        else child.on('exit', resolve);
      });
    },
  };
}

// Speech as a wav file (espeak-ng), and a tone (sox).
export async function speechWav(file, text) {
  await run('espeak-ng', ['-s', '150', '-w', file, text]);
  return file;
}

export async function toneWav(file, hz, seconds, volume = 0.5) {
  await run('sox', ['-q', '-V1', '-n', '-r', '48000', '-c', '2', '-b', '16', file, 'synth', String(seconds), 'sine',
    String(hz), 'vol', String(volume)]);
  return file;
}
