'use strict';
// The window's own chrome: navigation between views, the Library head, the
// account menu, light and dark, page zoom and the platform chrome.

const VIEW_LABELS = {
  home: 'Meetings',
  meetings: 'All meetings',
  actions: 'Action items',
  templates: 'Library',
  recipes: 'Library',
  fluency: 'AI fluency',
  goals: 'Goals',
  stories: 'Stories',
  folder: 'Folder',
  series: 'Series',
};
const LIBRARY_SUBS = {
  templates: 'Reusable agendas. Build your own, borrow one the workspace shares, or start from tolm’s library.',
  recipes: 'Prompts you can run on your meetings. Type / in any Ask box to run one.',
  ideas: 'Things worth telling your team about, waiting for you.',
  drafts: 'Stories you’re still shaping.',
  posted: 'Stories you’ve shared with your team.',
};
const LIBRARY_STORY_TABS = ['ideas', 'drafts', 'posted'];
const ZOOM_MIN = 0.8;
const ZOOM_MAX = 1.6;
const ZOOM_STEP = 0.1;
const THEME_KEY = 'tolm.theme';
// The toggle shows the appearance it switches to.
const THEME_ICON_SUN =
  '<circle cx="12" cy="12" r="3.6"/><path d="M12 3.5v1.8M12 18.7v1.8M20.5 12h-1.8M5.3 12H3.5M18 6l-1.3 1.3M7.3 16.7L6 18M18 18l-1.3-1.3M7.3 7.3L6 6"/>';
const THEME_ICON_MOON = '<path d="M19 14.5A7.5 7.5 0 0 1 9.5 5a7.5 7.5 0 1 0 9.5 9.5z"/>';
const ZOOM_KEY = 'tolm.zoom';

let currentView = 'home';
let detailOrigin = 'meetings';
let lastLibraryTab = 'templates';
let zoomLevel = 1;

function fnExists(name) {
  return typeof globalThis[name] === 'function';
}
// Calls a function of another page section when that section is present.
function callIf(name, ...args) {
  const f = globalThis[name];
  return typeof f === 'function' ? f(...args) : undefined;
}

// ---- the view registry ----
// Each view registers, from its own script, what the shell and start-up call
// for it, so adding a view edits no switchboard. A part of the page with no
// view of its own (the call prompts, the tray) registers under its own name
// for events, clicks and resets; several scripts of one view each add their
// parts under the view's name. The parts, each optional:
//   show()     switchView opened the view: render it
//   hide()     switchView left it for another view
//   reset()    the member's session ended (sign-out or a hand-off to another
//              member): forget what the view holds for them
//   events     { event: handler } for events from the native side, listened
//              for at start-up
//   click(t)   a click anywhere in the document landed on element t; answers
//              true when it took the click, and no later view sees it
//   clickRank  clicks go to the views in rank order (lower first, equal ranks
//              in the order they registered): a target that sits inside
//              another view's (a join button in a meeting row, the action
//              items' filter chips among the chips of the meetings list) must
//              reach its own view first
const registeredViews = new Map();

function registerView(name, parts) {
  registeredViews.set(name, Object.assign(registeredViews.get(name) || {}, parts));
}

// The member's session ended: every view forgets what it held for them.
function resetRegisteredViews() {
  for (const parts of registeredViews.values()) if (parts.reset) parts.reset();
}

// The registered views' click handlers, in the order they see a click.
function viewClickHandlers() {
  return Array.from(registeredViews.values())
    .map((parts, at) => ({ parts, at }))
    .filter((v) => typeof v.parts.click === 'function')
    .sort((a, b) => (a.parts.clickRank || 0) - (b.parts.clickRank || 0) || a.at - b.at)
    .map((v) => v.parts.click);
}

// Every registered view's event handlers, as [event, handler] pairs.
function viewEventHandlers() {
  return Array.from(registeredViews.values()).flatMap((parts) => Object.entries(parts.events || {}));
}

function storiesOn() {
  return typeof storiesEnabled === 'function' ? !!storiesEnabled() : false;
}

function libraryTabAvailable(tab) {
  if (tab === 'templates') return true;
  if (tab === 'recipes') {
    const t = document.getElementById('nav-recipes');
    return !!t && !t.hidden;
  }
  if (LIBRARY_STORY_TABS.includes(tab)) return storiesOn();
  return false;
}

function activeLibraryTab() {
  if (currentView === 'templates' || currentView === 'recipes') return currentView;
  if (currentView === 'stories' && typeof storiesActiveTab === 'function') {
    const t = storiesActiveTab();
    if (LIBRARY_STORY_TABS.includes(t)) return t;
  }
  return null;
}

function openLibrary(tab) {
  let t = tab || lastLibraryTab || 'templates';
  if (!libraryTabAvailable(t)) t = 'templates';
  lastLibraryTab = t;
  if (LIBRARY_STORY_TABS.includes(t)) {
    if (typeof storiesOpen === 'function') storiesOpen(t);
    else switchView('stories');
    syncLibraryHead();
    return;
  }
  switchView(t);
}

function syncLibraryHead() {
  const head = document.getElementById('lib-head');
  if (!head) return;
  const on = storiesOn();
  const tab = activeLibraryTab();
  head.querySelectorAll('[data-lib-tab]').forEach((b) => {
    const name = b.getAttribute('data-lib-tab');
    if (LIBRARY_STORY_TABS.includes(name)) b.hidden = !on;
    const selected = name === tab;
    b.classList.toggle('on', selected);
    b.setAttribute('aria-selected', selected ? 'true' : 'false');
  });
  const tools = document.getElementById('lib-story-tools');
  if (tools) tools.hidden = !(on && LIBRARY_STORY_TABS.includes(tab));
  head.hidden = !tab;
  const sub = document.getElementById('lib-sub');
  if (sub && tab) sub.textContent = LIBRARY_SUBS[tab] || '';
  if (tab) markRail('library');
}

function markRail(entry) {
  document.querySelectorAll('#rail [data-view]').forEach((el) => {
    if (el.classList.contains('brandbtn')) return;
    if (el.getAttribute('data-view') === entry) el.setAttribute('aria-current', 'true');
    else el.removeAttribute('aria-current');
  });
}

function railEntryFor(view) {
  if (view === 'meetings' || view === 'series' || view === 'folder') return 'home';
  if (view === 'templates' || view === 'recipes' || view === 'stories') return 'library';
  if (view === 'detail') return detailOrigin === 'actions' ? 'actions' : 'home';
  return view;
}

function backLabelFor(origin) {
  if (origin === 'folder' && typeof openFolderName === 'function' && openFolderName()) return openFolderName();
  if (origin === 'series' && typeof seriesHubTitle === 'function' && seriesHubTitle()) return seriesHubTitle();
  if (origin === 'meetings' && typeof chosenSpaceLabel === 'function' && chosenSpaceLabel()) return chosenSpaceLabel();
  return VIEW_LABELS[origin] || 'All meetings';
}

function switchView(view) {
  if (view === 'library') {
    openLibrary();
    return;
  }
  const previous = currentView;
  if (view === 'detail' && previous !== 'detail') detailOrigin = previous;
  if (previous !== view) {
    const left = registeredViews.get(previous);
    if (left && left.hide) left.hide();
  }
  // Capture goes on while the member looks elsewhere.
  const overlay = document.getElementById('rec-overlay');
  if (overlay && !overlay.hidden && typeof editorRecording !== 'undefined' && editorRecording) {
    if (typeof minimizeComposer === 'function') minimizeComposer();
    else {
      overlay.hidden = true;
      callIf('syncCaptureBanner');
    }
  }
  currentView = view;
  document.querySelectorAll('section.view').forEach((s) => s.classList.toggle('active', s.getAttribute('data-view') === view));
  markRail(railEntryFor(view));
  callIf('markCurrentSpace');
  const app = document.getElementById('app');
  if (app) app.setAttribute('data-view', view);
  syncLibraryHead();
  if (view === 'detail') {
    const back = document.getElementById('detail-back');
    if (back) {
      const label = backLabelFor(detailOrigin);
      const text = back.querySelector('.back-label');
      if (text) text.textContent = label;
      else back.textContent = label;
    }
  }
  const shown = registeredViews.get(view);
  if (shown && shown.show) shown.show();
  callIf('closeSearch');
  callIf('askFollowView');
}

// ---- account menu ----

function accountMenuOpen() {
  const menu = document.getElementById('acct-menu');
  return !!menu && !menu.hidden;
}

function setAccountMenu(open, refocus) {
  const menu = document.getElementById('acct-menu');
  const toggle = document.getElementById('acct-toggle');
  if (!menu) return;
  menu.hidden = !open;
  if (toggle) toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
  if (open) {
    const first = Array.from(menu.querySelectorAll('a, button')).find((el) => !el.hidden && !el.closest('[hidden]'));
    if (first) first.focus();
  } else if (refocus && toggle) {
    toggle.focus();
  }
}

let shellChromeWired = false;
function wireShellChrome() {
  if (shellChromeWired) return;
  shellChromeWired = true;
  const well = document.getElementById('ru-well');
  const menu = document.getElementById('acct-menu');
  const toggle = document.getElementById('acct-toggle');
  if (toggle) toggle.addEventListener('click', (e) => {
    e.stopPropagation();
    setAccountMenu(!accountMenuOpen());
  });
  if (well) well.addEventListener('click', (e) => {
    if (e.target.closest('#sync-status, #acct-menu, #acct-toggle')) return;
    setAccountMenu(!accountMenuOpen());
  });
  if (menu) menu.addEventListener('click', (e) => {
    if (e.target.closest('a, button')) setAccountMenu(false);
  });
  document.addEventListener('click', (e) => {
    if (accountMenuOpen() && well && !well.contains(e.target)) setAccountMenu(false);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && accountMenuOpen()) {
      setAccountMenu(false, true);
    }
  });
  const prefs = document.getElementById('acct-prefs');
  if (prefs) prefs.addEventListener('click', () => openDesktopPreferences());
  const whatsNew = document.getElementById('ver-whatsnew');
  if (whatsNew) whatsNew.addEventListener('click', () => callIf('openWhatsNew', 'installed'));
  const railRec = document.getElementById('rail-rec');
  if (railRec) railRec.addEventListener('click', () => {
    if (typeof showComposer === 'function') showComposer();
    else {
      const o = document.getElementById('rec-overlay');
      if (o) o.hidden = false;
    }
    callIf('syncCaptureBanner');
  });
  document.querySelectorAll('#lib-tabs [data-lib-tab]').forEach((b) =>
    b.addEventListener('click', () => openLibrary(b.getAttribute('data-lib-tab'))),
  );
  callIf('wireSearch');
  callIf('wireAskPanel');
}

function wireComposerChrome() {
  const overlay = document.getElementById('rec-overlay');
  const app = document.getElementById('app');
  if (!overlay || !app) return;
  const sync = () => app.classList.toggle('composing', !overlay.hidden);
  sync();
  new MutationObserver(sync).observe(overlay, { attributes: true, attributeFilter: ['hidden'] });
}

// ---- theme ----

function storedTheme() {
  const v = storageGet(THEME_KEY);
  return v === 'light' || v === 'dark' ? v : null;
}

function systemTheme() {
  try {
    return window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
  } catch (_) {
    return 'dark';
  }
}

function applyTheme(theme, persist) {
  const t = theme === 'light' ? 'light' : 'dark';
  document.documentElement.setAttribute('data-theme', t);
  const toggle = document.getElementById('theme-toggle');
  if (toggle) {
    toggle.setAttribute('aria-pressed', t === 'dark' ? 'true' : 'false');
    const label = t === 'dark' ? 'Switch to light appearance' : 'Switch to dark appearance';
    toggle.setAttribute('aria-label', label);
    toggle.setAttribute('title', label);
  }
  const icon = toggle && toggle.querySelector('svg.i');
  if (icon) icon.innerHTML = t === 'dark' ? THEME_ICON_SUN : THEME_ICON_MOON;
  const lbl = document.getElementById('theme-toggle-label');
  if (lbl) lbl.textContent = t === 'dark' ? 'Light appearance' : 'Dark appearance';
  invoke('set_window_theme', { theme: t }).catch(() => {});
  if (persist) storageSet(THEME_KEY, t);
}

// ---- zoom ----

function clampZoom(level) {
  const n = Math.round(Number(level) * 10) / 10;
  if (!Number.isFinite(n)) return 1;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, n));
}

function applyZoom(level, persist) {
  zoomLevel = clampZoom(level);
  document.documentElement.style.zoom = String(zoomLevel);
  if (persist === undefined || persist) {
    storageSet(ZOOM_KEY, String(zoomLevel));
    document.querySelectorAll('#toasts .toast-zoom').forEach((t) => t.remove());
    const t = notify(zoomLevel === 1 ? 'Zoom reset to 100%' : 'Zoom ' + Math.round(zoomLevel * 100) + '%', 'info');
    if (t) t.classList.add('toast-zoom');
  }
}

function nudgeZoom(step) {
  applyZoom(zoomLevel + step);
}

function restoreZoom() {
  const n = Number(storageGet(ZOOM_KEY));
  applyZoom(Number.isFinite(n) && n !== 0 ? n : 1, false);
}

function handleZoomKey(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return false;
  const k = e.key;
  if (k === '=' || k === '+' || k === 'Add') nudgeZoom(ZOOM_STEP);
  else if (k === '-' || k === '_' || k === 'Subtract') nudgeZoom(-ZOOM_STEP);
  else if (k === '0') applyZoom(1);
  else return false;
  e.preventDefault();
  return true;
}

// ---- platform chrome ----

function onMobile() {
  return document.documentElement.classList.contains('is-mobile');
}
function deviceWord() {
  return onMobile() ? 'phone' : 'Mac';
}
function osName() {
  const p = document.documentElement.getAttribute('data-platform');
  return { windows: 'Windows', linux: 'Linux', ios: 'iOS', android: 'Android' }[p] || 'macOS';
}

function platformGuess(ua) {
  if (/Windows/i.test(ua)) return 'windows';
  if (/Linux/i.test(ua) && !/Android/i.test(ua)) return 'linux';
  return null;
}

async function applyPlatformChrome() {
  const root = document.documentElement;
  const ua = (typeof navigator !== 'undefined' && navigator.userAgent) || '';
  const guess = platformGuess(ua);
  if (guess) root.setAttribute('data-platform', guess);
  let platform = null;
  try {
    platform = await invoke('app_platform', {});
  } catch (_) {
    if (/iPhone|iPad|iPod/i.test(ua)) platform = 'ios';
    else if (/Android/i.test(ua)) platform = 'android';
  }
  if (typeof platform === 'string' && platform) root.setAttribute('data-platform', platform);
  const current = root.getAttribute('data-platform');
  root.classList.toggle('is-mobile', current === 'ios' || current === 'android');
  if (typeof namesReadableHere === 'function' && !namesReadableHere()) {
    storageSet('tolm.speakerNamesAllowed', JSON.stringify({ zoom: false, teams: false }));
  }
  let hotkey = true;
  try {
    hotkey = (await invoke('new_note_hotkey_live', {})) !== false;
  } catch (_) {
    hotkey = true;
  }
  if (typeof TolmPlatformCopy !== 'undefined' && current) {
    TolmPlatformCopy.install(current, document, { hotkey });
  }
}

function ensureMicPermission() {
  return '';
}
function mobileRecordingChanged() {}
function mobileKeepAwake() {}
function syncAndroidSystemBars() {}
function backSync() {}
