'use strict';
// Goals: a colour at each check-in, with an optional note, in the words the
// service sends. Setting and re-planning goals stay on the service's pages.

const GOAL_HEALTH_TINT = { green: 'mint', yellow: 'amber', red: 'coral' };

let goals = { page: null, loaded: false, failed: false, openId: null, draft: null, saving: false, message: '' };

function goalsBody() {
  return document.getElementById('goals-body');
}

function goalsApplyCapability(on) {
  const item = document.getElementById('acct-goals');
  if (item) item.hidden = !on;
  if (typeof currentView !== 'undefined' && currentView === 'goals') {
    if (!on) switchView('home');
    else paintGoals();
  }
}

function goalKey() {
  try {
    if (crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch (_) {}
  return Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
}

function framing() {
  const f = (goals.page && goals.page.framing) || {};
  return { one: f.one || 'goal', many: f.many || 'goals', a: f.a || 'a goal' };
}

async function loadGoals() {
  const token = getToken();
  if (!token) return;
  // Only the newest read may land, and none sent before a save's fresh page.
  const wait = waitToken('goals-page');
  const mine = () => getToken() === token && wait.current();
  try {
    const res = await apiCall('GET', ['goals']);
    if (!mine()) return;
    if (res.status === 403) {
      Object.assign(goals, { page: null, failed: false, loaded: true });
      goalsApplyCapability(false);
      return;
    }
    if (!res.ok) return void Object.assign(goals, { failed: true, loaded: true });
    const page = await res.json();
    if (!mine()) return;
    Object.assign(goals, { page: page && typeof page === 'object' ? page : null, failed: false, loaded: true });
  } catch (_) {
    if (mine()) Object.assign(goals, { failed: true, loaded: true });
  }
}

async function renderGoals() {
  const box = goalsBody();
  if (!box) return;
  if (!goals.loaded) box.innerHTML = '<div class="pane"><p class="dp-muted">Loading…</p></div>';
  const token = getToken();
  await loadGoals();
  if (getToken() === token) paintGoals();
}

function goalsKeepTyped() {
  const d = goals.draft;
  const form = document.querySelector('#goals-body .goal-form');
  if (!d || !form || form.getAttribute('data-goal') !== String(goals.openId)) return;
  const note = form.querySelector('.goal-note');
  const value = form.querySelector('.goal-value');
  if (note) d.note = note.value;
  if (value) d.value = value.value;
}

const GOAL_VALUE_REFUSED = 'Where it stands now needs a number, like 42 or 3.5.';

// What the member typed as where a goal stands: empty is no value; a number
// may use a decimal point or a decimal comma ("3,5"); anything else is
// refused rather than sent as nothing. A comma before exactly three digits
// ("1,000", "12,500") may as well be a thousands separator: it is refused
// rather than guessed, so no value is sent that the member did not mean.
function goalValueOf(text) {
  const t = String(text === undefined || text === null ? '' : text).trim();
  if (!t) return { ok: true, value: null };
  if (!/^[-+]?(\d+([.,]\d*)?|[.,]\d+)$/.test(t)) return { ok: false };
  if (/,\d{3}$/.test(t)) return { ok: false };
  const n = Number(t.replace(',', '.'));
  return Number.isFinite(n) ? { ok: true, value: n } : { ok: false };
}

function goalHealthChoices() {
  const p = goals.page || {};
  return (Array.isArray(p.health_choices) ? p.health_choices : []).filter((h) => h && h.value);
}

function healthLabel(value) {
  const c = ((goals.page && goals.page.health_choices) || []).find((h) => h && h.value === value);
  return c ? c.label : value;
}

function goalFormHtml(g) {
  const d = goals.draft || {};
  const p = goals.page || {};
  const choices = goalHealthChoices();
  const max = Number(p.note_max) > 0 ? Number(p.note_max) : 500;
  return (
    '<div class="goal-form" role="group" aria-label="How is it going?" data-goal="' + escapeHtml(g.id) + '"><div class="goal-choices">' +
    choices.map((h, i) => '<button type="button" class="goal-choice' + (d.health === h.value ? ' on tint-' + (GOAL_HEALTH_TINT[h.value] || 'plain') : '') + '" data-health="' + escapeHtml(h.value) + '" data-health-at="' + i + '" aria-pressed="' + (d.health === h.value ? 'true' : 'false') + '" data-verbatim>' + escapeHtml(h.label || h.value) + '</button>').join('') + '</div>' +
    (g.numeric ? '<label class="goal-label">Where it stands now' + (g.unit ? ' (' + escapeHtml(g.unit) + ')' : '') + '<input class="field goal-value" inputmode="decimal"' + (d.valueRefused ? ' aria-invalid="true" aria-describedby="goal-message"' : '') + '></label>' : '') +
    '<label class="goal-label">A line on how it’s going (optional)<textarea class="field goal-note" rows="2" maxlength="' + max + '"></textarea></label>' +
    '<p class="goal-privacy">Only you, your manager and their managers read notes. Behind tells your manager you need something, not that you failed.</p>' +
    (goals.message ? '<p class="goal-message" id="goal-message" role="status" data-verbatim>' + escapeHtml(goals.message) + '</p>' : '') +
    '<div class="goal-buttons"><button type="button" class="btn-primary goal-save"' + (goals.saving || !d.health ? ' disabled' : '') + '>' + (goals.saving ? 'Saving…' : 'Save') + '</button>' +
    '<button type="button" class="btn-ghost goal-cancel">Cancel</button></div></div>'
  );
}

function goalRowHtml(g) {
  const open = String(goals.openId) === String(g.id);
  const chip = g.updated
    ? '<span class="chip chip-' + (GOAL_HEALTH_TINT[g.health] || 'plain') + '" data-verbatim>' + escapeHtml(healthLabel(g.health)) + '</span>'
    : '<span class="chip">Not updated</span>';
  const meta = [chip];
  if (g.measure) meta.push(verb(g.measure));
  if (!g.updated && g.last && g.last.label) meta.push('Last: ' + verb(g.last.label));
  if (g.supports && g.supports.label) meta.push(verb(g.supports.label + ': ' + (g.supports.title || '')));
  return (
    '<section class="pane goal-pane" data-goal-pane="' + escapeHtml(g.id) + '"><div class="goal-top">' + verb(g.title || '', 'goal-title') +
    (g.can_update && !open ? '<button type="button" class="gpill goal-open" data-goal="' + escapeHtml(g.id) + '">' + (g.updated ? 'Change this update' : 'Update') + '</button>' : '') +
    '</div><div class="goal-meta">' + meta.join('<span class="ai-sep"> · </span>') + '</div>' + (open ? goalFormHtml(g) : '') + '</section>'
  );
}

function goalsHtml() {
  const p = goals.page;
  if (!p) {
    return goals.failed ? '<div class="pane goal-failed"><h2 class="pane-title">Couldn’t load your goals</h2><p class="dp-muted">Check your connection, then try again.</p><button type="button" class="gpill goal-retry">Try again</button></div>' : '';
  }
  const f = framing();
  const n = Number(p.needs_update) || 0;
  const head =
    '<div class="goal-head"><b data-verbatim>' + escapeHtml((p.cycle && p.cycle.name) || '') + '</b>' +
    (p.cycle && p.cycle.period && p.cycle.period.label ? '<span>This period: ' + verb(p.cycle.period.label) + '</span>' : '') +
    (n > 0 ? '<span>' + escapeHtml(n === 1 ? n + ' ' + f.one + ' needs an update' : n + ' ' + f.many + ' need an update') + '</span>' : '') +
    '<button type="button" class="gpill goal-web">Open in tolm</button></div>';
  const list = (Array.isArray(p.goals) ? p.goals : []).filter((g) => g && g.id !== undefined);
  if (!list.length) {
    return head + '<div class="pane"><h2 class="pane-title">' + escapeHtml('No ' + f.many + ' yet') + '</h2><p class="dp-muted">' +
      escapeHtml(p.can_set ? 'Set ' + f.a + ' in tolm: what you’re aiming at, and how you’ll know it worked.' : 'This cycle isn’t taking new ones right now.') + '</p></div>';
  }
  return head + list.map(goalRowHtml).join('');
}

function paintGoals() {
  const box = goalsBody();
  if (!box) return;
  goalsKeepTyped();
  const spot = goalsFocusSpot(box);
  box.innerHTML = '<div class="page-head"><h1 class="page-title">Your ' + escapeHtml(framing().many) + '</h1><p class="page-sub">A colour each check-in, right from your Mac. Set or change them in tolm.</p></div>' + goalsHtml();
  const d = goals.draft;
  const form = box.querySelector('.goal-form');
  if (form && d) {
    const note = form.querySelector('.goal-note');
    const value = form.querySelector('.goal-value');
    if (note) note.value = d.note || '';
    if (value) value.value = d.value || '';
  }
  const on = (sel, fn) => box.querySelectorAll(sel).forEach((el) => el.addEventListener('click', () => fn(el)));
  on('.goal-retry', () => {
    goals.loaded = false;
    renderGoals();
  });
  on('.goal-web', () => goals.page && goals.page.web_url && openExternal(goals.page.web_url));
  on('.goal-open', (el) => goalsOpenForm(el.getAttribute('data-goal')));
  // The service's own value goes up, as it sent it (a number stays one).
  on('.goal-choice', (el) => {
    goalsKeepTyped();
    const choice = goalHealthChoices()[Number(el.getAttribute('data-health-at'))];
    if (goals.draft) goals.draft.health = choice ? choice.value : el.getAttribute('data-health');
    paintGoals();
  });
  on('.goal-cancel', () => {
    Object.assign(goals, { openId: null, draft: null, message: '' });
    paintGoals();
  });
  on('.goal-save', () => goalsSave());
  goalsRefocus(box, spot);
  const valueField = box.querySelector('.goal-form .goal-value');
  if (valueField) valueField.addEventListener('input', () => goalsValueMended(valueField));
}

// A refused value's message leaves once the field reads as a number, in
// place, so the caret stays where the member is typing.
function goalsValueMended(field) {
  const d = goals.draft;
  if (!d || !d.valueRefused || !goalValueOf(field.value).ok) return;
  d.valueRefused = false;
  if (goals.message === GOAL_VALUE_REFUSED) goals.message = '';
  field.removeAttribute('aria-invalid');
  field.removeAttribute('aria-describedby');
  const form = field.closest('.goal-form');
  const line = form && form.querySelector('.goal-message');
  if (line && !goals.message) line.remove();
}

// A repaint replaces the control the keyboard was on: focus goes back to
// the same one, or, when it left with the form (opened, chosen, saved or
// cancelled), to the nearest control of the same goal.
function goalsFocusSpot(box) {
  const el = document.activeElement;
  const pane = el && box.contains(el) ? el.closest('[data-goal-pane]') : null;
  if (!pane) return null;
  const at = el.getAttribute('data-health-at');
  const own = at !== null ? '.goal-choice[data-health-at="' + cssAttr(at) + '"]' : ['goal-open', 'goal-save', 'goal-cancel', 'goal-note', 'goal-value'].map((c) => '.' + c).find((c) => el.matches(c)) || null;
  return { goal: pane.getAttribute('data-goal-pane'), own };
}

function goalsRefocus(box, spot) {
  if (!spot) return;
  const pane = Array.from(box.querySelectorAll('[data-goal-pane]')).find((p) => p.getAttribute('data-goal-pane') === spot.goal);
  if (!pane) return;
  const pick = [spot.own, '.goal-choice[aria-pressed="true"]', '.goal-choice', '.goal-open'].filter(Boolean).map((sel) => pane.querySelector(sel)).find((el) => el && !el.disabled);
  if (pick) pick.focus();
}

function goalById(id) {
  return ((goals.page && goals.page.goals) || []).find((g) => g && String(g.id) === String(id)) || null;
}

function goalsOpenForm(id) {
  const g = goalById(id);
  if (!g) return;
  goals.openId = String(id);
  goals.draft = { health: g.updated ? g.health : null, note: '', value: '', key: goalKey() };
  goals.message = '';
  paintGoals();
}

async function goalsSave() {
  const id = goals.openId;
  const d = goals.draft;
  const g = goalById(id);
  if (!g || !d || !d.health || goals.saving) return;
  goalsKeepTyped();
  const typed = g.numeric ? goalValueOf(d.value) : { ok: true, value: null };
  d.valueRefused = !typed.ok;
  if (!typed.ok) {
    goals.message = GOAL_VALUE_REFUSED;
    paintGoals();
    const field = document.querySelector('#goals-body .goal-value');
    if (field) field.focus();
    return;
  }
  const token = getToken();
  goals.saving = true;
  goals.message = '';
  paintGoals();
  const still = () => goals.openId === id && goals.draft === d;
  const body = {
    health: d.health,
    note: d.note && d.note.trim() ? d.note.trim() : null,
    value: typed.value,
    key: d.key,
    based_on: g.based_on === undefined ? null : g.based_on,
    period: (goals.page.cycle && goals.page.cycle.period && goals.page.cycle.period.key) || null,
  };
  try {
    const res = await apiCall('POST', ['goals', id, 'update'], body);
    const answer = await readJson(res);
    if (getToken() !== token) return;
    if (res.ok) {
      if (answer.goals && typeof answer.goals === 'object') {
        goals.page = answer.goals;
        staleWaits('goals-page');
      }
      if (still()) Object.assign(goals, { openId: null, draft: null });
    } else if (res.status === 409) {
      if (still()) goals.message = answer.message || 'It changed since you opened it. Check the latest, then save again.';
      goals.saving = false;
      await loadGoals();
      if (getToken() !== token) return;
      if (still()) d.key = goalKey();
    } else if (still()) goals.message = answer.message || 'Couldn’t save that. Try again.';
  } catch (_) {
    if (getToken() === token && still()) goals.message = 'You’re offline. Your update isn’t saved yet: try again when you’re back.';
  }
  if (getToken() !== token) return;
  goals.saving = false;
  paintGoals();
}

function meetingGoalHtml(field) {
  if (!field || !Array.isArray(field.options) || !field.options.length) return '';
  const opts = field.options.filter((o) => o && o.id !== undefined);
  return (
    '<div class="divider"></div><h3 class="dp-h" data-verbatim>' + escapeHtml(field.label || '') + '</h3>' +
    '<select class="field meeting-goal" aria-label="' + escapeHtml(field.label || '') + '"><option value="">' + escapeHtml(field.none || '') + '</option>' +
    opts.map((o) => '<option value="' + escapeHtml(o.id) + '"' + (String(o.id) === String(field.goal_id) ? ' selected' : '') + ' data-verbatim>' + escapeHtml(o.title || '') + '</option>').join('') +
    '</select><p class="dp-muted meeting-goal-note">' + escapeHtml(field.note || 'Only you see this.') + '</p>'
  );
}

function wireMeetingGoal(meetingId, rec) {
  const sel = document.querySelector('#capture-detail .meeting-goal');
  if (!sel) return;
  let current = sel.value;
  // The goal's id goes up as the service sent it, not as the option's text.
  const r = rec || (typeof detailRecord !== 'undefined' ? detailRecord : null);
  const options = r && r.goal && Array.isArray(r.goal.options) ? r.goal.options.filter((o) => o && o.id !== undefined) : [];
  const idOf = (text) => {
    const o = options.find((x) => String(x.id) === text);
    return o ? o.id : text;
  };
  sel.addEventListener('change', async () => {
    const note = document.querySelector('#capture-detail .meeting-goal-note');
    const chosen = sel.value;
    sel.disabled = true;
    try {
      const res = await apiCall('PUT', ['meetings', meetingId, 'goal'], { goal_id: chosen ? idOf(chosen) : null });
      if (res.ok) {
        current = chosen;
        if (note) note.textContent = chosen ? 'Linked. Only you see this.' : 'Not linked.';
      } else {
        sel.value = current;
        if (note) note.textContent = 'Couldn’t save that. Try again.';
      }
    } catch (_) {
      sel.value = current;
      if (note) note.textContent = 'You’re offline. Try again when you’re back.';
    }
    sel.disabled = false;
  });
}

function goalsReset() {
  goals = { page: null, loaded: false, failed: false, openId: null, draft: null, saving: false, message: '' };
  const item = document.getElementById('acct-goals');
  if (item) item.hidden = true;
  const box = goalsBody();
  if (box) box.innerHTML = '';
}

registerView('goals', { show: () => renderGoals(), reset: () => goalsReset() });
