'use strict';
// The weekly moment: inside the member's Friday afternoon, one nudge to sort
// the work that waits, either from this computer or in the chat app, never
// both. The service owns the week's slot; only that a nudge may go out is
// said, never a note of this computer or their count.

const STORIES_WEEKLY_KEY = 'tolm.stories.weekly';
const STORIES_WEEKLY_RETRY_MS = 15 * 60 * 1000;
const STORIES_WEEKLY_MAX_ASKS = 4;

function storiesNow() {
  if (typeof stories.clock === 'function') {
    const v = stories.clock();
    return v instanceof Date ? v : new Date(v);
  }
  return new Date();
}

function storiesSameOwner(a, b) {
  return !!(a && b && a.tenantId === b.tenantId && a.memberId === b.memberId);
}

function storiesWeeklyKey(owner) {
  return STORIES_WEEKLY_KEY + '.' + owner.tenantId + '.' + owner.memberId;
}

// The ISO-8601 week of the local calendar date, "YYYY-Www".
function storiesIsoWeek(date) {
  const d = new Date(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()));
  const weekday = d.getUTCDay() || 7;
  d.setUTCDate(d.getUTCDate() + 4 - weekday);
  const year = d.getUTCFullYear();
  const week = Math.ceil(((d.getTime() - Date.UTC(year, 0, 1)) / 86400000 + 1) / 7);
  return year + '-W' + String(week).padStart(2, '0');
}

function storiesInWeeklyWindow(date) {
  const h = date.getHours();
  return date.getDay() === 5 && h >= 14 && h <= 17;
}

function storiesWeeklyCopy(total, shipped) {
  return storiesT(shipped ? 'weekly.shipped' : 'weekly.sort', { n: total });
}

function storiesWeeklyMark(key, week) {
  try {
    localStorage.setItem(key, week);
  } catch (_) {}
}

async function storiesWeeklyCheck(time) {
  const s = stories;
  const src = s.sources;
  const now = time instanceof Date ? time : typeof time === 'number' ? new Date(time) : storiesNow();
  if (!s.enabled || !src || !src.weeklySlot || !src.owner || !isNative()) return null;
  if (!storiesInWeeklyWindow(now)) return null;
  const week = storiesIsoWeek(now);
  const owner = { tenantId: src.owner.tenantId, memberId: src.owner.memberId };
  const key = storiesWeeklyKey(owner);
  let asked = null;
  try {
    asked = localStorage.getItem(key);
  } catch (_) {
    asked = null;
  }
  if (asked === week) return null;
  let w = src.weekly;
  if (!w || w.week !== week || !storiesSameOwner(w.owner, owner)) {
    w = { week, owner, asks: 0, triedAt: 0, busy: false };
    src.weekly = w;
  }
  if (w.busy || (w.triedAt && now.getTime() - w.triedAt < STORIES_WEEKLY_RETRY_MS)) return null;
  if (typeof navigator !== 'undefined' && navigator.onLine === false) return null;
  const notes = src.ready && src.snap && Array.isArray(src.snap.notes) ? src.snap.notes : [];
  // The inbox keeps the seeds the service holds beside the skipped ones.
  const held = src.held && Array.isArray(src.held.held) ? src.held.held : [];
  // Nothing of this computer's own: the week stays with the chat app.
  if (!notes.length && !held.length) return { granted: false, nothing: true };
  const token = getToken();
  w.busy = true;
  w.triedAt = now.getTime();
  try {
    let allowed = null;
    try {
      allowed = await invoke('story_notifications_allowed', {});
    } catch (_) {
      allowed = null;
    }
    if (allowed === false) return { granted: false, blocked: true };
    if (getToken() !== token) return null;
    const a = await storiesRequest('/weekly/claim', { method: 'POST', body: { iso_week: week } });
    if (getToken() !== token || !storiesSameOwner(stories.sources && stories.sources.owner, owner)) return null;
    if (a.status === 0 || a.status >= 500) return { granted: false, retry: true };
    w.asks += 1;
    const d = a.data && typeof a.data === 'object' ? a.data : {};
    if (!a.ok || d.granted !== true) {
      if (a.ok && (d.by === undefined || d.by === null) && w.asks < STORIES_WEEKLY_MAX_ASKS) return { granted: false, retry: true };
      storiesWeeklyMark(key, week);
      return { granted: false };
    }
    storiesWeeklyMark(key, week);
    const counts = d.counts && typeof d.counts === 'object' ? d.counts : {};
    const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    const served = num(counts.ideas) + num(counts.held);
    const total = served + notes.length;
    if (total === 0) return { granted: true, shown: false };
    const shipped = served === 0 && notes.length > 0 && notes.every((n) => n && n.source_label === 'PR');
    const body = storiesWeeklyCopy(total, shipped);
    try {
      await invoke('story_weekly_notify', { body });
    } catch (_) {
      return { granted: true, shown: false };
    }
    // Never reported under the next member's sign-in.
    if (getToken() !== token) return { granted: true, shown: true, body };
    await storiesRequest('/weekly/sent', { method: 'POST', body: { iso_week: week } });
    return { granted: true, shown: true, body };
  } finally {
    w.busy = false;
  }
}
