'use strict';
// The Stories words: the built-in map, the service's newer map when it has
// one, and the lookup every Stories text goes through.

const STORIES_COPY_RETRY_MS = 15 * 60 * 1000;

function storiesBundledCopy() {
  const b = typeof TOLM_STORIES_COPY !== 'undefined' ? TOLM_STORIES_COPY : null;
  if (b && b.copy && typeof b.copy === 'object' && !Array.isArray(b.copy)) return b;
  return { version: 0, copy: {} };
}

function storiesPlaceholders(word) {
  const names = new Set();
  const scan = (t) => {
    if (typeof t !== 'string') return;
    for (const m of t.matchAll(/\{(\w+)\}/g)) names.add(m[1]);
  };
  if (word && typeof word === 'object') {
    scan(word.one);
    scan(word.other);
  } else scan(word);
  return names;
}

// A served word that needs a placeholder the page would not fill keeps the
// built-in word; an older map is ignored, so a newer page never goes blank.
function storiesMergeCopy(builtIn, served) {
  const base = builtIn && typeof builtIn === 'object' ? builtIn : { version: 0, copy: {} };
  const usable =
    served &&
    typeof served === 'object' &&
    Number.isInteger(served.version) &&
    served.copy &&
    typeof served.copy === 'object' &&
    !Array.isArray(served.copy) &&
    served.version >= (Number.isInteger(base.version) ? base.version : 0);
  if (!usable) return base;
  const copy = Object.assign({}, base.copy || {});
  for (const [key, word] of Object.entries(served.copy)) {
    if (Object.prototype.hasOwnProperty.call(base.copy || {}, key)) {
      const own = storiesPlaceholders(base.copy[key]);
      if ([...storiesPlaceholders(word)].some((n) => !own.has(n))) continue;
    }
    copy[key] = word;
  }
  return { version: served.version, copy };
}

function storiesT(key, vars) {
  const v = vars || {};
  const map = stories.copy || storiesBundledCopy();
  const own = map.copy && Object.prototype.hasOwnProperty.call(map.copy, key) ? map.copy[key] : undefined;
  let word = own === undefined ? key : own;
  if (word && typeof word === 'object') word = v.n === 1 && typeof word.one === 'string' ? word.one : word.other;
  if (typeof word !== 'string') word = key;
  return word.replace(/\{(\w+)\}/g, (all, name) => (Object.prototype.hasOwnProperty.call(v, name) ? String(v[name]) : all));
}

// Asked once per session; a failed ask is tried once more, no sooner than
// 15 minutes later. An answer for an earlier account is dropped.
function storiesLoadCopy(now) {
  const t = typeof now === 'number' ? now : Date.now();
  if (stories.copy) return Promise.resolve(stories.copy);
  if (stories.copyLoading) return stories.copyLoading;
  if (stories.copyTries >= 2 || (stories.copyTries >= 1 && t < stories.copyRetryAt)) return Promise.resolve(null);
  stories.copyTries += 1;
  stories.copyRetryAt = t + STORIES_COPY_RETRY_MS;
  const session = stories.copySession;
  const p = storiesRequest('/copy').then((a) => {
    if (stories.copySession !== session) return null;
    if (!a.ok) return null;
    const merged = storiesMergeCopy(storiesBundledCopy(), a.data);
    stories.copy = merged;
    return merged;
  });
  stories.copyLoading = p;
  p.finally(() => {
    if (stories.copyLoading === p) stories.copyLoading = null;
  });
  return p;
}
