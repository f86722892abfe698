'use strict';
// The inbox list: which rows it holds and in which order, the search and
// filters (run in the page only: nothing about a search is logged or
// sent), the note text rules, and how rows become seen and selected. A row
// can be ticked only once the member has seen it, and only seen rows can be
// sent; the native side checks the same again.

const STORIES_SEEN_MS = 500;
const STORIES_SEEN_FLUSH_MS = 120;
const STORIES_SECONDS_PER_ITEM = 10;
const STORIES_SOURCE_ORDER = ['Claude Code', 'Codex', 'Claude', 'ChatGPT', 'PR', 'You', 'Agent'];
// The time filter's values and the keys of their words.
const STORIES_WHEN = [
  ['', 'filter.any_time'],
  ['week', 'filter.when_week'],
  ['30d', 'filter.when_30'],
  ['90d', 'filter.when_90'],
  ['custom', 'filter.when_custom'],
];
const STORIES_TOKEN_KINDS = ['provider_token', 'jwt', 'private_key', 'url_credentials', 'long_hex', 'high_entropy'];
const STORIES_REDACTION_WORDS = {
  email: 'email address',
  link: 'link',
  home_path: 'home-folder path',
  code_path: 'code path',
  glossary_replace: 'replaced name',
  glossary_block: 'private name',
};
for (const k of STORIES_TOKEN_KINDS) STORIES_REDACTION_WORDS[k] = 'key or token';
const STORIES_ATTENTION_WORDS = { email: 'email address', glossary_block: 'private name' };
for (const k of STORIES_TOKEN_KINDS) STORIES_ATTENTION_WORDS[k] = 'key';
const STORIES_LABELS = [
  'What I asked for along the way', 'What I set out to do', 'What others can reuse', 'What I asked for', 'Why it mattered', 'What happened',
  'What was built', 'What I decided', 'Open questions', 'Files touched', 'One decision', 'Along the way', 'What changed', 'How it ended',
  'The problem', 'The result', 'What I did', 'Commits', 'Result',
];
const STORIES_LABEL_RE = new RegExp('^(' + STORIES_LABELS.map((l) => l.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|') + '):\\s*');
const STORIES_WHY_ORDER = ['Why it mattered', 'The problem', 'What I set out to do', 'What happened', 'What I did', 'What was built'];
const STORIES_WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const STORIES_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// ---- note text ----

// The text's lines, each with its label and the UTF-16 offsets of its
// content, so look-here spans still apply inside a line.
function storiesNoteLines(text) {
  const t = text == null ? '' : String(text);
  const out = [];
  let start = 0;
  for (const line of t.split('\n')) {
    const m = STORIES_LABEL_RE.exec(line);
    const label = m ? m[1] : null;
    const cut = m ? m[0].length : 0;
    out.push({ line, start, end: start + line.length, label, contentStart: start + cut, content: line.slice(cut) });
    start += line.length + 1;
  }
  return out;
}

// Cuts by characters, so an emoji or an accented letter is never split.
function storiesClip(s, n) {
  const t = String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const cps = Array.from(t);
  return cps.length > n ? cps.slice(0, n - 1).join('') + '…' : t;
}

function storiesNoteWhy(note) {
  const lines = storiesNoteLines(note && note.text);
  for (const label of STORIES_WHY_ORDER) {
    const l = lines.find((x) => x.label === label);
    if (l) return storiesClip(l.content, 160);
  }
  return storiesClip(lines.length ? lines[0].line : '', 160);
}

function storiesNoteSource(note) {
  if (note && typeof note.source_label === 'string' && note.source_label) return note.source_label;
  if (note && note.source === 'mcp_seed') return 'Agent';
  return 'Claude Code';
}

const STORIES_PLURALS = { 'email address': 'email addresses', 'key or token': 'keys or tokens' };

function storiesPlural(n, word) {
  if (n === 1) return word;
  return STORIES_PLURALS[word] || word + 's';
}

function storiesCountWords(summary, words) {
  const sums = new Map();
  if (!summary || typeof summary !== 'object' || Array.isArray(summary)) return sums;
  for (const [k, v] of Object.entries(summary)) {
    const n = Number(v);
    if (!Number.isFinite(n) || n <= 0) continue;
    const word = words === STORIES_REDACTION_WORDS ? words[k] || 'detail' : words[k];
    if (!word) continue;
    sums.set(word, (sums.get(word) || 0) + n);
  }
  return sums;
}

// What the redaction took out, by count only: never what it was.
function storiesRedactionLine(summary) {
  const sums = storiesCountWords(summary, STORIES_REDACTION_WORDS);
  if (!sums.size) return 'Nothing needed taking out';
  return 'Took out ' + Array.from(sums, ([w, n]) => n + ' ' + storiesPlural(n, w)).join(' · ');
}

function storiesAttention(summary) {
  return Array.from(storiesCountWords(summary, STORIES_ATTENTION_WORDS), ([w, n]) => 'Took out ' + n + ' ' + storiesPlural(n, w));
}

// The text between lo and hi, escaped, with the look-here spans that lie
// within it marked; a span overlapping the one before or running past the
// text is skipped.
function storiesMarkedText(text, eye, lo, hi) {
  const t = text == null ? '' : String(text);
  const from = lo === undefined ? 0 : lo;
  const to = hi === undefined ? t.length : hi;
  const spans = (Array.isArray(eye) ? eye : [])
    .filter((s) => s && Number.isInteger(s.start) && Number.isInteger(s.end) && s.start < s.end)
    .slice()
    .sort((a, b) => a.start - b.start);
  let out = '';
  let at = from;
  let last = -1;
  for (const s of spans) {
    if (s.end > t.length || s.start < last) continue;
    last = s.end;
    if (s.start < from || s.end > to) continue;
    out += escapeHtml(t.slice(at, s.start)) + '<mark class="sty-src-eye">' + escapeHtml(t.slice(s.start, s.end)) + '</mark>';
    at = s.end;
  }
  return out + escapeHtml(t.slice(at, to));
}

// ---- days ----

function storiesTime(iso) {
  if (typeof iso !== 'string' || !iso) return NaN;
  return Date.parse(iso);
}

function storiesLocalDay(iso) {
  const ms = storiesTime(iso);
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
}

function storiesDayStart(ms) {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// "21 Oct", the British order.
function storiesShortDay(v) {
  const ms = typeof v === 'number' ? v : storiesTime(v);
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  return d.getDate() + ' ' + STORIES_MONTHS[d.getMonth()];
}

function storiesMonthDay(v) {
  const ms = storiesTime(v);
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  return STORIES_MONTHS[d.getMonth()] + ' ' + d.getDate();
}

// A date field's "YYYY-MM-DD" at local midnight, or NaN.
function storiesDateField(v) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(v || ''));
  if (!m) return NaN;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
}

function storiesFilterBounds(filter, now) {
  const f = filter || {};
  const today = storiesDayStart(now);
  const d = new Date(today);
  let lo = null;
  let hi = null;
  if (f.when === 'week') lo = new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7)).getTime();
  else if (f.when === '30d' || f.when === '90d') lo = new Date(d.getFullYear(), d.getMonth(), d.getDate() - (f.when === '30d' ? 30 : 90)).getTime();
  else if (f.when === 'custom') {
    const from = storiesDateField(f.from);
    const to = storiesDateField(f.to);
    if (Number.isFinite(from)) lo = from;
    if (Number.isFinite(to)) {
      const e = new Date(to);
      hi = new Date(e.getFullYear(), e.getMonth(), e.getDate(), 23, 59, 59, 999).getTime();
    }
  }
  return { lo, hi };
}

function storiesFilterNotes(notes, filter, now) {
  const f = filter || {};
  const words = String(f.q || '').toLowerCase().split(/\s+/).filter(Boolean);
  const { lo, hi } = storiesFilterBounds(f, now === undefined ? Date.now() : now);
  return (notes || []).filter((n) => {
    if (f.project === '__none') {
      if (n.project) return false;
    } else if (f.project && n.project !== f.project) return false;
    const source = storiesNoteSource(n);
    if (f.source && source !== f.source) return false;
    if (lo !== null || hi !== null) {
      const t = storiesTime(n.occurred_at);
      if (!Number.isFinite(t) || (lo !== null && t < lo) || (hi !== null && t > hi)) return false;
    }
    if (words.length) {
      const hay = [n.title, n.text, n.project, source, n.reference].map((x) => (x == null ? '' : String(x))).join('\n').toLowerCase();
      if (!words.every((w) => hay.includes(w))) return false;
    }
    return true;
  });
}

function storiesFiltersOn(filter) {
  const f = filter || {};
  return !!(f.q || f.project || f.source || f.when);
}

function storiesNewestFirst(notes) {
  const key = (n) => (n && typeof n.occurred_at === 'string' ? n.occurred_at : '');
  return notes.slice().sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0));
}

function storiesGroupByDay(notes, now) {
  const today = storiesDayStart(now === undefined ? Date.now() : now);
  const yesterday = new Date(new Date(today).getFullYear(), new Date(today).getMonth(), new Date(today).getDate() - 1).getTime();
  const groups = [];
  const byKey = new Map();
  for (const n of storiesNewestFirst(notes)) {
    const ms = storiesTime(n.occurred_at);
    const key = Number.isFinite(ms) ? storiesLocalDay(n.occurred_at) : '';
    let g = byKey.get(key);
    if (!g) {
      let label = 'Earlier';
      if (key) {
        const day = storiesDayStart(ms);
        const d = new Date(ms);
        label = day === today ? 'Today' : day === yesterday ? 'Yesterday' : STORIES_WEEKDAYS[d.getDay()] + ' ' + d.getDate() + ' ' + STORIES_MONTHS[d.getMonth()];
      }
      g = { key, label, notes: [] };
      byKey.set(key, g);
      groups.push(g);
    }
    g.notes.push(n);
  }
  // Rows without a readable time come last.
  return groups.filter((g) => g.key).concat(groups.filter((g) => !g.key));
}

function storiesReviewHeader(n) {
  if (!n) return storiesT('inbox.empty');
  const minutes = Math.max(1, Math.ceil((n * STORIES_SECONDS_PER_ITEM) / 60));
  return storiesT('inbox.count', { count: n, n: minutes });
}

// ---- rules ----

function storiesSelectable(note) {
  return !!note && note.needs_eye !== true;
}

function storiesSeen(note) {
  return !!note && !!note.previewed_at;
}

function storiesSelectAllSeen(visible, selected) {
  return (visible || []).filter((n) => storiesSeen(n) && storiesSelectable(n) && n.other_repo !== true && !(selected && selected.has(n.id))).map((n) => n.id);
}

// Whatever was ticked, an unseen row is never in a send.
function storiesSendable(ids, notes) {
  const byId = new Map((notes || []).map((n) => [n.id, n]));
  const out = [];
  for (const id of ids || []) {
    const n = byId.get(id);
    if (n && !out.includes(id) && storiesSeen(n) && storiesSelectable(n)) out.push(id);
  }
  return out;
}

function storiesChunks(list, size) {
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// ---- the list ----

function storiesMacNotes() {
  const s = storiesSrc();
  return s.ready && s.snap && Array.isArray(s.snap.notes) ? s.snap.notes : [];
}

function storiesAllNotes() {
  return storiesMacNotes().concat(storiesHeldNotes());
}

function storiesSkippedNotes() {
  const s = storiesSrc();
  const mac = s.ready && s.snap && Array.isArray(s.snap.skipped) ? s.snap.skipped : [];
  const held = s.held && Array.isArray(s.held.skipped) ? s.held.skipped : [];
  return mac.concat(held);
}

function storiesVisibleNotes() {
  return storiesNewestFirst(storiesFilterNotes(storiesAllNotes(), storiesInbox().filter));
}

function storiesNoteById(id) {
  return storiesAllNotes().find((n) => n.id === id) || null;
}

// The order ranges, the cursor and j/k follow: by theme when the list is
// laid out by theme, else newest first.
function storiesListOrder() {
  const visible = storiesVisibleNotes();
  if (typeof storiesByTheme === 'function' && typeof storiesThemesFor === 'function' && storiesByTheme(visible)) {
    const layout = storiesThemesFor(visible);
    const ids = [];
    for (const t of layout.themes) ids.push(...t.ids);
    for (const n of visible) if (!ids.includes(n.id)) ids.push(n.id);
    return ids;
  }
  return visible.map((n) => n.id);
}

// Ticks survive filtering; Send, Skip and Tell act on the visible ones.
function storiesSelection() {
  const inbox = storiesInbox();
  const present = new Set(storiesAllNotes().map((n) => n.id));
  for (const id of Array.from(inbox.selected)) if (!present.has(id)) inbox.selected.delete(id);
  const shown = new Set(storiesVisibleNotes().map((n) => n.id));
  const visible = Array.from(inbox.selected).filter((id) => shown.has(id));
  return { count: inbox.selected.size, visible, hidden: inbox.selected.size - visible.length };
}

function storiesSourcesSelect(id, on, range) {
  const inbox = storiesInbox();
  const note = storiesNoteById(id);
  if (!storiesSelectable(note)) return false;
  if (!storiesSeen(note)) storiesMarkSeen([id]);
  if (range && inbox.anchor && inbox.anchor !== id) {
    const order = storiesListOrder();
    const a = order.indexOf(inbox.anchor);
    const b = order.indexOf(id);
    if (a >= 0 && b >= 0) {
      for (let i = Math.min(a, b); i <= Math.max(a, b); i++) {
        const n = storiesNoteById(order[i]);
        if (!n || n.id === id || !storiesSeen(n) || !storiesSelectable(n)) continue;
        if (on) inbox.selected.add(n.id);
        else inbox.selected.delete(n.id);
      }
    }
  }
  if (on) inbox.selected.add(id);
  else inbox.selected.delete(id);
  inbox.anchor = id;
  return true;
}

// ---- seen marking ----

function storiesMarkSeen(ids) {
  const inbox = storiesInbox();
  let queued = false;
  for (const id of ids || []) {
    const note = storiesNoteById(id);
    if (!note || storiesSeen(note)) continue;
    if (note.held) {
      inbox.heldSeen.add(id);
      note.previewed_at = new Date().toISOString();
      storiesPatchSeen(id);
    } else if (!inbox.seenQueue.has(id)) {
      inbox.seenQueue.add(id);
      queued = true;
    }
  }
  if (!queued) return;
  clearTimeout(inbox.seenFlush);
  inbox.seenFlush = setTimeout(() => storiesFlushSeen(inbox), STORIES_SEEN_FLUSH_MS);
}

async function storiesFlushSeen(inbox) {
  const box = inbox || storiesInbox();
  box.seenFlush = null;
  const ids = Array.from(box.seenQueue);
  box.seenQueue.clear();
  if (!ids.length || !isNative() || box !== storiesInbox()) return;
  const r = await storiesSourcesInvoke('story_sources_mark_seen', storiesOwnerArgs({ ids }));
  if (box !== storiesInbox()) return;
  if (r.ok) ids.forEach(storiesPatchSeen);
  else storiesPaintNotice();
}

function storiesAttr(id) {
  return typeof cssAttr === 'function' ? cssAttr(id) : String(id).replace(/["\\]/g, '\\$&');
}

function storiesRowEl(id) {
  return document.querySelector('.sty-src-row[data-id="' + storiesAttr(id) + '"]');
}

// Rows change in place, never by a redraw while the member scrolls.
function storiesPatchSeen(id) {
  const row = storiesRowEl(id);
  if (row) {
    row.removeAttribute('data-unseen');
    row.querySelectorAll('.sty-src-dot, .sty-src-unread').forEach((el) => el.remove());
    const note = storiesNoteById(id);
    const box = row.querySelector('input[data-src-tick]');
    if (box && storiesSelectable(note)) box.disabled = false;
  }
  storiesPaintSelectAll();
}

function storiesPaintSelectAll() {
  const btn = document.querySelector('[data-act="src-select-seen"]');
  if (!btn) return;
  const n = storiesSelectAllSeen(storiesVisibleNotes(), storiesInbox().selected).length;
  btn.hidden = n === 0;
  btn.textContent = storiesT('inbox.select_seen', { n });
}

function storiesPaintNotice() {
  const el = document.querySelector('.sty-src-notice');
  if (el) {
    const notice = storiesSrc().notice;
    el.textContent = notice;
    el.hidden = !notice;
  }
}

function storiesStopObserving() {
  const inbox = storiesInbox();
  if (inbox.observer) inbox.observer.disconnect();
  inbox.observer = null;
  for (const t of inbox.seenTimers.values()) clearTimeout(t);
  inbox.seenTimers.clear();
  inbox.seenRatio.clear();
}

// Half a row in view for half a second makes it seen; a row half-visible
// for a moment and then gone was not.
function storiesObserveRows(host) {
  storiesStopObserving();
  const Observer = typeof IntersectionObserver === 'function' ? IntersectionObserver : null;
  if (!Observer || !host) return;
  const inbox = storiesInbox();
  const rows = host.querySelectorAll('.sty-src-row[data-unseen]');
  if (!rows.length) return;
  const observer = new Observer(
    (entries) => {
      if (inbox !== storiesInbox() || inbox.observer !== observer) return;
      for (const e of entries) {
        const id = e.target.getAttribute('data-id');
        inbox.seenRatio.set(id, e.intersectionRatio);
        if (e.intersectionRatio >= 0.5) {
          if (inbox.seenTimers.has(id)) continue;
          const el = e.target;
          inbox.seenTimers.set(
            id,
            setTimeout(() => {
              inbox.seenTimers.delete(id);
              if (inbox.observer !== observer || !storiesSourcesOnScreen() || !el.isConnected || (inbox.seenRatio.get(id) || 0) < 0.5) return;
              storiesMarkSeen([id]);
            }, STORIES_SEEN_MS),
          );
        } else {
          clearTimeout(inbox.seenTimers.get(id));
          inbox.seenTimers.delete(id);
        }
      }
    },
    { threshold: [0, 0.5, 1] },
  );
  rows.forEach((r) => observer.observe(r));
  inbox.observer = observer;
}

// Tells a screen reader what changed since the last draw.
function storiesInboxLiveHost() {
  let el = document.getElementById('sty-src-live');
  if (!el) {
    el = document.createElement('div');
    el.id = 'sty-src-live';
    el.className = 'sr-only';
    el.setAttribute('aria-live', 'polite');
    el.setAttribute('role', 'status');
    document.body.appendChild(el);
  }
  return el;
}

function storiesAnnounce(text) {
  const el = storiesInboxLiveHost();
  if (!text) return;
  // Same words again are still said: clear first.
  el.textContent = '';
  setTimeout(() => {
    el.textContent = text;
  }, 30);
}

function storiesAnnounceCounts() {
  const s = storiesSrc();
  const inbox = s.inbox;
  storiesInboxLiveHost();
  if (!s.ready) return;
  const sel = storiesSelection();
  // The total, as the bar shows it; what the filters hide is said beside it.
  const selection = sel.count ? storiesT('selection.count', { n: sel.count }) + (sel.hidden ? ', ' + storiesT('selection.hidden', { n: sel.hidden }) : '') : '';
  const count = storiesReviewHeader(storiesVisibleNotes().length);
  const prev = inbox.said;
  inbox.said = { selection, count };
  if (!prev) return;
  const parts = [];
  if (selection !== prev.selection) parts.push(selection || (prev.selection ? storiesT('selection.cleared') : ''));
  if (count !== prev.count) parts.push(count);
  const text = parts.filter(Boolean).join('. ');
  if (text) storiesAnnounce(text);
}
