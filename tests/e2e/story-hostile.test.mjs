// The AI fluency scan over a hostile home, through the real program: an
// editor database row nested 100,000 levels deep, transcripts with broken
// UTF-8 and a 20 MiB line, a git that hangs in one repository and prints
// 50 MB of --numstat in another. Nothing crashes or hangs, and what can be
// read still is.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchApp, makeDirs } from './lib/app.mjs';

let app;
let dirs;
const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
const today = new Date().toISOString().slice(0, 10);

function writeLines(file, lines) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.concat(lines.map((l) => Buffer.concat([Buffer.isBuffer(l) ? l : Buffer.from(l), Buffer.from('\n')]))));
}

const prompt = (text) => JSON.stringify({ type: 'user', timestamp: `${today}T09:00:00Z`, message: { role: 'user', content: text } });

before(async () => {
  dirs = makeDirs('story-hostile');
  const bin = path.join(dirs.base, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  // Repositories: one whose log hangs, one whose one commit lists a vast
  // number of files, one plain.
  for (const name of ['hang', 'big', 'plain']) fs.mkdirSync(path.join(dirs.home, 'code', name, '.git'), { recursive: true });
  const code = path.join(dirs.home, 'code');
  fs.writeFileSync(path.join(bin, 'git'), `#!/bin/sh
case " $* " in
  *' config user.email '*) echo me@example.com ;;
  *' ${code}/hang log '*) exec sleep 60 ;;
  *' ${code}/big log '*)
    printf '\\001b1\\t${today}T10:00:00Z\\tBefore the big one\\n\\n'
    yes '12\t3\tsrc/generated/some/rather/long/path/of/a/file.json' | head -c 52428800
    printf '\\n\\001b2\\t${today}T11:00:00Z\\tAfter the big one\\n' ;;
  *' ${code}/plain log '*) printf '\\001p1\\t${today}T12:00:00Z\\tPlain work\\n' ;;
  *) exec '${realGit}' "$@" ;;
esac
`, { mode: 0o755 });

  // Transcripts: broken UTF-8 midway, and a 20 MiB line in another file.
  const projects = path.join(dirs.home, '.claude', 'projects', 'p');
  writeLines(path.join(projects, 'broken.jsonl'), [
    prompt('Please sort the imports before the release'),
    Buffer.concat([Buffer.from('{"type":"user","message":{"role":"user","content":"bad '), Buffer.from([0xff, 0xfe, 0xc3]), Buffer.from(' bytes"}}')]),
    prompt('Then tidy the changelog for the release'),
  ]);
  writeLines(path.join(projects, 'huge.jsonl'), [
    prompt('Look at this enormous paste for me'),
    JSON.stringify({ type: 'user', message: { role: 'user', content: 'x'.repeat(20 * 1024 * 1024) } }),
  ]);

  // An editor database: a row nested 100,000 levels deep beside a chat.
  const db = path.join(dirs.config, 'Cursor', 'User', 'globalStorage', 'state.vscdb');
  fs.mkdirSync(path.dirname(db), { recursive: true });
  const deep = '['.repeat(100000) + ']'.repeat(100000);
  const sql = path.join(dirs.base, 'rows.sql');
  fs.writeFileSync(sql, `CREATE TABLE ItemTable (key TEXT, value TEXT);
INSERT INTO ItemTable VALUES ('aichat.deep', '{"tabs":${deep}}');
INSERT INTO ItemTable VALUES ('aichat.one', '{"tabs":[{"author":"User","text":"from cursor, still read"}]}');
`);
  execFileSync('sqlite3', [db], { input: fs.readFileSync(sql) });

  app = await launchApp({ name: 'story-hostile', dirs, env: { PATH: `${bin}:${process.env.PATH}`, TZ: 'UTC' } });
});

after(async () => { await app?.close(); });

it('scans a hostile home without crashing or hanging, keeping what it can read', async () => {
  const started = Date.now();
  const r = await app.invoke('ai_fluency_scan', { days: 30 });
  assert.ok(r.ok, JSON.stringify(r).slice(0, 500));
  // The hung repository costs its deadline once, not the scan.
  assert.ok(Date.now() - started < 120000);
  const { aggregate, insights } = r.ok;
  assert.ok(aggregate.tools.includes('Cursor'), JSON.stringify(aggregate.tools));
  assert.ok(aggregate.tools.includes('Claude Code'), JSON.stringify(aggregate.tools));
  // Both commits of the repository with the huge --numstat, and the plain one.
  assert.equal(aggregate.profile.commit_count, 3);
  assert.ok(insights.prompt_count >= 3, JSON.stringify(insights));
  // Still answering afterwards.
  assert.equal((await app.invoke('story_sources_list')).ok.signed_in, false);
});
