// Story sources through the real program with what the member and others
// wrote: note titles and texts, held seeds and service messages holding
// markup are shown as text and run nothing; a member switch sends nothing
// of the last member's notes; a reloaded page still moves the native store
// to the member who signs in next; only a consent record that says so
// withdraws, and the member's own Switch off clears the notes on disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { storySourcesReady, typeSeedIntoInbox } from './lib/story-sources.mjs';
import { startFakeService, DEFAULT_MEMBER } from './fake-service.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const helper = path.join(process.env.TOLM_BUILD_DIR || path.join(root, 'build'), 'mcp-helper', 'tolm-desktop-mcp');
const TOKEN = 'ghp_' + 'a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8';
const TENANT = '01HZZZZZZZZZZZZZZZZZZZZZZ0';
const MEMBER_A = '01HZZZZZZZZZZZZZZZZZZZZZZA';
const MEMBER_B = '01HZZZZZZZZZZZZZZZZZZZZZZB';
const MEMBER_C = '01HZZZZZZZZZZZZZZZZZZZZZZC';
const CONSENT = '/api/desktop/v1/stories/consent';
const IMG = '<img src=x onerror="window.__hit=1">';
const SCRIPT = '<script>window.__hit=2</script>';
const LINK = '<a href="javascript:window.__hit=3">here</a>';
let svc;
let app;
let dirs;

const exec = (s, a) => app.exec(s, a || []);
const memberRecord = (id, caps = {}) => ({
  ...DEFAULT_MEMBER,
  id,
  tenant_id: TENANT,
  capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true, story_sources: true, ...caps },
});
const marker = () => {
  try {
    return fs.readFileSync(path.join(dirs.data, 'app.tolm.desktop', 'stories-sources.enabled'), 'utf8').trim();
  } catch {
    return null;
  }
};
const notesDir = (member) => findDir(dirs.data, ['work-notes', TENANT, member]);

function findDir(root, tail) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const p = path.join(root, entry.name);
    if (p.endsWith(path.join(...tail))) return p;
    const found = findDir(p, tail);
    if (found) return found;
  }
  return null;
}

// Every command the page sends from now on, with its arguments as JSON.
async function recordCommands() {
  await exec(`window.__cmds = [];
    if (!window.__realInvoke) window.__realInvoke = invoke;
    invoke = (cmd, args) => { window.__cmds.push(cmd + ' ' + JSON.stringify(args || {})); return window.__realInvoke(cmd, args); };
    return true;`);
}

async function switchTo(record) {
  svc.members.set(app.token, record);
  await app.execAsync('const done = arguments[arguments.length - 1]; Promise.resolve(refreshMe()).then(() => done(true), () => done(false));');
  await waitFor(() => exec('return !!storiesSrc().owner && storiesSrc().owner.memberId === arguments[0]', [record.id]), { what: 'the page bound to ' + record.id, timeout: 30000 });
}

function saveSeed(title, what) {
  return typeSeedIntoInbox(app, exec, title, what, 'So the next one is easy.');
}

// Claude Code and Codex stand-ins that log every run: a version probe is
// how the program finds them; anything else is the agent acting.
function plantAgents() {
  const bin = path.join(dirs.home, '.local', 'bin');
  fs.mkdirSync(bin, { recursive: true });
  for (const [name, version] of [['claude', '2.0.0 (Claude Code)'], ['codex', 'codex-cli 0.50.0']]) {
    const log = path.join(dirs.base, name + '.log');
    fs.writeFileSync(path.join(bin, name), `#!/bin/sh\necho "$*" >> '${log}'\nif [ "$1" = "--version" ]; then echo '${version}'; exit 0; fi\necho '{}'\n`, { mode: 0o755 });
  }
}
const agentRuns = () =>
  ['claude', 'codex'].flatMap((name) => {
    try {
      return fs.readFileSync(path.join(dirs.base, name + '.log'), 'utf8').split('\n').filter((l) => l && l !== '--version').map((l) => name + ' ' + l);
    } catch {
      return [];
    }
  });

before(async () => {
  dirs = makeDirs('inbox-owners');
  plantAgents();
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  app = await launchSignedIn(svc, { name: 'inbox-owners', member: memberRecord(MEMBER_A), dirs });
  await storySourcesReady(exec);
  await exec("storiesOpen('sources'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-src')"), { what: 'Story sources' });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

it('a seed an agent saves with a token shows it taken out, and the clear token goes nowhere', async () => {
  const transport = new StdioClientTransport({
    command: helper, args: [], cwd: dirs.home,
    env: { HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CONFIG_HOME: dirs.config, PATH: '/usr/bin:/bin' }, stderr: 'pipe',
  });
  const client = new Client({ name: 'e2e-agent', version: '1.0.0' });
  await client.connect(transport);
  try {
    const r = await client.callTool({ name: 'save_story_seed', arguments: { title: 'Deploy keys rotated', what_happened: 'Claude rotated the deploy token ' + TOKEN + ' and moved it to the vault.', why_it_mattered: 'Nobody can push with the old one.' } });
    assert.notEqual(r.isError, true, JSON.stringify(r));
  } finally {
    await client.close();
  }
  await recordCommands();
  await app.execAsync('const done = arguments[arguments.length - 1]; storiesSourcesScan().then(() => { storiesInboxRender(); done(true); }, () => done(false));');
  const id = await waitFor(() => exec("const n = storiesMacNotes().find((x) => x.title === 'Deploy keys rotated'); return n ? n.id : null;"), { what: 'the seed in the inbox' });
  const row = await exec("return document.querySelector('.sty-src-row[data-id=\"' + arguments[0] + '\"]').textContent", [id]);
  assert.ok(row.includes('Took out 1 key'), row);
  await waitFor(() => exec("return stories.trayLabel === 'Story sources · 1 to sort'"), { what: 'the tray row' });
  await exec("document.querySelector('[data-src-open=\"' + arguments[0] + '\"]').click(); return true;", [id]);
  await waitFor(() => exec('return storiesReadAsIs(storiesNoteById(arguments[0]))', [id]), { what: 'the note read in the drawer', timeout: 20000 });
  assert.ok((await exec("return (document.querySelector('.sty-src-drawer') || document.body).textContent")).includes('‹redacted›'));
  await exec("document.querySelector('[data-act=\"src-drawer-send\"]').click(); return true;");
  await waitFor(() => exec("const b = document.querySelector('[data-act=\"src-confirm-send\"]'); return b && !b.disabled"), { what: 'Send enabled in the sheet' });
  await exec("document.querySelector('[data-act=\"src-confirm-send\"]').click(); return true;");
  await waitFor(() => svc.model.inbox.uploaded.has(id), { what: 'the upload', timeout: 30000 });
  assert.ok(svc.model.inbox.uploaded.get(id).body.includes('‹redacted›'));
  const everywhere = [
    JSON.stringify(svc.requests.map((r) => [r.path, r.body])),
    app.log(),
    await exec('return JSON.stringify(Object.assign({}, localStorage)) + JSON.stringify(Object.assign({}, sessionStorage))'),
    JSON.stringify(await exec('return window.__cmds')),
  ];
  for (const place of everywhere) assert.ok(!place.includes(TOKEN.slice(4)), 'the clear token leaked');
});

it('titles, texts, held seeds and service messages holding markup show as text and run nothing', async () => {
  svc.model.inbox.held.push({
    id: 'sig-1',
    title: 'Held ' + IMG + ' seed',
    body: 'What happened: ' + SCRIPT + ' and ' + LINK,
    via: 'claude',
    received_at: '2026-12-17T09:00:00Z',
  });
  await app.execAsync('const done = arguments[arguments.length - 1]; storiesLoadHeld().then(() => { storiesInboxRender(); done(true); }, () => done(false));');
  await recordCommands();
  const title = 'Queue ' + IMG + ' fix';
  const id = await saveSeed(title, 'Moved it ' + SCRIPT + ' see ' + LINK);
  await waitFor(() => exec("return !!document.querySelector('.sty-src-row[data-id=\"held-sig-1\"]')"), { what: 'the held seed row' });
  const list = await exec("const b = document.getElementById('stories-body'); return { text: b.textContent, imgs: b.querySelectorAll('img[src=\"x\"]').length, scripts: b.querySelectorAll('script').length, js: b.querySelectorAll('a[href^=\"javascript\"]').length };");
  assert.ok(list.text.includes(title), 'the title reads as written');
  assert.ok(list.text.includes('Held ' + IMG + ' seed'));
  assert.deepEqual([list.imgs, list.scripts, list.js], [0, 0, 0]);

  for (const open of [id, 'held-sig-1']) {
    await exec("document.querySelector('[data-src-open=\"' + arguments[0] + '\"]').click(); return true;", [open]);
    await waitFor(() => exec('return storiesInbox().drawer === arguments[0]', [open]), { what: 'the drawer for ' + open });
    await sleep(500);
    const drawer = await exec("const d = document.querySelector('.sty-src-drawer') || document.getElementById('stories-body'); return { text: d.textContent, bad: d.querySelectorAll('img[src=\"x\"], script, a[href^=\"javascript\"]').length };");
    assert.ok(drawer.text.includes(SCRIPT), 'the script tag shows as text in the drawer');
    assert.equal(drawer.bad, 0);
  }

  // The service's own refusal, in its words and as text.
  svc.script('PUT ' + CONSENT, { status: 409, body: { message: 'Read it again ' + IMG }, times: 1 });
  await app.execAsync("const done = arguments[arguments.length - 1]; storiesSourcesConsent('PUT', { version: 3 }).then(() => done(true), () => done(false));");
  await waitFor(() => exec("const n = document.querySelector('.sty-src-notice'); return n && n.textContent.includes('Read it again')"), { what: 'the service message' });
  assert.equal(await exec("return document.querySelectorAll('#stories-body img[src=\"x\"]').length"), 0);
  await sleep(500);
  assert.equal(await exec('return window.__hit === undefined'), true, 'nothing the content carried ran');
  const odd = await exec("return window.__cmds.filter((c) => !/^(story_sources_|story_text_hash|set_tray_|set_meeting_reminders|get_setting|set_setting)/.test(c))");
  assert.deepEqual(odd, [], 'no command came from the content');
});

it('no coding agent runs without a press: refreshes, timers, events and an unanswered question run none', async () => {
  await waitFor(() => exec('const s = storiesSrc().snap; return !!s && (s.claude_available === true || s.codex_available === true)'), { what: 'the agents found', timeout: 30000 });
  for (let i = 0; i < 3; i++) {
    await app.execAsync('const done = arguments[arguments.length - 1]; storiesSourcesScan().then(() => done(true), () => done(false));');
    await exec("storiesAgentsReady(); storiesInbox().group = (storiesInbox().group === 'theme' ? 'day' : 'theme'); storiesInboxRender(); return true;");
    await sleep(1000);
  }
  // Open a card in the drawer and ask to write it up: the question waits.
  const id = await exec('return storiesMacNotes()[0].id');
  await exec("document.querySelector('[data-src-open=\"' + arguments[0] + '\"]').click(); return true;", [id]);
  await waitFor(() => exec('return storiesInbox().drawer === arguments[0]', [id]), { what: 'the drawer' });
  const ask = await exec("const b = document.querySelector('[data-act^=\"src-writeup\"]'); if (b) b.click(); return !!b;");
  await sleep(2000);
  assert.deepEqual(agentRuns(), [], 'only version probes ran' + (ask ? ', the write-up question unanswered' : ''));
  await exec("storiesInbox().drawer = null; storiesInbox().writeupAsk = null; storiesInboxRender(); return true;");
});

it('a member switch sends nothing of the last member’s notes, and their store keeps its notes', async () => {
  const idsA = await exec('return storiesMacNotes().map((n) => n.id)');
  assert.ok(idsA.length >= 1);
  const dirA = notesDir(MEMBER_A);
  assert.ok(dirA, 'member A has a notes folder');
  const notesA = fs.readFileSync(path.join(dirA, 'notes.json'), 'utf8');
  // Rows queued as seen just before the switch.
  await exec("storiesMarkSeen(storiesMacNotes().map((n) => n.id)); return true;");
  await recordCommands();
  await switchTo(memberRecord(MEMBER_B));
  await sleep(1500);
  const sent = await exec('return window.__cmds');
  const leaked = sent.filter((c) => !c.startsWith('story_sources_sign_in') && idsA.some((id) => c.includes(id)));
  assert.deepEqual(leaked, [], 'no command carries member A’s note ids');
  assert.equal(marker(), TENANT + '/' + MEMBER_B);
  assert.deepEqual(await exec('return storiesMacNotes().map((n) => n.id)'), []);
  assert.equal(fs.readFileSync(path.join(dirA, 'notes.json'), 'utf8'), notesA, 'member A’s notes are untouched');
});

it('after a page reload, the next member’s sign-in still moves the native store', async () => {
  svc.members.set(app.token, memberRecord(MEMBER_C));
  await exec('location.reload(); return true;');
  await waitFor(() => exec("return document.readyState === 'complete' && typeof storiesSrc === 'function' && !!storiesSrc().owner && storiesSrc().owner.memberId === arguments[0]", [MEMBER_C]).catch(() => false), {
    what: 'the reloaded page bound to member C',
    timeout: 60000,
  });
  await waitFor(() => marker() === TENANT + '/' + MEMBER_C, { what: 'the owner marker naming member C', timeout: 30000 });
  await waitFor(() => exec('return !!storiesSrc().snap && storiesSrc().snap.signed_in === true'), { what: 'the native store signed in for C' });
});

it('a consent answer that is empty or says nothing withdraws nothing; Switch off clears the notes on disk', async () => {
  await exec("storiesOpen('sources'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-src') && storiesSrc().snap && storiesSrc().snap.terms_loaded === true"), { what: 'Story sources for C', timeout: 30000 });
  const id = await saveSeed('Kept through a bad answer', 'Nothing should delete this.');
  const dirC = notesDir(MEMBER_C);
  assert.ok(dirC);
  for (const body of [undefined, {}, { ready: false }]) {
    svc.script('GET ' + CONSENT, { status: 200, body, times: 1 });
    await switchTo(memberRecord(MEMBER_C, { story_sources: false }));
    await sleep(1500);
    assert.ok(fs.existsSync(path.join(dirC, 'notes.json')), 'the notes file stays for ' + JSON.stringify(body));
    assert.ok(JSON.parse(fs.readFileSync(path.join(dirC, 'notes.json'), 'utf8')) && fs.readFileSync(path.join(dirC, 'notes.json'), 'utf8').includes(id));
  }
  svc.unscript('GET ' + CONSENT);

  await switchTo(memberRecord(MEMBER_C));
  await exec("storiesOpen('sources'); return true;");
  await waitFor(() => exec('return storiesSrc().ready === true'), { what: 'notes from this computer on again' });
  await app.execAsync("const done = arguments[arguments.length - 1]; storiesSourcesConsent('DELETE').then((v) => done(v), () => done(false));");
  await waitFor(() => exec("return storiesSrc().notice === 'Notes from this Mac are off. Anything not sent was deleted.'"), { what: 'the switch-off notice' });
  assert.equal(marker(), null, 'the owner marker is gone');
  assert.ok(!notesDir(MEMBER_C) || !fs.existsSync(path.join(notesDir(MEMBER_C), 'notes.json')) || !fs.readFileSync(path.join(notesDir(MEMBER_C), 'notes.json'), 'utf8').includes(id), 'the notes are gone');
  assert.equal(findDir(dirs.data, ['story-seeds', TENANT, MEMBER_C]), null, 'the seed queue is gone');
});
