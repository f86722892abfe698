'use strict';
// Bringing in earlier work: past coding sessions and merged pull requests
// over the last 7, 30 or 90 days, and the chats of a Claude or ChatGPT
// export. The native side reads and cleans everything on this computer;
// the page only asks what a run would find, lets the member choose, starts
// it and says what happened. The archive's path never reaches the page.

const STORIES_EARLIER_DAYS_KEY = 'tolm.stories.earlierDays';
const STORIES_DAY_MS = 86400000;

function storiesEarlierDays(filter, now) {
  const f = filter || {};
  const t = now === undefined ? Date.now() : now;
  if (f.when === 'week') return 7;
  if (f.when === '30d') return 30;
  if (f.when === '90d') return 90;
  if (f.when === 'custom') {
    const from = storiesDateField(f.from);
    if (!Number.isFinite(from)) return 0;
    return Math.min(90, Math.max(1, Math.ceil((t - from) / STORIES_DAY_MS)));
  }
  return 0;
}

function storiesRangeLabel(days, now) {
  const t = now === undefined ? Date.now() : now;
  return storiesShortDay(t - days * STORIES_DAY_MS) + ' – ' + storiesShortDay(t);
}

function storiesStoredDays() {
  let v = null;
  try {
    v = storageGet(STORIES_EARLIER_DAYS_KEY);
  } catch (_) {
    v = null;
  }
  const n = Number(v);
  return n === 7 || n === 30 || n === 90 ? n : 30;
}

function storiesEarlierDefaults(days) {
  const d = days === 7 || days === 30 || days === 90 ? days : storiesStoredDays();
  return { open: true, days: d, sessions: true, prs: true, onlyMine: true, note: '', export: null };
}

function storiesEstimateKey(o) {
  return JSON.stringify([o.days, o.sessions !== false, o.prs !== false, o.otherRepos === true]);
}

function storiesEarlierOpts(e) {
  return { days: e.days, sessions: !!e.sessions, prs: !!e.prs, otherRepos: !e.onlyMine };
}

// One estimate per slot; reused only for exactly the same choices.
async function storiesEarlierEstimate(slotName, opts) {
  const inbox = storiesInbox();
  const key = storiesEstimateKey(opts);
  const slot = inbox[slotName];
  if (slot && slot.key === key) return slot;
  // Switching 30 → 90 → 30 days reuses the answer already held.
  if (!(inbox.estimates instanceof Map)) inbox.estimates = new Map();
  if (inbox.estimates.has(key)) {
    inbox[slotName] = { key, days: opts.days, loading: false, data: inbox.estimates.get(key) };
    return inbox[slotName];
  }
  const fresh = { key, days: opts.days, loading: true, data: null };
  inbox[slotName] = fresh;
  let data = null;
  try {
    data = await invoke('story_sources_import_estimate', { days: opts.days, sessions: opts.sessions !== false, prs: opts.prs !== false, otherRepos: opts.otherRepos === true });
  } catch (_) {
    data = null;
  }
  if (storiesInbox() !== inbox || inbox[slotName] !== fresh) return fresh;
  fresh.loading = false;
  fresh.data = data && typeof data === 'object' ? data : null;
  if (fresh.data) inbox.estimates.set(key, fresh.data);
  storiesRedrawIfQuiet();
  return fresh;
}

// ---- the banner ----

function storiesEarlierBannerHtml() {
  const s = storiesSrc();
  const inbox = s.inbox;
  const days = Math.min(90, storiesEarlierDays(inbox.filter));
  if (!s.ready || days <= 3) return '';
  const opts = { days, sessions: true, prs: true, otherRepos: false };
  const slot = inbox.estimate;
  if (!slot || slot.key !== storiesEstimateKey(opts)) setTimeout(() => storiesEarlierEstimate('estimate', opts), 0);
  const have = slot && slot.key === storiesEstimateKey(opts) ? slot : null;
  const range = storiesRangeLabel(days);
  let line;
  let nothing = false;
  if (inbox.importing) line = 'Reading your earlier work…';
  else if (!have || have.loading) line = 'Checking for older work from ' + range + '…';
  else if (!have.data) line = 'Couldn’t check for older work from ' + range + '.';
  else {
    const total = Number(have.data.total) || 0;
    if (!total) {
      nothing = true;
      line = Number(have.data.room) > 0 ? 'Nothing older found from ' + range + '.' : storiesT('refusal.inbox_full');
    } else line = total === 1 ? 'About 1 older piece of work from ' + range + ' isn’t in your inbox yet.' : 'About ' + total + ' older pieces of work from ' + range + ' aren’t in your inbox yet.';
  }
  const busy = inbox.importing || !have || have.loading;
  return (
    '<div class="sty-src-banner"><p>' + storiesEsc(line) + '</p><div class="sty-src-actions">' +
    '<button type="button" class="gpill" data-act="src-earlier-run" data-days="' + days + '"' + (busy || nothing ? ' disabled' : '') + '>Bring them in</button>' +
    '<button type="button" class="link-btn" data-act="src-earlier" data-days="' + days + '"' + (inbox.importing ? ' disabled' : '') + '>Choose sources</button>' +
    '</div></div>'
  );
}

// ---- the dialog ----

function storiesOpenEarlier(days) {
  const s = storiesSrc();
  const inbox = s.inbox;
  if (!s.ready || inbox.importing) return;
  inbox.earlier = storiesEarlierDefaults(days);
  const e = inbox.earlier;
  e.opener = storiesOpenerKey();
  if (e.sessions || e.prs) storiesEarlierEstimate('dialogEstimate', storiesEarlierOpts(e));
  storiesFocusAfterRender('#sty-src-earlier-h');
  storiesInboxRender();
}

function storiesCloseEarlier() {
  const inbox = storiesInbox();
  if (!inbox.earlier || (inbox.earlier.export && inbox.earlier.export.reading)) return;
  const opener = inbox.earlier.opener;
  inbox.earlier = null;
  storiesInboxRender();
  storiesFocusBack(opener, ['.sty-src-earlier-open']);
}

function storiesEarlierDialogHtml() {
  const inbox = storiesInbox();
  const e = inbox.earlier;
  if (!e || !e.open) return '';
  const inner = e.export ? storiesExportDialogHtml() : storiesEarlierChoicesHtml();
  return '<div class="sty-src-scrim" data-act="src-earlier-cancel"></div><div class="sty-src-sheet sty-src-dialog" role="dialog" aria-modal="true" aria-labelledby="sty-src-earlier-h">' + inner + '</div>';
}

function storiesEarlierChoicesHtml() {
  const inbox = storiesInbox();
  const e = inbox.earlier;
  const opts = storiesEarlierOpts(e);
  const slot = inbox.dialogEstimate;
  const est = slot && slot.key === storiesEstimateKey(opts) ? slot : null;
  const data = est && est.data ? est.data : null;
  const none = !e.sessions && !e.prs;
  const total = none ? 0 : data ? Number(data.total) || 0 : null;
  const radio = (d) =>
    '<label class="sty-src-check"><input type="radio" name="sty-src-days" data-src-earlier="days" value="' + d + '"' + (e.days === d ? ' checked' : '') + '> ' + d + ' days</label>';
  const sessionsNote = data && Number.isFinite(Number(data.sessions)) ? Number(data.sessions) + ' not looked at yet' : 'On this Mac';
  const prsNote = 'Read with your GitHub CLI' + (data && data.gh === 'ok' && Number.isFinite(Number(data.prs)) ? ' · ' + Number(data.prs) + ' found' : '');
  const other = data && Number(data.other_repo_prs) > 0 ? ' ' + Number(data.other_repo_prs) + ' from other projects.' : '';
  let gh = '';
  if (e.prs && data && data.gh === 'missing') gh = 'The GitHub CLI (gh) isn’t on this Mac, so merged pull requests can’t be read. Sessions still can.';
  if (e.prs && data && data.gh === 'failed') gh = 'The GitHub CLI isn’t signed in (or couldn’t be reached). Run gh auth login, then try again.';
  let foot;
  if (!none && (!est || est.loading)) foot = 'Counting…';
  else if (total !== null && data) foot = 'About ' + total + (total === 1 ? ' item' : ' items') + ' · your inbox has room for ' + (Number(data.room) || 0) + ' more';
  else foot = '';
  return (
    '<h2 class="sty-src-h2" id="sty-src-earlier-h" tabindex="-1">' + storiesEsc(storiesT('guide.where_earlier')) + '</h2>' +
    '<p class="sty-src-lede">Everything is cleaned up on this Mac. Nothing is sent until you choose.</p>' +
    '<fieldset class="sty-src-fieldset"><legend>How far back</legend><div class="sty-src-actions">' + radio(7) + radio(30) + radio(90) + '</div></fieldset>' +
    '<fieldset class="sty-src-fieldset"><legend>From</legend>' +
    '<label class="sty-src-check"><input type="checkbox" data-src-earlier="sessions"' + (e.sessions ? ' checked' : '') + '> <span>Claude Code and Codex sessions <span class="sty-src-sub">' + storiesEsc(sessionsNote) + '</span></span></label>' +
    '<label class="sty-src-check"><input type="checkbox" data-src-earlier="prs"' + (e.prs ? ' checked' : '') + '> <span>Merged pull requests <span class="sty-src-sub">' + storiesEsc(prsNote) + '</span></span></label>' +
    '<div class="sty-src-check"><span>A Claude or ChatGPT export <span class="sty-src-sub">The .zip from the export email. Read on this Mac, never uploaded.</span></span>' +
    '<button type="button" class="gpill" data-act="src-export-pick">Choose export…</button></div>' +
    '</fieldset>' +
    (e.note ? '<p class="sty-src-note" role="status">' + storiesEsc(e.note) + '</p>' : '') +
    '<label class="sty-src-check"><input type="checkbox" role="switch" data-src-earlier="onlyMine"' + (e.onlyMine ? ' checked' : '') + '> <span>Only projects you worked on from this Mac <span class="sty-src-sub">Other projects will need your eye before sending.' + storiesEsc(other) + '</span></span></label>' +
    (gh ? '<p class="sty-src-note">' + storiesEsc(gh) + '</p>' : '') +
    '<div class="sty-src-sheet-foot"><span class="sty-src-progress">' + storiesEsc(foot) + '</span><span class="sty-src-spacer"></span>' +
    '<button type="button" class="gpill" data-act="src-earlier-cancel">Cancel</button>' +
    '<button type="button" class="btn-primary" data-act="src-earlier-go"' + (none || total === 0 ? ' disabled' : '') + '>' + (total ? 'Bring in ' + total : 'Bring them in') + '</button></div>'
  );
}

function storiesEarlierChange(t) {
  const e = storiesInbox().earlier;
  if (!e) return false;
  const what = t.getAttribute('data-src-earlier');
  if (what === 'days') e.days = Number(t.value);
  else if (what === 'sessions' || what === 'prs' || what === 'onlyMine') e[what] = !!t.checked;
  else return false;
  if (e.sessions || e.prs) storiesEarlierEstimate('dialogEstimate', storiesEarlierOpts(e));
  storiesInboxRender();
  return true;
}

// ---- importing ----

async function storiesSourcesImport(opts) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const owner = s.owner;
  if (!owner || inbox.importing) return;
  const token = getToken();
  try {
    storageSet(STORIES_EARLIER_DAYS_KEY, String(opts.days));
  } catch (_) {}
  inbox.importing = true;
  inbox.earlier = null;
  s.notice = '';
  storiesInboxRender();
  let out = null;
  let error = '';
  try {
    out = await invoke('story_sources_import', {
      days: opts.days,
      sessions: opts.sessions !== false,
      prs: opts.prs !== false,
      otherRepos: opts.otherRepos === true,
      tenantId: owner.tenantId,
      memberId: owner.memberId,
    });
  } catch (e) {
    error = storiesNativeError(e) || 'Couldn’t bring in earlier work — try again.';
  }
  inbox.importing = false;
  if (storiesStale(s, token, owner)) return;
  if (!out) {
    s.notice = error || 'Couldn’t bring in earlier work — try again.';
    storiesInboxRender();
    return;
  }
  if (storiesIsSnapshot(out.snapshot)) s.snap = out.snapshot;
  const o = out.outcome && typeof out.outcome === 'object' ? out.outcome : {};
  inbox.lastImport = o;
  inbox.estimate = null;
  inbox.dialogEstimate = null;
  inbox.estimates = new Map();
  const added = Number(o.added) || 0;
  let notice;
  if (o.full) notice = (added ? 'Brought in ' + added + '. ' : '') + storiesT('refusal.inbox_full');
  else {
    notice = added ? 'Brought in ' + added + ' from your earlier work.' + (o.more ? ' There’s more: bring in older when you’re ready.' : '') : 'Nothing older found.';
    if (o.gh === 'missing') notice += ' Install the GitHub CLI (gh) to bring in merged pull requests too.';
    if (o.gh === 'failed') notice += ' The GitHub CLI isn’t signed in (or couldn’t be reached), so merged pull requests weren’t read.';
  }
  s.notice = notice;
  storiesPaintSourcesBadge();
  storiesInboxRender();
}

// ---- chat exports ----

function storiesIsoDay(ms) {
  const d = new Date(ms);
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
}

function storiesExportWindow(x) {
  const from = storiesDateField(x.from);
  const toDay = storiesDateField(x.to);
  if (!Number.isFinite(from) || !Number.isFinite(toDay)) return null;
  const e = new Date(toDay);
  const to = new Date(e.getFullYear(), e.getMonth(), e.getDate(), 23, 59, 59).getTime();
  const w = { from: Math.floor(from / 1000), to: Math.floor(to / 1000) };
  return w.from <= w.to ? w : null;
}

function storiesExportLinked(x) {
  return !!(x && x.info && x.info.vendor === 'claude' && x.info.projects_linked === true && Array.isArray(x.info.projects) && x.info.projects.length);
}

function storiesExportSay(text) {
  storiesAnnounce(text);
}

async function storiesExportPick() {
  const s = storiesSrc();
  const inbox = s.inbox;
  if (!inbox.earlier || inbox.importing) return;
  const seq = ++inbox.pickSeq;
  const token = getToken();
  const owner = s.owner;
  let out;
  try {
    out = await invoke('story_sources_export_pick', {});
  } catch (e) {
    if (storiesStale(s, token, owner) || seq !== inbox.pickSeq || !inbox.earlier) return;
    inbox.earlier.note = storiesNativeError(e) || 'Couldn’t open the file picker. Try again.';
    storiesExportSay(inbox.earlier.note);
    storiesInboxRender();
    return;
  }
  // A newer pick or an account switch wins: the dialog never shows one
  // file while the native side holds another.
  if (storiesStale(s, token, owner) || seq !== inbox.pickSeq || !inbox.earlier || !out) return;
  const today = Date.now();
  inbox.earlier.note = '';
  const x = Object.assign({}, out, {
    from: storiesIsoDay(today - 90 * STORIES_DAY_MS),
    to: storiesIsoDay(today),
    chosen: new Set(),
    unfiled: true,
    reading: false,
    pct: 0,
    said: 0,
    error: out.error || null,
    note: '',
  });
  if (storiesExportLinked(x)) for (const p of x.info.projects) x.chosen.add(String(p.id));
  inbox.earlier.export = x;
  storiesFocusAfterRender('#sty-src-earlier-h');
  storiesInboxRender();
}

function storiesExportDialogHtml() {
  const e = storiesInbox().earlier;
  const x = e.export;
  const name = x.name ? '<b data-verbatim>' + storiesEsc(x.name) + '</b>' : 'That file';
  if (x.error) {
    return (
      '<h2 class="sty-src-h2" id="sty-src-earlier-h" tabindex="-1">Couldn’t read this export</h2>' +
      '<p role="alert">' + storiesEsc(x.error) + '</p>' +
      '<p>' + name + ' is still where it was. Nothing was copied or sent.</p>' +
      '<div class="sty-src-sheet-foot"><span class="sty-src-spacer"></span><button type="button" class="gpill" data-act="src-export-back">Back</button>' +
      '<button type="button" class="btn-primary" data-act="src-export-pick">Choose another file</button></div>'
    );
  }
  const vendor = x.info && x.info.vendor === 'chatgpt' ? 'ChatGPT' : 'Claude';
  const dis = x.reading ? ' disabled' : '';
  const today = storiesIsoDay(Date.now());
  const linked = storiesExportLinked(x);
  let projects = '';
  if (linked) {
    projects =
      '<fieldset class="sty-src-fieldset"><legend>Projects</legend>' +
      x.info.projects
        .map((p) => '<label class="sty-src-check"><input type="checkbox" data-src-export-project="' + storiesEsc(p.id) + '"' + (x.chosen.has(String(p.id)) ? ' checked' : '') + dis + '> <span data-verbatim>' + storiesEsc(p.name) + '</span></label>')
        .join('') +
      '<label class="sty-src-check"><input type="checkbox" data-src-export-unfiled' + (x.unfiled ? ' checked' : '') + dis + '> Chats outside a Project</label></fieldset>';
  } else if (x.info && x.info.vendor === 'claude' && Array.isArray(x.info.projects) && x.info.projects.length) {
    projects = '<p class="sty-src-note">This export doesn’t say which Project each chat was in, so every chat in these dates is looked at.</p>';
  }
  const win = storiesExportWindow(x);
  const keep = Number(x.keep) || 0;
  const chosenAny = !linked || x.chosen.size > 0 || x.unfiled;
  let foot = '';
  if (!x.reading) {
    if (!win) foot = 'Choose a start date on or before the end date.';
    else if (!chosenAny) foot = 'Choose at least one Project.';
    else if (keep > 0) foot = 'Up to ' + keep + ' this time · your inbox has room for ' + (Number(x.room) || 0) + ' more';
    else foot = storiesT('refusal.inbox_full');
  }
  const can = !x.reading && win && keep > 0 && chosenAny;
  return (
    '<h2 class="sty-src-h2" id="sty-src-earlier-h" tabindex="-1">Bring in a chat export</h2>' +
    '<p>' + name + ' · ' + vendor + ' export. Read on this Mac, never copied or uploaded. Nothing is sent until you choose.</p>' +
    '<fieldset class="sty-src-fieldset"><legend>Chats started between</legend><div class="sty-src-actions">' +
    '<label class="sty-src-date">From <input type="date" class="field" data-src-export="from" max="' + today + '" value="' + storiesEsc(x.from) + '"' + dis + '></label>' +
    '<label class="sty-src-date">To <input type="date" class="field" data-src-export="to" max="' + today + '" value="' + storiesEsc(x.to) + '"' + dis + '></label></div></fieldset>' +
    projects +
    '<p class="sty-src-sub">One card for each chat where you wrote at least 5 messages, headed by your first ask.</p>' +
    (x.note ? '<p class="sty-src-note" role="status">' + storiesEsc(x.note) + '</p>' : '') +
    (x.reading
      ? '<div class="sty-src-progressbar" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' + x.pct + '"><span></span></div><p class="sty-src-pct">Reading your export… ' + x.pct + '%</p>'
      : '') +
    '<div class="sty-src-sheet-foot"><span class="sty-src-progress">' + storiesEsc(foot) + '</span><span class="sty-src-spacer"></span>' +
    (x.reading ? '' : '<button type="button" class="gpill" data-act="src-export-back">Back</button>') +
    '<button type="button" class="btn-primary" data-act="src-export-go"' + (can ? '' : ' disabled') + '>' + (x.reading ? 'Reading…' : 'Bring them in') + '</button></div>'
  );
}

function storiesExportChange(t) {
  const e = storiesInbox().earlier;
  const x = e && e.export;
  if (!x) return false;
  if (x.reading) return true;
  const field = t.getAttribute('data-src-export');
  if (field === 'from' || field === 'to') x[field] = t.value;
  else if (t.hasAttribute('data-src-export-project')) {
    const id = t.getAttribute('data-src-export-project');
    if (t.checked) x.chosen.add(id);
    else x.chosen.delete(id);
  } else if (t.hasAttribute('data-src-export-unfiled')) x.unfiled = !!t.checked;
  else return false;
  storiesInboxRender();
  return true;
}

function storiesPaintExportProgress() {
  const x = storiesInbox().earlier && storiesInbox().earlier.export;
  if (!x) return;
  const bar = document.querySelector('.sty-src-progressbar');
  if (bar) {
    bar.setAttribute('aria-valuenow', String(x.pct));
    const fill = bar.querySelector('span');
    if (fill) fill.style.width = x.pct + '%';
  }
  const text = document.querySelector('.sty-src-pct');
  if (text) text.textContent = 'Reading your export… ' + x.pct + '%';
}

// Patched in place: a redraw per event would steal focus.
function storiesExportProgress(p) {
  const e = storiesInbox().earlier;
  const x = e && e.export;
  if (!x || !x.reading || !p || typeof p !== 'object') return;
  const total = Number(p.total);
  const read = Number(p.read);
  if (!total || !Number.isFinite(read)) return;
  x.pct = Math.min(99, Math.max(x.pct, Math.floor((read / total) * 100)));
  storiesPaintExportProgress();
  for (const step of [25, 50, 75]) {
    if (x.pct >= step && x.said < step) {
      x.said = step;
      storiesExportSay('Reading your export, ' + step + '%');
    }
  }
}

function storiesExportNotice(o) {
  const vendor = o.vendor === 'claude' ? 'Claude' : o.vendor === 'chatgpt' ? 'ChatGPT' : 'chat';
  const added = Number(o.added) || 0;
  let lead;
  if (o.full) lead = (added ? 'Brought in ' + added + '. ' : '') + storiesT('refusal.inbox_full');
  else if (added) lead = 'Brought in ' + added + (added === 1 ? ' chat' : ' chats') + ' from your ' + vendor + ' export.' + (o.more ? ' There’s more: bring it in again once you’ve sorted some.' : '');
  else lead = 'Nothing new from your ' + vendor + ' export in those dates.';
  const parts = [lead];
  const short = Number(o.short) || 0;
  const unreadable = Number(o.unreadable) || 0;
  if (short) parts.push(short + (short === 1 ? ' shorter chat was' : ' shorter chats were') + ' left out (under 5 messages from you).');
  if (unreadable) parts.push(unreadable + (unreadable === 1 ? ' chat couldn’t be read and was skipped.' : ' chats couldn’t be read and were skipped.'));
  return parts.join(' ');
}

async function storiesExportImport() {
  const s = storiesSrc();
  const inbox = s.inbox;
  const owner = s.owner;
  const e = inbox.earlier;
  const x = e && e.export;
  if (!owner || !x || !x.info || inbox.importing) return;
  const win = storiesExportWindow(x);
  if (!win) return;
  const linked = storiesExportLinked(x);
  const token = getToken();
  inbox.importing = true;
  x.reading = true;
  x.pct = 0;
  x.said = 0;
  x.error = null;
  x.note = '';
  s.notice = '';
  storiesInboxRender();
  let out = null;
  let error = '';
  try {
    out = await invoke('story_sources_export_import', {
      from: win.from,
      to: win.to,
      projects: linked ? Array.from(x.chosen) : null,
      includeUnfiled: linked ? !!x.unfiled : true,
      tenantId: owner.tenantId,
      memberId: owner.memberId,
    });
  } catch (err) {
    error = storiesNativeError(err) || 'Couldn’t bring in that export. Try again.';
  }
  inbox.importing = false;
  x.reading = false;
  if (storiesStale(s, token, owner)) return;
  const stillOpen = inbox.earlier === e && e.export === x;
  if (!out) {
    if (stillOpen) {
      x.note = error;
      storiesExportSay(error);
    } else s.notice = error;
    storiesInboxRender();
    return;
  }
  if (storiesIsSnapshot(out.snapshot)) s.snap = out.snapshot;
  if (out.export_error) {
    const msg = String(out.export_error);
    if (stillOpen) {
      x.error = msg;
      storiesFocusAfterRender('#sty-src-earlier-h');
    } else s.notice = msg;
    storiesInboxRender();
    return;
  }
  const o = out.outcome && typeof out.outcome === 'object' ? out.outcome : {};
  inbox.lastImport = o;
  s.notice = storiesExportNotice(o);
  inbox.earlier = null;
  storiesPaintSourcesBadge();
  storiesInboxRender();
}

// ---- dispatch ----

function storiesInboxActExtra(act, el) {
  const inbox = storiesInbox();
  const days = el ? Number(el.getAttribute('data-days')) : 0;
  switch (act) {
    case 'src-earlier':
      storiesOpenEarlier(days);
      return true;
    case 'src-earlier-cancel':
      storiesCloseEarlier();
      return true;
    case 'src-earlier-run':
      storiesSourcesImport({ days: Math.min(90, days || 30), sessions: true, prs: true, otherRepos: false });
      return true;
    case 'src-earlier-go':
      if (inbox.earlier) storiesSourcesImport(storiesEarlierOpts(inbox.earlier));
      return true;
    case 'src-export-pick':
      storiesExportPick();
      return true;
    case 'src-export-go':
      storiesExportImport();
      return true;
    case 'src-export-back':
      if (inbox.earlier && !(inbox.earlier.export && inbox.earlier.export.reading)) {
        inbox.earlier.export = null;
        storiesFocusAfterRender('#sty-src-earlier-h');
        storiesInboxRender();
      }
      return true;
    default:
      return storiesCallIf('storiesInboxActThemes', act, el) === true || storiesCallIf('storiesInboxActAgents', act, el) === true;
  }
}

function storiesInboxChangeExtra(e) {
  const t = e.target;
  if (t.hasAttribute('data-src-earlier')) return storiesEarlierChange(t);
  if (t.hasAttribute('data-src-export') || t.hasAttribute('data-src-export-project') || t.hasAttribute('data-src-export-unfiled')) return storiesExportChange(t);
  return storiesCallIf('storiesInboxChangeAgents', e) === true;
}
