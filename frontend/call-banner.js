'use strict';
// The "Call detected" banner's page. It decides nothing: it asks, hands the
// member's one answer to the main window as `call-banner-answer`, and asks
// the native side to close it. Whoever opens the window sets the app it asks
// about and the banner's generation; the generation lets a late close leave
// a newer banner open. Every bridge call and storage read is guarded, so a
// missing bridge or private storage only loses that one effect.

const DURATION_MS = 10000;
const EXIT_MS = 350;
const ZOOM_APP_ID = 'us.zoom.xos';
const TEAMS_APP_ID = 'com.microsoft.teams2';
const TAKE_REASONS = ['take', 'take-private'];

let app = validApp(window.__TOLM_CALL_APP);
let gen = validGen(window.__TOLM_CALL_BANNER_GEN);
// Shows so far: an exit that finishes after a newer show leaves it alone.
let shown = 0;
// Set by the first answer of a show; cleared by the next show.
let closing = false;
let menuOpen = false;
let namesApp = '';
let held = false;
let platformKnown = Promise.resolve();

function el(id) {
  return document.getElementById(id);
}

function validApp(a) {
  return a && typeof a === 'object' && typeof a.id === 'string' && a.id !== '' ? a : null;
}

function validGen(g) {
  return Number.isInteger(g) ? g : null;
}

function call(cmd, args) {
  try {
    return bridgeInvoke(cmd, args).catch(() => null);
  } catch (_) {
    return Promise.resolve(null);
  }
}

function send(event, payload) {
  try {
    return bridgeEmit(event, payload).catch(() => null);
  } catch (_) {
    return Promise.resolve(null);
  }
}

function reducedMotion() {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch (_) {
    return false;
  }
}

function genArgs(g) {
  return g === null ? {} : { gen: g };
}

// ---- theme -------------------------------------------------------------

function applyTheme() {
  let theme = null;
  try {
    theme = localStorage.getItem('tolm.theme');
  } catch (_) {}
  if (theme !== 'light' && theme !== 'dark') {
    let light = false;
    try {
      light = typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: light)').matches;
    } catch (_) {}
    theme = light ? 'light' : 'dark';
  }
  document.documentElement.setAttribute('data-theme', theme);
}

// ---- painting ------------------------------------------------------------

// The call app whose speaker names the member could agree to here, or ''.
function namesOffer() {
  if (!app) return '';
  const id = app.id.toLowerCase();
  const which = id === ZOOM_APP_ID ? 'zoom' : id === TEAMS_APP_ID ? 'teams' : '';
  if (!which) return '';
  try {
    const store = window.localStorage;
    const snoozed = Number(store.getItem('tolm.zoomSpeakerNamesSnoozedUntil'));
    if (Number.isFinite(snoozed) && snoozed > Date.now()) return '';
    let allowed = null;
    try {
      allowed = JSON.parse(store.getItem('tolm.speakerNamesAllowed'));
    } catch (_) {}
    if (!allowed || typeof allowed !== 'object') allowed = { zoom: true, teams: false };
    if (allowed[which] !== true) return '';
    const choice = store.getItem('tolm.zoomSpeakerNames');
    if (choice === '0') return '';
    if (choice === '1') {
      if (which === 'zoom' && store.getItem('tolm.speakerNamesZoom') !== '0') return '';
      if (which === 'teams' && store.getItem('tolm.speakerNamesTeams') === '1') return '';
    }
    return which;
  } catch (_) {
    return '';
  }
}

function paint() {
  const never = el('cb-never');
  const name = app && typeof app.name === 'string' ? app.name.trim() : '';
  never.hidden = !app;
  never.textContent = 'Don’t ask for ' + (name || 'this app’s') + ' calls';
  namesApp = namesOffer();
  const box = el('cb-names-box');
  box.checked = false;
  el('cb-names').hidden = !namesApp;
  el('cb-sub').hidden = !!namesApp;
  el('cb-names-label').textContent = 'Name speakers from ' + (namesApp === 'teams' ? 'Teams' : 'Zoom');
  el('card').setAttribute('aria-describedby', namesApp ? 'cb-names-label' : 'cb-sub');
}

// The ring drains as the native clock runs from 0 to 1.
function setProgress(progress) {
  const p = Math.min(1, Math.max(0, Number(progress) || 0));
  el('cb-ring').setAttribute('stroke-dashoffset', String(Math.round(p * 10000) / 100));
}

// ---- the menu --------------------------------------------------------------

function setMenu(open) {
  if (menuOpen === open) return;
  menuOpen = open;
  el('cb-menu').hidden = !open;
  el('cb-more').setAttribute('aria-expanded', open ? 'true' : 'false');
  // The window grows downward for the menu.
  call('call_banner_menu', { open });
  if (open) {
    const first = [...el('cb-menu').querySelectorAll('button')].find((b) => !b.hidden);
    if (first) first.focus();
  }
}

function openMenu() {
  setMenu(true);
}

function closeMenu() {
  setMenu(false);
}

// ---- showing and answering -----------------------------------------------

function show() {
  shown += 1;
  closing = false;
  paint();
  setProgress(0);
  closeMenu();
  const card = el('card');
  card.classList.remove('is-visible');
  const mine = shown;
  // The entrance depends on the desktop, known once the platform has answered.
  platformKnown.then(() =>
    requestAnimationFrame(() => {
      if (!closing && shown === mine) card.classList.add('is-visible');
    }),
  );
}

// One answer per show; the window closes once the answer has gone and the
// card has faded, unless a newer show took its place meanwhile.
function answer(reason) {
  if (closing) return;
  closing = true;
  const mine = shown;
  const g = gen;
  if (reason === 'remind-5m') call('call_banner_remind', genArgs(g));
  const payload = { reason, id: app ? app.id : null };
  if (namesApp && el('cb-names-box').checked && TAKE_REASONS.includes(reason)) payload.names = namesApp;
  const sent = send('call-banner-answer', payload);
  closeMenu();
  el('card').classList.remove('is-visible');
  const exited = new Promise((resolve) => setTimeout(resolve, reducedMotion() ? 0 : EXIT_MS));
  Promise.all([sent, exited]).then(() => {
    if (shown === mine) call('close_call_banner', genArgs(g));
  });
}

// ---- input -------------------------------------------------------------------

function onClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  if (t.closest('#cb-more')) {
    setMenu(!menuOpen);
    return;
  }
  // With the menu open, a click outside it only closes it.
  if (menuOpen && !t.closest('#cb-menu')) {
    closeMenu();
    return;
  }
  const target = t.closest('[data-action]');
  if (target && !target.hidden) answer(target.getAttribute('data-action'));
}

function onKey(e) {
  if (e.key !== 'Escape') return;
  e.preventDefault();
  if (menuOpen) {
    closeMenu();
    el('cb-more').focus();
    return;
  }
  answer('dismiss');
}

function setHeld(on) {
  if (held === on) return;
  held = on;
  call('call_banner_hold', { held: on });
}

function wireInput() {
  document.addEventListener('click', onClick);
  document.addEventListener('keydown', onKey);
  const card = el('card');
  card.addEventListener('focusin', () => setHeld(true));
  card.addEventListener('focusout', (e) => {
    if (!(e.relatedTarget instanceof Node) || !card.contains(e.relatedTarget)) setHeld(false);
  });
}

function listenAll() {
  const on = (event, handler) => {
    try {
      return bridgeListen(event, (p) => {
        try {
          handler(p);
        } catch (_) {}
      }).catch(() => null);
    } catch (_) {
      return Promise.resolve(null);
    }
  };
  return Promise.all([
    on('call-banner-show', (p) => {
      if (!p || typeof p !== 'object') return;
      const next = validApp(p.call);
      if (next) app = next;
      if (Number.isInteger(p.gen)) gen = p.gen;
      show();
    }),
    on('call-banner-progress', (p) => {
      if (!closing && p && typeof p === 'object') setProgress(p.progress);
    }),
    on('call-banner-expire', () => answer('timeout')),
    on('call-banner-menu-close', () => closeMenu()),
  ]);
}

function startBanner() {
  applyTheme();
  window.addEventListener('storage', (e) => {
    if (e.key === 'tolm.theme') applyTheme();
  });
  try {
    const mq = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: light)') : null;
    if (mq && typeof mq.addEventListener === 'function') mq.addEventListener('change', applyTheme);
  } catch (_) {}
  platformKnown = call('app_platform', {}).then((platform) => {
    if (typeof platform !== 'string' || !platform) return;
    document.documentElement.setAttribute('data-platform', platform);
    if (window.TolmPlatformCopy) window.TolmPlatformCopy.install(platform, document);
  });
  wireInput();
  const ready = listenAll();
  show();
  return ready;
}

window.__callBanner = { DURATION_MS, answer, show, openMenu, setProgress };

document.addEventListener('DOMContentLoaded', () => {
  startBanner();
});
