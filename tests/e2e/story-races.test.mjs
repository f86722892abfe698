// The story sources under load and at the same time, through the real
// program: refreshes held open by a git that waits keep no command worker
// busy and, run side by side, take a session in once; a quiet session and a
// seed saved through the real helper raise one notification.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { launchApp, makeDirs, waitFor } from './lib/app.mjs';
import { startStandins } from './lib/tray-bus.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = process.env.TOLM_BUILD_DIR || path.join(root, 'build');
const helper = path.join(build, 'mcp-helper', 'tolm-desktop-mcp');

const TENANT = '01HZZZZZZZZZZZZZZZZZZZZZZ0';
const MEMBER = '01HZZZZZZZZZZZZZZZZZZZZZZ1';
const OWNER = { tenantId: TENANT, memberId: MEMBER };
const TERMS = { version: 'v1', salt: 'salt', max_ngram: 1, keep_code_paths: false, terms: [] };

let app;
let dirs;
let bin;
const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();

// A Claude Code session of five prompts in `folder`, ended 25 minutes ago.
function plantSession(name, folder, asks) {
  fs.mkdirSync(folder, { recursive: true });
  const rows = asks.map((text, i) => ({
    type: 'user', cwd: folder, gitBranch: 'main', timestamp: `2026-01-05T07:0${i}:00Z`,
    message: { role: 'user', content: text },
  }));
  rows.push({ type: 'assistant', timestamp: '2026-01-05T07:20:00Z',
    message: { role: 'assistant', content: [{ type: 'text', text: 'Done, with tests.' }] } });
  const file = path.join(dirs.home, '.claude', 'projects', name, 'session.jsonl');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, rows.map((r) => JSON.stringify(r)).join('\n') + '\n');
  const ended = (Date.now() - 25 * 60 * 1000) / 1000;
  fs.utimesSync(file, ended, ended);
}

const hold = () => path.join(bin, 'hold');
const heldLog = () => path.join(bin, 'held.log');

before(async () => {
  dirs = makeDirs('story-races');
  bin = path.join(dirs.base, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  // git waits while the hold file is there (never past the runner's own
  // deadline), then does its work.
  fs.writeFileSync(path.join(bin, 'git'), `#!/bin/sh
if [ -e '${hold()}' ]; then
  echo "$*" >> '${heldLog()}'
  i=0
  while [ -e '${hold()}' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
fi
exec '${realGit}' "$@"
`, { mode: 0o755 });
  app = await launchApp({ name: 'story-races', dirs, env: { PATH: `${bin}:${process.env.PATH}`, TZ: 'UTC' } });
  const signedIn = await app.invoke('story_sources_sign_in', { ...OWNER, ready: true, generation: 1 });
  assert.equal(signedIn.ok?.signed_in, true, JSON.stringify(signedIn));
  const terms = await app.invoke('story_sources_set_terms', { terms: TERMS, ...OWNER });
  assert.equal(terms.ok?.terms_loaded, true, JSON.stringify(terms));
});

after(async () => {
  fs.rmSync(hold(), { force: true });
  await app?.close();
});

it('keeps the command workers free while refreshes wait on git, and takes a session in once', async () => {
  plantSession('uploader', path.join(dirs.home, 'code', 'uploader'), [
    'Please add retry logic to the upload client',
    'Make the backoff exponential with a cap please',
    'Also log each retry attempt at debug level',
    'Add a unit test that covers three failures',
    'Run the whole suite and fix anything that breaks',
  ]);
  fs.writeFileSync(hold(), '');
  const count = os.availableParallelism() + 2;
  let settled = 0;
  const refreshes = Array.from({ length: count }, () =>
    app.invoke('story_sources_refresh', { prompts: false }).finally(() => { settled += 1; }));
  try {
    await waitFor(() => fs.existsSync(heldLog()), { what: 'a refresh waiting on git', timeout: 30000 });
    const quick = await app.invoke('e2e_sleep', { ms: 0 });
    assert.deepEqual(quick, { ok: 0 });
    assert.equal(settled, 0, 'the refreshes were still held when the quick command answered');
  } finally {
    fs.rmSync(hold(), { force: true });
  }
  const answers = await Promise.all(refreshes);
  for (const a of answers) assert.ok(a.ok, JSON.stringify(a));
  const list = await app.invoke('story_sources_list');
  const titles = list.ok.notes.map((n) => n.title);
  assert.deepEqual(titles, ['Please add retry logic to the upload client']);
});

it('raises one notification for a quiet session and a seed saved through the helper', async () => {
  const standins = await startStandins(app, path.join(dirs.base, 'standins.log'));
  try {
    plantSession('search', path.join(dirs.home, 'code', 'search'), [
      'Make the search index rebuild incrementally',
      'Skip unchanged files by their modification time',
      'Keep a small manifest next to the index',
      'Cover the manifest with a round-trip test',
      'Measure the rebuild on the big fixture',
    ]);
    const transport = new StdioClientTransport({
      command: helper, args: ['--agent', 'claude-desktop'], cwd: dirs.home, stderr: 'pipe',
      env: { HOME: dirs.home, XDG_DATA_HOME: dirs.data, PATH: '/usr/bin:/bin' },
    });
    const client = new Client({ name: 'story-races', version: '1.0.0' });
    await client.connect(transport);
    try {
      const saved = await client.callTool({ name: 'save_story_seed',
        arguments: { title: 'Cut the release checklist in half', what_happened: 'Claude built a script that checks the release steps.' } });
      assert.ok(!saved.isError, JSON.stringify(saved));
    } finally {
      await client.close();
    }

    const before = standins.notifications().length;
    const snap = await app.invoke('story_sources_refresh', { prompts: true });
    assert.ok(snap.ok, JSON.stringify(snap));
    const session = snap.ok.notes.find((n) => n.title === 'Make the search index rebuild incrementally');
    assert.ok(session, JSON.stringify(snap.ok.notes.map((n) => n.title)));
    assert.ok(snap.ok.notes.some((n) => n.title === 'Cut the release checklist in half'));
    const shown = await waitFor(() => {
      const n = standins.notifications().slice(before);
      return n.length ? n : null;
    }, { what: 'the seed prompt', timeout: 30000 });
    assert.deepEqual(shown.map((n) => [n.summary, n.body]),
      [['Save this session as a story seed?', `${session.title} · and 1 more in Story sources`]]);
    // Nothing new: no second notification.
    await app.invoke('story_sources_refresh', { prompts: true });
    assert.equal(standins.notifications().length, before + 1);
  } finally {
    standins.stop();
  }
});
