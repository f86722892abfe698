// The page's side of self-update: the rail's update card, the account
// menu's "Check for updates", the toasts of the member's checks and the
// "What's new" dialog (an update waiting, or the build just installed).

const RELEASE_NOTES_SEEN_KEY = 'tolm.release_notes_seen';
const RESTART_TO_RECORD_MSG =
  'tolm was updated while it was open, and your computer won’t send it any sound until it restarts. Restart tolm, then record again.';
const WHATS_NEW_RETRY_MS = 30 * 1000;
const UM_MARK_SVG =
  '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3.5a3 3 0 0 1 3 3v5a3 3 0 0 1-6 0v-5a3 3 0 0 1 3-3z"/><path d="M6.5 11a5.5 5.5 0 0 0 11 0M12 16.5V20"/></svg>';
const UM_RESTART_SVG =
  '<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M19 12a7 7 0 1 1-2.1-5M19 4.5V8h-3.5"/></svg>';

let updateState = null;
let whatsNewShown = false;
let whatsNewTimer = null;
const installedNotesCache = new Map();

function updatePending() {
  const s = updateState && updateState.state;
  return s === 'ready' || s === 'available' || s === 'downloading';
}

function syncCheckUpdatesItem(state) {
  const item = document.getElementById('check-updates');
  const label = document.getElementById('check-updates-label');
  let text = 'Check for updates';
  let disabled = false;
  if (state === 'checking') {
    text = 'Checking for updates…';
    disabled = true;
  } else if (state === 'downloading') {
    text = 'Downloading update…';
    disabled = true;
  }
  if (label) label.textContent = text;
  if (item) item.disabled = disabled;
}

function syncUpdateCard() {
  const card = document.getElementById('rail-update');
  const label = document.getElementById('rail-update-label');
  if (!card) return;
  const s = updateState && updateState.state;
  const v = (updateState && typeof updateState.version === 'string' && updateState.version) || '';
  let text = '';
  if (s === 'ready') text = 'Restart to update to ' + v;
  else if (s === 'available') text = 'Install tolm ' + v;
  else if (s === 'downloading') text = 'Downloading tolm ' + v + '…';
  card.hidden = !text;
  card.disabled = s === 'downloading';
  if (label) label.textContent = text;
  if (text) {
    card.title = text;
    card.setAttribute('aria-label', text);
  }
}

function handleUpdateStatus(p) {
  if (!p || typeof p !== 'object' || typeof p.state !== 'string') return;
  updateState = p;
  const v = typeof p.version === 'string' ? p.version : '';
  syncUpdateCard();
  syncWhatsNewPill();
  syncCheckUpdatesItem(p.state);
  if (p.manual !== true) return;
  if (typeof p.error === 'string' && p.error) {
    notifyError(p.error);
    return;
  }
  switch (p.state) {
    case 'up_to_date':
      notify('You’re on the latest version (' + (p.current_version || APP_VERSION) + ').', 'info');
      return;
    case 'downloading':
      notify('Downloading tolm ' + v + '…', 'info');
      return;
    case 'idle':
      notify('tolm is already checking for updates. Try again in a moment.', 'info');
      return;
    case 'ready':
    case 'available':
      if (!captureBusy()) {
        openUpdateModal('available');
        return;
      }
      if (p.state === 'ready') notify('tolm ' + v + ' is ready — restart to update.', 'info');
      else notify('tolm ' + v + ' is available — install it from the sidebar.', 'info');
      return;
    case 'unsupported':
      notify('Opening the download page in your browser…', 'info');
      openExternal(API_BASE + '/download');
      return;
    default:
      return;
  }
}

function parseReleaseNotes(md) {
  const blocks = [];
  const strip = (s) => s.replace(/\*\*/g, '');
  for (const raw of String(md == null ? '' : md).split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    let m = /^#{1,3}\s+(.+)$/.exec(line);
    if (m) {
      blocks.push({ kind: 'heading', text: strip(m[1]) });
      continue;
    }
    m = /^[-*]\s+(.+)$/.exec(line);
    if (m) {
      const rest = m[1];
      const lead = /^\*\*(.+?)\*\*\s*(.*)$/.exec(rest);
      if (lead) blocks.push({ kind: 'bullet', lead: lead[1], text: strip(lead[2]) });
      else blocks.push({ kind: 'bullet', lead: '', text: strip(rest) });
      continue;
    }
    blocks.push({ kind: 'paragraph', text: strip(line) });
  }
  return blocks;
}

function releaseNotesHtml(md) {
  const blocks = parseReleaseNotes(md);
  if (!blocks.length) return '<p class="um-p">Fixes and improvements to keep tolm running smoothly.</p>';
  return blocks
    .map((b) => {
      if (b.kind === 'heading') return '<h4 class="um-h">' + escapeHtml(b.text) + '</h4>';
      if (b.kind === 'bullet') {
        const lead = b.lead ? '<b>' + escapeHtml(b.lead) + '</b> ' : '';
        return '<div class="um-li"><span class="um-dot" aria-hidden="true"></span><span>' + lead + escapeHtml(b.text) + '</span></div>';
      }
      return '<p class="um-p">' + escapeHtml(b.text) + '</p>';
    })
    .join('');
}

function majorMinor(version) {
  return String(version == null ? '' : version).split('.').slice(0, 2).join('.');
}

function versionNewer(a, b) {
  const parts = (v) => String(v == null ? '' : v).split('.').map((p) => {
    const m = /^\d+/.exec(p);
    return m ? Number(m[0]) : 0;
  });
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d !== 0) return d > 0;
  }
  return false;
}

// The build's own notes travel with the page. A missing file comes back as
// the main page's HTML, which is never taken for notes. The read itself is
// kept, so the callers at start-up (the version pill, What's new) share one.
function installedReleaseNotes(version) {
  if (!version) return Promise.resolve('');
  if (!installedNotesCache.has(version)) installedNotesCache.set(version, readInstalledNotes(version));
  return installedNotesCache.get(version);
}

async function readInstalledNotes(version) {
  try {
    const res = await fetch('release-notes/' + encodeURIComponent(version) + '.md');
    const type = (res.headers && res.headers.get && res.headers.get('Content-Type')) || '';
    if (res.ok && !/text\/html/i.test(type)) return (await res.text()).trim();
  } catch (_) {
    /* no notes: the pill stays hidden */
  }
  return '';
}

// A start still on its way counts: a joined call's take has no sheet on
// screen yet, and a dialog opened now would stand over it once it shows.
function captureBusy() {
  if (typeof editorRecording !== 'undefined' && editorRecording) return true;
  if (typeof recordingStarting !== 'undefined' && recordingStarting) return true;
  const overlay = document.getElementById('rec-overlay');
  return !!overlay && !overlay.hidden;
}

async function openUpdateModal(mode, version, notes) {
  if (document.querySelector('.um-scrim')) return null;
  const available = mode === 'available';
  const v = version || (available ? (updateState && updateState.version) || '' : APP_VERSION) || '';
  let text = notes;
  if (text === undefined || text === null) {
    text = available ? (updateState && typeof updateState.notes === 'string' ? updateState.notes : '') : await installedReleaseNotes(v);
  }
  if (document.querySelector('.um-scrim')) return null;
  const needsInstall = available && !!updateState && updateState.state === 'available';
  const installRestarts = false;
  modalSeq += 1;
  const titleId = 'md-title-' + modalSeq;
  let sub;
  if (!available) sub = 'You’re on the latest version. Here’s what changed.';
  else if (needsInstall && installRestarts) sub = 'tolm restarts to finish installing. Do it when you’re between meetings; your notes are safe.';
  else if (needsInstall) sub = 'Install it when you’re between meetings; your notes are safe.';
  else sub = 'Downloaded in the background. It goes in when tolm restarts, so restart when you’re between meetings; your notes are safe.';
  let primary;
  if (!available) primary = 'Got it';
  else if (needsInstall) primary = installRestarts ? 'Install and restart' : 'Install update';
  else primary = UM_RESTART_SVG + '<span>Restart to update</span>';
  const overlay = document.createElement('div');
  overlay.className = 'overlay um-scrim';
  overlay.innerHTML =
    '<div class="modal um-card">' +
    '<div class="um-head"><div class="um-icon">' + UM_MARK_SVG + '</div>' +
    '<span class="um-badge' + (available ? '' : ' installed') + '">' +
    escapeHtml(available ? 'Ready to install · ' + v : 'Updated to ' + v) + '</span>' +
    '<h3 class="um-title" id="' + titleId + '">' + escapeHtml('What’s new in tolm ' + majorMinor(v)) + '</h3>' +
    '<p class="um-sub">' + escapeHtml(sub) + '</p></div>' +
    '<div class="um-well fx-scroll">' + releaseNotesHtml(text) + '</div>' +
    '<div class="um-foot"><span class="um-spacer"></span>' +
    (available ? '<button type="button" class="btn-ghost um-later">Later</button>' : '') +
    '<button type="button" class="btn-primary um-primary' + (available ? '' : ' um-wide') + '">' +
    (available ? primary : escapeHtml(primary)) + '</button></div></div>';
  const close = mountModal(overlay, {
    titleId,
    mountTarget: document.body,
    preferred: () => overlay.querySelector('.um-primary'),
  });
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) close();
  });
  const later = overlay.querySelector('.um-later');
  if (later) later.addEventListener('click', () => close());
  overlay.querySelector('.um-primary').addEventListener('click', () => {
    close();
    if (!available) return;
    invoke(needsInstall ? 'install_update' : 'restart_to_update', {}).catch(() => {});
  });
  return overlay;
}

function openWhatsNew(mode) {
  return openUpdateModal(mode === 'available' ? 'available' : 'installed');
}

function recordNotesSeen() {
  try {
    window.localStorage.setItem(RELEASE_NOTES_SEEN_KEY, APP_VERSION);
  } catch (_) {
    /* a later launch shows them again; nothing is lost */
  }
}

async function maybeShowWhatsNew() {
  if ((typeof onMobile === 'function' && onMobile()) || whatsNewShown || !APP_VERSION || !getToken()) return;
  let seen = null;
  try {
    seen = window.localStorage.getItem(RELEASE_NOTES_SEEN_KEY);
  } catch (_) {
    seen = null;
  }
  if (seen === APP_VERSION) return;
  const signedIn = typeof signedInThisSession !== 'undefined' && signedInThisSession;
  if (signedIn || (seen && !versionNewer(APP_VERSION, seen))) {
    recordNotesSeen();
    return;
  }
  if (captureBusy()) {
    if (whatsNewTimer) clearTimeout(whatsNewTimer);
    whatsNewTimer = setTimeout(() => {
      whatsNewTimer = null;
      maybeShowWhatsNew();
    }, WHATS_NEW_RETRY_MS);
    return;
  }
  const version = APP_VERSION;
  const notes = await installedReleaseNotes(version);
  if (!notes) {
    recordNotesSeen();
    return;
  }
  if (whatsNewShown || captureBusy()) return;
  whatsNewShown = true;
  recordNotesSeen();
  openUpdateModal('installed', version, notes);
}

async function syncWhatsNewPill() {
  const pill = document.getElementById('ver-whatsnew');
  if (!pill) return;
  if (updatePending()) {
    pill.hidden = true;
    return;
  }
  const notes = await installedReleaseNotes(APP_VERSION);
  pill.hidden = updatePending() || !notes;
}

async function captureNeedsRestart() {
  if (!isNative()) return false;
  try {
    return (await invoke('capture_needs_restart', {})) === true;
  } catch (_) {
    return false;
  }
}

function offerRestartToRecord() {
  const toast = notifyError(RESTART_TO_RECORD_MSG);
  if (!toast || !isNative()) return;
  const [btn] = addToastButtons(toast, [{ label: 'Restart tolm', kind: 'primary' }]);
  btn.addEventListener('click', () => {
    btn.disabled = true;
    const again = setTimeout(() => {
      btn.disabled = false;
    }, 4000);
    invoke('restart_to_update', {}).catch(() => {
      clearTimeout(again);
      btn.disabled = false;
    });
  });
}

function wireUpdateChrome() {
  const card = document.getElementById('rail-update');
  if (card && !card.dataset.wired) {
    card.dataset.wired = '1';
    card.addEventListener('click', () => {
      const s = updateState && updateState.state;
      if (s === 'ready' || s === 'available') openUpdateModal('available');
    });
  }
  const item = document.getElementById('check-updates');
  if (item && !item.dataset.wired) {
    item.dataset.wired = '1';
    item.addEventListener('click', () => {
      syncCheckUpdatesItem('checking');
      invoke('check_for_updates', {}).catch(() => syncCheckUpdatesItem(updateState && updateState.state));
    });
  }
}

document.addEventListener('DOMContentLoaded', wireUpdateChrome);
