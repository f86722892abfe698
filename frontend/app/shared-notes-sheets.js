'use strict';
// The full-window moments of shared notes: the Compare sheet (the owner's
// notes beside the member's own, tab by tab), the Ask dialog (asking the
// owner for a copy) and the Approve dialog (giving the requester one).

const SN_NOTE_MAX = 280;
const SN_SPEAKER_TONES = ['sky', 'coral', 'plum', 'mint'];
const SN_DIFF_TONE = {
  coverage: ['mint', 'sn-clock'],
  speaker: ['sky', 'sn-person'],
  owners: ['plum', 'sn-box'],
  decisions: ['neutral', 'sn-equals'],
  items: ['neutral', 'sn-box'],
  same: ['neutral', 'sn-equals'],
};
const SN_COMPARE_TABS = [
  ['summary', 'Summary'],
  ['items', 'Action items'],
  ['transcript', 'Transcript'],
];

function snOverlay(extra) {
  const overlay = document.createElement('div');
  overlay.className = 'overlay sn-overlay ' + extra;
  return overlay;
}

function snList(v) {
  return Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : [];
}

// ---- what the Compare sheet is made of ----

function sharedNotesDiffHtml(data, name) {
  const all = snList(data && data.differences).filter((d) => typeof d.text === 'string' && d.text.trim());
  const real = all.filter((d) => d.kind !== 'same');
  let shown;
  if (!real.length) shown = [{ kind: 'same', text: all.length ? all[0].text : 'No differences in length, speakers, decisions or action items' }];
  else shown = real.slice(0, 3);
  return (
    '<div class="sn-diff well" data-verbatim><div class="sn-diff-lead">' + iconSvg('sparkle') + escapeHtml('What’s different in ' + name + '’s') + '</div><ul class="sn-diff-list">' +
    shown
      .map((d) => {
        const [tone, icon] = SN_DIFF_TONE[d.kind] || SN_DIFF_TONE.same;
        return '<li class="sn-diff-item"><span class="sn-diff-chip sn-tone-' + tone + '" aria-hidden="true">' + iconSvg(icon) + '</span><span>' + escapeHtml(d.text) + '</span></li>';
      })
      .join('') +
    '</ul></div>'
  );
}

function snSpeakerName(s) {
  const t = typeof s === 'string' ? s.trim() : '';
  return !t || t.toLowerCase() === 'them' ? '' : t;
}

// One colour per named speaker across both columns, by first appearance,
// the member's column first.
function snSpeakerTones(data) {
  const tones = new Map();
  for (const side of [data && data.mine, data && data.theirs]) {
    for (const line of snList(side && side.transcript)) {
      const n = snSpeakerName(line.speaker);
      if (n && !tones.has(n)) tones.set(n, SN_SPEAKER_TONES[tones.size % SN_SPEAKER_TONES.length]);
    }
  }
  return tones;
}

function snClock(at) {
  if (typeof at === 'number' && Number.isFinite(at)) {
    const s = Math.max(0, Math.floor(at));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }
  return typeof at === 'string' ? at : '';
}

function snOnlyTheirs(line, right, name) {
  return right && line.only_theirs ? '<span class="sn-only">' + escapeHtml('Only in ' + name + '’s') + '</span>' : '';
}

function sharedNotesColumnBody(side, tab, right, name, tones, marker) {
  const s = side && typeof side === 'object' ? side : {};
  const lineCls = (l) => (right && l.only_theirs ? ' sn-theirs-only' : '');
  if (tab === 'items') {
    const items = snList(s.items);
    if (!items.length) return '<p class="dp-muted">No action items.</p>';
    return items
      .map((it) => {
        const owner = typeof it.owner === 'string' && it.owner.trim() ? it.owner : '';
        const due = it.due_at ? formatDue(it.due_at) : '';
        const ownerCls = !owner ? ' sn-muted' : right && it.owner_added ? ' sn-mint' : '';
        return (
          '<div class="sn-line sn-item' + lineCls(it) + '"><span class="sn-box" aria-hidden="true"></span><div><div>' + escapeHtml(it.text || '') + '</div><div class="sn-owner-line"><span class="' + ownerCls.trim() + '">' +
          escapeHtml(owner || 'No owner named') + '</span>' + (due ? escapeHtml(' · due ' + due) : '') + '</div>' + snOnlyTheirs(it, right, name) + '</div></div>'
        );
      })
      .join('');
  }
  if (tab === 'transcript') {
    const lines = snList(s.transcript);
    if (!lines.length) return '<p class="dp-muted">No transcript.</p>';
    return lines
      .map((l, i) => {
        const n = snSpeakerName(l.speaker);
        const who = n ? '<span class="sn-speaker sn-sp-' + tones.get(n) + '" title="' + escapeHtml(n) + '">' + escapeHtml(n) + '</span>' : '<span class="sn-speaker sn-unnamed">them</span>';
        const sep = right && marker === i ? '<div class="sn-marker" role="separator">Your capture starts here</div>' : '';
        return sep + '<div class="sn-line sn-tr' + lineCls(l) + '">' + who + '<span class="sn-at">' + escapeHtml(snClock(l.at)) + '</span><div class="sn-tr-text">' + escapeHtml(l.text || '') + snOnlyTheirs(l, right, name) + '</div></div>';
      })
      .join('');
  }
  const tldr = s.summary && typeof s.summary.tldr === 'string' && s.summary.tldr.trim() ? s.summary.tldr : '';
  const decisions = snList(s.decisions);
  return (
    (tldr ? '<p class="sn-tldr">' + escapeHtml(tldr) + '</p>' : '<p class="dp-muted">No summary yet.</p>') +
    '<h4 class="sn-col-h">Decisions <span class="pane-count">' + decisions.length + '</span></h4>' +
    (decisions.length
      ? decisions.map((d) => '<div class="sn-line sn-dec' + lineCls(d) + '"><span class="sn-dot" aria-hidden="true"></span><div>' + escapeHtml(d.text || '') + snOnlyTheirs(d, right, name) + '</div></div>').join('')
      : '<p class="dp-muted">No decisions.</p>')
  );
}

function snSharedWhen(iso) {
  const t = timeMs(iso);
  if (Number.isNaN(t)) return '';
  const d = new Date(t);
  const now = new Date();
  const clock = clockLabel(t);
  if (d.toDateString() === now.toDateString()) return 'shared today at ' + clock;
  return 'shared ' + d.getDate() + ' ' + SHORT_MONTHS[d.getMonth()] + ' at ' + clock;
}

function sharedNotesColumnsHtml(data, tab) {
  const owner = data.owner;
  const name = snFirst(owner);
  const tones = snSpeakerTones(data);
  const mine = data.mine && typeof data.mine === 'object' ? data.mine : {};
  const theirs = data.theirs && typeof data.theirs === 'object' ? data.theirs : {};
  const mins = (side) => (Number(side.minutes) > 0 ? Math.round(Number(side.minutes)) + ' min' : '');
  const metaL = [mine.source, mins(mine)].filter((x) => typeof x === 'string' && x).join(' · ');
  const metaR = [theirs.source, mins(theirs), snSharedWhen(data.shared_at)].filter((x) => typeof x === 'string' && x).join(' · ');
  const me = { name: typeof meMemberName === 'string' ? meMemberName : '' };
  const marker = typeof theirs.capture_starts_marker_at === 'number' ? theirs.capture_starts_marker_at : -1;
  const col = (label, av, title, tag, meta, body) =>
    '<section class="sn-col" role="region" aria-label="' + escapeHtml(label) + '"><div class="sn-col-head">' + av + '<div><div class="sn-col-title">' + escapeHtml(title) + tag + '</div><div class="sn-col-meta">' + escapeHtml(meta) + '</div></div></div><div class="sn-col-body">' + body + '</div></section>';
  return (
    '<div class="sn-cols" data-verbatim>' +
    col('Your notes', snAvatar(me, 'sn-av-30', 'sn-member'), 'Your notes', ' <span class="chip sn-tag">Yours</span>', metaL, sharedNotesColumnBody(mine, tab, false, name, tones, -1)) +
    col(name + '’s notes', snAvatar(owner, 'sn-av-30', 'sn-owner'), name + '’s notes', ' <span class="chip chip-sky sn-tag">Shared with you</span>', metaR, sharedNotesColumnBody(theirs, tab, true, name, tones, marker)) +
    '</div>'
  );
}

function sharedNotesFooterHtml(data) {
  const owner = data.owner;
  const name = snFirst(owner);
  const req = data.request && typeof data.request === 'object' ? data.request : null;
  const st = snStatus(req);
  const copy = !!data.copy_enabled;
  let note;
  let buttons;
  if (st === 'pending') {
    const t = snTime(req.created_at);
    note = 'Request sent' + (t ? ' at ' + t : '') + '. Waiting for ' + name + '.';
    buttons = (copy && req.id !== undefined && req.id !== null ? '<button type="button" class="btn-ghost sn-withdraw">Withdraw request</button>' : '') + '<button type="button" class="btn-ghost sn-done">Done</button>';
  } else if (st === 'declined') {
    note = name + ' declined. Your notes stay as they are.';
    buttons = '<button type="button" class="btn-ghost sn-done">Done</button>';
  } else if (st === 'approved') {
    note = name + ' approved. These are now your notes.';
    buttons = '<button type="button" class="btn-ghost sn-done">Done</button>';
  } else if (copy) {
    note = name + ' owns these notes. Nothing in your tolm changes until ' + snSubjVerb(owner, 'approve') + '.';
    buttons = '<button type="button" class="btn-ghost sn-keep">Keep mine</button><button type="button" class="btn-primary sn-ask">' + iconSvg('sn-plane') + escapeHtml('Ask ' + name + ' to use these as my notes') + '</button>';
  } else {
    note = name + ' owns these notes. Nothing in your tolm changes.';
    buttons = '<button type="button" class="btn-ghost sn-keep">Keep mine</button><button type="button" class="btn-ghost sn-done">Done</button>';
  }
  return '<footer class="sn-foot" data-verbatim><p class="sn-lock">' + iconSvg('lock') + '<span>' + escapeHtml(note) + '</span></p><div class="sn-foot-btns">' + buttons + '</div></footer>';
}

function snStartLine(meeting) {
  const m = meeting && typeof meeting === 'object' ? meeting : {};
  const t = timeMs(m.starts_at);
  let when = '';
  if (!Number.isNaN(t)) when = new Date(t).toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' }) + ', ' + clockLabel(t);
  return [m.title, when].filter((x) => typeof x === 'string' && x).join(' · ');
}

// ---- the Compare sheet ----

async function openSharedNotesCompare(meetingId, ownerMeetingId) {
  if (meetingId === undefined || meetingId === null || ownerMeetingId === undefined || ownerMeetingId === null || ownerMeetingId === '') return;
  const stamp = snSession();
  // A sheet for a meeting the member has left, or one a newer Compare
  // replaced, never mounts.
  const wait = waitToken('sn-compare', () => detailMeetingId);
  let res;
  try {
    res = await apiCall('GET', ['meetings', meetingId, 'other-notes', ownerMeetingId]);
  } catch (err) {
    if (snSameSession(stamp) && !snSignInRefusal(err)) notifyError('Offline — couldn’t open these notes.');
    return;
  }
  const data = await readJson(res);
  // A sheet whose data lands after a sign-out or account switch never mounts.
  if (!snSameSession(stamp) || !wait.current()) return;
  if (!res.ok) return void notifyError(typeof data.message === 'string' && data.message ? data.message : 'Couldn’t open these notes.');
  mountSharedNotesCompare(meetingId, ownerMeetingId, data);
}

function mountSharedNotesCompare(meetingId, ownerMeetingId, data) {
  if (typeof sharedNotesCompareClose === 'function') sharedNotesCompareClose();
  const name = snFirst(data.owner);
  const title = 'Your notes and ' + name + '’s';
  const overlay = snOverlay('sn-compare-overlay');
  const titleId = 'sn-title-' + Date.now().toString(36);
  overlay.innerHTML =
    '<div class="modal sn-sheet" aria-label="' + escapeHtml(title) + '"><header class="sn-head" data-verbatim><div class="sn-head-text"><h2 class="sn-title" id="' + titleId + '">' + escapeHtml(title) + '</h2><p class="sn-sub">' + escapeHtml(snStartLine(data.meeting)) + '</p></div>' +
    '<div class="sn-tabs" role="tablist" aria-label="Compare">' + SN_COMPARE_TABS.map(([k, l], i) => '<button type="button" role="tab" class="sn-tab" data-tab="' + k + '" aria-selected="' + (i ? 'false' : 'true') + '" tabindex="' + (i ? '-1' : '0') + '">' + l + '</button>').join('') + '</div>' +
    '<button type="button" class="icon-btn sn-close" aria-label="Close" title="Close">' + iconSvg('sn-x') + '</button></header>' +
    sharedNotesDiffHtml(data, name) + '<div class="sn-cols-host">' + sharedNotesColumnsHtml(data, 'summary') + '</div>' + sharedNotesFooterHtml(data) + '</div>';
  const closeModal = mountModal(overlay, { titleId, preferred: () => overlay.querySelector('.sn-tab[aria-selected="true"]'), mountTarget: document.body });
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    if (sharedNotesCompareClose === close) sharedNotesCompareClose = null;
    closeModal();
    overlay.remove();
  };
  sharedNotesCompareClose = close;
  const req = data.request && typeof data.request === 'object' ? data.request : null;
  overlay.addEventListener('click', async (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t === overlay || t.closest('.sn-close') || t.closest('.sn-done')) return close();
    const tab = t.closest('.sn-tab');
    if (tab) return snSelectTab(overlay, data, tab.dataset.tab);
    const keep = t.closest('.sn-keep');
    if (keep) {
      keep.disabled = true;
      const reply = await sharedNotesCall(['meetings', meetingId, 'other-notes', ownerMeetingId, 'keep'], 'POST');
      if (!reply) {
        if (keep.isConnected) keep.disabled = false;
        return;
      }
      close();
      sharedNotesToast('Kept your notes. ' + name + '’s stay under Other notes.');
      sharedNotesRefresh(meetingId);
      return;
    }
    const withdraw = t.closest('.sn-withdraw');
    if (withdraw && data.copy_enabled && req) {
      withdraw.disabled = true;
      const ok = await withdrawSharedNotesRequest(meetingId, req.id, close);
      if (!ok && withdraw.isConnected) withdraw.disabled = false;
      return;
    }
    if (t.closest('.sn-ask') && data.copy_enabled) {
      const mins = data.mine && typeof data.mine.minutes === 'number' ? data.mine.minutes : null;
      openSharedNotesAsk(meetingId, ownerMeetingId, data.owner, mins, close);
    }
  });
  overlay.addEventListener('keydown', (e) => {
    const tab = e.target instanceof Element ? e.target.closest('.sn-tab') : null;
    if (!tab || (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft')) return;
    e.preventDefault();
    const i = SN_COMPARE_TABS.findIndex((x) => x[0] === tab.dataset.tab);
    const next = SN_COMPARE_TABS[(i + (e.key === 'ArrowRight' ? 1 : SN_COMPARE_TABS.length - 1)) % SN_COMPARE_TABS.length][0];
    snSelectTab(overlay, data, next);
    overlay.querySelector('.sn-tab[data-tab="' + next + '"]').focus();
  });
  return overlay;
}

function snSelectTab(overlay, data, key) {
  overlay.querySelectorAll('.sn-tab').forEach((t) => {
    const on = t.dataset.tab === key;
    t.setAttribute('aria-selected', on ? 'true' : 'false');
    t.tabIndex = on ? 0 : -1;
  });
  const host = overlay.querySelector('.sn-cols-host');
  if (host) host.innerHTML = sharedNotesColumnsHtml(data, key);
}

// ---- the Ask dialog ----

function snDialog(extra, inner, focus) {
  const overlay = snOverlay('sn-dialog-overlay ' + extra);
  const titleId = 'sn-d-' + Math.random().toString(36).slice(2);
  overlay.innerHTML = '<div class="modal sn-dialog" data-verbatim>' + inner.replace('%TITLE_ID%', titleId) + '</div>';
  const closeModal = mountModal(overlay, { titleId, preferred: () => overlay.querySelector(focus), mountTarget: document.body });
  const close = () => {
    closeModal();
    overlay.remove();
  };
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) close();
  });
  return { overlay, close };
}

function snCutNote(text) {
  return Array.from(String(text || '').trim()).slice(0, SN_NOTE_MAX).join('');
}

function openSharedNotesAsk(meetingId, ownerMeetingId, owner, minutes, closeCompare) {
  const name = snFirst(owner);
  const poss = snPoss(owner);
  const mins = typeof minutes === 'number' && minutes > 0 ? Math.round(minutes) : 0;
  const line = (tone, icon, text, muted) => '<li class="sn-if-line' + (muted ? ' sn-muted' : '') + '"><span class="sn-if-icon sn-tone-' + tone + '" aria-hidden="true">' + iconSvg(icon) + '</span><span>' + escapeHtml(text) + '</span></li>';
  const inner =
    '<h2 class="sn-d-title" id="%TITLE_ID%">' + escapeHtml('Ask ' + name + ' to use ' + poss + ' notes as yours?') + '</h2>' +
    '<p class="sn-d-sub">' + escapeHtml(name + ' owns these notes, so ' + snSubjVerb(owner, 'decide') + '. Nothing changes in your tolm or your vault until ' + snSubjVerb(owner, 'approve') + '.') + '</p>' +
    '<div class="well sn-if"><div class="sn-if-head">' + escapeHtml('If ' + name + ' approves') + '</div><ul>' +
    line('sky', 'sn-swap', 'Your notes become a copy of ' + snOwn(owner) + ', as they are when ' + snSubjVerb(owner, 'approve') + '. ' + snCap(poss) + ' later edits won’t change it.') +
    line('mint', 'check', 'That copy is saved to your vault.') +
    line('coral', 'sn-minus', 'Your ' + (mins ? mins + '-min ' : '') + 'recording is removed from your vault.') +
    line('neutral', 'lock', snCap(poss) + ' own typed notes come across only if ' + snSubjVerb(owner, 'choose') + ' to include them.', true) +
    '</ul></div>' +
    '<label class="am-label sn-note-label">' + escapeHtml('A note for ' + name) + '<textarea class="sn-note" rows="2" maxlength="' + SN_NOTE_MAX + '" placeholder="' + escapeHtml('Add a note for ' + name + ' (optional)') + '"></textarea></label>' +
    '<div class="sn-d-foot"><span class="am-hint">' + escapeHtml('You can withdraw this any time before ' + snSubjVerb(owner, 'answer') + '.') + '</span><div class="sn-foot-btns"><button type="button" class="btn-ghost sn-back">Back</button><button type="button" class="btn-primary sn-send">Send request</button></div></div>';
  const { overlay, close } = snDialog('sn-ask-overlay', inner, '.sn-note');
  overlay.addEventListener('click', async (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('.sn-back')) return close();
    const send = t.closest('.sn-send');
    if (!send || send.disabled) return;
    const note = snCutNote(overlay.querySelector('.sn-note').value);
    send.disabled = true;
    const reply = await sharedNotesCall(['meetings', meetingId, 'other-notes', ownerMeetingId, 'request'], 'POST', note ? { message: note } : {});
    if (!reply) {
      if (send.isConnected) send.disabled = false;
      return;
    }
    close();
    if (typeof closeCompare === 'function') closeCompare();
    sharedNotesToast('Request sent. You’ll see ' + name + '’s answer here.');
    sharedNotesRefresh(meetingId);
  });
  return overlay;
}

// ---- the Approve dialog ----

function snLengthLabel(rec) {
  const srcs = snList(rec && rec.sources);
  const src = srcs.find((s) => s.is_canonical) || srcs[0];
  const sec = src ? Number(src.duration_seconds) : NaN;
  if (!Number.isFinite(sec) || sec <= 0) return '';
  const mins = Math.max(1, Math.round(sec / 60));
  if (mins < 60) return mins + ' min';
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  return h + ' h' + (m ? ' ' + m + ' min' : '');
}

function snCountsLabel(rec) {
  const r = rec && typeof rec === 'object' ? rec : {};
  const decisions = r.summary && typeof r.summary === 'object' && Array.isArray(r.summary.decisions) ? r.summary.decisions.filter(Boolean).length : 0;
  const items = (Array.isArray(r.action_items) ? r.action_items : []).filter((a) => a && a.status !== 'dropped').length;
  const out = [];
  if (decisions) out.push(decisions + (decisions === 1 ? ' decision' : ' decisions'));
  if (items) out.push(items + (items === 1 ? ' item' : ' items'));
  return out.join(' · ');
}

function openSharedNotesApprove(meetingId, req) {
  if (!req || req.id === undefined || req.id === null || req.id === '') return null;
  const p = req.requester;
  const name = snFirst(p);
  const plural = snPron(p) && snPron(p).subj === 'they';
  const rec = detailSharedMeeting;
  const sub = snCap(snSubj(p)) + (plural ? ' get' : ' gets') + ' a snapshot as of now' + (req.requester_saves ? ', saved to ' + snPoss(p) + ' vault' : '') + '. Edits you make later stay with you.';
  const quote = typeof req.message === 'string' && req.message.trim() ? '<blockquote class="sn-quote">“' + escapeHtml(req.message) + '”</blockquote>' : '';
  const len = snLengthLabel(rec);
  const counts = snCountsLabel(rec);
  const fixed = (label, meta) => '<div class="sn-ap-row"><span class="sn-ap-tick on" aria-hidden="true">' + iconSvg('check') + '</span><div><div class="sn-ap-label">' + escapeHtml(label) + '</div>' + (meta ? '<div class="sn-ap-meta">' + escapeHtml(meta) + '</div>' : '') + '</div></div>';
  const inner =
    '<div class="sn-ap-head">' + snAvatar(p, 'sn-av-38', 'sn-member') + '<div><h2 class="sn-d-title" id="%TITLE_ID%">' + escapeHtml('Give ' + name + ' a copy of your notes?') + '</h2><p class="sn-d-sub">' + escapeHtml(sub) + '</p>' + quote + '</div></div>' +
    '<div class="well sn-ap-well">' + fixed('Transcript', len) + fixed('Summary, decisions and action items', counts) +
    '<div class="sn-ap-row sn-ap-own" role="checkbox" aria-checked="false" tabindex="0"><span class="sn-ap-tick" aria-hidden="true">' + iconSvg('check') + '</span><div><div class="sn-ap-label">Include my own notes</div><div class="sn-ap-meta">The notes you typed beside the transcript. Off unless you tick it.</div></div></div></div>' +
    '<div class="sn-d-foot"><span class="am-hint">' + escapeHtml('Declining changes nothing. ' + snCap(snSubj(p)) + ' can still read your notes.') + '</span><div class="sn-foot-btns"><button type="button" class="btn-ghost sn-decline">Decline</button><button type="button" class="btn-primary sn-approve">Approve</button></div></div>';
  const { overlay, close } = snDialog('sn-approve-overlay', inner, '.sn-ap-own');
  const own = overlay.querySelector('.sn-ap-own');
  const toggle = () => {
    const on = own.getAttribute('aria-checked') !== 'true';
    own.setAttribute('aria-checked', on ? 'true' : 'false');
    own.querySelector('.sn-ap-tick').classList.toggle('on', on);
  };
  own.addEventListener('click', toggle);
  own.addEventListener('keydown', (e) => {
    if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      toggle();
    }
  });
  const buttons = () => Array.from(overlay.querySelectorAll('.sn-decline, .sn-approve'));
  const busy = (on) => buttons().forEach((b) => (b.disabled = on));
  overlay.addEventListener('click', async (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('.sn-decline')) {
      busy(true);
      const ok = await declineSharedNotesRequest(meetingId, req, close);
      if (!ok) busy(false);
      return;
    }
    if (!t.closest('.sn-approve')) return;
    busy(true);
    const reply = await sharedNotesCall(['notes-copy-requests', req.id, 'approve'], 'POST', { include_owner_typed_notes: own.getAttribute('aria-checked') === 'true' });
    if (!reply) return busy(false);
    close();
    const at = reply.request && reply.request.resolved_at ? snTime(reply.request.resolved_at) : '';
    sharedNotesToast('Approved. ' + name + ' now has a copy as of ' + (at || clockLabel(Date.now())) + '.');
    sharedNotesRefresh(meetingId);
  });
  return overlay;
}
