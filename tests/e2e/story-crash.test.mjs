// Refreshes that take in queued seeds and ended sessions, killed with
// SIGKILL at random points: after each restart the member's store opens,
// and the next refresh holds each seed and each session exactly once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { launchApp, makeDirs } from './lib/app.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = process.env.TOLM_BUILD_DIR || path.join(root, 'build');
const helper = path.join(build, 'mcp-helper', 'tolm-desktop-mcp');

const OWNER = { tenantId: '01HZZZZZZZZZZZZZZZZZZZZZZ0', memberId: '01HZZZZZZZZZZZZZZZZZZZZZZ1' };
const TERMS = { version: 'v1', salt: 'salt', max_ngram: 1, keep_code_paths: false, terms: [] };
const ROUNDS = 4;

function plantSession(dirs, n) {
  const folder = path.join(dirs.home, 'code', `work${n}`);
  fs.mkdirSync(folder, { recursive: true });
  const rows = [0, 1, 2, 3, 4].map((i) => JSON.stringify({
    type: 'user', cwd: folder, timestamp: `2026-01-05T07:0${i}:00Z`,
    message: { role: 'user', content: `Session ${n}: please handle step ${i} of the importer carefully` },
  }));
  const file = path.join(dirs.home, '.claude', 'projects', `work${n}`, 'session.jsonl');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, rows.join('\n') + '\n');
  const ended = (Date.now() - 25 * 60 * 1000) / 1000;
  fs.utimesSync(file, ended, ended);
}

async function saveSeeds(dirs, titles) {
  const transport = new StdioClientTransport({
    command: helper, args: ['--agent', 'claude-desktop'], cwd: dirs.home, stderr: 'pipe',
    env: { HOME: dirs.home, XDG_DATA_HOME: dirs.data, PATH: '/usr/bin:/bin' },
  });
  const client = new Client({ name: 'story-crash', version: '1.0.0' });
  await client.connect(transport);
  try {
    for (const title of titles) {
      const saved = await client.callTool({ name: 'save_story_seed',
        arguments: { title, what_happened: `Claude finished ${title.toLowerCase()}.` } });
      assert.ok(!saved.isError, JSON.stringify(saved));
    }
  } finally {
    await client.close();
  }
}

async function signIn(app) {
  const signed = await app.invoke('story_sources_sign_in', { ...OWNER, ready: true, generation: 1 });
  assert.equal(signed.ok?.signed_in, true, JSON.stringify(signed));
  const terms = await app.invoke('story_sources_set_terms', { terms: TERMS, ...OWNER });
  assert.equal(terms.ok?.terms_loaded, true, JSON.stringify(terms));
}

it('keeps each seed and session exactly once across refreshes killed part-way', async () => {
  const dirs = makeDirs('story-crash');
  const seeds = [];
  const sessions = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const app = await launchApp({ name: 'story-crash', dirs, env: { TZ: 'UTC' } });
    try {
      await signIn(app);
      const titles = [`Seed ${round}a`, `Seed ${round}b`];
      await saveSeeds(dirs, titles);
      seeds.push(...titles);
      plantSession(dirs, round);
      sessions.push(`Session ${round}: please handle step 0 of the importer carefully`);
      const refreshing = app.invoke('story_sources_refresh', { prompts: false }).catch(() => null);
      await sleep(Math.floor(Math.random() * 300));
      process.kill(app.pid(), 'SIGKILL');
      await app.waitExit().catch(() => {});
      await refreshing;
    } finally {
      await app.close();
    }
  }
  const app = await launchApp({ name: 'story-crash', dirs, env: { TZ: 'UTC' } });
  try {
    await signIn(app);
    const snap = await app.invoke('story_sources_refresh', { prompts: false });
    assert.ok(snap.ok, JSON.stringify(snap));
    const titles = [...snap.ok.notes, ...snap.ok.skipped].map((n) => n.title).sort();
    assert.deepEqual(titles, [...seeds, ...sessions].sort());
    // Nothing more on the next one either.
    const again = await app.invoke('story_sources_refresh', { prompts: false });
    assert.equal(again.ok.notes.length + again.ok.skipped.length, titles.length);
  } finally {
    await app.close();
  }
});
