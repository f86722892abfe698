// The stories board in the real program against the fake service: the
// Library's story tabs, a story that opens, an edit that autosaves, an edit
// made on another device meanwhile (the member chooses a version), and the
// agent setup card drawn from the program's own sidecar status. With
// TOLM_E2E_SHOTS naming a folder, screenshots of both themes go there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';

// The program runs from a copy with its helper beside it, so that it hands
// out a private copy of the helper and the setup card has a real path.
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = process.env.TOLM_BUILD_DIR || path.join(root, 'build');
const tmpRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'tolm-stories-'));
const appDir = path.join(tmpRoot, 'app');
fs.mkdirSync(appDir);
for (const [from, name] of [
  [process.env.TOLM_E2E_BIN || path.join(build, 'desktop', 'tolm-desktop'), 'tolm-desktop'],
  [path.join(build, 'mcp-helper', 'tolm-desktop-mcp'), 'tolm-desktop-mcp'],
]) {
  fs.copyFileSync(from, path.join(appDir, name));
  fs.chmodSync(path.join(appDir, name), 0o755);
}
process.env.TOLM_E2E_BIN = path.join(appDir, 'tolm-desktop');
const { launchSignedIn, makeDirs, waitFor } = await import('./lib/app.mjs');
const { pageHelpers } = await import('./lib/page.mjs');

const BASE = '/api/desktop/v1/stories';
const member = { ...DEFAULT_MEMBER, capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true } };

let svc;
let app;
let st;

const { exec, text, click, type, shot } = pageHelpers(() => app, { shotPrefix: 'stories-' });
const patches = () => svc.requests.filter((r) => r.method === 'PATCH' && r.path === BASE + '/s1/working');

before(async () => {
  const dirs = makeDirs('stories-svc');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc'), member });
  st = svc.model.stories;
  st.add({
    id: 's1',
    title: 'Exports got four times faster',
    provenance: 'a merged pull request',
    body: 'We moved the export off the request path.\n\nCustomers now get their file in seconds.',
    compose: {
      claims: [{ hash: 'c1', text: 'Exports are four times faster' }],
      readiness: { left: [{ kind: 'claims', label: 'Check 1 claim' }], count: '0 of 1 checked' },
      writing_notes: { words: 14, findings: [] },
    },
  });
  st.add({ id: 's2', title: 'Support inbox <b>triage</b>', status: 'Waiting on you', status_tone: 'danger' });
  st.add({ id: 'i1', title: 'A faster onboarding checklist', section: 'ideas', mode: 'idea', provenance: 'three sessions this week' });
  app = await launchSignedIn(svc, { name: 'stories', member, env: { TMPDIR: tmpRoot } });
});

after(async () => {
  await app?.close();
  await svc?.stop();
  fs.rmSync(tmpRoot, { recursive: true, force: true });
});

it('opens the Drafts tab of the Library and a story from its row', async () => {
  await waitFor(() => exec("return typeof stories !== 'undefined' && stories.enabled === true;"), { what: 'Stories on for the member' });
  await click('.nav-item[data-view="library"]');
  await click('#lib-tabs [data-lib-tab="drafts"]');
  await waitFor(() => exec("return document.querySelectorAll('#stories-body .sty-row').length === 2;"), { what: 'the Drafts rows' });
  assert.equal(await text('#stories-body .sty-row[data-id="s2"] .sty-row-title'), 'Support inbox <b>triage</b>', 'titles are text, not markup');
  assert.equal(await exec("return document.querySelector('#lib-tabs [data-lib-tab=\"drafts\"]').getAttribute('aria-selected');"), 'true');
  await shot('board');
  await click('#stories-body .sty-row[data-id="s1"]');
  await waitFor(async () => (await text('#stories-body .sty-title')) === 'Exports got four times faster', { what: 'the story' });
  assert.equal(await text('#stories-body .sty-bar-line'), '0 of 1 checked');
  assert.equal(await exec("return document.querySelector('.sty-approve').disabled;"), true);
  await shot('story');
});

it('autosaves an edit, then offers the choice when another device saved first', async () => {
  await click('#stories-body [data-sty-act="edit"]');
  await waitFor(() => exec("return document.activeElement && document.activeElement.id === 'sty-body';"), { what: 'the editor focused' });
  await type('#sty-body', ' Ops stopped paging on Mondays.');
  await waitFor(() => patches().length === 1, { what: 'the autosave' });
  assert.equal(patches()[0].body.base_version, 1);
  assert.match(patches()[0].body.body, /Ops stopped paging on Mondays\.$/);
  await waitFor(async () => (await text('#sty-status')) === 'Saved · just now', { what: 'the saved line' });

  st.editElsewhere('s1', 'Rewritten on the laptop.');
  await type('#sty-body', ' More.');
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-two');"), { what: 'the two versions marker' });
  assert.equal(await text('#sty-status'), 'Not saved · this changed on another device');
  assert.match(await text('#stories-body .sty-bar-line'), /Choose a version/);
  await shot('conflict');
  await click('#stories-body [data-sty-act="keep-this"]');
  await waitFor(() => patches().length === 3, { what: 'the save of the kept version' });
  assert.equal(patches()[2].body.base_version, 3, 'saved over the other version');
  assert.match(st.get('s1').body, /More\.$/);
  await waitFor(() => exec("return !document.querySelector('#stories-body .sty-conflict');"), { what: 'the conflict closed' });
});

it('the agent setup card reflects the sidecar status the program answers, and its switches act on it', async () => {
  fs.mkdirSync(path.join(app.dirs.config, 'Claude'), { recursive: true });
  const status = (await app.invoke('story_sidecar_status', {})).ok;
  assert.ok(status && typeof status.path === 'string', JSON.stringify(status));
  await exec(
    "const box = document.createElement('div'); box.id = 'e2e-sidecar'; document.getElementById('stories-body').replaceChildren(box); renderSidecarHelp(box); return true;",
  );
  await waitFor(() => exec("return !!document.querySelector('#e2e-sidecar .sdc-agent');"), { what: 'the card' });
  assert.equal(await text('#e2e-sidecar .sdc-agent[data-agent="claude"] .sdc-snippet'), 'claude mcp add --scope user tolm-stories -- ' + status.path);
  assert.equal(await text('#e2e-sidecar .sdc-agent[data-agent="codex"] .sdc-snippet'), '[mcp_servers.tolm-stories]\ncommand = "' + status.path + '"');
  assert.equal(await text('#e2e-sidecar .sdc-agent[data-agent="claude"] .sdc-status'), 'Not yet');
  // The Linux build says "this computer" where the words say "this Mac".
  assert.match(await text('#e2e-sidecar .sdc-lede'), /stays on this computer until/);
  // Without CODEX_HOME the Codex line names the usual file; the Claude line
  // names no Mac program.
  assert.equal(status.codex_config, '~/.codex/config.toml');
  assert.equal(await text('#e2e-sidecar .sdc-agent[data-agent="codex"] .sdc-where'), 'Add this to ~/.codex/config.toml:');
  assert.equal(await text('#e2e-sidecar .sdc-agent[data-agent="claude"] .sdc-where'), 'Run this once in a terminal:');
  await shot('sidecar');

  assert.equal(await text('#e2e-sidecar [data-sidecar-switch="claude_app"]'), 'Add to the Claude app');
  await click('#e2e-sidecar [data-sidecar-switch="claude_app"]');
  await waitFor(async () => (await text('#e2e-sidecar [data-sidecar-switch="claude_app"]')) === 'Remove from the Claude app', { what: 'the switch turned on' });
  assert.equal(await text('#e2e-sidecar .sdc-agent[data-agent="claude_app"] .sdc-status'), '✓ Registered');
  assert.equal(await exec("return document.activeElement && document.activeElement.getAttribute('data-sidecar-switch');"), 'claude_app');
  const config = JSON.parse(fs.readFileSync(path.join(app.dirs.config, 'Claude', 'claude_desktop_config.json'), 'utf8'));
  assert.equal(config.mcpServers['tolm-stories'].command, status.path);
});

it('tells a new story from the form and opens its interview', async () => {
  await exec("storiesOpen('drafts'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#stories-body [data-sty-act=\"new\"]');"), { what: 'the Drafts list' });
  await click('#stories-body [data-sty-act="new"]');
  await waitFor(() => exec("return document.activeElement && document.activeElement.id === 'sty-new-title';"), { what: 'the title field focused' });
  await type('#sty-new-title', 'Onboarding in one afternoon');
  await click('#stories-body [data-sty-form="new"] button[type="submit"]');
  await waitFor(async () => (await text('#stories-body .sty-question')) === 'What changed for the people who use it?', { what: 'the interview' });
  assert.equal(await text('#stories-body .sty-step'), '1 of 1');
  await shot('interview');
});
