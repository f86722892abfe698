// A flood of links while the desktop's launcher never ends (it stays as the
// browser it started, say): only a few links wait for it, and the member's
// own link after the flood answers within seconds instead of behind them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchApp, makeDirs } from './lib/app.mjs';

let app;
let pids;

before(async () => {
  const dirs = makeDirs('link-flood');
  pids = path.join(dirs.base, 'launcher-pids');
  const browser = path.join(dirs.base, 'never-ending-browser');
  fs.writeFileSync(browser, `#!/bin/sh\necho $$ >> '${pids}'\nexec sleep 600\n`, { mode: 0o755 });
  app = await launchApp({ name: 'link-flood', dirs, busActivation: false, env: { BROWSER: browser } });
});

after(async () => {
  await app?.close();
  const started = fs.existsSync(pids) ? fs.readFileSync(pids, 'utf8').split('\n').filter(Boolean) : [];
  for (const pid of started) { try { process.kill(Number(pid), 'SIGKILL'); } catch { /* gone */ } }
});

it('answers a link sent after a flood within seconds, and starts only a few launchers', async () => {
  const result = await app.execAsync(`const done = arguments[arguments.length - 1];
    const settle = (p) => p.then(() => 'opened', (e) => String(e));
    const flood = [];
    for (let i = 0; i < 1000; i++) flood.push(settle(window.__TOLM__.openUrl('https://example.com/flood/' + i)));
    const t0 = performance.now();
    settle(window.__TOLM__.openUrl('https://example.com/later')).then((later) => {
      const took = performance.now() - t0;
      Promise.race([Promise.all(flood), new Promise((r) => setTimeout(() => r(null), 20000))])
        .then((answers) => done({ later, took, answers }));
    });`);
  assert.ok(result.took < 8000, `the later link answered after ${Math.round(result.took)} ms`);
  assert.ok(result.answers, 'every link of the flood answered');
  const refused = result.answers.filter((a) => a !== 'opened');
  assert.ok(refused.length > 900, `${refused.length} refused`);
  assert.match(refused[0], /^Could not open the link \(/);
  const started = fs.readFileSync(pids, 'utf8').split('\n').filter(Boolean);
  assert.ok(started.length <= 20, `${started.length} launchers started`);
  assert.ok(app.running(), 'the program runs on');
});
