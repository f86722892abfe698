// What a recording and the recorder pill cost: CPU (share of one core) and
// memory (PSS) of every process of the program, the main one and WebKit's,
// for the same scripted recording with the main window in front and no
// pill, then with another client in front and the pill shown. The peer is
// the least any recorder of the same two inputs costs: two `parec` reading
// the microphone and the speakers' monitor in the formats the program opens
// them in, with the same fragments, measured in rounds alternated with the
// program's pill-hidden phase; the report gives the medians, their ratio
// against the goal (<= 1.3x) and the pill's share (goal <= 1% of a core),
// with the load average.
//
//   TOLM_BUILD_DIR=build node bench/pill/run.mjs [seconds per phase, default 60] [rounds, default 3]
//
// Runs on a display of its own with openbox and xcompmgr, a private
// PulseAudio playing speech into the microphone, and the fake transcription
// service.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startFakeTranscription } from '../../tests/e2e/fake-transcription.mjs';
import { launchApp, makeDirs, privateDisplay, sleep, waitFor } from '../../tests/e2e/lib/app.mjs';
import { speechWav, startPulse } from '../../tests/e2e/lib/pulse.mjs';

const SECONDS = Number(process.argv[2] || 60);
const ROUNDS = Number(process.argv[3] || 3);
// The device fragment the program asks the sound server for (platform/audio.cpp).
const FRAGMENT_MS = 120;
const SECRET = 'bench-secret';
const TICK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

// The program and every process under it (WebKit's web and network processes).
function tree(root) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch {
      /* gone */
    }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const k of kids.get(p) || []) walk(k);
  };
  walk(root);
  return out;
}

function ticksOf(p) {
  try {
    const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0; // gone
  }
}

function cpuTicks(pids) {
  return pids.reduce((sum, p) => sum + ticksOf(p), 0);
}

function nameOf(p) {
  try {
    return path.basename(fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0]);
  } catch {
    return '?';
  }
}

function pssKiB(pids) {
  let sum = 0;
  for (const p of pids) {
    try {
      const m = /Pss:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) sum += Number(m[1]);
    } catch {
      /* gone */
    }
  }
  return sum;
}

// The main process's threads by name, with the CPU time each has had so far
// (schedstat's nanoseconds: exact, where stat's ticks are sampled); a thread
// that ended meanwhile is counted in the process but not here.
function threadTimes(p) {
  const out = new Map();
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${p}/task`);
  } catch {
    return out;
  }
  for (const t of tasks) {
    try {
      const name = fs.readFileSync(`/proc/${p}/task/${t}/comm`, 'utf8').trim();
      const ns = Number(fs.readFileSync(`/proc/${p}/task/${t}/schedstat`, 'utf8').split(' ')[0]);
      out.set(t, { name: t === String(p) ? 'main' : name, ns });
    } catch {
      /* gone */
    }
  }
  return out;
}

function threadShares(before, after, secs) {
  const byName = new Map();
  for (const [t, { name, ns }] of after) {
    const d = ns - (before.get(t)?.ns || 0);
    const e = byName.get(name) || { threads: 0, ns: 0 };
    byName.set(name, { threads: e.threads + 1, ns: e.ns + d });
  }
  return [...byName]
    .map(([name, e]) => ({ name, threads: e.threads, cpuPercentOfCore: +((e.ns / 1e9 / secs) * 100).toFixed(3) }))
    .filter((e) => e.cpuPercentOfCore > 0)
    .sort((a, b) => b.cpuPercentOfCore - a.cpuPercentOfCore);
}

async function measure(root, seconds, talk) {
  const pids0 = tree(root);
  const t0 = process.hrtime.bigint();
  const c0 = cpuTicks(pids0);
  const each0 = new Map(pids0.map((p) => [p, ticksOf(p)]));
  const threads0 = threadTimes(root);
  const end = Date.now() + seconds * 1000;
  let pssMax = 0;
  while (Date.now() < end) {
    await talk();
    pssMax = Math.max(pssMax, pssKiB(tree(root)));
  }
  const mainThreads = threadShares(threads0, threadTimes(root), Number(process.hrtime.bigint() - t0) / 1e9);
  const pids = tree(root);
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = (cpuTicks(pids) - c0) / TICK / secs;
  // Where it went: each process's share, so a cost can be placed.
  const perProcess = pids.map((p) => ({
    pid: p,
    name: nameOf(p),
    cpuPercentOfCore: +(((ticksOf(p) - (each0.get(p) || 0)) / TICK / secs) * 100).toFixed(2),
  }));
  return { cpuPercentOfCore: +(cpu * 100).toFixed(2), pssMiB: +(pssMax / 1024).toFixed(1), processes: pids.length, perProcess, mainThreads };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').trim();

// Two parec on the program's two inputs, each in the source's own format.
async function parecPair(pulse) {
  const { stdout: sources } = await pulse.pactl('list', 'sources', 'short');
  const specOf = (name) => {
    const row = sources.split('\n').find((l) => l.split('\t')[1] === name);
    const [format, ch, hz] = row.split('\t')[3].split(' ');
    return ['--format=' + format, '--channels=' + parseInt(ch, 10), '--rate=' + parseInt(hz, 10)];
  };
  const mic = (await pulse.pactl('get-default-source')).stdout.trim();
  const monitor = (await pulse.pactl('get-default-sink')).stdout.trim() + '.monitor';
  const kids = [mic, monitor].map((dev) =>
    spawn('parec', ['-d', dev, '--latency-msec=' + FRAGMENT_MS, ...specOf(dev)], { env: pulse.env, stdio: ['ignore', 'ignore', 'inherit'] }),
  );
  await sleep(1000);
  return kids;
}

async function measurePeer(pulse, seconds, talk) {
  const kids = await parecPair(pulse);
  const t0 = process.hrtime.bigint();
  const c0 = cpuTicks(kids.map((k) => k.pid));
  const exact = () => kids.reduce((sum, k) => sum + [...threadTimes(k.pid).values()].reduce((a, t) => a + t.ns, 0), 0);
  const ns0 = exact();
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) await talk();
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = (cpuTicks(kids.map((k) => k.pid)) - c0) / TICK / secs;
  const exactCpu = (exact() - ns0) / 1e9 / secs;
  for (const k of kids) k.kill('SIGTERM');
  return { cpuPercentOfCore: +(cpu * 100).toFixed(2), exactCpuPercentOfCore: +(exactCpu * 100).toFixed(3) };
}

const x = await privateDisplay();
const env = { ...process.env, DISPLAY: x.display };
const helpers = [spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' })];
await sleep(1500);
helpers.push(spawn('xcompmgr', [], { env, stdio: 'ignore' }));
const pulse = await startPulse();
const fake = await startFakeTranscription({ secret: SECRET });
const dirs = makeDirs('bench-pill');
const speech = await speechWav(path.join(dirs.base, 'talk.wav'), 'We agreed to ship the release on Thursday and to review the onboarding numbers next week.');
const app = await launchApp({ name: 'bench-pill', dirs, env: { DISPLAY: x.display, GDK_BACKEND: 'x11', PULSE_SERVER: pulse.server } });
const xrun = (c, a) => execFileSync(c, a, { env, encoding: 'utf8' });
try {
  const started = await app.invoke('start_capture', {
    session: { value: SECRET, model: 'fake-transcribe', ws_url: fake.url, meeting_link: true, session_ttl_seconds: 600 },
  });
  if (started.error) throw new Error(started.error);
  const talk = () => pulse.play('micsink', speech).catch(() => {});
  const root = app.pid();
  // Settle the start before the first phase.
  await sleep(5000);
  const other = spawn('xmessage', ['-geometry', '420x160+120+120', '-name', 'benchfront', 'Another application'], { env, stdio: 'ignore' });
  helpers.push(other);
  await waitFor(() => xrun('xdotool', ['search', '--name', 'benchfront']).trim(), { what: 'the other client' });
  const otherWindow = xrun('xdotool', ['search', '--name', 'benchfront']).trim().split('\n')[0];
  // The main window in front, the pill closed.
  const hidePill = async () => {
    await app.invoke('set_recorder_indicator', { visible: false });
    xrun('xdotool', ['search', '--name', 'Tolm', 'windowactivate']);
    await sleep(2000);
  };
  // Another client in front and the pill shown, its page settled.
  const showPill = async () => {
    xrun('xdotool', ['windowactivate', '--sync', otherWindow]);
    await app.invoke('set_recorder_indicator', { visible: true });
    await sleep(5000);
  };
  // The three phases alternate within each round, so a change of load
  // over the run weighs on each alike.
  const withoutRounds = [];
  const peerRounds = [];
  const pillRounds = [];
  for (let r = 0; r < ROUNDS; r++) {
    await hidePill();
    withoutRounds.push(await measure(root, SECONDS, talk));
    peerRounds.push(await measurePeer(pulse, SECONDS, talk));
    await showPill();
    pillRounds.push(await measure(root, SECONDS, talk));
  }
  const medianRound = (rounds) => rounds.find((m) => m.cpuPercentOfCore === median(rounds.map((w) => w.cpuPercentOfCore)));
  const without = medianRound(withoutRounds);
  const withPill = medianRound(pillRounds);
  const peerCpu = median(peerRounds.map((p) => p.cpuPercentOfCore));
  await app.invoke('stop_capture', {});
  const report = {
    seconds: SECONDS,
    rounds: ROUNDS,
    fragmentMs: FRAGMENT_MS,
    loadAverage: loadavg(),
    without,
    withoutCpuRounds: withoutRounds.map((w) => w.cpuPercentOfCore),
    parecPairCpuRounds: peerRounds.map((p) => p.cpuPercentOfCore),
    // The same from schedstat (exact; the main process's threads are in `without.mainThreads`).
    parecPairExactCpuRounds: peerRounds.map((p) => p.exactCpuPercentOfCore),
    ratioToParec: +(without.cpuPercentOfCore / peerCpu).toFixed(2),
    ratioGoal: 1.3,
    withPill,
    withPillCpuRounds: pillRounds.map((w) => w.cpuPercentOfCore),
    pillCpuPercentOfCore: +(withPill.cpuPercentOfCore - without.cpuPercentOfCore).toFixed(2),
    pillGoalPercentOfCore: 1,
    pillPssMiB: +(withPill.pssMiB - without.pssMiB).toFixed(1),
  };
  console.log(JSON.stringify(report, null, 2));
} finally {
  await app.close();
  await fake.close();
  await pulse.close();
  for (const h of helpers.reverse()) {
    try {
      process.kill(h.pid, 'SIGTERM');
    } catch {
      /* gone */
    }
  }
  x.stop();
}
