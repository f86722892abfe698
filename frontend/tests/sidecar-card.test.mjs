import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, page, settle, until } from './harness.mjs';

const base = {
  path: '/home/ana/.local/share/app.tolm.desktop/bin/tolm-desktop-mcp',
  claude: 'registered',
  codex: 'missing',
  claude_command: 'missing',
  codex_command: 'missing',
  hook: 'off',
  codex_instructions: 'off',
  claude_app: 'missing',
  claude_app_present: true,
};

async function card(status, { hookOff = false, handlers = {} } = {}) {
  let current = status;
  const bridge = fakeBridge({ story_sidecar_status: () => current, ...handlers });
  const p = await loadPage({ bridge });
  const box = p.doc.createElement('div');
  if (hookOff) box.setAttribute('data-hook-off', 'true');
  p.doc.body.append(box);
  p.win.__box = box;
  await page(p.win, 'renderSidecarHelp(window.__box)');
  return { ...p, box, bridge, setStatus: (s) => (current = s) };
}

const block = (box, agent) => box.querySelector('.sdc-agent[data-agent="' + agent + '"]');
const rowText = (el) => Array.from(el.querySelectorAll('.sdc-command p'), (p) => p.textContent);
const buttons = (el) => Array.from(el.querySelectorAll('.sdc-command button'), (b) => b.textContent);

test('snippets quote odd paths for the shell and for TOML', async () => {
  const { win } = await loadPage({});
  const cases = [
    ['/usr/bin/tolm-desktop-mcp', 'claude mcp add --scope user tolm-stories -- /usr/bin/tolm-desktop-mcp', '[mcp_servers.tolm-stories]\ncommand = "/usr/bin/tolm-desktop-mcp"'],
    ['/home/ana/My Apps/helper', "claude mcp add --scope user tolm-stories -- '/home/ana/My Apps/helper'", '[mcp_servers.tolm-stories]\ncommand = "/home/ana/My Apps/helper"'],
    ["/x/it's/h", "claude mcp add --scope user tolm-stories -- '/x/it'\\''s/h'", '[mcp_servers.tolm-stories]\ncommand = "/x/it\'s/h"'],
    ['/x/a"b\\c\t\u0001\u007f', null, '[mcp_servers.tolm-stories]\ncommand = "/x/a\\"b\\\\c\\t\\u0001\\u007f"'],
  ];
  for (const [path, claude, codex] of cases) {
    win.__p = path;
    if (claude) assert.equal(page(win, 'sidecarClaudeSnippet(window.__p)'), claude);
    assert.equal(page(win, 'sidecarCodexSnippet(window.__p)'), codex);
  }
  assert.equal(page(win, "sidecarShellQuote('')"), "''");
  assert.equal(page(win, "sidecarShellQuote('$(rm -rf ~)')"), "'$(rm -rf ~)'");
});

test('without the bridge or a helper path the card says where it is set up', async () => {
  const { win, doc } = await loadPage({});
  const box = doc.createElement('div');
  doc.body.append(box);
  win.__box = box;
  await page(win, 'renderSidecarHelp(window.__box)');
  assert.equal(box.querySelector('.sdc-title').textContent, 'Let your coding agent save story seeds');
  assert.equal(box.querySelector('.sdc-where').textContent, 'This is set up from Tolm for Mac.');
  const { box: noPath } = await card({ ...base, path: null });
  assert.equal(noPath.querySelector('.sdc-where').textContent, 'This build of Tolm doesn’t include the story-seed helper. Install the latest Tolm for Mac to set it up.');
  assert.equal(noPath.querySelector('.sdc-agent'), null);
});

test('agent blocks follow each registration and switch state', async () => {
  const cases = [
    {
      what: 'registered with the hook off: command row and the off switch',
      status: { ...base },
      claude: { badge: '✓ Registered', rows: 2, buttons: ['Add /story-seed', 'Turn on'] },
    },
    { what: 'missing with the hook off: no rows', status: { ...base, claude: 'missing' }, claude: { badge: 'Not yet', rows: 0, buttons: [] } },
    { what: 'missing with the hook left on: the switch still shows', status: { ...base, claude: 'missing', hook: 'on' }, claude: { badge: 'Not yet', rows: 1, buttons: ['Stop asking'] } },
    {
      what: 'elsewhere: the amber badge and the extra line',
      status: { ...base, claude: 'elsewhere' },
      claude: { badge: 'Registered to another copy of Tolm', rows: 0, buttons: [], extra: 'Set it up again with the line below to point it at this copy.' },
    },
    {
      what: 'an added command and the no-permission hook',
      status: { ...base, claude_command: 'added', hook: 'no_permission' },
      claude: { badge: '✓ Registered', rows: 2, buttons: ['Stop asking'] },
    },
  ];
  for (const c of cases) {
    const { box } = await card(c.status);
    const b = block(box, 'claude');
    assert.equal(b.querySelector('.sdc-status').textContent, c.claude.badge, c.what);
    assert.equal(b.querySelectorAll('.sdc-command').length, c.claude.rows, c.what);
    assert.deepEqual(buttons(b), c.claude.buttons, c.what);
    if (c.claude.extra) assert.equal(b.querySelectorAll('.sdc-where')[1].textContent, c.claude.extra);
  }
});

test('an unknown switch state reads as off; a status without claude_app_present shows no Claude app block', async () => {
  const { box } = await card({ ...base, codex: 'registered', codex_instructions: 'sideways', claude_app_present: undefined });
  assert.deepEqual(buttons(block(box, 'codex')), ['Add /prompts:story-seed', 'Add to Codex instructions']);
  assert.equal(block(box, 'claude_app'), null);
  const { box: absent } = await card({ ...base, claude_app_present: false });
  assert.equal(block(absent, 'claude_app').querySelector('.sdc-where').textContent, 'Install the Claude app to save story seeds from its chats and Projects.');
});

test('the workspace switched the ask off: left-behind text with Take it out, or the plain line', async () => {
  const { box, bridge } = await card({ ...base, hook: 'elsewhere' }, { hookOff: true, handlers: { story_sidecar_set: () => ({}) } });
  const b = block(box, 'claude');
  assert.deepEqual(rowText(b).slice(-1), [
    'Your workspace has switched off asking at pull-request time, but Tolm couldn’t take it out of Claude Code’s settings. It stays silent; take it out here.',
  ]);
  b.querySelector('[data-sidecar-switch]').click();
  await settle(20);
  assert.deepEqual({ ...bridge.calls.find((c) => c.cmd === 'story_sidecar_set').args }, { feature: 'hook', on: false });
  const { box: off } = await card({ ...base }, { hookOff: true });
  assert.deepEqual(rowText(block(off, 'claude')).slice(-1), ['Your workspace has switched off asking at pull-request time. You can still save seeds yourself.']);
  assert.equal(block(off, 'claude').querySelector('[data-sidecar-switch]'), null);
});

test('a switch redraws the card, keeps focus on that feature and announces it; a failure shows the command words', async () => {
  let fail = false;
  const { box, doc, bridge, setStatus } = await card({ ...base, codex: 'registered' }, {
    handlers: {
      story_sidecar_set: () => {
        if (fail) throw 'Codex’s AGENTS.md is read-only.';
        setStatus({ ...base, codex: 'registered', codex_instructions: 'on' });
        return {};
      },
      story_sidecar_add_command: () => {
        throw 'You already have a /story-seed command of your own, so it was left as it is.';
      },
    },
  });
  box.querySelector('[data-sidecar-switch="codex_instructions"]').click();
  await settle(100);
  assert.deepEqual(bridge.calls.filter((c) => c.cmd === 'story_sidecar_set').map((c) => ({ ...c.args })), [{ feature: 'codex_instructions', on: true }]);
  const again = box.querySelector('[data-sidecar-switch="codex_instructions"]');
  assert.equal(again.textContent, 'Remove from Codex instructions');
  assert.equal(doc.activeElement, again);
  await until(() => doc.getElementById('sdc-live').textContent === 'The Codex instructions is on.', { what: 'the announcement' });

  fail = true;
  again.click();
  await settle(20);
  assert.equal(block(box, 'codex').querySelector('.sdc-alert').textContent, 'Codex’s AGENTS.md is read-only.');
  box.querySelector('[data-sidecar-add="claude"]').click();
  await settle(20);
  assert.equal(block(box, 'claude').querySelector('.sdc-alert').textContent, 'You already have a /story-seed command of your own, so it was left as it is.');
});

test('the Codex line names the config file the status read, and the usual one when it does not say', async () => {
  const cases = [
    [{ ...base, codex_config: '~/work/codex/config.toml' }, 'Add this to ~/work/codex/config.toml:'],
    [{ ...base, codex_config: '/srv/agents/codex/config.toml' }, 'Add this to /srv/agents/codex/config.toml:'],
    [{ ...base, codex_config: '~/.codex/config.toml' }, 'Add this to ~/.codex/config.toml:'],
    [{ ...base }, 'Add this to ~/.codex/config.toml:'],
    [{ ...base, codex_config: '' }, 'Add this to ~/.codex/config.toml:'],
    [{ ...base, codex_config: 7 }, 'Add this to ~/.codex/config.toml:'],
    [{ ...base, codex_config: '<img src=x onerror=alert(1)>/config.toml' }, 'Add this to <img src=x onerror=alert(1)>/config.toml:'],
  ];
  for (const [status, want] of cases) {
    const { box } = await card(status);
    const codex = block(box, 'codex');
    assert.equal(codex.querySelector('.sdc-where').textContent, want);
    assert.equal(codex.querySelector('img'), null);
  }
});

test('on Linux the Claude line says a terminal, not the Mac’s Terminal', async () => {
  const { box, win } = await card({ ...base });
  page(win, "TolmPlatformCopy.install('linux', document, { hotkey: true })");
  await settle();
  assert.equal(block(box, 'claude').querySelector('.sdc-where').textContent, 'Run this once in a terminal:');
});

test('a Re-check answered after a switch changed never draws the switch back as it was', async () => {
  let hold = null;
  let current = { ...base, codex: 'registered' };
  const { box } = await card(current, {
    handlers: {
      story_sidecar_status: () => (hold ? hold.p : current),
      story_sidecar_set: () => {
        current = { ...base, codex: 'registered', codex_instructions: 'on' };
        return {};
      },
    },
  });
  let release;
  hold = { p: new Promise((r) => (release = r)) };
  box.querySelector('[data-sidecar-recheck]').click();
  await settle(20);
  const before = { ...current };
  hold = null;
  box.querySelector('[data-sidecar-switch="codex_instructions"]').click();
  await settle(50);
  assert.equal(box.querySelector('[data-sidecar-switch="codex_instructions"]').textContent, 'Remove from Codex instructions');
  release(before);
  await settle(50);
  assert.equal(box.querySelector('[data-sidecar-switch="codex_instructions"]').textContent, 'Remove from Codex instructions', 'the older status is dropped');
  assert.equal(box.hasAttribute('aria-busy'), false);
});
