// Earlier work through the real program with a gh stand-in: the estimate and
// the import answer their keys in order; a pull request gh can never
// describe holds back neither the sessions nor the later pull requests and
// is offered again; a second import searches only outside what was covered;
// one import runs at a time, either way round, and a sign-out ends the one
// held open.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import zlib from 'node:zlib';
import { launchApp, makeDirs, waitFor } from './lib/app.mjs';
import { zipDirectory, zipLocal } from './lib/zip.mjs';

const TENANT = '01HZZZZZZZZZZZZZZZZZZZZZZ0';
const MEMBER = '01HZZZZZZZZZZZZZZZZZZZZZZ1';
const OWNER = { tenantId: TENANT, memberId: MEMBER };
const TERMS = { version: 'v1', salt: 'salt', max_ngram: 1, keep_code_paths: false, terms: [] };
const DAY = 86400 * 1000;
const REQUEST = { days: 30, sessions: true, prs: true, otherRepos: true };

let app;
let dirs;
let gh;  // the stand-in's folder
let generation = 0;

const url = (n) => `https://github.com/acme/app/pull/${n}`;
const titles = { 1: 'Move the exporter to streams', 2: 'Add retries to uploads', 3: 'Fix the login page', 4: 'Faster search' };
// Newest first; #1, the oldest, can never be read.
const closed = Object.fromEntries([4, 3, 2, 1].map((n, i) => [n, new Date(Date.now() - (i + 1) * DAY).toISOString().slice(0, 19) + 'Z']));

function ghCalls() {
  try {
    return fs.readFileSync(path.join(gh, 'calls.log'), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// A command's answer as the page sees it, key order included.
async function pageInvoke(cmd, args) {
  const text = await app.execAsync(`const [cmd, args, done] = arguments;
    window.__TOLM__.invoke(cmd, args).then((v) => done(JSON.stringify({ ok: v })),
      (e) => done(JSON.stringify({ error: String(e) })));`, [cmd, args]);
  return JSON.parse(text);
}

async function signIn() {
  generation += 1;
  const signed = await app.invoke('story_sources_sign_in', { ...OWNER, ready: true, generation });
  assert.equal(signed.ok?.signed_in, true, JSON.stringify(signed));
  const terms = await app.invoke('story_sources_set_terms', { terms: TERMS, ...OWNER });
  assert.equal(terms.ok?.terms_loaded, true, JSON.stringify(terms));
}

// A Claude export whose conversations.json unpacks to about `mb` MiB of
// conversations, deflated about 40 to 1, so reading it keeps an import busy
// for a good while. The deflated stream is one flushed block repeated, so
// the archive is written without holding it in memory.
function writeLargeExport(file, mb) {
  const convs = [];
  let size = 0;
  for (let i = 0; size < 1 << 20; i++) {
    const text = `Help me shape the uploader, part ${i}. ` + 'Keep retries calm and the logs short. '.repeat(60)
      + crypto.randomBytes(60).toString('base64');
    const c = JSON.stringify({
      uuid: `c-${i}`, name: `Uploader ${i}`, created_at: '2025-01-02T03:04:05Z',
      chat_messages: [{ uuid: `c-${i}-h`, sender: 'human', text }, { uuid: `c-${i}-a`, sender: 'assistant', text }],
    });
    convs.push(c);
    size += c.length + 1;
  }
  const chunk = Buffer.from(convs.join(',') + ',');
  const head = Buffer.from('[');
  const tail = Buffer.from(JSON.stringify({ uuid: 'last', name: 'Last', created_at: '2025-01-02T03:04:05Z', chat_messages: [] }) + ']');
  const flush = { finishFlush: zlib.constants.Z_FULL_FLUSH };
  const packedHead = zlib.deflateRawSync(head, flush);
  const packedChunk = zlib.deflateRawSync(chunk, flush);
  const packedTail = zlib.deflateRawSync(tail);
  const repeats = Math.ceil((mb << 20) / chunk.length);
  let crc = zlib.crc32(head);
  for (let i = 0; i < repeats; i++) crc = zlib.crc32(chunk, crc);
  crc = zlib.crc32(tail, crc);
  const size32 = head.length + chunk.length * repeats + tail.length;
  const packed = packedHead.length + packedChunk.length * repeats + packedTail.length;
  assert.ok(size32 < 2 ** 32 && size32 < packed * 100);

  const entries = [];
  const fd = fs.openSync(file, 'w');
  let offset = 0;
  const write = (buf) => { fs.writeSync(fd, buf); offset += buf.length; };
  const local = (name, method, crc32, packedLength, length) => {
    const e = { name, method, crc: crc32, packed: packedLength, size: length, at: offset };
    entries.push(e);
    write(zipLocal(e));
  };
  local('conversations.json', 8, crc, packed, size32);
  write(packedHead);
  for (let i = 0; i < repeats; i++) write(packedChunk);
  write(packedTail);
  const users = Buffer.from('[]');
  local('users.json', 0, zlib.crc32(users), users.length, users.length);
  write(users);
  write(zipDirectory(entries, offset));
  fs.closeSync(fd);
}

before(async () => {
  dirs = makeDirs('story-history');
  gh = path.join(dirs.base, 'gh');
  fs.mkdirSync(path.join(gh, 'views'), { recursive: true });
  fs.writeFileSync(path.join(gh, 'search.json'), JSON.stringify([4, 3, 2, 1].map((n) => ({
    number: n, title: titles[n], url: url(n), closedAt: closed[n], repository: { nameWithOwner: 'acme/app' },
  }))));
  for (const n of [2, 3, 4]) {
    fs.writeFileSync(path.join(gh, 'views', String(n)), JSON.stringify({
      number: n, title: titles[n], body: 'Makes the app steadier for everyone.', baseRefName: 'main',
      headRefName: `feat/${n}`, mergedAt: closed[n], url: url(n),
    }));
  }
  // Logs its arguments; waits while the hold file is there; answers a
  // search with the pull requests closed inside its --merged-at range and a
  // view from views/<number>, failing for a pull request it has no view of.
  fs.writeFileSync(path.join(gh, 'gh'), `#!${process.execPath}
const fs = require('fs');
const d = ${JSON.stringify(gh)};
const args = process.argv.slice(2);
fs.appendFileSync(d + '/calls.log', args.join(' ') + '\\n');
const answer = () => {
  if (args[0] === 'search' && args[1] === 'prs') {
    const [from, to] = args[args.indexOf('--merged-at') + 1].split('..').map(Date.parse);
    const all = JSON.parse(fs.readFileSync(d + '/search.json', 'utf8'));
    process.stdout.write(JSON.stringify(all.filter((p) => from <= Date.parse(p.closedAt) && Date.parse(p.closedAt) <= to)));
    return 0;
  }
  if (args[0] === 'pr' && args[1] === 'view') {
    const f = d + '/views/' + args[2].split('/').pop();
    if (!fs.existsSync(f)) return 1;
    process.stdout.write(fs.readFileSync(f));
    return 0;
  }
  return 1;
};
const started = Date.now();
const wait = () => {
  if (fs.existsSync(d + '/hold') && Date.now() - started < 14000) {
    fs.appendFileSync(d + '/held.log', 'held\\n');
    setTimeout(wait, 50);
  } else {
    process.exitCode = answer();
  }
};
wait();
`, { mode: 0o755 });
  // An earlier coding session of six prompts, quiet for a day.
  const file = path.join(dirs.home, '.claude', 'projects', 'p', 'earlier.jsonl');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const rows = [0, 1, 2, 3, 4, 5].map((i) => JSON.stringify({
    type: 'user', cwd: dirs.home, timestamp: new Date(Date.now() - 2 * DAY + i * 60000).toISOString(),
    message: { role: 'user', content: `Please make the importer step ${i} handle empty files well` },
  }));
  fs.writeFileSync(file, rows.join('\n') + '\n');
  const dayAgo = (Date.now() - DAY) / 1000;
  fs.utimesSync(file, dayAgo, dayAgo);

  app = await launchApp({ name: 'story-history', dirs, env: { PATH: `${gh}:${process.env.PATH}`, TZ: 'UTC' } });
  await signIn();
});

after(async () => {
  fs.rmSync(path.join(gh, 'hold'), { force: true });
  await app?.close();
});

it('brings in earlier work past a pull request gh cannot read, and offers it again', async () => {
  const est = await pageInvoke('story_sources_import_estimate', REQUEST);
  assert.deepEqual(Object.keys(est.ok), ['sessions', 'prs', 'other_repo_prs', 'total', 'room', 'gh']);
  assert.deepEqual(est.ok, { sessions: 1, prs: 4, other_repo_prs: 4, total: 5, room: 200, gh: 'ok' });

  const r = await pageInvoke('story_sources_import', { ...REQUEST, ...OWNER });
  assert.ok(r.ok, JSON.stringify(r));
  assert.deepEqual(Object.keys(r.ok.outcome),
    ['added', 'prs', 'sessions', 'full', 'more', 'gh', 'covered_back_to', 'room']);
  const { outcome } = r.ok;
  assert.equal(outcome.prs, 3, JSON.stringify(outcome));
  assert.equal(outcome.sessions, 1);
  assert.equal(outcome.added, 4);
  assert.equal(outcome.more, true);
  assert.equal(outcome.gh, 'ok');
  assert.equal(outcome.room, 196);
  const log = fs.readFileSync(path.join(dirs.state, 'tolm', 'capture.log'), 'utf8').trimEnd().split('\n');
  assert.match(log.at(-1), /\[stories\] import prs=3 sessions=1$/);

  const again = await app.invoke('story_sources_import_estimate', REQUEST);
  assert.equal(again.ok.prs, 1, 'the unread pull request is offered again');
  assert.equal(again.ok.sessions, 0);

  // The next import searches only where the first did not cover, and
  // brings nothing twice.
  const before = ghCalls().length;
  const second = await app.invoke('story_sources_import', { ...REQUEST, ...OWNER });
  assert.ok(second.ok, JSON.stringify(second));
  assert.equal(second.ok.outcome.added, 0);
  assert.equal(second.ok.snapshot.notes.length, 4);
  const ranges = ghCalls().slice(before).filter((c) => c.startsWith('search prs'))
    .map((c) => c.match(/--merged-at (\S+)\.\.(\S+)/)).map((m) => [Date.parse(m[1]), Date.parse(m[2])]);
  assert.ok(ranges.length > 0);
  for (const n of [2, 3, 4]) {
    const t = Date.parse(closed[n]);
    for (const [from, to] of ranges) assert.ok(!(from < t && t < to), `searched again around #${n}`);
  }
});

it('runs one import at a time, and a sign-out ends the one held open', async () => {
  fs.writeFileSync(path.join(gh, 'hold'), '');
  let held;
  try {
    held = app.invoke('story_sources_import', { ...REQUEST, ...OWNER });
    await waitFor(() => fs.existsSync(path.join(gh, 'held.log')), { what: 'an import waiting on gh' });
    const busy = 'Already bringing in earlier work.';
    assert.deepEqual(await app.invoke('story_sources_import', { ...REQUEST, ...OWNER }), { error: busy });
    assert.deepEqual(await app.invoke('story_sources_export_import',
      { from: 0, to: Math.floor(Date.now() / 1000), includeUnfiled: true, ...OWNER }), { error: busy });
    const est = await app.invoke('story_sources_import_estimate', { ...REQUEST, prs: false });
    assert.ok(est.ok, JSON.stringify(est));
    generation += 1;
    assert.deepEqual(await app.invoke('story_sources_sign_out', { generation }), { ok: null });
  } finally {
    fs.rmSync(path.join(gh, 'hold'), { force: true });
  }
  assert.deepEqual(await held, { error: 'Sign in to tolm first.' });
  await signIn();
  const next = await app.invoke('story_sources_import', { ...REQUEST, ...OWNER });
  assert.ok(next.ok, JSON.stringify(next));
});

it('runs one import at a time the other way round: a history import waits on an export import', async () => {
  const file = path.join(dirs.base, 'large-export.zip');
  writeLargeExport(file, 1200);
  assert.deepEqual(await app.invoke('e2e_story_sources_pick_path', { path: file }), { ok: null });
  await app.recordEvents('story-export-progress');
  // Started in the page and polled, so a slow machine's long read outlasts
  // no driver timeout.
  await app.exec(`window.__held = undefined;
    window.__TOLM__.invoke('story_sources_export_import', arguments[0]).then(
      (v) => { window.__held = { ok: v }; }, (e) => { window.__held = { error: String(e) }; });`,
  [{ from: 0, to: Math.floor(Date.now() / 1000), includeUnfiled: true, ...OWNER }]);
  await waitFor(async () => (await app.events('story-export-progress')).length > 0,
    { timeout: 60000, what: 'the export import reading' });

  const busy = 'Already bringing in earlier work.';
  assert.deepEqual(await app.invoke('story_sources_import', { ...REQUEST, ...OWNER }), { error: busy });
  assert.deepEqual(await app.invoke('story_sources_export_import',
    { from: 0, to: Math.floor(Date.now() / 1000), includeUnfiled: true, ...OWNER }), { error: busy });
  const est = await app.invoke('story_sources_import_estimate', { ...REQUEST, prs: false });
  assert.ok(est.ok, JSON.stringify(est));
  // Still reading when the refusals came back: the answer is not in yet.
  assert.equal(await app.exec('return window.__held;'), null);
  generation += 1;
  assert.deepEqual(await app.invoke('story_sources_sign_out', { generation }), { ok: null });

  const held = await waitFor(() => app.exec('return window.__held;'),
    { timeout: 200000, what: 'the export import to end' });
  assert.deepEqual(held, { error: 'Sign in to tolm first.' });
  const events = await app.events('story-export-progress');
  assert.ok(events.at(-1).read > events[0].read, 'the archive was still being read');
  fs.rmSync(file, { force: true });

  await signIn();
  const next = await app.invoke('story_sources_import', { ...REQUEST, ...OWNER });
  assert.ok(next.ok, JSON.stringify(next));
});
