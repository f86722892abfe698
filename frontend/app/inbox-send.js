'use strict';
// Moving notes out of the inbox. Sending: the confirm sheet, then a ten
// second countdown that sends nothing until it ends and can be undone,
// then the upload of exactly what the native side hands back, in requests
// of at most 20 notes, each all or nothing on the service; partial success
// is normal and never silent. Skipping: notes go to the Skipped shelf on
// this computer (nothing about a skip leaves it), held seeds are set aside
// on the service. One persistent toast reports each phase.

const STORIES_SEND_CHUNK = 20;
const STORIES_ROLLUP_MAX = 40;
const STORIES_COUNTDOWN_MS = 10000;
const STORIES_ULID_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
const STORIES_OFFLINE_SEND = 'Couldn’t reach tolm. Nothing was lost: your ticks are kept for when you’re back.';
const STORIES_PREPARE_FAILED = 'Couldn’t prepare your notes — try again.';

function storiesUlid(now) {
  let t = now === undefined ? Date.now() : now;
  let time = '';
  for (let i = 0; i < 10; i++) {
    time = STORIES_ULID_ALPHABET[t % 32] + time;
    t = Math.floor(t / 32);
  }
  const bytes = new Uint8Array(10);
  crypto.getRandomValues(bytes);
  let bits = 0;
  let value = 0;
  let rand = '';
  for (const b of bytes) {
    value = (value << 8) | b;
    bits += 8;
    while (bits >= 5) {
      rand += STORIES_ULID_ALPHABET[(value >> (bits - 5)) & 31];
      bits -= 5;
    }
    value &= (1 << bits) - 1;
  }
  return time + rand;
}

function storiesIsSeed(note) {
  if (!note) return false;
  if (note.held || note.written_by === 'agent') return true;
  const sec = note.sections;
  return !!sec && typeof sec === 'object' && Object.values(sec).some((v) => typeof v === 'string' && v.trim());
}

function storiesDeferredCopy(n) {
  return storiesT('draft_now.deferred', { n });
}

// ---- the confirm sheet ----

function storiesOpenConfirm(ids, opts) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const o = opts || {};
  const again = o.again || null;
  const wanted = Array.from(new Set(ids || []));
  const list = storiesSendable(wanted, storiesAllNotes());
  if (!list.length) {
    s.notice = 'Open or scroll to a note before you send it. Nothing goes that you haven’t seen.';
    storiesInboxRender();
    return false;
  }
  const rollup = !!o.rollup && list.length <= STORIES_ROLLUP_MAX;
  // A new sheet asks the native side afresh for rows it refused to mark read.
  if (inbox.markRefused instanceof Map) inbox.markRefused.clear();
  const draftNow = again && typeof again.draftNow === 'boolean' ? again.draftNow : list.some((id) => storiesIsSeed(storiesNoteById(id)));
  let preview = null;
  if (rollup && again && again.rollup && again.rollup.story && again.rollup.storyCards) {
    const st = again.rollup.story;
    preview = { phase: 'ready', by: st.by, body: st.body, generated: st.generated, claims: st.claims || [], cards: again.rollup.storyCards, title: again.rollup.title || '' };
  }
  inbox.confirm = {
    ids: list,
    left: wanted.length - list.length,
    rollup,
    title: (again && again.rollup && again.rollup.title) || o.title || '',
    titleTouched: !!(again && again.rollup && again.rollup.title),
    rollupId: again && again.rollup ? again.rollup.id : null,
    draftNow,
    shown: {},
    preview,
    previewAsk: null,
    previewError: '',
    // Where focus goes back when the sheet closes; the page is redrawn
    // meanwhile, so the control is found again by what it is.
    opener: storiesOpenerKey(),
  };
  storiesFocusAfterRender('#sty-src-confirm-h');
  storiesInboxRender();
  return true;
}

function storiesCloseConfirm() {
  const inbox = storiesInbox();
  const c = inbox.confirm;
  inbox.confirm = null;
  storiesStopParts();
  storiesInboxRender();
  storiesConfirmFocusBack(c);
}

// Back to the control that opened the sheet; when it is gone or held off
// (a counting send disables the send buttons), to the first note listed.
function storiesConfirmFocusBack(c) {
  if (c) storiesFocusBack(c.opener, c.ids.map((id) => '[data-src-open="' + storiesAttr(id) + '"]'));
}

function storiesConfirmSend() {
  const s = storiesSrc();
  const inbox = s.inbox;
  const c = inbox.confirm;
  if (!c) return false;
  if (!c.ids.every((id) => storiesReadAsIs(storiesNoteById(id)))) {
    storiesPaintConfirm();
    return false;
  }
  if (c.preview && c.preview.phase === 'writing') return false;
  let story = null;
  let storyCards = null;
  if (c.rollup && c.preview && c.preview.phase === 'ready') {
    if (typeof storiesPreviewCurrent === 'function' && !storiesPreviewCurrent(c)) {
      c.preview = null;
      c.previewError = storiesT('preview.cards_changed');
      storiesFocusAfterRender('[data-act="src-preview-write"]');
      storiesInboxRender();
      return false;
    }
    story = typeof storiesPreviewPayload === 'function' ? storiesPreviewPayload(c.preview) : null;
    if (story === false) {
      c.previewError = storiesT('preview.empty');
      storiesFocusAfterRender('[data-src-preview-body]');
      storiesInboxRender();
      return false;
    }
    storyCards = c.preview.cards || null;
  }
  let title = String(c.title || '').trim();
  if (story && !title) title = String(c.preview.title || '').trim();
  if (story && !title) {
    c.previewError = storiesT('preview.title_needed');
    storiesFocusAfterRender('[data-src-confirm-title]');
    storiesInboxRender();
    return false;
  }
  const draftNow = s.draftOnSend ? !!c.draftNow : null;
  const rollup = c.rollup ? { id: c.rollupId || storiesUlid(), title: title ? Array.from(title).slice(0, 160).join('') : '', story, storyCards } : null;
  const ids = c.ids.slice();
  inbox.confirm = null;
  storiesStopParts();
  storiesCountdownStart(ids, { rollup, draftNow });
  storiesInboxRender();
  storiesConfirmFocusBack(c);
  return true;
}

// ---- the countdown ----

// A send counting down or on its way owns the toast: its result must show.
function storiesSendInFlight(cd) {
  return !!cd && (cd.phase === 'counting' || cd.phase === 'sending');
}

function storiesCountdownStart(ids, opts) {
  const inbox = storiesInbox();
  storiesCountdownCancel();
  const o = opts || {};
  const cd = {
    phase: 'counting',
    ids: ids.slice(),
    count: ids.length,
    failed: 0,
    failedIds: [],
    rollup: o.rollup || null,
    draftNow: o.draftNow === undefined ? null : o.draftNow,
    endsAt: Date.now() + STORIES_COUNTDOWN_MS,
    ms: STORIES_COUNTDOWN_MS,
    storyId: null,
    timer: null,
    tick: null,
  };
  inbox.countdown = cd;
  cd.timer = setTimeout(() => storiesCountdownElapse(cd), STORIES_COUNTDOWN_MS);
  cd.tick = setInterval(() => storiesCountdownTick(cd), 1000);
  storiesToast(cd);
  return cd;
}

function storiesCountdownTick(cd) {
  if (storiesInbox().countdown !== cd || cd.phase !== 'counting') return;
  const el = document.querySelector('#sty-src-toast .sty-src-toast-text');
  if (el) el.textContent = storiesCountingText(cd);
}

function storiesSecondsText(ms) {
  return storiesT('countdown.seconds', { n: Math.max(0, Math.ceil(ms / 1000)) });
}

function storiesCountingText(cd) {
  return storiesT('countdown.counting', { n: cd.count, seconds: storiesSecondsText(cd.endsAt - Date.now()) });
}

// Undo, leaving the screen or signing out: nothing was sent and the ticks
// stay as they were.
function storiesCountdownCancel() {
  const pane = storiesInboxPane();
  const inbox = pane.sources && pane.sources.inbox;
  const cd = inbox && inbox.countdown;
  if (!cd || cd.phase !== 'counting') return false;
  clearTimeout(cd.timer);
  clearInterval(cd.tick);
  inbox.countdown = null;
  storiesToast(null);
  return true;
}

function storiesCountdownUndo() {
  if (storiesCountdownCancel()) storiesInboxRender();
}

async function storiesCountdownElapse(cd) {
  clearTimeout(cd.timer);
  clearInterval(cd.tick);
  const inbox = storiesInbox();
  if (inbox.countdown !== cd || cd.phase !== 'counting') return;
  if (!storiesSourcesOnScreen()) {
    cd.phase = 'counting';
    storiesCountdownCancel();
    return;
  }
  cd.phase = 'sending';
  storiesToast(cd);
  const result = await storiesSourcesSend(cd.ids, { rollup: cd.rollup, draftNow: cd.draftNow });
  if (storiesInbox().countdown !== cd) return;
  if (!result) {
    inbox.countdown = null;
    storiesToast(null);
    return;
  }
  cd.phase = result.phase;
  cd.count = result.sent.length;
  cd.failed = result.failed.length;
  cd.failedIds = result.failed;
  cd.storyId = result.storyId;
  storiesToast(cd);
  storiesInboxRender();
}

// ---- sending ----

// A send's state, shared by its steps: what was asked for, what went, what
// failed, what the service put off drafting, and the roll-up's story.
function storiesSendRun(s, token, ids, opts) {
  const owner = s.owner;
  const o = opts || {};
  const rollup = o.rollup || null;
  const wanted = Array.from(new Set(ids || []));
  const ready = storiesReadyToSend(wanted);
  return {
    s,
    inbox: s.inbox,
    owner,
    o,
    stale: () => storiesStale(s, token, owner),
    rollup,
    wanted,
    ready,
    failed: new Set(wanted.filter((id) => !ready.includes(id))),
    sent: new Set(),
    settled: new Set(),
    deferred: [],
    storyId: null,
    storyDropped: false,
    story: rollup && rollup.story ? rollup.story : null,
    who: { tenantId: owner.tenantId, memberId: owner.memberId },
    heldInRollup: [],
    ended: false,
    halted: false,
  };
}

function storiesSendFinish(run) {
  const { s, inbox, sent, settled, deferred } = run;
  for (const id of sent) inbox.selected.delete(id);
  if (run.storyDropped && sent.size && !s.notice) s.notice = storiesT('preview.not_used');
  // Ideas kept by the rate limit have their own line, so a refusal said in
  // the notice never hides them.
  if (deferred.length) s.noticeIdeas = storiesDeferredCopy(deferred.length);
  const failedIds = run.wanted.filter((id) => !sent.has(id) && !settled.has(id));
  s.busy = false;
  storiesPaintSourcesBadge();
  return { phase: sent.size && !failedIds.length ? 'sent' : sent.size ? 'partial' : 'failed', sent: Array.from(sent), failed: failedIds, deferred, storyId: run.storyId };
}

// The notes read on this computer: confirmed by the native side, then their
// upload payload. Answers the items to send, or null when the send went
// stale.
async function storiesSendPrepareLocal(run, macIds) {
  const { s, failed, who } = run;
  let items = [];
  let conf = null;
  try {
    conf = await invoke('story_sources_confirm', Object.assign({ ids: macIds }, who));
  } catch (e) {
    if (run.stale()) return null;
    s.notice = storiesNativeError(e) || STORIES_PREPARE_FAILED;
    macIds.forEach((id) => failed.add(id));
  }
  if (run.stale()) return null;
  if (!conf) return items;
  if (storiesIsSnapshot(conf.snapshot)) s.snap = conf.snapshot;
  const outcome = conf.outcome && typeof conf.outcome === 'object' ? conf.outcome : {};
  const confirmed = (Array.isArray(outcome.confirmed) ? outcome.confirmed : []).map(String).filter((id) => macIds.includes(id));
  const refused = Array.isArray(outcome.refused) ? outcome.refused : [];
  macIds.filter((id) => !confirmed.includes(id)).forEach((id) => failed.add(id));
  const hits = {};
  for (const r of refused) {
    if (r && r.hits && typeof r.hits === 'object') for (const [k, v] of Object.entries(r.hits)) hits[k] = (hits[k] || 0) + (Number(v) || 0);
  }
  if (Object.values(hits).some((v) => v > 0)) s.notice = storiesRedactionLine(hits) + ' on another look. Read the marked spots, then send again.';
  else if (refused.some((r) => r && r.reason === 'unread')) s.notice = storiesT('refusal.changed_since_read');
  if (!confirmed.length) return items;
  let pay = null;
  try {
    pay = await invoke('story_sources_upload_payload', Object.assign({ ids: confirmed }, who));
  } catch (_) {
    if (run.stale()) return null;
    s.notice = STORIES_PREPARE_FAILED;
    confirmed.forEach((id) => failed.add(id));
  }
  if (run.stale()) return null;
  if (pay) {
    (Array.isArray(pay.refused) ? pay.refused : []).forEach((id) => failed.add(String(id)));
    items = (Array.isArray(pay.notes) ? pay.notes : []).filter((it) => it && confirmed.includes(String(it.hash)) && !failed.has(String(it.hash)));
    confirmed.filter((id) => !items.some((it) => String(it.hash) === id)).forEach((id) => failed.add(id));
  }
  return items;
}

// One request's body; a roll-up carries the member's story only while no
// card has failed.
function storiesSendBody(run, group, draftNow) {
  const { rollup } = run;
  const body = { consent_version: storiesConsentVersion(), notes: group };
  let carried = null;
  if (rollup) {
    if (run.story && run.failed.size === 0) carried = run.story;
    else if (run.story) {
      run.storyDropped = true;
      run.story = null;
    }
    body.rollup = { id: rollup.id };
    if (rollup.title) body.rollup.title = rollup.title;
    if (carried) body.rollup.story = carried;
    body.rollup.inbox_items = run.heldInRollup.map((id) => ({ id: storiesSignalId(id), previewed_hash: (storiesNoteById(id) || {}).previewed_hash || null }));
  }
  if (draftNow !== undefined) body.draft_now = draftNow;
  return { body, carried };
}

// A 422 naming notes: those are unticked and the rest go again. Answers
// 'ended' when the roll-up itself was refused, 'retry' when the group goes
// again, 'stale', or null when the answer named nothing.
async function storiesSendUntickNamed(run, ans, data, group) {
  const { s, failed } = run;
  const named = (Array.isArray(data.notes) ? data.notes : []).map((n) => String(n && typeof n === 'object' ? n.hash : n));
  if (named.some((h) => h.startsWith('rollup:'))) {
    group.forEach((it) => failed.add(String(it.hash)));
    run.heldInRollup.forEach((id) => failed.add(id));
    s.notice = storiesSourcesMessage(ans);
    run.ended = true;
    return { step: 'ended' };
  }
  if (!named.length) return null;
  for (const h of named) {
    if (!group.some((it) => String(it.hash) === h)) continue;
    await storiesSourcesInvoke('story_sources_untick', Object.assign({ id: h }, run.who));
    if (run.stale()) return { step: 'stale' };
    failed.add(h);
  }
  s.termsAt = 0;
  if (run.story) {
    run.storyDropped = true;
    run.story = null;
  }
  s.notice = storiesSourcesMessage(ans);
  return { step: 'retry', group: group.filter((it) => !named.includes(String(it.hash))) };
}

// The service took the request: what it took is marked sent here, and a
// roll-up's held cards are settled by what it left out. Answers false when
// the send went stale.
async function storiesSendAccepted(run, data, group, carried) {
  const { s, inbox, failed, sent, rollup } = run;
  const taken = [].concat(Array.isArray(data.accepted) ? data.accepted : [], Array.isArray(data.duplicates) ? data.duplicates : []).map(String);
  if (taken.length) {
    const r = await storiesSourcesInvoke('story_sources_mark_uploaded', Object.assign({ ids: taken }, run.who));
    if (run.stale()) return false;
    if (!r.ok) {
      // The service has them but the notes stay here: counted as failed.
      group.forEach((it) => failed.add(String(it.hash)));
      run.heldInRollup.forEach((id) => failed.add(id));
      run.ended = true;
      run.halted = true;
      return true;
    }
  }
  for (const it of group) (taken.includes(String(it.hash)) ? sent : failed).add(String(it.hash));
  const ru = data.rollup && typeof data.rollup === 'object' ? data.rollup : null;
  if (rollup) {
    if (ru && ru.draft_deferred === true) run.deferred.push(rollup.id);
    if (ru && ru.story_installed && ru.story_id) run.storyId = String(ru.story_id);
    else if (ru && ru.created && carried) run.storyDropped = true;
    const leftOut = ru && ru.inbox_items && Array.isArray(ru.inbox_items.left_out) ? ru.inbox_items.left_out : [];
    for (const id of run.heldInRollup) {
      const lo = leftOut.find((x) => x && String(x.id) === storiesSignalId(id));
      if (!lo) sent.add(id);
      else if (lo.reason === 'not_held') {
        run.settled.add(id);
        inbox.selected.delete(id);
        s.notice = storiesT('refusal.already_cleared');
      } else {
        failed.add(id);
        if (lo.reason === 'changed_since_read') {
          inbox.heldRead.delete(id);
          s.notice = storiesT('refusal.changed_since_read');
        }
      }
    }
  } else if (Array.isArray(data.draft_deferred)) {
    run.deferred.push(...data.draft_deferred.map(String));
  }
  run.heldInRollup = [];
  return true;
}

// Any other refusal: this request and every later one fail.
function storiesSendRefused(run, ans, groups, gi, group) {
  const { s, failed } = run;
  for (let gj = gi; gj < groups.length; gj++) (gj === gi ? group : groups[gj]).forEach((it) => failed.add(String(it.hash)));
  run.heldInRollup.forEach((id) => failed.add(id));
  run.heldInRollup = [];
  s.notice = ans.status === 0 ? STORIES_OFFLINE_SEND : storiesSourcesMessage(ans);
  if (ans.status === 403 || ans.status === 409) {
    s.consent = null;
    s.ready = false;
    storiesSourcesForgetIfWithdrawn();
  }
  run.ended = true;
  run.halted = true;
}

// The notes go to the service in groups (a roll-up in one), each retried
// once without the notes a 422 names. Answers false when the send went
// stale.
async function storiesSendGroups(run, groups, draftNow) {
  for (let gi = 0; gi < groups.length && !run.ended; gi++) {
    let group = groups[gi];
    let retried = false;
    for (;;) {
      if (!group.length && !run.heldInRollup.length) break;
      const { body, carried } = storiesSendBody(run, group, draftNow);
      const ans = await storiesSourcesRequest('/work-notes', { method: 'POST', body });
      if (run.stale()) return false;
      const data = ans.data && typeof ans.data === 'object' ? ans.data : {};
      if (ans.status === 422 && !retried) {
        const untick = await storiesSendUntickNamed(run, ans, data, group);
        if (untick && untick.step === 'stale') return false;
        if (untick && untick.step === 'ended') break;
        if (untick && untick.step === 'retry') {
          group = untick.group;
          retried = true;
          continue;
        }
      }
      if (ans.ok) {
        if (!(await storiesSendAccepted(run, data, group, carried))) return false;
        break;
      }
      storiesSendRefused(run, ans, groups, gi, group);
      break;
    }
  }
  return true;
}

// Held cards outside a roll-up are confirmed one by one. Answers false when
// the send went stale.
async function storiesSendHeld(run, heldIds, draftNow) {
  const { s, inbox, failed, sent } = run;
  for (let i = 0; i < heldIds.length; i++) {
    const id = heldIds[i];
    const note = storiesNoteById(id);
    const body = { previewed_hash: note ? note.previewed_hash : null };
    if (draftNow !== undefined) body.draft_now = draftNow;
    const path = storiesSignalPath(id, 'confirm');
    const ans = path === null ? { ok: false, status: 400, data: {} } : await storiesSourcesRequest(path, { method: 'POST', body });
    if (run.stale()) return false;
    if (ans.ok) {
      sent.add(id);
      if (ans.data && ans.data.draft_deferred === true) run.deferred.push(id);
    } else if (ans.status === 409) {
      failed.add(id);
      inbox.heldRead.delete(id);
      s.notice = storiesSourcesMessage(ans, storiesT('refusal.changed_since_read'));
    } else if (ans.status === 404) {
      failed.add(id);
      s.notice = storiesT('refusal.already_cleared');
    } else if (ans.status === 0) {
      heldIds.slice(i).forEach((x) => failed.add(x));
      s.notice = STORIES_OFFLINE_SEND;
      break;
    } else {
      failed.add(id);
      s.notice = storiesSourcesMessage(ans);
    }
  }
  return true;
}

async function storiesSourcesSend(ids, opts) {
  const s = storiesSrc();
  const token = getToken();
  if (!s.owner || s.busy) return null;
  const run = storiesSendRun(s, token, ids, opts);
  const { rollup, ready } = run;
  if (!ready.length) return storiesSendFinish(run);
  const heldIds = ready.filter(storiesIsHeld);
  const macIds = ready.filter((id) => !storiesIsHeld(id));
  s.busy = true;
  s.notice = '';
  s.noticeIdeas = '';
  storiesInboxRender();
  let items = [];
  if (macIds.length) {
    items = await storiesSendPrepareLocal(run, macIds);
    if (items === null) return null;
  }
  const draftNow = s.draftOnSend && run.o.draftNow !== null && run.o.draftNow !== undefined ? !!run.o.draftNow : undefined;
  run.heldInRollup = rollup ? heldIds.slice() : [];
  const groups = rollup ? (items.length || run.heldInRollup.length ? [items] : []) : storiesChunks(items, STORIES_SEND_CHUNK);
  if (!(await storiesSendGroups(run, groups, draftNow))) return null;
  // A send the service refused, or whose notes could not be marked as gone
  // here, stops: no held card is confirmed after it and nothing is reloaded
  // or scanned, so the page shows exactly what is still to send.
  if (run.halted) {
    heldIds.filter((id) => !run.sent.has(id)).forEach((id) => run.failed.add(id));
    return storiesSendFinish(run);
  }
  if (!rollup && heldIds.length) {
    if (!(await storiesSendHeld(run, heldIds, draftNow))) return null;
  }
  if (heldIds.length) {
    await storiesLoadHeld();
    if (run.stale()) return null;
  }
  if (s.termsAt === 0 && s.ready) {
    await storiesSourcesScan();
    if (run.stale()) return null;
  }
  return storiesSendFinish(run);
}

// ---- skipping ----

async function storiesSourcesSkip(ids) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const list = Array.from(new Set((ids || []).filter(Boolean)));
  if (!list.length) return false;
  const held = list.filter(storiesIsHeld);
  const mac = list.filter((id) => !storiesIsHeld(id));
  const done = [];
  if (mac.length) {
    const r = await storiesSourcesInvoke('story_sources_skip', storiesOwnerArgs({ ids: mac }));
    if (storiesInboxPane().sources !== s) return false;
    if (r.ok) done.push(...mac);
  }
  if (held.length) {
    const b = await storiesHeldBatch(held, 'dismiss');
    if (storiesInboxPane().sources !== s) return false;
    done.push(...b.done);
  }
  if (done.length) {
    for (const id of done) inbox.selected.delete(id);
    inbox.lastSkipped = done.slice();
    if (inbox.drawer && done.includes(inbox.drawer)) inbox.drawer = null;
    const cd = inbox.countdown;
    if (!storiesSendInFlight(cd)) {
      if (cd) {
        clearTimeout(cd.timer);
        clearInterval(cd.tick);
      }
      inbox.countdown = { phase: 'skipped', ids: done.slice(), count: done.length, failed: 0, failedIds: [], rollup: null, draftNow: null };
      storiesToast(inbox.countdown);
    }
  }
  storiesInboxRender();
  return done.length > 0;
}

async function storiesSourcesUnskip(ids) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const list = Array.from(new Set((ids || []).filter(Boolean)));
  if (!list.length) return { ok: true, cleared: [], failed: [] };
  const held = list.filter(storiesIsHeld);
  const mac = list.filter((id) => !storiesIsHeld(id));
  const settled = [];
  const cleared = [];
  const failed = [];
  let reason = '';
  if (mac.length) {
    const r = await storiesSourcesInvoke('story_sources_unskip', storiesOwnerArgs({ ids: mac }));
    if (storiesInboxPane().sources !== s) return null;
    if (r.ok) {
      settled.push(...mac);
      const c = r.out && Array.isArray(r.out.cleared) ? r.out.cleared.map(String) : [];
      cleared.push(...c.filter((id) => mac.includes(id)));
    } else if (r.error === STORIES_ALREADY_CLEARED_BUILT_IN || r.error === storiesT('refusal.already_cleared')) {
      settled.push(...mac);
      cleared.push(...mac);
    } else {
      failed.push(...mac);
      reason = s.notice;
    }
  }
  if (held.length) {
    const b = await storiesHeldBatch(held, 'restore');
    if (storiesInboxPane().sources !== s) return null;
    settled.push(...b.done, ...b.cleared);
    cleared.push(...b.cleared);
    failed.push(...b.failed);
    if (b.failed.length) reason = s.notice;
  }
  s.notice = failed.length ? reason || s.notice : cleared.length ? storiesT('refusal.already_cleared') : '';
  inbox.lastSkipped = inbox.lastSkipped.filter((id) => !settled.includes(id));
  const cd = inbox.countdown;
  if (cd && cd.phase === 'skipped' && cd.ids.every((id) => settled.includes(id))) {
    inbox.countdown = null;
    storiesToast(null);
  }
  storiesInboxRender();
  return { ok: !failed.length, cleared, failed };
}

async function storiesSourcesDeleteNow(id) {
  const s = storiesSrc();
  s.inbox.asking = null;
  if (storiesIsHeld(id)) {
    const r = await storiesHeldAct(id, 'delete');
    if (storiesInboxPane().sources !== s) return;
    if (r.cleared) s.notice = storiesT('refusal.already_cleared');
    await storiesLoadHeld();
  } else {
    await storiesSourcesInvoke('story_sources_delete_now', storiesOwnerArgs({ id }));
  }
  if (storiesInboxPane().sources !== s) return;
  storiesInboxRender();
}

// ---- the toast ----

function storiesToastHost() {
  let host = document.getElementById('sty-src-toast');
  if (!host) {
    host = document.createElement('div');
    host.id = 'sty-src-toast';
    host.className = 'sty-src-toast';
    host.hidden = true;
    host.innerHTML = '<div class="sr-only" aria-live="polite" aria-atomic="true" data-toast-live></div><div class="sty-src-toast-body" aria-hidden="true"></div>';
    const view = document.querySelector('section.view[data-view="stories"]');
    (view || document.body).appendChild(host);
  }
  return host;
}

function storiesToastWords(cd) {
  switch (cd.phase) {
    case 'counting':
      return { shown: storiesCountingText(cd), spoken: storiesT('countdown.counting_sr', { n: cd.count, seconds: storiesSecondsText(cd.ms) }), acts: [['undo', storiesT('countdown.undo')]] };
    case 'sending': {
      const shown = storiesT('countdown.sending');
      return { shown, spoken: shown, acts: [] };
    }
    case 'sent': {
      const shown = storiesT('countdown.sent', { n: cd.count });
      return { shown, spoken: shown + '.', acts: [cd.storyId ? ['open-draft', storiesT('countdown.open_draft')] : ['view-ideas', storiesT('countdown.view_ideas')]] };
    }
    case 'partial': {
      const shown = storiesT('countdown.partial', { sent: cd.count, again: cd.failed, n: cd.failed });
      return { shown, spoken: shown.split(' · ').join('. ') + '.', acts: [['show-them', storiesT('selection.show_them')]] };
    }
    case 'failed': {
      const shown = storiesT('countdown.failed');
      return { shown, spoken: shown, acts: [['send-again', storiesT('countdown.send_again')]] };
    }
    case 'skipped':
      return { shown: storiesT('countdown.skipped', { n: cd.count }), spoken: storiesT('countdown.skipped_sr', { n: cd.count }), acts: [['undo-skip', storiesT('countdown.undo')]] };
    case 'dismissed': {
      // A refused Undo keeps the toast, now saying why.
      if (cd.error) return { shown: cd.error, spoken: cd.error, acts: [['undo-reopen', storiesT('countdown.undo')]], busy: cd.busy };
      const spoken = storiesT('ideas.set_aside', { title: cd.title || '' }) + ' ' + storiesT('countdown.can_undo');
      return { shown: storiesT('ideas.set_aside_short'), spoken, acts: [['undo-reopen', storiesT('countdown.undo')]], busy: cd.busy };
    }
    default:
      return { shown: '', spoken: '', acts: [] };
  }
}

function storiesToast(cd) {
  const host = storiesToastHost();
  const live = host.querySelector('[data-toast-live]');
  const body = host.querySelector('.sty-src-toast-body');
  if (!cd) {
    host.hidden = true;
    body.innerHTML = '';
    live.textContent = '';
    return;
  }
  const w = storiesToastWords(cd);
  const buttons = w.acts.map(([act, label]) => '<button type="button" class="gpill" data-toast-act="' + act + '"' + (w.busy ? ' disabled' : '') + '>' + escapeHtml(label) + '</button>');
  if (cd.phase !== 'counting' && cd.phase !== 'sending') buttons.push('<button type="button" class="icon-btn" data-toast-act="dismiss" aria-label="' + escapeHtml(storiesT('countdown.dismiss')) + '">×</button>');
  body.innerHTML =
    '<span class="sty-src-toast-text">' + escapeHtml(w.shown) + '</span>' +
    buttons.join('') +
    (cd.phase === 'counting' ? '<span class="sty-src-toast-bar"></span>' : '');
  // Style attributes in markup do not apply under the page's policy.
  const bar = body.querySelector('.sty-src-toast-bar');
  if (bar) bar.style.animationDuration = cd.ms + 'ms';
  // Buttons stay reachable; only the visible words are hidden from
  // screen readers, which hear the live region instead.
  body.removeAttribute('aria-hidden');
  const text = body.querySelector('.sty-src-toast-text');
  if (text) text.setAttribute('aria-hidden', 'true');
  if (live.textContent !== w.spoken) live.textContent = w.spoken;
  host.hidden = false;
}

function storiesToastAct(act) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const cd = inbox.countdown;
  switch (act) {
    case 'undo':
      storiesCountdownUndo();
      return true;
    case 'undo-skip':
      storiesSourcesUnskip(cd && cd.phase === 'skipped' ? cd.ids : inbox.lastSkipped);
      return true;
    case 'view-ideas':
      inbox.countdown = null;
      storiesToast(null);
      if (typeof storiesOpen === 'function') storiesOpen('ideas');
      return true;
    case 'open-draft':
      if (cd && cd.storyId) storiesCallIf('storiesOpenStory', cd.storyId);
      return true;
    case 'show-them':
      storiesClearFilters();
      inbox.view = 'sort';
      storiesInboxRender();
      return true;
    case 'send-again': {
      if (!cd) return true;
      const present = (cd.failedIds && cd.failedIds.length ? cd.failedIds : cd.ids).filter((id) => storiesNoteById(id));
      inbox.countdown = null;
      storiesToast(null);
      storiesOpenConfirm(present, { rollup: !!cd.rollup, again: { rollup: cd.rollup, draftNow: cd.draftNow } });
      return true;
    }
    case 'undo-reopen':
      storiesReopenIdea(cd);
      return true;
    case 'dismiss':
      if (cd && cd.phase !== 'counting' && cd.phase !== 'sending') inbox.countdown = null;
      storiesToast(null);
      return true;
    default:
      return false;
  }
}

// The board's "Not a story": the toast carries its Undo until the idea is
// really back, so a refused reopen never leaves the idea archived silently.
// A send in flight keeps the toast; the set-aside is said on the board, and
// the idea can be brought back from the Archived list.
function storiesDismissedToast(id, title) {
  const inbox = storiesInbox();
  const cd = inbox.countdown;
  if (storiesSendInFlight(cd)) {
    storiesInboxPane().notice = storiesT('ideas.set_aside', { title: title || '' });
    return;
  }
  inbox.countdown = { phase: 'dismissed', ids: [id], ideaId: id, title: title || '', count: 1, failed: 0, failedIds: [], rollup: null, draftNow: null, busy: false, error: '' };
  storiesToast(inbox.countdown);
}

// One reopen at a time; the toast goes only once the service has the idea back.
async function storiesReopenIdea(cd) {
  if (!cd || cd.phase !== 'dismissed' || cd.busy) return false;
  const pane = storiesInboxPane();
  const session = pane.copySession;
  cd.busy = true;
  storiesToast(cd);
  const a = await storiesRequest(storiesPath(cd.ideaId, 'reopen'), { method: 'POST', body: {} });
  cd.busy = false;
  if (pane.copySession !== session) return false;
  // The toast may have gone meanwhile (×, another set-aside, a send): the
  // answer still belongs to this idea, and a refusal is said on the board.
  const inbox = storiesInbox();
  const shown = inbox.countdown === cd;
  const ok = !!(a && a.ok);
  if (!ok && shown) {
    cd.error = storiesMessage(a);
    storiesToast(cd);
    const undo = document.querySelector('#sty-src-toast [data-toast-act="undo-reopen"]');
    if (undo) undo.focus();
    return false;
  }
  if (!ok) pane.notice = storiesMessage(a);
  else if (shown) {
    inbox.countdown = null;
    storiesToast(null);
  }
  if (pane.screen === 'list' && typeof storiesLoadList === 'function') storiesLoadList();
  return ok;
}

// The send flow's actions, reached through the inbox's dispatch.
function storiesInboxActMore(act, el) {
  const s = storiesSrc();
  const inbox = s.inbox;
  const id = el ? el.getAttribute('data-id') : null;
  switch (act) {
    case 'src-send-selected':
      storiesOpenConfirm(storiesSelection().visible);
      return true;
    case 'src-tell-one':
      storiesOpenConfirm(storiesSelection().visible, { rollup: true });
      return true;
    case 'src-drawer-send':
      storiesOpenConfirm([id || inbox.drawer]);
      return true;
    case 'src-confirm-cancel':
      storiesCloseConfirm();
      return true;
    case 'src-confirm-send':
      storiesConfirmSend();
      return true;
    default:
      return storiesCallIf('storiesInboxActExtra', act, el) === true;
  }
}

// Fields of the confirm sheet.
function storiesInboxChangeMore(e) {
  const t = e.target;
  const c = storiesInbox().confirm;
  if (t.hasAttribute('data-src-draft-now') && c) {
    c.draftNow = !!t.checked;
    return true;
  }
  if (t.hasAttribute('data-src-confirm-title') && c) {
    c.title = t.value;
    c.titleTouched = true;
    return true;
  }
  return storiesCallIf('storiesInboxChangeExtra', e) === true;
}

function storiesInboxInput(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !t.closest('.sty-src')) return false;
  storiesKeepTyped(t);
  const c = storiesInbox().confirm;
  if (t.hasAttribute('data-src-confirm-title') && c) {
    c.title = t.value;
    c.titleTouched = true;
    return true;
  }
  return storiesCallIf('storiesInboxInputExtra', e) === true;
}

function storiesInboxToastClick(e) {
  return storiesToastClick(e);
}

function storiesToastClick(e) {
  const t = e.target instanceof Element ? e.target.closest('#sty-src-toast [data-toast-act]') : null;
  if (!t) return false;
  return storiesToastAct(t.getAttribute('data-toast-act'));
}
