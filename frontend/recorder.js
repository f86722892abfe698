'use strict';
// The recorder pill's page. It owns no recording: the main window owns the
// capture, its clock and every decision; this page draws what the main
// window and the capture engine tell it and hands the member's answers back
// as events. Another application usually has the focus while it shows, so
// the native pointer watch drives its hover as much as its own pointer events.

const PILL_LINES_KEPT = 60;
const PILL_LINES_SHOWN = 3;
const CLOSE_DELAY_MS = 250;
const PROMPT_FOLD_MS = 10 * 1000;
const PROMPT_GIVE_UP_MS = 60 * 1000;
const START_WAIT_MS = 10 * 1000;
const DRAG_SLOP_PX = 3;
const ALERT_SHOWN_KEY = 'tolm.recorder.alertShown';
const ALERT_SHOWN_MAX = 50;
// The level the engine counts as sound heard (its 0.006 RMS floor, scaled
// as the level is); below it the meter rests once this long has passed.
const LEVEL_HEARD = 0.05;
const QUIET_AFTER_MS = 1500;
// Steps of the level the eye tells apart; finer changes would repaint for
// nothing.
const LEVEL_STEPS = 20;
// One second of the bars' rise and fall in six steps; each bar is a step
// behind the one before it.
const BAR_SHAPE = [0.35, 0.57, 0.78, 1, 0.78, 0.57];
const BAR_STEP_MS = 1000 / BAR_SHAPE.length;

let sync = { startedAt: 0, pausedMs: 0, pausedAt: 0, transport: 'live', alert: null };
let mode = window.__TOLM_RECORDER_MODE === 'prompt' ? 'prompt' : 'recording';
let recordAsk = validAsk(window.__TOLM_RECORD_ASK);
let callApp = window.__TOLM_CALL_APP && typeof window.__TOLM_CALL_APP === 'object' ? window.__TOLM_CALL_APP : null;
let switchOffer = null;
let finals = [];
let partial = null;
let open = false;
let toastOpen = false;
let hovered = false;
let screenReading = false;
let shown = readShown();

let closeTimer = null;
let foldTimer = null;
let giveUpTimer = null;
let openSeq = 0;
let toastSeq = 0;
let toastAlertId = null;
let press = null;
let dragged = false;
let heardAt = 0;
let quietTimer = null;
// The transcript card is drawn only while it is open; changes meanwhile
// mark it stale.
let linesStale = true;

function el(id) {
  return document.getElementById(id);
}

// Every bridge call and emit is guarded: a failure changes nothing here.
// Cards show only once the web fonts are in: a card drawn in the fallback
// font and then laid out again leaves its first drawing behind the glass
// of a transparent window.
let fontLoads = null;

function fontsReady() {
  const fonts = document.fonts;
  if (!fonts || typeof fonts.load !== 'function') return Promise.resolve(null);
  if (!fontLoads) {
    // A face loads only once some text needs it: ask for the card's faces
    // before any card is drawn.
    const family = getComputedStyle(document.body).fontFamily;
    fontLoads = Promise.all(['400', '600', '700'].map((w) => fonts.load(w + ' 13px ' + family).catch(() => null)));
  }
  return fontLoads.then(() => fonts.ready).catch(() => null);
}

function call(cmd, args) {
  return bridgeInvoke(cmd, args).catch(() => null);
}
function send(event, payload) {
  return bridgeEmit(event, payload).catch(() => null);
}

function validAsk(a) {
  return a && typeof a === 'object' && typeof a.question === 'string' && a.question.trim() ? a : null;
}

// An alert the page can show, or null.
function validAlert(a) {
  if (!a || typeof a !== 'object') return null;
  if (a.kind !== 'no-audio' && a.kind !== 'error') return null;
  return a;
}

function currentAlert() {
  return mode === 'recording' ? validAlert(sync.alert) : null;
}

function alertBlocksCards() {
  return mode === 'recording' && !!currentAlert() && !switchOffer;
}

// ---- theme -------------------------------------------------------------

function applyTheme() {
  let theme = null;
  try {
    theme = localStorage.getItem('tolm.theme');
  } catch (_) {}
  if (theme !== 'light' && theme !== 'dark') {
    const light = typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: light)').matches;
    theme = light ? 'light' : 'dark';
  }
  document.documentElement.setAttribute('data-theme', theme);
}

// ---- labels ------------------------------------------------------------

function callTitle() {
  const name = callApp && typeof callApp.name === 'string' ? callApp.name.trim() : '';
  if (!name) return 'Looks like you’re in a call';
  const kind = callApp.kind;
  if (kind === 'huddle') return 'Looks like you’re in a ' + name + ' huddle';
  if (kind === 'call') return 'Looks like you’re on a ' + name + ' call';
  if (kind === 'browser') return 'Looks like you’re in a call in ' + name;
  return 'Looks like you’re in a ' + name + ' call';
}

const TRANSPORT_LABELS = {
  reconnecting: 'Reconnecting · still recording · open notes',
  offline: 'Offline · still recording · open notes',
  unavailable: 'Transcription unavailable · still recording · open notes',
  lost: 'Not recording · open notes',
};

function pillLabel() {
  const alert = currentAlert();
  let label;
  if (alert) label = alert.kind === 'no-audio' ? 'No audio · click for details' : 'Transcript stopped · click for details';
  else if (sync.pausedAt) label = 'Paused · open notes';
  else label = TRANSPORT_LABELS[sync.transport] || 'tolm is listening · open notes';
  if (screenReading) {
    for (const end of [' · open notes', ' · click for details']) {
      if (label.endsWith(end)) return label.slice(0, -end.length) + ' · reading the shared screen' + end;
    }
  }
  return label;
}

// Labels are repainted every second; an unchanged one is left alone, so the
// page does no work while nothing changes.
function setAttr(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

// While the transcript or the toast shows beside the capsule the pointer is
// on it, so the capsule's tooltip would sit over the card: no title then.
function paintLabels() {
  const pill = el('pill');
  const mark = el('mark');
  const label = mode === 'prompt' ? callTitle() + ' — take notes?' : pillLabel();
  if (mode !== 'prompt' && (open || toastOpen)) pill.removeAttribute('title');
  else setAttr(pill, 'title', label);
  setAttr(mark, 'aria-label', mode === 'prompt' ? 'Open tolm' : label);
}

// ---- painting ----------------------------------------------------------

function paint() {
  const body = document.body;
  const held = sync.transport !== 'live' || !!sync.pausedAt;
  body.classList.toggle('is-held', held);
  body.classList.toggle('is-alert', !!currentAlert());
  body.classList.toggle('is-screen', mode === 'recording' && screenReading);
  body.classList.toggle('is-prompt', mode === 'prompt');
  // Only a shown glyph pulses: toggling a hidden one would still restyle the page every second.
  const dim = !!currentAlert() && Math.floor(Date.now() / 1000) % 2 === 1;
  document.querySelector('.alert-glyph').classList.toggle('is-dim', dim);
  paintSwitch();
  paintToast();
  paintLabels();
}

function speakerName(speaker) {
  const s = typeof speaker === 'string' ? speaker : '';
  if (s.toLowerCase() === 'me') return 'You';
  if (s === '' || s === 'them') return 'Them';
  if (s.startsWith('them:')) return s.slice(5).trim() || 'Them';
  return s;
}

function isMe(speaker) {
  return typeof speaker === 'string' && speaker.toLowerCase() === 'me';
}

function renderLines() {
  if (!open) {
    linesStale = true;
    return;
  }
  drawLines();
}

function drawLines() {
  linesStale = false;
  const box = el('lines');
  const rows = finals.map((f) => ({ speaker: f.speaker, text: f.text, partial: false }));
  if (partial && partial.text) rows.push({ speaker: partial.speaker, text: partial.text, partial: true });
  const showing = rows.slice(-PILL_LINES_SHOWN);
  box.textContent = '';
  if (!showing.length) {
    const empty = document.createElement('div');
    empty.className = 'empty';
    empty.textContent = "Listening. What's said shows up here.";
    box.appendChild(empty);
    return;
  }
  showing.forEach((row, i) => {
    const line = document.createElement('div');
    line.className = 'line';
    if (showing.length === PILL_LINES_SHOWN && i === 0) line.classList.add('is-old');
    if (row.partial) line.classList.add('partial');
    if (isMe(row.speaker)) {
      line.classList.add('me');
    } else {
      const prev = i > 0 ? showing[i - 1] : null;
      if (!prev || isMe(prev.speaker) || prev.speaker !== row.speaker) {
        const who = document.createElement('div');
        who.className = 'who';
        who.textContent = speakerName(row.speaker);
        line.appendChild(who);
      }
    }
    const said = document.createElement('div');
    said.className = 'said';
    said.textContent = row.text;
    if (row.partial) {
      const dots = document.createElement('span');
      dots.className = 'dots';
      dots.setAttribute('aria-hidden', 'true');
      dots.innerHTML = '<i></i><i></i><i></i>';
      said.appendChild(dots);
    }
    line.appendChild(said);
    box.appendChild(line);
  });
}

// ---- live transcript ---------------------------------------------------

function lineOf(l) {
  if (!l || typeof l !== 'object') return null;
  const text = typeof l.text === 'string' ? l.text.trim() : '';
  if (!text) return null;
  return { speaker: typeof l.speaker === 'string' ? l.speaker : '', text };
}

function onFinal(p) {
  if (!p || typeof p !== 'object') return;
  if (partial && (!p.item_id || p.item_id === partial.item)) partial = null;
  const line = lineOf(p);
  if (line) finals = finals.concat([line]).slice(-PILL_LINES_KEPT);
  renderLines();
}

function onDelta(p) {
  if (!p || typeof p !== 'object' || typeof p.delta !== 'string' || !p.delta) return;
  if (!partial || partial.item !== p.item_id) {
    partial = { item: p.item_id, speaker: typeof p.speaker === 'string' ? p.speaker : '', text: '' };
  }
  partial.text += p.delta;
  renderLines();
}

function onRetired(p) {
  const item = p && typeof p === 'object' ? p.item_id : undefined;
  if (partial && (!item || item === partial.item)) partial = null;
  renderLines();
}

function onCaptureState(p) {
  const state = p && typeof p === 'object' ? p.state : null;
  if (typeof state !== 'string' || !state) return;
  sync.transport = state;
  // The replay after a dropped connection comes back under new segment ids.
  if (state === 'reconnecting' || state === 'unavailable') partial = null;
  renderLines();
  paint();
}

function onTranscript(p) {
  const lines = p && typeof p === 'object' && Array.isArray(p.lines) ? p.lines : [];
  finals = lines.map(lineOf).filter(Boolean).slice(-PILL_LINES_KEPT);
  renderLines();
}

function onLevel(level) {
  const n = typeof level === 'number' && isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
  // The level shows as the bars' colour strength, not as the group's
  // opacity: a group drawn translucent is painted apart and blended back
  // on every change, a colour is only filled. An unchanged level repaints
  // nothing.
  const strength = +(55 + (45 * Math.round(n * LEVEL_STEPS)) / LEVEL_STEPS).toFixed(2) + '%';
  const bars = el('bars');
  if (bars.style.getPropertyValue('--level') !== strength) bars.style.setProperty('--level', strength);
  if (n < LEVEL_HEARD) return;
  heardAt = Date.now();
  if (document.body.classList.contains('is-quiet')) document.body.classList.remove('is-quiet');
  stepBars(heardAt);
  if (!quietTimer) quietTimer = setTimeout(restIfQuiet, QUIET_AFTER_MS);
}

// The bars move on the clock's one-second rhythm, drawn only as levels
// arrive: nothing wakes the page between them.
function stepBars(now) {
  const step = Math.floor(now / BAR_STEP_MS);
  el('bars')
    .querySelectorAll('span')
    .forEach((bar, i) => {
      const t = 'scaleY(' + BAR_SHAPE[(step - i + BAR_SHAPE.length * 2) % BAR_SHAPE.length] + ')';
      if (bar.style.transform !== t) bar.style.transform = t;
    });
}

// One timer per stretch of sound, not one per level.
function restIfQuiet() {
  const left = heardAt + QUIET_AFTER_MS - Date.now();
  if (left > 0) {
    quietTimer = setTimeout(restIfQuiet, left);
    return;
  }
  quietTimer = null;
  document.body.classList.add('is-quiet');
  el('bars')
    .querySelectorAll('span')
    .forEach((bar) => (bar.style.transform = ''));
}

// ---- cards -------------------------------------------------------------

function cancelClose() {
  clearTimeout(closeTimer);
  closeTimer = null;
}

function closeSoon() {
  if (switchOffer) return;
  cancelClose();
  closeTimer = setTimeout(() => {
    closeTimer = null;
    setOpen(false);
  }, CLOSE_DELAY_MS);
}

function setOpen(want) {
  cancelClose();
  if (want && alertBlocksCards()) return;
  if (want === open) return;
  open = want;
  paintLabels();
  const seq = ++openSeq;
  if (!want) {
    document.body.classList.remove('is-open');
    if (!toastOpen) call('set_recorder_size', { size: 'pill' });
    return;
  }
  const size = mode === 'prompt' || switchOffer ? 'prompt' : 'transcript';
  // The card shows only once the window has grown, so it never paints
  // squeezed into the pill's small window.
  Promise.all([call('set_recorder_size', { size }), fontsReady()]).then(() => {
    if (!open || seq !== openSeq) return;
    if (linesStale) drawLines();
    document.body.classList.add('is-open');
  });
}

// ---- alert toast ---------------------------------------------------------

function readShown() {
  try {
    const v = JSON.parse(localStorage.getItem(ALERT_SHOWN_KEY));
    if (v && typeof v === 'object' && typeof v.startedAt === 'number' && Array.isArray(v.ids)) {
      return { startedAt: v.startedAt, ids: v.ids.filter((n) => typeof n === 'number') };
    }
  } catch (_) {}
  return { startedAt: 0, ids: [] };
}

function alertShownBefore(alert) {
  return shown.startedAt === sync.startedAt && shown.ids.includes(alert.id);
}

function markShown(alert) {
  if (!alert || typeof alert.id !== 'number' || !alert.id) return;
  if (shown.startedAt !== sync.startedAt) shown = { startedAt: sync.startedAt, ids: [] };
  if (!shown.ids.includes(alert.id)) shown.ids = shown.ids.concat([alert.id]).slice(-ALERT_SHOWN_MAX);
  try {
    localStorage.setItem(ALERT_SHOWN_KEY, JSON.stringify(shown));
  } catch (_) {}
}

function fillToast(alert) {
  el('toast-title').textContent = typeof alert.title === 'string' ? alert.title : '';
  el('toast-body').textContent = typeof alert.body === 'string' ? alert.body : '';
  el('toast-mic').hidden = !(alert.kind === 'no-audio' && alert.mic !== false);
  toastAlertId = alert.id;
}

function setToast(want) {
  const alert = currentAlert();
  if (want && (mode !== 'recording' || !alert || switchOffer)) return;
  if (!want) {
    if (!toastOpen) return;
    toastOpen = false;
    toastSeq++;
    document.body.classList.remove('is-toast');
    paintLabels();
    // A countdown taking the toast's place resizes for itself.
    if (!open && !switchOffer) call('set_recorder_size', { size: 'pill' });
    return;
  }
  if (toastOpen) return;
  toastOpen = true;
  setOpen(false);
  paintLabels();
  fillToast(alert);
  const seq = ++toastSeq;
  Promise.all([call('set_recorder_size', { size: 'prompt' }), fontsReady()]).then(() => {
    if (!toastOpen || seq !== toastSeq) return;
    document.body.classList.add('is-toast');
    markShown(currentAlert());
  });
}

// Keeps an open toast in step with the alert: gone closes it, a new one
// takes its place and counts as shown.
function paintToast() {
  if (!toastOpen) return;
  const alert = currentAlert();
  if (!alert || switchOffer) return void setToast(false);
  if (alert.id !== toastAlertId) {
    fillToast(alert);
    if (document.body.classList.contains('is-toast')) markShown(alert);
  }
}

function maybeOpenAlert() {
  if (mode !== 'recording' || switchOffer || toastOpen) return;
  const alert = currentAlert();
  if (!alert || alert.nudge === false) return;
  if (typeof alert.id !== 'number' || !alert.id || alertShownBefore(alert)) return;
  setToast(true);
}

// ---- the main window's reports -----------------------------------------

function onSync(p) {
  if (!p || typeof p !== 'object') return;
  const next = Object.assign({}, sync, p);
  next.alert = validAlert(next.alert);
  sync = next;
  if (typeof p.screenReading === 'boolean') screenReading = p.screenReading;
  if (mode === 'prompt' && p.startedAt) becomeRecording();
  // An alert takes the transcript's place.
  if (open && alertBlocksCards()) setOpen(false);
  paint();
  maybeOpenAlert();
}

// ---- countdown -----------------------------------------------------------

const COUNTDOWN_WORDS = {
  switch: { now: 'Switch now', keep: 'Keep recording here', label: 'Switch your notes to the next meeting?' },
  finish: { now: 'Finish now', keep: 'Keep recording', label: 'Still recording?' },
  ended: { now: 'Finish now', keep: 'Keep recording', label: 'Call ended' },
};

function countdownWords(o) {
  if (o.kind === 'finish') return o.ended ? COUNTDOWN_WORDS.ended : COUNTDOWN_WORDS.finish;
  return COUNTDOWN_WORDS.switch;
}

function countdownSub(o, now) {
  const n = Math.ceil((o.deadline - now) / 1000);
  if (o.kind === 'finish') {
    if (n > 0) return o.ended ? 'Finishing your notes in ' + n + 's' : 'Nothing said for 15 minutes · finishing your notes in ' + n + 's';
    return 'Finishing your notes…';
  }
  if (o.confirm) return 'Switch your notes only if you moved';
  return n > 0 ? 'Switching your notes in ' + n + 's' : 'Switching your notes…';
}

function paintSwitch() {
  if (!switchOffer) return;
  const words = countdownWords(switchOffer);
  const title = switchOffer.kind === 'finish' ? words.label : 'Moved to ' + (switchOffer.title || 'your next meeting') + '?';
  el('sw-title').textContent = title;
  el('sw').setAttribute('aria-label', words.label);
  el('sw-now').textContent = words.now;
  el('sw-keep').textContent = words.keep;
  el('sw-sub').textContent = countdownSub(switchOffer, Date.now());
}

function onSwitch(p) {
  const offer = p && typeof p === 'object' && typeof p.id === 'number' && p.id > 0 ? p : null;
  if (offer) {
    const kind = offer.kind === 'finish' ? 'finish' : 'switch';
    switchOffer = {
      id: offer.id,
      kind,
      ended: kind === 'finish' && offer.ended === true,
      title: typeof offer.title === 'string' ? offer.title.trim() : '',
      deadline: typeof offer.deadline === 'number' ? offer.deadline : 0,
      confirm: offer.confirm === true,
    };
    document.body.classList.add('is-switch');
    setToast(false);
    // Afresh at the prompt size, whatever was open.
    if (open) {
      open = false;
      document.body.classList.remove('is-open');
    }
    paint();
    setOpen(true);
    return;
  }
  if (!switchOffer) return;
  switchOffer = null;
  document.body.classList.remove('is-switch');
  setOpen(false);
  paint();
  maybeOpenAlert();
  if (hovered && !toastOpen) setOpen(true);
}

function answerSwitch(now) {
  if (!switchOffer) return;
  const event = switchOffer.kind === 'finish' ? (now ? 'call-end-now' : 'call-end-keep') : now ? 'call-switch-now' : 'call-switch-keep';
  send(event, { id: switchOffer.id, from: 'pill' });
}

// ---- prompt mode ---------------------------------------------------------

function clearPromptTimers() {
  clearTimeout(foldTimer);
  clearTimeout(giveUpTimer);
  foldTimer = giveUpTimer = null;
}

function paintQuestion() {
  if (recordAsk) {
    el('q-title').textContent = recordAsk.question;
    el('q-sub').textContent = typeof recordAsk.sub === 'string' ? recordAsk.sub : '';
    el('q-take').textContent = typeof recordAsk.take === 'string' && recordAsk.take.trim() ? recordAsk.take : 'Take notes';
    el('q-more').hidden = true;
    return;
  }
  el('q-title').textContent = callTitle();
  el('q-sub').textContent = 'Take notes on it with tolm?';
  el('q-take').textContent = 'Take notes';
  el('q-more').hidden = false;
  const mute = el('q-mute');
  const named = callApp && callApp.id && typeof callApp.name === 'string' && callApp.name.trim();
  mute.hidden = !named;
  if (named) mute.textContent = 'Don’t ask for ' + callApp.name.trim();
}

function ask(payload) {
  if (payload && typeof payload === 'object') {
    if (validAsk(payload)) {
      recordAsk = payload;
    } else {
      callApp = payload;
      recordAsk = null;
    }
  }
  mode = 'prompt';
  paintQuestion();
  paint();
  clearPromptTimers();
  foldTimer = setTimeout(() => {
    foldTimer = null;
    if (!hovered) setOpen(false);
  }, PROMPT_FOLD_MS);
  giveUpTimer = setTimeout(() => {
    giveUpTimer = null;
    call('set_recorder_indicator', { visible: false });
  }, PROMPT_GIVE_UP_MS);
  if (open) {
    open = false;
    document.body.classList.remove('is-open');
  }
  setOpen(true);
}

function becomeRecording() {
  clearPromptTimers();
  call('recorder_prompt_answered', {});
  setOpen(false);
  mode = 'recording';
  paint();
}

function takeNotes() {
  if (mode !== 'prompt') return;
  send('call-take-notes', recordAsk && recordAsk.key ? { ask: recordAsk.key } : {});
  becomeRecording();
  setTimeout(() => {
    if (!sync.startedAt) call('focus_main_window', {});
  }, START_WAIT_MS);
}

function answerAndClose(event, payload) {
  send(event, payload).then(() => call('set_recorder_indicator', { visible: false }));
}

// ---- stop, click and drag ------------------------------------------------

function stop() {
  // The main window coming forward closes this pill, so the event goes out
  // first. Both leave at once: the native side takes a page's messages in
  // the order they were sent and hands the event on as it arrives. Waiting
  // for the event's answer raced the main window's own stop, which can
  // close this pill first, and then nothing brought the main window forward.
  send('recorder-stop-requested', {});
  call('focus_main_window', {});
}

function markClick() {
  if (dragged) {
    dragged = false;
    return;
  }
  if (mode === 'recording' && currentAlert() && !switchOffer) {
    setToast(!toastOpen);
    return;
  }
  call('focus_main_window', {});
}

function startDrag() {
  const b = nativeBridge();
  if (b && b.window && typeof b.window.startDragging === 'function') {
    Promise.resolve(b.window.startDragging()).catch(() => {});
  }
}

function wireDrag() {
  const pill = el('pill');
  pill.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    if (e.target instanceof Element && e.target.closest('#record')) return;
    press = { x: e.screenX, y: e.screenY };
    dragged = false;
  });
  window.addEventListener('mousemove', (e) => {
    if (!press) return;
    if (Math.abs(e.screenX - press.x) > DRAG_SLOP_PX || Math.abs(e.screenY - press.y) > DRAG_SLOP_PX) {
      press = null;
      dragged = true;
      startDrag();
    }
  });
  window.addEventListener('mouseup', () => {
    press = null;
  });
  pill.addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('#record')) return;
    markClick();
  });
}

// ---- hover and focus -----------------------------------------------------

function wireHover() {
  el('pill').addEventListener('mouseenter', () => {
    hovered = true;
    setOpen(true);
  });
  for (const id of ['card', 'toast']) {
    el(id).addEventListener('mouseenter', () => {
      hovered = true;
      cancelClose();
    });
  }
  for (const id of ['pill', 'card', 'toast']) {
    el(id).addEventListener('mouseleave', () => {
      hovered = false;
      closeSoon();
    });
  }
  document.addEventListener('focusin', (e) => {
    if (!e.relatedTarget) setOpen(true);
  });
  document.addEventListener('focusout', (e) => {
    if (!e.relatedTarget) closeSoon();
  });
}

function onHover(p) {
  hovered = !!(p && typeof p === 'object' && p.inside);
  // The native watch has already waited before it reports the pointer out.
  if (hovered || switchOffer) setOpen(true);
  else setOpen(false);
}

function wireButtons() {
  el('tx-open').addEventListener('click', () => call('focus_main_window', {}));
  el('tx-stop').addEventListener('click', stop);
  el('toast-open').addEventListener('click', () => call('focus_main_window', {}));
  el('toast-mic').addEventListener('click', () => call('open_sound_input_settings', {}));
  el('toast-close').addEventListener('click', () => setToast(false));
  el('q-take').addEventListener('click', takeNotes);
  el('record').addEventListener('click', takeNotes);
  el('q-not-now').addEventListener('click', () => answerAndClose('call-not-now', {}));
  el('q-stop-detecting').addEventListener('click', () => answerAndClose('call-stop-detecting', {}));
  el('q-mute').addEventListener('click', () => answerAndClose('call-mute-app', { id: callApp ? callApp.id : null }));
  el('sw-now').addEventListener('click', () => answerSwitch(true));
  el('sw-keep').addEventListener('click', () => answerSwitch(false));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && toastOpen) setToast(false);
  });
}

// ---- start-up --------------------------------------------------------------

function listenAll() {
  const on = (event, handler) =>
    bridgeListen(event, (payload) => {
      try {
        handler(payload);
      } catch (err) {
        console.error(err);
      }
    });
  // These answer the main window's first report; recorder-ready waits for them.
  const needed = [
    on('recorder-sync', onSync),
    on('capture-shared-screen', (p) => {
      screenReading = !!(p && typeof p === 'object' && p.reading);
      paint();
    }),
    on('capture-state', onCaptureState),
    on('capture-partial', onFinal),
    on('capture-partial-delta', onDelta),
    on('capture-partial-retired', onRetired),
    on('recorder-transcript', onTranscript),
    on('recorder-switch', onSwitch),
  ];
  on('recorder-hover', onHover);
  on('recorder-prompt', (p) => {
    if (mode === 'prompt') ask(p);
  });
  on('capture-level', onLevel);
  return Promise.all(needed.map((w) => Promise.resolve(w).catch(() => null)));
}

function startPill() {
  document.body.classList.add('is-quiet');
  fontsReady();
  applyTheme();
  window.addEventListener('storage', (e) => {
    if (e.key === 'tolm.theme') applyTheme();
  });
  if (typeof window.matchMedia === 'function') {
    const mq = window.matchMedia('(prefers-color-scheme: light)');
    if (mq && typeof mq.addEventListener === 'function') mq.addEventListener('change', applyTheme);
  }
  call('app_platform', {}).then((platform) => {
    if (typeof platform !== 'string' || !platform) return;
    document.documentElement.setAttribute('data-platform', platform);
    if (window.TolmPlatformCopy) window.TolmPlatformCopy.install(platform, document);
  });
  wireDrag();
  wireHover();
  wireButtons();
  renderLines();
  paint();
  const ready = listenAll().then(() => send('recorder-ready', {}));
  if (mode === 'prompt') ask();
  setInterval(paint, 1000);
  return ready;
}

document.addEventListener('DOMContentLoaded', () => {
  startPill();
});
