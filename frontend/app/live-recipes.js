'use strict';
// Live recipes: while the capture sheet records, a panel under the live
// transcript answers questions about the call so far. For a capture into a
// meeting, the final lines go to the service's short-lived live buffer every
// 10 s once the member has opted in; a standalone capture sends what it holds
// only with a question. Every answer carries the generation it was asked
// under, so nothing lands after the capture stopped or the member changed.

const LIVE_FLUSH_MS = 10 * 1000;
const LIVE_POLL_MS = 15 * 1000;
const LIVE_BATCH_MAX = 200;
const LIVE_QUEUE_MAX = 1500;
const LIVE_HELD_CHARS = 200000;
const LIVE_CHIPS_MAX = 5;
const LIVE_SUGGEST_KEY = 'suggest_question';
const LIVE_ASK_HISTORY = 4;
const LIVE_AWAY_MS = 2 * 60 * 1000;
const LIVE_ASK_CONSENT =
  'Your first question turns on live answers for the meetings you record: tolm reads the live transcript and answers only you. Nothing is saved unless you Keep it. You can turn this off in Recipes.';
const LIVE_ASK_STANDALONE_NOTE = 'tolm reads what this capture has heard only when you ask. Nothing is saved.';
const LIVE_CHECK_MARKS = {
  covered: ['✓', 'Covered'],
  partial: ['◐', 'Came up, not settled'],
  open: ['○', 'Not yet'],
};

let liveRecipesGen = 0;
let liveRecipesKnown = null;
let liveOptInSeq = 0;
let liveRecipesWired = false;
let liveRecipes = blankLiveRecipes();

function blankLiveRecipes() {
  return {
    meetingId: null,
    standalone: false,
    state: null,
    held: [],
    heldChars: 0,
    batch: [],
    sentUpTo: 0,
    blocked: false,
    flushing: false,
    flushPromise: null,
    busy: false,
    note: '',
    error: '',
    kept: new Set(),
    showAll: false,
    awaySince: 0,
    awayMinutes: 0,
    optInGen: 0,
    dismissed: null,
    flushTimer: null,
    pollTimer: null,
  };
}

function liveRunning() {
  return liveRecipes.meetingId !== null || liveRecipes.standalone;
}

function liveOn(st) {
  return !!(st && st.enabled && st.opted_in);
}

function liveStr(v) {
  return typeof v === 'string' ? v : '';
}

function normaliseLiveState(body) {
  const b = body && typeof body === 'object' ? body : {};
  const recipes = (Array.isArray(b.recipes) ? b.recipes : []).filter((r) => r && typeof r.key === 'string' && r.key.trim() && typeof r.name === 'string' && r.name.trim());
  const turns = (Array.isArray(b.turns) ? b.turns : []).filter((t) => t && typeof t === 'object' && t.id !== undefined && t.id !== null && t.id !== '');
  return { enabled: b.enabled === true, opted_in: b.opted_in === true, live: b.live === true, recipes, turns };
}

function liveSpeakerName(speaker) {
  const s = liveStr(speaker);
  if (s === 'me') return (typeof meMemberName === 'string' && meMemberName.trim()) || 'You';
  if (s === 'them') return 'Them';
  if (s.startsWith('them:')) return s.slice(5).trim() || 'Them';
  return s;
}

function liveKnowState(st) {
  liveRecipesKnown = { enabled: !!st.enabled, optedIn: !!st.opted_in };
}

// ---- starting and stopping ----

function liveSchedule(kind, ms, fn) {
  const lr = liveRecipes;
  const gen = liveRecipesGen;
  lr[kind] = setTimeout(() => {
    if (gen !== liveRecipesGen || lr !== liveRecipes) return;
    lr[kind] = null;
    fn();
  }, ms);
}

function liveArmFlush() {
  liveSchedule('flushTimer', LIVE_FLUSH_MS, () => {
    liveRecipesFlush();
    liveArmFlush();
  });
}

function liveArmPoll() {
  liveSchedule('pollTimer', LIVE_POLL_MS, () => {
    const lr = liveRecipes;
    if (lr.standalone) {
      if (lr.state) return;
      liveFetchState();
      return liveArmPoll();
    }
    if (!lr.state || livePanelVisible()) liveFetchState();
    liveArmPoll();
  });
}

function liveRecipesStart(meetingId) {
  if (meetingId === null || meetingId === undefined || meetingId === '' || !getToken()) return;
  if (liveRecipes.meetingId === String(meetingId)) return;
  liveRecipesStop();
  liveRecipes.meetingId = String(meetingId);
  liveArmFlush();
  liveArmPoll();
  liveFetchState();
}

function liveRecipesStartStandalone() {
  if (!getToken()) return;
  liveRecipesStop();
  liveRecipes.standalone = true;
  liveArmPoll();
  liveFetchState();
}

function liveRecipesStop() {
  liveRecipesGen += 1;
  const lr = liveRecipes;
  if (lr.flushTimer) clearTimeout(lr.flushTimer);
  if (lr.pollTimer) clearTimeout(lr.pollTimer);
  liveRecipes = blankLiveRecipes();
  const panel = document.getElementById('live-recipes');
  if (panel) {
    panel.innerHTML = '';
    panel.hidden = true;
  }
  const form = document.getElementById('cs-ask');
  if (form) form.hidden = true;
}

// The member's switch as last read belongs to that member only.
function forgetLiveRecipesKnown() {
  liveRecipesKnown = null;
}

// ---- the lines a capture hears ----

function liveRecipesNoteFinal(speaker, text) {
  const lr = liveRecipes;
  if (!liveRunning() || typeof editorRecording === 'undefined' || !editorRecording) return;
  if (lr.state && !lr.state.enabled) return;
  const clean = liveStr(text).trim();
  if (!clean) return;
  const line = { speaker: liveSpeakerName(speaker).slice(0, 80), text: clean.slice(0, 2000), at: Date.now() };
  lr.held.push(line);
  lr.heldChars += line.text.length;
  // Trimmed in place: a long call sits at the caps, and a copy per line
  // would make every line cost as much as the whole queue.
  let drop = 0;
  let chars = lr.heldChars;
  while (lr.held.length - drop > 1 && (lr.held.length - drop > LIVE_QUEUE_MAX || chars > LIVE_HELD_CHARS)) chars -= lr.held[drop++].text.length;
  if (drop) {
    lr.held.splice(0, drop);
    lr.heldChars = chars;
  }
  if (lr.standalone || lr.blocked) return;
  if (lr.state && !liveOn(lr.state)) return;
  lr.batch.push(line);
  if (lr.batch.length > LIVE_QUEUE_MAX) lr.batch.splice(0, lr.batch.length - LIVE_QUEUE_MAX);
}

function liveRecipesFlush() {
  const lr = liveRecipes;
  if (lr.flushing) return lr.flushPromise;
  if (!lr.meetingId || !lr.batch.length) return Promise.resolve('idle');
  if (typeof editorRecording === 'undefined' || !editorRecording || lr.blocked || (lr.state && !liveOn(lr.state))) {
    lr.batch = [];
    return Promise.resolve('dropped');
  }
  if (!lr.state) return Promise.resolve('idle');
  const lines = lr.batch.splice(0, LIVE_BATCH_MAX);
  const gen = liveRecipesGen;
  lr.flushing = true;
  lr.flushPromise = (async () => {
    let res = null;
    try {
      res = await apiCall('POST', ['meetings', lr.meetingId, 'live'], { utterances: lines });
    } catch (_) {
      res = null;
    }
    lr.flushing = false;
    lr.flushPromise = null;
    if (gen !== liveRecipesGen || lr !== liveRecipes) return 'gone';
    const st = res ? res.status : 0;
    if (st >= 200 && st < 300) {
      const newest = lines.reduce((n, l) => Math.max(n, l.at), 0);
      if (newest > lr.sentUpTo) lr.sentUpTo = newest;
      return 'sent';
    }
    if (st === 403) {
      lr.blocked = true;
      lr.batch = [];
      liveFetchState();
      return 'dropped';
    }
    if (st >= 400 && st < 500) return 'dropped';
    lr.batch = lines.concat(lr.batch).slice(-LIVE_QUEUE_MAX);
    return 'kept';
  })();
  return lr.flushPromise;
}

async function liveFlushAll() {
  const lr = liveRecipes;
  const gen = liveRecipesGen;
  if (lr.flushing) await lr.flushPromise;
  for (let i = 0; i < Math.ceil(LIVE_QUEUE_MAX / LIVE_BATCH_MAX) + 1; i++) {
    if (gen !== liveRecipesGen || !lr.batch.length) return;
    if ((await liveRecipesFlush()) !== 'sent') return;
  }
}

async function liveFetchState() {
  const lr = liveRecipes;
  if (!liveRunning()) return;
  const gen = liveRecipesGen;
  const optIn = lr.optInGen;
  let res = null;
  let body = {};
  try {
    res = await apiCall('GET', lr.standalone ? ['live', 'ask'] : ['meetings', lr.meetingId, 'live', 'recipes']);
    body = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (gen !== liveRecipesGen || lr !== liveRecipes || optIn !== lr.optInGen) return;
  if (!res || res.status >= 500 || res.status < 200) return;
  const st = normaliseLiveState(res.ok ? body : {});
  const old = lr.state;
  if (lr.standalone) {
    st.live = true;
    st.turns = old ? old.turns : [];
  }
  if (lr.blocked && liveOn(st) && !liveOn(old)) lr.blocked = false;
  lr.state = st;
  liveKnowState(st);
  if (!lr.standalone && !liveOn(st)) lr.batch = [];
  if (!st.enabled) {
    lr.held = [];
    lr.heldChars = 0;
  }
  paintLiveRecipes();
}

// ---- asking, recipes and keeping ----

async function livePost(segments, body, ms) {
  let res;
  try {
    res = await apiCall('POST', segments, body, undefined, ms);
  } catch (_) {
    return { ok: false, status: 0, error: recipeErrorText(0, {}) };
  }
  let data = null;
  try {
    data = await res.json();
  } catch (_) {
    data = null;
  }
  if (res.ok && data && typeof data === 'object') return { ok: true, status: res.status, data };
  return { ok: false, status: res.status, data: data && typeof data === 'object' ? data : {}, error: recipeErrorText(res.ok ? 500 : res.status, data || {}) };
}

function liveTimezoneBody(body) {
  const tz = typeof localTimezone === 'function' ? localTimezone() : '';
  if (tz) body.timezone = tz;
  return body;
}

function liveAnswerText(turn) {
  const out = turn && turn.output && typeof turn.output === 'object' ? turn.output : {};
  const lines = [liveStr(out.body_markdown).trim()];
  for (const it of Array.isArray(out.items) ? out.items : []) if (it && liveStr(it.text).trim()) lines.push('- ' + liveStr(it.text).trim());
  return lines.filter(Boolean).join('\n').slice(0, 4000);
}

function liveAddTurn(turn) {
  const st = liveRecipes.state;
  if (!st || !turn || typeof turn !== 'object' || turn.id === undefined || turn.id === null) return;
  if (!st.turns.some((t) => String(t.id) === String(turn.id))) st.turns.push(turn);
}

async function liveRecipesAsk(question) {
  const lr = liveRecipes;
  const q = liveStr(question).trim().slice(0, 1000);
  if (!q || !lr.state || !lr.state.enabled || lr.busy) return;
  const gen = liveRecipesGen;
  lr.busy = true;
  lr.error = '';
  lr.note = '';
  lr.awayMinutes = 0;
  lr.dismissed = null;
  paintLiveRecipes();
  if (!lr.standalone && !lr.state.opted_in) {
    lr.optInGen += 1;
    const on = await livePost(['recipes', 'live', 'opt-in'], { on: true });
    if (gen !== liveRecipesGen) return;
    if (!on.ok || typeof on.data.opted_in !== 'boolean') {
      lr.busy = false;
      lr.error = liveStr(on.data && on.data.message).trim() || 'Couldn’t turn that on just now. Try again in a moment.';
      paintLiveRecipes();
      return false;
    }
    lr.optInGen += 1;
    lr.state.opted_in = true;
    lr.blocked = false;
    liveKnowState(lr.state);
    lr.batch = lr.held.filter((l) => l.at > lr.sentUpTo).slice(-LIVE_QUEUE_MAX);
  }
  let out;
  if (lr.standalone) {
    const turns = lr.state.turns
      .map((t) => ({ question: liveStr(t.question || t.recipe_name).slice(0, 1000), answer: liveAnswerText(t) }))
      .filter((p) => p.question && p.answer)
      .slice(-LIVE_ASK_HISTORY);
    out = await livePost(['live', 'ask'], liveTimezoneBody({ question: q, lines: lr.held.map((l) => ({ speaker: l.speaker, text: l.text, at: l.at })), turns }), API_AI_TIMEOUT_MS);
  } else {
    await liveFlushAll();
    if (gen !== liveRecipesGen) return;
    out = await livePost(['meetings', lr.meetingId, 'live', 'ask'], liveTimezoneBody({ question: q }), API_AI_TIMEOUT_MS);
  }
  if (gen !== liveRecipesGen) return;
  lr.busy = false;
  if (!out.ok) lr.error = out.status === 429 ? 'That’s a lot of questions in a row. Try again in a little while.' : out.error;
  else liveAddTurn(out.data.turn);
  paintLiveRecipes();
  if (out.ok && !lr.standalone) liveFetchState();
  return out.ok;
}

async function liveRun(segments, body, opts) {
  const lr = liveRecipes;
  if (lr.standalone || !lr.meetingId || lr.busy) return;
  const o = opts || {};
  const gen = liveRecipesGen;
  lr.error = '';
  lr.note = '';
  if (!o.keep) lr.busy = true;
  paintLiveRecipes();
  // A recipe run is written by the service's AI; a keep only files a turn.
  const out = await livePost(segments, body, o.keep ? undefined : API_AI_TIMEOUT_MS);
  if (gen !== liveRecipesGen) return;
  lr.busy = false;
  if (!out.ok) lr.error = out.error;
  else if (o.keep) {
    lr.kept.add(String(body.turn_id));
    lr.note = body.to_chat ? 'Kept, and added to this meeting’s Ask anything.' : 'Kept. You’ll find it in Recipe history.';
  } else liveAddTurn(out.data.turn);
  paintLiveRecipes();
  if (out.ok) liveFetchState();
}

function liveRunRecipe(key, input) {
  const lr = liveRecipes;
  const body = liveTimezoneBody({ recipe: key });
  const words = liveStr(input).trim().slice(0, 300);
  if (words) body.input = words;
  return liveRun(['meetings', lr.meetingId, 'live', 'recipes', 'run'], body);
}

async function liveRecipesSetOptIn(on) {
  const seq = ++liveOptInSeq;
  const member = waitToken();
  const lr = liveRecipes;
  const gen = liveRecipesGen;
  const running = liveRunning();
  if (running) {
    lr.busy = true;
    paintLiveRecipes();
  }
  const out = await livePost(['recipes', 'live', 'opt-in'], { on: !!on });
  // The switch it answers for, and any word about it, belong to the member who left.
  if (seq !== liveOptInSeq || !member.sameMember()) return;
  if (out.ok && typeof out.data.opted_in === 'boolean') liveRecipesKnown = { enabled: liveRecipesKnown ? liveRecipesKnown.enabled : true, optedIn: out.data.opted_in };
  if (running && gen === liveRecipesGen && lr === liveRecipes) {
    lr.busy = false;
    if (!out.ok) lr.error = out.error;
    else if (lr.state) {
      lr.optInGen += 1;
      lr.state.opted_in = out.data.opted_in === true;
      if (lr.state.opted_in) lr.blocked = false;
      else lr.batch = [];
    }
    paintLiveRecipes();
    if (out.ok) liveFetchState();
  } else if (!out.ok) notifyError(out.error);
  if (typeof currentView !== 'undefined' && currentView === 'recipes') renderRecipesView();
}

// ---- painting ----

function livePanelVisible() {
  const panel = document.getElementById('live-recipes');
  return !!panel && !panel.hidden && panel.getClientRects().length > 0;
}

function liveQuoteTime(at) {
  const t = Date.parse(liveStr(at));
  return Number.isNaN(t) ? '' : clockLabel(t);
}

function liveTurnHtml(turn) {
  const lr = liveRecipes;
  const out = turn.output && typeof turn.output === 'object' ? turn.output : {};
  const title = liveStr(turn.question) || liveStr(turn.recipe_name) || 'Recipe';
  const items = (Array.isArray(out.items) ? out.items : []).filter((i) => i && liveStr(i.text).trim());
  let body = liveStr(out.body_markdown) ? '<div class="lr-md" data-verbatim>' + miniMarkdown(out.body_markdown) + '</div>' : '';
  if (items.length && out.output === 'coverage') {
    body +=
      '<ul class="lr-check">' +
      items
        .map((i) => {
          const status = Object.prototype.hasOwnProperty.call(LIVE_CHECK_MARKS, i.status) ? i.status : 'open';
          const [mark, label] = LIVE_CHECK_MARKS[status];
          return (
            '<li class="lr-item lr-' + status + '"><span class="lr-mark" role="img" aria-label="' + label + '">' + mark + '</span>' + verb(i.text, 'lr-item-text') +
            (status === 'covered' ? '' : '<button type="button" class="gpill lr-suggest" data-live-suggest="' + escapeHtml(i.text) + '">Suggest a question</button>') + '</li>'
          );
        })
        .join('') + '</ul>';
  } else if (items.length) body += '<ul class="lr-items">' + items.map((i) => '<li>' + verb(i.text) + '</li>').join('') + '</ul>';
  const quotes = (Array.isArray(out.quotes) ? out.quotes : []).filter((q) => q && liveStr(q.text).trim());
  if (quotes.length) {
    body += quotes
      .map((q, n) => {
        const head = [liveStr(q.speaker), liveQuoteTime(q.at)].filter(Boolean).join(' · ');
        return '<button type="button" class="lr-quote" data-live-quote="' + n + '" title="Show this in the transcript"><span class="lr-quote-who" data-verbatim>' + escapeHtml(head) + '</span><span class="lr-quote-words" data-verbatim>“' + escapeHtml(q.text) + '”</span></button>';
      })
      .join('');
  }
  let acts = '';
  if (!lr.standalone) {
    acts = lr.kept.has(String(turn.id))
      ? '<div class="lr-acts"><span class="lr-kept">Kept</span></div>'
      : '<div class="lr-acts"><button type="button" class="gpill" data-live-keep>Keep</button><button type="button" class="gpill" data-live-keep-chat>Keep in chat</button></div>';
  }
  return (
    '<div class="lr-card" data-turn="' + escapeHtml(String(turn.id)) + '"><div class="lr-head"><span class="lr-q" data-verbatim>' + escapeHtml(title) + '</span><span class="lr-only">Only you see this</span>' +
    '<button type="button" class="icon-btn lr-close" data-live-dismiss aria-label="Dismiss">×</button></div>' + body + acts + '</div>'
  );
}

function liveNewestTurn() {
  const st = liveRecipes.state;
  const t = st && st.turns.length ? st.turns[st.turns.length - 1] : null;
  return t && String(t.id) !== String(liveRecipes.dismissed) ? t : null;
}

function paintLiveRecipes() {
  const lr = liveRecipes;
  const panel = document.getElementById('live-recipes');
  const form = document.getElementById('cs-ask');
  const st = lr.state;
  if (!panel) return;
  if (!liveRunning() || !st || !st.enabled) {
    panel.innerHTML = '';
    panel.hidden = true;
    if (form) form.hidden = true;
    return;
  }
  const field = panel.querySelector('.lr-input');
  const typed = field ? field.value : '';
  const focused = !!field && document.activeElement === field;
  let status = '';
  if (lr.busy) status = '<p class="lr-status" role="status">Listening back…</p>';
  else if (lr.error) status = '<p class="lr-status lr-error" role="alert" data-verbatim>' + escapeHtml(lr.error) + '</p>';
  else if (lr.note) status = '<p class="lr-status" role="status">' + escapeHtml(lr.note) + '</p>';
  let html;
  if (!st.live) html = '<p class="lr-off">This meeting isn’t on right now. You can ask about it while it is.</p>' + status;
  else {
    html = status;
    if (!lr.standalone && !st.opted_in) html += '<p class="lr-consent">' + escapeHtml(LIVE_ASK_CONSENT) + '</p>';
    const turn = liveNewestTurn();
    if (turn) html += liveTurnHtml(turn);
    if (!lr.standalone && st.opted_in && st.recipes.length) {
      const ordered = orderRecipes(st.recipes);
      const shown = lr.showAll ? ordered : ordered.slice(0, LIVE_CHIPS_MAX);
      const hint = shown.find((r) => liveStr(r.input_label).trim());
      html +=
        '<div class="lr-recipes" role="group" aria-label="Live recipes">' +
        (hint ? '<input class="field lr-input" maxlength="300" placeholder="' + escapeHtml(hint.input_label.trim() + ' (optional)') + '" aria-label="' + escapeHtml(hint.input_label.trim() + ' (optional)') + '">' : '') +
        '<div class="lr-chips">' +
        shown.map((r) => '<button type="button" class="gpill lr-chip" data-live-recipe="' + escapeHtml(r.key) + '"' + (liveStr(r.description) ? ' title="' + escapeHtml(r.description) + '"' : '') + (lr.busy ? ' disabled' : '') + '>' + verb(r.name) + '</button>').join('') +
        (ordered.length > LIVE_CHIPS_MAX ? '<button type="button" class="gpill lr-more" data-live-more>' + (lr.showAll ? 'Fewer' : 'More (' + (ordered.length - LIVE_CHIPS_MAX) + ')') + '</button>' : '') +
        '</div></div>';
    }
  }
  panel.innerHTML = html;
  panel.hidden = !html;
  const again = panel.querySelector('.lr-input');
  if (again) {
    again.value = typed;
    if (focused) again.focus();
  }
  if (form) {
    form.hidden = !(st.enabled && st.live);
    const input = form.querySelector('input');
    const send = form.querySelector('button[type="submit"]');
    if (input) {
      const tip = lr.standalone ? LIVE_ASK_STANDALONE_NOTE : !st.opted_in ? LIVE_ASK_CONSENT : '';
      if (tip) input.title = tip;
      else input.removeAttribute('title');
    }
    if (send) send.disabled = lr.busy;
  }
}

// ---- quotes in the transcript ----

function liveQuoteKey(text) {
  return liveStr(text)
    .toLowerCase()
    .replace(/[“”"]/g, '')
    .replace(/[‘’]/g, "'")
    .replace(/…|\.\.\./g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/^[\s.,;:!?']+|[\s.,;:!?']+$/g, '');
}

function liveShowQuote(text) {
  const key = liveQuoteKey(text);
  const box = document.getElementById('live-transcript');
  if (!key || !box) return;
  const lines = Array.from(box.querySelectorAll('.lt-line'));
  const candidates = lines.length ? lines.map((el) => [el, el.dataset.text || el.textContent]) : Array.from(box.querySelectorAll('.cs-text'), (el) => [el.closest('[data-speaker]') || el, el.textContent]);
  const hit = candidates.find(([, words]) => liveQuoteKey(words).includes(key));
  if (!hit) {
    liveRecipes.note = 'That line has scrolled out of the live view.';
    liveRecipes.error = '';
    return paintLiveRecipes();
  }
  const el = hit[0];
  const still = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  if (typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'center', behavior: still ? 'auto' : 'smooth' });
  el.classList.add('lt-flash');
  setTimeout(() => el.classList.remove('lt-flash'), 1600);
}

// ---- wiring ----

function onLiveRecipesClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  const lr = liveRecipes;
  if (!t || !lr.state) return;
  const turn = liveNewestTurn();
  if (t.closest('[data-live-dismiss]')) {
    if (turn) lr.dismissed = String(turn.id);
    return paintLiveRecipes();
  }
  if (t.closest('[data-live-more]')) {
    lr.showAll = !lr.showAll;
    return paintLiveRecipes();
  }
  const quote = t.closest('[data-live-quote]');
  if (quote && turn) {
    const q = (turn.output && Array.isArray(turn.output.quotes) ? turn.output.quotes.filter((x) => x && liveStr(x.text).trim()) : [])[Number(quote.getAttribute('data-live-quote'))];
    return q ? liveShowQuote(q.text) : undefined;
  }
  const chip = t.closest('[data-live-recipe]');
  if (chip && !chip.disabled) {
    const key = chip.getAttribute('data-live-recipe');
    const recipe = lr.state.recipes.find((r) => r.key === key);
    const field = document.querySelector('#live-recipes .lr-input');
    let input = '';
    if (recipe && liveStr(recipe.input_label).trim() && field) {
      input = field.value;
      field.value = '';
    }
    return liveRunRecipe(key, input);
  }
  const suggest = t.closest('[data-live-suggest]');
  if (suggest) return liveRunRecipe(LIVE_SUGGEST_KEY, suggest.getAttribute('data-live-suggest'));
  if (turn && t.closest('[data-live-keep], [data-live-keep-chat]')) {
    const body = { turn_id: turn.id };
    if (t.closest('[data-live-keep-chat]')) body.to_chat = true;
    return liveRun(['meetings', lr.meetingId, 'live', 'recipes', 'keep'], body, { keep: true });
  }
}

function wireLiveRecipes() {
  if (liveRecipesWired) return;
  liveRecipesWired = true;
  const panel = document.getElementById('live-recipes');
  if (panel) {
    panel.hidden = true;
    panel.addEventListener('click', onLiveRecipesClick);
  }
  const form = document.getElementById('cs-ask');
  if (form && form.tagName === 'FORM') {
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const lr = liveRecipes;
      if (lr.busy) return;
      const input = form.querySelector('input');
      let q = input ? input.value.trim() : '';
      if (!q) q = lr.awayMinutes ? 'Catch me up on the last ' + lr.awayMinutes + ' minutes.' : 'What did I miss?';
      const typed = input ? input.value : '';
      if (input) input.value = '';
      // A question that failed goes back in the box, unless the member
      // has typed another meanwhile; an ask dropped by a stop never does.
      liveRecipesAsk(q).then((ok) => {
        if (ok === false && typed.trim() && input && !input.value && lr === liveRecipes) input.value = typed;
      });
    });
  }
  window.addEventListener('blur', () => {
    const lr = liveRecipes;
    if (liveRunning() && typeof editorRecording !== 'undefined' && editorRecording && !lr.awaySince) lr.awaySince = Date.now();
  });
  window.addEventListener('focus', () => {
    const lr = liveRecipes;
    if (!lr.awaySince) return;
    const away = Date.now() - lr.awaySince;
    lr.awaySince = 0;
    if (away >= LIVE_AWAY_MS && liveRunning()) {
      lr.awayMinutes = Math.min(60, Math.ceil(away / 60000));
      paintLiveRecipes();
    }
  });
}

wireLiveRecipes();
