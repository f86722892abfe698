'use strict';
// The Share tab: the meeting's recap link. Any participant may copy it;
// only the owner reshapes it. Each load replaces the pane state, so an
// answer for the meeting before never lands in the next one's pane.

const SHARE_AUDIENCES = [
  ['invited', 'Only people invited'],
  ['workspace', 'Anyone in your workspace'],
  ['public', 'Anyone with the link'],
];
const SHARE_PEOPLE_DEBOUNCE_MS = 240;

let noteShareState = null;

function shareAudienceLabel(key) {
  const a = SHARE_AUDIENCES.find((x) => x[0] === key);
  return a ? a[1] : '';
}

async function renderMeetingShare(id) {
  const st = { id: String(id), share: null };
  noteShareState = st;
  const pane = document.getElementById('note-share');
  if (pane) {
    pane.hidden = true;
    pane.innerHTML = '';
  }
  const body = await apiGetJson(['meetings', id, 'share']);
  if (noteShareState !== st || !body) return;
  st.share = body;
  paintNoteShare();
}

function paintDetailShareLine(share) {
  const line = document.getElementById('detail-share-line');
  if (!line) return;
  const priv = line.getAttribute('data-private') === '1';
  if (share && share.active) {
    const label = shareAudienceLabel(share.audience);
    line.textContent = label ? 'On · ' + label.toLowerCase() : 'On';
  } else line.textContent = priv ? 'Off · only you' : 'Off';
}

function paintNoteShare() {
  const st = noteShareState;
  const pane = document.getElementById('note-share');
  if (!st || !st.share || !pane) return;
  const s = st.share;
  paintDetailShareLine(s);
  const manager = s.can_manage !== false;
  if (!s.active) {
    pane.innerHTML =
      '<section class="pane share-card"><h2 class="pane-title">Share recap</h2><p>Anyone who can open the link sees the full recap — the summary, the transcript, and the action items. You choose who can open it.</p>' +
      '<button type="button" class="btn-primary" data-share-do="make">Share recap</button></section>';
  } else {
    let controls;
    if (manager) {
      const invited = Array.isArray(s.invited) ? s.invited.filter((p) => p && p.id !== undefined) : [];
      const chips = invited.length
        ? invited.map((p) => '<span class="chip share-person">' + verb(p.name || '') + '<button type="button" class="chip-x" data-share-remove="' + escapeHtml(p.id) + '" aria-label="' + escapeHtml('Remove ' + (p.name || '')) + '">×</button></span>').join('')
        : '<span class="dp-muted">No one invited yet — search below.</span>';
      controls =
        '<h3 class="dp-h">Who can open this link</h3><div class="seg share-aud">' +
        SHARE_AUDIENCES.map(([k, label]) => '<button type="button" class="' + (s.audience === k ? 'on' : '') + '" data-share-audience="' + k + '" aria-pressed="' + (s.audience === k ? 'true' : 'false') + '">' + label + '</button>').join('') + '</div>' +
        (s.audience === 'invited'
          ? '<div class="well share-invited">' + chips + '</div><input type="search" class="field share-search" placeholder="Search people to invite…" aria-label="Search people to invite"><div class="share-results" hidden></div>'
          : '') +
        '<div class="share-tools"><button type="button" class="gpill" data-share-do="off">Turn off link</button><button type="button" class="gpill" data-share-do="rotate">Rotate link</button></div>';
    } else {
      const label = shareAudienceLabel(s.audience);
      controls = '<p class="share-access">' + (label ? 'Access: ' + escapeHtml(label) + '. ' : '') + 'Only the meeting owner can change who can open this link.</p>';
    }
    pane.innerHTML =
      '<section class="pane share-card"><h2 class="pane-title">Share recap</h2><p>Anyone who can open this link sees the full recap.' + (manager ? ' You choose who can open it below.' : '') + '</p>' +
      '<div class="share-linkrow"><input class="field share-url" readonly aria-label="Recap link"><button type="button" class="gpill" data-share-do="copy">Copy link</button></div>' + controls + '</section>';
    pane.querySelector('.share-url').value = typeof s.url === 'string' ? s.url : '';
  }
  pane.hidden = false;
  wireNoteShare(st);
}

function wireNoteShare(st) {
  const pane = document.getElementById('note-share');
  if (!pane) return;
  const s = st.share;
  const manager = s.can_manage !== false;
  const id = st.id;
  pane.querySelectorAll('[data-share-do]').forEach((b) =>
    b.addEventListener('click', async () => {
      const what = b.getAttribute('data-share-do');
      if (what === 'copy') {
        if (manager) noteLinkShared(id, s.url);
        const url = pane.querySelector('.share-url').value;
        if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
          try {
            await navigator.clipboard.writeText(url);
            b.textContent = 'Copied';
            setTimeout(() => {
              if (b.isConnected) b.textContent = 'Copy link';
            }, 1500);
          } catch (_) {}
        }
        return;
      }
      if (!manager) return;
      if (what === 'make') shareAction('POST', ['meetings', id, 'share']);
      else if (what === 'off') shareAction('DELETE', ['meetings', id, 'share']);
      else if (what === 'rotate') shareAction('POST', ['meetings', id, 'share', 'rotate']);
    }),
  );
  if (!manager) return;
  const invitedIds = () => (Array.isArray(s.invited) ? s.invited.map((p) => p.id) : []);
  pane.querySelectorAll('[data-share-audience]').forEach((b) => b.addEventListener('click', () => shareAction('PUT', ['meetings', id, 'share'], { audience: b.getAttribute('data-share-audience') })));
  pane.querySelectorAll('[data-share-remove]').forEach((b) =>
    b.addEventListener('click', () => {
      const gone = b.getAttribute('data-share-remove');
      shareAction('PUT', ['meetings', id, 'share', 'invited'], { user_ids: invitedIds().filter((x) => String(x) !== gone) });
    }),
  );
  const search = pane.querySelector('.share-search');
  const results = pane.querySelector('.share-results');
  if (!search || !results) return;
  let timer = null;
  let seq = 0;
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(async () => {
      const q = search.value.trim();
      const mine = ++seq;
      if (!q) {
        results.hidden = true;
        results.innerHTML = '';
        return;
      }
      const body = await apiGetJson(['meetings', id, 'share', 'people'], { q });
      if (mine !== seq || noteShareState !== st) return;
      const have = new Set(invitedIds().map(String));
      const people = (body && Array.isArray(body.people) ? body.people : []).filter((p) => p && p.id !== undefined && !have.has(String(p.id)));
      results.innerHTML = people.map((p) => '<button type="button" class="share-hit" data-share-add="' + escapeHtml(p.id) + '">' + verb(p.name || '', 'share-hit-name') + verb(p.email || '', 'share-hit-mail') + '</button>').join('');
      results.hidden = !people.length;
      results.querySelectorAll('[data-share-add]').forEach((h) => h.addEventListener('click', () => shareAction('PUT', ['meetings', id, 'share', 'invited'], { user_ids: invitedIds().concat([h.getAttribute('data-share-add')]) })));
    }, SHARE_PEOPLE_DEBOUNCE_MS);
  });
}

async function shareAction(method, segments, body) {
  const st = noteShareState;
  const id = segments[1];
  const token = getToken();
  try {
    const res = await apiCall(method, segments, body);
    if (getToken() !== token) return;
    if (!res.ok) {
      notifyError('Couldn’t update sharing — try again.');
      return;
    }
    const answer = await readJson(res);
    if (noteShareState === st && st && st.id === String(id)) {
      st.share = answer;
      paintNoteShare();
    }
    if (detailShowing(id)) refreshWhoCanSee(id);
  } catch (_) {
    if (getToken() === token) notifyError('Offline — couldn’t update sharing.');
  }
}

async function refreshWhoCanSee(id) {
  const stamp = sessionStamp();
  const rec = await apiGetJson(['meetings', id]);
  if (!rec || !detailShowing(id) || !sameSession(stamp)) return;
  const box = document.getElementById('detail-who');
  if (box) box.innerHTML = whoCanSeeHtml(rec);
}

function copyLinkHtml(rec) {
  if (!(rec && rec.share && rec.share.can_share === true)) return '';
  return '<button type="button" class="gpill js-copy-link" title="Copy the recap link">' + iconSvg('link') + 'Copy link</button>';
}

function wireCopyLink(id, rec) {
  const b = document.querySelector('#capture-detail .js-copy-link');
  if (!b) return;
  b.addEventListener('click', async () => {
    b.disabled = true;
    try {
      await copyMeetingLink(id, rec);
    } finally {
      if (b.isConnected) b.disabled = false;
    }
  });
}

// The X selection copy: a hidden field, selected and copied.
function selectionCopy(text) {
  try {
    const ta = document.createElement('textarea');
    ta.value = text;
    ta.setAttribute('readonly', '');
    ta.className = 'sr-only';
    document.body.appendChild(ta);
    ta.select();
    const ok = document.execCommand('copy');
    ta.remove();
    return !!ok;
  } catch (_) {
    return false;
  }
}

async function copyText(text) {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (_) {}
  }
  if (typeof selectionCopyText === 'function') return !!(await selectionCopyText(text));
  return selectionCopy(text);
}

async function copyMeetingLink(id, rec) {
  const key = String(id);
  const paneOwn = noteShareState && noteShareState.id === key && noteShareState.share ? noteShareState.share : null;
  const known = paneOwn || (rec && rec.share) || {};
  let url = known.active && typeof known.url === 'string' && known.url ? known.url : '';
  let audience = known.audience;
  const token = getToken();
  if (url) {
    const manages = typeof known.can_manage === 'boolean' ? known.can_manage : rec && rec.is_owner === true;
    if (manages) noteLinkShared(key, url);
  } else {
    let made = null;
    try {
      const res = await apiCall('POST', ['meetings', key, 'share']);
      if (res.ok) made = await readJson(res);
    } catch (_) {
      made = null;
    }
    if (getToken() !== token) return;
    if (!made) {
      notifyError(navigator.onLine === false ? 'You’re offline, so tolm couldn’t make a link.' : 'Couldn’t make a link. Try again in a moment.');
      return;
    }
    if (noteShareState && noteShareState.id === key) {
      noteShareState.share = made;
      paintNoteShare();
    }
    url = typeof made.url === 'string' ? made.url : '';
    audience = made.audience;
  }
  if (!url) {
    notifyError('Couldn’t make a link. Try again in a moment.');
    return;
  }
  if (!(await copyText(url))) {
    notifyError('Couldn’t copy the link. It’s on the Share tab.');
    return;
  }
  const label = shareAudienceLabel(audience);
  notify(label ? 'Link copied. Who can open it: ' + label.toLowerCase() + '.' : 'Link copied.', 'info');
}

function noteLinkShared(id, url) {
  if (!url) return;
  setTimeout(() => {
    apiCall('POST', ['meetings', id, 'share', 'copied'], { url }).catch(() => {});
  }, 0);
}
