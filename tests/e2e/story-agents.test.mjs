// Start-up finds the member's coding agents in the background: the page
// hears `story-sources-agents` once, and stale Codex scratch homes of the
// member are swept from the temporary folder while everything else stays.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchApp, makeDirs, waitFor } from './lib/app.mjs';

let app;
let dirs;
const hourAgo = (Date.now() - 2 * 3600 * 1000) / 1000;

before(async () => {
  dirs = makeDirs('story-agents');
  // Claude Code's stand-in answers its probe only once the page listens,
  // so the one event cannot go out before anyone hears it.
  const bin = path.join(dirs.home, '.local', 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const go = path.join(dirs.base, 'go');
  fs.writeFileSync(path.join(bin, 'claude'),
    `#!/bin/sh\nn=0\nwhile [ ! -e '${go}' ] && [ $n -lt 150 ]; do sleep 0.1; n=$((n+1)); done\necho 2.0.0\n`,
    { mode: 0o755 });

  const tmp = dirs.tmp;
  const stale = path.join(tmp, 'tolm-codex-1-2-3');
  fs.mkdirSync(path.join(stale, 'codex-home'), { recursive: true });
  fs.writeFileSync(path.join(dirs.base, 'auth.json'), '{"tokens":"member"}');
  fs.symlinkSync(path.join(dirs.base, 'auth.json'), path.join(stale, 'codex-home', 'auth.json'));
  fs.utimesSync(stale, hourAgo, hourAgo);
  const young = path.join(tmp, 'tolm-codex-young');
  fs.mkdirSync(young);
  fs.mkdirSync(path.join(dirs.base, 'target'));
  fs.symlinkSync(path.join(dirs.base, 'target'), path.join(tmp, 'tolm-codex-link'));
  if (process.getuid() === 0) {
    const other = path.join(tmp, 'tolm-codex-other');
    fs.mkdirSync(other);
    fs.chownSync(other, 65534, 65534);
    fs.utimesSync(other, hourAgo, hourAgo);
  }

  app = await launchApp({ name: 'story-agents', dirs });
  await app.recordEvents('story-sources-agents');
  fs.writeFileSync(go, '');
});

after(async () => { await app?.close(); });

it('tells the page once that the agents were probed', async () => {
  await waitFor(async () => (await app.events('story-sources-agents')).length > 0,
    { timeout: 30000, what: 'story-sources-agents' });
  await new Promise((r) => setTimeout(r, 1500));
  assert.deepEqual(await app.events('story-sources-agents'), [null]);
});

it('sweeps only the member\'s stale Codex scratch homes', () => {
  const names = fs.readdirSync(dirs.tmp);
  assert.ok(!names.includes('tolm-codex-1-2-3'), names.join(' '));
  assert.ok(names.includes('tolm-codex-young'));
  assert.ok(names.includes('tolm-codex-link'));
  if (process.getuid() === 0) assert.ok(names.includes('tolm-codex-other'));
  assert.equal(fs.readFileSync(path.join(dirs.base, 'auth.json'), 'utf8'), '{"tokens":"member"}');
  assert.ok(fs.existsSync(path.join(dirs.base, 'target')));
});
