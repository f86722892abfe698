'use strict';
// The recipe catalogue the ask boxes share: a per-member cache of the
// service's recipe lists, their order and the "/" matching rule. A failed
// read is not "switched off": slots read it as no recipes and retry after
// 30 s, but the Library's Recipes tab and view change only when the
// service itself answers that recipes are off.

const RECIPES_TTL_MS = 5 * 60 * 1000;
const RECIPES_RETRY_MS = 30 * 1000;
const RECIPE_SLASH = /^\/[^\n/]{0,60}$/;
const RECIPE_PICKER_MAX = 8;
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
  const payload = await loadRecipesPayload('across');
  if (getToken() !== token) return;
  const tab = document.getElementById('nav-recipes');
  // Only the service's own answer moves the tab: a failed read leaves it.
  if (payload.failed) return;
  if (tab) tab.hidden = !payload.enabled;
  callIf('fillRecipeSlots');
  if (typeof currentView !== 'undefined' && currentView === 'recipes') {
    if (payload.enabled) callIf('renderRecipesView');
    else switchView('home');
  }
}

function recipesChanged() {
  recipesCache = new Map();
  callIf('renderRecipesView');
  callIf('fillRecipeSlots');
}

function recipesReset() {
  recipesGen += 1;
  recipesCache = new Map();
  const tab = document.getElementById('nav-recipes');
  if (tab) tab.hidden = true;
  const body = document.getElementById('recipes-body');
  if (body) body.innerHTML = '';
  callIf('liveRecipesStop');
  callIf('resetAskState');
}

window.addEventListener('focus', () => {
  if (getToken()) refreshRecipeSurfaces();
});
