'use strict';
// Shared meeting notes: when two members recorded the same meeting and the
// owner shares their notes, the other reads and compares them and may ask
// for a copy; the owner approves or declines. Every state is the service's:
// the sidebar card and badges come with the member record, the meeting
// page's chip, card and rows with the meeting record. The Compare sheet and the Ask and
// Approve dialogs live in shared-notes-sheets.js.

const SN_TOAST_MS = 7000;
const SN_PRONOUNS = {
  her: { subj: 'she', poss: 'her', own: 'hers', obj: 'her' },
  his: { subj: 'he', poss: 'his', own: 'his', obj: 'him' },
  their: { subj: 'they', poss: 'their', own: 'theirs', obj: 'them' },
};
Object.assign(ICON_PATHS, {
  'sn-x': '<path d="M7 7l10 10M17 7L7 17"/>',
  'sn-swap': '<path d="M5 9h13M15 5.5L18.5 9 15 12.5M19 15H6M9 11.5L5.5 15 9 18.5"/>',
  'sn-minus': '<path d="M6 12h12"/>',
  'sn-plane': '<path d="M20.5 3.5l-7 17-3-7.5-7-3z"/><path d="M10.5 13l10-9.5"/>',
  'sn-clock': '<circle cx="12" cy="12" r="8"/><path d="M12 7.5V12l3 2"/>',
  'sn-person': '<circle cx="12" cy="8.5" r="3.5"/><path d="M5 20a7 7 0 0 1 14 0"/>',
  'sn-box': '<rect x="4.5" y="4.5" width="15" height="15" rx="3.5"/><path d="M8.5 12.2l2.4 2.4 4.6-5"/>',
  'sn-equals': '<path d="M6 9.5h12M6 14.5h12"/>',
});

let sharedNotesGen = 0;
let sharedNotesSide = null;
let detailSharedNotes = null;
let detailSharedMeeting = null;
let sharedNotesCompareClose = null;

// ---- who: names and the pronouns the profile gives ----

function snPron(p) {
  return p && typeof p.possessive === 'string' ? SN_PRONOUNS[p.possessive] || null : null;
}

function snFirst(p) {
  if (!p || typeof p !== 'object') return 'Someone';
  return (typeof p.first_name === 'string' && p.first_name.trim()) || (typeof p.name === 'string' && p.name.trim()) || 'Someone';
}

function snSubj(p) {
  const w = snPron(p);
  return w ? w.subj : snFirst(p);
}

function snPoss(p) {
  const w = snPron(p);
  return w ? w.poss : snFirst(p) + '’s';
}

function snOwn(p) {
  const w = snPron(p);
  return w ? w.own : snFirst(p) + '’s';
}

function snObj(p) {
  const w = snPron(p);
  return w ? w.obj : snFirst(p);
}

// "she approves", "they approve", "Ana approves".
function snSubjVerb(p, verb) {
  const w = snPron(p);
  return snSubj(p) + ' ' + (w && w.subj === 'they' ? verb : verb + 's');
}

function snCap(s) {
  const t = String(s || '');
  return t ? t.charAt(0).toUpperCase() + t.slice(1) : t;
}

function snInitials(p) {
  if (p && typeof p.initials === 'string' && p.initials.trim()) return Array.from(p.initials.trim()).slice(0, 3).join('').toUpperCase();
  const words = String((p && p.name) || '').trim().split(/\s+/).filter(Boolean);
  if (!words.length) return '?';
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0])
    .join('')
    .toUpperCase()
    .slice(0, 3);
}

function snTime(iso) {
  const t = timeMs(iso);
  return Number.isNaN(t) ? '' : clockLabel(t);
}

function snDayTime(iso) {
  const t = timeMs(iso);
  if (Number.isNaN(t)) return '';
  const d = new Date(t);
  return d.getDate() + ' ' + SHORT_MONTHS[d.getMonth()] + ', ' + clockLabel(t);
}

function snStatus(req) {
  const s = req && req.status;
  return s === 'pending' || s === 'approved' || s === 'declined' ? s : null;
}

function snAvatar(p, cls, tone) {
  return '<span class="sn-av ' + cls + ' ' + tone + '" aria-hidden="true">' + escapeHtml(snInitials(p)) + '</span>';
}

// ---- the sign-in guard and the one call ----

function snSession() {
  return { gen: sharedNotesGen, token: getToken() };
}

function snSameSession(stamp) {
  return !!stamp && stamp.gen === sharedNotesGen && stamp.token === getToken();
}

function snSignInRefusal(err) {
  return !!err && (err.message === 'unauthorized' || err.message === 'guest');
}

// The reply's JSON (an empty object when unreadable), or nothing once the
// reason was shown; late outcomes are dropped without a word.
async function sharedNotesCall(segments, method, body) {
  const stamp = snSession();
  let res;
  try {
    res = await apiCall(method || 'POST', segments, body === undefined || body === null ? undefined : body);
  } catch (err) {
    if (snSameSession(stamp) && !snSignInRefusal(err)) notifyError('Offline — couldn’t do that.');
    return null;
  }
  const answer = await readJson(res);
  if (!snSameSession(stamp)) return null;
  if (!res.ok) {
    notifyError(typeof answer.message === 'string' && answer.message ? answer.message : 'That didn’t work.');
    return null;
  }
  return answer;
}

function sharedNotesToast(text) {
  const el = notify(text, 'info', undefined, SN_TOAST_MS);
  if (!el) return el;
  el.classList.add('toast-sn');
  el.setAttribute('aria-live', 'polite');
  el.insertAdjacentHTML('afterbegin', iconSvg('check', 'sn-tick'));
  return el;
}

async function refreshSharedNotesSide() {
  const stamp = snSession();
  if (!stamp.token) return;
  let record = null;
  try {
    const res = await apiCall('GET', ['me']);
    if (!res.ok) return;
    record = await readJson(res);
  } catch (_) {
    return;
  }
  if (snSameSession(stamp)) paintSharedNotesSide(record.shared_notes || null);
}

function sharedNotesRefresh(meetingId) {
  if (meetingId !== undefined && meetingId !== null && currentView === 'detail' && String(detailMeetingId) === String(meetingId)) openCapture(meetingId);
  return refreshSharedNotesSide();
}

// ---- the sidebar card and the badges ----

function sharedNotesCardCopy(card) {
  if (!card || typeof card !== 'object') return null;
  const p = card.person;
  const name = snFirst(p);
  const title = card.meeting_title || 'this meeting';
  switch (card.kind) {
    case 'shared':
      if (Number(card.count) > 1) {
        return { title: Number(card.count) + ' people shared notes', body: 'Newest: ' + name + ', for ' + title + '. See how their notes compare with yours.', button: 'Compare' };
      }
      return { title: name + ' shared ' + snPoss(p) + ' notes', body: snCap(snSubj(p)) + ' recorded ' + title + ' too. See how ' + snPoss(p) + ' notes compare with yours.', button: 'Compare' };
    case 'asked':
      return {
        title: name + ' asked to use your notes',
        body: 'For ' + title + '. ' + snCap(snSubj(p)) + ' can already read them; approving gives ' + snObj(p) + ' ' + (snPron(p) ? snPoss(p) + ' own copy' : 'a copy') + '.',
        button: 'Review',
      };
    case 'approved':
      return { title: name + ' approved', body: snCap(snPoss(p)) + ' notes are now yours for ' + title + ', saved to your vault.', button: '' };
    case 'declined':
      return { title: name + ' declined', body: 'Your notes stay as they are. You can still read ' + snOwn(p) + '.', button: '' };
    case 'expired':
      return { title: name + ' didn’t answer', body: 'Nothing changed. You can ask again.', button: '' };
    default:
      return null;
  }
}

function paintSharedNotesCard() {
  const slot = document.getElementById('sn-slot');
  if (!slot) return;
  const card = sharedNotesSide && sharedNotesSide.card;
  const copy = sharedNotesCardCopy(card);
  if (!copy) {
    slot.innerHTML = '';
    return;
  }
  slot.innerHTML =
    '<section class="sn-card" role="region" aria-label="' + escapeHtml(copy.title) + '" data-verbatim>' +
    '<button type="button" class="sn-dismiss" aria-label="Dismiss" title="Dismiss">' + iconSvg('sn-x') + '</button>' +
    '<div class="sn-card-head">' + snAvatar(card.person, 'sn-av-30', card.kind === 'asked' ? 'sn-member' : 'sn-owner') + '<div class="sn-card-title">' + escapeHtml(copy.title) + '</div></div>' +
    '<p class="sn-card-body">' + escapeHtml(copy.body) + '</p>' +
    (copy.button ? '<button type="button" class="sn-card-btn">' + escapeHtml(copy.button) + '</button>' : '') +
    '</section>';
}

function setSnBadge(host, count, label) {
  if (!host) return;
  let badge = host.querySelector(':scope > .sn-badge');
  const n = Number(count) || 0;
  if (n <= 0) {
    if (badge) badge.remove();
    return;
  }
  if (!badge) {
    badge = document.createElement('span');
    badge.className = 'sn-badge';
    host.appendChild(badge);
  }
  badge.textContent = String(n);
  badge.title = label;
  badge.setAttribute('aria-label', label);
}

function paintSharedNotesBadges() {
  const s = sharedNotesSide || {};
  setSnBadge(document.querySelector('#nav-spaces .space-row[data-space="shared"]'), s.shared_badge, 'Someone shared notes from a meeting you recorded');
  const n = Number(s.requests_badge) || 0;
  setSnBadge(document.querySelector('#rail .nav-group [data-view="home"]'), n, n === 1 ? '1 request waiting for you' : n + ' requests waiting for you');
}

function paintSharedNotesSide(state) {
  wireSharedNotes();
  sharedNotesSide = state && typeof state === 'object' ? { card: state.card || null, shared_badge: state.shared_badge, requests_badge: state.requests_badge } : null;
  paintSharedNotesCard();
  paintSharedNotesBadges();
}

async function sharedNotesCardAction(kind) {
  const card = sharedNotesSide && sharedNotesSide.card;
  if (!card) return;
  if (kind === 'dismiss') {
    // The card goes at once; the badges stay until the member acts.
    sharedNotesSide.card = null;
    paintSharedNotesCard();
    const path = card.kind === 'shared' ? ['meetings', card.meeting_id, 'other-notes', card.owner_meeting_id, 'dismiss-card'] : ['notes-copy-requests', card.request_id, 'dismiss'];
    let ok = null;
    try {
      ok = await sharedNotesCall(path, 'POST');
    } catch (_) {
      ok = null;
    }
    if (ok) refreshSharedNotesSide();
    return;
  }
  const stamp = snSession();
  const id = card.meeting_id;
  if (id === undefined || id === null) return;
  await openCapture(id);
  if (!snSameSession(stamp) || String(detailMeetingId) !== String(id) || currentView !== 'detail') return;
  if (card.kind === 'shared') return openSharedNotesCompare(id, card.owner_meeting_id);
  if (card.kind === 'asked') {
    const req = detailSharedNotes && detailSharedNotes.copy_enabled ? sharedNotesPendingRequest(detailSharedNotes, card.request_id) : null;
    if (req) openSharedNotesApprove(id, req);
  }
}

// ---- the meeting page ----

function setDetailSharedNotes(rec) {
  wireSharedNotes();
  detailSharedMeeting = rec && typeof rec === 'object' ? rec : null;
  detailSharedNotes = detailSharedMeeting && detailSharedMeeting.shared_notes && typeof detailSharedMeeting.shared_notes === 'object' ? detailSharedMeeting.shared_notes : null;
}

// The meeting page hands each loaded record over by this name.
function sharedNotesTake(rec) {
  setDetailSharedNotes(rec);
}

function snOf(rec) {
  if (rec && typeof rec === 'object' && rec.shared_notes && typeof rec.shared_notes === 'object') return rec.shared_notes;
  return rec === undefined ? detailSharedNotes : null;
}

function sharedNotesPendingRequest(sn, requestId) {
  if (!sn) return null;
  const list = (Array.isArray(sn.pending_requests) ? sn.pending_requests : []).filter((r) => r && snStatus(r) === 'pending');
  const has = (r) => r.id !== undefined && list.some((x) => String(x.id) === String(r.id));
  for (const row of Array.isArray(sn.shared_with) ? sn.shared_with : []) {
    const r = row && row.request;
    if (r && snStatus(r) === 'pending' && !has(r)) list.push({ ...r, requester: r.requester || row.person });
  }
  const single = sn.pending_request;
  if (single && snStatus(single) === 'pending' && !has(single)) list.unshift(single);
  if (requestId === undefined || requestId === null || requestId === '') return list[0] || null;
  return list.find((r) => r.id !== undefined && String(r.id) === String(requestId)) || null;
}

const SN_CHIP_TEXT = {
  available: (n) => n + '’s notes available',
  waiting: (n) => 'Waiting for ' + n + ' to approve',
  asked: (n) => n + ' asked to use these',
  has_copy: (n) => n + ' has a copy',
  copy: (n) => 'Copy of ' + n + '’s notes',
};

function sharedNotesChipHtml(rec) {
  const sn = snOf(rec);
  const chip = sn && sn.chip;
  if (!chip || !SN_CHIP_TEXT[chip.kind]) return '';
  const tone = ['sky', 'amber', 'neutral'].includes(chip.tone) ? chip.tone : 'neutral';
  const inner = '<span class="sn-chip-disc" aria-hidden="true">' + escapeHtml(snInitials(chip.person)) + '</span>' + escapeHtml(SN_CHIP_TEXT[chip.kind](snFirst(chip.person)));
  const owner = chip.owner_meeting_id !== undefined && chip.owner_meeting_id !== null && chip.owner_meeting_id !== '';
  let action = '';
  if ((chip.kind === 'available' || chip.kind === 'waiting') && owner) action = ' data-sn="compare" data-owner="' + escapeHtml(chip.owner_meeting_id) + '"';
  else if (chip.kind === 'asked' && sn.copy_enabled && sharedNotesPendingRequest(sn, chip.request_id)) action = ' data-sn="review" data-req="' + escapeHtml(chip.request_id === undefined || chip.request_id === null ? '' : chip.request_id) + '"';
  return action
    ? '<button type="button" class="sn-chip sn-tone-' + tone + '"' + action + ' data-verbatim>' + inner + '</button>'
    : '<span class="sn-chip sn-tone-' + tone + '" data-verbatim>' + inner + '</span>';
}

function sharedNotesRequestCardHtml(rec) {
  const sn = snOf(rec);
  if (!sn || !sn.copy_enabled) return '';
  const req = sharedNotesPendingRequest(sn);
  if (!req) return '';
  const p = req.requester;
  const name = snFirst(p);
  const mins = typeof req.requester_minutes === 'number' && req.requester_minutes > 0 ? Math.round(req.requester_minutes) : 0;
  const plural = snPron(p) && snPron(p).subj === 'they';
  const body =
    snCap(snSubj(p)) + ' ' + (mins ? 'recorded ' + mins + ' min of this meeting and ' : '') + 'can already read yours. If you approve, ' + snSubj(p) + (plural ? ' get' : ' gets') +
    ' a copy of your notes as they are now' + (req.requester_saves ? ', saved to ' + snPoss(p) + ' vault' : '') + '.';
  const message = typeof req.message === 'string' && req.message.trim() ? '<blockquote class="sn-quote">“' + escapeHtml(req.message) + '”</blockquote>' : '';
  const id = escapeHtml(req.id === undefined || req.id === null ? '' : req.id);
  return (
    '<section class="pane sn-request" role="region" aria-label="' + escapeHtml(name + ' asked to use your notes') + '" data-verbatim>' + snAvatar(p, 'sn-av-38', 'sn-member') +
    '<div class="sn-request-main"><h2 class="sn-request-title">' + escapeHtml(name + ' asked to use your notes as ' + snPoss(p) + ' own') + '</h2><p class="sn-request-body">' + escapeHtml(body) + '</p>' + message +
    '<div class="sn-request-actions"><button type="button" class="btn-ghost" data-sn="decline" data-req="' + id + '">Decline</button><button type="button" class="btn-primary" data-sn="review" data-req="' + id + '">Review and approve</button></div></div>' +
    '<span class="sn-request-time">' + escapeHtml(snTime(req.created_at)) + '</span></section>'
  );
}

function snDetailRow(tile, title, sub, waiting, button) {
  return (
    '<div class="sn-row">' + tile + '<div class="sn-row-main"><div class="sn-row-title">' + escapeHtml(title) + '</div><div class="sn-row-sub' + (waiting ? ' sn-waiting' : '') + '">' + escapeHtml(sub) + '</div></div>' + button + '</div>'
  );
}

function snButton(label, attrs) {
  return '<button type="button" class="gpill sn-row-btn"' + attrs + '>' + escapeHtml(label) + '</button>';
}

function sharedNotesDetailsHtml(rec) {
  const sn = snOf(rec);
  if (!sn) return '';
  let out = '';
  const others = (Array.isArray(sn.other_notes) ? sn.other_notes : []).filter((o) => o && typeof o === 'object');
  if (others.length && !sn.copy) {
    out +=
      '<div class="divider"></div><h3 class="dp-h">Other notes</h3>' +
      others
        .map((o) => {
          const p = o.owner;
          const full = (p && typeof p.name === 'string' && p.name.trim()) || snFirst(p);
          const req = o.request;
          const st = snStatus(req);
          const owner = escapeHtml(o.owner_meeting_id === undefined || o.owner_meeting_id === null ? '' : o.owner_meeting_id);
          const open = snButton('Open', ' data-sn="compare" data-owner="' + owner + '"');
          if (st === 'pending') {
            const t = snTime(req.created_at);
            const btn = sn.copy_enabled ? snButton('Withdraw', ' data-sn="withdraw" data-req="' + escapeHtml(req.id === undefined ? '' : req.id) + '"') : open;
            return snDetailRow(snAvatar(p, 'sn-tile', 'sn-owner'), full, 'Request sent' + (t ? ' at ' + t : '') + ' · waiting', true, btn);
          }
          const mins = Number(o.minutes) > 0 ? ' · ' + Math.round(Number(o.minutes)) + ' min' : '';
          const sub = st === 'declined' ? snFirst(p) + ' declined · you can still read them' : 'Shared with you' + mins;
          return snDetailRow(snAvatar(p, 'sn-tile', 'sn-owner'), full, sub, false, open);
        })
        .join('');
  }
  const shared = (Array.isArray(sn.shared_with) ? sn.shared_with : []).filter((r) => r && typeof r === 'object');
  if (shared.length) {
    out +=
      '<div class="divider"></div><h3 class="dp-h">Shared with</h3>' +
      shared
        .map((row) => {
          const p = row.person;
          const full = (p && typeof p.name === 'string' && p.name.trim()) || snFirst(p);
          const req = row.request;
          const st = snStatus(req);
          const tile = snAvatar(p, 'sn-tile', 'sn-member');
          if (st === 'pending') {
            const btn = sn.copy_enabled ? snButton('Review', ' data-sn="review" data-req="' + escapeHtml(req.id === undefined ? '' : req.id) + '"') : '';
            return snDetailRow(tile, full, 'Asked to use these as ' + snPoss(p) + ' notes', true, btn);
          }
          if (st === 'approved') {
            const t = snTime(req.resolved_at);
            return snDetailRow(tile, full, t ? 'Has a copy as of ' + t : 'Has a copy', false, '');
          }
          if (st === 'declined') return snDetailRow(tile, full, 'Can read · you declined ' + snPoss(p) + ' request', false, '');
          return snDetailRow(tile, full, 'Can read', false, '');
        })
        .join('');
  }
  return out ? '<div class="sn-details" data-verbatim>' + out + '</div>' : '';
}

function sharedNotesCopySourcesHtml(rec) {
  const sn = snOf(rec);
  const copy = sn && sn.copy;
  if (!copy || typeof copy !== 'object') return '';
  const t = snTime(copy.copied_at);
  return (
    '<div class="sn-sources" data-verbatim><div class="src-row"><span class="src-tile sn-owner" aria-hidden="true">' + escapeHtml(snInitials(copy.owner)) + '</span><div><div class="src-label">' +
    escapeHtml(snFirst(copy.owner) + '’s notes') + ' <span class="chip chip-sky">Canonical</span></div><div class="src-meta">' + escapeHtml(t ? 'Copy as of ' + t + ' · saved to your vault' : 'Copy · saved to your vault') + '</div></div></div>' +
    '<div class="src-row sn-struck"><span class="src-tile" aria-hidden="true">' + iconSvg('mic') + '</span><div><div class="src-label">On-device capture</div><div class="src-meta">Removed from your vault</div></div></div></div>'
  );
}

function sharedNotesCopyHtml(rec) {
  const sn = snOf(rec);
  const copy = sn && sn.copy;
  if (!copy || typeof copy !== 'object') return '';
  const p = copy.owner;
  const name = snFirst(p);
  const when = snDayTime(copy.copied_at);
  let out = '<p class="sn-copy-line">' + escapeHtml('Copy of ' + name + '’s notes' + (when ? ' as of ' + when : '') + ' · ' + snPoss(p) + ' later edits don’t change it') + '</p>';
  const typed = typeof copy.owner_typed_notes === 'string' ? copy.owner_typed_notes : '';
  const lines = typed.split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
  if (lines.length) {
    out +=
      '<section class="pane sn-typed" role="region" aria-label="' + escapeHtml(name + '’s typed notes') + '"><div class="sn-typed-head">' + iconSvg('lock') + '<h3 class="sn-typed-title">' + escapeHtml(name + '’s typed notes') + '</h3></div>' +
      '<p class="dp-muted">' + escapeHtml('Included by ' + name + ' when ' + snSubj(p) + ' approved') + '</p>' + lines.map((l) => '<p class="sn-typed-line">' + escapeHtml(l) + '</p>').join('') + '</section>';
  }
  return '<div class="sn-copy" data-verbatim>' + out + '</div>';
}

// ---- requests that need no dialog ----

async function withdrawSharedNotesRequest(meetingId, requestId, done) {
  if (requestId === undefined || requestId === null || requestId === '') return false;
  const reply = await sharedNotesCall(['notes-copy-requests', requestId], 'DELETE');
  if (!reply) return false;
  sharedNotesToast('Request withdrawn. Nothing changed.');
  if (typeof done === 'function') done();
  sharedNotesRefresh(meetingId);
  return true;
}

async function declineSharedNotesRequest(meetingId, req, done) {
  if (!req || req.id === undefined || req.id === null || req.id === '') return false;
  const reply = await sharedNotesCall(['notes-copy-requests', req.id, 'decline'], 'POST');
  if (!reply) return false;
  sharedNotesToast('Declined. ' + snFirst(req.requester) + ' can still read your notes.');
  if (typeof done === 'function') done();
  sharedNotesRefresh(meetingId);
  return true;
}

async function sharedNotesPageClick(btn) {
  const sn = detailSharedNotes;
  const id = detailMeetingId;
  const what = btn.getAttribute('data-sn');
  if (id === null || id === undefined) return;
  if (what === 'compare') return openSharedNotesCompare(id, btn.getAttribute('data-owner'));
  if (!sn || !sn.copy_enabled) return;
  if (what === 'withdraw') {
    btn.disabled = true;
    const ok = await withdrawSharedNotesRequest(id, btn.getAttribute('data-req'));
    if (!ok && btn.isConnected) btn.disabled = false;
    return;
  }
  // Several people may be waiting at once: act on the button's own request.
  const req = sharedNotesPendingRequest(sn, btn.getAttribute('data-req'));
  if (!req) return;
  if (what === 'review') return openSharedNotesApprove(id, req);
  if (what === 'decline') {
    btn.disabled = true;
    const ok = await declineSharedNotesRequest(id, req);
    if (!ok && btn.isConnected) btn.disabled = false;
  }
}

function sharedNotesReset() {
  sharedNotesGen += 1;
  const close = sharedNotesCompareClose;
  sharedNotesCompareClose = null;
  if (typeof close === 'function') close();
  document.querySelectorAll('.sn-overlay').forEach((el) => el.remove());
  detailSharedNotes = null;
  detailSharedMeeting = null;
  sharedNotesSide = null;
  paintSharedNotesCard();
  paintSharedNotesBadges();
}

function wireSharedNotes() {
  if (document.body.dataset.snWired) return;
  document.body.dataset.snWired = '1';
  document.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const page = t.closest('#capture-detail [data-sn]');
    if (page) {
      e.preventDefault();
      return void sharedNotesPageClick(page);
    }
    if (t.closest('#sn-slot .sn-dismiss')) return void sharedNotesCardAction('dismiss');
    if (t.closest('#sn-slot .sn-card-btn')) return void sharedNotesCardAction('open');
  });
}

document.addEventListener('DOMContentLoaded', () => wireSharedNotes());

registerView('shared-notes', { reset: () => sharedNotesReset() });
