'use strict';
// Misheard-word fixes in the transcript. Every fix, undo or chat answer
// rewrites the whole transcript, so they run one after another on one
// chain: an older answer landing last would bring back what a newer write
// took away.

let transcriptWordFix = { meetingId: null, can_edit: false, fixes: [], notes_offer: false, revision: null, hidden: new Set() };
let transcriptFixOffer = null;
let wordFixChain = Promise.resolve();

// The word fixes' state is their own; other scripts change it only through
// these verbs.
const wordFixes = {
  // A member hand-off: no offer or fix of the last member's is kept.
  reset() {
    transcriptFixOffer = null;
    transcriptWordFix = { meetingId: null, can_edit: false, fixes: [], notes_offer: false, revision: null, hidden: new Set() };
    wordFixChain = Promise.resolve();
  },
};
let wordFixPillWired = false;
let wordFixPillTimer = null;

function queueWordFix(job) {
  const run = wordFixChain.then(() => job());
  wordFixChain = run.catch(() => {});
  return run;
}

function wordFixesOn() {
  return transcriptWordFix.can_edit && transcriptWordFix.meetingId !== null && String(transcriptWordFix.meetingId) === String(detailMeetingId);
}

function takeFixList(list) {
  return (Array.isArray(list) ? list : []).filter((f) => f && typeof f === 'object' && f.id !== undefined);
}

function setTranscriptWordFix(id, wf) {
  if (transcriptFixOffer && String(transcriptFixOffer.meetingId) !== String(id)) transcriptFixOffer = null;
  const on = !!(wf && typeof wf === 'object' && wf.can_edit === true);
  transcriptWordFix = {
    meetingId: String(id),
    can_edit: on,
    fixes: on ? takeFixList(wf.fixes) : [],
    notes_offer: on && wf.notes_offer === true,
    revision: on && wf.revision !== undefined ? wf.revision : null,
    hidden: new Set(on && Array.isArray(wf.hidden) ? wf.hidden.filter((n) => Number.isInteger(n)) : []),
  };
}

function wordFixPattern(words) {
  const parts = String(words == null ? '' : words).trim().split(/\s+/).filter(Boolean).map((w) => w.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&'));
  if (!parts.length) return null;
  return new RegExp('(?<![\\p{L}\\p{N}])' + parts.join('\\s+') + '(?![\\p{L}\\p{N}])', 'iu');
}

// Runs on every keystroke of "Heard as" over every stored line, and the
// Unicode-aware pattern is slow to run line by line. For words in plain
// ASCII a lower-cased copy of the lines (made once per transcript) picks the
// few lines worth the full test: lower-casing keeps every line the pattern
// can match, once the long s, which folds to s, is written as s.
let wordFixLowered = { src: null, lines: [] };

function loweredTranscriptLines() {
  if (wordFixLowered.src !== detailTranscript) {
    wordFixLowered = { src: detailTranscript, lines: detailTranscript.map((u) => (u && typeof u.text === 'string' ? u.text.toLowerCase().replace(/\u017f/g, 's') : '')) };
  }
  return wordFixLowered.lines;
}

function linesWithWords(words) {
  const re = wordFixPattern(words);
  if (!re) return 0;
  const plain = String(words).trim().toLowerCase().split(/\s+/);
  const lowered = /^[\x20-\x7e\s]*$/.test(String(words)) ? loweredTranscriptLines() : null;
  let n = 0;
  for (let i = 0; i < detailTranscript.length; i++) {
    const u = detailTranscript[i];
    if (!u || typeof u.text !== 'string' || transcriptWordFix.hidden.has(i)) continue;
    if (lowered && !plain.every((w) => lowered[i].includes(w))) continue;
    if (re.test(u.text)) n += 1;
  }
  return n;
}

// One span per stored line when the lines add up to the paragraph exactly;
// otherwise one block, and a selection in it is offered no fix.
function transcriptTextHtml(p) {
  if (!wordFixesOn() || !p.lines) return escapeHtml(p.text);
  const parts = [];
  for (let i = p.lines[0]; i <= p.lines[1]; i++) {
    const u = detailTranscript[i];
    if (!u || typeof u.text !== 'string' || !u.text.trim() || transcriptWordFix.hidden.has(i)) continue;
    parts.push([i, u.text]);
  }
  if (!parts.length || parts.map((x) => x[1]).join(' ') !== p.text) return escapeHtml(p.text);
  return parts.map(([i, t]) => '<span class="tr-line" data-line="' + i + '">' + escapeHtml(t) + '</span>').join(' ');
}

function quoted(s) {
  return '“' + escapeHtml(s) + '”';
}

function transcriptFixBarHtml(id) {
  if (!wordFixesOn()) return '';
  let html = '';
  const o = transcriptFixOffer;
  if (o && String(o.meetingId) === String(id)) {
    html +=
      '<div class="wf-offer" role="status"><span data-verbatim>Changed ' + quoted(o.fix.from) + ' to ' + quoted(o.fix.to) + ' on ' + (o.changed === 1 ? '1 line.' : o.changed + ' lines.') + '</span>' +
      (o.notes_offer ? '<button type="button" class="gpill wf-recap">Update the recap with this</button>' : '') +
      '<button type="button" class="gpill wf-undo" data-fix-id="' + escapeHtml(o.fix.id) + '">Undo</button><button type="button" class="icon-btn wf-dismiss" aria-label="Dismiss">×</button></div>';
  }
  return html + '<div class="wf-bar"><span>Misheard a name? Select it to fix it.</span><button type="button" class="gpill wf-open">Fix a word</button></div>';
}

function transcriptFixListHtml() {
  if (!wordFixesOn() || !transcriptWordFix.fixes.length) return '';
  const rows = transcriptWordFix.fixes.map((f) =>
    '<li><span data-verbatim>' + quoted(f.from) + ' → ' + quoted(f.to) + '</span> <span class="dp-muted">' + (f.every_line ? 'every line' : 'one part') + '</span> <button type="button" class="link-btn wf-undo" data-fix-id="' + escapeHtml(f.id) + '">Undo</button></li>');
  return '<details class="wf-list"><summary>Words you fixed (' + transcriptWordFix.fixes.length + ')</summary><ul>' + rows.join('') + '</ul></details>';
}

function wireTranscriptFixes(box, id) {
  if (!wordFixesOn()) return;
  box.querySelectorAll('.wf-undo').forEach((b) => b.addEventListener('click', () => undoWordFix(id, b.getAttribute('data-fix-id'), b)));
  const open = box.querySelector('.wf-open');
  if (open) open.addEventListener('click', () => openWordFixForm(box, id, '', null, null));
  const dismiss = box.querySelector('.wf-dismiss');
  if (dismiss) dismiss.addEventListener('click', () => {
    transcriptFixOffer = null;
    const offer = box.querySelector('.wf-offer');
    if (offer) offer.remove();
  });
  const recap = box.querySelector('.wf-recap');
  if (recap) recap.addEventListener('click', () => rewriteNotesAfterFix(id, recap));
  wireWordFixPillOnce();
}

function repaintTranscriptBox(id) {
  const box = document.getElementById('transcript-body');
  if (box && transcriptFor(id)) paintTranscript(box, id, detailParagraphs);
}

// ---- the selection pill ----

function wordFixPill() {
  let pill = document.getElementById('wf-pill');
  if (!pill) {
    pill = document.createElement('button');
    pill.type = 'button';
    pill.id = 'wf-pill';
    pill.className = 'wf-pill';
    pill.textContent = 'Fix spelling';
    pill.hidden = true;
    pill.addEventListener('mousedown', (e) => e.preventDefault());
    pill.addEventListener('click', () => {
      const at = pill.__fix;
      pill.hidden = true;
      if (!at || !transcriptFor(at.id)) return;
      const box = document.getElementById('transcript-body');
      if (box) openWordFixForm(box, at.id, at.words, at.lines, at.line);
    });
    document.body.appendChild(pill);
  }
  return pill;
}

function lineSpanOf(node) {
  const el = node && (node.nodeType === 1 ? node : node.parentElement);
  return el ? el.closest('#transcript-body .tr-words .tr-line') : null;
}

// What a selection offers: the words, the paragraph's lines and the line
// they sit in, or null when it is no one line's words.
function wordFixSelection(sel) {
  if (!sel || !sel.rangeCount || sel.isCollapsed || !wordFixesOn()) return null;
  const words = sel.toString().replace(/\s+/g, ' ').trim();
  if (!words || words.length > 60) return null;
  const range = sel.getRangeAt(0);
  const start = lineSpanOf(range.startContainer);
  if (!start || lineSpanOf(range.endContainer) !== start) return null;
  const para = start.closest('.tr-para');
  if (!para || !para.hasAttribute('data-first')) return null;
  return { id: String(detailMeetingId), words, lines: [Number(para.getAttribute('data-first')), Number(para.getAttribute('data-last'))], line: Number(start.getAttribute('data-line')), range };
}

function checkWordFixSelection() {
  const pill = wordFixPill();
  const at = wordFixSelection(window.getSelection());
  if (!at) {
    pill.hidden = true;
    pill.__fix = null;
    return;
  }
  pill.__fix = at;
  pill.hidden = false;
  const r = at.range.getBoundingClientRect();
  const w = pill.offsetWidth || 96;
  const h = pill.offsetHeight || 28;
  pill.style.left = Math.max(4, r.left + r.width / 2 - w / 2) + 'px';
  pill.style.top = Math.max(4, r.top - 8 - h) + 'px';
}

function wireWordFixPillOnce() {
  if (wordFixPillWired) return;
  wordFixPillWired = true;
  document.addEventListener('selectionchange', () => {
    clearTimeout(wordFixPillTimer);
    wordFixPillTimer = setTimeout(checkWordFixSelection, 120);
  });
  document.addEventListener('scroll', () => {
    const pill = document.getElementById('wf-pill');
    if (pill) pill.hidden = true;
  }, true);
}

// ---- the form ----

function openWordFixForm(box, id, words, lines, line) {
  box.querySelectorAll('.speaker-name-form, .word-fix-form').forEach((f) => f.remove());
  const fromSelection = Array.isArray(lines);
  const anchor = fromSelection ? box.querySelector('.tr-para[data-first="' + lines[0] + '"]') : box.querySelector('.wf-bar');
  if (!anchor) return null;
  const form = document.createElement('form');
  form.className = 'word-fix-form tr-form';
  form.innerHTML =
    '<div class="wf-fields"><label>Heard as<input type="text" class="field wf-from" maxlength="60" placeholder="Jon" autocomplete="off"></label>' +
    '<label>Should be<input type="text" class="field wf-to" maxlength="80" placeholder="John" autocomplete="off"></label></div>' +
    (fromSelection ? '<fieldset class="snf-scope"><legend>Which lines</legend><label><input type="radio" name="wf-scope" value="all" checked> <span class="wf-all"></span></label><label><input type="radio" name="wf-scope" value="part"> Just this part</label></fieldset>' : '') +
    '<p class="tr-form-hint">The words as heard are kept, and you can undo this. A fix on every line carries forward: a name to later meetings with that person, any other word to your own recordings (never from a confidential meeting).</p>' +
    '<p class="wf-error" role="alert" hidden></p>' +
    '<div class="tr-form-row"><button type="submit" class="btn-primary wf-save">Fix</button><button type="button" class="btn-ghost wf-cancel">Cancel</button></div>';
  const from = form.querySelector('.wf-from');
  const to = form.querySelector('.wf-to');
  from.value = words || '';
  const all = form.querySelector('.wf-all');
  const count = () => {
    if (!all) return;
    const n = linesWithWords(from.value);
    all.textContent = n ? 'Every line (' + n + ')' : 'Every line';
  };
  count();
  from.addEventListener('input', count);
  mountTranscriptForm(form, anchor, '.wf-cancel', form);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const part = fromSelection && form.querySelector('input[name="wf-scope"][value="part"]').checked;
    const scoped = {};
    if (part) {
      scoped.lines = [];
      for (let i = lines[0]; i <= lines[1]; i++) scoped.lines.push(i);
    }
    if (fromSelection && Number.isInteger(line)) scoped.within = line;
    if (scoped.lines || scoped.within !== undefined) scoped.revision = transcriptWordFix.revision;
    saveWordFix(id, form, from.value.trim(), to.value.trim(), scoped);
  });
  (words ? to : from).focus();
  return form;
}

function saveWordFix(id, form, from, to, scoped) {
  const err = form.querySelector('.wf-error');
  if (!from || !to) {
    err.textContent = 'Type the words as heard and what they should be.';
    err.hidden = false;
    return Promise.resolve(false);
  }
  err.hidden = true;
  const btn = form.querySelector('.wf-save');
  btn.textContent = 'Fixing…';
  btn.disabled = true;
  return queueWordFix(async () => {
    const stamp = sessionStamp();
    let res = null;
    let answer = null;
    try {
      res = await apiCall('POST', ['meetings', id, 'transcript', 'fixes'], Object.assign({ from, to }, scoped));
      answer = await readJson(res);
    } catch (_) {
      res = null;
    }
    if (!transcriptFor(id) || !sameSession(stamp)) return false;
    if (!res || !res.ok) {
      btn.textContent = 'Fix';
      btn.disabled = false;
      if (res && res.status === 409) await renderTranscript(id);
      notifyError(serviceMessage(answer) || 'Couldn’t fix that word — check your connection and try again.');
      return false;
    }
    if (!Array.isArray(answer.utterances) || !answer.fix) {
      await renderTranscript(id);
      return true;
    }
    transcriptFixOffer = { meetingId: String(id), fix: answer.fix, changed: typeof answer.changed === 'number' ? answer.changed : 0, notes_offer: answer.notes_offer === true };
    applyWordFixResult(id, answer);
    return true;
  });
}

function applyWordFixResult(id, answer) {
  takeTranscriptAnswer(id, answer);
  transcriptWordFix.fixes = takeFixList(answer.fixes);
  transcriptWordFix.notes_offer = answer.notes_offer === true;
  transcriptWordFix.revision = answer.revision !== undefined ? answer.revision : null;
  transcriptWordFix.hidden = new Set(Array.isArray(answer.hidden) ? answer.hidden.filter((n) => Number.isInteger(n)) : []);
  repaintTranscriptBox(id);
}

function undoWordFix(id, fixId, btn) {
  if (btn) btn.disabled = true;
  return queueWordFix(async () => {
    const stamp = sessionStamp();
    let res = null;
    let answer = null;
    try {
      res = await apiCall('DELETE', ['meetings', id, 'transcript', 'fixes', fixId]);
      answer = await readJson(res);
    } catch (_) {
      res = null;
    }
    if (!transcriptFor(id) || !sameSession(stamp)) return false;
    if (!res || !res.ok) {
      if (btn) btn.disabled = false;
      if (res && res.status === 409) await renderTranscript(id);
      notifyError(serviceMessage(answer) || 'Couldn’t undo that fix — check your connection and try again.');
      return false;
    }
    if (transcriptFixOffer && String(transcriptFixOffer.fix.id) === String(fixId)) transcriptFixOffer = null;
    if (Array.isArray(answer.utterances)) applyWordFixResult(id, answer);
    else await renderTranscript(id);
    notify('Fix taken off.', 'info');
    return true;
  });
}

async function rewriteNotesAfterFix(id, btn) {
  const label = btn ? btn.textContent : '';
  if (btn) {
    btn.textContent = 'Updating…';
    btn.disabled = true;
  }
  const stamp = sessionStamp();
  let res = null;
  let answer = {};
  try {
    res = await apiCall('POST', ['meetings', id, 'transcript', 'fixes', 'notes']);
    answer = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (!transcriptFor(id) || !sameSession(stamp)) return false;
  if (!res || !res.ok) {
    if (btn) {
      btn.textContent = label;
      btn.disabled = false;
    }
    notifyError('Couldn’t update the recap — check your connection and try again.');
    return false;
  }
  transcriptFixOffer = null;
  document.querySelectorAll('#capture-detail .wf-offer, #capture-detail .wf-chat-recap').forEach((el) => el.remove());
  if (answer.notes === 'queued') {
    notify('tolm is updating the notes with the fixed word.', 'info');
    watchSummary(id, {});
  } else if (answer.notes === 'limited') notify('Saved. The notes pick up the fix the next time tolm rewrites them.', 'info');
  else notify('No recap to update yet.', 'info');
  return true;
}

// ---- a fix proposed in an Ask answer ----

function chatWordFixHtml(message) {
  const wf = message && message.word_fix;
  if (!wf || typeof wf !== 'object' || message.id === undefined || message.id === null) return '';
  if (wf.status === 'proposed') {
    return '<div class="wf-chat" data-message="' + escapeHtml(message.id) + '"><button type="button" class="gpill" data-wf-answer="yes">Fix it</button><button type="button" class="btn-ghost" data-wf-answer="no">Not now</button></div>';
  }
  return '<div class="wf-chat"><span class="dp-muted">' + (wf.status === 'applied' ? 'Fixed in the transcript.' : 'Left as it was.') + '</span></div>';
}

function answerChatWordFix(holder, apply) {
  const messageId = holder.getAttribute('data-message');
  const id = detailMeetingId;
  if (!messageId || id === null) return Promise.resolve(false);
  const buttons = Array.from(holder.querySelectorAll('[data-wf-answer]'));
  buttons.forEach((b) => (b.disabled = true));
  return queueWordFix(async () => {
    const stamp = sessionStamp();
    let res = null;
    let answer = null;
    try {
      res = await apiCall('POST', ['meetings', id, 'chat', messageId, 'word-fix'], { apply });
      answer = await readJson(res);
    } catch (_) {
      res = null;
    }
    if (!transcriptFor(id) || !sameSession(stamp)) return false;
    if (!res || !res.ok) {
      if (res && res.status === 409) buttons.forEach((b) => b.remove());
      else buttons.forEach((b) => (b.disabled = false));
      notifyError(serviceMessage(answer) || 'Couldn’t fix that word — check your connection and try again.');
      return false;
    }
    holder.innerHTML = '<span class="dp-muted">' + (apply ? 'Fixed in the transcript.' : 'Left as it was.') + '</span>';
    if (!apply) return true;
    if (answer.notes_offer === true) holder.insertAdjacentHTML('beforeend', ' <button type="button" class="gpill wf-chat-recap">Update the recap with this</button>');
    if (Array.isArray(answer.utterances)) {
      if (answer.fix) transcriptFixOffer = { meetingId: String(id), fix: answer.fix, changed: typeof answer.changed === 'number' ? answer.changed : 0, notes_offer: false };
      applyWordFixResult(id, answer);
    } else await renderTranscript(id);
    return true;
  });
}

document.addEventListener('click', (e) => {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const ans = t.closest('.wf-chat [data-wf-answer]');
  if (ans && !ans.disabled) return void answerChatWordFix(ans.closest('.wf-chat'), ans.getAttribute('data-wf-answer') === 'yes');
  const recap = t.closest('.wf-chat-recap');
  if (recap && !recap.disabled && detailMeetingId !== null) rewriteNotesAfterFix(detailMeetingId, recap);
});
