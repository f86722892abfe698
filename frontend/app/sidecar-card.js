'use strict';
// The agent setup card of Story sources: whether Claude Code, Codex and the
// Claude app run this program's story-seed helper, the one-line setup for
// each with the helper's real path, and the program's own switches. It only
// reads the native status and acts on a tap; registering with an agent is
// the member's own step in a terminal. Self-contained: every name here
// begins with sidecar, SIDECAR_ or renderSidecarHelp.

const SIDECAR_SERVER_NAME = 'tolm-stories';
const SIDECAR_STATUS_COPY = { registered: 'sidecar.status.registered', elsewhere: 'sidecar.status.elsewhere', missing: 'sidecar.status.missing' };
const SIDECAR_COMMAND_NAME = { claude: '/story-seed', codex: '/prompts:story-seed' };
const SIDECAR_SWITCH_STATES = {
  hook: ['on', 'elsewhere', 'no_permission', 'off'],
  codex_instructions: ['on', 'elsewhere', 'off'],
  claude_app: ['registered', 'elsewhere', 'missing'],
};
const SIDECAR_SWITCH_NAME = { hook: 'Asking at pull-request time', codex_instructions: 'The Codex instructions', claude_app: 'Tolm in the Claude app' };
const SIDECAR_ON_STATES = ['on', 'registered', 'no_permission'];

function sidecarT(key, vars) {
  if (typeof storiesT === 'function') return storiesT(key, vars);
  const map = typeof TOLM_STORIES_COPY !== 'undefined' && TOLM_STORIES_COPY && TOLM_STORIES_COPY.copy ? TOLM_STORIES_COPY.copy : {};
  const word = map[key];
  if (typeof word !== 'string') return key;
  const v = vars || {};
  return word.replace(/\{(\w+)\}/g, (all, name) => (Object.prototype.hasOwnProperty.call(v, name) ? String(v[name]) : all));
}

function sidecarShellQuote(text) {
  const t = String(text == null ? '' : text);
  if (t && /^[A-Za-z0-9_/.,:@%+=-]+$/.test(t)) return t;
  return "'" + t.replace(/'/g, "'\\''") + "'";
}

function sidecarTomlString(text) {
  const named = { '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r', '"': '\\"', '\\': '\\\\' };
  let out = '"';
  for (const ch of String(text == null ? '' : text)) {
    const code = ch.codePointAt(0);
    if (named[ch]) out += named[ch];
    else if (code < 32 || code === 127) out += '\\u' + code.toString(16).padStart(4, '0');
    else out += ch;
  }
  return out + '"';
}

function sidecarClaudeSnippet(path) {
  return 'claude mcp add --scope user ' + SIDECAR_SERVER_NAME + ' -- ' + sidecarShellQuote(path);
}

function sidecarCodexSnippet(path) {
  return '[mcp_servers.' + SIDECAR_SERVER_NAME + ']\ncommand = ' + sidecarTomlString(path);
}

function sidecarCall(cmd, args) {
  return typeof bridgeInvoke === 'function' ? bridgeInvoke(cmd, args) : Promise.reject(new Error('The native bridge is unavailable'));
}

async function sidecarFetchStatus() {
  if (typeof nativeBridge !== 'function' || !nativeBridge()) return null;
  try {
    const s = await sidecarCall('story_sidecar_status', {});
    return s && typeof s === 'object' && !Array.isArray(s) ? s : null;
  } catch (_) {
    return null;
  }
}

function sidecarEl(doc, tag, cls, text) {
  const el = doc.createElement(tag);
  if (cls) el.className = cls;
  if (text !== undefined) el.textContent = text;
  return el;
}

function sidecarRegistration(v) {
  return v === 'registered' || v === 'elsewhere' ? v : 'missing';
}

function sidecarBadge(doc, state) {
  const badge = sidecarEl(doc, 'span', 'sdc-status is-' + state);
  if (state === 'registered') {
    const mark = sidecarEl(doc, 'span', '', '✓');
    mark.setAttribute('aria-hidden', 'true');
    badge.append(mark, ' ');
  }
  badge.append(sidecarT(SIDECAR_STATUS_COPY[state]));
  return badge;
}

function sidecarCommandRow(doc, agent, state) {
  const name = SIDECAR_COMMAND_NAME[agent];
  const row = sidecarEl(doc, 'div', 'sdc-command');
  if (state === 'added') row.append(sidecarEl(doc, 'p', '', name + ' is added. Type it at the end of a session to save that work as a story seed.'));
  else if (state === 'theirs') row.append(sidecarEl(doc, 'p', '', 'You already have a ' + name + ' command of your own, so Tolm left it as it is.'));
  else {
    row.append(sidecarEl(doc, 'p', '', 'Add ' + name + ': at the end of a session it asks the agent to write the work as a story (the problem, what you did, a decision, the result).'));
    const add = sidecarEl(doc, 'button', 'btn-ghost sdc-add', 'Add ' + name);
    add.type = 'button';
    add.setAttribute('data-sidecar-add', agent);
    row.append(add);
  }
  return row;
}

let sidecarRowSeq = 0;
function sidecarSwitchRow(doc, feature, state) {
  const known = SIDECAR_SWITCH_STATES[feature] || [];
  const s = known.includes(state) ? state : feature === 'claude_app' ? 'missing' : 'off';
  const row = sidecarEl(doc, 'div', 'sdc-command');
  row.setAttribute('data-sidecar-row', feature);
  const text = sidecarEl(doc, 'p', '', sidecarT('sidecar.' + feature + '.' + s));
  text.id = 'sdc-row-' + feature + '-' + ++sidecarRowSeq;
  const btn = sidecarEl(doc, 'button', 'btn-ghost sdc-add', sidecarT('sidecar.' + feature + '.' + s + '_button'));
  btn.type = 'button';
  btn.setAttribute('data-sidecar-switch', feature);
  btn.setAttribute('data-sidecar-on', SIDECAR_ON_STATES.includes(s) ? 'false' : 'true');
  btn.setAttribute('aria-describedby', text.id);
  row.append(text, btn);
  return row;
}

function sidecarSnippetRow(doc, name, snippet) {
  const wrap = sidecarEl(doc, 'div', 'sdc-snippet-row');
  const pre = sidecarEl(doc, 'pre', 'sdc-snippet', snippet);
  pre.tabIndex = 0;
  pre.addEventListener('click', () => {
    const sel = doc.getSelection ? doc.getSelection() : null;
    if (!sel) return;
    const range = doc.createRange();
    range.selectNodeContents(pre);
    sel.removeAllRanges();
    sel.addRange(range);
  });
  const copy = sidecarEl(doc, 'button', 'btn-ghost sdc-copy', 'Copy');
  copy.type = 'button';
  copy.setAttribute('aria-label', 'Copy the ' + name + ' setup');
  copy.addEventListener('click', async () => {
    const clip = typeof navigator !== 'undefined' ? navigator.clipboard : null;
    if (!clip || typeof clip.writeText !== 'function') return;
    try {
      await clip.writeText(snippet);
      copy.textContent = 'Copied';
    } catch (_) {}
  });
  wrap.append(pre, copy);
  return wrap;
}

function sidecarAgentBlock(doc, opts) {
  const state = sidecarRegistration(opts.state);
  const block = sidecarEl(doc, 'section', 'sdc-agent');
  block.setAttribute('data-agent', opts.agent);
  const head = sidecarEl(doc, 'div', 'sdc-agent-head');
  head.append(sidecarEl(doc, 'span', 'sdc-agent-name', opts.name), sidecarBadge(doc, state));
  block.append(head, sidecarEl(doc, 'p', 'sdc-where', opts.line));
  if (state === 'elsewhere') block.append(sidecarEl(doc, 'p', 'sdc-where', 'Set it up again with the line below to point it at this copy.'));
  block.append(sidecarSnippetRow(doc, opts.name, opts.snippet));
  if (state === 'registered') block.append(sidecarCommandRow(doc, opts.agent, opts.command));
  if (opts.hookOff) {
    const row = sidecarEl(doc, 'div', 'sdc-command');
    row.setAttribute('data-sidecar-row', opts.feature);
    if (opts.switchState !== 'off') {
      const text = sidecarEl(doc, 'p', '', sidecarT('sidecar.workspace_off_left'));
      text.id = 'sdc-row-' + opts.feature + '-' + ++sidecarRowSeq;
      const btn = sidecarEl(doc, 'button', 'btn-ghost sdc-add', 'Take it out');
      btn.type = 'button';
      btn.setAttribute('data-sidecar-switch', opts.feature);
      btn.setAttribute('data-sidecar-on', 'false');
      btn.setAttribute('aria-describedby', text.id);
      row.append(text, btn);
    } else row.append(sidecarEl(doc, 'p', '', sidecarT('sidecar.workspace_off')));
    block.append(row);
  } else if (state === 'registered' || opts.switchState !== 'off') {
    block.append(sidecarSwitchRow(doc, opts.feature, opts.switchState));
  }
  return block;
}

function sidecarClaudeAppBlock(doc, status) {
  const block = sidecarEl(doc, 'section', 'sdc-agent');
  block.setAttribute('data-agent', 'claude_app');
  const head = sidecarEl(doc, 'div', 'sdc-agent-head');
  head.append(sidecarEl(doc, 'span', 'sdc-agent-name', 'Claude app'));
  block.append(head);
  if (status.claude_app_present === false) {
    block.append(sidecarEl(doc, 'p', 'sdc-where', 'Install the Claude app to save story seeds from its chats and Projects.'));
    return block;
  }
  const state = sidecarRegistration(status.claude_app);
  head.append(sidecarBadge(doc, state));
  block.append(sidecarSwitchRow(doc, 'claude_app', state));
  return block;
}

// The Codex file the status read (CODEX_HOME moves it); a status that
// does not say names the usual one.
function sidecarCodexConfig(status) {
  const p = status && status.codex_config;
  return typeof p === 'string' && p.trim() ? p : '~/.codex/config.toml';
}

function sidecarHelpNode(doc, status, options) {
  const hookOff = !!(options && options.hookOff);
  const card = sidecarEl(doc, 'div', 'sdc-card');
  card.append(sidecarEl(doc, 'h3', 'sdc-title', sidecarT('sidecar.title')), sidecarEl(doc, 'p', 'sdc-lede', sidecarT('sidecar.lede')));
  if (!status) {
    card.append(sidecarEl(doc, 'p', 'sdc-where', 'This is set up from Tolm for Mac.'));
    return card;
  }
  if (typeof status.path !== 'string' || !status.path) {
    card.append(sidecarEl(doc, 'p', 'sdc-where', 'This build of Tolm doesn’t include the story-seed helper. Install the latest Tolm for Mac to set it up.'));
    return card;
  }
  card.append(
    sidecarAgentBlock(doc, {
      agent: 'claude',
      name: 'Claude Code',
      line: 'Run this once in Terminal:',
      snippet: sidecarClaudeSnippet(status.path),
      state: status.claude,
      command: status.claude_command,
      feature: 'hook',
      switchState: status.hook,
      hookOff,
    }),
    sidecarAgentBlock(doc, {
      agent: 'codex',
      name: 'Codex',
      line: 'Add this to ' + sidecarCodexConfig(status) + ':',
      snippet: sidecarCodexSnippet(status.path),
      state: status.codex,
      command: status.codex_command,
      feature: 'codex_instructions',
      switchState: status.codex_instructions,
    }),
  );
  if (typeof status.claude_app_present === 'boolean') card.append(sidecarClaudeAppBlock(doc, status));
  const again = sidecarEl(doc, 'button', 'sdc-recheck', 'Check again');
  again.type = 'button';
  again.setAttribute('data-sidecar-recheck', '');
  card.append(again);
  return card;
}

function sidecarAnnounce(doc, text) {
  const host = typeof storiesLiveHost === 'function' ? storiesLiveHost() : null;
  if (host) {
    host.textContent = text;
    return;
  }
  let live = doc.getElementById('sdc-live');
  if (!live) {
    live = sidecarEl(doc, 'div', 'sdc-live', '');
    live.id = 'sdc-live';
    live.setAttribute('role', 'status');
    live.setAttribute('aria-live', 'polite');
    doc.body.append(live);
  }
  live.textContent = '';
  setTimeout(() => {
    live.textContent = text;
  }, 50);
}

function sidecarFail(btn, message, fallback) {
  const line = btn.ownerDocument.createElement('p');
  line.className = 'sdc-alert';
  line.setAttribute('role', 'alert');
  line.textContent = typeof message === 'string' && message.trim() ? message : fallback;
  btn.replaceWith(line);
}

function sidecarErrorText(err) {
  if (typeof err === 'string') return err;
  return err && typeof err.message === 'string' ? err.message : '';
}

// The newest draw asked of each card; an older one's status is out of date
// (a switch may have changed since) and is dropped.
const sidecarDraws = new WeakMap();

async function renderSidecarHelp(container) {
  if (!container) return;
  const doc = container.ownerDocument;
  const draw = {};
  sidecarDraws.set(container, draw);
  container.setAttribute('aria-busy', 'true');
  const status = await sidecarFetchStatus();
  if (sidecarDraws.get(container) !== draw) return;
  const card = sidecarHelpNode(doc, status, { hookOff: container.getAttribute('data-hook-off') === 'true' });
  card.addEventListener('click', async (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('[data-sidecar-recheck]')) return void renderSidecarHelp(container);
    const add = t.closest('[data-sidecar-add]');
    if (add && !add.disabled) {
      add.disabled = true;
      try {
        await sidecarCall('story_sidecar_add_command', { agent: add.getAttribute('data-sidecar-add') });
      } catch (err) {
        return void sidecarFail(add, sidecarErrorText(err), 'Tolm couldn’t add the command.');
      }
      return void renderSidecarHelp(container);
    }
    const sw = t.closest('[data-sidecar-switch]');
    if (sw && !sw.disabled) {
      const feature = sw.getAttribute('data-sidecar-switch');
      const on = sw.getAttribute('data-sidecar-on') === 'true';
      sw.disabled = true;
      sw.setAttribute('aria-busy', 'true');
      try {
        await sidecarCall('story_sidecar_set', { feature, on });
      } catch (err) {
        return void sidecarFail(sw, sidecarErrorText(err), 'Tolm couldn’t change that setting. Nothing was changed.');
      }
      await renderSidecarHelp(container);
      const target =
        container.querySelector('[data-sidecar-switch="' + feature + '"]') ||
        container.querySelector('[data-sidecar-row="' + feature + '"]') ||
        container.querySelector('[data-sidecar-recheck]');
      if (target) {
        if (!target.hasAttribute('tabindex') && target.tagName !== 'BUTTON') target.tabIndex = -1;
        target.focus();
      }
      sidecarAnnounce(doc, (SIDECAR_SWITCH_NAME[feature] || 'That setting') + (on ? ' is on.' : ' is off.'));
    }
  });
  container.replaceChildren(card);
  container.removeAttribute('aria-busy');
}
