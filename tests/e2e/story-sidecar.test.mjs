// The coding-agent sidecar through the real program: run from a copy under
// its temporary folder, it hands out a private copy of the helper; the hook
// it writes runs the real helper as Claude Code would, and the Claude app
// entry it writes starts the helper for a real MCP client.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = process.env.TOLM_BUILD_DIR || path.join(root, 'build');
const builtHelper = path.join(build, 'mcp-helper', 'tolm-desktop-mcp');
const builtProgram = process.env.TOLM_E2E_BIN || path.join(build, 'desktop', 'tolm-desktop');

// The program and its helper copied into a temporary folder, which becomes
// the program's TMPDIR: the helper there would not outlive a reboot.
const tmpRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'tolm-sidecar-'));
const appDir = path.join(tmpRoot, 'app');
fs.mkdirSync(appDir);
fs.copyFileSync(builtProgram, path.join(appDir, 'tolm-desktop'));
fs.copyFileSync(builtHelper, path.join(appDir, 'tolm-desktop-mcp'));
fs.chmodSync(path.join(appDir, 'tolm-desktop'), 0o755);
fs.chmodSync(path.join(appDir, 'tolm-desktop-mcp'), 0o755);
process.env.TOLM_E2E_BIN = path.join(appDir, 'tolm-desktop');
const { launchApp, waitFor } = await import('./lib/app.mjs');

let app;
let privateCopy;
const env = { TMPDIR: tmpRoot };

before(async () => {
  app = await launchApp({ name: 'sidecar', env });
  privateCopy = path.join(app.dirs.data, 'app.tolm.desktop', 'bin', 'tolm-desktop-mcp');
});
after(async () => {
  await app?.close();
  fs.rmSync(tmpRoot, { recursive: true, force: true });
});

const mode = (p) => fs.statSync(p).mode & 0o777;

function runHook(command) {
  const input = JSON.stringify({
    session_id: 's', transcript_path: path.join(app.dirs.home, 'none.jsonl'), cwd: app.dirs.home,
    hook_event_name: 'Stop', stop_hook_active: false,
  });
  return spawnSync('/bin/sh', ['-c', command], {
    input, encoding: 'utf8', timeout: 20000,
    env: { HOME: app.dirs.home, XDG_DATA_HOME: app.dirs.data, PATH: '/usr/bin:/bin' },
  });
}

it('hands out a private copy of the helper', async () => {
  const status = await app.invoke('story_sidecar_status', {});
  assert.equal(status.ok.path, privateCopy);
  assert.equal(status.ok.server_name, 'tolm-stories');
  assert.equal(mode(privateCopy), 0o700);
  assert.equal(mode(path.dirname(privateCopy)), 0o700);
  assert.ok(fs.readFileSync(privateCopy).equals(fs.readFileSync(builtHelper)));
});

it('refuses unknown switches and agents', async () => {
  assert.deepEqual(await app.invoke('story_sidecar_set', { feature: 'Hook', on: true }),
    { error: 'Unknown setting.' });
  assert.deepEqual(await app.invoke('story_sidecar_add_command', { agent: 'Claude' }),
    { error: 'Unknown coding agent.' });
  assert.deepEqual(await app.invoke('story_weekly_notify', { body: ' \n ' }),
    { error: "That reminder can't be shown." });
  assert.deepEqual(await app.invoke('set_tray_stories', { enabled: true }), { ok: null });
});

it('starts the helper from the Claude app entry for a real MCP client', async () => {
  fs.mkdirSync(path.join(app.dirs.config, 'Claude'), { recursive: true });
  const on = await app.invoke('story_sidecar_set', { feature: 'claude_app', on: true });
  assert.equal(on.ok?.claude_app, 'registered', JSON.stringify(on));
  const config = JSON.parse(fs.readFileSync(
    path.join(app.dirs.config, 'Claude', 'claude_desktop_config.json'), 'utf8'));
  const entry = config.mcpServers['tolm-stories'];
  assert.deepEqual(entry, { args: ['--agent', 'claude-desktop'], command: privateCopy });
  const transport = new StdioClientTransport({
    command: entry.command, args: entry.args, cwd: app.dirs.home,
    env: { HOME: app.dirs.home, XDG_DATA_HOME: app.dirs.data, PATH: '/usr/bin:/bin' }, stderr: 'pipe',
  });
  const client = new Client({ name: 'claude-desktop-test', version: '1.0.0' });
  await client.connect(transport);
  try {
    const { tools } = await client.listTools();
    assert.ok(tools.some((t) => t.name === 'save_story_seed'));
  } finally {
    await client.close();
  }
});

it('writes a hook that runs the helper in silence, also once it is gone', async () => {
  const on = await app.invoke('story_sidecar_set', { feature: 'hook', on: true });
  assert.equal(on.ok?.hook, 'on', JSON.stringify(on));
  const settings = JSON.parse(fs.readFileSync(path.join(app.dirs.home, '.claude', 'settings.json'), 'utf8'));
  assert.deepEqual(settings.permissions.allow, ['mcp__tolm-stories__save_story_seed']);
  const command = settings.hooks.Stop[0].hooks[0].command;
  assert.ok(command.includes(`"${privateCopy}" hook stop`));
  let ran = runHook(command);
  assert.equal(ran.status, 0, ran.stderr);
  assert.equal(ran.stdout, '');
  const saved = fs.readFileSync(privateCopy);
  fs.rmSync(privateCopy);
  ran = runHook(command);
  assert.equal(ran.status, 0, ran.stderr);
  assert.equal(ran.stdout, '');
  assert.equal(ran.stderr, '');
  fs.writeFileSync(privateCopy, saved, { mode: 0o700 });
  const off = await app.invoke('story_sidecar_set', { feature: 'hook', on: false });
  assert.equal(off.ok?.hook, 'off');
  assert.equal(fs.readFileSync(path.join(app.dirs.home, '.claude', 'settings.json'), 'utf8'), '{}');
});

it('keeps an equal copy on the next run, and reports none when bin is a link', async () => {
  const before = fs.statSync(privateCopy);
  const dirs = app.dirs;
  await app.close();
  app = await launchApp({ name: 'sidecar', env, dirs });
  let status = await app.invoke('story_sidecar_status', {});
  assert.equal(status.ok.path, privateCopy);
  const again = fs.statSync(privateCopy);
  assert.equal(again.ino, before.ino);
  assert.equal(again.mtimeMs, before.mtimeMs);

  await app.close();
  const bin = path.dirname(privateCopy);
  fs.rmSync(bin, { recursive: true });
  fs.mkdirSync(path.join(dirs.base, 'elsewhere'));
  fs.symlinkSync(path.join(dirs.base, 'elsewhere'), bin);
  app = await launchApp({ name: 'sidecar', env, dirs });
  status = await app.invoke('story_sidecar_status', {});
  assert.equal(status.ok.path, null);
  assert.match(app.log(), /\[tolm\] could not copy the story-seed helper out of the AppImage: the helper's folder is not a plain directory\n/);
  assert.deepEqual(fs.readdirSync(path.join(dirs.base, 'elsewhere')), []);
});

// The card names the Codex file the status reads: a member who follows it
// edits the file Codex reads, and the badge turns.
it('with CODEX_HOME the card names that config.toml, and following it registers Codex', async () => {
  const dirs = app.dirs;
  // The run before left the helper's folder a link; a plain one again lets
  // the program hand out its copy.
  const bin = path.dirname(privateCopy);
  if (fs.lstatSync(bin, { throwIfNoEntry: false })?.isSymbolicLink()) fs.unlinkSync(bin);
  const cases = [
    [path.join(dirs.home, 'agents', 'codex'), '~/agents/codex/config.toml'],
    [path.join(dirs.base, 'codex-elsewhere'), path.join(dirs.base, 'codex-elsewhere', 'config.toml')],
  ];
  for (const [codexHome, shown] of cases) {
    await app.close();
    fs.mkdirSync(codexHome, { recursive: true });
    app = await launchApp({ name: 'sidecar', env: { ...env, CODEX_HOME: codexHome }, dirs });
    const status = (await app.invoke('story_sidecar_status', {})).ok;
    assert.equal(status.codex_config, shown);
    await app.exec("const box = document.createElement('div'); box.id = 'e2e-sidecar'; document.body.replaceChildren(box); renderSidecarHelp(box); return true;");
    const line = () => app.exec("const el = document.querySelector('#e2e-sidecar .sdc-agent[data-agent=\"codex\"] .sdc-where'); return el ? el.textContent : null;");
    const badge = () => app.exec("const el = document.querySelector('#e2e-sidecar .sdc-agent[data-agent=\"codex\"] .sdc-status'); return el ? el.textContent : null;");
    await waitFor(async () => (await line()) === 'Add this to ' + shown + ':', { what: 'the Codex line naming ' + shown });
    assert.equal(await badge(), 'Not yet');
    assert.equal(typeof status.path, 'string');
    {
      const snippet = await app.exec("return document.querySelector('#e2e-sidecar .sdc-agent[data-agent=\"codex\"] .sdc-snippet').textContent;");
      fs.writeFileSync(path.join(codexHome, 'config.toml'), snippet + '\n');
      await app.exec("document.querySelector('#e2e-sidecar [data-sidecar-recheck]').click(); return true;");
      await waitFor(async () => (await badge()) === '✓ Registered', { what: 'Codex registered after following the card' });
    }
  }
});
