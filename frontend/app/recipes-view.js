'use strict';
// The Library's Recipes tab: every recipe the member can run, split by
// where it comes from, one recipe's dialog, the editor for the member's own,
// runs across all meetings and the member's recipe history. The service
// decides who may do what; this view only draws its answers, as text.

const RECIPE_MOMENT_ORDER = ['before', 'during', 'after', 'across'];
const RECIPE_MOMENT_LABEL = { before: 'Before', during: 'During', after: 'After', across: 'Across' };
const RECIPE_MOMENTS = {
  before: ['Before a meeting', 'Run from a meeting’s Ask box before it starts'],
  during: ['During a meeting', 'Live, while you record a meeting'],
  after: ['After a meeting', 'Turn one meeting into something you can use'],
  across: ['Across meetings', 'See what runs through many of them'],
};
const RECIPE_MOMENT_TONE = { before: 'sky', during: 'coral', after: 'mint', across: 'plum' };
const RECIPE_MOMENT_HINT = {
  before: 'Run it on a meeting that hasn’t happened yet.',
  during: 'Run it while a meeting is on.',
  after: 'Run it on one meeting once it’s over.',
  across: 'Run it across a series, a folder or all your meetings.',
};
const RECIPE_SHARE_TAG = { shared: 'Shared with everyone', waiting: 'Waiting for review', off: 'Turned off by an admin' };
const RECIPE_TAB_LABELS = { tolm: 'From tolm', workspace: 'Your workspace', mine: 'Your recipes', history: 'Recipe history' };

let recipesTab = 'tolm';
let recipesSearch = '';
let recipesPayloadShown = null;
let recipeHistoryShown = [];
let recipeViewSeq = 0;
let recipeViewRunSeq = 0;

function recipeTabsFor(r) {
  if (r.mine === true) return r.share_state === 'shared' ? ['mine', 'workspace'] : ['mine'];
  if (r.source === 'workspace') return ['workspace'];
  if (r.source === 'personal') return ['mine'];
  return ['tolm'];
}

function recipeTabs(payload) {
  const tabs = ['tolm', 'workspace'];
  if (payload && payload.mayAuthor) tabs.push('mine');
  tabs.push('history');
  return tabs;
}

function recipeByLine(r) {
  if (r.mine === true) return 'Yours';
  if (typeof r.made_by === 'string' && r.made_by) return r.made_by;
  if (r.source === 'system' || r.source === 'operator') return 'tolm';
  return typeof r.source_label === 'string' ? r.source_label : '';
}

function recipeUsage(r) {
  const n = Number(r.used) || 0;
  if (n <= 0) return '';
  return 'Used ' + (n === 1 ? 'once' : n + ' times') + ' this month';
}

function recipeWebLink(key) {
  return API_BASE + '/me/meetings/recipes?recipe=' + encodeURIComponent(String(key));
}

// A view call with a JSON answer: {data, status}, else {error, status} in
// the service's words when it sent any.
async function recipeCall(segments, body, method) {
  let res;
  try {
    res = await apiCall(method || 'GET', segments, body);
  } catch (_) {
    return { error: 'You’re offline. Reconnect and try again.', status: 0 };
  }
  const data = await readJson(res);
  if (res.ok) return { data, status: res.status };
  const msg = typeof data.message === 'string' && data.message.trim() ? data.message.trim() : 'That didn’t work. Try again in a moment.';
  return { error: msg, status: res.status };
}

async function loadRecipeHistory() {
  const out = await recipeCall(['recipes', 'runs']);
  return out.data && Array.isArray(out.data.runs) ? out.data.runs.filter((r) => r && typeof r === 'object' && r.id !== undefined && r.id !== null) : [];
}

// ---- drawing ----

function recipeCardHtml(r) {
  const moment = RECIPE_MOMENT_LABEL[r.moment] ? r.moment : '';
  const meta = [recipeByLine(r), recipeUsage(r)].filter(Boolean).join(' · ');
  const tag = r.mine === true && RECIPE_SHARE_TAG[r.share_state] ? '<span class="rcp-tag">' + RECIPE_SHARE_TAG[r.share_state] + '</span>' : '';
  const act = r.moment === 'across'
    ? '<button type="button" class="link-btn rcp-act" data-rcp-run="' + escapeHtml(r.key) + '" aria-label="' + escapeHtml('Run ' + r.name + ' across my meetings') + '">Run</button>'
    : '<button type="button" class="link-btn rcp-act" data-rcp-open="' + escapeHtml(r.key) + '" aria-label="' + escapeHtml('View ' + r.name) + '">View</button>';
  return (
    '<article class="rcp-card" data-rcp-open="' + escapeHtml(r.key) + '">' +
    '<button type="button" class="rcp-name" data-verbatim>' + escapeHtml(r.name) + '</button>' +
    (r.description ? '<p class="rcp-desc">' + escapeHtml(r.description) + '</p>' : '') + tag +
    '<div class="rcp-foot"><span class="chip ' + (moment ? 'chip-' + RECIPE_MOMENT_TONE[moment] : '') + '">' + escapeHtml(moment ? RECIPE_MOMENT_LABEL[moment] : r.moment || 'Recipe') + '</span>' +
    '<span class="rcp-meta" data-verbatim>' + escapeHtml(meta) + '</span>' + act + '</div></article>'
  );
}

function recipeGroupHtml(title, blurb, list) {
  if (!list.length) return '';
  return '<section class="rcp-group"><h2 class="rcp-group-title">' + escapeHtml(title) + '</h2><p class="rcp-group-blurb">' + escapeHtml(blurb) + '</p>' +
    '<div class="rcp-grid">' + list.map(recipeCardHtml).join('') + '</div></section>';
}

function recipeShelfHtml(payload, tab, search) {
  const q = String(search || '').trim().toLowerCase();
  const has = (v) => typeof v === 'string' && v.toLowerCase().includes(q);
  const list = payload.recipes.filter((r) => recipeTabsFor(r).includes(tab) && (!q || has(r.name) || has(r.description) || has(r.made_by)));
  if (!list.length) {
    let line = 'No recipes to show yet.';
    if (q) line = 'Nothing matches “' + String(search).trim() + '”. Try another word, or look in the other tabs.';
    else if (tab === 'workspace') line = 'Nobody has shared a recipe yet. Got a prompt that works for you? Write it under Your recipes and share it with everyone.';
    else if (tab === 'mine') line = 'You haven’t written a recipe yet. Use New recipe, or open any recipe and copy it to make it your own.';
    return '<p class="empty-line rcp-empty" data-verbatim>' + escapeHtml(line) + '</p>';
  }
  let html = '';
  if (tab === 'tolm' && !q) html += recipeGroupHtml('Featured', 'Good places to start', list.filter((r) => r.featured));
  RECIPE_MOMENT_ORDER.forEach((m) => {
    html += recipeGroupHtml(RECIPE_MOMENTS[m][0], RECIPE_MOMENTS[m][1], list.filter((r) => r.moment === m));
  });
  const other = list.filter((r) => !RECIPE_MOMENT_ORDER.includes(r.moment));
  html += recipeGroupHtml('Other recipes', 'Ready to run', other);
  return html;
}

function recipeHistoryHtml(runs) {
  const head = '<section class="rcp-group"><h2 class="rcp-group-title">Recipe history</h2><p class="rcp-group-blurb">Only you see these</p>';
  if (!runs.length) return head + '<p class="empty-line">Answers from the recipes you run show up here, so you can pick a conversation back up.</p></section>';
  const day = (iso) => {
    const d = new Date(typeof iso === 'string' ? iso : '');
    return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
  };
  return head + '<div class="pane rcp-history">' + runs.map((r) =>
    '<button type="button" class="rcp-hrow" data-rcp-history="' + escapeHtml(String(r.id)) + '" data-recipe-name="' + escapeHtml(r.recipe_name || 'Recipe') + '">' +
    '<span class="rcp-hname" data-verbatim>' + escapeHtml(r.recipe_name || 'Recipe') + '</span>' +
    '<span class="rcp-history-title">' + escapeHtml(r.title || '') + '</span><span class="rcp-hdate">' + escapeHtml(day(r.created_at)) + '</span></button>').join('') + '</div></section>';
}

function recipeLiveHtml() {
  const known = typeof liveRecipesKnown !== 'undefined' ? liveRecipesKnown : null;
  if (!known || !known.enabled) return '';
  return '<label class="well rcp-live"><input type="checkbox" id="rcp-live"' + (known.optedIn ? ' checked' : '') + '>' +
    '<span><b>Live recipes during your meetings</b><span class="rcp-live-sub">While you record a meeting, tolm can answer from what is being said. The live words are never saved.</span></span></label>';
}

function recipesViewHtml(payload, runs) {
  const tabs = recipeTabs(payload);
  if (!tabs.includes(recipesTab)) recipesTab = 'tolm';
  const count = (t) => payload.recipes.filter((r) => recipeTabsFor(r).includes(t)).length;
  return (
    '<div class="rcp-bar"><div class="seg rcp-tabs" role="tablist" aria-label="Recipes">' +
    tabs.map((t) => '<button type="button" role="tab" data-rcp-tab="' + t + '" aria-selected="' + (t === recipesTab ? 'true' : 'false') + '">' + RECIPE_TAB_LABELS[t] +
      (t === 'history' ? '' : '<span class="rcp-count">' + count(t) + '</span>') + '</button>').join('') + '</div>' +
    '<p class="rcp-hint">Type <span class="kcap">/</span> in any Ask box to run one</p>' +
    '<div class="rcp-tools">' + (recipesTab === 'history' ? '' : '<label class="rcp-search"><span class="sr-only">Search recipes</span><svg class="i" viewBox="0 0 24 24" aria-hidden="true"><circle cx="11" cy="11" r="6.5"/><path d="M16 16l4 4"/></svg>' +
      '<input type="search" id="recipes-search" placeholder="Search recipes" autocomplete="off" value="' + escapeHtml(recipesSearch) + '"></label>') +
    (payload.mayAuthor ? '<button type="button" class="gpill rcp-new" data-rcp-new><svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 5v14M5 12h14"/></svg>New recipe</button>' : '') +
    '</div></div><div class="rcp-run-area" id="rcp-run-area" aria-live="polite" hidden></div>' + recipeLiveHtml() +
    '<div id="rcp-shelf">' + (recipesTab === 'history' ? recipeHistoryHtml(runs) : recipeShelfHtml(payload, recipesTab, recipesSearch)) + '</div>'
  );
}

async function renderRecipesView() {
  const body = document.getElementById('recipes-body');
  if (!body || !getToken()) return;
  const seq = ++recipeViewSeq;
  const gen = recipesGen;
  if (!body.innerHTML.trim()) body.innerHTML = '<p class="detail-shell-line">Loading…</p>';
  const [payload, runs] = await Promise.all([loadRecipesPayload(''), loadRecipeHistory()]);
  if (seq !== recipeViewSeq || gen !== recipesGen) return;
  if (payload.failed) {
    // A failed read is never "switched off": what is on screen stays.
    if (!recipesPayloadShown) {
      renderLoadFailure(body, 'your recipes', () => {
        recipesCache.delete('');
        body.innerHTML = '';
        renderRecipesView();
      });
    }
    return;
  }
  if (!payload.enabled) {
    recipesPayloadShown = null;
    body.innerHTML = '<p class="rcp-off">Recipes aren’t switched on for your workspace.</p>';
    return;
  }
  const old = document.getElementById('rcp-run-area');
  const kept = old && !old.hidden ? Array.from(old.childNodes) : null;
  recipesPayloadShown = payload;
  recipeHistoryShown = runs;
  body.innerHTML = recipesViewHtml(payload, runs);
  const area = document.getElementById('rcp-run-area');
  if (kept && area) {
    kept.forEach((n) => area.appendChild(n));
    area.hidden = false;
  }
  const live = document.getElementById('rcp-live');
  if (live) live.addEventListener('change', () => callIf('liveRecipesSetOptIn', live.checked));
}

function setRecipesTab(tab) {
  recipesTab = tab;
  renderRecipesView();
}

// Narrows the open tab in place: no request, focus stays in the field.
function filterRecipesShelf(text) {
  recipesSearch = String(text == null ? '' : text);
  const shelf = document.getElementById('rcp-shelf');
  if (!shelf || !recipesPayloadShown || recipesTab === 'history') return;
  shelf.innerHTML = recipeShelfHtml(recipesPayloadShown, recipesTab, recipesSearch);
}

function recipesViewReset() {
  recipesTab = 'tolm';
  recipesSearch = '';
  recipesPayloadShown = null;
  recipeHistoryShown = [];
  recipeViewSeq += 1;
  recipeViewRunSeq += 1;
}

function recipesViewClick(t) {
  const tab = t.closest('[data-rcp-tab]');
  if (tab) return setRecipesTab(tab.getAttribute('data-rcp-tab'));
  if (t.closest('[data-rcp-new]')) return openRecipeEditor(null, null);
  const close = t.closest('#rcp-run-area [data-recipe-close]');
  if (close) return closeRecipeRunArea();
  const forget = t.closest('[data-rcp-forget]');
  if (forget) return forgetRecipeRun(forget.getAttribute('data-rcp-forget'));
  const cite = t.closest('#rcp-run-area [data-ask-cite]');
  if (cite) return openCapture(cite.getAttribute('data-ask-cite'));
  const hist = t.closest('[data-rcp-history]');
  if (hist) return openRecipeRun(hist.getAttribute('data-rcp-history'), hist.getAttribute('data-recipe-name'));
  const run = t.closest('[data-rcp-run]');
  if (run) {
    const key = run.getAttribute('data-rcp-run');
    const r = recipesPayloadShown && recipesPayloadShown.recipes.find((x) => x.key === key);
    return runRecipeInView(r || { key, name: 'Recipe' });
  }
  const open = t.closest('[data-rcp-open]');
  if (open) return openRecipeDetail(open.getAttribute('data-rcp-open'));
}

// ---- the run area ----

function recipeRunArea() {
  return document.getElementById('rcp-run-area');
}

function closeRecipeRunArea() {
  recipeViewRunSeq += 1;
  const area = recipeRunArea();
  if (!area) return;
  area.innerHTML = '';
  area.hidden = true;
}

function showRecipeViewRun(run) {
  const area = recipeRunArea();
  if (!area || !run) return;
  const id = run.id !== undefined && run.id !== null ? String(run.id) : '';
  area.hidden = false;
  area.innerHTML = recipeRunHtml(run, 'view', {
    extra: id ? '<div class="rcp-run-foot"><button type="button" class="btn-ghost" data-rcp-forget="' + escapeHtml(id) + '">Delete</button></div>' : '',
  });
  if (typeof area.scrollIntoView === 'function') area.scrollIntoView({ block: 'nearest' });
}

async function runRecipeInView(recipe) {
  const area = recipeRunArea();
  if (!area || !recipe || !recipe.key) return;
  const seq = ++recipeViewRunSeq;
  const gen = recipesGen;
  area.hidden = false;
  area.innerHTML = recipePendingHtml(recipe.name, 'Reading your meetings…');
  const out = await runRecipe(recipe.key, {});
  if (seq !== recipeViewRunSeq || gen !== recipesGen) return;
  if (!out.run) {
    const a = recipeRunArea();
    if (a) a.innerHTML = recipeErrorHtml(recipe.name, out.error);
    return;
  }
  showRecipeViewRun(out.run);
  renderRecipesView();
}

async function openRecipeRun(id, name) {
  const area = recipeRunArea();
  if (!area || !id) return;
  const seq = ++recipeViewRunSeq;
  const gen = recipesGen;
  area.hidden = false;
  area.innerHTML = '<p class="rcp-line">Loading…</p>';
  const out = await recipeCall(['recipes', 'runs', id]);
  if (seq !== recipeViewRunSeq || gen !== recipesGen) return;
  if (out.data && out.data.run && typeof out.data.run === 'object') showRecipeViewRun(out.data.run);
  else {
    const a = recipeRunArea();
    if (a) a.innerHTML = recipeErrorHtml(name || 'Recipe', out.error || 'That didn’t work. Try again in a moment.');
  }
}

function forgetRecipeRun(id) {
  const token = getToken();
  const overlay = openConfirmModal('Delete this answer?', 'It comes off your recipe history. This can’t be undone.', 'Delete', true, async () => {
    if (getToken() !== token) return;
    const gen = recipesGen;
    const out = await recipeCall(['recipes', 'runs', id], undefined, 'DELETE');
    if (gen !== recipesGen) return;
    if (out.error) {
      notifyError(out.error);
      return;
    }
    // Only the answer that was deleted leaves the screen, not one opened since.
    const area = recipeRunArea();
    if (area && area.querySelector('[data-rcp-forget="' + cssAttr(String(id)) + '"]')) closeRecipeRunArea();
    renderRecipesView();
  });
  overlay.classList.add('recipe-dialog');
}

// ---- one recipe ----

function closeRecipeDialogs() {
  document.querySelectorAll('.recipe-dialog').forEach((d) => d.remove());
}

function recipeDetailActionsHtml(r) {
  const reviews = !!(recipesPayloadShown && recipesPayloadShown.reviewsMemberRecipes);
  const b = (act, label, cls) => '<button type="button" class="' + (cls || 'btn-ghost') + '" data-rd="' + act + '">' + label + '</button>';
  let html = '';
  if (r.moment === 'across') html += b('run', 'Run across my meetings', 'btn-primary');
  if (r.mine === true) {
    html += b('edit', 'Edit');
    if (!r.share_state || (r.share_state === 'waiting' && !reviews)) html += b('share', 'Share with everyone');
    if (r.share_state === 'shared' || r.share_state === 'waiting') html += b('stop', 'Stop sharing');
    html += b('delete', 'Delete', 'btn-ghost rcp-danger');
  } else if (r.can_copy === true) {
    html += b('copy', 'Copy to my recipes');
  }
  return html + b('close', 'Close');
}

// The prompt as the dialog shows it, which is also what "Copy" copies.
function recipePromptText(r) {
  if (typeof r.prompt === 'string' && r.prompt) return r.prompt;
  return typeof r.instructions === 'string' ? r.instructions : '';
}

function recipeDetailBodyHtml(r) {
  const moment = RECIPE_MOMENT_LABEL[r.moment];
  const builtIn = r.source === 'system' || r.source === 'operator';
  const by = r.mine !== true && !r.made_by && builtIn ? 'Made by tolm' : recipeByLine(r);
  const words = [moment ? '<span class="chip chip-' + RECIPE_MOMENT_TONE[r.moment] + '">' + moment + '</span>' : '',
    r.pack_label ? '<span class="chip">' + escapeHtml(r.pack_label) + '</span>' : '',
    by ? '<span class="rcp-by" data-verbatim>' + escapeHtml(by) + '</span>' : '',
    recipeUsage(r) ? '<span>' + recipeUsage(r) + '</span>' : '',
    r.mine === true && RECIPE_SHARE_TAG[r.share_state] ? '<span class="rcp-tag">' + RECIPE_SHARE_TAG[r.share_state] + '</span>' : ''].filter(Boolean);
  const prompt = recipePromptText(r);
  let promptHtml;
  if (r.handler) promptHtml = '<p class="rcp-note">There’s no prompt for this one. tolm pulls it straight from your open action items, so it’s quick and it doesn’t use AI.</p>';
  else if (r.prompt_hidden) promptHtml = '<p class="rcp-note">This recipe was written by people in this workspace, so its prompt is only shown to them. You can still run it.</p>';
  else {
    promptHtml = '<div class="rcp-prompt-head"><h3>Prompt</h3><button type="button" class="link-btn" data-rd="copy-prompt">Copy</button></div>' +
      '<pre class="well rcp-prompt" data-verbatim>' + escapeHtml(prompt) + '</pre>' +
      '<p class="rcp-note">tolm adds its own ground rules on top of every prompt: it only reads meetings you can open, never makes things up, and only you see the answer.</p>';
  }
  return (r.description ? '<p class="rcp-desc rcp-detail-desc">' + escapeHtml(r.description) + '</p>' : '') +
    '<div class="rcp-detail-meta">' + words.join('') + '<button type="button" class="link-btn" data-rd="copy-link">Copy link</button></div>' + promptHtml;
}

// A second press within the 1.5 s restarts the flash; the label it goes
// back to is the button's own, never the "Copied" of the first press.
const recipeFlashTimers = new WeakMap();

async function flashCopied(btn, text, done) {
  const ok = typeof copyText === 'function' ? await copyText(text) : false;
  if (!ok) {
    notifyError('Couldn’t copy that.');
    return;
  }
  if (!btn.hasAttribute('data-label')) btn.setAttribute('data-label', btn.textContent);
  const was = btn.getAttribute('data-label');
  clearTimeout(recipeFlashTimers.get(btn));
  btn.textContent = done;
  recipeFlashTimers.set(
    btn,
    setTimeout(() => {
      recipeFlashTimers.delete(btn);
      if (btn.isConnected) btn.textContent = was;
    }, 1500),
  );
}

// An editor open on screen holds typed text: a late answer opens its dialog
// over it instead of closing it.
function recipeEditorOnScreen() {
  return !!document.querySelector('.recipe-dialog .rcp-editor');
}

async function openRecipeDetail(key) {
  if (!key) return;
  const gen = recipesGen;
  const wait = waitToken('recipe-dialog');
  const out = await recipeCall(['recipes', key]);
  // A newer dialog (another recipe, an editor) was asked for meanwhile.
  if (gen !== recipesGen || !wait.current()) return;
  const r = out.data && out.data.recipe && typeof out.data.recipe === 'object' ? out.data.recipe : null;
  if (!r) {
    notifyError(out.status === 404 ? 'That recipe isn’t available any more.' : out.error || 'That didn’t work. Try again in a moment.');
    return;
  }
  if (!r.key) r.key = key;
  closeRecipeDialogs();
  const overlay = document.createElement('div');
  overlay.className = 'overlay recipe-dialog';
  overlay.innerHTML = '<div class="modal rcp-dialog"><h2 class="am-title" id="rcp-dialog-title" data-verbatim>' + escapeHtml(r.name || 'Recipe') + '</h2>' +
    '<div class="rcp-dialog-body">' + recipeDetailBodyHtml(r) + '</div><div class="am-row rcp-dialog-actions">' + recipeDetailActionsHtml(r) + '</div></div>';
  const close = mountModal(overlay, { titleId: 'rcp-dialog-title' });
  overlay.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-rd]') : null;
    if (!b) return;
    const act = b.getAttribute('data-rd');
    if (act === 'copy-link') return void flashCopied(b, recipeWebLink(r.link_key || r.key), 'Link copied');
    if (act === 'copy-prompt') return void flashCopied(b, recipePromptText(r), 'Copied');
    close();
    if (act === 'run') runRecipeInView(r);
    else if (act === 'edit') openRecipeEditor(r, null);
    else if (act === 'share') shareRecipeWithWorkspace(r.key);
    else if (act === 'stop') stopSharingRecipe(r.key);
    else if (act === 'delete') deleteMyRecipe(r.key, r.share_state);
    else if (act === 'copy') copyRecipeToMine(r.key);
  });
}

async function copyRecipeToMine(key) {
  const gen = recipesGen;
  const wait = waitToken('recipe-dialog');
  const out = await recipeCall(['recipes', key, 'copy'], {}, 'POST');
  if (gen !== recipesGen) return;
  if (out.error) {
    notifyError(out.error);
    return;
  }
  notify('Copied to your recipes. Change it however you like.', 'info');
  recipesTab = 'mine';
  recipesChanged();
  const copy = out.data.recipe && typeof out.data.recipe === 'object' ? out.data.recipe : null;
  if (copy && wait.current()) openRecipeEditor(copy, null, recipeEditorOnScreen());
}

// A confirmation that does nothing when another member confirms it.
function recipeConfirm(title, message, label, danger, run) {
  const token = getToken();
  const overlay = openConfirmModal(title, message, label, danger, async () => {
    if (getToken() !== token) return;
    const gen = recipesGen;
    const out = await run();
    if (gen !== recipesGen || !out) return;
    if (out.error) notifyError(out.error);
    else {
      notify(out.message, 'info');
      recipesChanged();
    }
  });
  overlay.classList.add('recipe-dialog');
  return overlay;
}

function shareRecipeWithWorkspace(key) {
  const reviews = !!(recipesPayloadShown && recipesPayloadShown.reviewsMemberRecipes);
  const body = reviews
    ? 'A Meetings admin looks at it first. Then everyone in your workspace can see it, use it and copy it, with your name on it. They get the prompt, never your answers.'
    : 'Everyone in your workspace can see it, use it and copy it, with your name on it. They get the prompt, never your answers.';
  return recipeConfirm('Share this recipe with your workspace?', body, 'Share', false, async () => {
    const out = await recipeCall(['recipes', key, 'propose'], {}, 'POST');
    if (out.error) return out;
    return { message: out.data.proposed ? 'Sent for review. An admin will take a look.' : 'Shared. Everyone in your workspace can use it now.' };
  });
}

function stopSharingRecipe(key) {
  return recipeConfirm('Stop sharing this recipe?', 'It comes off your workspace. You keep your own copy, and anyone who copied it keeps theirs.', 'Stop sharing', false, async () => {
    const out = await recipeCall(['recipes', key, 'share'], undefined, 'DELETE');
    if (out.error) return out;
    return { message: out.data.stopped ? 'It’s just yours again.' : 'It wasn’t on your workspace.' };
  });
}

function deleteMyRecipe(key, shareState) {
  const shared = shareState === 'shared' || shareState === 'waiting';
  const body = shared ? 'It comes off your workspace too. Answers you kept stay in your history.' : 'Answers you kept stay in your history.';
  return recipeConfirm('Delete this recipe?', body, 'Delete', true, async () => {
    const out = await recipeCall(['recipes', key], undefined, 'DELETE');
    if (out.error) return out;
    return { message: 'Recipe deleted.' };
  });
}

// ---- the editor ----

function recipeEditorHtml(existing, d, payload) {
  const moments = payload.authorableMoments.length ? payload.authorableMoments : [{ value: 'after', label: 'After' }];
  const offered = (v) => moments.some((m) => m.value === v);
  const moment = offered(d.moment) ? d.moment : offered('after') ? 'after' : moments[0].value;
  const outputs = payload.authorableOutputs;
  const packs = payload.authorablePacks;
  const opt = (list, cur) => list.map((o) => '<option value="' + escapeHtml(o.value) + '"' + (o.value === cur ? ' selected' : '') + '>' + escapeHtml(o.label) + '</option>').join('');
  const shareHint = payload.reviewsMemberRecipes
    ? 'An admin looks at it first. Then everyone can use it and copy it, with your name on it.'
    : 'Everyone in your workspace can use it and copy it, with your name on it. Never your answers.';
  return (
    '<div class="rcp-editor">' +
    '<label class="rcp-field"><span class="rcp-flabel">Recipe name</span><input class="field" name="rcp-name" maxlength="60" placeholder="Investor update" value="' + escapeHtml(d.name) + '"></label>' +
    '<fieldset class="rcp-field rcp-moments"><legend class="rcp-flabel">Made for</legend>' +
    moments.map((m) => '<label class="rcp-moment"><input type="radio" name="rcp-moment" value="' + escapeHtml(m.value) + '"' + (m.value === moment ? ' checked' : '') + '>' +
      '<span><b>' + escapeHtml(m.label) + '</b>' + (RECIPE_MOMENT_HINT[m.value] ? '<span class="rcp-hint-line">' + RECIPE_MOMENT_HINT[m.value] + '</span>' : '') + '</span></label>').join('') + '</fieldset>' +
    '<label class="rcp-field"><span class="rcp-flabel">Prompt</span><textarea class="field rcp-prompt-box" name="rcp-prompt" rows="8" maxlength="4000" placeholder="Turn this meeting into a short update for my manager. Lead with what changed. Leave out anything we are still discussing.">' + escapeHtml(d.instructions) + '</textarea>' +
    '<span class="rcp-hint-line">Say what you want back, who it is for and how long it should be. Say what to leave out, too. tolm only reads meetings you can already open.</span></label>' +
    (existing ? '' : '<label class="rcp-share"><input type="checkbox" name="rcp-share"' + (d.share ? ' checked' : '') + '><span><b>Share with my workspace</b><span class="rcp-hint-line">' + shareHint + '</span></span></label>') +
    '<details class="rcp-more"' + (d.description || d.pack || (d.output && d.output !== 'markdown') ? ' open' : '') + '><summary>More options</summary>' +
    '<label class="rcp-field"><span class="rcp-flabel">One line on what it does (optional)</span><input class="field" name="rcp-desc" maxlength="200" value="' + escapeHtml(d.description) + '"></label>' +
    '<label class="rcp-field"><span class="rcp-flabel">For which kind of meeting</span><select class="field" name="rcp-pack"><option value="">Any meeting</option>' + opt(packs, d.pack) + '</select></label>' +
    (outputs.length ? '<label class="rcp-field"><span class="rcp-flabel">How the answer looks</span><select class="field" name="rcp-output">' + opt(outputs, d.output || 'markdown') + '</select></label>' : '') +
    '</details><p class="am-required" role="alert" hidden>Give it a name, pick when it runs and write the prompt.</p></div>'
  );
}

function recipeEditorValues(root) {
  const v = (sel) => {
    const el = root.querySelector(sel);
    return el ? String(el.value || '').trim() : '';
  };
  const moment = root.querySelector('input[name="rcp-moment"]:checked');
  const share = root.querySelector('input[name="rcp-share"]');
  return {
    name: v('[name="rcp-name"]'),
    moment: moment ? moment.value : '',
    instructions: v('[name="rcp-prompt"]'),
    description: v('[name="rcp-desc"]') || null,
    pack: v('[name="rcp-pack"]') || null,
    output: v('[name="rcp-output"]') || 'markdown',
    share: !!(share && share.checked),
  };
}

// `keepOthers`: a refused save opens its editor again over whatever the
// member opened meanwhile (another editor holds its own typed text).
function openRecipeEditor(existing, draft, keepOthers) {
  staleWaits('recipe-dialog');
  if (!keepOthers) closeRecipeDialogs();
  const payload = recipesPayloadShown || Object.assign({}, RECIPES_OFF, { authorableMoments: [], authorableOutputs: [], authorablePacks: [] });
  const e = existing && typeof existing === 'object' ? existing : null;
  const base = e
    ? { name: e.name || '', moment: e.moment || '', instructions: typeof e.prompt === 'string' ? e.prompt : e.instructions || '', description: e.description || '', pack: e.pack || '', output: e.output || 'markdown', share: false }
    : { name: '', moment: '', instructions: '', description: '', pack: '', output: 'markdown', share: false };
  const d = Object.assign(base, draft || {});
  ['description', 'pack'].forEach((k) => {
    if (d[k] === null) d[k] = '';
  });
  const overlay = openActionModal(e ? 'Edit recipe' : 'New recipe', recipeEditorHtml(e, d, payload), e ? 'Save' : 'Save recipe', (root) => {
    const values = recipeEditorValues(root);
    if (!values.name || !values.moment || !values.instructions) return false;
    return saveRecipe(e, values);
  });
  overlay.classList.add('recipe-dialog');
  overlay.querySelector('.modal')?.classList.add('rcp-editor-card');
  return overlay;
}

async function saveRecipe(existing, values) {
  const body = { name: values.name, moment: values.moment, instructions: values.instructions, description: values.description, pack: values.pack, output: values.output };
  const gen = recipesGen;
  const out = existing && existing.key ? await recipeCall(['recipes', existing.key], body, 'PATCH') : await recipeCall(['recipes'], body, 'POST');
  if (gen !== recipesGen) return;
  if (out.error) {
    notifyError(out.error);
    // Nothing the member wrote is lost: the editor opens again with it.
    openRecipeEditor(existing, values, true);
    return;
  }
  let message = existing ? 'Saved.' : 'Saved to your recipes.';
  const made = out.data.recipe && typeof out.data.recipe === 'object' ? out.data.recipe : null;
  if (!existing && values.share && made && made.key) {
    const p = await recipeCall(['recipes', made.key, 'propose'], {}, 'POST');
    if (gen !== recipesGen) return;
    if (p.error) message = 'Saved, but not shared: ' + p.error;
    else message = p.data.proposed ? 'Saved. An admin will look at it before your workspace sees it.' : 'Saved and shared with your workspace.';
  }
  notify(message, 'info');
  recipesTab = 'mine';
  recipesChanged();
}

registerView('recipes', { show: () => renderRecipesView() });
