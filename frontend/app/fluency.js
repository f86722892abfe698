'use strict';
// The AI fluency view: opt in, scan this device's recent AI-coding work,
// review exactly what would be shared, and upload only the summary. The
// scan's insights (with its one scrubbed prompt) and the withheld counts
// never leave the page; nothing here is kept in storage.

const FLUENCY_DAYS = 30;
const MUSCLE_LABELS = { synthesis: 'Synthesis', leverage: 'Leverage', judgment: 'Judgment', influence: 'Influence' };

function fluencyInitial() {
  return {
    available: false,
    enrolled: false,
    enrolledAt: null,
    teamViewAvailable: false,
    teamShare: false,
    lastScan: null,
    uploaded: false,
    restored: false,
    busy: false,
    availableTools: [],
    selectedTools: [],
    status: '',
    statusTone: '',
  };
}

let fluency = fluencyInitial();

function fluencyReset() {
  fluency = fluencyInitial();
}

function muscleLabel(muscle) {
  const key = typeof muscle === 'string' ? muscle.toLowerCase() : '';
  return Object.prototype.hasOwnProperty.call(MUSCLE_LABELS, key) ? MUSCLE_LABELS[key] : 'Leverage';
}

function formatHour(hour) {
  const h = Number(hour);
  const twelve = h % 12 === 0 ? 12 : h % 12;
  return twelve + (h < 12 ? 'am' : 'pm');
}

function fluencyViewActive() {
  const app = document.getElementById('app');
  return !!app && app.getAttribute('data-view') === 'fluency';
}

// The workspace's switch for the feature: the menu item, and the view when
// it is the one showing.
function fluencyApplyCapability(on) {
  const entry = document.getElementById('acct-fluency');
  const shown = !!on && !(typeof onMobile === 'function' && onMobile());
  if (entry) entry.hidden = !shown;
  if (!fluencyViewActive()) return;
  if (!on) switchView('home');
  else renderFluency();
}

function fluencyBool(v) {
  return v === true;
}

// The last upload the service kept, in the shape of a scan, so the page
// can show it before this computer has scanned again.
function restoredScanFrom(last) {
  const p = last.profile;
  return {
    insights: {
      working_style: p.working_style,
      avg_prompt_words: p.avg_prompt_words,
      prompts_per_session: p.prompts_per_session,
      steering_pct: p.steering_pct,
      peak_hour: p.peak_hour,
      night_owl: p.night_owl,
      commit_count: p.commit_count,
      muscle: p.muscle,
      archetype: p.archetype,
      archetype_blurb: p.archetype_blurb,
    },
    aggregate: {
      tools: Array.isArray(last.tools) ? last.tools : [],
      sessions_count: last.sessions_count,
      active_days: last.active_days,
      period_start: last.period_start,
      period_end: last.period_end,
    },
  };
}

async function refreshFluencyStatus() {
  const token = getToken();
  if (!token) return;
  const landed = fluencyWait();
  let body;
  try {
    const res = await apiLimited('/api/desktop/v1/ai-fluency/enrollment');
    if (!res || !res.ok) return;
    body = await res.json();
  } catch (_) {
    return;
  }
  if (token !== getToken() || !landed() || !body || typeof body !== 'object') return;
  fluency.available = fluencyBool(body.available);
  fluency.enrolled = fluencyBool(body.enrolled);
  fluency.enrolledAt = body.enrolled_at == null ? null : body.enrolled_at;
  fluency.teamViewAvailable = fluencyBool(body.team_view_available);
  fluency.teamShare = fluencyBool(body.team_share);
  if (fluency.available) {
    const entry = document.getElementById('acct-fluency');
    if (entry && !(typeof onMobile === 'function' && onMobile())) entry.hidden = false;
  } else {
    fluencyApplyCapability(false);
  }
  const last = body.last_upload && typeof body.last_upload === 'object' ? body.last_upload : null;
  if (!fluency.lastScan && last && last.profile && typeof last.profile === 'object') {
    fluency.lastScan = restoredScanFrom(last);
    fluency.uploaded = true;
    fluency.restored = true;
    fluency.availableTools = Array.isArray(last.tools) ? last.tools.filter((t) => typeof t === 'string') : [];
  }
}

// ---- drawing ----

function fluencyCard(title, bodyHtml) {
  return '<div class="flu-card"><h2 class="flu-card-title">' + escapeHtml(title) + '</h2>' + bodyHtml + '</div>';
}

function fluencyStatusHtml() {
  return '<p class="flu-status" id="fluency-status" role="status"></p>';
}

function fluencyStat(label, value, small) {
  return (
    '<div class="flu-stat"><div class="flu-stat-label">' + escapeHtml(label) + '</div><div class="flu-stat-value">' + escapeHtml(String(value)) + '</div>' +
    (small ? '<div class="flu-stat-small">' + escapeHtml(small) + '</div>' : '') +
    '</div>'
  );
}

function oneDecimal(n) {
  return Math.round((Number(n) || 0) * 10) / 10;
}

function fluencyInsightsHtml() {
  const ins = fluency.lastScan && fluency.lastScan.insights;
  if (!ins || typeof ins !== 'object') return '';
  const stats = [];
  if (ins.working_style) stats.push(fluencyStat('Working style', ins.working_style));
  if (Number(ins.avg_prompt_words)) stats.push(fluencyStat('Prompt length', ins.avg_prompt_words + ' words', 'on average'));
  if (Number(ins.prompts_per_session)) stats.push(fluencyStat('How much you talk to it', oneDecimal(ins.prompts_per_session), 'prompts a session'));
  if (ins.steering_pct != null) stats.push(fluencyStat('How often you steer', ins.steering_pct + '%', 'you redirect mid-run'));
  if (ins.peak_hour != null) stats.push(fluencyStat('When you build', formatHour(ins.peak_hour), ins.night_owl ? 'a night-owl streak' : 'your peak hour'));
  if (Number(ins.commit_count)) stats.push(fluencyStat('Shipped', ins.commit_count, 'commits this window'));
  if (typeof ins.cryptic_prompt === 'string' && ins.cryptic_prompt) {
    stats.push(fluencyStat('Your most cryptic prompt', '“' + ins.cryptic_prompt + '”', 'the agent figured it out anyway'));
  }
  return (
    '<div class="flu-hero"><span class="flu-chip">' + escapeHtml(muscleLabel(ins.muscle)) + '</span>' +
    '<h2 class="flu-archetype">' + escapeHtml(ins.archetype || '') + '</h2>' +
    '<p class="flu-blurb">' + escapeHtml(ins.archetype_blurb || '') + '</p></div>' +
    '<div class="flu-card"><h3 class="flu-card-title">How you work with AI</h3><div class="flu-stats">' + stats.join('') + '</div>' +
    '<p class="flu-note">Built on your Mac from your local AI-coding sessions. Your prompts, code, and the cryptic-prompt card stay here — only the summary (archetype + metrics) uploads, and only when you tap Upload.</p></div>'
  );
}

function fluencyPreviewHtml() {
  const scan = fluency.lastScan || {};
  const agg = scan.aggregate || {};
  const tools = Array.isArray(agg.tools) ? agg.tools : [];
  if (!tools.length && !Number(agg.sessions_count)) {
    return '<p class="flu-empty">No local AI-coding activity found in the last 30 days. Once you\'ve worked with a supported tool (Claude Code or git), scan again.</p>';
  }
  const p = agg.profile || {};
  const w = scan.withheld || {};
  const b = (v) => '<b>' + escapeHtml(String(v == null ? 0 : v)) + '</b>';
  const period = agg.period_start && agg.period_end ? escapeHtml(agg.period_start) + ' → ' + escapeHtml(agg.period_end) : 'recent activity';
  const chips = tools.length ? tools.map((t) => '<span class="flu-tool-chip">' + escapeHtml(t) + '</span>').join('') : '—';
  let archetype = '';
  if (p.archetype) {
    archetype = '<li>Archetype: <b>' + escapeHtml(p.archetype) + '</b> · ' + escapeHtml(muscleLabel(p.muscle)) + ' · ' + escapeHtml(p.working_style || '') + '</li>';
  }
  const steering = b((p.steering_pct || 0) + '%') + ' steering' + (p.peak_hour != null ? ' · peaks around ' + formatHour(p.peak_hour) : '');
  const commits = b(p.commit_count) + ' commits' + (p.night_owl ? ' · night owl' : '');
  return (
    '<details class="flu-preview"><summary>See exactly what would upload — nothing leaves your Mac until you tap Upload</summary><div class="flu-cols">' +
    '<div class="flu-col"><h4>Uploads to tolm <span class="flu-tag flu-tag-shared">shared</span></h4><ul>' +
    '<li>' + b(agg.sessions_count) + ' sessions · ' + b(agg.active_days) + ' active days</li>' +
    '<li>Period: ' + period + '</li><li>Tools: ' + chips + '</li></ul>' +
    '<h5>Your summary <span class="flu-aside">(derived numbers + labels — no raw text, no prompts)</span></h5><ul>' +
    archetype +
    '<li>' + b(p.avg_prompt_words) + ' avg words/prompt · ' + b(oneDecimal(p.prompts_per_session)) + ' prompts/session</li>' +
    '<li>' + steering + '</li><li>' + commits + '</li></ul></div>' +
    '<div class="flu-col"><h4>Stays on your device <span class="flu-tag flu-tag-private">private</span></h4><ul>' +
    '<li>' + b(w.raw_messages) + ' full prompts &amp; responses</li>' +
    '<li>' + b(w.source_files) + ' source files &amp; their contents</li>' +
    '<li>' + b(w.code_diffs) + ' code diffs</li>' +
    '<li>Your prompt text, paths &amp; the "most cryptic prompt" card — all local</li></ul>' +
    '<p class="flu-note">Only the summary above leaves your Mac — your prompts, file paths, and code never do. This profile is a mirror for you and tolm’s coaching, not a score.</p></div>' +
    '</div></details>'
  );
}

function fluencyFilterHtml() {
  const tools = fluency.availableTools;
  if (!tools.length) return '';
  const all = fluency.selectedTools.length === 0;
  const boxes = tools
    .map((t) => {
      const on = all || fluency.selectedTools.includes(t);
      return '<label class="flu-check"><input type="checkbox" data-tool="' + escapeHtml(t) + '"' + (on ? ' checked' : '') + '><span>' + escapeHtml(t) + '</span></label>';
    })
    .join('');
  return '<div class="flu-filter"><span>Include sessions from <b>' + (all ? 'all tools' : 'selected tools') + '</b>:</span>' + boxes + '</div>';
}

function fluencyNextToolSelection(tool, checked) {
  const available = fluency.availableTools;
  let next = fluency.selectedTools.length ? fluency.selectedTools.slice() : available.slice();
  if (checked) {
    if (!next.includes(tool)) next.push(tool);
  } else {
    if (next.length === 1 && next[0] === tool) return fluency.selectedTools.slice();
    next = next.filter((t) => t !== tool);
  }
  return next.length >= available.length ? [] : next;
}

function fluencyEnrolledHtml() {
  const scan = fluency.lastScan;
  const shared = !!scan && (fluency.uploaded || fluency.restored);
  let actions;
  if (!scan) {
    actions = '<button type="button" class="btn-primary" id="flu-scan">Scan my recent AI work</button>';
  } else if (shared) {
    actions =
      '<button type="button" class="btn-primary" id="flu-scan">Re-scan</button>' +
      '<span class="flu-badge">✓ Shared with tolm</span>' +
      '<button type="button" class="btn-ghost" id="flu-discard">Clear</button>';
  } else {
    actions =
      '<button type="button" class="btn-primary" id="flu-upload">Upload to tolm</button>' +
      '<button type="button" class="btn-ghost" id="flu-scan">Re-scan</button>' +
      '<button type="button" class="btn-ghost" id="flu-discard">Discard</button>';
  }
  let html =
    fluencyCard(
      'Your AI work',
      '<p>Scan the last 30 days of your local AI-coding activity. Your profile is built on your Mac — you\'ll see exactly what would upload before anything leaves it.</p>' +
        '<div class="flu-actions">' + actions + '</div>' + fluencyStatusHtml() +
        (scan && fluency.restored ? '<p class="flu-restored">Your last shared profile — Re-scan to refresh it from this week\'s work.</p>' : '') +
        (scan && !fluency.restored ? fluencyFilterHtml() : '')
    ) + fluencyInsightsHtml();
  if (scan && !fluency.restored) html += '<div id="flu-preview-wrap">' + fluencyPreviewHtml() + '</div>';
  if (fluency.teamViewAvailable) {
    html +=
      '<div class="flu-card flu-team"><label class="flu-check flu-check-team"><input type="checkbox" id="flu-team-share"' + (fluency.teamShare ? ' checked' : '') + '>' +
      '<span>Include my AI work in my team\'s aggregate.</span></label>' +
      '<p class="flu-note">Anonymous and pooled — your manager sees a team-wide count and muscle mix only when at least 5 teammates opt in, never your individual activity. Off by default; turn it off any time.</p></div>';
  }
  html += '<button type="button" class="flu-link" id="flu-unenroll">Turn off and delete my AI fluency data</button>';
  return html;
}

function fluencyOptInHtml() {
  const promise = (lead, text) => '<li><b>' + lead + '</b> ' + text + '</li>';
  return fluencyCard(
    'See your AI work as growth evidence',
    '<p>tolm can look at how you work with AI coding tools on <em>this Mac</em> and reflect it back through the <b>Leverage</b> muscle — multiplying yourself through AI, tools, and people.</p>' +
      '<ul class="flu-promises">' +
      promise('On your device.', 'The scan and redaction run locally. Raw prompts, responses, code, and diffs never leave your Mac.') +
      promise('Nothing sent without your tap.', 'You review exactly what would upload, every time.') +
      promise('One wedge, not a verdict.', 'AI work never sets your band on its own — it just prompts you to log a real outcome a colleague can vouch for.') +
      promise('Yours to remove.', 'Turn it off any time and delete everything tolm derived.') +
      '</ul><div class="flu-actions"><button type="button" class="btn-primary" id="flu-enroll">Turn on AI fluency</button></div>' +
      fluencyStatusHtml()
  );
}

function drawFluency() {
  const body = document.getElementById('fluency-body');
  if (!body) return;
  if (!fluency.available) {
    body.innerHTML = fluencyCard(
      'AI fluency isn\'t on for your workspace yet',
      '<p>When an admin turns it on, tolm can reflect your own local AI-coding work back to you as growth evidence — always private to you, always opt-in.</p>'
    );
    return;
  }
  body.innerHTML = '<div class="flu-stack">' + (fluency.enrolled ? fluencyEnrolledHtml() : fluencyOptInHtml()) + '</div>';
  paintFluencyStatus();
  const on = (id, fn) => {
    const el = document.getElementById(id);
    if (el) el.addEventListener('click', fn);
  };
  on('flu-enroll', enrollFluency);
  on('flu-scan', scanFluency);
  on('flu-upload', uploadFluency);
  on('flu-discard', discardFluencyScan);
  on('flu-unenroll', unenrollFluency);
  const team = document.getElementById('flu-team-share');
  if (team) team.addEventListener('change', () => toggleTeamShare(team.checked));
  for (const box of body.querySelectorAll('input[data-tool]')) {
    box.addEventListener('change', () => {
      const next = fluencyNextToolSelection(box.getAttribute('data-tool'), box.checked);
      const same = next.length === fluency.selectedTools.length && next.every((t) => fluency.selectedTools.includes(t));
      if (same) {
        box.checked = !box.checked;
        return;
      }
      fluency.selectedTools = next;
      scanFluency();
    });
  }
}

async function renderFluency() {
  const token = getToken();
  await refreshFluencyStatus();
  if (token !== getToken()) return;
  drawFluency();
}

function paintFluencyStatus() {
  const line = document.getElementById('fluency-status');
  if (!line) return;
  line.textContent = fluency.status;
  line.hidden = !fluency.status;
  line.className = 'flu-status' + (fluency.statusTone ? ' flu-status-' + fluency.statusTone : '');
}

function fluencySetStatus(message, tone) {
  fluency.status = message || '';
  fluency.statusTone = tone || '';
  paintFluencyStatus();
  if (tone === 'warn' && message) notifyError(message);
}

// ---- actions ----

// The state is replaced at a member hand-off: an answer that lands after
// that belongs to the member who left and is dropped.
function fluencyWait() {
  const state = fluency;
  const wait = waitToken('', null);
  return () => fluency === state && wait.current();
}

// One action at a time; `run` gets the check to make after each wait. The
// busy flag cleared is the action's own state's, never a newer one's.
async function fluencyAction(run) {
  if (fluency.busy) return;
  const state = fluency;
  state.busy = true;
  const landed = fluencyWait();
  try {
    await run(landed);
  } finally {
    state.busy = false;
  }
}

// A service call: its response, or null when it could not be sent.
async function fluencyCall(method, path, body) {
  try {
    const opts = { method };
    if (body !== undefined) opts.body = JSON.stringify(body);
    return await apiLimited('/api/desktop/v1/ai-fluency/' + path, opts, body === undefined ? undefined : apiUploadLimitMs(opts.body));
  } catch (_) {
    return null;
  }
}

function enrollFluency() {
  return fluencyAction(async (landed) => {
    const res = await fluencyCall('POST', 'enrollment');
    if (!landed()) return;
    if (res && res.ok) {
      fluency.enrolled = true;
      fluencySetStatus('');
      telemetry('desktop_ai_fluency_enroll', {});
    } else {
      fluencySetStatus(res ? 'Could not turn it on — try again.' : 'Could not turn it on — check your connection.', 'warn');
    }
    drawFluency();
  });
}

function scanFluency() {
  return fluencyAction(async (landed) => {
    fluencySetStatus('Scanning your AI work on this device…');
    try {
      const result = await invoke('ai_fluency_scan', { days: FLUENCY_DAYS, tools: fluency.selectedTools.slice() });
      if (!landed()) return;
      if (!result || typeof result !== 'object') throw new Error('no result');
      fluency.lastScan = result;
      fluency.availableTools = Array.isArray(result.available_tools) ? result.available_tools.filter((t) => typeof t === 'string') : [];
      fluency.uploaded = false;
      fluency.restored = false;
      fluencySetStatus('');
      telemetry('desktop_ai_fluency_preview', {});
    } catch (_) {
      if (!landed()) return;
      fluency.lastScan = null;
      fluencySetStatus('Couldn’t scan on this device.', 'warn');
    }
    drawFluency();
  });
}

function uploadFluency() {
  if (!fluency.lastScan) return Promise.resolve();
  return fluencyAction(async (landed) => {
    fluencySetStatus('Uploading the redacted summary…');
    const res = await fluencyCall('POST', 'sessions', fluency.lastScan.aggregate || {});
    if (!landed()) return;
    if (!res) {
      fluencySetStatus('Upload failed — check your connection and try again.', 'warn');
    } else if (res.status === 202) {
      telemetry('desktop_ai_fluency_upload', {});
      fluency.uploaded = true;
      drawFluency();
      fluencySetStatus('Shared with tolm, which is reflecting on it now — see “How you build with AI” on your standing.', 'ok');
    } else {
      fluencySetStatus('tolm couldn’t accept that upload — try scanning again.', 'warn');
    }
  });
}

function discardFluencyScan() {
  if (fluency.busy) return;
  fluency.lastScan = null;
  fluency.uploaded = false;
  fluency.restored = false;
  drawFluency();
}

function toggleTeamShare(on) {
  return fluencyAction(async (landed) => {
    const res = await fluencyCall(on ? 'POST' : 'DELETE', 'team-share');
    if (!landed()) return;
    if (res && res.ok) {
      fluency.teamShare = !!on;
      fluencySetStatus('');
      telemetry('desktop_ai_fluency_team_share', { on: on ? 1 : 0 });
    } else {
      fluencySetStatus(res ? 'Could not update team sharing — try again.' : 'Could not update team sharing — check your connection.', 'warn');
    }
    drawFluency();
  });
}

function unenrollFluency() {
  if (fluency.busy) return;
  // A confirm that outlives a hand-off never deletes the next member's data.
  const asked = fluencyWait();
  openConfirmModal(
    'Turn off AI fluency?',
    'Everything tolm derived from your AI work is deleted — your profile, your archetype, and the reflection on /me/standing. This can’t be undone.',
    'Turn it off and delete',
    true,
    () => (asked() ? performUnenrollFluency() : undefined)
  );
}

function performUnenrollFluency() {
  return fluencyAction(async (landed) => {
    const res = await fluencyCall('DELETE', 'enrollment');
    if (!landed()) return;
    if (res && res.ok) {
      fluency.enrolled = false;
      fluency.lastScan = null;
      fluency.uploaded = false;
      fluency.restored = false;
      fluencySetStatus('');
      telemetry('desktop_ai_fluency_deleted', {});
    } else {
      fluencySetStatus(res ? 'Could not turn it off — try again.' : 'Could not turn it off — check your connection.', 'warn');
    }
    drawFluency();
  });
}

registerView('fluency', { show: () => renderFluency() });
