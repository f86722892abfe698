'use strict';
// The one handler that runs when the main page has loaded: delegated clicks
// and keys, a listener for every event the native side or the recorder
// window sends, the stored token, and the page's timers. Handlers of views
// that are not present are called only when their functions exist.

const RAIL_COLLAPSED_KEY = 'tolm.rail_collapsed';
let lastFluencyCheckAt = 0;
let lastTrayReconcileAt = 0;

// Engine events are ignored while a recording put away at a hand-off is
// still flushing.
function quiet() {
  return captureDetaching > 0;
}

function wireSidebarCollapse() {
  const app = document.getElementById('app');
  const btn = document.getElementById('rail-collapse');
  const brand = document.querySelector('#rail .brandbtn');
  const paint = () => {
    const collapsed = storageGet(RAIL_COLLAPSED_KEY) === '1';
    if (app) app.classList.toggle('rail-collapsed', collapsed);
    if (btn) {
      const label = collapsed ? 'Expand sidebar' : 'Collapse sidebar';
      btn.setAttribute('title', label);
      btn.setAttribute('aria-label', label);
      btn.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
    }
    if (brand) brand.setAttribute('title', collapsed ? 'Expand sidebar' : 'Meetings');
  };
  paint();
  if (btn) btn.addEventListener('click', () => {
    storageSet(RAIL_COLLAPSED_KEY, storageGet(RAIL_COLLAPSED_KEY) === '1' ? '0' : '1');
    paint();
  });
  if (brand) brand.addEventListener(
    'click',
    (e) => {
      if (storageGet(RAIL_COLLAPSED_KEY) !== '1') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      storageSet(RAIL_COLLAPSED_KEY, '0');
      paint();
    },
    true,
  );
}

function wirePortalLinks() {
  document.querySelectorAll('#rail a[data-portal]').forEach((a) => {
    a.setAttribute('href', API_BASE + a.getAttribute('data-portal'));
    const label = a.querySelector('.label');
    const text = ((label ? label.textContent : a.textContent) || '').trim() || 'this';
    a.setAttribute('title', 'Opens ' + text + ' in your browser');
  });
}

function documentClick(e) {
  const t = e.target;
  if (!(t instanceof Element)) return;
  for (const click of viewClickHandlers()) if (click(t) === true) return;
}

function routeCaptureWarning(p) {
  if (!p || !p.message) return;
  if (p.kind) telemetry('desktop_capture_warning', { warning: p.kind });
  if (p.kind === 'system-audio-recovered') {
    dismissCallUnheard();
    return;
  }
  if (p.kind === 'system-audio-recoverable') {
    bannerCaptureWarning(p.kind, p.message);
    offerSystemAudioFallback(p.message);
    return;
  }
  const side = typeof noAudioSide === 'function' ? noAudioSide(p.kind) : null;
  if (side) {
    const recording = typeof editorRecording !== 'undefined' && editorRecording;
    if (recording) {
      raiseNoAudioAlert(side, p.kind, p.message);
      if (typeof captureSheetShowing === 'function' && captureSheetShowing()) return;
    }
  } else {
    bannerCaptureWarning(p.kind, p.message);
  }
  const toast = notifyError(p.message);
  // Taken down when the far side is heard again.
  if (side === 'them' && toast) callUnheardToasts.push(toast);
}

function listenAll() {
  const on = (event, handler) => bridgeListen(event, (payload) => {
    try {
      handler(payload);
    } catch (err) {
      console.error(err);
    }
  });
  const quietly = (handler) => (payload) => {
    if (!quiet()) handler(payload);
  };
  const isObj = (p) => p && typeof p === 'object';
  const waits = [
    on('auth-token', (p) => {
      if (!isObj(p)) return;
      handleAuthPayload(p);
      invoke('take_pending_auth', {}).catch(() => {});
    }),
    on('capture-partial', quietly((p) => isObj(p) && onCapturePartial(p))),
    on('capture-partial-retired', quietly((p) => isObj(p) && retirePartialLine(p.item_id))),
    on('capture-partial-delta', quietly((p) => isObj(p) && p.delta && appendPartialDelta(p))),
    on('capture-state', quietly((p) => isObj(p) && p.state && onCaptureState(p))),
    on('capture-session-needed', quietly(() => refreshTranscriptionSession())),
    on('capture-warning', quietly((p) => isObj(p) && routeCaptureWarning(p))),
    on('capture-provider-refusal', quietly((p) => isObj(p) && reportProviderRefusal(p))),
    on('quit-requested', () => handleQuitRequested()),
    on('recorder-stop-requested', () => {
      if (typeof editorRecording !== 'undefined' && editorRecording) finishCapture();
    }),
    on('recorder-ready', () => syncRecorder()),
    on('hotkey-new-note', () => {
      const overlay = document.getElementById('rec-overlay');
      if (overlay && !overlay.hidden) return;
      telemetry('desktop_hotkey_used', {});
      startNewNote();
    }),
    on('tray-new-note', () => {
      const overlay = document.getElementById('rec-overlay');
      if (overlay && !overlay.hidden) return;
      startNewNote();
    }),
    on('tray-open', (p) => {
      const view = typeof p === 'string' && p ? p : 'actions';
      if (document.querySelector('section.view[data-view="' + cssAttr(view) + '"]')) switchView(view);
    }),
    on('tray-open-recording', () => {
      if (typeof editorRecording !== 'undefined' && editorRecording) showComposer();
    }),
    on('tray-open-settings', () => openExternal(API_BASE + '/me/settings')),
    on('tray-open-desktop-preferences', () => openDesktopPreferences()),
    on('tray-open-meeting', (p) => {
      const id = isObj(p) ? p.id : p;
      if (id && typeof openCapture === 'function') openCapture(id);
      else switchView('home');
    }),
    on('update-restart-blocked', () => notify('Finish your notes first — tolm will update the next time it restarts.', 'info')),
  ];
  // The events the views registered for.
  for (const [event, handler] of viewEventHandlers()) waits.push(on(event, handler));
  // The update state cannot arrive before its listener exists.
  const update = on('update-status', (p) => handleUpdateStatus(p)).then(() => invoke('update_status', {}).catch(() => {}));
  waits.push(update);
  invoke('clear_record_ask', {}).catch(() => {});
  return Promise.all(waits.map((w) => Promise.resolve(w).catch(() => {})));
}

// The periodic work. A tick with nothing to do returns before it reaches
// the native side: signed out there is no agenda to count down (signing out
// pushed the empty one), and a hidden window has no view to refresh (showing
// it refreshes the home view at once).
function startTimers() {
  setInterval(() => drainOutbox(), 30 * 1000);
  setInterval(() => {
    if (!getToken() || document.hidden) return;
    const app = document.getElementById('app');
    const view = app && app.getAttribute('data-view');
    if (view === 'home') refreshHome();
    if (view === 'meetings') refreshNotes();
  }, 120 * 1000);
  window.addEventListener('focus', () => {
    const now = Date.now();
    if (getToken() && now - lastFluencyCheckAt >= 300 * 1000) {
      lastFluencyCheckAt = now;
      refreshFluencyStatus();
    }
    resumeSummaryWatch();
  });
  document.addEventListener('visibilitychange', () => resumeSummaryWatch());
  if (isNative()) {
    refreshTrayBrief();
    setInterval(() => {
      if (getToken()) refreshTrayBrief();
    }, 300 * 1000);
    setInterval(() => {
      if (getToken()) tickTray();
    }, 30 * 1000);
    const reconcile = () => {
      const now = Date.now();
      if (now - lastTrayReconcileAt < 10 * 1000) return;
      lastTrayReconcileAt = now;
      reconcileTrayNow();
    };
    window.addEventListener('focus', reconcile);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') reconcile();
    });
  }
}

// The window's chrome: the platform, the version, the tray's line, the
// portal links, the rail, the composer and the zoom.
function wireWindowChrome() {
  installFaceFallback(document);
  loadAppVersion();
  // Platform chrome, then the start-on-login control.
  applyPlatformChrome().then(() => wireLoginStartup(), () => {});
  // The tray's meeting line.
  syncMenuBarMeeting();
  // Portal links open in the browser, where the member's web session applies.
  wirePortalLinks();
  // The rail switches views.
  document.querySelectorAll('#rail [data-view]').forEach((el) =>
    el.addEventListener('click', (e) => {
      e.preventDefault();
      switchView(el.getAttribute('data-view'));
    }),
  );
  // The composer's chrome and the saved zoom.
  wireComposerChrome();
  restoreZoom();
}

// Keyboard shortcuts: zoom, search, ask.
function wireShortcutKeys() {
  document.addEventListener('keydown', (e) => {
    if (handleZoomKey(e)) return;
    if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
    const k = e.key.toLowerCase();
    if (k === 'k') {
      e.preventDefault();
      focusMeetingSearch();
    } else if (k === 'j' && getToken()) {
      e.preventDefault();
      toggleAsk();
    }
  });
}

// The shell's chrome, the window's drag areas and the collapsible sidebar.
function wireShellParts() {
  // The shell's chrome.
  wireShellChrome();
  // Empty backgrounds move the window.
  document.querySelectorAll('.view, .col, .page-head, .page-head-stack').forEach((el) => el.classList.add('win-drag-area'));
  // The collapsible sidebar.
  wireSidebarCollapse();
}

// The meeting page's back button and inline rename.
function wireMeetingHead() {
  document.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('#detail-back')) switchView(detailOrigin);
    else if (t.closest('.dh-main[data-renamable] .detail-title')) startInlineRename(t);
  });
  document.addEventListener('keydown', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (e.key === 'Enter' && t && t.closest('.dh-main[data-renamable] .detail-title')) startInlineRename(t);
  });
}

// The theme and its toggle.
function wireThemeToggle() {
  applyTheme(storedTheme() || systemTheme(), false);
  const themeToggle = document.getElementById('theme-toggle');
  if (themeToggle) themeToggle.addEventListener('click', () => {
    applyTheme(document.documentElement.getAttribute('data-theme') === 'dark' ? 'light' : 'dark', true);
  });
}

// Ask recipes and the permission priming.
function wireAskAndPriming() {
  document.addEventListener('click', (e) => {
    const chip = e.target instanceof Element ? e.target.closest('.recipe-chip[data-recipe-for]') : null;
    if (chip && !chip.disabled) runAskRecipe(chip);
  });
  const later = document.getElementById('perm-priming-later');
  if (later) later.addEventListener('click', () => {
    const p = document.getElementById('perm-priming');
    if (p) p.hidden = true;
  });
}

// Templates refresh when the window comes back; the meeting search is debounced.
function wireFocusAndSearch() {
  // Templates refresh when the window comes back.
  window.addEventListener('focus', () => templatesFocusRefresh());
  // Meeting search, debounced.
  const search = document.getElementById('cap-search');
  // The timer is the list's own, so the member reset can cancel a search
  // typed just before sign-out.
  if (search) {
    search.addEventListener('input', () => {
      clearTimeout(capSearchTimer);
      capSearchTimer = setTimeout(() => {
        capSearchTimer = null;
        onMeetingSearch(search.value.trim().toLowerCase());
      }, 250);
    });
  }
}

// Links, role="button" keys and the document-wide clicks.
function wireDocumentInput() {
  // Links leave through the system browser.
  document.addEventListener(
    'click',
    (e) => {
      const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
      if (!a) return;
      const href = a.getAttribute('href') || '';
      if (!/^https?:/i.test(href)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (a.classList.contains('row-join') && typeof openCallLink === 'function') openCallLink(href);
      else openExternal(href);
    },
    true,
  );
  // Enter and Space press role="button" elements.
  document.addEventListener('keydown', (e) => {
    const t = e.target;
    if (!(t instanceof Element) || (e.key !== 'Enter' && e.key !== ' ')) return;
    if (t.getAttribute('role') === 'button' && t.getAttribute('tabindex') === '0' && document.activeElement === t) {
      e.preventDefault();
      t.click();
    }
  });
  // Document-wide clicks: open menus close, join buttons join.
  document.addEventListener('click', documentClick);
}

// Sign-out, the composer, the sync badge, the import and the sign-in buttons.
function wireAccountButtons() {
  // Sign-out, the composer, the sync badge and the import.
  const logoutBtn = document.getElementById('logout');
  if (logoutBtn) logoutBtn.addEventListener('click', () => signOut());
  wireComposerButtons();
  wireCaptureBanner();
  wireSlashMenu();
  const sync = document.getElementById('sync-status');
  if (sync) sync.addEventListener('click', () => openFailedReview());
  document.querySelectorAll('#nav-granola-import, [data-granola-import]').forEach((el) => el.addEventListener('click', openGranolaImport));
  // The sign-in buttons.
  Object.keys(SIGNIN_PATHS).forEach((id) => {
    const b = document.getElementById(id);
    if (b) b.addEventListener('click', () => startSignin(SIGNIN_PATHS[id]));
  });
}

// A link that started the program arrived before any listener.
async function takeStartLink() {
  if (isNative()) {
    try {
      const pending = await invoke('take_pending_auth', {});
      if (pending) handleAuthPayload(pending);
    } catch (_) {}
  }
}

// The stored session: sign-in or the first loads.
async function loadStoredSession() {
  await hydrateToken();
  if (!getToken()) {
    showSignin();
    clearTrayState();
  } else {
    refreshCaptures();
    refreshHome();
    refreshTemplates();
    refreshMe();
    refreshRecipeSurfaces();
    Promise.resolve(recoverPendingCaptures())
      .catch(() => {})
      .then(() => drainOutbox())
      .then(() => pruneDeadLetters());
  }
  setSyncState('ok');
  syncCallDetection();
}

// Start-up, step by step: the page's own wiring, then the native events,
// then the session.
async function startupWiring() {
  wireWindowChrome();
  wireShortcutKeys();
  wireShellParts();
  wireMeetingHead();
  wireThemeToggle();
  wireAskAndPriming();
  wireFocusAndSearch();
  wireDocumentInput();
  wireAccountButtons();
  // Native events.
  await listenAll();
  await takeStartLink();
  await loadStoredSession();
  // The periodic refreshes.
  startTimers();
}

document.addEventListener('DOMContentLoaded', () => {
  startupWiring().catch((err) => console.error(err));
});
