'use strict';
// The Story sources page: its markup, drawn whole from the page state, and
// the clicks, changes and keys that act on it. Member text (titles, note
// text, project names) is always escaped, never markup.

const STORIES_SHORTCUTS_KEY = 'tolm.stories.shortcuts';
const STORIES_DRAWER_SHEET_PX = 900;
const STORIES_SECTION_OF = {
  'The problem': 'The problem',
  'What I did': 'What I did',
  'What happened': 'What I did',
  'What I set out to do': 'What I did',
  'What was built': 'What I did',
  'One decision': 'One decision',
  'What I decided': 'One decision',
  'What I asked for': 'One decision',
  Result: 'The result',
  'The result': 'The result',
  'How it ended': 'The result',
};
const STORIES_CODE_ICON = '<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M9 8l-4 4 4 4M15 8l4 4-4 4"/></svg>';

function storiesEsc(s) {
  return escapeHtml(s == null ? '' : String(s));
}

function storiesOffline() {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

function storiesShortcutsOn() {
  try {
    return storageGet(STORIES_SHORTCUTS_KEY) !== 'off';
  } catch (_) {
    return true;
  }
}

function storiesDrawerIsSheet() {
  return typeof window !== 'undefined' && window.innerWidth < STORIES_DRAWER_SHEET_PX;
}

// ---- the consent card ----

function storiesConsentCardHtml() {
  const s = storiesSrc();
  if (s.ready || !s.consent) return '';
  const c = s.consent;
  let body;
  if (c.desktop_available !== true) {
    body = '<p>' + storiesEsc(storiesT('inbox.mac_card')) + '</p>';
  } else if (c.needs_renewal === true) {
    const k = s.snap && Number.isFinite(s.snap.badge) ? s.snap.badge : 0;
    body =
      (c.renewal_copy ? '<p class="sty-src-copy">' + storiesEsc(c.renewal_copy) + '</p>' : '') +
      (c.copy ? '<p class="sty-src-copy">' + storiesEsc(c.copy) + '</p>' : '') +
      (k > 0 ? '<p>Your ' + k + (k === 1 ? ' note stays' : ' notes stay') + ' on this Mac until you decide. Nothing is read or sent meanwhile.</p>' : '') +
      '<div class="sty-src-actions"><button type="button" class="btn-primary" data-act="src-renew">Agree and keep them on</button>' +
      '<button type="button" class="btn-ghost" data-act="src-withdraw">Switch off</button></div>';
  } else {
    body =
      (c.copy ? '<p class="sty-src-copy">' + storiesEsc(c.copy) + '</p>' : '') +
      '<div class="sty-src-actions"><button type="button" class="btn-primary" data-act="src-grant">' + storiesEsc(storiesT('inbox.mac_card_link')) + '</button></div>';
  }
  return '<section class="sty-src-card" aria-labelledby="sty-src-card-h"><h2 class="sty-src-h2" id="sty-src-card-h">' + storiesEsc(storiesT('guide.link_mac')) + '</h2>' + body + '</section>';
}

// ---- the page ----

// The Story sources screen: the consent card alone, or the inbox with the
// card at its top when held seeds can still be sorted.
function storiesInboxHtml() {
  const s = storiesSrc();
  const card = storiesConsentCardHtml();
  if (card && !s.connector) {
    return (
      '<div class="sty-src"><div class="sty-src-page">' +
      storiesHeadHtml(false) +
      '<p class="sty-src-lede">Notes from your coding sessions and your agents, cleaned up on this Mac. Nothing leaves it until you read a note and send it.</p>' +
      storiesNoticeHtml() +
      card +
      '</div></div>'
    );
  }
  return storiesInboxPageHtml(card);
}

function storiesSourcesHtml() {
  return storiesInboxHtml();
}

function storiesHeadHtml(withCount) {
  const s = storiesSrc();
  const inbox = s.inbox;
  let count = '';
  if (withCount) {
    const loading = !s.snap && !(s.connector && s.held);
    count = '<p class="sty-src-count">' + (loading ? 'Loading your notes…' : storiesEsc(storiesReviewHeader(storiesVisibleNotes().length))) + '</p>';
  }
  const earlier =
    withCount && s.ready
      ? '<button type="button" class="gpill sty-src-earlier-open" data-act="src-earlier"' + (inbox.importing ? ' disabled' : '') + '>' + (inbox.importing ? 'Reading…' : storiesEsc(storiesT('guide.where_earlier'))) + '</button>'
      : '';
  const back =
    typeof storiesBackHtml === 'function'
      ? storiesBackHtml()
      : '<button type="button" class="gpill back-pill" data-act="back"><svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M14.5 6l-6 6 6 6"/></svg><span class="back-label">Stories</span></button>';
  return (
    back +
    '<div class="page-head sty-src-head"><div><h1 class="page-title">' + storiesEsc(storiesT('inbox.title')) + '</h1>' + count + '</div>' + earlier + '</div>'
  );
}

function storiesNoticeHtml() {
  const s = storiesSrc();
  const ideas = s.noticeIdeas
    ? '<p class="sty-src-notice sty-notice sty-src-ideas-notice" role="status">' + storiesEsc(s.noticeIdeas) + ' <button type="button" class="gpill" data-act="src-open-ideas">' + 'Open my ideas' + '</button></p>'
    : '';
  return '<p class="sty-src-notice sty-notice" role="status"' + (s.notice ? '' : ' hidden') + '>' + storiesEsc(s.notice) + '</p>' + ideas;
}

function storiesInboxPageHtml(card) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const sort = inbox.view !== 'skipped';
  const all = storiesAllNotes();
  const skipped = storiesSkippedNotes();
  const tabs =
    '<div class="seg sty-src-tabs" role="tablist" aria-label="' + storiesEsc(storiesT('inbox.title')) + '">' +
    '<button type="button" role="tab" data-act="src-tab" data-tab="sort" aria-selected="' + sort + '">' + storiesEsc(storiesT('inbox.tab_sort')) + ' <span class="sty-src-tabcount">' + all.length + '</span></button>' +
    '<button type="button" role="tab" data-act="src-tab" data-tab="skipped" aria-selected="' + !sort + '">' + storiesEsc(storiesT('inbox.tab_skipped')) + ' <span class="sty-src-tabcount">' + skipped.length + '</span></button>' +
    '</div>';
  let panel;
  if (!sort) panel = storiesShelfHtml();
  else {
    panel =
      (s.ready ? storiesCallIf('storiesEarlierBannerHtml') || '' : '') +
      storiesSelectionBarHtml() +
      storiesToolsHtml() +
      storiesBodyHtml() +
      (all.length ? storiesKeyboardHintHtml() : '');
  }
  return (
    '<div class="sty-src' + (inbox.drawer && sort && !storiesDrawerIsSheet() ? ' has-drawer' : '') + '">' +
    '<div class="sty-src-page">' +
    storiesHeadHtml(true) +
    storiesNoticeHtml() +
    (card || '') +
    (sort ? storiesFilterBarHtml() : '') +
    tabs +
    '<div class="sty-src-panel">' + panel + '</div>' +
    // What a disabled tick box of a row that needs an eye says, kept in the
    // list itself so it is there without a drawer.
    (sort ? '<span class="sr-only" id="sty-src-tick-why">Rewrite the [client] spot first.</span>' : '') +
    storiesWhereHtml() +
    '</div>' +
    (sort ? storiesDrawerHtml() : '') +
    (storiesCallIf('storiesConfirmHtml') || '') +
    (storiesCallIf('storiesEarlierDialogHtml') || '') +
    '</div>'
  );
}

function storiesToolsHtml() {
  const s = storiesSrc();
  const inbox = s.inbox;
  const visible = storiesVisibleNotes();
  const n = storiesSelectAllSeen(visible, inbox.selected).length;
  const sel = storiesSelection();
  const toggle = storiesCallIf('storiesGroupToggleHtml', visible) || '';
  const selectSeen = '<button type="button" class="gpill" data-act="src-select-seen"' + (n ? '' : ' hidden') + '>' + storiesEsc(storiesT('inbox.select_seen', { n })) + '</button>';
  const hint = !n && !sel.count && visible.length ? '<p class="sty-src-hint">Scroll to a note or open it to select it. Nothing you haven’t seen can be sent.</p>' : '';
  return '<div class="sty-src-tools">' + toggle + selectSeen + hint + '</div>';
}

function storiesBodyHtml() {
  const s = storiesSrc();
  if (!s.snap && !(s.connector && s.held)) return storiesSkeletonHtml();
  const all = storiesAllNotes();
  if (!all.length) return storiesEmptyHtml();
  const visible = storiesVisibleNotes();
  if (!visible.length) {
    return (
      '<div class="sty-src-empty"><h2 class="sty-src-h2">' + storiesEsc(storiesT('inbox.no_matches')) + '</h2><p>' + storiesEsc(storiesT('inbox.no_matches_hint')) + '</p>' +
      '<button type="button" class="gpill" data-act="src-filter-clear">' + storiesEsc(storiesT('inbox.clear_filters')) + '</button></div>'
    );
  }
  const themed = storiesCallIf('storiesThemesHtml', visible);
  if (themed) return themed;
  return storiesGroupByDay(visible)
    .map((g) => '<section class="sty-src-day"><h2 class="sty-src-dayhead">' + storiesEsc(g.label) + '</h2>' + storiesRowsHtml(g.notes) + '</section>')
    .join('');
}

function storiesSkeletonHtml() {
  return '<ul class="sty-src-rows" aria-hidden="true">' + '<li class="sty-src-row is-skeleton"><span></span><span></span></li>'.repeat(3) + '</ul>';
}

function storiesEmptyHtml() {
  const s = storiesSrc();
  return (
    '<div class="sty-src-empty"><h2 class="sty-src-h2">' + storiesEsc(storiesT('inbox.empty')) + '</h2>' +
    '<p>' + storiesEsc(storiesT('inbox.empty_mac')) + '</p>' +
    (s.ready ? '<button type="button" class="gpill sty-src-earlier-open" data-act="src-earlier"' + (s.inbox.importing ? ' disabled' : '') + '>' + storiesEsc(storiesT('guide.where_earlier')) + '</button>' : '') +
    '</div>'
  );
}

function storiesRowsHtml(notes) {
  return '<ul class="sty-src-rows">' + notes.map(storiesNoteRowHtml).join('') + '</ul>';
}

function storiesNoteRowHtml(n) {
  const inbox = storiesInbox();
  const seen = storiesSeen(n);
  const selectable = storiesSelectable(n);
  const selected = inbox.selected.has(n.id);
  const id = storiesEsc(n.id);
  const title = n.title || 'Untitled';
  return (
    '<li class="sty-src-row" data-id="' + id + '"' + (seen ? '' : ' data-unseen') + (selected ? ' data-selected' : '') + (inbox.cursor === n.id ? ' data-cursor' : '') + '>' +
    '<input type="checkbox" class="sty-src-tick" data-src-tick="' + id + '" aria-label="Select: ' + storiesEsc(title) + '" data-verbatim-attrs' + (selected ? ' checked' : '') +
    (selectable ? '' : ' disabled') + (n.needs_eye ? ' aria-describedby="sty-src-tick-why"' : '') + '>' +
    '<div class="sty-src-main">' +
    '<button type="button" class="sty-src-open" data-src-open="' + id + '">' + (seen ? '' : '<span class="sty-src-dot" aria-hidden="true"></span>') +
    '<span class="sty-src-title" data-verbatim>' + storiesEsc(title) + '</span>' + (seen ? '' : '<span class="sr-only sty-src-unread"> ' + storiesEsc(storiesT('inbox.not_read_sr')) + '</span>') + '</button>' +
    '<div class="sty-src-why sty-src-text" data-verbatim>' + storiesEsc(storiesNoteWhy(n)) + '</div>' +
    '<div class="sty-src-prov">' + storiesProvenance(n) + '</div>' +
    storiesPillsHtml(n) +
    '</div>' +
    '<button type="button" class="gpill sty-src-skip" data-act="src-skip" data-id="' + id + '" aria-label="' + storiesEsc(storiesT('row.skip')) + ': ' + storiesEsc(title) + '" data-verbatim-attrs>' + storiesEsc(storiesT('row.skip')) + '</button>' +
    '</li>'
  );
}

function storiesChatProject(n) {
  const src = storiesNoteSource(n);
  return !!n.held || src === 'Claude' || src === 'ChatGPT';
}

function storiesMergedLine(n) {
  const m = n.merged;
  if (!m || typeof m !== 'object' || storiesNoteSource(n) === 'PR') return '';
  const day = storiesShortDay(m.at);
  const on = day ? ' on ' + day : '';
  return m.into ? 'merged into ' + m.into + on : 'merged' + on;
}

function storiesProvenance(n) {
  const src = storiesNoteSource(n);
  const parts = [];
  let who = '';
  if (n.held) who = n.label || '';
  else if (n.source === 'mcp_seed') who = src === 'Agent' ? storiesT('row.by_agent') : storiesT('row.by', { name: src });
  else if (n.written_by === 'agent' && (n.written_by_agent === 'claude-code' || n.written_by_agent === 'codex')) who = storiesT('row.by', { name: n.written_by_agent === 'codex' ? 'Codex' : 'Claude Code' });
  else if (src === 'You') who = storiesT('row.by_you');
  else if (src !== 'PR') who = src + ' session';
  if (who) parts.push(storiesEsc(who));
  const sr = storiesChatProject(n) ? 'Project ' : 'Code project ';
  parts.push(
    n.project
      ? '<span class="sty-src-project">' + STORIES_CODE_ICON + '<span class="sr-only">' + sr + '</span><span data-verbatim>' + storiesEsc(n.project) + '</span></span>'
      : '<span class="sty-src-project">' + STORIES_CODE_ICON + storiesEsc(storiesT('filter.no_project')) + '</span>',
  );
  if (n.reference) parts.push('<span data-verbatim>' + storiesEsc(n.reference) + '</span>');
  const merged = storiesMergedLine(n);
  if (merged) parts.push(storiesEsc(merged));
  const day = storiesMonthDay(n.occurred_at);
  if (day) parts.push(storiesEsc(src === 'PR' ? 'merged ' + day : day));
  return parts.join(' · ');
}

function storiesPillsHtml(n) {
  const pills = [];
  const eye = storiesEsc(storiesT('row.needs_eye'));
  if (n.needs_eye) pills.push('<span class="sty-src-pill is-eye" title="A name your workspace keeps private is marked [client]. Rewrite that spot (Edit) before you send it.">' + eye + '</span>');
  else if (n.other_repo) pills.push('<span class="sty-src-pill is-eye" title="From a repo none of your sessions on this Mac touched. Read it before you send it.">' + eye + '</span>');
  for (const p of storiesAttention(n.summary)) pills.push('<span class="sty-src-pill">' + storiesEsc(p) + '</span>');
  return pills.length ? '<div class="sty-src-pills">' + pills.join('') + '</div>' : '';
}

// ---- filters ----

function storiesFilterBarHtml() {
  const s = storiesSrc();
  const f = s.inbox.filter;
  const off = !s.ready && !s.connector;
  const dis = off ? ' disabled' : '';
  const all = storiesAllNotes();
  const code = new Set();
  const chat = new Set();
  for (const n of all) {
    if (!n.project) continue;
    (storiesChatProject(n) ? chat : code).add(n.project);
  }
  for (const p of code) chat.delete(p);
  if (f.project && f.project !== '__none' && !code.has(f.project) && !chat.has(f.project)) code.add(f.project);
  const opt = (v, label, cur) => '<option value="' + storiesEsc(v) + '"' + (v === cur ? ' selected' : '') + '>' + storiesEsc(label) + '</option>';
  const sorted = (set) => Array.from(set).sort((a, b) => a.localeCompare(b));
  let projects = opt('', storiesT('filter.any_project'), f.project);
  if (code.size) projects += '<optgroup label="Code projects">' + sorted(code).map((p) => opt(p, p, f.project)).join('') + '</optgroup>';
  if (chat.size) projects += '<optgroup label="Claude and ChatGPT Projects">' + sorted(chat).map((p) => opt(p, p, f.project)).join('') + '</optgroup>';
  projects += opt('__none', storiesT('filter.no_project'), f.project);
  const present = new Set(all.map(storiesNoteSource));
  if (f.source) present.add(f.source);
  const sources = STORIES_SOURCE_ORDER.filter((x) => present.has(x)).concat(Array.from(present).filter((x) => !STORIES_SOURCE_ORDER.includes(x)).sort());
  const sourceOpts = opt('', storiesT('filter.any_source'), f.source) + sources.map((x) => opt(x, x, f.source)).join('');
  const whenOpts = STORIES_WHEN.map(([v, k]) => opt(v, storiesT(k), f.when)).join('');
  const custom =
    f.when === 'custom'
      ? '<label class="sty-src-date">From <input type="date" class="field" data-src-filter="from" value="' + storiesEsc(f.from) + '"' + dis + '></label>' +
        '<label class="sty-src-date">To <input type="date" class="field" data-src-filter="to" value="' + storiesEsc(f.to) + '"' + dis + '></label>'
      : '';
  const chips = [];
  const chip = (key, text) => chips.push('<button type="button" class="sty-src-chip" data-act="src-filter-remove" data-filter="' + key + '" aria-label="Remove filter ' + storiesEsc(text) + '">' + storiesEsc(text) + ' <span aria-hidden="true">×</span></button>');
  if (f.q) chip('q', storiesT('filter.chip_search', { value: f.q }));
  if (f.project) chip('project', storiesT('filter.chip', { name: storiesT('filter.project'), value: f.project === '__none' ? storiesT('filter.no_project') : f.project }));
  if (f.source) chip('source', storiesT('filter.chip', { name: storiesT('filter.source'), value: f.source }));
  if (f.when) {
    const label = f.when === 'custom' ? (f.from || '…') + '–' + (f.to || '…') : (STORIES_WHEN.find((w) => w[0] === f.when) ? storiesT(STORIES_WHEN.find((w) => w[0] === f.when)[1]) : f.when);
    chip('when', storiesT('filter.chip', { name: storiesT('filter.when'), value: label }));
  }
  return (
    '<div class="sty-src-filters" role="search">' +
    '<input type="search" class="field sty-src-search" data-src-filter="q" placeholder="' + storiesEsc(storiesT('filter.search')) + '" aria-label="' + storiesEsc(storiesT('filter.search')) + '" value="' + storiesEsc(f.q) + '"' + dis + '>' +
    '<select class="field" data-src-filter="project" aria-label="' + storiesEsc(storiesT('filter.project')) + '"' + dis + '>' + projects + '</select>' +
    '<select class="field" data-src-filter="source" aria-label="' + storiesEsc(storiesT('filter.source')) + '"' + dis + '>' + sourceOpts + '</select>' +
    '<select class="field" data-src-filter="when" aria-label="' + storiesEsc(storiesT('filter.when')) + '"' + dis + '>' + whenOpts + '</select>' +
    custom +
    (chips.length ? '<div class="sty-src-chips">' + chips.join('') + '<button type="button" class="link-btn" data-act="src-filter-clear">' + storiesEsc(storiesT('filter.clear_all')) + '</button></div>' : '') +
    '</div>'
  );
}

function storiesClearFilters() {
  storiesInbox().filter = { q: '', project: '', source: '', when: '', from: '', to: '' };
}

// ---- selection bar ----

function storiesSendBlocked() {
  const s = storiesSrc();
  return s.busy || !!storiesCallIf('storiesSendInFlight', s.inbox.countdown);
}

function storiesSelectionBarHtml() {
  const s = storiesSrc();
  const sel = storiesSelection();
  if (!sel.count) return '';
  const locked = storiesSendBlocked();
  const dis = locked ? ' disabled' : '';
  const paused = !s.ready && !s.connector;
  const offline = storiesOffline();
  const none = !sel.visible.length;
  const tooMany = sel.visible.length > 40;
  const sendDis = locked || none || paused || offline ? ' disabled' : '';
  let line = '';
  if (offline) line = storiesT('selection.offline');
  else if (paused) line = storiesT('selection.paused');
  else if (s.rollups && tooMany) line = storiesT('rollup.too_many', { max: 40 });
  return (
    '<div class="sty-src-selbar" role="region" aria-label="Selection">' +
    '<span class="sty-src-selcount">' + storiesEsc(storiesT('selection.count', { n: sel.count })) + (sel.hidden ? ' · ' + storiesEsc(storiesT('selection.hidden', { n: sel.hidden })) : '') + '</span>' +
    (sel.hidden
      ? '<button type="button" class="link-btn" data-act="src-show-hidden"' + dis + '>' + storiesEsc(storiesT('selection.show_them')) + '</button><button type="button" class="link-btn" data-act="src-clear-hidden"' + dis + '>' + storiesEsc(storiesT('selection.clear_hidden')) + '</button>'
      : '') +
    '<button type="button" class="link-btn" data-act="src-clear-selection"' + dis + '>' + storiesEsc(storiesT('selection.clear')) + '</button>' +
    '<span class="sty-src-spacer"></span>' +
    '<button type="button" class="gpill" data-act="src-skip-selected"' + (locked || none ? ' disabled' : '') + '>' + storiesEsc(storiesT('selection.skip')) + '</button>' +
    (s.rollups ? '<button type="button" class="gpill" data-act="src-tell-one"' + (sendDis || (tooMany ? ' disabled' : '')) + '>' + storiesEsc(storiesT('rollup.action')) + '</button>' : '') +
    '<button type="button" class="btn-primary" data-act="src-send-selected"' + sendDis + '>' + storiesEsc(s.busy ? storiesT('countdown.sending') : storiesT('selection.send', { n: sel.visible.length })) + '</button>' +
    (line ? '<p class="sty-src-selline">' + storiesEsc(line) + '</p>' : '') +
    '</div>'
  );
}

// ---- the Skipped shelf ----

function storiesGoneInDays(n, now) {
  const t = now === undefined ? Date.now() : now;
  const clears = n.clears_at ? Date.parse(n.clears_at) : NaN;
  if (Number.isFinite(clears)) return Math.max(0, Math.ceil((clears - t) / 86400000));
  if (Number.isFinite(n.skipped_at) && n.skipped_at !== null) return Math.max(0, 30 - Math.floor((t - n.skipped_at * 1000) / 86400000));
  return 30;
}

function storiesShelfHtml() {
  const inbox = storiesInbox();
  const rows = storiesSkippedNotes();
  const anyHeld = rows.some((n) => n.held);
  let out =
    '<p class="sty-src-promise">' + storiesEsc(storiesT('shelf.promise_mac')) + '</p>' +
    (anyHeld ? '<p class="sty-src-promise">' + storiesEsc(storiesT('shelf.promise_held')) + '</p>' : '');
  if (!rows.length) return out + '<p class="sty-src-empty">' + storiesEsc(storiesT('shelf.empty')) + '</p>';
  out += '<ul class="sty-src-rows sty-src-shelf">';
  for (const n of rows) {
    const id = storiesEsc(n.id);
    const meta = [];
    if (n.held && n.label) meta.push(n.label);
    if (n.skip_reason === 'upkeep') meta.push('Looks like upkeep');
    if (n.skip_reason === 'setup_text') meta.push('Setup text, not your work');
    if (Number.isFinite(n.skipped_at)) meta.push(storiesT('shelf.skipped_on', { day: storiesShortDay(n.skipped_at * 1000) }));
    meta.push(storiesT('shelf.gone_in', { n: storiesGoneInDays(n) }));
    const actions =
      inbox.asking === n.id
        ? '<span class="sty-src-ask">' + storiesEsc(storiesT('row.delete_ask')) + '</span><button type="button" class="btn-danger gpill" data-act="src-delete" data-id="' + id + '">' + storiesEsc(storiesT('row.delete')) + '</button>' +
          '<button type="button" class="gpill" data-act="src-delete-keep" data-id="' + id + '">' + storiesEsc(storiesT('row.keep')) + '</button>'
        : '<button type="button" class="gpill" data-act="src-unskip" data-id="' + id + '">' + storiesEsc(storiesT('shelf.unskip')) + '</button>' +
          '<button type="button" class="gpill" data-act="src-delete-ask" data-id="' + id + '">' + storiesEsc(storiesT('row.delete_now')) + '</button>';
    out +=
      '<li class="sty-src-row sty-src-shelfrow" data-shelf-id="' + id + '"><div class="sty-src-main"><div class="sty-src-title" data-verbatim>' + storiesEsc(n.title || 'Untitled') + '</div>' +
      '<div class="sty-src-prov">' + storiesEsc(meta.join(' · ')) + '</div></div><div class="sty-src-actions">' + actions + '</div></li>';
  }
  return out + '</ul>';
}

// ---- the keyboard hint ----

function storiesKeyboardHintHtml() {
  if (!storiesShortcutsOn()) {
    return '<p class="sty-src-keys">' + storiesEsc(storiesT('inbox.shortcuts_off')) + ' <button type="button" class="link-btn" data-act="src-shortcuts" data-on="1">Turn them on</button></p>';
  }
  return (
    '<p class="sty-src-keys"><kbd>j</kbd> <kbd>k</kbd> move · <kbd>x</kbd> select · <kbd>s</kbd> skip · <kbd>Enter</kbd> open · <kbd>u</kbd> undo (while the list has focus) ' +
    '<button type="button" class="link-btn" data-act="src-shortcuts" data-on="0">' + storiesEsc(storiesT('inbox.shortcuts_on')) + '</button></p>'
  );
}

// ---- the reading drawer ----

// The note's blocks: sections under their headings, paragraphs, and the
// reuse box last; each records the text offsets it shows.
function storiesDrawerBlocks(note) {
  const blocks = [];
  const reuse = [];
  let section = null;
  for (const l of storiesNoteLines(note.text)) {
    if (l.label === 'What others can reuse') {
      reuse.push({ lo: l.contentStart, hi: l.end });
      continue;
    }
    if (l.label) {
      section = { heading: STORIES_SECTION_OF[l.label] || l.label, paras: [{ lo: l.contentStart, hi: l.end }] };
      blocks.push(section);
      continue;
    }
    if (!l.line.trim()) continue;
    if (section) section.paras.push({ lo: l.start, hi: l.end });
    else blocks.push({ heading: null, paras: [{ lo: l.start, hi: l.end }] });
  }
  return { blocks, reuse };
}

function storiesDrawerHtml() {
  const s = storiesSrc();
  const inbox = s.inbox;
  if (!inbox.drawer) return '';
  const sheet = storiesDrawerIsSheet();
  const note = storiesNoteById(inbox.drawer);
  const cls = 'sty-src-drawer' + (sheet ? ' is-sheet' : '');
  const dialog = sheet ? ' role="dialog" aria-modal="true"' : ' role="complementary"';
  const closeLabel = sheet ? 'Back to the list' : 'Close';
  if (!note) {
    return (
      '<aside class="' + cls + '"' + dialog + ' aria-labelledby="sty-src-drawer-h"><h2 class="sty-src-h2" id="sty-src-drawer-h" tabindex="-1">Story source</h2>' +
      '<p>' + storiesEsc(storiesT('refusal.already_cleared')) + '</p><button type="button" class="gpill" data-act="src-drawer-close">Back to the list</button></aside>'
    );
  }
  const editing = s.editing && s.editing.id === note.id;
  const order = storiesListOrder();
  const at = order.indexOf(note.id);
  const prevDis = editing || at <= 0 ? ' disabled' : '';
  const nextDis = editing || at < 0 || at >= order.length - 1 ? ' disabled' : '';
  const chips = ['<span class="sty-src-chip-static">' + storiesProvenance(note) + '</span>'];
  if (note.needs_eye) chips.push('<span class="sty-src-pill is-eye">' + storiesEsc(storiesT('row.needs_eye')) + ': rewrite the [client] spot</span>');
  else if (note.other_repo) chips.push('<span class="sty-src-pill is-eye">' + storiesEsc(storiesT('row.needs_eye')) + ': from a repo none of your sessions touched</span>');
  chips.push('<span class="sty-src-chip-static">' + storiesEsc(storiesRedactionLine(note.summary)) + '</span>');
  const para = (p) =>
    '<p class="sty-src-block sty-src-text" tabindex="0" data-verbatim data-lo="' + p.lo + '" data-hi="' + p.hi + '">' + storiesMarkedText(note.text, note.eye, p.lo, p.hi) + '</p>';
  const { blocks, reuse } = storiesDrawerBlocks(note);
  let body = blocks
    .map((b) => (b.heading ? '<section class="sty-src-sec"><h3 class="sty-src-h3">' + storiesEsc(b.heading) + '</h3>' + b.paras.map(para).join('') + '</section>' : b.paras.map(para).join('')))
    .join('');
  if (reuse.length) body += '<section class="sty-src-reuse"><h3 class="sty-src-h3">' + storiesEsc(storiesT('row.reuse')) + '</h3>' + reuse.map(para).join('') + '</section>';
  return (
    '<aside class="' + cls + '"' + dialog + ' aria-labelledby="sty-src-drawer-h" data-drawer-id="' + storiesEsc(note.id) + '">' +
    '<div class="sty-src-drawer-top">' +
    '<button type="button" class="gpill" data-act="src-drawer-close" aria-keyshortcuts="Escape">' + closeLabel + '</button>' +
    '<span class="sty-src-spacer"></span>' +
    '<button type="button" class="icon-btn" data-act="src-drawer-prev" aria-label="Previous item" title="Previous item (k)"' + prevDis + '><svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M6 14.5l6-6 6 6"/></svg></button>' +
    '<button type="button" class="icon-btn" data-act="src-drawer-next" aria-label="Next item" title="Next item (j)"' + nextDis + '><svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M6 9.5l6 6 6-6"/></svg></button>' +
    '</div>' +
    '<div class="sty-src-drawer-body">' +
    '<h2 class="sty-src-h2 sty-src-title" id="sty-src-drawer-h" tabindex="-1" data-verbatim>' + storiesEsc(note.title || 'Untitled') + '</h2>' +
    '<div class="sty-src-chips">' + chips.join('') + '</div>' +
    (editing ? storiesEditFormHtml(note) : body) +
    '</div>' +
    (!editing && inbox.drawerWhy ? '<p class="sty-src-drawer-why" role="alert">' + storiesEsc(inbox.drawerWhy) + '</p>' : '') +
    (editing ? '' : '<div class="sty-src-drawer-foot">' + storiesDrawerFootHtml(note) + '</div>') +
    '</aside>'
  );
}

function storiesDrawerFootHtml(note) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const ask = storiesCallIf('storiesWriteUpAskHtml', note);
  if (ask) return ask;
  const writing = inbox.writingUp === note.id;
  const dis = writing ? ' disabled' : '';
  return (
    '<button type="button" class="gpill" data-act="src-drawer-skip" data-id="' + storiesEsc(note.id) + '"' + dis + '>' + storiesEsc(storiesT('row.skip')) + '</button>' +
    (note.held ? '' : '<button type="button" class="gpill" data-act="src-edit" data-id="' + storiesEsc(note.id) + '"' + dis + '>Edit</button>') +
    (storiesCallIf('storiesWriteUpButtonHtml', note) || '') +
    '<button type="button" class="btn-primary" data-act="src-drawer-send" data-id="' + storiesEsc(note.id) + '"' +
    (note.needs_eye || writing ? ' disabled' : '') + (note.needs_eye ? ' aria-describedby="sty-src-eye-why"' : '') + '>' + storiesEsc(storiesT('row.send')) + '</button>' +
    '<span class="sr-only" id="sty-src-eye-why">Rewrite the [client] spot first.</span>'
  );
}

function storiesEditFormHtml(note) {
  const e = storiesSrc().editing;
  const max = note.source === 'mcp_seed' ? 4200 : 2000;
  return (
    '<form class="sty-form sty-src-edit" data-src-edit="' + storiesEsc(note.id) + '">' +
    '<label class="sty-src-label">Title<input class="field" name="title" maxlength="160" required value="' + storiesEsc(e.title) + '"></label>' +
    '<label class="sty-src-label">Note<textarea class="field" name="text" rows="12" maxlength="' + max + '" data-src-edit-text>' + storiesEsc(e.text) + '</textarea></label>' +
    '<div class="sty-src-actions"><button type="submit" class="btn-primary">Save</button><button type="button" class="gpill" data-act="src-edit-cancel">Cancel</button></div>' +
    '</form>'
  );
}

// ---- Where notes come from ----

function storiesWhereHtml() {
  const s = storiesSrc();
  const c = s.consent || {};
  const parts = [];
  if (s.ready) {
    const version = c.version != null ? c.version : c.current_version;
    parts.push(
      '<section class="sty-src-where-part"><h3 class="sty-src-h3">' + storiesEsc(storiesT('guide.link_mac')) + '</h3>' +
        '<p>Notes from this Mac are on (you agreed to version ' + storiesEsc(version == null ? '' : version) + ').</p>' +
        '<label class="sty-src-check"><input type="checkbox" data-sty-src-prompts' + (c.capture_prompts_enabled === true ? ' checked' : '') + '> Ask me when a coding session ends (at most three times a day)</label>' +
        '<button type="button" class="link-btn is-danger" data-act="src-withdraw">Switch off and delete notes not yet sent</button></section>',
    );
  }
  if (s.weeklyMute) {
    const until = s.weeklyMute.muted_until ? Date.parse(s.weeklyMute.muted_until) : NaN;
    parts.push(
      '<section class="sty-src-where-part"><h3 class="sty-src-h3">' + storiesEsc(storiesT('weekly.heading')) + '</h3>' +
        (Number.isFinite(until)
          ? '<p>' + storiesEsc(storiesT('weekly.muted_until', { date: storiesShortDay(until) })) + '</p><button type="button" class="link-btn" data-act="src-weekly-unmute">' + storiesEsc(storiesT('weekly.unmute')) + '</button>'
          : '<p>' + storiesEsc(storiesT('weekly.about')) + '</p><button type="button" class="link-btn" data-act="src-weekly-mute">' + storiesEsc(storiesT('weekly.mute')) + '</button>') +
        '</section>',
    );
  }
  const agreements = storiesCallIf('storiesAgreementsHtml');
  if (agreements) parts.push(agreements);
  parts.push('<section class="sty-src-where-part sty-src-sidecar" data-src-sidecar aria-label="' + storiesEsc(storiesT('sidecar.title')) + '"></section>');
  parts.push(s.seedForm ? storiesSeedFormHtml() : '<button type="button" class="gpill" data-act="src-seed">Save a story seed</button>');
  return '<details class="sty-src-where"' + (s.seedForm ? ' open' : '') + '><summary>' + storiesEsc(storiesT('guide.where_mac')) + '</summary>' + parts.join('') + '</details>';
}

function storiesSeedFormHtml() {
  const d = storiesSrc().seedDraft || {};
  const v = (n) => storiesEsc(typeof d[n] === 'string' ? d[n] : '');
  return (
    '<form class="sty-form sty-src-seed" data-src-seed>' +
    '<label class="sty-src-label">Title<input class="field" name="title" maxlength="120" required value="' + v('title') + '"></label>' +
    '<label class="sty-src-label">What happened?<textarea class="field" name="whatHappened" maxlength="2000" rows="4" required>' + v('whatHappened') + '</textarea></label>' +
    '<label class="sty-src-label">Why it mattered (optional)<textarea class="field" name="whyItMattered" maxlength="1000" rows="3">' + v('whyItMattered') + '</textarea></label>' +
    '<div class="sty-src-actions"><button type="submit" class="btn-primary">Save seed</button><button type="button" class="gpill" data-act="src-seed-cancel">Cancel</button></div>' +
    '</form>'
  );
}

// ---- drawing ----

function storiesInboxFocusKey(host) {
  const a = document.activeElement;
  if (!a || !host || !host.contains(a)) return null;
  const key = { id: a.id || null, sel: null, caret: null };
  for (const attr of ['data-src-filter', 'data-src-tick', 'data-src-open', 'data-act']) {
    const v = a.getAttribute(attr);
    if (v !== null) {
      key.sel = '[' + attr + '="' + storiesAttr(v) + '"]';
      // A theme's buttons are told apart by their key, a row's by its id,
      // the earlier-work openers by their days.
      for (const own of ['data-id', 'data-key', 'data-days']) if (a.getAttribute(own)) key.sel += '[' + own + '="' + storiesAttr(a.getAttribute(own)) + '"]';
      break;
    }
  }
  if (typeof a.selectionStart === 'number') {
    try {
      key.caret = [a.selectionStart, a.selectionEnd];
    } catch (_) {
      key.caret = null;
    }
  }
  return key;
}

// The control a dialog of the inbox was opened from, found again by what it
// is after the redraws in between.
function storiesOpenerKey() {
  return storiesInboxFocusKey(document.getElementById('stories-body'));
}

// After a dialog closed: focus back on its opener, or when that is gone or
// held off, on the first of `fallbacks` there is; never left on the page.
function storiesFocusBack(key, fallbacks) {
  const host = document.getElementById('stories-body');
  if (!host || !storiesSourcesOnScreen()) return;
  const a = document.activeElement;
  if (a && a !== document.body && host.contains(a)) return;
  const found = key ? [key.id && document.getElementById(key.id), key.sel && host.querySelector(key.sel)] : [];
  for (const sel of fallbacks || []) found.push(host.querySelector(sel));
  const el = found.find((x) => x && !x.disabled && host.contains(x));
  if (el) el.focus();
}

function storiesInboxRestoreFocus(host, key) {
  if (!key) return;
  const el = (key.id && document.getElementById(key.id)) || (key.sel && host.querySelector(key.sel));
  if (!el || el.disabled) return;
  el.focus({ preventScroll: true });
  if (key.caret && typeof el.setSelectionRange === 'function') {
    try {
      el.setSelectionRange(key.caret[0], key.caret[1]);
    } catch (_) {}
  }
}

// Redraws Story sources: through the Stories pane when it is on the page,
// else into the Stories view's body directly.
function storiesInboxRender() {
  const host = document.getElementById('stories-body');
  if (storiesInboxPane() !== storiesInboxOwnPane && typeof storiesRender === 'function') {
    if (storiesInboxPane().screen !== 'sources') return;
    storiesRender();
    if (host) storiesInboxApplyFocus(host);
    return;
  }
  if (!host || !storiesSourcesOnScreen()) return;
  const key = storiesInboxFocusKey(host);
  host.innerHTML = storiesInboxHtml();
  storiesAfterSourcesRender(host);
  if (!storiesInboxApplyFocus(host)) storiesInboxRestoreFocus(host, key);
}

// The element an action asked to focus after the redraw, once.
function storiesInboxApplyFocus(host) {
  const inbox = storiesInbox();
  const pending = inbox.focusNext;
  if (!pending) return false;
  inbox.focusNext = null;
  const el = host.querySelector(pending);
  if (!el) return false;
  el.focus();
  return true;
}

// The Stories pane may redraw Story sources from background work only when
// nothing the member is doing would be lost.
function storiesSourcesRedrawable() {
  const s = storiesSrc();
  return storiesSourcesOnScreen() && !s.editing && !s.inbox.confirm;
}

// Leaving Story sources: a counting send is cancelled (nothing is sent) and
// the watches stop.
function storiesSourcesLeave() {
  const pane = storiesInboxPane();
  if (!pane.sources || !pane.sources.inbox || !(pane.sources.inbox.selected instanceof Set)) return;
  if (storiesCallIf('storiesCountdownCancel')) storiesCallIf('storiesInboxRender');
  storiesStopObserving();
  storiesCallIf('storiesStopParts');
  storiesCallIf('storiesStopDrawerReading');
}

function storiesFocusAfterRender(selector) {
  storiesInbox().focusNext = selector;
}

function storiesAfterSourcesRender(host) {
  const root = host || document.getElementById('stories-body');
  if (!root) return;
  const s = storiesSrc();
  storiesObserveRows(root);
  storiesAnnounceCounts();
  storiesCallIf('storiesAfterReadingRender', root);
  storiesCallIf('storiesFitPreview');
  storiesCallIf('storiesPaintExportProgress');
  const mount = root.querySelector('[data-src-sidecar]');
  if (mount) storiesMountSidecar(mount, s.hookOff);
  if (s.focus) {
    const id = s.focus;
    const row = storiesRowEl(id);
    if (row) {
      s.focus = null;
      if (typeof row.scrollIntoView === 'function') row.scrollIntoView({ block: 'center' });
      const title = row.querySelector('[data-src-open]');
      if (title) title.focus({ preventScroll: true });
    }
  }
  if (isNative() && s.snap && s.snap.restored === true) {
    s.notice = 'Your notes file was damaged; we restored the last good copy.';
    s.snap = Object.assign({}, s.snap, { restored: false });
    invoke('story_sources_ack_restored', {})
      .then((snap) => {
        if (storiesInboxPane().sources === s && storiesIsSnapshot(snap)) s.snap = Object.assign({}, snap, { restored: false });
      })
      .catch(() => {});
    storiesInboxRender();
  }
}

// The agent setup card is drawn once per sign-in and moved into each new
// draw's placeholder, so a redraw does not ask the native side again.
let storiesSidecarCard = null;

function storiesMountSidecar(mount, hookOff) {
  if (typeof renderSidecarHelp !== 'function') return;
  const s = storiesSrc();
  const want = hookOff ? 'true' : 'false';
  if (!storiesSidecarCard || storiesSidecarCard.owner !== s.owner || storiesSidecarCard.hookOff !== want) {
    const el = document.createElement('div');
    el.className = 'sty-src-sidecar-card';
    el.setAttribute('data-hook-off', want);
    storiesSidecarCard = { el, owner: s.owner, hookOff: want };
    Promise.resolve()
      .then(() => renderSidecarHelp(el))
      .catch(() => {});
  }
  mount.appendChild(storiesSidecarCard.el);
}

// ---- acting ----

function storiesOpenDrawer(id) {
  const inbox = storiesInbox();
  inbox.drawer = id;
  inbox.drawerWhy = '';
  inbox.cursor = id;
  storiesSrc().editing = null;
  storiesMarkSeen([id]);
  storiesFocusAfterRender('#sty-src-drawer-h');
  storiesInboxRender();
}

function storiesCloseDrawer() {
  const inbox = storiesInbox();
  const id = inbox.drawer;
  inbox.drawer = null;
  inbox.drawerWhy = '';
  storiesSrc().editing = null;
  storiesCallIf('storiesStopDrawerReading');
  if (id) storiesFocusAfterRender('[data-src-open="' + storiesAttr(id) + '"]');
  storiesInboxRender();
}

function storiesMoveCursor(step) {
  const s = storiesSrc();
  const inbox = s.inbox;
  if (s.editing) return;
  const order = storiesListOrder();
  if (!order.length) return;
  const from = inbox.drawer || inbox.cursor;
  let at = order.indexOf(from);
  at = at < 0 ? 0 : Math.max(0, Math.min(order.length - 1, at + step));
  const id = order[at];
  inbox.cursor = id;
  if (inbox.drawer) {
    storiesOpenDrawer(id);
    return;
  }
  storiesFocusAfterRender('[data-src-open="' + storiesAttr(id) + '"]');
  storiesInboxRender();
}

function storiesRevealNote(id) {
  const inbox = storiesInbox();
  inbox.view = 'sort';
  const visible = storiesVisibleNotes();
  if (storiesFiltersOn(inbox.filter) && !visible.some((n) => n.id === id)) storiesClearFilters();
  inbox.cursor = id;
}

function storiesSwitchTab(tab) {
  const inbox = storiesInbox();
  if (inbox.view === tab) return;
  inbox.view = tab === 'skipped' ? 'skipped' : 'sort';
  inbox.selected.clear();
  inbox.anchor = null;
  inbox.drawer = null;
  inbox.asking = null;
  storiesSrc().editing = null;
  storiesFocusAfterRender('[data-act="src-tab"][data-tab="' + inbox.view + '"]');
  storiesInboxRender();
}

function storiesStartEdit(id) {
  const s = storiesSrc();
  const note = storiesNoteById(id);
  if (!note || note.held) return;
  // An edit the native side refused after its editor was left comes back
  // with what was typed.
  const kept = s.editKept && s.editKept.id === id ? s.editKept : null;
  s.editKept = null;
  s.editing = kept ? { id, title: kept.title, text: kept.text } : { id, title: note.title || '', text: note.text || '' };
  storiesCallIf('storiesStopDrawerReading');
  storiesFocusAfterRender('[data-src-edit-text]');
  storiesInboxRender();
}

// The answer belongs to the editor it was saved from: another note's
// editor opened meanwhile is never closed or rewritten by it.
async function storiesSaveEdit(form) {
  const s = storiesSrc();
  const id = form.getAttribute('data-src-edit');
  const title = form.querySelector('[name="title"]').value;
  const text = form.querySelector('[name="text"]').value;
  const ed = s.editing && s.editing.id === id ? Object.assign(s.editing, { title, text }) : { id, title, text };
  const r = await storiesSourcesInvoke('story_sources_edit', storiesOwnerArgs({ id, title, text }));
  if (storiesInboxPane().sources !== s) return;
  const own = s.editing === ed;
  if (r.ok) {
    if (own) {
      s.editing = null;
      s.notice = '';
      storiesFocusAfterRender('#sty-src-drawer-h');
    }
  } else if (!own) {
    // Left before the refusal came: the words wait for the note's editor.
    s.editKept = { id, title: ed.title, text: ed.text };
    if (!s.editing && storiesNoteById(id)) {
      storiesInbox().drawer = id;
      storiesStartEdit(id);
      return;
    }
  }
  storiesInboxRender();
}

async function storiesSaveSeed(form) {
  const s = storiesSrc();
  const get = (n) => {
    const el = form.querySelector('[name="' + n + '"]');
    return el ? el.value : '';
  };
  const typed = { title: get('title'), whatHappened: get('whatHappened'), whyItMattered: get('whyItMattered') };
  s.seedDraft = Object.assign({}, typed);
  const r = await storiesSourcesInvoke('story_sources_save_seed', storiesOwnerArgs(typed));
  if (storiesInboxPane().sources !== s) return;
  if (r.ok) {
    s.seedForm = false;
    s.seedDraft = null;
    s.notice = 'Saved on this Mac. It is in your inbox: open it, then send it when you are ready.';
  } else {
    // The form stays, with what was typed (the draft kept it).
    s.seedForm = true;
  }
  storiesInboxRender();
}

// What is typed in the edit and seed forms is kept in the page state, so a
// redraw draws it again rather than the text it started from.
function storiesKeepTyped(t) {
  const form = t && t.name ? t.closest('form') : null;
  if (!form) return;
  const s = storiesSrc();
  const e = s.editing;
  if (form.hasAttribute('data-src-edit') && e && String(e.id) === form.getAttribute('data-src-edit') && (t.name === 'title' || t.name === 'text')) e[t.name] = t.value;
  else if (form.hasAttribute('data-src-seed')) s.seedDraft = Object.assign({}, s.seedDraft, { [t.name]: t.value });
}

async function storiesWeeklyMute(on) {
  const s = storiesSrc();
  const token = getToken();
  const ans = await storiesSourcesRequest('/weekly/mute', { method: on ? 'POST' : 'DELETE' });
  if (storiesStale(s, token)) return;
  if (ans.ok) {
    s.weeklyMute = { muted_until: ans.data && ans.data.muted_until ? ans.data.muted_until : null };
    s.notice = storiesT(on ? 'weekly.muted_done' : 'weekly.unmuted_done');
  } else {
    s.notice = storiesSourcesMessage(ans);
  }
  storiesInboxRender();
}

// The inbox's named actions; answers whether it handled the action.
// The list: tabs, the selection and the filters. Answers undefined for an act that is not one of these.
function storiesInboxActList(act, el, { inbox }) {
  switch (act) {
    case 'src-tab':
      storiesSwitchTab(el.getAttribute('data-tab'));
      return true;
    case 'src-select-seen':
      for (const nid of storiesSelectAllSeen(storiesVisibleNotes(), inbox.selected)) inbox.selected.add(nid);
      storiesInboxRender();
      return true;
    case 'src-clear-selection':
      inbox.selected.clear();
      inbox.anchor = null;
      storiesInboxRender();
      return true;
    case 'src-show-hidden':
    case 'src-filter-clear':
      storiesClearFilters();
      storiesInboxRender();
      return true;
    case 'src-clear-hidden': {
      const shown = new Set(storiesVisibleNotes().map((n) => n.id));
      for (const nid of Array.from(inbox.selected)) if (!shown.has(nid)) inbox.selected.delete(nid);
      storiesInboxRender();
      return true;
    }
    case 'src-filter-remove': {
      const key = el.getAttribute('data-filter');
      inbox.filter[key] = '';
      if (key === 'when') {
        inbox.filter.from = '';
        inbox.filter.to = '';
      }
      storiesInboxRender();
      return true;
    }
    default:
      return undefined;
  }
}

// Skipping and deleting cards. Answers undefined for an act that is not one of these.
function storiesInboxActCards(act, el, { inbox, id }) {
  switch (act) {
    case 'src-skip':
    case 'src-drawer-skip': {
      const order = storiesListOrder();
      const next = act === 'src-drawer-skip' ? order[order.indexOf(id) + 1] || null : null;
      const src = storiesSrc();
      if (act === 'src-drawer-skip') inbox.drawerWhy = '';
      Promise.resolve(storiesCallIf('storiesSourcesSkip', [id])).then((done) => {
        if (act !== 'src-drawer-skip' || storiesSrc() !== src) return;
        if (done) {
          if (next && storiesNoteById(next)) storiesOpenDrawer(next);
          return;
        }
        // A skip that did not happen keeps the member on the note, with why.
        if (inbox.drawer !== id) return;
        inbox.drawerWhy = src.notice || STORIES_FALLBACK_ERROR;
        storiesFocusAfterRender('[data-act="src-drawer-skip"]');
        storiesInboxRender();
      });
      return true;
    }
    case 'src-skip-selected':
      storiesCallIf('storiesSourcesSkip', storiesSelection().visible);
      return true;
    case 'src-unskip':
      storiesCallIf('storiesSourcesUnskip', [id]);
      return true;
    case 'src-delete-ask':
      inbox.asking = id;
      storiesFocusAfterRender('[data-act="src-delete"]');
      storiesInboxRender();
      return true;
    case 'src-delete-keep':
      inbox.asking = null;
      storiesFocusAfterRender('[data-act="src-delete-ask"][data-id="' + storiesAttr(id) + '"]');
      storiesInboxRender();
      return true;
    case 'src-delete':
      storiesCallIf('storiesSourcesDeleteNow', id);
      return true;
    default:
      return undefined;
  }
}

// The drawer, the editor and the shortcuts switch. Answers undefined for an act that is not one of these.
function storiesInboxActDrawer(act, el, { s, id }) {
  switch (act) {
    case 'src-drawer-close':
      storiesCloseDrawer();
      return true;
    case 'src-drawer-prev':
      storiesMoveCursor(-1);
      return true;
    case 'src-drawer-next':
      storiesMoveCursor(1);
      return true;
    case 'src-edit':
      storiesStartEdit(id);
      return true;
    case 'src-edit-cancel':
      s.editing = null;
      storiesFocusAfterRender('#sty-src-drawer-h');
      storiesInboxRender();
      return true;
    case 'src-shortcuts':
      try {
        storageSet(STORIES_SHORTCUTS_KEY, el.getAttribute('data-on') === '1' ? 'on' : 'off');
      } catch (_) {}
      storiesFocusAfterRender('[data-act="src-shortcuts"]');
      storiesInboxRender();
      return true;
    default:
      return undefined;
  }
}

// Consent and the weekly note. Answers undefined for an act that is not one of these.
function storiesInboxActConsent(act, el, { s }) {
  switch (act) {
    case 'src-grant':
      storiesSourcesConsent('PUT', { version: storiesConsentVersion(), capture_prompts: true });
      return true;
    case 'src-renew':
      storiesSourcesConsent('PUT', { version: storiesConsentVersion() }).then((ok) => {
        if (ok && storiesInboxPane().sources === s) {
          s.notice = 'Thanks. tolm reads them again.';
          storiesInboxRender();
        }
      });
      return true;
    case 'src-withdraw':
      storiesSwitchOff();
      return true;
    case 'src-weekly-mute':
      storiesWeeklyMute(true);
      return true;
    case 'src-weekly-unmute':
      storiesWeeklyMute(false);
      return true;
    default:
      return undefined;
  }
}

// The pane: the ideas, the seed form and the way back. Answers undefined for an act that is not one of these.
function storiesInboxActPane(act, el, { s }) {
  switch (act) {
    case 'src-open-ideas':
      s.notice = '';
      s.noticeIdeas = '';
      if (typeof storiesOpen === 'function') storiesOpen('ideas');
      else storiesInboxRender();
      return true;
    case 'src-seed':
      s.seedForm = true;
      storiesFocusAfterRender('.sty-src-seed [name="title"]');
      storiesInboxRender();
      return true;
    case 'src-seed-cancel':
      s.seedForm = false;
      s.seedDraft = null;
      storiesInboxRender();
      return true;
    case 'back':
      if (storiesInboxPane() === storiesInboxOwnPane && typeof switchView === 'function') switchView('home');
      else return false;
      return true;
    default:
      return undefined;
  }
}

// A click on an inbox control, by its act: each step answers for its own
// acts, and the pages beyond the inbox's own get the rest.
function storiesInboxAct(act, el) {
  const s = storiesSrc();
  const at = { s, inbox: s.inbox, id: el ? el.getAttribute('data-id') : null };
  for (const step of [storiesInboxActList, storiesInboxActCards, storiesInboxActDrawer, storiesInboxActConsent, storiesInboxActPane]) {
    const answer = step(act, el, at);
    if (answer !== undefined) return answer;
  }
  const other = storiesCallIf('storiesInboxActMore', act, el);
  return other === true;
}

// Clicks inside Story sources; answers whether it took the click.
function storiesInboxClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (t && t.closest('#sty-src-toast')) return storiesCallIf('storiesToastClick', e) === true;
  if (!t || !t.closest('.sty-src')) return false;
  const tick = t.closest('input[data-src-tick]');
  if (tick) {
    const id = tick.getAttribute('data-src-tick');
    const ok = storiesSourcesSelect(id, tick.checked, !!e.shiftKey);
    if (!ok) tick.checked = false;
    storiesFocusAfterRender('input[data-src-tick="' + storiesAttr(id) + '"]');
    storiesInboxRender();
    return true;
  }
  const open = t.closest('[data-src-open]');
  if (open) {
    storiesOpenDrawer(open.getAttribute('data-src-open'));
    return true;
  }
  const actEl = t.closest('[data-act]');
  if (actEl && !actEl.disabled) return storiesInboxAct(actEl.getAttribute('data-act'), actEl);
  return false;
}

// Filters and other fields; answers whether it took the change.
function storiesInboxChange(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !t.closest('.sty-src')) return false;
  const key = t.getAttribute('data-src-filter');
  if (key) {
    const f = storiesInbox().filter;
    if (f[key] === t.value) return true;
    f[key] = t.value;
    if (key === 'when' && t.value !== 'custom') {
      f.from = '';
      f.to = '';
    }
    storiesInboxRender();
    return true;
  }
  if (t.hasAttribute('data-sty-src-prompts') && e.type === 'change') {
    storiesSourcesConsent('PUT', { version: storiesConsentVersion(), capture_prompts: !!t.checked });
    return true;
  }
  return storiesCallIf('storiesInboxChangeMore', e) === true;
}

function storiesInboxSubmit(e) {
  const form = e.target instanceof Element ? e.target.closest('form') : null;
  if (!form || !form.closest('.sty-src')) return false;
  if (form.hasAttribute('data-src-edit')) {
    e.preventDefault();
    storiesSaveEdit(form);
    return true;
  }
  if (form.hasAttribute('data-src-seed')) {
    e.preventDefault();
    storiesSaveSeed(form);
    return true;
  }
  return false;
}

function storiesInTextField(el) {
  if (!el) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return !['checkbox', 'radio', 'button', 'submit'].includes((el.type || '').toLowerCase());
  return false;
}

// Tab inside a modal wraps between its first and last controls. Dialogs
// stack (the drawer sheet opens the confirm sheet over itself), and the one
// drawn last is the one on top.
function storiesTrapTab(e) {
  const modals = document.querySelectorAll('.sty-src [aria-modal="true"]');
  const modal = modals.length ? modals[modals.length - 1] : null;
  if (!modal) return false;
  const items = Array.from(modal.querySelectorAll('a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex="0"]')).filter(
    (el) => !el.hidden,
  );
  if (!items.length) return false;
  const first = items[0];
  const last = items[items.length - 1];
  const a = document.activeElement;
  if (!modal.contains(a) || a === modal.querySelector('[tabindex="-1"]')) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
    return true;
  }
  if (!e.shiftKey && a === last) {
    e.preventDefault();
    first.focus();
    return true;
  }
  if (e.shiftKey && a === first) {
    e.preventDefault();
    last.focus();
    return true;
  }
  return false;
}

function storiesInboxKey(e) {
  if (!storiesSourcesOnScreen()) return false;
  const s = storiesSrc();
  const inbox = s.inbox;
  if (e.key === 'Tab') return storiesTrapTab(e);
  if (e.key === 'Escape') {
    if (inbox.confirm) {
      storiesCallIf('storiesCloseConfirm');
      return true;
    }
    if (inbox.earlier) {
      if (!(inbox.earlier.export && inbox.earlier.export.reading)) storiesCallIf('storiesCloseEarlier');
      return true;
    }
    if (s.editing) {
      s.editing = null;
      storiesFocusAfterRender('#sty-src-drawer-h');
      storiesInboxRender();
      return true;
    }
    if (inbox.drawer) {
      storiesCloseDrawer();
      return true;
    }
    return false;
  }
  if (!storiesShortcutsOn() || e.metaKey || e.ctrlKey || e.altKey) return false;
  const a = document.activeElement;
  if (!a || !a.closest || !a.closest('.sty-src-panel, .sty-src-drawer')) return false;
  if (storiesInTextField(a) || inbox.confirm || inbox.earlier || s.editing) return false;
  const rowEl = a.closest('.sty-src-row[data-id]');
  const current = inbox.drawer || (rowEl && rowEl.getAttribute('data-id')) || inbox.cursor;
  const key = e.key;
  if (key === 'j' || key === 'k') {
    e.preventDefault();
    storiesMoveCursor(key === 'j' ? 1 : -1);
    return true;
  }
  if (key === 'x' && current) {
    e.preventDefault();
    storiesSourcesSelect(current, !inbox.selected.has(current), false);
    storiesFocusAfterRender('[data-src-open="' + storiesAttr(current) + '"]');
    storiesInboxRender();
    return true;
  }
  if (key === 's' && current) {
    e.preventDefault();
    const order = storiesListOrder();
    const at = order.indexOf(current);
    const next = order[at + 1] || order[at - 1] || null;
    inbox.cursor = next;
    if (next) storiesFocusAfterRender('[data-src-open="' + storiesAttr(next) + '"]');
    storiesCallIf('storiesSourcesSkip', [current]);
    return true;
  }
  if (key === 'u') {
    e.preventDefault();
    if (inbox.countdown && inbox.countdown.phase === 'counting') storiesCallIf('storiesCountdownCancel');
    else if (inbox.lastSkipped.length) storiesCallIf('storiesSourcesUnskip', inbox.lastSkipped.slice());
    return true;
  }
  if (key === 'Enter' && current && !inbox.drawer) {
    if (a.closest('button, a, input')) return false;
    e.preventDefault();
    storiesOpenDrawer(current);
    return true;
  }
  return false;
}

// Focus entering a row makes it seen and puts the cursor on it.
function storiesInboxFocus(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !storiesSourcesOnScreen()) return;
  const row = t.closest('.sty-src-row[data-id]');
  if (row && row.closest('.sty-src-panel')) {
    const id = row.getAttribute('data-id');
    storiesInbox().cursor = id;
    storiesMarkSeen([id]);
  }
  storiesCallIf('storiesReadingFocus', t);
}

// The inbox wires its own events on the document's capture phase, so it
// works with or without the Stories pane's dispatch and never twice.
let storiesInboxWired = false;
function storiesInboxWire() {
  if (storiesInboxWired || typeof document === 'undefined') return;
  storiesInboxWired = true;
  const take = (handler) => (e) => {
    let done = false;
    try {
      done = handler(e) === true;
    } catch (err) {
      console.error(err);
    }
    if (done) e.stopPropagation();
  };
  document.addEventListener('click', take(storiesInboxClick), true);
  document.addEventListener('change', take(storiesInboxChange), true);
  document.addEventListener('input', take((e) => (e.target instanceof Element && e.target.matches('input[type="search"][data-src-filter]') ? storiesInboxChange(e) : storiesCallIf('storiesInboxInput', e) === true)), true);
  document.addEventListener('submit', take(storiesInboxSubmit), true);
  document.addEventListener('keydown', take(storiesInboxKey), true);
  // The Stories pane passes focus, the native events and the sync timer on
  // itself.
  if (typeof storiesWire === 'function') return;
  document.addEventListener('focusin', (e) => storiesInboxFocus(e));
  bridgeListen('story-sources-agents', () => storiesAgentsReady());
  bridgeListen('story-sources-open', (p) => storiesSourcesOpen(p));
  bridgeListen('tray-save-story-seed', () => storiesTraySaveSeed());
  bridgeListen('story-export-progress', (p) => storiesCallIf('storiesExportProgress', p));
  setInterval(() => storiesSourcesTick(), STORIES_SYNC_MS);
  window.addEventListener('online', () => storiesRedrawIfQuiet());
  window.addEventListener('offline', () => storiesRedrawIfQuiet());
}

if (typeof document !== 'undefined') document.addEventListener('DOMContentLoaded', () => storiesInboxWire());
