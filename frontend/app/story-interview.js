'use strict';
// The interview of one story: one question at a time, answers saved on the
// service as the member goes (each question's saves in order, so an older
// request never overwrites a newer answer), and dictation into the answer
// field through the capture engine, on the microphone only.

function storiesTurns(snap) {
  const iv = (snap || stories.snap || {}).interview;
  return iv && Array.isArray(iv.turns) ? iv.turns.filter((t) => t && t.id !== undefined && t.id !== null) : [];
}

function storiesAdoptAnswers(snap, entering) {
  const s = stories;
  const turns = storiesTurns(snap);
  for (const t of turns) {
    const id = String(t.id);
    const theirs = typeof t.answer === 'string' ? t.answer : '';
    s.answersSaved.set(id, theirs.trim());
    if (!s.answers.has(id) && theirs) s.answers.set(id, theirs);
  }
  if (entering && turns.length) {
    const open = turns.findIndex((t) => !(s.answers.get(String(t.id)) || '').trim());
    s.step = open === -1 ? turns.length - 1 : open;
  }
}

function storiesAnswerField() {
  return document.querySelector('#stories-body [data-sty-answer]');
}

function storiesSaveAnswerField() {
  const f = storiesAnswerField();
  if (f) stories.answers.set(f.getAttribute('data-sty-answer'), f.value);
  return f ? f.getAttribute('data-sty-answer') : null;
}

function storiesInterviewLeaveHtml() {
  return (
    '<div class="sty-leave"><div class="sty-actions">' + storiesBtn('Save and leave', 'save-leave') + storiesBtn('Archive', 'archive') + '</div>' +
    '<p class="sty-quiet">Your answers save as you go. Come back to them any time from Drafts.</p></div>'
  );
}

function storiesDictationRowHtml(turn) {
  const d = stories.dictation;
  const live = !!(d && d.turn === turn);
  return (
    '<div class="sty-dictate' + (live ? ' is-live' : '') + '">' +
    '<button type="button" class="btn-ghost sty-small" data-sty-act="dictate" aria-pressed="' + (live ? 'true' : 'false') + '">' + (live ? 'Stop dictating' : 'Dictate') + '</button>' +
    (live ? '<span role="status">Listening…</span>' : '') + '</div>'
  );
}

function storiesInterviewHtml() {
  const s = stories;
  const turns = storiesTurns();
  const st = (s.snap && s.snap.story) || {};
  if (!turns.length) {
    const lead = st.compose_error ? '<div class="sty-actions">' + storiesBtn('Skip, just draft it', 'skip', { cls: 'btn-primary' }) + '</div>' : '<p class="sty-quiet">Thinking of questions…</p>';
    return '<div class="sty-interview">' + lead + storiesInterviewLeaveHtml() + '</div>';
  }
  const step = Math.min(Math.max(0, s.step), turns.length - 1);
  const turn = turns[step];
  const id = String(turn.id);
  const last = step === turns.length - 1;
  return (
    '<div class="sty-interview">' +
    '<p class="sty-step" aria-live="polite">' + (step + 1) + ' of ' + turns.length + '</p>' +
    '<label class="sty-question" for="sty-answer">' + escapeHtml(turn.question || '') + '</label>' +
    '<textarea class="field" id="sty-answer" rows="5" maxlength="2000" data-sty-answer="' + escapeHtml(id) + '">' + escapeHtml(s.answers.get(id) || '') + '</textarea>' +
    storiesDictationRowHtml(id) +
    '<div class="sty-actions">' + (step > 0 ? storiesBtn('Back', 'q-back') : '') +
    (last ? storiesBtn('Draft it', 'answers', { cls: 'btn-primary' }) : storiesBtn('Next', 'q-next', { cls: 'btn-primary' })) +
    storiesBtn('Skip, just draft it', 'skip') + '</div>' +
    storiesInterviewLeaveHtml() + '</div>'
  );
}

// The interview an answer belongs to: its story and that story's own maps, so
// a save asked for before the member opened another story (or that waits
// behind a slow one) still sends that story's answer to that story.
function storiesAnswerScope() {
  const s = stories;
  return { id: s.storyId, snap: s.snap, answers: s.answers, saved: s.answersSaved, saving: s.answerSaving, member: waitToken() };
}

// True when the service has the turn's answer. Saves of one turn run one at
// a time, in order; each sends the answer as it is when its turn comes.
async function storiesSaveAnswer(turn, scope) {
  const sc = scope || storiesAnswerScope();
  if (!turn || !sc.id || !sc.answers.has(turn)) return true;
  const saving = sc.saving;
  const before = saving.get(turn);
  const run = (before ? before.catch(() => {}) : Promise.resolve()).then(() => storiesSendAnswer(turn, sc));
  saving.set(turn, run);
  try {
    return await run;
  } finally {
    if (saving.get(turn) === run) saving.delete(turn);
  }
}

async function storiesSendAnswer(turn, sc) {
  const s = stories;
  const { id, saved } = sc;
  // A save queued behind one that lands after a sign-out is never sent
  // under the next member's sign-in.
  if (!sc.member.sameMember()) return false;
  const text = sc.answers.get(turn) || '';
  const trimmed = text.trim();
  if (saved.get(turn) === trimmed) return true;
  const previous = saved.get(turn);
  saved.set(turn, trimmed);
  const t = storiesTurns(sc.snap).find((x) => String(x.id) === String(turn));
  const a = await storiesRequest(storiesPath(id, 'interview', 'answer'), { method: 'POST', body: { turn_id: t ? t.id : turn, answer: text } });
  if (a.ok) return true;
  if (saved.get(turn) === trimmed) {
    if (previous === undefined) saved.delete(turn);
    else saved.set(turn, previous);
  }
  if (!storiesStillOn(id) || s.answersSaved !== saved) {
    // The member has moved on: the words are not on screen any more, so the
    // refusal is said where they will see it.
    const title = sc.snap && sc.snap.story && sc.snap.story.title;
    notifyError('Your answer for “' + (title || 'your story') + '” wasn’t saved. ' + storiesMessage(a));
    return false;
  }
  s.notice = storiesMessage(a);
  storiesRender();
  return false;
}

// The answer on screen goes out when the member leaves the question by any
// way but the field's own focus-out (Back, another story, another screen).
function storiesKeepAnswerOnScreen() {
  const turn = storiesSaveAnswerField();
  return turn ? storiesSaveAnswer(turn) : Promise.resolve(true);
}

async function storiesSaveAllAnswers() {
  storiesSaveAnswerField();
  const scope = storiesAnswerScope();
  await storiesStopDictation(true);
  for (const t of storiesTurns(scope.snap)) {
    if (!(await storiesSaveAnswer(String(t.id), scope))) return false;
  }
  return true;
}

function storiesGoToQuestion(step) {
  const s = stories;
  const turns = storiesTurns();
  if (!turns.length) return;
  const leaving = storiesSaveAnswerField();
  const scope = storiesAnswerScope();
  const stopping = s.dictation || s.dictationStarting ? storiesStopDictation(true) : null;
  s.step = Math.min(Math.max(0, step), turns.length - 1);
  s.focusNext = 'sty-answer';
  storiesRender();
  Promise.resolve(stopping).then(() => {
    if (stopping && storiesStillOn(s.storyId)) storiesRender();
    if (leaving) storiesSaveAnswer(leaving, scope);
  });
}

async function storiesSendAnswers(skip) {
  const s = stories;
  const id = s.storyId;
  storiesSaveAnswerField();
  await storiesStopDictation(true);
  if (!storiesStillOn(id)) return;
  const turns = storiesTurns();
  for (const t of turns) {
    const key = String(t.id);
    const a = s.answers.get(key);
    if (a !== undefined && !a.trim() && !(await storiesSaveAnswer(key))) return;
  }
  if (!storiesStillOn(id)) return;
  const answers = skip
    ? []
    : turns.map((t) => ({ turn_id: t.id, answer: (s.answers.get(String(t.id)) || '').trim() })).filter((x) => x.answer);
  await storiesAct(['answers'], { answers });
}

async function storiesSaveAndLeave() {
  const s = stories;
  const id = s.storyId;
  if (!(await storiesSaveAllAnswers()) || !storiesStillOn(id)) return;
  s.notice = 'Saved. Your answers are waiting in Drafts.';
  s.screen = 'list';
  s.tab = 'drafts';
  s.page = 1;
  s.storyId = null;
  s.snap = null;
  storiesLoadList();
}

// ---- dictation ----

function storiesJoin(a, b) {
  const left = String(a == null ? '' : a).replace(/\s+$/, '');
  const right = String(b == null ? '' : b).trim();
  if (!right) return left;
  return left ? left + ' ' + right : right;
}

function storiesTranscriptText(lines) {
  if (typeof lines !== 'string' || !lines.trim() || lines.trim() === '{}') return '';
  const out = [];
  for (const line of lines.split('\n')) {
    try {
      const v = JSON.parse(line);
      const t = v && typeof v.text === 'string' ? v.text.trim() : '';
      if (t) out.push(t);
    } catch (_) {}
  }
  return out.join(' ');
}

function storiesErrorText(err) {
  if (typeof err === 'string') return err;
  return err && typeof err.message === 'string' ? err.message : '';
}

async function storiesStartDictation(turn) {
  const s = stories;
  if (s.dictation || s.dictationStarting) return;
  if ((typeof editorRecording !== 'undefined' && editorRecording) || (typeof startInFlight === 'function' && startInFlight())) {
    notifyError('Finish your recording first, then dictate.');
    return;
  }
  if (!isNative()) {
    notifyError('Dictation needs the tolm app on your Mac.');
    return;
  }
  const field = storiesAnswerField();
  const base = field && field.getAttribute('data-sty-answer') === turn ? field.value : s.answers.get(turn) || '';
  let finished;
  const attempt = { cancelled: false, done: new Promise((r) => (finished = r)) };
  const scope = storiesAnswerScope();
  s.dictationStarting = attempt;
  try {
    if (typeof captureNeedsRestart === 'function' && (await captureNeedsRestart())) {
      if (!attempt.cancelled && typeof offerRestartToRecord === 'function') offerRestartToRecord();
      return;
    }
    if (attempt.cancelled) return;
    let session;
    try {
      session = await fetchTranscriptionSession(null);
    } catch (_) {
      if (!attempt.cancelled) notifyError('Couldn’t start dictation — check your connection.');
      return;
    }
    if (attempt.cancelled) return;
    const problem = typeof ensureMicPermission === 'function' ? await ensureMicPermission() : '';
    if (attempt.cancelled) return;
    if (problem) {
      notifyError(problem);
      return;
    }
    const pref = typeof micPref === 'function' ? micPref() : 'auto';
    try {
      await invoke('start_capture', { session: Object.assign({}, session, { sources: 'mic_only', mic_preference: pref || 'auto' }) });
    } catch (err) {
      if (attempt.cancelled) return;
      const text = storiesErrorText(err);
      notifyError(text.trim() ? text : 'Couldn’t start dictation — try again.');
      return;
    }
    // Stopped while the engine was starting: the microphone never stays on.
    if (attempt.cancelled) {
      invoke('stop_capture', {}).catch(() => {});
      return;
    }
    s.dictation = { turn, base, live: [], scope };
    storiesRender();
  } finally {
    if (s.dictationStarting === attempt) s.dictationStarting = null;
    finished();
  }
}

function storiesDictationPartial(text) {
  const d = stories.dictation;
  if (!d || typeof text !== 'string' || !text.trim()) return;
  d.live.push(text.trim());
  const answer = storiesJoin(d.base, d.live.join(' '));
  d.scope.answers.set(d.turn, answer);
  const field = storiesAnswerField();
  if (field && field.getAttribute('data-sty-answer') === d.turn && storiesStillOn(d.scope.id)) field.value = answer;
}

async function storiesStopDictation(silent) {
  const s = stories;
  const starting = s.dictationStarting;
  if (starting) {
    starting.cancelled = true;
    await starting.done;
  }
  const d = s.dictation;
  if (!d) return;
  s.dictation = null;
  let result = null;
  try {
    result = isNative() ? await invoke('stop_capture', {}) : null;
  } catch (_) {
    result = null;
  }
  const heard = storiesTranscriptText(result && result.transcript_jsonl) || d.live.join(' ');
  // The words belong to the story and question they were spoken for, even
  // when the member has opened another one meanwhile; a dictated answer
  // never had focus, so it is saved here.
  const answer = storiesJoin(d.base, heard);
  d.scope.answers.set(d.turn, answer);
  const field = storiesAnswerField();
  if (field && field.getAttribute('data-sty-answer') === d.turn && storiesStillOn(d.scope.id)) field.value = answer;
  storiesSaveAnswer(d.turn, d.scope);
  if (!silent) storiesRender();
}

// The microphone must go now (a recording is starting, or the view left).
async function storiesEndDictation() {
  const s = stories;
  if (!s.dictation && !s.dictationStarting) return;
  storiesSaveAnswerField();
  await storiesStopDictation(true);
  if (storiesViewActive()) storiesRender();
}

Object.assign(STORIES_ACTIONS, {
  'save-leave': () => storiesSaveAndLeave(),
  'q-next': () => storiesGoToQuestion(stories.step + 1),
  'q-back': () => storiesGoToQuestion(stories.step - 1),
  answers: () => storiesSendAnswers(false),
  skip: () => storiesSendAnswers(true),
  dictate: (el) => {
    if (stories.dictation || stories.dictationStarting) return void storiesStopDictation(false);
    const wrap = el.closest('.sty-interview');
    const field = wrap ? wrap.querySelector('[data-sty-answer]') : storiesAnswerField();
    if (field) storiesStartDictation(field.getAttribute('data-sty-answer'));
  },
});
