'use strict';
// Moving to the next meeting: what the switch offer needs to know even on a
// desktop where no call event ever starts it. The agenda drops a meeting
// once it has ended, exactly when the switch needs that meeting's end, so
// the times of every meeting the agenda listed are kept here.

const CALL_SWITCH_SEEN_MAX = 200;

// Meeting id → {starts_at, ends_at, conference_url}, oldest listing first.
let callSwitchSeen = new Map();

// Every agenda push: each listed meeting moves to the newest end, then only
// the newest entries are kept.
function rememberMeetingTimes(meetings) {
  for (const m of Array.isArray(meetings) ? meetings : []) {
    if (!m || typeof m !== 'object' || m.id == null || m.id === '') continue;
    const id = String(m.id);
    callSwitchSeen.delete(id);
    callSwitchSeen.set(id, {
      starts_at: m.starts_at == null ? null : m.starts_at,
      ends_at: m.ends_at == null ? null : m.ends_at,
      conference_url: m.conference_url == null ? null : m.conference_url,
    });
  }
  while (callSwitchSeen.size > CALL_SWITCH_SEEN_MAX) callSwitchSeen.delete(callSwitchSeen.keys().next().value);
}

function clearMeetingTimes() {
  callSwitchSeen = new Map();
}
