'use strict';
// The member's own coding agent, run on this computer: grouping cards into
// themes, writing one card up, and writing a roll-up's story before it
// goes. Each agent sends the text to its own company, so the member agrees
// once per action and per agent, and can take each agreement back.

const STORIES_AGENT_LABEL = { claude: 'Claude Code', codex: 'Codex' };
const STORIES_AGENT_COMPANY = { claude: 'Anthropic', codex: 'OpenAI' };
const STORIES_AGREEMENT_PREFIX = { writeup: 'WriteupOk', group: 'GroupOk', story: 'StoryOk' };
const STORIES_PREVIEW_BODY_MAX = 4200;
const STORIES_PREVIEW_CLAIMS_MAX = 6;

// The words about an agent: Codex has its own keys, so a newer map can word
// each one on its own.
function storiesAgentT(key, agent, vars) {
  return storiesT(agent === 'codex' ? key + '_codex' : key, vars);
}

function storiesAgentsHere() {
  const snap = storiesSrc().snap || {};
  const out = [];
  if (snap.claude_available === true) out.push('claude');
  if (snap.codex_available === true) out.push('codex');
  return out;
}

function storiesAgentBySessions() {
  let claude = 0;
  let codex = 0;
  for (const n of storiesMacNotes()) {
    const tool = n.tool || n.source_label;
    if (tool === 'Claude Code') claude++;
    else if (tool === 'Codex') codex++;
  }
  return codex > claude ? 'codex' : 'claude';
}

function storiesAgent() {
  const here = storiesAgentsHere();
  if (!here.length) return null;
  if (here.length === 1) return here[0];
  let pick = null;
  try {
    const key = storiesOwnerKey('tolm.stories.agent');
    pick = key ? storageGet(key) : null;
  } catch (_) {
    pick = null;
  }
  return pick === 'claude' || pick === 'codex' ? pick : storiesAgentBySessions();
}

function storiesAgentBusy() {
  const inbox = storiesInbox();
  return !!(inbox.grouping || inbox.writingUp || inbox.storyWriting);
}

function storiesAgentSwitchHtml() {
  if (storiesAgentsHere().length < 2) return '';
  const other = storiesAgent() === 'codex' ? 'claude' : 'codex';
  return (
    '<button type="button" class="link-btn" data-act="src-agent-switch" data-agent="' + other + '"' + (storiesAgentBusy() ? ' disabled' : '') + '>' +
    storiesEsc(storiesT(other === 'codex' ? 'agent.use_codex' : 'agent.use_claude')) + '</button>'
  );
}

function storiesAgreementKey(action, agent) {
  return storiesOwnerKey('tolm.stories.' + agent + STORIES_AGREEMENT_PREFIX[action]);
}

// Storage that cannot be read counts as not agreed: the member is asked again.
function storiesAgreed(action, agent) {
  const key = storiesAgreementKey(action, agent);
  if (!key) return false;
  try {
    return storageGet(key) === 'yes';
  } catch (_) {
    return false;
  }
}

function storiesAgree(action, agent) {
  const key = storiesAgreementKey(action, agent);
  try {
    if (key) storageSet(key, 'yes');
  } catch (_) {}
}

function storiesGroupAgreed(agent) {
  return storiesAgreed('group', agent);
}

function storiesWriteUpAgreed(agent) {
  return storiesAgreed('writeup', agent);
}

// ---- grouping with the agent ----

function storiesGroupableIds(visible) {
  return (visible || storiesVisibleNotes()).filter((n) => !n.held && storiesSeen(n)).map((n) => n.id);
}

function storiesCanGroup(visible) {
  return storiesSrc().ready && !!storiesAgent() && storiesGroupableIds(visible).length >= 2;
}

function storiesThemeBandHtml(visible) {
  if (!storiesCanGroup(visible)) return '';
  const inbox = storiesInbox();
  const agent = storiesAgent();
  let body;
  if (inbox.grouping) {
    const words = storiesAgentT('themes.grouping', inbox.grouping);
    body = '<p role="status">' + storiesEsc(words) + '</p>';
  } else if (inbox.groupAsk) {
    const a = inbox.groupAskAgent;
    body =
      '<p>' + storiesEsc(storiesAgentT('themes.ask', a)) + '</p>' +
      '<div class="sty-src-actions"><button type="button" class="btn-primary" data-act="src-group-yes">' + storiesEsc(storiesT('themes.ask_yes')) + '</button><button type="button" class="gpill" data-act="src-group-no">' + storiesEsc(storiesT('themes.ask_no')) + '</button></div>';
  } else {
    const last = storiesClaudeThemes();
    let line;
    if (last) {
      const known = new Set(last.themes.flatMap((t) => (Array.isArray(t.ids) ? t.ids.map(String) : [])));
      const since = storiesGroupableIds(visible).filter((id) => !known.has(String(id))).length;
      const when = storiesLocalDay(new Date(last.at).toISOString()) === storiesLocalDay(new Date().toISOString()) ? storiesT('themes.today') : storiesShortDay(last.at);
      line = storiesAgentT('themes.grouped', last.by === 'codex' ? 'codex' : 'claude', { when }) + (since ? ' ' + storiesT('themes.new_since', { n: since }) : '');
    } else line = storiesAgentT('themes.group_lede', agent);
    const again = last && last.by === agent;
    body =
      '<p>' + storiesEsc(line) + '</p><div class="sty-src-actions"><button type="button" class="gpill" data-act="src-group" data-agent="' + agent + '">' +
      storiesEsc(storiesT(again ? 'themes.group_again' : agent === 'codex' ? 'themes.group_cta_codex' : 'themes.group_cta')) + '</button>' + storiesAgentSwitchHtml() + '</div>';
  }
  return '<div class="sty-src-band">' + body + '</div>';
}

async function storiesGroupThemes(agent, agreedNow) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const owner = s.owner;
  const ids = storiesGroupableIds();
  if (!owner || inbox.grouping || ids.length < 2 || !storiesAgentsHere().includes(agent) || !(agreedNow || storiesGroupAgreed(agent))) {
    storiesInboxRender();
    return;
  }
  inbox.grouping = agent;
  s.notice = '';
  storiesInboxRender();
  const generation = storiesGroupGeneration;
  const r = await storiesSourcesInvoke('story_sources_group_themes', { ids, tenantId: owner.tenantId, memberId: owner.memberId, agent });
  inbox.grouping = false;
  if (generation !== storiesGroupGeneration || !storiesOwnersEqual(storiesSrc().owner, owner) || storiesInbox() !== inbox) return;
  if (r.ok) {
    const list = Array.isArray(r.out) ? r.out : r.out && Array.isArray(r.out.themes) ? r.out.themes : [];
    const themes = list
      .filter((t) => t && typeof t.name === 'string' && t.name.trim() && Array.isArray(t.ids) && t.ids.length >= 2)
      .map((t) => ({ name: t.name, value: typeof t.value === 'string' ? t.value : '', ids: t.ids.map(String) }));
    storiesSaveClaudeThemes({ at: Date.now(), by: agent, themes }, owner);
    inbox.group = 'theme';
    const n = themes.length;
    s.notice = n ? storiesAgentT('themes.done', agent, { n }) : storiesAgentT('themes.none', agent);
  }
  storiesFocusAfterRender('[data-act="src-group"]');
  storiesInboxRender();
}

// ---- writing a card up ----

function storiesCanWriteUp(note) {
  return !!note && !note.held && note.written_by !== 'agent' && !!storiesAgent();
}

function storiesWriteUpButtonHtml(note) {
  if (!storiesCanWriteUp(note)) return '';
  const inbox = storiesInbox();
  const agent = storiesAgent();
  const running = inbox.writingUp === note.id;
  return (
    '<button type="button" class="gpill" data-act="src-writeup" data-id="' + storiesEsc(note.id) + '"' + (running || inbox.writingUp ? ' disabled' : '') + '>' +
    storiesEsc(storiesT(running ? 'writeup.busy' : agent === 'codex' ? 'writeup.cta_codex' : 'writeup.cta')) + '</button>' + storiesAgentSwitchHtml()
  );
}

function storiesWriteUpAskHtml(note) {
  const inbox = storiesInbox();
  if (inbox.writeupAsk !== note.id) return '';
  const a = inbox.writeupAskAgent;
  return (
    '<p>' + storiesEsc(storiesAgentT('writeup.ask', a)) + '</p>' +
    '<button type="button" class="btn-primary" data-act="src-writeup-yes">' + storiesEsc(storiesT('writeup.ask_yes')) + '</button><button type="button" class="gpill" data-act="src-writeup-no">' + storiesEsc(storiesT('writeup.ask_no')) + '</button>'
  );
}

async function storiesWriteUp(id, agreedNow) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const owner = s.owner;
  const note = storiesNoteById(id);
  const agent = storiesAgent();
  if (!note || !owner || inbox.writingUp || !storiesCanWriteUp(note) || !agent || !(agreedNow || storiesWriteUpAgreed(agent))) {
    storiesInboxRender();
    return;
  }
  inbox.writingUp = id;
  s.notice = '';
  storiesInboxRender();
  const r = await storiesSourcesInvoke('story_sources_write_up', { id, tenantId: owner.tenantId, memberId: owner.memberId, agent });
  if (storiesInbox() !== inbox) return;
  inbox.writingUp = null;
  if (r.ok) s.notice = storiesAgentT('writeup.done', agent);
  // Focus follows the answer only on the card it was for: a member who
  // went on to another note keeps their place.
  if (inbox.drawer === id) storiesFocusAfterRender(r.ok ? '#sty-src-drawer-h' : '[data-act="src-writeup"]');
  storiesInboxRender();
}

// ---- the story preview ----

function storiesPreviewHtml() {
  const inbox = storiesInbox();
  const c = inbox.confirm;
  if (!c || !c.rollup || c.ids.length < 2) return '';
  const pv = c.preview;
  const agent = (pv && pv.by) || storiesAgent();
  const name = agent ? STORIES_AGENT_LABEL[agent] : '';
  let body = '';
  if (c.previewAsk) {
    const a = c.previewAsk;
    body =
      '<p>' + storiesEsc(storiesT('preview.ask', { agent: STORIES_AGENT_LABEL[a], company: STORIES_AGENT_COMPANY[a] })) + '</p>' +
      '<div class="sty-src-actions"><button type="button" class="btn-primary" data-act="src-preview-yes">' + storiesEsc(storiesT('preview.ask_yes')) + '</button><button type="button" class="gpill" data-act="src-preview-no">' + storiesEsc(storiesT('preview.ask_no')) + '</button></div>';
  } else if (pv && pv.phase === 'writing') {
    body = '<p role="status" tabindex="-1" class="sty-src-preview-busy">' + storiesEsc(storiesT('preview.busy', { agent: name })) + '</p>';
  } else if (pv && pv.phase === 'ready') {
    body =
      '<label class="sty-src-label">' + storiesEsc(storiesT('preview.body_label')) + '<textarea class="field sty-src-story" data-src-preview-body maxlength="' + STORIES_PREVIEW_BODY_MAX + '" rows="8">' + storiesEsc(pv.body) + '</textarea></label>' +
      '<p class="sty-src-sub">' + storiesEsc(storiesT('preview.by', { agent: name })) + '</p>' +
      '<div class="sty-src-actions">' + (storiesAgent() ? '<button type="button" class="gpill" data-act="src-preview-write">' + storiesEsc(storiesT('preview.again')) + '</button>' : '') +
      '<button type="button" class="link-btn" data-act="src-preview-drop">' + storiesEsc(storiesT('preview.drop')) + '</button></div>';
  } else if (agent) {
    body =
      '<p>' + storiesEsc(storiesT('preview.lede', { agent: name })) + '</p>' +
      '<div class="sty-src-actions"><button type="button" class="gpill" data-act="src-preview-write">' + storiesEsc(storiesT('preview.cta', { agent: name })) + '</button>' + storiesAgentSwitchHtml() + '</div>';
  }
  const err = c.previewError ? '<p class="sty-error" role="alert">' + storiesEsc(c.previewError) + '</p>' : '';
  if (!body && !err) return '';
  return '<section class="sty-src-preview" aria-labelledby="sty-src-preview-h"><h3 class="sty-src-h3" id="sty-src-preview-h">' + storiesEsc(storiesT('preview.h')) + '</h3>' + body + err + '</section>';
}

function storiesPreviewCurrent(c) {
  const pv = c && c.preview;
  if (!pv || !pv.cards) return true;
  const ids = Object.keys(pv.cards);
  if (ids.length !== c.ids.length) return false;
  return c.ids.every((id) => {
    const n = storiesNoteById(id);
    return n && pv.cards[id] === n.text_hash;
  });
}

function storiesPreviewPayload(pv) {
  if (!pv || pv.phase !== 'ready') return null;
  const body = storiesCutPoints(String(pv.body || '').trim(), STORIES_PREVIEW_BODY_MAX);
  if (!body) return false;
  const generated = storiesCutPoints(String(pv.generated || '').trim(), STORIES_PREVIEW_BODY_MAX);
  const claims = (Array.isArray(pv.claims) ? pv.claims : []).filter((x) => typeof x === 'string' && x.trim() && generated.includes(x)).slice(0, STORIES_PREVIEW_CLAIMS_MAX);
  return { body, generated, claims, by: pv.by === 'codex' ? 'codex' : 'claude' };
}

async function storiesWriteStory(agent, agreedNow) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const c = inbox.confirm;
  const owner = s.owner;
  if (!c || !c.rollup || !owner) return;
  c.previewAsk = null;
  if (c.preview && c.preview.phase === 'writing') return;
  if (c.ids.length < 2 || !storiesAgentsHere().includes(agent) || !(agreedNow || storiesAgreed('story', agent)) || inbox.storyWriting) {
    storiesInboxRender();
    return;
  }
  inbox.storyWriting = true;
  const prior = c.preview && c.preview.phase === 'ready' ? c.preview : null;
  const cards = {};
  const notes = c.ids.map(storiesNoteById).filter(Boolean);
  for (const n of notes) cards[n.id] = n.text_hash;
  c.preview = { phase: 'writing', by: agent };
  c.previewError = '';
  storiesFocusAfterRender('.sty-src-preview-busy');
  storiesInboxRender();
  let out = null;
  let error = '';
  try {
    out = await invoke('story_sources_draft_story', {
      ids: notes.filter((n) => !n.held).map((n) => n.id),
      extras: notes.filter((n) => n.held).map((n) => ({ title: n.title, text: n.text })),
      theme: String(c.title || '').trim(),
      tenantId: owner.tenantId,
      memberId: owner.memberId,
      agent,
    });
  } catch (e) {
    error = storiesNativeError(e);
  }
  if (storiesInbox() === inbox) inbox.storyWriting = false;
  if (storiesInbox() !== inbox || inbox.confirm !== c || !storiesOwnersEqual(storiesSrc().owner, owner)) return;
  const body = out && typeof out.body === 'string' ? out.body : '';
  if (body.trim()) {
    const title = typeof out.title === 'string' ? Array.from(out.title).slice(0, 160).join('') : '';
    c.preview = { phase: 'ready', by: agent, body, generated: body, cards, claims: Array.isArray(out.claims) ? out.claims : [], title };
    if (!c.titleTouched && title) c.title = title;
    storiesFocusAfterRender('[data-src-preview-body]');
  } else {
    c.preview = prior;
    c.previewError = out ? storiesT('preview.empty') : error || 'Couldn’t write the story. Nothing was sent: try again.';
    storiesFocusAfterRender('[data-act="src-preview-write"]');
  }
  storiesInboxRender();
}

// ---- taking agreements back ----

function storiesAgreementsHtml() {
  const parts = [];
  const askFirst = storiesEsc(storiesT('writeup.setting_withdraw'));
  for (const agent of ['claude', 'codex']) {
    const name = STORIES_AGENT_LABEL[agent];
    const company = STORIES_AGENT_COMPANY[agent];
    if (storiesAgreed('writeup', agent)) {
      parts.push(
        '<section class="sty-src-where-part"><h3 class="sty-src-h3">' + storiesEsc(storiesAgentT('writeup.setting_h', agent)) + '</h3><p>' + storiesEsc(storiesAgentT('writeup.setting', agent)) +
          '</p><button type="button" class="link-btn" data-act="src-agree-withdraw" data-action="writeup" data-agent="' + agent + '">' + askFirst + '</button></section>',
      );
    }
    if (storiesAgreed('group', agent)) {
      parts.push(
        '<section class="sty-src-where-part"><h3 class="sty-src-h3">' + storiesEsc(storiesAgentT('themes.setting_h', agent)) + '</h3><p>' + storiesEsc(storiesAgentT('themes.setting', agent)) +
          '</p><button type="button" class="link-btn" data-act="src-agree-withdraw" data-action="group" data-agent="' + agent + '">' + storiesEsc(storiesT('themes.setting_withdraw')) + '</button></section>',
      );
    }
    if (storiesAgreed('story', agent)) {
      parts.push(
        '<section class="sty-src-where-part"><h3 class="sty-src-h3">' + storiesEsc(storiesT('preview.setting_h', { agent: name })) + '</h3><p>' + storiesEsc(storiesT('preview.setting', { agent: name, company })) +
          '</p><button type="button" class="link-btn" data-act="src-agree-withdraw" data-action="story" data-agent="' + agent + '">' + askFirst + '</button></section>',
      );
    }
  }
  return parts.join('');
}

const STORIES_WITHDRAWN_NOTICE = {
  writeup: (agent) => storiesAgentT('writeup.withdrawn', agent),
  group: (agent) => storiesAgentT('themes.withdrawn', agent),
  story: (agent) => storiesT('preview.withdrawn', { agent: STORIES_AGENT_LABEL[agent] }),
};

function storiesInboxActAgents(act, el) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const c = inbox.confirm;
  switch (act) {
    case 'src-agent-switch': {
      const agent = el.getAttribute('data-agent');
      if (!storiesAgentsHere().includes(agent) || storiesAgentBusy()) return true;
      const key = storiesOwnerKey('tolm.stories.agent');
      try {
        if (key) storageSet(key, agent);
      } catch (_) {}
      inbox.groupAsk = false;
      inbox.writeupAsk = null;
      if (c) c.previewAsk = null;
      storiesInboxRender();
      return true;
    }
    case 'src-group': {
      const agent = storiesAgent();
      if (agent && storiesGroupAgreed(agent)) storiesGroupThemes(agent, false);
      else {
        inbox.groupAsk = true;
        inbox.groupAskAgent = agent;
        storiesFocusAfterRender('[data-act="src-group-yes"]');
        storiesInboxRender();
      }
      return true;
    }
    case 'src-group-yes': {
      const agent = inbox.groupAskAgent;
      inbox.groupAsk = false;
      if (agent && storiesAgentsHere().includes(agent)) {
        storiesAgree('group', agent);
        storiesGroupThemes(agent, true);
      } else storiesInboxRender();
      return true;
    }
    case 'src-group-no':
      inbox.groupAsk = false;
      storiesFocusAfterRender('[data-act="src-group"]');
      storiesInboxRender();
      return true;
    case 'src-writeup': {
      const id = el.getAttribute('data-id');
      const agent = storiesAgent();
      if (agent && storiesWriteUpAgreed(agent)) storiesWriteUp(id, false);
      else {
        inbox.writeupAsk = id;
        inbox.writeupAskAgent = agent;
        storiesFocusAfterRender('[data-act="src-writeup-yes"]');
        storiesInboxRender();
      }
      return true;
    }
    case 'src-writeup-yes': {
      const id = inbox.writeupAsk;
      const agent = inbox.writeupAskAgent;
      inbox.writeupAsk = null;
      if (agent && storiesAgentsHere().includes(agent) && storiesCanWriteUp(storiesNoteById(id))) {
        storiesAgree('writeup', agent);
        storiesWriteUp(id, true);
      } else storiesInboxRender();
      return true;
    }
    case 'src-writeup-no':
      inbox.writeupAsk = null;
      storiesFocusAfterRender('[data-act="src-writeup"]');
      storiesInboxRender();
      return true;
    case 'src-preview-write': {
      if (!c) return true;
      const agent = storiesAgent();
      if (agent && storiesAgreed('story', agent)) storiesWriteStory(agent, false);
      else if (agent) {
        c.previewAsk = agent;
        storiesFocusAfterRender('[data-act="src-preview-yes"]');
        storiesInboxRender();
      }
      return true;
    }
    case 'src-preview-yes': {
      if (!c || !c.previewAsk) return true;
      const agent = c.previewAsk;
      c.previewAsk = null;
      if (storiesAgentsHere().includes(agent)) {
        storiesAgree('story', agent);
        storiesWriteStory(agent, true);
      } else storiesInboxRender();
      return true;
    }
    case 'src-preview-no':
      if (c) c.previewAsk = null;
      storiesFocusAfterRender('[data-act="src-preview-write"]');
      storiesInboxRender();
      return true;
    case 'src-preview-drop':
      if (c) {
        c.preview = null;
        c.previewError = '';
      }
      storiesInboxRender();
      return true;
    case 'src-agree-withdraw': {
      const action = el.getAttribute('data-action');
      const agent = el.getAttribute('data-agent');
      const key = storiesAgreementKey(action, agent);
      try {
        if (key) storageRemove(key);
      } catch (_) {}
      s.notice = STORIES_WITHDRAWN_NOTICE[action](agent);
      storiesInboxRender();
      return true;
    }
    default:
      return false;
  }
}

// The story's text is the member's to edit: copied into state as typed.
function storiesInboxInputExtra(e) {
  const t = e.target;
  const c = storiesInbox().confirm;
  if (t.hasAttribute('data-src-preview-body') && c && c.preview && c.preview.phase === 'ready') {
    c.preview.body = t.value;
    storiesFitPreview(t);
    return true;
  }
  return false;
}

// The story area grows to its whole text: no scroll box to read it in.
function storiesFitPreview(el) {
  const t = el || document.querySelector('[data-src-preview-body]');
  if (!t) return;
  t.style.height = 'auto';
  t.style.height = t.scrollHeight + 'px';
}
