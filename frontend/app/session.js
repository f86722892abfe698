'use strict';
// Signing a member in through the system browser, learning who they are from
// the member record, and signing them out.

const AUTH_NONCE_KEY = 'tolm.auth_nonce';
const AUTH_VERIFIER_KEY = 'tolm.auth_verifier';
const KALVO_TIP_KEY = 'tolm.kalvo_tip_dismissed_at';
const KALVO_TIP_QUIET_MS = 14 * 24 * 60 * 60 * 1000;
const SIGNIN_PATHS = {
  'slack-signin': '/desktop/signin',
  'microsoft-signin': '/desktop/signin/microsoft',
};

let meMemberName = '';
let meMemberFirstName = '';
let meMemberId = '';
let meMemberAvatar = '';

// Who is signed in is this script's to know: other scripts change it only
// through these verbs.
const signedInMember = {
  // The session moved to another member, or to none.
  forget() {
    meMemberName = '';
    meMemberFirstName = '';
    meMemberId = '';
    meMemberAvatar = '';
  },
};
let serverCaptureNotes = false;
let signedInThisSession = false;
let kalvoState = null;
let granolaImportAvailable = false;
let granolaPollTimer = null;
let granolaGen = 0;
let granolaFocusHandler = null;
let scheduleReturnArmed = false;

function showSignin(message) {
  const gate = document.getElementById('signin');
  if (gate) gate.hidden = false;
  if (message) {
    const err = document.getElementById('signin-error');
    if (err) {
      err.textContent = message;
      err.hidden = false;
    }
  }
}

function hideSignin() {
  const gate = document.getElementById('signin');
  if (gate) gate.hidden = true;
}

function bytesHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function randomHex(n) {
  const bytes = new Uint8Array(n);
  crypto.getRandomValues(bytes);
  return bytesHex(bytes);
}

function makeNonce() {
  try {
    return randomHex(16);
  } catch (_) {
    return 'n' + Date.now().toString(36) + Math.random().toString(36).slice(2);
  }
}

function base64Url(bytes) {
  let bin = '';
  bytes.forEach((b) => (bin += String.fromCharCode(b)));
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

async function pkceChallenge(verifier) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

async function startSignin(path) {
  const nonce = makeNonce();
  storageSet(AUTH_NONCE_KEY, nonce);
  let challenge;
  try {
    const verifier = randomHex(32);
    storageSet(AUTH_VERIFIER_KEY, verifier);
    challenge = await pkceChallenge(verifier);
  } catch (_) {
    showSignin('This device is missing the secure crypto tolm needs to sign in. Update ' + osName() + ' and tolm, then try again.');
    return;
  }
  const url = API_BASE + path + '?n=' + encodeURIComponent(nonce) + '&cc=' + encodeURIComponent(challenge) + '&ccm=S256';
  if (isNative()) {
    try {
      const payload = await invoke('start_slack_auth', { url });
      await handleAuthPayload(payload);
      return;
    } catch (err) {
      if (String(err && err.message !== undefined ? err.message : err) === 'cancelled') return;
    }
  }
  openExternal(url);
}

// The only way a code becomes a token.
async function handleAuthPayload(payload) {
  if (!payload || typeof payload.code !== 'string' || !payload.code.trim()) return;
  const nonce = storageGet(AUTH_NONCE_KEY);
  if (!nonce || payload.state !== nonce) {
    // The attempt stays open, so the genuine link can still arrive.
    showSignin('That sign-in didn’t match this device — sign in again.');
    return;
  }
  const verifier = storageGet(AUTH_VERIFIER_KEY);
  if (!verifier) {
    showSignin('That sign-in couldn’t be completed on this device — sign in again.');
    return;
  }
  storageRemove(AUTH_NONCE_KEY);
  storageRemove(AUTH_VERIFIER_KEY);
  let res;
  let body = null;
  try {
    const exchange = {
      method: 'POST',
      headers: Object.assign({ 'Content-Type': 'application/json', Accept: 'application/json' }, versionHeader()),
      body: JSON.stringify({ code: payload.code.trim(), code_verifier: verifier }),
    };
    res = await exchangeWithin(API_CALL_TIMEOUT_MS, (signal) => fetch(API_BASE + '/api/desktop/v1/token/exchange', Object.assign({ signal }, exchange)), apiBuffered);
    if (!res.ok) {
      if (res.status === 403 && (await isGuestRefusal(res))) showSignin(guestSigninMessage());
      else showSignin('That sign-in expired — sign in again.');
      return;
    }
    body = await res.json();
  } catch (_) {
    showSignin('Couldn’t reach tolm to finish signing in — check your connection and try again.');
    return;
  }
  if (!body || typeof body.token !== 'string' || !body.token) {
    showSignin('That sign-in couldn’t be completed — sign in again.');
    return;
  }
  signedInThisSession = true;
  applyToken(body.token);
}

function applyToken(token) {
  if (!releaseMemberSession()) bearerThisRunOnly = true;
  setToken(token);
  hideSignin();
  const err = document.getElementById('signin-error');
  if (err) err.hidden = true;
  callIf('syncCallDetection');
  callIf('refreshCaptures');
  callIf('refreshHome');
  callIf('refreshTemplates');
  refreshMe();
  callIf('refreshRecipeSurfaces');
  recoverThenDrain();
}

// Stored captures first, then the queue (the recording flow's own parts).
function recoverThenDrain() {
  Promise.resolve(callIf('recoverPendingCaptures'))
    .catch(() => {})
    .then(() => callIf('drainOutbox'));
}

function displayName(name) {
  const n = String(name || '').trim();
  if (/\p{Lu}/u.test(n)) return n;
  return n.replace(/(^|[\s-])(\p{Ll})/gu, (_, sep, ch) => sep + ch.toUpperCase());
}

function paintRailUser(record) {
  const user = document.getElementById('rail-user');
  const nameEl = document.getElementById('rail-username');
  const avatar = document.getElementById('rail-avatar');
  if (!user || !nameEl || !avatar) return;
  nameEl.textContent = displayName(record.name);
  const initials =
    typeof record.initials === 'string' && record.initials ? record.initials : Array.from(String(record.name).trim())[0]?.toUpperCase() || '?';
  const showInitials = () => {
    avatar.textContent = initials;
    avatar.classList.add('is-initials');
  };
  avatar.textContent = '';
  avatar.classList.remove('is-initials');
  if (typeof record.avatar_url === 'string' && record.avatar_url) {
    const img = document.createElement('img');
    img.alt = '';
    img.referrerPolicy = 'no-referrer';
    img.addEventListener('error', () => {
      img.remove();
      showInitials();
    });
    img.src = record.avatar_url;
    avatar.appendChild(img);
  } else {
    showInitials();
  }
  user.hidden = false;
}

async function refreshMe() {
  const token = getToken();
  const user = document.getElementById('rail-user');
  if (!token || !user || !document.getElementById('rail-username') || !document.getElementById('rail-avatar')) return;
  let record;
  try {
    const res = await apiLimited('/api/desktop/v1/me');
    if (getToken() !== token) return;
    if (!res.ok) {
      user.hidden = true;
      return;
    }
    record = await res.json();
  } catch (_) {
    if (getToken() === token) user.hidden = true;
    return;
  }
  if (getToken() !== token) return;
  if (!record || typeof record !== 'object' || !record.name) {
    user.hidden = true;
    return;
  }
  meMemberName = String(record.name);
  if (typeof record.first_name === 'string') meMemberFirstName = record.first_name.trim();
  meMemberId = record.id == null ? '' : String(record.id);
  if (typeof record.avatar_url === 'string') meMemberAvatar = record.avatar_url;
  const caps = record.capabilities && typeof record.capabilities === 'object' ? record.capabilities : {};
  claimSessionCaptures(token);
  claimEndedSessions(token);
  callIf('renderHomeGreeting');
  serverCaptureNotes = caps.capture_notes === true;
  callIf('storiesApplyCapability', caps.stories === true);
  const fluency = document.getElementById('acct-fluency');
  if (fluency) fluency.hidden = caps.ai_fluency !== true;
  callIf('fluencyApplyCapability', caps.ai_fluency === true);
  if (typeof caps.shared_screens === 'boolean') {
    storageSet('tolm.sharedScreensAllowed', caps.shared_screens ? '1' : '0');
    callIf('paintSharedScreensOffer');
  }
  if (typeof goalsApplyCapability === 'function') goalsApplyCapability(caps.goals === true);
  else {
    const goals = document.getElementById('acct-goals');
    if (goals) goals.hidden = caps.goals !== true;
  }
  callIf('loadAudienceCopy');
  callIf('refreshFolders');
  granolaApplyCapability(caps.granola_import === true);
  paintKalvoSide(record.kalvo && typeof record.kalvo === 'object' ? record.kalvo : null);
  callIf('paintSharedNotesSide', record.shared_notes || null);
  callIf('refreshSeriesNav');
  callIf('storiesSyncSources', record);
  paintRailUser(record);
  callIf('maybeShowWhatsNew');
}

// The recording flow's state; a section that is not present counts as idle.
function savingBlocksSignOut() {
  const overlay = document.getElementById('rec-overlay');
  return (
    (typeof editorRecording !== 'undefined' && !!editorRecording) ||
    (typeof recordingStarting !== 'undefined' && !!recordingStarting) ||
    (typeof recordedSegments !== 'undefined' && Array.isArray(recordedSegments) && recordedSegments.length > 0) ||
    (typeof savingNote !== 'undefined' && !!savingNote) ||
    (typeof lastNoteSaveFailed !== 'undefined' && !!lastNoteSaveFailed) ||
    (!!overlay && !overlay.hidden)
  );
}

async function signOut() {
  if (savingBlocksSignOut() && typeof saveNote === 'function') {
    const starting = typeof recordingStarting !== 'undefined' && !!recordingStarting;
    const saved = await saveNote();
    if (saved === false) {
      notifyError(
        starting
          ? 'The recording is still starting, so you’re still signed in. Try again in a moment.'
          : 'Your notes couldn’t be saved yet, so you’re still signed in. Try Save again first.',
      );
      return;
    }
  }
  const token = getToken();
  if (token) {
    fetch(API_BASE + '/api/desktop/v1/token/revoke', {
      method: 'POST',
      keepalive: true,
      headers: baseHeaders(token),
    }).catch(() => {});
  }
  logout();
}

function logout() {
  if (!releaseMemberSession()) bearerThisRunOnly = true;
  clearToken();
  // The tray was emptied while the token was still there: now it says signed out.
  callIf('tickTray');
  invoke('set_call_detection', { enabled: false }).catch(() => {});
  const user = document.getElementById('rail-user');
  if (user) user.hidden = true;
  showSignin();
}

// ---- web hand-offs ----

async function openNewMeeting() {
  if (!getToken()) {
    showSignin();
    return;
  }
  const first = notify('Opening the scheduler…', 'info');
  // The link signs its member in on the web: never opened for the next one.
  const wait = waitToken('', null);
  let url = null;
  try {
    const res = await apiLimited('/api/desktop/v1/meetings/wizard-link');
    if (res.ok) {
      const body = await res.json();
      if (body && typeof body.url === 'string' && body.url) url = body.url;
    }
  } catch (_) {
    url = null;
  }
  if (!wait.sameMember()) {
    if (first) first.remove();
    return;
  }
  if (!url) {
    if (first) first.remove();
    notifyError('Couldn’t open the scheduler — check your connection.');
    return;
  }
  telemetry('desktop_schedule_wizard_opened', {});
  openExternal(url);
  if (!scheduleReturnArmed) {
    scheduleReturnArmed = true;
    const onFocus = () => {
      window.removeEventListener('focus', onFocus);
      scheduleReturnArmed = false;
      callIf('refreshCaptures');
      callIf('refreshHome');
    };
    window.addEventListener('focus', onFocus);
  }
  if (first) first.remove();
  notify('Scheduling in your browser…', 'info');
}

function granolaApplyCapability(on) {
  granolaImportAvailable = !!on;
  const entry = document.getElementById('nav-granola-import');
  if (entry) entry.hidden = !granolaImportAvailable;
  document.querySelectorAll('[data-granola-import]').forEach((el) => (el.hidden = !granolaImportAvailable));
}

function renderGranolaChip(run) {
  const host = document.getElementById('toasts');
  let chip = document.getElementById('granola-import-chip');
  if (!run || !run.active) {
    if (chip) chip.remove();
    return;
  }
  if (!host) return;
  if (!chip) {
    chip = document.createElement('div');
    chip.id = 'granola-import-chip';
    chip.className = 'toast toast-info';
    chip.setAttribute('role', 'status');
    const text = document.createElement('span');
    text.className = 'toast-text';
    chip.appendChild(text);
    host.appendChild(chip);
  }
  const n = (Number(run.imported) || 0) + (Number(run.updated) || 0);
  chip.querySelector('.toast-text').textContent = 'Importing from Granola: ' + n + ' in so far';
}

async function pollGranolaImport() {
  granolaGen += 1;
  const gen = granolaGen;
  clearTimeout(granolaPollTimer);
  granolaPollTimer = null;
  let run = null;
  try {
    const res = await apiLimited('/api/desktop/v1/imports/granola/latest');
    if (gen !== granolaGen) return;
    if (res.ok) {
      const body = await res.json();
      run = body && body.run ? body.run : null;
    }
  } catch (_) {
    if (gen !== granolaGen) return;
  }
  if (gen !== granolaGen) return;
  renderGranolaChip(run);
  if (run && run.active) {
    granolaPollTimer = setTimeout(pollGranolaImport, 5000);
  } else if (run) {
    callIf('resetMeetingPages');
    callIf('refreshCaptures');
    callIf('refreshHome');
  }
}

async function openGranolaImport(e) {
  if (e && typeof e.preventDefault === 'function') e.preventDefault();
  if (!getToken()) {
    showSignin();
    return;
  }
  const gen = granolaGen;
  let url = null;
  try {
    const res = await apiLimited('/api/desktop/v1/meetings/wizard-link?to=granola_import');
    if (gen !== granolaGen) return;
    if (res.ok) {
      const body = await res.json();
      if (body && typeof body.url === 'string' && body.url) url = body.url;
    }
  } catch (_) {
    url = null;
  }
  if (gen !== granolaGen) return;
  if (!url) {
    notifyError('Couldn’t open the Granola import. Check your connection.');
    return;
  }
  openExternal(url);
  if (granolaFocusHandler) window.removeEventListener('focus', granolaFocusHandler);
  granolaFocusHandler = () => {
    window.removeEventListener('focus', granolaFocusHandler);
    granolaFocusHandler = null;
    pollGranolaImport();
  };
  window.addEventListener('focus', granolaFocusHandler);
}

function resetGranolaImportState() {
  granolaGen += 1;
  clearTimeout(granolaPollTimer);
  granolaPollTimer = null;
  if (granolaFocusHandler) window.removeEventListener('focus', granolaFocusHandler);
  granolaFocusHandler = null;
  granolaApplyCapability(false);
  const chip = document.getElementById('granola-import-chip');
  if (chip) chip.remove();
}

// ---- the vault chip ----

const KALVO_NAME = 'Kalvo';

function kalvoWordmark() {
  const lower = KALVO_NAME.toLowerCase();
  return (
    '<span class="kv-word">' + escapeHtml(lower.slice(0, -1)) + '<span class="kv-word-end">' + escapeHtml(lower.slice(-1)) +
    '</span></span><span class="kv-tag">vault</span>'
  );
}

const KV_MARK = '<img class="kv-mark" src="kalvo-mark.svg" alt="" width="16" height="16">';
const KV_CHECK =
  '<svg class="i kv-check" viewBox="0 0 24 24" aria-hidden="true"><path d="M5 12.5l4.2 4.2L19 7" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>';

function paintKalvoSide(kalvo) {
  const slot = document.getElementById('kv-slot');
  kalvoState = kalvo
    ? { eligible: !!kalvo.eligible, connected: !!kalvo.connected, savingOff: kalvo.save_available === true && !kalvo.saving }
    : null;
  if (!slot) return;
  const dismissedAt = Number(storageGet(KALVO_TIP_KEY)) || 0;
  const quiet = dismissedAt && Date.now() - dismissedAt < KALVO_TIP_QUIET_MS;
  if (!kalvoState || !kalvoState.eligible || (!kalvoState.connected && quiet)) {
    slot.innerHTML = '';
    return;
  }
  const href = escapeHtml(API_BASE + '/me/integrations');
  let cls, title, inner;
  if (kalvoState.connected && kalvoState.savingOff) {
    cls = 'is-partial';
    title = "Meeting prep is on, but your tolm meetings aren't saved to Kalvo · turn it on in your browser";
    inner = KV_MARK + kalvoWordmark() + '<span class="kv-status">· Saving off</span>';
  } else if (kalvoState.connected) {
    cls = 'is-connected';
    title = 'Kalvo vault · manage in your browser';
    inner = KV_CHECK + kalvoWordmark() + '<span class="kv-status">· Connected</span>';
  } else {
    cls = '';
    title = 'Connect your Kalvo vault · opens Integrations in your browser';
    inner = KV_MARK + '<span class="kv-connect">Connect</span>' + kalvoWordmark();
  }
  slot.innerHTML =
    '<div class="kv-wrap"><a class="kv-chip ' + cls + '" href="' + href + '" title="' + escapeHtml(title) + '">' + inner + '</a>' +
    (cls === '' ? '<button type="button" class="kv-dismiss" data-kalvo-dismiss aria-label="Dismiss for now">×</button>' : '') +
    '<a class="kv-rail ' + cls + '" href="' + href + '" title="' + escapeHtml(title) + '"><img src="kalvo-mark.svg" alt="" width="30" height="30"></a></div>';
  const dismiss = slot.querySelector('[data-kalvo-dismiss]');
  if (dismiss) dismiss.addEventListener('click', () => {
    storageSet(KALVO_TIP_KEY, String(Date.now()));
    paintKalvoSide(kalvo);
  });
}

registerView('session', {
  clickRank: 50,
  click: (t) => {
    if (!t.closest('.js-schedule-meeting')) return false;
    openNewMeeting();
    return true;
  },
});
