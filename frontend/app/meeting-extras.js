'use strict';
// The smaller pieces of the meeting page, each from one field of the
// record: the banners that reconcile private recordings with shared
// meetings, the series strip, the Prep tab and the energy tap.

function bannerWell(inner) {
  return '<div class="status-well banner">' + iconSvg('merge') + '<div class="banner-text">' + inner + '</div></div>';
}

function mergedBannerHtml(rec) {
  const m = rec.merged_into;
  if (!m || !m.title) return '';
  return bannerWell('Merged into <b data-verbatim>' + escapeHtml(m.title) + '</b>' + (m.merged_at ? ' on ' + escapeHtml(formatTime(m.merged_at)) : '') + '. This private copy is still yours — delete it from the ⋮ menu whenever you like.');
}

function mergedCapturesHtml(rec) {
  return (Array.isArray(rec.merged_captures) ? rec.merged_captures : [])
    .filter((c) => c && c.id !== undefined && c.id !== null)
    .map((c) => bannerWell('Your private recording ' + (c.title ? '<b data-verbatim>' + escapeHtml(c.title) + '</b> ' : '') + 'was merged into this meeting. <button type="button" class="link-btn" data-open-recording="' + escapeHtml(c.id) + '">Open it</button>'))
    .join('');
}

function ownRecordingsHtml(rec) {
  return (Array.isArray(rec.own_recordings) ? rec.own_recordings : [])
    .filter((c) => c && c.id !== undefined && c.id !== null)
    .map((c) => bannerWell('You recorded this meeting on your Mac' + (c.title ? ' as <b data-verbatim>' + escapeHtml(c.title) + '</b>' : '') + '. Only you can read it. <button type="button" class="link-btn" data-open-recording="' + escapeHtml(c.id) + '">Open it</button>'))
    .join('');
}

function wireMergedCaptures() {
  document.querySelectorAll('#capture-detail [data-open-recording]').forEach((b) => b.addEventListener('click', () => openCapture(b.getAttribute('data-open-recording'))));
}

function linkSuggestionHtml(rec) {
  const s = rec.link_suggestion;
  if (!s || s.id === undefined || s.id === null || !s.title) return '';
  const t = '<button type="button" class="link-btn ls-open" data-open-recording="' + escapeHtml(s.id) + '" data-verbatim>' + escapeHtml(s.title) + '</button>';
  let html;
  if (s.exact && s.recorded_outside) {
    html = 'Is this ' + t + '? ' + verb(s.recorded_outside) + ' Until you say so, only you can read it. <span class="ls-actions"><button type="button" class="link-btn js-ls-link">Yes, share it into this meeting</button> · <button type="button" class="link-btn js-ls-dismiss">No, it’s another call</button></span>';
  } else if (s.exact) {
    html = 'Your own recording of ' + t + '. Only you can read it. <span class="ls-actions"><button type="button" class="link-btn js-ls-link">' + escapeHtml(audienceT('promote.button')) + '</button></span>';
  } else {
    html = 'This looks like ' + t + (s.starts_at ? ' at ' + escapeHtml(formatTime(s.starts_at)) : '') + '. <span class="ls-actions"><button type="button" class="link-btn js-ls-link">' + (s.shares ? 'Share into this meeting' : 'Link to calendar event') + '</button> · <button type="button" class="link-btn js-ls-dismiss">Not this meeting</button></span>';
  }
  return bannerWell(html);
}

function wireLinkSuggestion(id, rec) {
  const s = rec.link_suggestion;
  const link = document.querySelector('#capture-detail .js-ls-link');
  const dismiss = document.querySelector('#capture-detail .js-ls-dismiss');
  if (!s || (!link && !dismiss)) return;
  const lock = (on) => [link, dismiss].forEach((b) => {
    if (b && b.isConnected) b.disabled = on;
  });
  // Whatever the outcome, the buttons still on screen come back: a success
  // has repainted the page (the old buttons left with it), and a success
  // that named no meeting to open must not leave them locked.
  const run = async (fn) => {
    lock(true);
    try {
      await fn();
    } finally {
      lock(false);
    }
  };
  // Only a link that shares the recording into the meeting asks who will
  // read it; any other link is the member's own bookkeeping.
  if (link) link.addEventListener('click', () => {
    if (s.shares === true) openConfirmModal(audienceT('promote.title'), s.confirm || audienceT('promote.body'), audienceT('promote.action'), false, () => run(() => linkToCalendarEvent(id, s.id, true)));
    else run(() => linkToCalendarEvent(id, s.id, false));
  });
  if (dismiss) dismiss.addEventListener('click', () => run(() => dismissLinkSuggestion(id)));
}

async function linkToCalendarEvent(id, targetId, share) {
  const toast = notify(share ? 'Sharing…' : 'Linking…', 'info');
  const token = getToken();
  try {
    const body = { target_meeting_id: targetId };
    if (share) body.share = true;
    const res = await apiCall('POST', ['meetings', id, 'link-event'], body);
    const answer = await readJson(res);
    removeToast(toast);
    if (getToken() !== token) return false;
    notify(answer.message || (res.ok ? 'Linked.' : 'That didn’t work.'), res.ok ? 'info' : 'error');
    if (!res.ok) return false;
    const target = answer.target_id !== undefined && answer.target_id !== null && answer.target_id !== '' ? String(answer.target_id) : null;
    if (target && target !== String(id)) dropCapture(id);
    // The member moved on meanwhile: the list is mended, the screen is theirs.
    if (!detailShowing(id)) return true;
    // Without a target the link still changed this meeting: read it again.
    await openCapture(target || id);
    return true;
  } catch (_) {
    removeToast(toast);
    if (getToken() === token) notifyError('Offline — couldn’t do that.');
    return false;
  }
}

async function dismissLinkSuggestion(id) {
  const token = getToken();
  try {
    const res = await apiCall('DELETE', ['meetings', id, 'link-event']);
    if (getToken() !== token) return false;
    if (!res.ok) {
      notifyError('That didn’t work.');
      return false;
    }
    if (detailShowing(id)) await openCapture(id);
    return true;
  } catch (_) {
    if (getToken() === token) notifyError('Offline — couldn’t do that.');
    return false;
  }
}

// ---- the series strip ----

function todayLabelUS(now) {
  return new Date(now === undefined ? Date.now() : now).toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric' });
}

function occurrenceState(o) {
  if (o.is_current) return 'current';
  if (o.recorded || o.has_summary) return 'recorded';
  if (o.is_past) return 'past';
  return 'upcoming';
}

function occurrenceStatus(o, now) {
  const state = occurrenceState(o);
  const time = o.label_time || '';
  if (state === 'current') return (o.label_date === todayLabelUS(now) ? 'Today · ' : 'This one · ') + time;
  if (state === 'recorded') return 'Recorded';
  if (state === 'upcoming') return 'Upcoming';
  return time;
}

function seriesSwitcherHtml(rec) {
  const occ = (Array.isArray(rec.series_instances) ? rec.series_instances : []).filter((o) => o && typeof o === 'object');
  const hub = rec.series_id !== undefined && rec.series_id !== null && rec.series_id !== '';
  const hubLink = hub ? '<button type="button" class="link-btn js-open-series" data-series="' + escapeHtml(rec.series_id) + '">Open series →</button>' : '';
  if (occ.length < 2) {
    if (!hub) return '';
    return '<section class="pane series-pane" aria-label="This series"><div class="series-head">' + iconSvg('repeat') + '<h2 class="pane-title">This series</h2>' + hubLink + '</div></section>';
  }
  const cur = occ.find((o) => o.is_current) || occ[0];
  const pills = occ
    .map((o) => {
      const state = occurrenceState(o);
      return '<li><button type="button" class="occ-pill occ-' + state + '" data-occ="' + escapeHtml(o.id) + '"' + (state === 'current' ? ' aria-current="true"' : '') + ' title="' + escapeHtml((o.label_date || '') + ' · ' + (o.label_time || '')) + '">' +
        '<span class="occ-date">' + escapeHtml(o.label_date || '') + '</span><span class="occ-st"><span class="occ-dot" aria-hidden="true"></span>' + escapeHtml(occurrenceStatus(o)) + '</span></button></li>';
    })
    .join('');
  return (
    '<section class="pane series-pane" aria-label="This series"><div class="series-head"><button type="button" class="series-toggle" aria-expanded="true" aria-controls="series-strip" title="Fold the occurrences">' + iconSvg('repeat') + '<span class="pane-title">This series</span></button>' +
    '<span class="pane-count">' + occ.length + ' meetings · this one ' + escapeHtml(cur.label_date || '') + '</span>' + hubLink + '</div><ul class="series-strip" id="series-strip">' + pills + '</ul></section>'
  );
}

function foldSeriesStrip() {
  const strip = document.getElementById('series-strip');
  const toggle = document.querySelector('#capture-detail .series-toggle');
  if (!strip || strip.hidden) return;
  strip.hidden = true;
  if (toggle) toggle.setAttribute('aria-expanded', 'false');
}

function wireSeriesSwitcher() {
  const root = document.getElementById('capture-detail');
  if (!root) return;
  const strip = document.getElementById('series-strip');
  const toggle = root.querySelector('.series-toggle');
  if (toggle && strip) toggle.addEventListener('click', () => {
    strip.hidden = !strip.hidden;
    toggle.setAttribute('aria-expanded', strip.hidden ? 'false' : 'true');
  });
  root.querySelectorAll('.occ-pill[data-occ]').forEach((p) => p.addEventListener('click', () => openCapture(p.getAttribute('data-occ'))));
  root.querySelectorAll('.js-open-series').forEach((b) => b.addEventListener('click', () => callIf('openSeriesHub', b.getAttribute('data-series'))));
  const cur = strip && strip.querySelector('.occ-current');
  if (cur) strip.scrollLeft = Math.max(0, cur.offsetLeft - (strip.clientWidth - cur.offsetWidth) / 2);
}

// ---- Prep ----

function prepList(v, field) {
  if (!Array.isArray(v)) return [];
  return v
    .map((x) => (x && typeof x === 'object' ? x[field] : x))
    .filter((x) => typeof x === 'string')
    .map((x) => x.trim())
    .filter(Boolean);
}

function prepCreditHtml(ready) {
  if (!ready) return '<p class="dp-muted">No prep brief yet. Generate one on the Prep tab.</p>';
  return '<div class="kv-card"><div class="kv-credit">Powered by <span class="kv-word">kalvo</span> <span class="kv-pill">vault</span></div><div><span class="kv-okdot" aria-hidden="true"></span>Brief ready · prep for this meeting is on the Prep tab</div></div>';
}

function prepBriefHtml(brief) {
  const qs = prepList(brief.suggested_questions);
  const pts = prepList(brief.open_talking_points, 'body');
  const items = (Array.isArray(brief.unresolved_action_items) ? brief.unresolved_action_items : []).filter((a) => a && typeof a.body === 'string' && a.body.trim());
  const ctx = prepList(brief.shared_context);
  const headline = typeof brief.headline === 'string' && brief.headline.trim() ? '<p class="prep-headline" data-verbatim>' + escapeHtml(brief.headline.trim()) + '</p>' : '';
  const mark = '<span class="chip kv-chip">Briefed by kalvo</span>';
  let html = qs.length
    ? '<section class="pane prep-pane"><div class="pane-head"><h2 class="pane-title">Worth asking</h2>' + mark + '</div>' + headline +
      qs.map((q, i) => '<div class="well prep-q"><span data-verbatim>' + escapeHtml(q) + '</span><button type="button" class="gpill js-prep-add" data-q="' + i + '">Add to agenda</button></div>').join('') + '</section>'
    : '<section class="pane prep-pane"><div class="pane-head"><h2 class="pane-title">Prep</h2>' + mark + '</div>' + headline + '</section>';
  if (pts.length || items.length) {
    html += '<section class="pane prep-pane">' +
      (pts.length ? '<h3 class="dp-h">Still open from last time</h3><ul>' + pts.map((p) => '<li data-verbatim>' + escapeHtml(p) + '</li>').join('') + '</ul>' : '') +
      (items.length ? '<h3 class="dp-h">Open action items</h3><ul class="prep-items">' + items.map((a) => '<li><span aria-hidden="true">☐</span> <span data-verbatim>' + escapeHtml(a.body.trim()) + '</span>' + (a.owner_first_name ? ' <span class="dp-muted" data-verbatim>' + escapeHtml(a.owner_first_name) + '</span>' : '') + '</li>').join('') + '</ul>' : '') + '</section>';
  }
  if (ctx.length) html += '<section class="pane prep-pane"><h3 class="dp-h">Context you may want handy</h3><ul>' + ctx.map((c) => '<li data-verbatim>' + escapeHtml(c) + '</li>').join('') + '</ul></section>';
  return html + '<button type="button" class="gpill js-prep-generate">Refresh prep</button>';
}

async function renderPrep(id) {
  const pane = document.getElementById('prep-pane');
  const credit = () => document.getElementById('detail-prep-credit');
  if (!pane) return;
  pane.textContent = 'Loading prep…';
  const key = String(id);
  let res = null;
  let body = null;
  try {
    res = await apiCall('GET', ['meetings', key, 'prep']);
    if (res.ok) body = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (String(detailOpeningId) !== key || !pane.isConnected) return;
  if (!res) {
    pane.textContent = 'Offline — reconnect to load prep.';
    if (credit()) credit().innerHTML = prepCreditHtml(false);
    return;
  }
  if (!res.ok || !body) {
    pane.textContent = 'Prep isn’t available right now.';
    if (credit()) credit().innerHTML = prepCreditHtml(false);
    return;
  }
  const brief = body.ready && body.brief && typeof body.brief === 'object' ? body.brief : null;
  if (brief) {
    pane.innerHTML = prepBriefHtml(brief);
    const qs = prepList(brief.suggested_questions);
    pane.querySelectorAll('.js-prep-add').forEach((b) =>
      b.addEventListener('click', async () => {
        b.disabled = true;
        const q = qs[Number(b.getAttribute('data-q'))] || '';
        const ok = typeof addLooseTalkingPoint === 'function' ? await addLooseTalkingPoint(key, '<p>' + escapeHtml(q) + '</p>') : false;
        if (ok) b.innerHTML = iconSvg('check') + 'Added';
        else if (b.isConnected) b.disabled = false;
      }),
    );
  } else {
    pane.innerHTML = '<section class="pane prep-pane"><h2 class="pane-title">Prep</h2><p>No prep yet. Generate a kalvo-grounded brief for this meeting.</p><button type="button" class="btn-primary js-prep-generate">Generate prep</button></section>';
  }
  if (credit()) credit().innerHTML = prepCreditHtml(!!brief);
  pane.querySelectorAll('.js-prep-generate').forEach((b) =>
    b.addEventListener('click', () => {
      b.disabled = true;
      b.textContent = 'Generating…';
      telemetry('desktop_prep_generated', {});
      apiCall('POST', ['meetings', key, 'prep'], undefined, undefined, API_AI_TIMEOUT_MS).catch(() => {});
      setTimeout(() => {
        if (detailShowing(key)) renderPrep(key);
      }, 3000);
    }),
  );
}

// ---- the energy tap ----

function energyTapHtml(rec) {
  const e = rec.energy;
  if (!e || !Array.isArray(e.options) || !e.options.length) return '';
  if (e.noted) return energyNotedHtml(e.noted);
  return energyGroupHtml('<span>How did this one leave you?</span>' + energyOptions(rec).map((o, i) => '<button type="button" class="gpill js-energy" data-energy="' + escapeHtml(o.value) + '" data-energy-at="' + i + '" data-verbatim>' + escapeHtml(o.label || o.value) + '</button>').join(''));
}

function energyOptions(rec) {
  const e = rec && rec.energy;
  return e && Array.isArray(e.options) ? e.options.filter((o) => o && o.value !== undefined) : [];
}

function energyGroupHtml(inner) {
  return '<div class="energy-tap" role="group" aria-label="How this meeting left you">' + inner + '<span class="dp-muted">Only you see this</span></div>';
}

function energyNotedHtml(noted) {
  return energyGroupHtml('<p class="status-line" role="status" data-verbatim>' + escapeHtml(String(noted)) + '</p>');
}

// The option's value goes up as the service sent it (a number stays a
// number), not as the text of the button's attribute.
function wireEnergyTap(id, rec) {
  const root = document.querySelector('#capture-detail .energy-tap');
  if (!root) return;
  const options = energyOptions(rec);
  root.querySelectorAll('.js-energy').forEach((b) => {
    const o = options[Number(b.getAttribute('data-energy-at'))];
    b.addEventListener('click', () => tapEnergy(id, o ? o.value : b.getAttribute('data-energy')));
  });
}

async function tapEnergy(id, value) {
  const root = document.querySelector('#capture-detail .energy-tap');
  const buttons = root ? Array.from(root.querySelectorAll('.js-energy')) : [];
  buttons.forEach((b) => (b.disabled = true));
  let answer = null;
  try {
    const res = await apiCall('POST', ['meetings', id, 'energy'], { energy: value });
    if (res.ok) answer = await readJson(res);
  } catch (_) {
    answer = null;
  }
  const noted = answer && answer.energy && answer.energy.noted;
  if (noted && detailShowing(id) && root && root.isConnected) {
    // The answer's noted line stands on its own; it need not repeat the options.
    root.outerHTML = energyNotedHtml(noted);
    return;
  }
  buttons.forEach((b) => {
    if (b.isConnected) b.disabled = false;
  });
}
