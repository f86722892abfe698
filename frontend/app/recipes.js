'use strict';
// The recipe machinery every ask box shares: a per-member cache of the
// service's recipe lists, their order and the "/" matching rule, the "/"
// picker, the slots a page leaves for recipes, running a recipe, drawing
// and following up a run, and forgetting all of it at sign-out. A failed
// read is not "switched off": slots read it as no recipes and retry after
// 30 s, but the Library's Recipes tab and view change only when the
// service itself answers that recipes are off.

const RECIPES_TTL_MS = 5 * 60 * 1000;
const RECIPES_RETRY_MS = 30 * 1000;
const RECIPE_SLASH = /^\/[^\n/]{0,60}$/;
const RECIPE_PICKER_MAX = 8;
const RECIPE_CHIPS_MAX = 4;
const RECIPES_OFF = Object.freeze({ enabled: false, mayAuthor: false, recipes: [], moment: '', pack: null, failed: false });

let recipesCache = new Map();
let recipesGen = 0;

function choicesOf(obj) {
  if (!obj || typeof obj !== 'object' || Array.isArray(obj)) return [];
  return Object.entries(obj).filter(([v, l]) => v && typeof l === 'string' && l).map(([value, label]) => ({ value, label }));
}

function normaliseRecipes(body) {
  if (!body || typeof body !== 'object' || body.enabled !== true) return Object.assign({}, RECIPES_OFF, { answered: true });
  const pack = body.pack && typeof body.pack === 'object' && body.pack.choices && typeof body.pack.choices === 'object'
    ? { current: typeof body.pack.current === 'string' ? body.pack.current : 'general', choices: choicesOf(body.pack.choices), suggestCustomer: !!body.pack.suggest_customer }
    : null;
  return {
    enabled: true,
    answered: true,
    failed: false,
    mayAuthor: body.may_author === true,
    recipes: (Array.isArray(body.recipes) ? body.recipes : []).filter((r) => r && typeof r.key === 'string' && r.key && typeof r.name === 'string' && r.name),
    moment: typeof body.moment === 'string' ? body.moment : '',
    pack,
    reviewsMemberRecipes: body.reviews_member_recipes === true,
    authorableMoments: choicesOf(body.authorable_moments),
    authorableOutputs: choicesOf(body.authorable_outputs),
    authorablePacks: choicesOf(body.authorable_packs),
  };
}

function recipeMeetingKey(id) {
  return 'meeting:' + id;
}

function recipeQuery(key) {
  if (!key) return undefined;
  if (key.startsWith('meeting:')) return { meeting_id: key.slice(8) };
  return { moment: key };
}

// Never fails: signed out, offline or an older service read as no recipes.
// A failure is marked so the tab and the view can tell it from "off".
function loadRecipesPayload(key) {
  const k = key || '';
  const token = getToken();
  if (!token) return Promise.resolve(RECIPES_OFF);
  const held = recipesCache.get(k);
  if (held && held.token === token) {
    if (held.promise) return held.promise;
    if (Date.now() - held.at < RECIPES_TTL_MS) return Promise.resolve(held.payload);
  }
  const gen = recipesGen;
  const promise = (async () => {
    let payload;
    try {
      const res = await apiCall('GET', ['recipes'], undefined, recipeQuery(k));
      payload = res.ok ? normaliseRecipes(await readJson(res)) : Object.assign({}, RECIPES_OFF, { failed: true });
    } catch (_) {
      payload = Object.assign({}, RECIPES_OFF, { failed: true });
    }
    if (gen !== recipesGen || getToken() !== token) return RECIPES_OFF;
    recipesCache.set(k, { at: payload.failed ? Date.now() - RECIPES_TTL_MS + RECIPES_RETRY_MS : Date.now(), token, payload });
    return payload;
  })();
  recipesCache.set(k, { token, promise });
  return promise;
}

async function loadRecipes(key) {
  return (await loadRecipesPayload(key)).recipes;
}

function cachedRecipes(key) {
  const held = recipesCache.get(key || '');
  if (!held || held.promise || held.token !== getToken() || Date.now() - held.at >= RECIPES_TTL_MS) return null;
  return held.payload.recipes;
}

function orderRecipes(list) {
  const all = Array.isArray(list) ? list : [];
  return all.filter((r) => r.featured).concat(all.filter((r) => !r.featured));
}

function recipeMatches(list, text) {
  if (!RECIPE_SLASH.test(String(text || ''))) return [];
  const q = String(text).slice(1).trim().toLowerCase();
  const ordered = orderRecipes(list);
  if (!q) return ordered.slice(0, RECIPE_PICKER_MAX);
  const name = (r) => r.name.toLowerCase();
  const starts = ordered.filter((r) => name(r).startsWith(q));
  const inside = ordered.filter((r) => !name(r).startsWith(q) && name(r).includes(q));
  const described = ordered.filter((r) => !name(r).includes(q) && typeof r.description === 'string' && r.description.toLowerCase().includes(q));
  return starts.concat(inside, described).slice(0, RECIPE_PICKER_MAX);
}

async function refreshRecipeSurfaces() {
  const token = getToken();
  if (!token) return;
  callIf('restoreAskOpen');
  const payload = await loadRecipesPayload('across');
  if (getToken() !== token) return;
  const tab = document.getElementById('nav-recipes');
  // Only the service's own answer moves the tab: a failed read leaves it.
  if (payload.failed) return;
  if (tab) tab.hidden = !payload.enabled;
  fillRecipeSlots();
  if (typeof currentView !== 'undefined' && currentView === 'recipes') {
    if (payload.enabled) callIf('renderRecipesView');
    else switchView('home');
  }
}

function recipesChanged() {
  recipesCache = new Map();
  callIf('renderRecipesView');
  fillRecipeSlots();
}


// ---- requests and runs ----

function recipeErrorText(status, body) {
  const msg = body && typeof body.message === 'string' ? body.message.trim() : '';
  if (msg) return msg;
  if (status === 429) return 'That is a lot of recipes in a row. Try again in a little while.';
  if (!status) return 'You’re offline. Reconnect to run a recipe.';
  return 'Couldn’t run that just now. Try again in a moment.';
}

// One recipe call through the path builder: {run}, {ok} for a DELETE, else
// {error} in the member's words.
async function recipeRequest(segments, body, method) {
  const m = method || 'POST';
  let res;
  try {
    res = await apiCall(m, segments, body, undefined, m === 'POST' ? API_AI_TIMEOUT_MS : undefined);
  } catch (_) {
    return { error: recipeErrorText(0, {}) };
  }
  const data = await readJson(res);
  if (res.ok && m === 'DELETE') return { ok: true };
  if (res.ok && data.run && typeof data.run === 'object') return { run: data.run };
  return { error: recipeErrorText(res.ok ? 500 : res.status, data) };
}

function runRecipe(key, target) {
  const t = target || {};
  const body = { recipe: key };
  ['meeting_id', 'folder_id', 'series_id'].forEach((k) => {
    if (t[k] !== undefined && t[k] !== null && t[k] !== '') body[k] = t[k];
  });
  const tz = localTimezone();
  if (tz) body.timezone = tz;
  return recipeRequest(['recipes', 'run'], body);
}

function recipeRunBodyHtml(run) {
  let html = '';
  if (typeof run.email_subject === 'string' && run.email_subject) html += '<p class="rcp-subject"><span class="rcp-subject-k">Subject: </span>' + escapeHtml(run.email_subject) + '</p>';
  const body = typeof run.body_markdown === 'string' && run.body_markdown.trim() ? run.body_markdown : typeof run.text === 'string' ? run.text : '';
  if (body.trim()) html += '<div class="rcp-out">' + miniMarkdown(body) + '</div>';
  else {
    const items = (Array.isArray(run.items) ? run.items : []).filter((it) => it && typeof it.text === 'string' && it.text.trim());
    if (items.length) {
      html += '<ul class="rcp-items">' + items.map((it) => '<li>' + escapeHtml(it.text) + (it.owner ? ' <span class="rcp-owner">' + escapeHtml(typeof it.owner === 'string' ? it.owner : personName(it.owner)) + '</span>' : '') + '</li>').join('') + '</ul>';
    }
  }
  return html;
}

function recipeTurnsHtml(turns) {
  return (Array.isArray(turns) ? turns : [])
    .filter((t) => t && typeof t.content === 'string')
    .map((t) => (t.role === 'assistant' ? '<div class="rcp-turn-a">' + miniMarkdown(t.content) + '</div>' : '<div class="rcp-turn-q">' + escapeHtml(t.content) + '</div>'))
    .join('');
}

function recipeRunHtml(run, box, opts) {
  const o = Object.assign({ close: true, extra: '', follow: true }, opts || {});
  const r = run && typeof run === 'object' ? run : {};
  const id = r.id !== undefined && r.id !== null ? String(r.id) : '';
  const name = r.recipe_name || 'Recipe';
  let html = '<div class="rcp-run" data-verbatim' + (id ? ' data-run-id="' + escapeHtml(id) + '"' : '') + '>';
  if (o.close) html += '<button type="button" class="rcp-run-x" data-recipe-close aria-label="Close">×</button>';
  html += '<div class="rcp-run-q"><span class="rcp-run-name">/' + escapeHtml(name) + '</span>' + (r.title ? '<span class="rcp-run-title"> · ' + escapeHtml(r.title) + '</span>' : '') + '</div>';
  html += recipeRunBodyHtml(r);
  if (typeof askCitesHtml === 'function') html += askCitesHtml(r.citations, 'rcp-from');
  html += '<div class="rcp-turns">' + recipeTurnsHtml(r.turns) + '</div>';
  if (o.follow && id) {
    html += '<form class="rcp-follow" data-recipe-follow="' + escapeHtml(id) + '" data-recipe-scope="' + escapeHtml(box || 'view') + '">' +
      '<input maxlength="1000" placeholder="Ask a follow-up…" aria-label="Ask a follow-up about this answer"><button type="submit" class="gpill">Ask</button>' +
      '<p class="rcp-follow-line" aria-live="polite"></p></form>';
  }
  return html + (o.extra || '') + '</div>';
}

function recipePendingHtml(name, line) {
  return '<div class="rcp-run rcp-pending"><div class="rcp-run-q"><span class="rcp-run-name" data-verbatim>/' + escapeHtml(name || 'Recipe') + '</span></div><p class="rcp-line">' + escapeHtml(line) + '</p></div>';
}

function recipeErrorHtml(name, error) {
  return '<div class="rcp-run rcp-failed"><button type="button" class="rcp-run-x" data-recipe-close aria-label="Close">×</button>' +
    '<div class="rcp-run-q"><span class="rcp-run-name" data-verbatim>/' + escapeHtml(name || 'Recipe') + '</span></div><p class="rcp-error" role="alert" data-verbatim>' + escapeHtml(error) + '</p></div>';
}

// ---- slots ----

function recipeChipsHtml(list, box, cls) {
  const chips = orderRecipes(list).slice(0, RECIPE_CHIPS_MAX);
  if (!chips.length) return '';
  return '<div class="rcp-chips"><span class="ap-label">Recipes</span>' +
    chips.map((r) => '<button type="button" class="recipe-chip ' + escapeHtml(cls || '') + '" data-run-recipe="' + escapeHtml(r.key) + '" data-recipe-name="' + escapeHtml(r.name) + '" data-recipe-scope="' + escapeHtml(box) + '"' +
      (typeof r.description === 'string' && r.description ? ' title="' + escapeHtml(r.description) + '"' : '') + '>' + escapeHtml(r.name) + '</button>').join('') + '</div>';
}

function paintRecipeSlot(slot, list) {
  if (!slot.isConnected) return;
  const box = slot.getAttribute('data-recipe-scope') || 'ask';
  let html = '';
  if (list && list.length) html = slot.hasAttribute('data-recipe-rows') ? ASK_RECIPES_HEAD + askRecipeRowsHtml(list, box) : recipeChipsHtml(list, box, '');
  slot.innerHTML = html;
  slot.hidden = !html;
  if (html && slot.closest('#detail-ask') && askNoteBusy) slot.querySelectorAll('[data-run-recipe]').forEach((b) => (b.disabled = true));
}

function fillRecipePackRow(slot) {
  const id = slot.getAttribute('data-recipe-pack-slot');
  if (!id) return;
  loadRecipesPayload(recipeMeetingKey(id)).then((p) => {
    if (!slot.isConnected) return;
    if (!p.enabled || !p.pack || !p.pack.choices.length) {
      slot.innerHTML = '';
      slot.hidden = true;
      return;
    }
    const cur = p.pack.current;
    slot.hidden = false;
    slot.innerHTML = '<div class="rcp-pack"><span class="rcp-pack-label">This meeting is</span><div class="rcp-pack-pills" role="group" aria-label="This meeting is">' +
      p.pack.choices.map((c) => '<button type="button" class="rcp-pack-pill" data-recipe-pack="' + escapeHtml(c.value) + '" aria-pressed="' + (c.value === cur ? 'true' : 'false') + '">' + escapeHtml(c.label) + '</button>').join('') + '</div>' +
      (p.pack.suggestCustomer && cur !== 'customer_call' ? '<p class="rcp-pack-hint">This looks like a customer call. Pick Customer call for account recipes.</p>' : '') + '</div>';
  });
}

function fillRecipePackRows(root) {
  (root || document).querySelectorAll('[data-recipe-pack-slot]').forEach(fillRecipePackRow);
}

function fillRecipeSlots(root) {
  const base = root || document;
  base.querySelectorAll('[data-recipe-slot]').forEach((slot) => {
    const key = slot.getAttribute('data-recipe-slot') || '';
    const cached = cachedRecipes(key);
    if (cached) paintRecipeSlot(slot, cached);
    else loadRecipes(key).then((list) => paintRecipeSlot(slot, list));
  });
  fillRecipePackRows(base);
}

async function setRecipePack(id, value) {
  const slots = Array.from(document.querySelectorAll('[data-recipe-pack-slot]')).filter((s) => s.getAttribute('data-recipe-pack-slot') === String(id));
  const pills = slots.flatMap((s) => Array.from(s.querySelectorAll('[data-recipe-pack]')));
  const chosen = pills.find((p) => p.getAttribute('data-recipe-pack') === value);
  if (!chosen || chosen.disabled || chosen.getAttribute('aria-pressed') === 'true') return;
  pills.forEach((p) => (p.disabled = true));
  const gen = recipesGen;
  let error = null;
  try {
    const res = await apiCall('POST', ['recipes', 'pack'], { meeting_id: id, pack: value });
    if (!res.ok) error = recipeErrorText(res.status, await readJson(res));
  } catch (_) {
    error = recipeErrorText(0, {});
  }
  if (gen !== recipesGen) return;
  pills.forEach((p) => (p.disabled = false));
  if (error) {
    notifyError(error);
    return;
  }
  recipesCache.delete(recipeMeetingKey(id));
  fillRecipeSlots(document.getElementById('detail-ask') || document);
}

// ---- the "/" picker ----

const recipePickers = new WeakMap();

function pickerClose(input, st) {
  st.seq += 1;
  if (st.list) st.list.remove();
  st.list = null;
  st.matches = [];
  input.setAttribute('aria-expanded', 'false');
  input.removeAttribute('aria-activedescendant');
}

function pickerDraw(input, st) {
  if (!st.list || !st.list.isConnected) {
    const el = document.createElement('div');
    el.id = (input.id || 'ask') + '-recipe-menu';
    el.className = 'recipe-menu';
    el.setAttribute('role', 'listbox');
    el.setAttribute('aria-label', 'Recipes');
    const anchor = input.form || input;
    anchor.parentNode.insertBefore(el, anchor);
    el.addEventListener('mousedown', (e) => e.preventDefault());
    el.addEventListener('click', (e) => {
      const o = e.target instanceof Element ? e.target.closest('[data-pick]') : null;
      if (o) pickerTake(input, st, st.matches[Number(o.getAttribute('data-pick'))]);
    });
    st.list = el;
  }
  const base = st.list.id + '-';
  st.list.innerHTML = st.matches
    .map((r, i) => '<div class="recipe-opt" role="option" id="' + escapeHtml(base + i) + '" data-pick="' + i + '" aria-selected="' + (i === st.sel ? 'true' : 'false') + '">' +
      '<span class="recipe-opt-name" data-verbatim>/' + escapeHtml(r.name) + '</span>' +
      (typeof r.description === 'string' && r.description ? '<span class="recipe-opt-desc">' + escapeHtml(r.description) + '</span>' : '') + '</div>')
    .join('');
  input.setAttribute('aria-expanded', 'true');
  input.setAttribute('aria-controls', st.list.id);
  input.setAttribute('aria-activedescendant', base + st.sel);
}

function pickerTake(input, st, recipe) {
  if (!recipe) return;
  pickerClose(input, st);
  input.value = '';
  input.dispatchEvent(new Event('input', { bubbles: true }));
  if (typeof st.onPick === 'function') st.onPick(recipe);
}

async function pickerUpdate(input, st) {
  const text = input.value;
  if (!RECIPE_SLASH.test(text)) {
    if (st.list) pickerClose(input, st);
    return;
  }
  const seq = ++st.seq;
  const list = await loadRecipes(st.moment);
  if (seq !== st.seq || input.value !== text || !input.isConnected) return;
  st.matches = recipeMatches(list, text);
  st.sel = 0;
  if (!st.matches.length) {
    pickerClose(input, st);
    return;
  }
  pickerDraw(input, st);
}

function pickerKey(e, input, st) {
  if (!st.list || !st.matches.length || e.isComposing) return;
  const n = st.matches.length;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    st.sel = (st.sel + (e.key === 'ArrowDown' ? 1 : n - 1)) % n;
    pickerDraw(input, st);
  } else if (e.key === 'Enter' || e.key === 'Tab') {
    e.preventDefault();
    e.stopPropagation();
    pickerTake(input, st, st.matches[st.sel]);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    pickerClose(input, st);
  }
}

function wireRecipePicker(input, opts) {
  if (!input || recipePickers.has(input)) return;
  const o = opts || {};
  const st = { moment: o.moment || '', onPick: o.onPick, seq: 0, matches: [], sel: 0, list: null };
  recipePickers.set(input, st);
  input.setAttribute('aria-autocomplete', 'list');
  input.setAttribute('aria-expanded', 'false');
  input.addEventListener('input', () => pickerUpdate(input, st));
  input.addEventListener('keydown', (e) => pickerKey(e, input, st));
  input.addEventListener('blur', () => pickerClose(input, st));
}

// An open list gives its pick; a "/" command gives the cached recipe of
// that name, else the best match. True when a recipe ran instead.
function recipePickerTakeSubmit(input, onPick) {
  if (!input) return false;
  const st = recipePickers.get(input) || { moment: 'across', seq: 0, matches: [], sel: 0, list: null };
  let recipe = null;
  if (st.list && st.list.isConnected && st.matches.length) recipe = st.matches[st.sel];
  else {
    const text = input.value;
    if (!RECIPE_SLASH.test(text)) return false;
    const list = cachedRecipes(st.moment) || [];
    const q = text.slice(1).trim().toLowerCase();
    recipe = list.find((r) => r.name.toLowerCase() === q) || recipeMatches(list, text)[0] || null;
  }
  if (!recipe) return false;
  pickerTake(input, Object.assign(st, { onPick: onPick || st.onPick }), recipe);
  return true;
}

// ---- runs inside a meeting ----

function recipeAgendaPickHtml(run, meetingId) {
  if (!run || run.moment !== 'before' || run.id === undefined || run.id === null || run.can_add_to_agenda === false) return '';
  const items = (Array.isArray(run.items) ? run.items : []).map((it, i) => [it, i]).filter(([it]) => it && typeof it.text === 'string' && it.text.trim());
  if (!items.length) return '';
  return '<div class="rcp-agenda" data-agenda-run="' + escapeHtml(String(run.id)) + '" data-meeting="' + escapeHtml(String(meetingId == null ? '' : meetingId)) + '">' +
    miniMarkdown(typeof run.body_markdown === 'string' ? run.body_markdown : '') +
    '<div class="rcp-agenda-items">' + items.map(([it, i]) => '<label class="rcp-agenda-item"><input type="checkbox" value="' + i + '" checked><span data-verbatim>' + escapeHtml(it.text) + '</span></label>').join('') + '</div>' +
    '<div class="rcp-agenda-foot"><button type="button" class="gpill rcp-agenda-add">Add to agenda</button><span class="rcp-agenda-status" role="status"></span></div></div>';
}

async function runRecipeInMeeting(id, recipe) {
  if (!document.getElementById('chat-thread') || id === undefined || id === null || id === '' || !recipe || !recipe.key || askNoteBusy) return;
  setMeetingAskBusy(true);
  const n = appendChatExchange('/' + (recipe.name || 'Recipe'));
  const gen = recipesGen;
  const out = await runRecipe(recipe.key, { meeting_id: id });
  if (gen !== recipesGen) return;
  if (out.run) {
    const r = out.run;
    const text = typeof r.text === 'string' && r.text.trim() ? r.text : typeof r.body_markdown === 'string' && r.body_markdown.trim() ? r.body_markdown : 'No answer.';
    settleChatAnswer(n, recipeAgendaPickHtml(r, id) || miniMarkdown(text), false);
  } else {
    settleChatAnswer(n, escapeHtml(out.error), true);
  }
}

async function refreshDetailAgenda(id) {
  try {
    const res = await apiCall('GET', ['meetings', id]);
    if (!res.ok) return;
    const rec = await readJson(res);
    if (typeof detailMeetingId === 'undefined' || detailMeetingId === null || String(detailMeetingId) !== String(id)) return;
    meetingDetail.setTalkingPoints(Array.isArray(rec.talking_points) ? rec.talking_points : []);
    meetingDetail.setSections(sortedSections(rec.sections));
    if (typeof renderAgendaEditor === 'function') renderAgendaEditor(String(id));
    else paintAgendaReadOnly();
  } catch (_) {}
}

async function addRecipeToAgenda(box) {
  if (!box) return;
  const btn = box.querySelector('.rcp-agenda-add');
  const status = box.querySelector('.rcp-agenda-status');
  const indexes = Array.from(box.querySelectorAll('.rcp-agenda-items input:checked'), (c) => Number(c.value));
  if (!indexes.length) {
    status.classList.remove('is-error');
    status.textContent = 'Tick the points you want first.';
    return;
  }
  if (btn.disabled) return;
  btn.disabled = true;
  const gen = recipesGen;
  let added = null;
  let error = null;
  try {
    const res = await apiCall('POST', ['recipes', 'runs', box.getAttribute('data-agenda-run'), 'agenda'], { indexes });
    const body = await readJson(res);
    if (res.ok) added = Number(body.added) || 0;
    else error = recipeErrorText(res.status, body);
  } catch (_) {
    error = recipeErrorText(0, {});
  }
  if (gen !== recipesGen || !box.isConnected) return;
  btn.disabled = false;
  status.classList.toggle('is-error', !!error);
  if (error) {
    status.textContent = error;
    return;
  }
  status.textContent = added === 0 ? 'Those are already on the agenda.' : 'Added ' + added + ' point' + (added === 1 ? '' : 's') + ' to the agenda.';
  if (added > 0) refreshDetailAgenda(box.getAttribute('data-meeting'));
}

// ---- follow-ups on a drawn run ----

async function followUpRecipe(form) {
  const input = form.querySelector('input');
  const btn = form.querySelector('button[type="submit"]');
  const line = form.querySelector('.rcp-follow-line');
  const question = input ? input.value.trim() : '';
  const id = form.getAttribute('data-recipe-follow');
  const box = form.getAttribute('data-recipe-scope') || 'view';
  if (!question || !id || form.dataset.busy === '1') return;
  form.dataset.busy = '1';
  input.value = '';
  if (btn) btn.disabled = true;
  const turns = form.parentNode && form.parentNode.querySelector('.rcp-turns');
  if (turns) turns.insertAdjacentHTML('beforeend', '<div class="rcp-turn-q" data-verbatim>' + escapeHtml(question) + '</div>');
  if (line) {
    line.classList.remove('is-error');
    line.textContent = 'Thinking…';
  }
  const body = { question };
  const tz = localTimezone();
  if (tz) body.timezone = tz;
  const gen = recipesGen;
  const out = await recipeRequest(['recipes', 'runs', id, 'follow-up'], body);
  if (gen !== recipesGen) return;
  delete form.dataset.busy;
  if (btn) btn.disabled = false;
  const still = Array.from(document.querySelectorAll('form[data-recipe-follow]')).some((f) => f.getAttribute('data-recipe-follow') === id && f.getAttribute('data-recipe-scope') === box);
  if (out.run && still && box === 'view' && fnExists('showRecipeViewRun')) {
    callIf('showRecipeViewRun', out.run);
    return;
  }
  if (!line) return;
  if (out.run) {
    line.textContent = '';
    if (turns) turns.innerHTML = recipeTurnsHtml(out.run.turns);
  } else {
    line.classList.add('is-error');
    line.textContent = out.error;
  }
}

// ---- delegated listeners, sign-out ----

let recipesWired = false;
function recipesWire() {
  if (recipesWired) return;
  recipesWired = true;
  document.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const run = t.closest('[data-run-recipe]');
    if (run) {
      if (run.disabled) return;
      const recipe = { key: run.getAttribute('data-run-recipe'), name: run.getAttribute('data-recipe-name') || run.textContent.trim() };
      const box = run.getAttribute('data-recipe-scope') || 'ask';
      if (box === 'chat') {
        const host = run.closest('[data-meeting-id]');
        const id = host ? host.getAttribute('data-meeting-id') : typeof detailMeetingId !== 'undefined' ? detailMeetingId : null;
        runRecipeInMeeting(id, recipe);
      } else if (box === 'view') callIf('runRecipeInView', recipe);
      else callIf('runRecipeAsk', recipe);
      return;
    }
    const pack = t.closest('[data-recipe-pack]');
    const packSlot = pack && pack.closest('[data-recipe-pack-slot]');
    if (packSlot) {
      setRecipePack(packSlot.getAttribute('data-recipe-pack-slot'), pack.getAttribute('data-recipe-pack'));
      return;
    }
    const add = t.closest('.rcp-agenda-add');
    if (add) {
      addRecipeToAgenda(add.closest('.rcp-agenda'));
      return;
    }
    if (t.closest('#recipes-body')) callIf('recipesViewClick', t);
  });
  document.addEventListener('input', (e) => {
    const t = e.target;
    if (t && t.id === 'recipes-search') callIf('filterRecipesShelf', t.value);
  });
  document.addEventListener('submit', (e) => {
    const form = e.target instanceof Element ? e.target.closest('form[data-recipe-follow]') : null;
    if (!form) return;
    e.preventDefault();
    followUpRecipe(form);
  });
}

function recipesReset() {
  recipesGen += 1;
  callIf('recipesViewReset');
  document.querySelectorAll('.recipe-dialog').forEach((d) => d.remove());
  recipesCache = new Map();
  const tab = document.getElementById('nav-recipes');
  if (tab) tab.hidden = true;
  const body = document.getElementById('recipes-body');
  if (body) body.innerHTML = '';
  document.querySelectorAll('[data-recipe-slot], [data-recipe-pack-slot]').forEach((s) => {
    s.innerHTML = '';
    s.hidden = true;
  });
  document.querySelectorAll('.recipe-menu').forEach((m) => m.remove());
  callIf('liveRecipesStop');
  callIf('forgetLiveRecipesKnown');
  callIf('resetAskState');
}

document.addEventListener('DOMContentLoaded', () => recipesWire());

window.addEventListener('focus', () => {
  if (getToken()) refreshRecipeSurfaces();
});

registerView('recipes', { reset: () => recipesReset() });
