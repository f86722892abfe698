// Bringing in earlier work and a chat export through the real program: a
// member signed in with a word list, a small Claude export picked through
// the test hook and imported (its chats become redacted notes in the
// snapshot, once), an earlier coding session brought in, and the writer
// commands' own refusals.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchApp, makeDirs } from './lib/app.mjs';
import { storedZip } from './lib/zip.mjs';

const TENANT = '01HZZZZZZZZZZZZZZZZZZZZZZ0';
const MEMBER = '01HZZZZZZZZZZZZZZZZZZZZZZ1';
const OWNER = { tenantId: TENANT, memberId: MEMBER };

let app;

function conversation(id, name, asks) {
  const messages = [];
  asks.forEach((ask, i) => {
    messages.push({ uuid: `${id}-h${i}`, sender: 'human', text: ask });
    messages.push({ uuid: `${id}-a${i}`, sender: 'assistant', text: `Answer ${i} about it.` });
  });
  return { uuid: id, name, created_at: '2025-01-02T03:04:05Z', chat_messages: messages };
}

const asks = (topic) => [1, 2, 3, 4, 5].map((n) => `Help me with ${topic}, part ${n}, in some detail`);

before(async () => {
  const dirs = makeDirs('story-imports');
  // Claude Code's stand-in answers its probe; it is never asked to write.
  const bin = path.join(dirs.home, '.local', 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'claude'), '#!/bin/sh\necho 2.0.0\n', { mode: 0o755 });
  app = await launchApp({ name: 'story-imports', dirs });
  // An earlier coding session, quiet for a day.
  const projects = path.join(app.dirs.home, '.claude', 'projects', 'p');
  fs.mkdirSync(projects, { recursive: true });
  const rows = [0, 1, 2, 3, 4, 5].map((i) => JSON.stringify({
    type: 'user', cwd: app.dirs.home, timestamp: `2025-03-04T07:0${i}:00Z`,
    message: { role: 'user', content: `Please make the importer step ${i} handle empty files well` },
  }));
  const transcript = path.join(projects, 'earlier.jsonl');
  fs.writeFileSync(transcript, rows.join('\n') + '\n');
  const dayAgo = Date.now() / 1000 - 86400;
  fs.utimesSync(transcript, dayAgo, dayAgo);
});

after(async () => { await app?.close(); });

it('needs a signed-in member with a word list', async () => {
  const r = await app.invoke('story_sources_import_estimate',
    { days: 30, sessions: true, prs: false, otherRepos: false });
  assert.deepEqual(r, { error: 'Sign in to tolm first.' });
  const signedIn = await app.invoke('story_sources_sign_in', { ...OWNER, ready: true, generation: 1 });
  assert.equal(signedIn.ok?.signed_in, true, JSON.stringify(signedIn));
  assert.equal(signedIn.ok.terms_loaded, false);
  const loading = await app.invoke('story_sources_import', { days: 30, sessions: true, prs: false, otherRepos: false, ...OWNER });
  assert.deepEqual(loading, { error: 'Still loading your workspace\'s word list. Try again in a moment.' });
  const hash = crypto.createHash('sha256').update('s:globex').digest('hex');
  const terms = { version: 'v1', salt: 's', max_ngram: 1, keep_code_paths: false,
    terms: [{ hash, action: 'block', replacement: null }] };
  const set = await app.invoke('story_sources_set_terms', { terms, ...OWNER });
  assert.ok(set.ok, JSON.stringify(set));
});

it('imports a picked export into notes, once', async () => {
  const file = path.join(app.dirs.tmp, 'claude-export.zip');
  const chats = [conversation('c1', 'Launch plan', asks('the Globex launch')),
    conversation('c2', 'Short', ['Hi there']),
    conversation('c3', 'Cache', asks('the cache eviction'))];
  fs.writeFileSync(file, storedZip([['conversations.json', JSON.stringify(chats)], ['users.json', '[]']]));
  assert.deepEqual(await app.invoke('story_sources_export_import',
    { from: 0, to: Math.floor(Date.now() / 1000), includeUnfiled: true, ...OWNER }),
  { error: 'Choose the export again.' });
  assert.deepEqual(await app.invoke('e2e_story_sources_pick_path', { path: file }), { ok: null });

  const r = await app.invoke('story_sources_export_import',
    { from: 0, to: Math.floor(Date.now() / 1000) + 86400, includeUnfiled: true, ...OWNER });
  assert.ok(r.ok, JSON.stringify(r));
  assert.equal(r.ok.export_error, null);
  assert.deepEqual(r.ok.outcome, { vendor: 'claude', added: 2, full: false, more: false,
    conversations: 3, short: 1, unreadable: 0, room: 198 });
  const notes = r.ok.snapshot.notes;
  assert.equal(notes.length, 2);
  assert.ok(notes.every((n) => n.source_label === 'Claude' && n.imported));
  const launch = notes.find((n) => n.text.includes('launch'));
  assert.ok(launch.text.includes('[client]') && !/globex/i.test(launch.text), launch.text);
  assert.equal(launch.needs_eye, true);

  const again = await app.invoke('story_sources_export_import',
    { from: 0, to: Math.floor(Date.now() / 1000), includeUnfiled: true, ...OWNER });
  assert.equal(again.ok.outcome.added, 0);
  assert.equal(again.ok.snapshot.notes.length, 2);
});

it('estimates and brings in an earlier session', async () => {
  const request = { days: 30, sessions: true, prs: false, otherRepos: false };
  const est = await app.invoke('story_sources_import_estimate', request);
  assert.deepEqual(est.ok, { sessions: 1, prs: 0, other_repo_prs: 0, total: 1, room: 198, gh: 'skipped' });
  const r = await app.invoke('story_sources_import', { ...request, ...OWNER });
  assert.ok(r.ok, JSON.stringify(r));
  assert.equal(r.ok.outcome.added, 1);
  assert.equal(r.ok.outcome.sessions, 1);
  assert.equal(r.ok.snapshot.notes.length, 3);
  const again = await app.invoke('story_sources_import', { ...request, ...OWNER });
  assert.equal(again.ok.outcome.added, 0);
});

it('refuses writer requests it cannot serve before any agent runs', async () => {
  const draft = await app.invoke('story_sources_draft_story', { ids: [], extras: [['Only', 'one card']], ...OWNER });
  assert.deepEqual(draft, { error: 'A story told as one needs at least two cards.' });
  const wrong = await app.invoke('story_sources_group_themes', { ids: [], agent: 'Claude', ...OWNER });
  assert.deepEqual(wrong, { error: 'tolm can only use Claude Code or Codex for this.' });
  const bad = await app.invoke('story_sources_draft_story', { ids: [], extras: [['one']], ...OWNER });
  assert.match(bad.error, /extras/);
});
