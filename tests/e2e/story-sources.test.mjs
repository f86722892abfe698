// The story sources through the real bridge: signed out every command asks
// for a sign-in; the sign-in command points the store at the member and
// writes the owner marker; a coding-agent session planted in the home
// folder becomes a note on refresh; the note is seen, read, confirmed, its
// upload payload is what the page would post, and once marked uploaded it
// leaves this computer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchApp, makeDirs } from './lib/app.mjs';

const TENANT = '01HZZZZZZZZZZZZZZZZZZZZZZ0';
const MEMBER = '01HZZZZZZZZZZZZZZZZZZZZZZ1';
const OWNER = { tenantId: TENANT, memberId: MEMBER };
const SIGN_IN_FIRST = 'Sign in to tolm first.';
const TERMS = { version: 'v1', salt: 'salt', max_ngram: 1, keep_code_paths: false, terms: [] };

let app;
let dirs;

function plantSession() {
  const work = path.join(dirs.home, 'code', 'uploader');
  fs.mkdirSync(work, { recursive: true });
  const asks = [
    'Please add retry logic to the upload client',
    'Make the backoff exponential with a cap please',
    'Also log each retry attempt at debug level',
    'Add a unit test that covers three failures',
    'Run the whole suite and fix anything that breaks',
  ];
  const rows = asks.map((text, i) => ({
    type: 'user',
    cwd: work,
    gitBranch: 'main',
    timestamp: `2026-01-05T07:0${i}:00Z`,
    message: { role: 'user', content: text },
  }));
  rows.push({
    type: 'assistant',
    timestamp: '2026-01-05T07:20:00Z',
    message: { role: 'assistant', content: [{ type: 'text', text: 'Added retries with backoff.' }] },
  });
  const file = path.join(dirs.home, '.claude', 'projects', 'uploader', 'session.jsonl');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, rows.map((r) => JSON.stringify(r)).join('\n') + '\n');
  // Ended 25 minutes ago: quiet long enough to be taken in.
  const ended = (Date.now() - 25 * 60 * 1000) / 1000;
  fs.utimesSync(file, ended, ended);
}

// A command's answer as the page sees it, key order included (the driver's
// own answer does not keep the order).
async function pageInvoke(cmd, args) {
  const text = await app.execAsync(`const [cmd, args, done] = arguments;
    window.__TOLM__.invoke(cmd, args).then((v) => done(JSON.stringify({ ok: v })),
      (e) => done(JSON.stringify({ error: String(e) })));`, [cmd, args]);
  return JSON.parse(text);
}

function findFile(root, name) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    const p = path.join(root, entry.name);
    if (entry.isFile() && entry.name === name) return p;
    if (entry.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    }
  }
  return null;
}

before(async () => {
  dirs = makeDirs('story-sources');
  plantSession();
  app = await launchApp({ name: 'story-sources', dirs });
});

after(async () => { await app?.close(); });

it('asks for a sign-in first while nobody is signed in', async () => {
  const calls = [
    ['story_sources_edit', { id: 'n', title: 't', text: 'x' }],
    ['story_sources_skip', { ids: ['n'] }],
    ['story_sources_unskip', { ids: ['n'] }],
    ['story_sources_delete_now', { id: 'n' }],
    ['story_sources_mark_seen', { ids: ['n'] }],
    ['story_sources_mark_read', { items: [['n', 'h']] }],
    ['story_sources_ack_restored', {}],
    ['story_sources_tick', { id: 'n' }],
    ['story_sources_untick', { id: 'n' }],
    ['story_sources_confirm', { ids: ['n'], ...OWNER }],
    ['story_sources_upload_payload', { ids: ['n'], ...OWNER }],
    ['story_sources_mark_uploaded', { ids: ['n'], ...OWNER }],
    ['story_sources_save_seed', { title: 't', whatHappened: 'w' }],
    ['story_sources_set_terms', { terms: TERMS, ...OWNER }],
    ['story_sources_withdraw', OWNER],
    ['story_sources_export_pick', {}],
  ];
  for (const [cmd, args] of calls) {
    assert.deepEqual(await app.invoke(cmd, args), { error: SIGN_IN_FIRST }, cmd);
  }
  const list = await app.invoke('story_sources_list');
  assert.equal(list.ok.signed_in, false);
  assert.equal(list.ok.room, 0);
  const refreshed = await app.invoke('story_sources_refresh', { prompts: true });
  assert.deepEqual(refreshed, list);
});

it('signs the member in through the command', async () => {
  assert.deepEqual(await app.invoke('story_sources_sign_in', { tenantId: 'short', memberId: MEMBER, ready: true, generation: 1 }),
    { error: "That account can't use Story sources on this computer." });
  const snap = await app.invoke('story_sources_sign_in', { ...OWNER, ready: true, generation: 1 });
  assert.equal(snap.ok.signed_in, true);
  assert.equal(snap.ok.terms_loaded, false);
  assert.deepEqual(Object.keys((await pageInvoke('story_sources_list', {})).ok), ['signed_in', 'terms_loaded', 'badge', 'notes', 'skipped', 'room',
    'capacity', 'restored', 'claude_available', 'codex_available']);
  const marker = findFile(dirs.data, 'stories-sources.enabled');
  assert.ok(marker, 'the owner marker is written');
  assert.equal(fs.readFileSync(marker, 'utf8'), `${TENANT}/${MEMBER}\n`);

  assert.deepEqual(await app.invoke('story_sources_confirm', { ids: [], ...OWNER }),
    { error: 'Still loading your workspace\'s word list. Try again in a moment.' });
  const terms = await app.invoke('story_sources_set_terms', { terms: TERMS, ...OWNER });
  assert.equal(terms.ok.terms_loaded, true);
});

let note;

it('turns the planted session into a note on refresh', async () => {
  const snap = await app.invoke('story_sources_refresh', { prompts: false });
  assert.equal(snap.ok.badge, 1, JSON.stringify(snap));
  note = snap.ok.notes[0];
  assert.equal(note.title, 'Please add retry logic to the upload client');
  assert.equal(note.tool, 'Claude Code');
  assert.equal(note.needs_eye, false);
  assert.match(note.text_hash, /^[0-9a-f]{64}$/);
  assert.deepEqual(await app.invoke('story_text_hash', { title: note.title, body: note.text }), { ok: note.text_hash });
  // A second refresh takes nothing twice.
  assert.equal((await app.invoke('story_sources_refresh', { prompts: false })).ok.badge, 1);
});

it('confirms the read note, hands out its payload and lets it go once sent', async () => {
  const unseen = await app.invoke('story_sources_confirm', { ids: [note.id], ...OWNER });
  assert.deepEqual(unseen.ok.outcome, { confirmed: [], refused: [{ id: note.id, reason: 'unseen', hits: {} }] });

  await app.invoke('story_sources_mark_seen', { ids: [note.id] });
  const read = await app.invoke('story_sources_mark_read', { items: [{ id: note.id, hash: note.text_hash }] });
  assert.deepEqual(read.ok.read, [note.id]);

  const confirmed = await app.invoke('story_sources_confirm', { ids: [note.id], ...OWNER });
  assert.deepEqual(confirmed.ok.outcome, { confirmed: [note.id], refused: [] });
  assert.equal(confirmed.ok.snapshot.notes[0].ticked, true);

  const payload = await pageInvoke('story_sources_upload_payload', { ids: [note.id], ...OWNER });
  assert.deepEqual(payload.ok.refused, []);
  assert.equal(payload.ok.notes.length, 1);
  const item = payload.ok.notes[0];
  assert.deepEqual(Object.keys(item).slice(0, 7),
    ['hash', 'source', 'title', 'body', 'occurred_at', 'redaction_summary', 'previewed_at']);
  assert.equal(item.hash, note.id);
  assert.equal(item.body, note.text);
  assert.equal(item.source, 'desktop_note');

  const other = { tenantId: '01HZZZZZZZZZZZZZZZZZZZZZZ2', memberId: MEMBER };
  assert.deepEqual(await app.invoke('story_sources_mark_uploaded', { ids: [note.id], ...other }),
    { error: 'Another account is signed in now, so nothing was changed.' });
  const done = await app.invoke('story_sources_mark_uploaded', { ids: [note.id], ...OWNER });
  assert.equal(done.ok.badge, 0);
  assert.equal((await app.invoke('story_sources_refresh', { prompts: false })).ok.badge, 0);
});

it('puts a label into the tray and signs out', async () => {
  assert.deepEqual(await app.invoke('set_tray_story_sources', { label: '  2 notes to sort ' }), { ok: null });
  assert.deepEqual(await app.invoke('set_tray_story_sources', { label: null }), { ok: null });
  assert.deepEqual(await app.invoke('story_sources_sign_out', { generation: 2 }), { ok: null });
  assert.equal(findFile(dirs.data, 'stories-sources.enabled'), null);
  assert.deepEqual(await app.invoke('story_sources_mark_seen', { ids: ['x'] }), { error: SIGN_IN_FIRST });
  // An older sign-in cannot come back.
  assert.deepEqual(await app.invoke('story_sources_sign_in', { ...OWNER, ready: true, generation: 1 }),
    { error: 'A newer sign-in is already in place.' });
});
