'use strict';
// Small helpers every page section uses: escaping and sanitising text from
// the service, the assistant's mini markdown, calendar dates without time
// zone drift, dialogs, the one way a link leaves the program, the shared
// load-failure state and a person's face.

const RICH_ALLOWED_TAGS = new Set([
  'P', 'BR', 'STRONG', 'B', 'EM', 'I', 'U', 'S', 'STRIKE', 'DEL', 'CODE', 'PRE', 'BLOCKQUOTE', 'UL', 'OL', 'LI', 'A', 'H1', 'H2', 'H3',
]);
let modalSeq = 0;
let retrySeq = 0;

// An action that waits for the service or the engine takes a token before
// the wait and checks it after. The answer belongs to the screen only while
// the member is the same (no hand-off since), no newer action of the same
// kind has started, and the object it was for (a story, meeting, deck,
// editor...) is still the one `subject` reads; otherwise it is dropped or
// applied to its own object. Ids compare as text: the service's 42 and the
// page's "42" are one meeting.
const waitTokenSeqs = new Map();

function waitSubjectKey(v) {
  return v === null || v === undefined ? '' : String(v);
}

function waitToken(kind, subject) {
  const gen = typeof memberSessionGen === 'number' ? memberSessionGen : 0;
  let seq = 0;
  if (kind) {
    seq = (waitTokenSeqs.get(kind) || 0) + 1;
    waitTokenSeqs.set(kind, seq);
  }
  const read = typeof subject === 'function' ? subject : null;
  const was = read ? waitSubjectKey(read()) : '';
  const token = {
    kind: kind || '',
    subject: was,
    sameMember: () => gen === (typeof memberSessionGen === 'number' ? memberSessionGen : 0),
    newest: () => !kind || waitTokenSeqs.get(kind) === seq,
    sameSubject: () => !read || waitSubjectKey(read()) === was,
    // Still the member's, still the newest of its kind, still on its object.
    current: () => token.sameMember() && token.newest() && token.sameSubject(),
  };
  return token;
}

// Makes every token of `kind` taken so far stale (a view left, an editor
// closed) without starting a new action.
function staleWaits(kind) {
  if (kind) waitTokenSeqs.set(kind, (waitTokenSeqs.get(kind) || 0) + 1);
}

function escapeHtml(s) {
  if (s === null || s === undefined) return '';
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function safeHref(v) {
  return /^(https?:|mailto:)/i.test(String(v).trim());
}

// Parsed into an inert template, never the live document, so nothing in it
// loads or runs while it is cleaned.
function sanitizeRichHtml(html) {
  if (html === null || html === undefined) return '';
  const tpl = document.createElement('template');
  tpl.innerHTML = String(html);
  const root = tpl.content;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_COMMENT);
  const comments = [];
  while (walker.nextNode()) comments.push(walker.currentNode);
  comments.forEach((c) => c.parentNode.removeChild(c));
  const all = Array.from(root.querySelectorAll('*'));
  for (const el of all) {
    if (!root.contains(el)) continue;
    const tag = el.tagName.toUpperCase();
    if (!RICH_ALLOWED_TAGS.has(tag)) {
      const parent = el.parentNode;
      while (el.firstChild) parent.insertBefore(el.firstChild, el);
      parent.removeChild(el);
      continue;
    }
    for (const attr of Array.from(el.attributes)) {
      const keep = tag === 'A' && attr.name.toLowerCase() === 'href' && safeHref(attr.value);
      if (!keep) el.removeAttribute(attr.name);
    }
  }
  return tpl.innerHTML;
}

function richBody(o) {
  if (!o) return '';
  if (typeof o.body_html === 'string' && o.body_html) return sanitizeRichHtml(o.body_html);
  return escapeHtml(o.body);
}

function plainBody(o) {
  if (!o) return 'item';
  if (typeof o.body === 'string' && o.body && o.body.indexOf('<') === -1) return o.body;
  const tpl = document.createElement('template');
  tpl.innerHTML = typeof o.body_html === 'string' && o.body_html ? sanitizeRichHtml(o.body_html) : escapeHtml(o.body);
  const text = (tpl.content.textContent || '').trim().slice(0, 120);
  return text || 'item';
}

function summaryText(s) {
  if (typeof s === 'string') return s;
  if (s && typeof s === 'object') return s.tldr || s.overview || '';
  return '';
}

function miniMarkdownInline(text) {
  return escapeHtml(text).replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>');
}

function miniMarkdown(text) {
  const lines = String(text == null ? '' : text).split(/\r?\n/).map((l) => l.replace(/\s+$/, ''));
  let out = '';
  let inList = false;
  for (const line of lines) {
    const m = /^\s*(?:[-*•]|\d+[.)])\s+(.*)$/.exec(line);
    if (m) {
      if (!inList) {
        out += '<ul>';
        inList = true;
      }
      out += '<li>' + miniMarkdownInline(m[1]) + '</li>';
      continue;
    }
    if (inList) {
      out += '</ul>';
      inList = false;
    }
    if (line.trim()) out += '<p>' + miniMarkdownInline(line.trim()) + '</p>';
  }
  if (inList) out += '</ul>';
  return out;
}

function cssAttr(v) {
  return String(v).replace(/["\\]/g, '\\$&');
}

function authorInitials(name) {
  const words = String(name || '').trim().split(/\s+/).filter(Boolean);
  if (!words.length) return '?';
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0].toUpperCase())
    .join('');
}

function faceHtml(url, name, cls, opts) {
  const o = opts || {};
  const title = o.title !== undefined ? o.title : name || '';
  const initials = name ? authorInitials(name) : '·';
  if (typeof url === 'string' && /^https:\/\//i.test(url)) {
    const aria = o.labelled ? '' : ' aria-hidden="true"';
    return (
      '<img class="' + escapeHtml(cls) + ' face-img" src="' + escapeHtml(url) + '" loading="lazy" referrerpolicy="no-referrer"' +
      ' data-initials="' + escapeHtml(initials) + '" title="' + escapeHtml(title) + '" alt="' + (o.labelled ? escapeHtml(name || '') : '') + '"' + aria + ' data-verbatim>'
    );
  }
  const role = o.labelled ? ' role="img" aria-label="' + escapeHtml(name || '') + '"' : ' aria-hidden="true"';
  return '<span class="' + escapeHtml(cls) + '" title="' + escapeHtml(title) + '"' + role + ' data-verbatim>' + escapeHtml(initials) + '</span>';
}

// A face photo that cannot load turns into its initials.
function installFaceFallback(doc) {
  doc.addEventListener(
    'error',
    (e) => {
      const img = e.target;
      if (!img || img.tagName !== 'IMG' || !img.classList.contains('face-img')) return;
      const span = doc.createElement('span');
      span.className = Array.from(img.classList).filter((c) => c !== 'face-img').join(' ');
      if (img.getAttribute('title') !== null) span.setAttribute('title', img.getAttribute('title'));
      if (img.getAttribute('alt')) {
        span.setAttribute('role', 'img');
        span.setAttribute('aria-label', img.getAttribute('alt'));
      } else if (img.getAttribute('aria-hidden')) {
        span.setAttribute('aria-hidden', 'true');
      }
      span.textContent = img.dataset.initials || '?';
      img.replaceWith(span);
    },
    true,
  );
}

// ---- dates ----

const SHORT_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function dueDay(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(typeof iso === 'string' ? iso : '');
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(d.getTime()) ? null : d;
}

function formatDay(d, now) {
  if (!(d instanceof Date) || Number.isNaN(d.getTime())) return '';
  const year = (now || new Date()).getFullYear();
  const base = d.getDate() + ' ' + SHORT_MONTHS[d.getMonth()];
  return d.getFullYear() === year ? base : base + ' ' + d.getFullYear();
}

function formatDue(iso) {
  const d = dueDay(iso);
  return d ? formatDay(d) : '';
}

function dueEndMs(iso) {
  const d = dueDay(iso);
  if (!d) return Infinity;
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() - 1;
}

// Formatters are made once: a list repaints hundreds of dates at a time.
const dateFormats = new Map();
function dateFormat(key, options) {
  let f = dateFormats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(undefined, options);
    dateFormats.set(key, f);
  }
  return f;
}

function formatTime(iso) {
  try {
    return dateFormat('time', { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }).format(new Date(iso));
  } catch (_) {
    return '';
  }
}

function clockLabel(ms) {
  return dateFormat('clock', { hour: 'numeric', minute: '2-digit' }).format(new Date(ms));
}

// ---- dialogs ----

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusableIn(card) {
  return Array.from(card.querySelectorAll(FOCUSABLE)).filter(
    (el) => el === document.activeElement || el.getClientRects().length > 0 || !document.documentElement.getClientRects,
  );
}

function mountModal(overlay, options) {
  const o = options || {};
  const card = overlay.querySelector('.modal') || overlay;
  card.setAttribute('role', 'dialog');
  card.setAttribute('aria-modal', 'true');
  if (o.titleId) card.setAttribute('aria-labelledby', o.titleId);
  const previous = document.activeElement;
  const target = o.mountTarget || document.querySelector('main.main') || document.body;
  target.appendChild(overlay);
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    overlay.remove();
    if (previous && previous.isConnected && typeof previous.focus === 'function') previous.focus();
  };
  overlay.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      e.preventDefault();
      close();
      return;
    }
    if (e.key !== 'Tab') return;
    const items = focusableIn(card);
    if (!items.length) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    } else if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    }
  });
  const preferred = typeof o.preferred === 'function' ? o.preferred() : null;
  const initial = preferred || focusableIn(card)[0];
  if (initial) initial.focus();
  else {
    card.setAttribute('tabindex', '-1');
    card.focus();
  }
  return close;
}

function modalShell(title, inner, submitLabel, danger) {
  const id = 'md-title-' + ++modalSeq;
  const overlay = document.createElement('div');
  overlay.className = 'overlay action-modal';
  overlay.innerHTML =
    '<div class="modal am-card"><h2 class="am-title" id="' + id + '">' + escapeHtml(title) + '</h2>' + inner +
    '<div class="am-row"><button type="button" class="btn-ghost am-cancel">Cancel</button>' +
    '<button type="button" class="btn-primary am-submit' + (danger ? ' am-submit-danger' : '') + '">' + escapeHtml(submitLabel) + '</button></div></div>';
  return { overlay, id };
}

function openConfirmModal(title, message, submitLabel, danger, onConfirm) {
  const { overlay, id } = modalShell(title, '<p class="am-message">' + escapeHtml(message) + '</p>', submitLabel, danger);
  const close = mountModal(overlay, { titleId: id, preferred: () => overlay.querySelector('.am-cancel') });
  overlay.querySelector('.am-cancel').addEventListener('click', close);
  overlay.querySelector('.am-submit').addEventListener('click', async () => {
    close();
    if (typeof onConfirm === 'function') await onConfirm();
  });
  return overlay;
}

function openActionModal(title, innerHtml, submitLabel, onSubmit) {
  const { overlay, id } = modalShell(title, '<div class="am-body">' + innerHtml + '</div>', submitLabel, false);
  const close = mountModal(overlay, { titleId: id, preferred: () => overlay.querySelector('input, select, textarea') });
  overlay.querySelector('.am-cancel').addEventListener('click', close);
  overlay.querySelector('.am-submit').addEventListener('click', async () => {
    const answer = typeof onSubmit === 'function' ? onSubmit(overlay) : undefined;
    if (answer === false) {
      const req = overlay.querySelector('.am-required');
      if (req) req.hidden = false;
      return;
    }
    close();
    await answer;
  });
  return overlay;
}

// ---- links, states, counters ----

function openExternal(url) {
  if (typeof url !== 'string' || !/^https?:/i.test(url)) return;
  const fallback = () => {
    let w = null;
    try {
      w = window.open(url, '_blank', 'noopener');
    } catch (_) {
      w = null;
    }
    if (!w) notifyError('Couldn’t open that link — copy it into your browser.');
  };
  bridgeOpenUrl(url).catch(fallback);
}

function renderLoadFailure(container, what, retry) {
  if (!container) return;
  const id = 'retry-' + ++retrySeq;
  const offline = typeof navigator !== 'undefined' && navigator.onLine === false;
  const sub = offline
    ? 'You’re offline. Your captures are safe on this ' + deviceWord() + ' and will sync when you reconnect.'
    : 'tolm didn’t answer. Nothing is lost — try again.';
  container.innerHTML =
    '<div class="load-failed"><div class="lf-title">Couldn’t load ' + escapeHtml(what) + '</div>' +
    '<div class="lf-sub">' + escapeHtml(sub) + '</div>' +
    '<button type="button" class="btn-ghost" id="' + id + '">Try again</button></div>';
  const btn = document.getElementById(id) || container.querySelector('#' + id);
  if (btn && typeof retry === 'function') btn.addEventListener('click', () => retry());
}

function setNavCount(view, count) {
  const item = document.querySelector('.rail [data-view="' + cssAttr(view) + '"]');
  if (!item) return;
  let badge = item.querySelector('.nav-count');
  if (!count) {
    if (badge) badge.remove();
    return;
  }
  if (!badge) {
    badge = document.createElement('span');
    badge.className = 'nav-count';
    item.appendChild(badge);
  }
  badge.textContent = String(count);
}
