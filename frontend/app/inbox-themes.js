'use strict';
// Themes of work: with roll-ups on, To sort opens with cards that served
// one outcome side by side. The page groups them itself, on this computer
// and without any language model; the member's own coding agent may group
// them instead, and that grouping is drawn first. A theme is only a
// suggestion: every card is still read before it goes. The same rules run
// on the service, so white space, code-point counting and stop words are
// fixed here to give the same answer.

const STORIES_THEME_LINK_MIN = 0.12;
const STORIES_THEME_LINK_MAX = 0.35;
const STORIES_THEME_FLOOR = 0.3;
const STORIES_THEME_NAME_MAX = 80;
const STORIES_THEME_SPACE_CHARS = '\\t\\n\\v\\f\\r \\u00a0\\u0085\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
const STORIES_THEME_LINK_RE = new RegExp('https?:[^' + STORIES_THEME_SPACE_CHARS + ']*', 'g');
const STORIES_THEME_WS_RE = new RegExp('[' + STORIES_THEME_SPACE_CHARS + ']+', 'g');
const STORIES_THEME_STOP = new Set(
  (
    'a an and are as at be but by for from has have in into is it its of on or that the their them then there these this to was were what when which while who will with without ' +
    'not no one two new now more most so than out up via per each every only own same also can could should would may might just any all our your my we you they he she him her his ' +
    'us me make made makes use used uses using get got gets set sets keep keeps kept read reads tell tells told say says said show shows shown add adds added take takes taken stay stays ' +
    'come comes back way ways work works first last next other others still even once never always after before over under again where why how did does do done being been fix fixes ' +
    'fixed pull request merged merge dev main promote wave part problem built result asked decided happened changed mattered reuse along'
  ).split(' '),
);

function storiesCodePoints(s) {
  return Array.from(String(s == null ? '' : s));
}

function storiesCutPoints(s, n) {
  const cps = storiesCodePoints(s);
  return cps.length > n ? cps.slice(0, n).join('') : cps.join('');
}

function storiesThemeStem(w) {
  const n = storiesCodePoints(w).length;
  if (n > 5 && w.endsWith('ing')) return w.slice(0, -3);
  if (n > 4 && w.endsWith('ies')) return w.slice(0, -3) + 'y';
  if (n > 4 && w.endsWith('es') && !w.endsWith('ses')) return w.slice(0, -1);
  if (n > 3 && w.endsWith('s') && !w.endsWith('ss')) return w.slice(0, -1);
  if (n > 5 && w.endsWith('ed')) return w.slice(0, -2);
  return w;
}

function storiesThemeWords(text) {
  const lower = String(text == null ? '' : text).toLowerCase().replace(STORIES_THEME_LINK_RE, ' ');
  const out = [];
  for (const w of lower.split(/[^\p{L}\p{N}]+/u)) {
    if (storiesCodePoints(w).length <= 2 || /[0-9]/.test(w) || STORIES_THEME_STOP.has(w)) continue;
    const stem = storiesThemeStem(w);
    if (!STORIES_THEME_STOP.has(stem)) out.push(stem);
  }
  return out;
}

function storiesThemeGist(text) {
  const keep = String(text == null ? '' : text)
    .split('\n')
    .filter((l) => !/^(What I asked for|The result|Result)(?![\p{L}\p{N}_])/u.test(l));
  return storiesCutPoints(keep.join(' '), 400);
}

function storiesThemeProblem(text) {
  for (const l of String(text == null ? '' : text).split('\n')) {
    if (l.startsWith('The problem: ')) return l.slice('The problem: '.length).trim();
  }
  return '';
}

function storiesThemeRefs(note) {
  const own = /#(\d+)/.exec(String(note.reference || ''));
  const refs = new Set();
  for (const m of String(note.text || '').matchAll(/#(\d{3,})/g)) if (!own || m[1] !== own[1]) refs.add(m[1]);
  return refs;
}

function storiesThemeTitle(title) {
  let t = String(title == null ? '' : title);
  t = t.replace(new RegExp('^Promote [^' + STORIES_THEME_SPACE_CHARS + ']+ → [^' + STORIES_THEME_SPACE_CHARS + ']+:[' + STORIES_THEME_SPACE_CHARS + ']*'), '');
  t = t.replace(new RegExp('[' + STORIES_THEME_SPACE_CHARS + ']*\\([^()]*\\)[' + STORIES_THEME_SPACE_CHARS + ']*$'), '');
  t = t.replace(STORIES_THEME_WS_RE, ' ').trim();
  const cps = storiesCodePoints(t);
  return cps.length > STORIES_THEME_NAME_MAX ? cps.slice(0, STORIES_THEME_NAME_MAX - 1).join('') + '…' : t;
}

function storiesThemeKey(ids) {
  const text = ids.map(String).slice().sort().join('|');
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) ^ text.charCodeAt(i)) >>> 0;
  return 't' + h.toString(36);
}

function storiesThemeTime(note) {
  const t = Date.parse(note && note.occurred_at);
  return Number.isFinite(t) ? t : 0;
}

// The page's own grouping of the cards; `link` fixes the join bar.
function storiesThemes(cards, link) {
  const list = cards || [];
  const n = list.length;
  const bar = typeof link === 'number' ? link : Math.min(STORIES_THEME_LINK_MAX, Math.max(STORIES_THEME_LINK_MIN, STORIES_THEME_LINK_MIN + ((60 - n) / 45) * (STORIES_THEME_LINK_MAX - STORIES_THEME_LINK_MIN)));
  const bags = list.map((c) => {
    const bag = new Map();
    const add = (words, weight) => {
      words.forEach((w, i) => {
        bag.set(w, (bag.get(w) || 0) + weight);
        if (i > 0) {
          const pair = words[i - 1] + '_' + w;
          bag.set(pair, (bag.get(pair) || 0) + weight);
        }
      });
    };
    add(storiesThemeWords(c.title), 2);
    add(storiesThemeWords(storiesThemeGist(c.text)), 1);
    return bag;
  });
  const df = new Map();
  for (const bag of bags) for (const term of bag.keys()) df.set(term, (df.get(term) || 0) + 1);
  const vecs = bags.map((bag) => {
    const v = new Map();
    let sq = 0;
    for (const [term, c] of bag) {
      const d = df.get(term);
      if (d < 2) continue;
      const x = (1 + Math.log(c)) * Math.log(1 + n / d);
      v.set(term, x);
      sq += x * x;
    }
    const len = Math.sqrt(sq) || 1;
    for (const [term, x] of v) v.set(term, x / len);
    return v;
  });
  const problems = list.map((c) => {
    const p = storiesThemeProblem(c.text);
    return storiesCodePoints(p).length >= 20 ? storiesCutPoints(p.toLowerCase(), 80) : '';
  });
  const refs = list.map(storiesThemeRefs);
  const times = list.map(storiesThemeTime);
  const like = list.map(() => new Array(n).fill(0));
  for (let i = 0; i < n; i++) {
    for (let j = i + 1; j < n; j++) {
      const a = list[i];
      const b = list[j];
      let l = 0;
      if (!(a.project && b.project && a.project !== b.project)) {
        const [small, big] = vecs[i].size < vecs[j].size ? [vecs[i], vecs[j]] : [vecs[j], vecs[i]];
        for (const [term, x] of small) if (big.has(term)) l += x * big.get(term);
        if (problems[i] && problems[i] === problems[j]) l = Math.max(l, 0.9);
        for (const r of refs[i]) {
          if (refs[j].has(r)) {
            l += 0.3;
            break;
          }
        }
        if (!a.project || !b.project) l *= 0.8;
        const apart = Math.abs(times[i] - times[j]) / 86400000;
        if (apart > 30) l *= 0.3;
        else if (apart > 14) l *= 0.6;
      }
      like[i][j] = l;
      like[j][i] = l;
    }
  }
  const groups = list.map((_, i) => [i]);
  // The summed and the strongest likeness between each two groups, kept up
  // to date as groups join, so a round reads them instead of walking every
  // pair of cards again.
  const linkSum = like.map((row) => row.slice());
  const linkMax = like.map((row) => row.slice());
  const projectsOf = (g) => new Set(g.map((i) => list[i].project).filter(Boolean));
  // Two groups may join only when together they name at most one project;
  // each group's projects are worked out once per round, not once per pair.
  // A group's one project, '' for none, null for more than one.
  const projectOf = (g) => {
    const named = projectsOf(g);
    return named.size > 1 ? null : named.size ? [...named][0] : '';
  };
  const oneProject = (pa, pb) => pa !== null && pb !== null && (pa === '' || pb === '' || pa === pb);
  for (;;) {
    let best = null;
    const projects = groups.map(projectOf);
    for (let a = 0; a < groups.length; a++) {
      for (let b = a + 1; b < groups.length; b++) {
        const A = groups[a];
        const B = groups[b];
        if (A.length + B.length > STORIES_ROLLUP_MAX) continue;
        if (!oneProject(projects[a], projects[b])) continue;
        const sum = linkSum[a][b];
        const strongest = linkMax[a][b];
        if (strongest < STORIES_THEME_FLOOR) continue;
        const avg = sum / (A.length * B.length);
        if (!best || avg > best.avg) best = { a, b, avg };
      }
    }
    if (!best || best.avg < bar) break;
    groups[best.a] = groups[best.a].concat(groups[best.b]);
    groups.splice(best.b, 1);
    for (let x = 0; x < linkSum.length; x++) {
      if (x === best.a || x === best.b) continue;
      linkSum[best.a][x] = linkSum[x][best.a] = linkSum[best.a][x] + linkSum[best.b][x];
      linkMax[best.a][x] = linkMax[x][best.a] = Math.max(linkMax[best.a][x], linkMax[best.b][x]);
    }
    for (const m of [linkSum, linkMax]) {
      m.splice(best.b, 1);
      for (const row of m) row.splice(best.b, 1);
    }
  }
  const themes = [];
  const alone = [];
  for (const g of groups) {
    if (g.length === 1) {
      alone.push(list[g[0]].id);
      continue;
    }
    themes.push({ key: storiesThemeKey(g.map((i) => list[i].id)), name: storiesThemeName(g, list, problems, like), value: '', ids: g.map((i) => list[i].id), by: 'tolm' });
  }
  const newest = (t) => Math.max(...t.ids.map((id) => storiesThemeTime(list.find((c) => c.id === id))));
  themes.sort((x, y) => newest(y) - newest(x));
  return { themes, alone: list.filter((c) => alone.includes(c.id)).map((c) => c.id) };
}

function storiesThemeName(g, list, problems, like) {
  const counts = new Map();
  for (const i of g) if (problems[i]) counts.set(problems[i], (counts.get(problems[i]) || 0) + 1);
  let top = null;
  for (const [p, c] of counts) if (!top || c > top.c) top = { p, c };
  if (top && top.c * 2 >= g.length) {
    const first = g.find((i) => problems[i] === top.p);
    const line = storiesThemeProblem(list[first].text);
    const m = /^.*?[.!?](?=\s)/su.exec(line);
    return storiesThemeTitle(m ? m[0] : line);
  }
  let best = null;
  for (const i of g) {
    let sum = 0;
    for (const j of g) if (j !== i) sum += like[i][j];
    if (/^Promote \S+ →/.test(list[i].title || '')) sum -= 1;
    const id = String(list[i].id);
    if (!best || sum > best.sum || (sum === best.sum && id < best.id)) best = { sum, id, i };
  }
  return storiesThemeTitle(list[best.i].title);
}

// ---- the layout ----

function storiesOwnerKey(prefix) {
  const owner = storiesSrc().owner;
  return owner ? prefix + '.' + owner.tenantId + '.' + owner.memberId : null;
}

function storiesClaudeThemes(owner) {
  const o = owner || storiesSrc().owner;
  if (!o) return null;
  try {
    const v = JSON.parse(storageGet('tolm.stories.themes.' + o.tenantId + '.' + o.memberId) || 'null');
    return v && typeof v === 'object' && Array.isArray(v.themes) ? v : null;
  } catch (_) {
    return null;
  }
}

function storiesSaveClaudeThemes(grouping, owner) {
  const o = owner || storiesSrc().owner;
  if (!o) return;
  const key = 'tolm.stories.themes.' + o.tenantId + '.' + o.memberId;
  try {
    if (grouping) storageSet(key, JSON.stringify(grouping));
    else storageRemove(key);
  } catch (_) {}
  storiesThemesMemo = null;
}

let storiesThemesMemo = null;

function storiesThemesFor(visible) {
  const grouping = storiesClaudeThemes();
  const memoKey = JSON.stringify([visible.map((c) => c.id + ':' + (c.text_hash || c.title)), grouping ? grouping.at : null, grouping ? grouping.by : null]);
  if (storiesThemesMemo && storiesThemesMemo.key === memoKey) return storiesThemesMemo.value;
  const byId = new Map(visible.map((c) => [String(c.id), c]));
  const placed = new Set();
  const themes = [];
  if (grouping) {
    for (const t of grouping.themes) {
      if (!t || !Array.isArray(t.ids)) continue;
      const ids = t.ids.map(String).filter((id) => byId.has(id) && !placed.has(id));
      if (ids.length < 2) continue;
      ids.forEach((id) => placed.add(id));
      themes.push({ key: storiesThemeKey(ids), name: storiesThemeTitle(t.name || ''), value: typeof t.value === 'string' ? t.value : '', ids, by: grouping.by === 'codex' ? 'codex' : 'claude' });
    }
  }
  const own = storiesThemes(visible.filter((c) => !placed.has(String(c.id))));
  const value = { themes: themes.concat(own.themes), alone: own.alone };
  storiesThemesMemo = { key: memoKey, value };
  return value;
}

function storiesByTheme(visible) {
  const s = storiesSrc();
  return !!s.rollups && s.inbox.group !== 'day' && (visible || storiesVisibleNotes()).length >= 2;
}

function storiesThemeByKey(key) {
  return storiesThemesFor(storiesVisibleNotes()).themes.find((t) => t.key === key) || null;
}

function storiesThemeSpan(notes) {
  const times = notes.map(storiesThemeTime).filter((t) => t > 0);
  if (!times.length) return '';
  const lo = new Date(Math.min(...times));
  const hi = new Date(Math.max(...times));
  if (storiesLocalDay(lo.toISOString()) === storiesLocalDay(hi.toISOString())) return storiesShortDay(lo.getTime());
  if (lo.getFullYear() === hi.getFullYear() && lo.getMonth() === hi.getMonth()) return lo.getDate() + '–' + hi.getDate() + ' ' + STORIES_MONTHS[hi.getMonth()];
  return storiesShortDay(lo.getTime()) + ' – ' + storiesShortDay(hi.getTime());
}

function storiesGroupToggleHtml(visible) {
  const s = storiesSrc();
  if (!s.rollups || (visible || []).length < 2) return '';
  const theme = s.inbox.group !== 'day';
  return (
    '<div class="seg sty-src-layout" role="group" aria-label="' + storiesEsc(storiesT('themes.group_label')) + '">' +
    '<button type="button" data-act="src-group-by" data-group="theme" aria-pressed="' + theme + '">' + storiesEsc(storiesT('themes.by_theme')) + '</button>' +
    '<button type="button" data-act="src-group-by" data-group="day" aria-pressed="' + !theme + '">' + storiesEsc(storiesT('themes.by_day')) + '</button></div>'
  );
}

function storiesThemeHtml(t, byId) {
  const s = storiesSrc();
  const notes = t.ids.map((id) => byId.get(id)).filter(Boolean);
  const locked = storiesSendBlocked();
  const paused = !s.ready && !s.connector;
  const meta = [storiesT('themes.count', { n: notes.length }), storiesThemeSpan(notes)];
  if (t.by === 'claude') meta.push(storiesT('themes.by_claude'));
  if (t.by === 'codex') meta.push(storiesT('themes.by_codex'));
  const key = storiesEsc(t.key);
  return (
    '<section class="sty-src-theme" data-theme-key="' + key + '">' +
    '<h2 class="sty-src-h2 sty-theme-name" data-verbatim>' + storiesEsc(t.name) + '</h2>' +
    (t.value ? '<p class="sty-src-theme-value sty-src-text" data-verbatim>' + storiesEsc(t.value) + '</p>' : '') +
    '<p class="sty-src-prov">' + storiesEsc(meta.filter(Boolean).join(' · ')) + '</p>' +
    '<div class="sty-src-actions">' +
    '<button type="button" class="gpill" data-act="src-theme-tell" data-key="' + key + '"' + (locked || storiesOffline() || paused ? ' disabled' : '') + '>' + storiesEsc(storiesT('themes.tell')) + '</button>' +
    '<button type="button" class="link-btn" data-act="src-theme-select" data-key="' + key + '"' + (locked ? ' disabled' : '') + '>' + storiesEsc(storiesT('themes.select')) + '</button>' +
    '<button type="button" class="link-btn" data-act="src-theme-skip" data-key="' + key + '"' + (locked ? ' disabled' : '') + '>' + storiesEsc(storiesT('themes.skip')) + '</button>' +
    '</div>' +
    storiesRowsHtml(notes) +
    '</section>'
  );
}

// The list laid out by theme, or '' when it is laid out by day.
function storiesThemesHtml(visible) {
  if (!storiesByTheme(visible)) return '';
  const layout = storiesThemesFor(visible);
  const byId = new Map(visible.map((c) => [String(c.id), c]));
  const alone = storiesNewestFirst(layout.alone.map((id) => byId.get(id)).filter(Boolean));
  const band = storiesCallIf('storiesThemeBandHtml', visible) || '';
  return (
    band +
    layout.themes.map((t) => storiesThemeHtml(t, byId)).join('') +
    (alone.length
      ? '<section class="sty-src-theme is-alone"><h2 class="sty-src-dayhead">' + storiesEsc(storiesT(layout.themes.length ? 'themes.alone' : 'themes.none_found')) + '</h2>' + storiesRowsHtml(alone) + '</section>'
      : '')
  );
}

// The theme's cards that may be told: seen, selectable, not another repo's.
function storiesThemeSendable(t) {
  return t.ids.filter((id) => {
    const n = storiesNoteById(id);
    return n && storiesSeen(n) && storiesSelectable(n) && n.other_repo !== true;
  });
}

function storiesTellTheme(key) {
  const s = storiesSrc();
  const t = storiesThemeByKey(key);
  if (!t) return;
  const ids = storiesThemeSendable(t);
  if (ids.length < 2) {
    s.notice = storiesT('themes.read_first');
    storiesInboxRender();
    return;
  }
  storiesOpenConfirm(ids, { rollup: true, title: t.name });
}

function storiesInboxActThemes(act, el) {
  const inbox = storiesInbox();
  const key = el ? el.getAttribute('data-key') : null;
  switch (act) {
    case 'src-group-by':
      inbox.group = el.getAttribute('data-group') === 'day' ? 'day' : 'theme';
      storiesFocusAfterRender('[data-act="src-group-by"][data-group="' + inbox.group + '"]');
      storiesInboxRender();
      return true;
    case 'src-theme-tell':
      storiesTellTheme(key);
      return true;
    case 'src-theme-select': {
      const t = storiesThemeByKey(key);
      if (t) for (const id of storiesThemeSendable(t)) inbox.selected.add(id);
      storiesInboxRender();
      return true;
    }
    case 'src-theme-skip': {
      const t = storiesThemeByKey(key);
      if (t) storiesSourcesSkip(t.ids.slice());
      return true;
    }
    default:
      return false;
  }
}
