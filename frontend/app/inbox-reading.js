'use strict';
// Nothing leaves this computer that the member has not read as it will
// leave. The confirm sheet lists every chosen note in full and the drawer
// shows one; both cut a text into parts, count a part read once most of it
// has been in view long enough (or it took focus), and an item is read once
// all its parts are. The native side then keeps the hash of exactly the
// text that was read; an edit or a new redaction makes it unread again.

const STORIES_PART_MAX = 600;
const STORIES_PART_SLICES = 20;
const STORIES_PART_NEED = 12;
const STORIES_PART_MS = 300;
const STORIES_PART_RELOOK_MS = 310;
const STORIES_SCROLL_PASS_MS = 50;
const STORIES_DRAWER_PASS_MS = 100;
const STORIES_CLEAN_MARKS = /‹redacted›|\[link\]|\[path\]|\[client\]/g;

// A monotonic clock: a wall-clock change mid-read neither reads nor
// unreads anything.
function storiesReadClock() {
  return typeof performance !== 'undefined' && performance.now ? performance.now() : Date.now();
}

function storiesCutPoint(t, p, max, eye) {
  const slice = t.slice(p, p + max);
  let cut;
  const sentence = Math.max(slice.lastIndexOf('. '), slice.lastIndexOf('? '), slice.lastIndexOf('! '));
  if (sentence > max / 3) cut = p + sentence + 1;
  else {
    const space = slice.lastIndexOf(' ');
    cut = space > max / 3 ? p + space : p + max;
  }
  for (const s of eye) {
    if (s.start > p && s.start < cut && s.end > cut) {
      cut = s.start;
      break;
    }
  }
  const c = t.charCodeAt(cut);
  if (cut > p + 1 && c >= 0xdc00 && c <= 0xdfff) {
    const before = t.charCodeAt(cut - 1);
    if (before >= 0xd800 && before <= 0xdbff) cut -= 1;
  }
  return cut;
}

// The parts of a text as UTF-16 offsets, so look-here spans apply.
function storiesPreviewParts(text, eye, max) {
  const t = text == null ? '' : String(text);
  const m = max || STORIES_PART_MAX;
  const spans = (Array.isArray(eye) ? eye : []).filter((s) => s && Number.isInteger(s.start) && Number.isInteger(s.end)).sort((a, b) => a.start - b.start);
  const parts = [];
  let open = null;
  let start = 0;
  for (const line of t.split('\n')) {
    const lo = start;
    const hi = start + line.length;
    start = hi + 1;
    if (!line.trim()) continue;
    if (line.length > m) {
      if (open) parts.push(open);
      open = null;
      let p = lo;
      while (hi - p > m) {
        const cut = storiesCutPoint(t, p, m, spans);
        let q = cut;
        while (q < hi && t[q] === ' ') q++;
        parts.push({ lo: p, hi: q });
        p = q;
      }
      if (p < hi) parts.push({ lo: p, hi });
      continue;
    }
    if (open && hi - open.lo <= m) open.hi = hi;
    else {
      if (open) parts.push(open);
      open = { lo, hi };
    }
  }
  if (open) parts.push(open);
  if (!parts.length) parts.push({ lo: 0, hi: t.length });
  return parts;
}

// A part of the text, escaped, with its look-here spans (clipped to it)
// and the cleaning marks marked.
function storiesCutMarked(text, eye, lo, hi) {
  const t = text == null ? '' : String(text);
  const marks = (s) => escapeHtml(s).replace(STORIES_CLEAN_MARKS, (m) => '<span class="sty-src-mark">' + m + '</span>');
  const spans = (Array.isArray(eye) ? eye : [])
    .filter((s) => s && Number.isInteger(s.start) && Number.isInteger(s.end) && s.start < s.end)
    .slice()
    .sort((a, b) => a.start - b.start);
  let out = '';
  let at = lo;
  let last = -1;
  for (const s of spans) {
    if (s.end > t.length || s.start < last) continue;
    last = s.end;
    const a = Math.max(s.start, lo);
    const b = Math.min(s.end, hi);
    if (a >= b) continue;
    out += marks(t.slice(at, a)) + '<mark class="sty-src-eye">' + marks(t.slice(a, b)) + '</mark>';
    at = b;
  }
  return out + marks(t.slice(at, hi));
}

function storiesPartTrack() {
  return { counts: new Array(STORIES_PART_SLICES).fill(0), range: null, at: storiesReadClock() };
}

// Adds the time since the last look to every twentieth that was on screen
// at the last look, then remembers what is on screen now.
function storiesPartSee(track, range, now) {
  const t = now === undefined ? storiesReadClock() : now;
  const dt = Math.max(0, t - track.at);
  if (track.range) {
    for (let k = 0; k < STORIES_PART_SLICES; k++) {
      const mid = (k + 0.5) / STORIES_PART_SLICES;
      if (mid >= track.range.lo && mid <= track.range.hi) track.counts[k] += dt;
    }
  }
  track.range = range || null;
  track.at = t;
}

function storiesPartDone(track) {
  return track.counts.filter((c) => c >= STORIES_PART_MS).length >= STORIES_PART_NEED;
}

// The slice of an element on screen inside a box, as fractions of its
// height, or null.
function storiesPartRange(rect, view) {
  const h = rect.bottom - rect.top;
  if (h <= 0) return null;
  const top = Math.max(rect.top, view.top);
  const bottom = Math.min(rect.bottom, view.bottom);
  if (bottom <= top) return null;
  return { lo: (top - rect.top) / h, hi: (bottom - rect.top) / h };
}

function storiesReadAsIs(note) {
  return !!note && !!note.previewed_hash && !!note.text_hash && note.previewed_hash === note.text_hash;
}

function storiesReadyToSend(ids) {
  return storiesSendable(ids, storiesAllNotes()).filter((id) => storiesReadAsIs(storiesNoteById(id)));
}

// The parts read of a note, thrown away when its text changed.
function storiesReadingOf(note) {
  const inbox = storiesInbox();
  let r = inbox.reading.get(note.id);
  if (!r || r.hash !== note.text_hash) {
    r = { hash: note.text_hash, parts: new Set() };
    inbox.reading.set(note.id, r);
  }
  return r;
}

// ---- the confirm sheet ----

function storiesConfirmProgress(ids) {
  const notes = ids.map(storiesNoteById).filter(Boolean);
  const n = notes.length;
  const read = notes.filter(storiesReadAsIs).length;
  if (read === n) return storiesT('confirm.ready', { n });
  if (n === 1) return storiesT('confirm.read_one');
  const left = n - read;
  return storiesT('confirm.read_progress', { read, n, last: storiesT('confirm.read_last', { n: left }) });
}

function storiesConfirmItemHtml(note, c) {
  const parts = storiesPreviewParts(note.text, note.eye, STORIES_PART_MAX);
  const readAll = storiesReadAsIs(note);
  const reading = storiesReadingOf(note);
  const readCount = readAll ? parts.length : parts.filter((_, i) => reading.parts.has(i)).length;
  c.shown[note.id] = note.text_hash;
  const meta = [];
  if (note.held && note.label) meta.push(storiesEsc(note.label));
  meta.push(storiesEsc(storiesRedactionLine(note.summary)));
  if (parts.length > 1) meta.push('<span class="sty-src-partcount">' + storiesEsc(storiesT('confirm.parts_read', { read: readCount, total: parts.length })) + '</span>');
  const id = storiesEsc(note.id);
  return (
    '<li class="sty-src-item' + (readAll ? ' is-read' : '') + '" data-item-id="' + id + '">' +
    '<div class="sty-src-item-head"><span class="sty-src-itemtick" aria-hidden="true">✓</span><span class="sty-src-title" data-verbatim>' + storiesEsc(note.title || 'Untitled') + '</span>' +
    '<span class="sr-only sty-src-itemstate">' + (readAll ? ', read' : ', not read yet') + '</span></div>' +
    '<div class="sty-src-prov">' + meta.join(' · ') + '</div>' +
    parts
      .map(
        (p, i) =>
          '<p class="sty-src-part sty-src-text' + (readAll || reading.parts.has(i) ? ' is-read' : '') + '" tabindex="0" data-verbatim data-item="' + id + '" data-part="' + i + '">' +
          storiesCutMarked(note.text, note.eye, p.lo, p.hi) + '</p>',
      )
      .join('') +
    '</li>'
  );
}

function storiesConfirmHtml() {
  const s = storiesSrc();
  const c = s.inbox.confirm;
  if (!c) return '';
  const notes = c.ids.map(storiesNoteById).filter(Boolean);
  const n = notes.length;
  const held = notes.filter((x) => x.held).length;
  const where = storiesT(held === 0 ? 'confirm.cleaned_mac' : held === n ? 'confirm.cleaned_held' : 'confirm.cleaned_mixed');
  const allRead = notes.every(storiesReadAsIs);
  const writing = !!(c.preview && c.preview.phase === 'writing');
  const title = c.rollup
    ? '<label class="sty-src-label">' + storiesEsc(storiesT(c.preview && c.preview.phase === 'ready' ? 'confirm.title_label' : 'confirm.title_label_optional')) +
      '<input class="field" data-src-confirm-title maxlength="160" placeholder="' + storiesEsc(storiesT('confirm.title_placeholder')) + '" value="' + storiesEsc(c.title) + '"></label>' +
      (storiesCallIf('storiesPreviewHtml') || '')
    : '';
  const left = c.left ? '<p class="sty-src-left">' + c.left + ' you haven’t seen yet ' + (c.left === 1 ? 'is' : 'are') + ' left out.</p>' : '';
  // The switch says what it does, for one card or several.
  const draft = s.draftOnSend
    ? '<div class="sty-src-draftnow"><label class="sty-src-check"><input type="checkbox" data-src-draft-now aria-describedby="sty-src-draftnow-hint"' + (c.draftNow ? ' checked' : '') + '> ' + storiesEsc(storiesT('draft_now.label')) + '</label>' +
      '<p class="sty-src-hint" id="sty-src-draftnow-hint">' + storiesEsc(storiesT('draft_now.hint', { n })) + '</p></div>'
    : '';
  return (
    '<div class="sty-src-scrim" aria-hidden="true" data-act="src-confirm-cancel"></div>' +
    '<div class="sty-src-sheet" role="dialog" aria-modal="true" aria-labelledby="sty-src-confirm-h">' +
    '<h2 class="sty-src-h2" id="sty-src-confirm-h" tabindex="-1">' + storiesEsc(storiesT(c.rollup ? 'confirm.title_rollup' : 'confirm.title_send', { n })) + '</h2>' +
    '<p class="sty-src-lede">' + storiesEsc(storiesT(c.rollup ? 'confirm.lede_rollup' : 'confirm.lede_send')) + ' ' + storiesEsc(where) +
    ' ' + storiesEsc(storiesT('confirm.your_ok')) + '</p>' +
    title +
    '<ol class="sty-src-items">' + notes.map((x) => storiesConfirmItemHtml(x, c)).join('') + '</ol>' +
    left +
    draft +
    '<div class="sty-src-sheet-foot"><span class="sty-src-progress" role="status">' + storiesEsc(storiesConfirmProgress(c.ids)) + '</span>' +
    '<span class="sty-src-spacer"></span>' +
    '<button type="button" class="gpill" data-act="src-confirm-cancel">' + storiesEsc(storiesT('confirm.cancel')) + '</button>' +
    '<button type="button" class="btn-primary" data-act="src-confirm-send"' + (allRead && !writing ? '' : ' disabled') + '>' +
    storiesEsc(c.rollup ? storiesT('confirm.send_rollup') : storiesT('confirm.send', { n })) + '</button></div>' +
    '</div>'
  );
}

// Repaints what reading changed without a redraw, so the scroll stays.
function storiesPaintConfirm() {
  const s = storiesSrc();
  const c = s.inbox.confirm;
  const sheet = document.querySelector('.sty-src-sheet');
  if (!c || !sheet) return;
  let allRead = true;
  for (const id of c.ids) {
    const note = storiesNoteById(id);
    const item = sheet.querySelector('[data-item-id="' + storiesAttr(id) + '"]');
    if (!note || !item) continue;
    const readAll = storiesReadAsIs(note);
    if (!readAll) allRead = false;
    const parts = storiesPreviewParts(note.text, note.eye, STORIES_PART_MAX);
    const reading = storiesReadingOf(note);
    item.classList.toggle('is-read', readAll);
    const state = item.querySelector('.sty-src-itemstate');
    if (state) state.textContent = readAll ? ', read' : ', not read yet';
    item.querySelectorAll('[data-part]').forEach((el) => el.classList.toggle('is-read', readAll || reading.parts.has(Number(el.getAttribute('data-part')))));
    const count = item.querySelector('.sty-src-partcount');
    if (count) count.textContent = storiesT('confirm.parts_read', { read: readAll ? parts.length : reading.parts.size, total: parts.length });
  }
  const progress = sheet.querySelector('.sty-src-progress');
  if (progress) progress.textContent = storiesConfirmProgress(c.ids);
  const send = sheet.querySelector('[data-act="src-confirm-send"]');
  const writing = !!(c.preview && c.preview.phase === 'writing');
  if (send) send.disabled = !allRead || writing;
  if (allRead && !s.inbox.saidAllRead) {
    s.inbox.saidAllRead = true;
    const n = c.ids.length;
    storiesAnnounce(n === 1 ? 'Read. You can send it.' : 'All ' + n + ' read. You can send them.');
  }
}

const storiesMarking = new Set();
// Every look at a read part asks again; after a refusal the same ask waits
// (2 s, then 4 s) and stops after three, until the sheet opens anew.
const STORIES_MARK_TRIES = 3;
const STORIES_MARK_PAUSE_MS = 2000;

async function storiesMarkRead(note, hash) {
  const inbox = storiesInbox();
  if (note.held) {
    inbox.heldRead.set(note.id, hash);
    if (hash === note.text_hash) note.previewed_hash = hash;
    storiesPaintConfirm();
    return;
  }
  const key = note.id + '|' + hash;
  if (storiesMarking.has(key)) return;
  if (!(inbox.markRefused instanceof Map)) inbox.markRefused = new Map();
  const was = inbox.markRefused.get(key);
  if (was && (was.n >= STORIES_MARK_TRIES || storiesReadClock() < was.at + STORIES_MARK_PAUSE_MS * 2 ** (was.n - 1))) return;
  storiesMarking.add(key);
  try {
    await storiesSourcesInvoke('story_sources_mark_read', storiesOwnerArgs({ items: [{ id: note.id, hash }] }));
  } finally {
    storiesMarking.delete(key);
  }
  if (inbox !== storiesInbox()) return;
  if (storiesReadAsIs(storiesNoteById(note.id))) inbox.markRefused.delete(key);
  else inbox.markRefused.set(key, { n: (was ? was.n : 0) + 1, at: storiesReadClock() });
  storiesPaintConfirm();
  storiesPaintNotice();
  if (inbox.drawer === note.id) storiesPatchDrawerRead();
}

function storiesPatchDrawerRead() {
  const note = storiesNoteById(storiesInbox().drawer);
  const row = note ? storiesRowEl(note.id) : null;
  if (row && storiesReadAsIs(note)) row.setAttribute('data-read', '');
}

function storiesReadPart(id, index) {
  const c = storiesInbox().confirm;
  if (!c || !c.ids.includes(id)) return;
  const note = storiesNoteById(id);
  if (!note || storiesReadAsIs(note)) return;
  if (note.text_hash !== c.shown[id]) {
    // The text on screen is not this text any more.
    storiesInboxRender();
    return;
  }
  const reading = storiesReadingOf(note);
  reading.parts.add(index);
  const total = storiesPreviewParts(note.text, note.eye, STORIES_PART_MAX).length;
  if (reading.parts.size >= total) storiesMarkRead(note, c.shown[id]);
  else storiesPaintConfirm();
}

function storiesStopParts() {
  const inbox = storiesInbox();
  if (inbox.partObserver) inbox.partObserver.disconnect();
  inbox.partObserver = null;
  for (const t of inbox.partTimers.values()) clearTimeout(t);
  inbox.partTimers.clear();
  if (inbox.partScroll) inbox.partScroll();
  inbox.partScroll = null;
  inbox.partTracks.clear();
  inbox.partEls.clear();
}

function storiesPartLook(key, range) {
  const inbox = storiesInbox();
  let track = inbox.partTracks.get(key);
  if (!track) {
    track = storiesPartTrack();
    inbox.partTracks.set(key, track);
  }
  storiesPartSee(track, range);
  clearTimeout(inbox.partTimers.get(key));
  inbox.partTimers.delete(key);
  const [id, index] = key.split('|');
  if (storiesPartDone(track)) {
    storiesReadPart(id, Number(index));
    return;
  }
  if (!range) return;
  inbox.partTimers.set(
    key,
    setTimeout(() => {
      inbox.partTimers.delete(key);
      if (inbox !== storiesInbox() || !inbox.confirm || inbox.partTracks.get(key) !== track) return;
      storiesPartSee(track, track.range);
      if (storiesPartDone(track)) storiesReadPart(id, Number(index));
      else storiesPartLook(key, track.range);
    }, STORIES_PART_RELOOK_MS),
  );
}

// Watches the sheet's unread parts; what sits under the sticky foot is not
// in view.
function storiesObserveParts(root) {
  storiesStopParts();
  const inbox = storiesInbox();
  const sheet = root.querySelector('.sty-src-sheet');
  if (!inbox.confirm || !sheet) return;
  const foot = sheet.querySelector('.sty-src-sheet-foot');
  const footH = foot ? foot.getBoundingClientRect().height : 0;
  const parts = Array.from(sheet.querySelectorAll('.sty-src-part:not(.is-read)'));
  for (const el of parts) inbox.partEls.set(el.getAttribute('data-item') + '|' + el.getAttribute('data-part'), el);
  const Observer = typeof IntersectionObserver === 'function' ? IntersectionObserver : null;
  if (!Observer || !parts.length) return;
  const thresholds = [];
  for (let i = 0; i <= STORIES_PART_SLICES; i++) thresholds.push(i / STORIES_PART_SLICES);
  const observer = new Observer(
    (entries) => {
      if (inbox !== storiesInbox() || inbox.partObserver !== observer) return;
      for (const e of entries) {
        const key = e.target.getAttribute('data-item') + '|' + e.target.getAttribute('data-part');
        const range = e.isIntersecting ? storiesPartRange(e.boundingClientRect, e.intersectionRect) : null;
        storiesPartLook(key, range);
      }
    },
    { root: sheet, rootMargin: '0px 0px ' + -Math.round(footH) + 'px 0px', threshold: thresholds },
  );
  parts.forEach((el) => observer.observe(el));
  inbox.partObserver = observer;
  // A part taller than the sheet moves without crossing a threshold.
  let last = 0;
  let pending = null;
  const pass = () => {
    pending = null;
    last = storiesReadClock();
    const box = sheet.getBoundingClientRect();
    const view = { top: box.top, bottom: box.bottom - footH };
    for (const [key, el] of inbox.partEls) {
      const track = inbox.partTracks.get(key);
      if (!track || !track.range || !el.isConnected) continue;
      storiesPartLook(key, storiesPartRange(el.getBoundingClientRect(), view));
    }
  };
  const onScroll = () => {
    if (pending) return;
    const wait = Math.max(0, STORIES_SCROLL_PASS_MS - (storiesReadClock() - last));
    pending = setTimeout(pass, wait);
  };
  sheet.addEventListener('scroll', onScroll, { passive: true });
  inbox.partScroll = () => {
    clearTimeout(pending);
    sheet.removeEventListener('scroll', onScroll);
  };
}

// ---- the drawer's reading ----

function storiesStopDrawerReading() {
  const inbox = storiesInbox();
  if (inbox.drawerRead && inbox.drawerRead.timer) clearInterval(inbox.drawerRead.timer);
  if (inbox.drawerRead) inbox.drawerRead.timer = null;
}

function storiesObserveDrawer(root) {
  const inbox = storiesInbox();
  const s = storiesSrc();
  storiesStopDrawerReading();
  const note = inbox.drawer ? storiesNoteById(inbox.drawer) : null;
  if (!note || storiesReadAsIs(note) || (s.editing && s.editing.id === note.id)) return;
  const body = root.querySelector('.sty-src-drawer-body');
  if (!body) return;
  // A redraw of the same text keeps the time already counted.
  if (!inbox.drawerRead || inbox.drawerRead.id !== note.id || inbox.drawerRead.hash !== note.text_hash) {
    inbox.drawerRead = { id: note.id, hash: note.text_hash, tracks: new Map(), timer: null };
  }
  const dr = inbox.drawerRead;
  dr.body = body;
  dr.timer = setInterval(() => storiesDrawerMeasure(dr, body), STORIES_DRAWER_PASS_MS);
}

function storiesDrawerMeasure(dr, body) {
  if (!body.isConnected) {
    storiesStopDrawerReading();
    return;
  }
  const view = body.getBoundingClientRect();
  for (const el of body.querySelectorAll('.sty-src-block[data-lo]')) {
    const key = el.getAttribute('data-lo') + '|' + el.getAttribute('data-hi');
    let track = dr.tracks.get(key);
    if (!track) {
      track = storiesPartTrack();
      dr.tracks.set(key, track);
    }
    storiesPartSee(track, storiesPartRange(el.getBoundingClientRect(), view));
  }
  storiesDrawerEvaluate(dr, null);
}

// A text offset counts as seen when no block draws it (a label, a blank
// line) or its block's twentieth holding it had enough time on screen.
function storiesDrawerEvaluate(dr, focused) {
  const inbox = storiesInbox();
  const note = storiesNoteById(dr.id);
  if (!note || note.text_hash !== dr.hash || storiesReadAsIs(note)) {
    storiesStopDrawerReading();
    return;
  }
  // The blocks come from what is drawn, not from the tracks: before the
  // first measure pass there are no tracks, and a drawn block with none has
  // simply not been on screen yet.
  const drawn = dr.body && dr.body.isConnected ? Array.from(dr.body.querySelectorAll('.sty-src-block[data-lo]')) : [];
  const blocks = drawn.map((el) => {
    const lo = Number(el.getAttribute('data-lo'));
    const hi = Number(el.getAttribute('data-hi'));
    return { lo, hi, track: dr.tracks.get(lo + '|' + hi) || null };
  });
  if (!drawn.length && !(dr.body && dr.body.isConnected) && !focused) return;
  const parts = storiesPreviewParts(note.text, note.eye, STORIES_PART_MAX);
  const reading = storiesReadingOf(note);
  parts.forEach((p, i) => {
    if (reading.parts.has(i)) return;
    if (focused && focused.lo < p.hi && focused.hi > p.lo) {
      reading.parts.add(i);
      return;
    }
    let seen = 0;
    for (let k = 0; k < STORIES_PART_SLICES; k++) {
      const off = p.lo + ((k + 0.5) / STORIES_PART_SLICES) * (p.hi - p.lo);
      const b = blocks.find((x) => off >= x.lo && off < x.hi);
      if (!b) seen++;
      else {
        const idx = Math.min(STORIES_PART_SLICES - 1, Math.floor(((off - b.lo) / Math.max(1, b.hi - b.lo)) * STORIES_PART_SLICES));
        if (b.track && b.track.counts[idx] >= STORIES_PART_MS) seen++;
      }
    }
    if (seen >= STORIES_PART_NEED) reading.parts.add(i);
  });
  if (reading.parts.size >= parts.length && inbox.drawer === note.id) {
    storiesStopDrawerReading();
    storiesMarkRead(note, dr.hash);
  }
}

// A part or block that takes focus (Tab, a screen reader) is read at once.
function storiesReadingFocus(el) {
  const inbox = storiesInbox();
  const part = el.closest && el.closest('.sty-src-part[data-part]');
  if (part && inbox.confirm) {
    storiesReadPart(part.getAttribute('data-item'), Number(part.getAttribute('data-part')));
    return;
  }
  const block = el.closest && el.closest('.sty-src-block[data-lo]');
  if (block && inbox.drawerRead && inbox.drawer === inbox.drawerRead.id) {
    storiesDrawerEvaluate(inbox.drawerRead, { lo: Number(block.getAttribute('data-lo')), hi: Number(block.getAttribute('data-hi')) });
  }
}

function storiesAfterReadingRender(root) {
  const inbox = storiesInbox();
  // Said once, when the last item becomes read, not again on a redraw.
  inbox.saidAllRead = !!inbox.confirm && inbox.confirm.ids.every((id) => storiesReadAsIs(storiesNoteById(id)));
  if (inbox.confirm) storiesObserveParts(root);
  else storiesStopParts();
  storiesObserveDrawer(root);
}
