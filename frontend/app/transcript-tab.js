'use strict';
// The Transcript tab: what was said, paragraph by paragraph, read from its
// own endpoint after the page has painted. Editors name unnamed speakers;
// the owner says who was in the meeting (the People block of Details).
// Every answer is checked against the meeting on screen before it paints.

let detailTranscript = [];
let detailParagraphs = [];
let detailInPerson = false;
let detailNamesTip = false;
let transcriptSpeakerEdit = { can_edit: false, suggestions: [] };
let transcriptLoadedFor = null;
let transcriptReadSeq = 0;
let peopleEdit = null;

// The transcript tab's state is its own; other scripts change it only
// through these verbs.
const transcriptTab = {
  // A member hand-off: nothing read for the last member is kept.
  reset() {
    peopleEdit = null;
    transcriptReadSeq += 1;
    detailTranscript = [];
    detailParagraphs = [];
    transcriptLoadedFor = null;
    transcriptSpeakerEdit = { can_edit: false, suggestions: [] };
  },
};

const NAMES_ASKED_KEY = 'tolm.speakerNamesAskedFor';
const UNNAMED_SPEAKERS = new Set(['', 'me', 'them', 'room', 'unknown', 'system']);

function isUnnamedSpeaker(label) {
  return UNNAMED_SPEAKERS.has(String(label == null ? '' : label).trim().toLowerCase());
}

function sameSpeaker(a, b) {
  return String(a == null ? '' : a).trim().toLowerCase() === String(b == null ? '' : b).trim().toLowerCase();
}

// The meeting whose page is on screen (or being opened) is still this one.
function transcriptFor(id) {
  return detailMeetingId !== null && String(detailMeetingId) === String(id) && String(detailOpeningId) === String(id);
}

function transcriptBox() {
  return document.getElementById('transcript-body');
}

function transcriptTimestamp(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '';
  const t = Math.max(0, Math.floor(seconds));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = String(t % 60).padStart(2, '0');
  return h ? h + ':' + String(m).padStart(2, '0') + ':' + s : m + ':' + s;
}

function transcriptParagraphs(answer) {
  if (answer && Array.isArray(answer.paragraphs)) {
    return answer.paragraphs
      .filter((p) => p && typeof p === 'object')
      .map((p) => ({
        speaker: typeof p.speaker === 'string' ? p.speaker : '',
        text: typeof p.text === 'string' ? p.text : '',
        at: typeof p.at === 'number' && Number.isFinite(p.at) ? p.at : null,
        lines: Array.isArray(p.lines) && p.lines.length === 2 && p.lines.every((n) => Number.isInteger(n)) ? [p.lines[0], p.lines[1]] : null,
      }));
  }
  const lines = answer && Array.isArray(answer.utterances) ? answer.utterances : [];
  return lines
    .map((u, i) => ({ speaker: u && typeof u.speaker === 'string' ? u.speaker : '', text: u && typeof u.text === 'string' ? u.text : '', at: null, lines: [i, i] }))
    .filter((p) => p.text.trim());
}

function titleCaseWords(s) {
  return String(s).replace(/(^|\s)(\S)/g, (_, sp, c) => sp + c.toUpperCase());
}

function transcriptText(paragraphs) {
  return (Array.isArray(paragraphs) ? paragraphs : [])
    .map((p) => {
      const stamp = typeof p.at === 'number' ? '[' + transcriptTimestamp(p.at) + '] ' : '';
      const who = p.speaker && p.speaker.trim() ? titleCaseWords(p.speaker.trim()) + ': ' : '';
      return stamp + who + (p.text || '');
    })
    .map((l) => l + '\n')
    .join('');
}

function transcriptFileName(title) {
  let base = String(title || 'transcript').replace(/[^A-Za-z0-9_.-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 60);
  if (!base) base = 'transcript';
  return base + '-transcript.txt';
}

// Takes a transcript answer (a read, a rename, a fix) into the state.
function takeTranscriptAnswer(id, answer) {
  detailTranscript = Array.isArray(answer.utterances) ? answer.utterances.filter((u) => u && typeof u === 'object') : [];
  detailParagraphs = transcriptParagraphs(answer);
  transcriptLoadedFor = String(id);
}

async function renderTranscript(id) {
  const box = transcriptBox();
  const seq = ++transcriptReadSeq;
  const stamp = sessionStamp();
  let answer = null;
  let line = null;
  try {
    const res = await apiCall('GET', ['meetings', id, 'transcript']);
    if (res.ok) answer = await readJson(res);
    else line = 'Couldn’t load the transcript.';
  } catch (_) {
    line = 'Offline — reconnect to read the transcript.';
  }
  if (seq !== transcriptReadSeq || !transcriptFor(id) || !sameSession(stamp)) return;
  const now = transcriptBox() || box;
  if (line) {
    if (now && transcriptLoadedFor !== String(id)) now.innerHTML = '<p class="dp-muted">' + escapeHtml(line) + '</p>';
    return;
  }
  takeTranscriptAnswer(id, answer);
  detailInPerson = answer.recorded_in_person === true;
  detailNamesTip = answer.speaker_names_tip === true;
  const se = answer.speaker_edit;
  transcriptSpeakerEdit = se && se.can_edit === true ? { can_edit: true, suggestions: (Array.isArray(se.suggestions) ? se.suggestions : []).filter((s) => typeof s === 'string' && s.trim()) } : { can_edit: false, suggestions: [] };
  callIf('setTranscriptWordFix', id, answer.word_fix);
  if (now) paintTranscript(now, id, detailParagraphs);
}

// The meeting open's entry: a fresh state, the buttons wired, then the read.
function loadTranscript(id) {
  detailTranscript = [];
  detailParagraphs = [];
  detailInPerson = false;
  detailNamesTip = false;
  transcriptSpeakerEdit = { can_edit: false, suggestions: [] };
  transcriptLoadedFor = null;
  const copy = document.getElementById('tr-copy');
  if (copy) copy.addEventListener('click', () => copyTranscript(copy));
  const dl = document.getElementById('tr-download');
  if (dl) dl.addEventListener('click', () => downloadTranscriptTxt());
  return renderTranscript(id);
}

function myAttendeeName() {
  const me = (Array.isArray(detailAttendees) ? detailAttendees : []).find((a) => a && a.is_me);
  return me && typeof me.name === 'string' ? me.name : '';
}

function namesTipApps() {
  if (typeof namesReadableHere !== 'function' || !namesReadableHere() || typeof lastNamesOp !== 'function') return null;
  const op = lastNamesOp();
  if (!op || !(op.zoom || op.teams)) return null;
  return { zoom: !!op.zoom, teams: !!op.teams };
}

function namesTipHtml() {
  const apps = detailNamesTip ? namesTipApps() : null;
  if (!apps) return '';
  const words = appWords(apps);
  if (namesAgreedFor(apps)) return '<p class="tr-tip" data-names-tip>Most of this call is labelled “Them”, so tolm couldn’t tell who took each action item. Speaker names from ' + escapeHtml(words) + ' are on for your next recording.</p>';
  return '<p class="tr-tip" data-names-tip>Most of this call is labelled “Them”, so tolm couldn’t tell who took each action item. tolm can read the names ' + escapeHtml(words) + ' shows, so the notes say who said what. <button type="button" class="gpill tr-names-yes">Name speakers from ' + escapeHtml(words) + '</button></p>';
}

function askNamesOnce(id) {
  const apps = detailNamesTip ? namesTipApps() : null;
  if (!apps || !isNative() || (typeof editorRecording !== 'undefined' && editorRecording)) return;
  if (zoomNamesPref() === '0' || zoomNamesSnoozed() || namesAgreedFor(apps)) return;
  let asked = [];
  try {
    asked = JSON.parse(storageGet(NAMES_ASKED_KEY) || '[]');
  } catch (_) {}
  if (!Array.isArray(asked)) asked = [];
  if (asked.includes(String(id))) return;
  asked.push(String(id));
  storageSet(NAMES_ASKED_KEY, JSON.stringify(asked.slice(-50)));
  const words = appWords(apps);
  notify('Most of this call is labelled “Them”, so tolm couldn’t tell who took each action item. Name speakers from ' + words + ' from your next recording?', 'info', {
    label: 'Name speakers',
    run: () => {
      agreeSpeakerNames(apps);
      const box = transcriptBox();
      if (box && transcriptFor(id)) paintTranscript(box, id, detailParagraphs);
    },
  }, 20000);
}

function paragraphRowHtml(p, i, mine) {
  const canName = transcriptSpeakerEdit.can_edit && p.lines;
  const unnamed = isUnnamedSpeaker(p.speaker);
  const label = p.speaker && p.speaker.trim() ? p.speaker.trim() : 'Speaker';
  const cls = 'tr-speaker' + (mine && sameSpeaker(p.speaker, mine) ? ' tr-me' : '') + (unnamed ? ' tr-unnamed' : '');
  const who = canName
    ? '<button type="button" class="' + cls + '" title="Who is this? Name this speaker" data-first="' + p.lines[0] + '" data-last="' + p.lines[1] + '" data-name="' + escapeHtml(p.speaker) + '" data-verbatim>' + escapeHtml(label) + '</button>'
    : '<span class="' + cls + '" data-verbatim>' + escapeHtml(label) + '</span>';
  const words = typeof transcriptTextHtml === 'function' ? transcriptTextHtml(p) : escapeHtml(p.text);
  const stamp = typeof p.at === 'number' ? '<span class="tr-time">' + escapeHtml(transcriptTimestamp(p.at)) + '</span>' : '';
  return '<div class="tr-para" data-para="' + i + '"' + (p.lines ? ' data-first="' + p.lines[0] + '" data-last="' + p.lines[1] + '"' : '') + '><div class="tr-who">' + who + stamp + '</div><div class="tr-words" data-verbatim>' + words + '</div></div>';
}

function paintTranscript(box, id, paragraphs) {
  if (!box) return;
  const paras = Array.isArray(paragraphs) ? paragraphs : [];
  if (!paras.length) {
    box.innerHTML = '<p class="dp-muted">' + (detailTranscript.length ? 'tolm didn’t pick up anything anyone said in this recording.' : 'Transcript isn’t available for this recording.') + '</p>';
    paintUnnamedSpeakers(id);
    return;
  }
  const mine = myAttendeeName();
  const hint = transcriptSpeakerEdit.can_edit && paras.some((p) => isUnnamedSpeaker(p.speaker))
    ? '<p class="tr-hint" role="note">Some speakers aren’t named yet. ' + (onMobile() ? 'Tap' : 'Click') + ' a name to say who it was, and tolm updates the notes to match.</p>'
    : '';
  box.innerHTML =
    (detailInPerson ? '<p class="tr-inperson chip">Recorded as in-person</p>' : '') + namesTipHtml() +
    (typeof transcriptFixBarHtml === 'function' ? transcriptFixBarHtml(id) : '') + hint +
    '<div class="tr-paras">' + paras.map((p, i) => paragraphRowHtml(p, i, mine)).join('') + '</div>' +
    (typeof transcriptFixListHtml === 'function' ? transcriptFixListHtml(id) : '');
  askNamesOnce(id);
  box.querySelectorAll('.tr-speaker[data-first]').forEach((b) => b.addEventListener('click', () => openSpeakerNameForm(box, id, b)));
  const yes = box.querySelector('.tr-names-yes');
  if (yes) yes.addEventListener('click', () => {
    const apps = namesTipApps();
    if (apps) agreeSpeakerNames(apps);
    paintTranscript(box, id, detailParagraphs);
  });
  paintUnnamedSpeakers(id);
  callIf('wireTranscriptFixes', box, id);
}

// ---- naming a speaker ----

// A form of the transcript (naming, word fix) under its anchor; Cancel or
// Escape removes it.
function mountTranscriptForm(form, anchor, cancelSelector, escapeTarget) {
  anchor.after(form);
  const close = () => form.remove();
  form.querySelector(cancelSelector).addEventListener('click', close);
  escapeTarget.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  });
}

function openSpeakerNameForm(box, id, btn) {
  box.querySelectorAll('.speaker-name-form, .word-fix-form').forEach((f) => f.remove());
  const first = Number(btn.getAttribute('data-first'));
  const last = Number(btn.getAttribute('data-last'));
  const from = btn.getAttribute('data-name') || '';
  const row = box.querySelector('.tr-para[data-first="' + first + '"]');
  if (!row) return null;
  const count = detailTranscript.filter((u) => sameSpeaker(u.speaker, from)).length;
  const span = last - first + 1;
  const label = from.trim() || 'Speaker';
  const form = document.createElement('form');
  form.className = 'speaker-name-form tr-form';
  form.innerHTML =
    '<label class="tr-form-h">Who is speaking?<input type="text" class="field snf-name" maxlength="80" autocomplete="off" placeholder="A name, or search your workspace"></label>' +
    '<div class="snf-suggest" role="listbox" hidden></div>' +
    '<fieldset class="snf-scope"><legend>Which lines</legend>' +
    '<label><input type="radio" name="snf-scope" value="all" checked> <span class="snf-all"></span></label>' +
    '<label><input type="radio" name="snf-scope" value="part"> ' + (span === 1 ? 'Just this line' : 'Just this part') + '</label></fieldset>' +
    '<p class="tr-form-hint">Leave it empty to take the name off. Naming someone doesn’t share the meeting with them.</p>' +
    '<div class="tr-form-row"><button type="submit" class="btn-primary snf-save">Save</button><button type="button" class="btn-ghost snf-cancel">Cancel</button></div>';
  form.querySelector('.snf-all').textContent = 'Every line from ' + label + ' (' + count + ')';
  form.querySelector('.snf-all').setAttribute('data-verbatim', '');
  const field = form.querySelector('.snf-name');
  field.value = isUnnamedSpeaker(from) ? '' : from.trim();
  mountTranscriptForm(form, row, '.snf-cancel', field);
  wireNameSuggestions(form, field, from);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const part = form.querySelector('input[name="snf-scope"][value="part"]').checked;
    saveSpeakerName(id, form, { from, to: field.value.trim(), first, last, part });
  });
  field.focus();
  return form;
}

function wireNameSuggestions(form, field, current) {
  const list = form.querySelector('.snf-suggest');
  let timer = null;
  let seq = 0;
  const show = (names) => {
    list.innerHTML = names.map((n) => '<button type="button" class="snf-pick" role="option" data-name="' + escapeHtml(n.name) + '"><span data-verbatim>' + escapeHtml(n.name) + '</span>' + (n.email ? ' <span class="dp-muted" data-verbatim>' + escapeHtml(n.email) + '</span>' : '') + '</button>').join('');
    list.hidden = !names.length;
  };
  const known = (q) => transcriptSpeakerEdit.suggestions.filter((s) => s.toLowerCase().includes(q.toLowerCase()) && !sameSpeaker(s, current)).slice(0, 6).map((name) => ({ name }));
  const update = () => {
    const q = field.value.trim();
    const base = known(q);
    show(base);
    clearTimeout(timer);
    const mine = ++seq;
    if (q.length < 2) return;
    timer = setTimeout(async () => {
      const body = await apiGetJson(['people'], { q });
      if (mine !== seq || !form.isConnected || field.value.trim() !== q || !body || !Array.isArray(body.people)) return;
      const seen = new Set(base.map((n) => n.name.toLowerCase()));
      const more = [];
      for (const p of body.people) {
        if (!p || typeof p.name !== 'string' || !p.name.trim() || seen.has(p.name.toLowerCase()) || more.length >= 6) continue;
        seen.add(p.name.toLowerCase());
        more.push({ name: p.name, email: typeof p.email === 'string' ? p.email : '' });
      }
      show(base.concat(more));
    }, 200);
  };
  field.addEventListener('input', update);
  field.addEventListener('focus', update);
  list.addEventListener('mousedown', (e) => e.preventDefault());
  list.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('.snf-pick') : null;
    if (!b) return;
    field.value = b.getAttribute('data-name');
    list.hidden = true;
    seq += 1;
  });
}

async function saveSpeakerName(id, form, o) {
  const btn = form.querySelector('.snf-save');
  btn.textContent = 'Saving…';
  btn.disabled = true;
  const body = { from: o.from, to: o.to };
  if (o.part) {
    body.lines = [];
    for (let i = o.first; i <= o.last; i++) body.lines.push(i);
  } else body.line = null;
  const stamp = sessionStamp();
  let res = null;
  let answer = null;
  try {
    res = await apiCall('PATCH', ['meetings', id, 'speakers'], body);
    answer = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (!transcriptFor(id) || !sameSession(stamp)) return;
  if (!res || !res.ok) {
    btn.textContent = 'Save';
    btn.disabled = false;
    if (res && res.status === 409) renderTranscript(id);
    notifyError(answer && typeof answer.message === 'string' && answer.message ? answer.message : 'Couldn’t save the name — check your connection and try again.');
    return;
  }
  if (Array.isArray(answer.utterances) || Array.isArray(answer.paragraphs)) takeTranscriptAnswer(id, answer);
  if (o.to && !transcriptSpeakerEdit.suggestions.some((s) => sameSpeaker(s, o.to))) transcriptSpeakerEdit.suggestions.unshift(o.to);
  const box = transcriptBox();
  if (box) paintTranscript(box, id, detailParagraphs);
  if (answer.notes === 'queued') {
    notify((o.to ? 'Named ' + o.to + '.' : 'Name taken off.') + ' tolm is updating the notes to match.', 'info');
    watchSummary(id, {});
  } else if (answer.notes === 'limited') notify('Name saved. The notes will pick it up the next time tolm rewrites them.', 'info');
  else notify(o.to ? 'Named ' + o.to + '.' : 'Name taken off.', 'info');
}

// ---- the Details list of unnamed speakers ----

function paintUnnamedSpeakers(id) {
  const box = document.getElementById('detail-unnamed');
  if (!box) return;
  const seen = new Map();
  if (transcriptSpeakerEdit.can_edit) {
    for (const p of detailParagraphs) {
      if (!p.lines || !isUnnamedSpeaker(p.speaker)) continue;
      const k = String(p.speaker).trim().toLowerCase();
      if (!seen.has(k)) seen.set(k, p);
    }
  }
  box.hidden = !seen.size;
  if (!seen.size) {
    box.innerHTML = '';
    return;
  }
  box.innerHTML = '<h3 class="dp-h">Unnamed speakers</h3><ul>' + Array.from(seen.values()).map((p) =>
    '<li class="pp-row"><span class="av av-pp" aria-hidden="true">?</span><span class="dp-muted" data-verbatim>' + escapeHtml(p.speaker.trim() || 'Speaker') + '</span><button type="button" class="gpill un-name" data-first="' + p.lines[0] + '">Name</button></li>').join('') + '</ul>';
  box.querySelectorAll('.un-name').forEach((b) => b.addEventListener('click', () => {
    selectDetailTab('transcript');
    const tbox = transcriptBox();
    const sp = tbox && tbox.querySelector('.tr-speaker[data-first="' + b.getAttribute('data-first') + '"]');
    if (!sp) return;
    const form = openSpeakerNameForm(tbox, id, sp);
    if (form) form.querySelector('.snf-name').focus();
  }));
}

// ---- copy and download ----

function copyViaSelection(text) {
  const ta = document.createElement('textarea');
  ta.value = text;
  ta.readOnly = true;
  ta.className = 'copy-well';
  ta.setAttribute('aria-hidden', 'true');
  document.body.appendChild(ta);
  ta.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch (_) {
    ok = false;
  }
  ta.remove();
  if (!ok) throw new Error('copy refused');
}

function transcriptReady() {
  return transcriptLoadedFor !== null && String(transcriptLoadedFor) === String(detailMeetingId);
}

async function copyTranscript(btn) {
  if (!transcriptReady()) return void notify('Transcript still loading — try again in a moment.', 'info');
  const text = transcriptText(detailParagraphs);
  let ok = false;
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(text);
      ok = true;
    }
  } catch (_) {
    ok = false;
  }
  if (!ok) {
    try {
      copyViaSelection(text);
      ok = true;
    } catch (_) {
      ok = false;
    }
  }
  if (!ok) return void notifyError('Couldn’t copy the transcript — try Download instead.');
  telemetry('desktop_transcript_copied');
  if (btn) {
    btn.textContent = 'Copied';
    setTimeout(() => {
      if (btn.isConnected) btn.textContent = 'Copy';
    }, 1500);
  }
}

async function downloadTranscriptTxt() {
  if (!transcriptReady()) return void notify('Transcript still loading — try again in a moment.', 'info');
  const text = transcriptText(detailParagraphs);
  const name = transcriptFileName(detailTitle);
  if (isNative()) {
    try {
      const saved = await invoke('save_transcript', { filename: name, text });
      notify('Saved to Downloads as ' + saved, 'info');
      telemetry('desktop_transcript_downloaded');
    } catch (_) {
      notifyError('Couldn’t save the transcript — try Copy instead.');
    }
    return;
  }
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  telemetry('desktop_transcript_downloaded');
}

// ---- the shared directory search ----

function wirePeopleSearch(input, results, endpoint, filter, rowHtml, onPick, hideWhenEmpty) {
  let timer = null;
  let seq = 0;
  const clear = () => {
    results.innerHTML = '';
    if (hideWhenEmpty) results.hidden = true;
  };
  input.addEventListener('input', () => {
    clearTimeout(timer);
    const mine = ++seq;
    const q = input.value.trim();
    if (!q) return clear();
    timer = setTimeout(async () => {
      let body = null;
      try {
        const res = await apiCall('GET', endpoint(q).segments, undefined, endpoint(q).query);
        if (res.ok) body = await readJson(res);
      } catch (_) {
        return;
      }
      if (mine !== seq || !input.isConnected || !body) return;
      const people = (Array.isArray(body.people) ? body.people : []).filter((p) => p && typeof p === 'object').filter(filter || (() => true));
      results.innerHTML = people.length
        ? people.map((p) => '<button type="button" class="ps-row" data-id="' + escapeHtml(p.id) + '" data-name="' + escapeHtml(p.name || '') + '">' + (rowHtml ? rowHtml(p) : '<span data-verbatim>' + escapeHtml(p.name || p.email || '') + '</span>') + '</button>').join('')
        : '<p class="dp-muted ps-none">No matches</p>';
      if (hideWhenEmpty) results.hidden = false;
    }, 240);
  });
  results.addEventListener('click', (e) => {
    const row = e.target instanceof Element ? e.target.closest('.ps-row') : null;
    if (row) onPick(row.getAttribute('data-id'), row.getAttribute('data-name'));
  });
}

// ---- the People block ----

function seedKey(s) {
  if (!s || typeof s !== 'object') return '';
  if (s.user_id !== undefined && s.user_id !== null && s.user_id !== '') return 'u:' + s.user_id;
  if (typeof s.email === 'string' && s.email) return 'e:' + s.email.toLowerCase();
  return 'n:' + String(s.name || '').toLowerCase();
}

function seedLabel(s) {
  return (s && (s.name || s.email)) || 'Someone';
}

function looksLikeEmail(t) {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(t);
}

function detailPeopleHtml(rec) {
  const people = rec && rec.people && typeof rec.people === 'object' ? rec.people : {};
  const list = Array.isArray(rec && rec.attendees) ? rec.attendees.filter((a) => a && typeof a === 'object') : [];
  const canEdit = people.can_edit === true;
  let html = '';
  if (list.length || canEdit) {
    const pill = canEdit ? '<button type="button" class="gpill pp-edit">' + (list.length ? 'Edit' : 'Add people') + '</button>' : '';
    const body = list.length ? peopleListHtml(list).replace('<h3 class="dp-h">People</h3>', '') : '<p class="dp-muted">Nobody listed. Add who was in the meeting so the notes credit the right people.</p>';
    html = '<div id="detail-people"><div class="pp-head"><h3 class="dp-h">People</h3>' + pill + '</div><div class="pp-list">' + body + '</div><div class="people-editor" hidden></div></div>';
  }
  return html + '<div id="detail-unnamed" hidden></div>';
}

function wirePeopleEditor(id, rec) {
  if (peopleEdit && String(peopleEdit.meetingId) !== String(id)) peopleEdit = null;
  const pill = document.querySelector('#detail-people .pp-edit');
  if (pill) pill.addEventListener('click', () => openPeopleEditor(id, rec));
  if (peopleEdit && !peopleEdit.saving) openPeopleEditor(id, rec, true);
  paintUnnamedSpeakers(id);
}

function openPeopleEditor(id, rec, keepDraft) {
  const root = document.getElementById('detail-people');
  if (!root) return;
  const seeds = rec && rec.people && Array.isArray(rec.people.seeds) ? rec.people.seeds.filter((s) => s && typeof s === 'object') : [];
  if (!keepDraft || !peopleEdit) peopleEdit = { meetingId: String(id), seeds: seeds.map((s) => Object.assign({}, s)), saving: false };
  const ed = root.querySelector('.people-editor');
  root.querySelector('.pp-list').hidden = true;
  const pill = root.querySelector('.pp-edit');
  if (pill) pill.hidden = true;
  ed.hidden = false;
  ed.innerHTML =
    '<div class="pe-chips"></div><input type="text" class="field pe-search" placeholder="Add a name or email…" aria-label="Add someone who was in this meeting" autocomplete="off">' +
    '<div class="pe-results" hidden></div><p class="dp-muted">tolm updates the action items and the notes to match.</p>' +
    '<div class="tr-form-row"><button type="button" class="btn-primary pe-save">Save</button><button type="button" class="btn-ghost pe-cancel">Cancel</button></div>';
  const chips = ed.querySelector('.pe-chips');
  const field = ed.querySelector('.pe-search');
  const paintChips = () => {
    chips.innerHTML = peopleEdit.seeds.map((s, i) => '<span class="chip pe-chip"><span data-verbatim>' + escapeHtml(seedLabel(s)) + '</span><button type="button" class="pe-x" data-i="' + i + '" aria-label="' + escapeHtml('Take ' + seedLabel(s) + ' off') + '"' + (peopleEdit.saving ? ' disabled' : '') + '>×</button></span>').join('');
    field.disabled = peopleEdit.saving;
  };
  const add = (seed) => {
    if (!peopleEdit || peopleEdit.saving) return;
    const k = seedKey(seed);
    if (!peopleEdit.seeds.some((s) => seedKey(s) === k)) peopleEdit.seeds.push(seed);
    field.value = '';
    ed.querySelector('.pe-results').hidden = true;
    paintChips();
    field.focus();
  };
  chips.addEventListener('click', (e) => {
    const x = e.target instanceof Element ? e.target.closest('.pe-x') : null;
    if (!x || !peopleEdit || peopleEdit.saving) return;
    peopleEdit.seeds.splice(Number(x.getAttribute('data-i')), 1);
    paintChips();
  });
  wirePeopleSearch(field, ed.querySelector('.pe-results'), (q) => ({ segments: ['people'], query: { q } }),
    (p) => !peopleEdit.seeds.some((s) => s.user_id !== undefined && String(s.user_id) === String(p.id)),
    (p) => '<span data-verbatim>' + escapeHtml(p.name || '') + '</span>' + (p.email ? ' <span class="dp-muted" data-verbatim>' + escapeHtml(p.email) + '</span>' : ''),
    (pid, name) => add({ user_id: pid, name }), true);
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      const t = field.value.trim();
      if (looksLikeEmail(t)) add({ email: t });
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closePeopleEditor(id);
    }
  });
  ed.querySelector('.pe-cancel').addEventListener('click', () => closePeopleEditor(id));
  ed.querySelector('.pe-save').addEventListener('click', () => savePeople(id, ed));
  paintChips();
  field.focus();
}

function closePeopleEditor() {
  peopleEdit = null;
  const root = document.getElementById('detail-people');
  if (!root) return;
  const ed = root.querySelector('.people-editor');
  ed.hidden = true;
  ed.innerHTML = '';
  root.querySelector('.pp-list').hidden = false;
  const pill = root.querySelector('.pp-edit');
  if (pill) pill.hidden = false;
}

async function savePeople(id, ed) {
  if (!peopleEdit || peopleEdit.saving) return;
  const draft = peopleEdit;
  draft.saving = true;
  const btn = ed.querySelector('.pe-save');
  btn.textContent = 'Saving…';
  btn.disabled = true;
  ed.querySelectorAll('.pe-x, .pe-search').forEach((el) => (el.disabled = true));
  const stamp = sessionStamp();
  let res = null;
  let answer = {};
  try {
    res = await apiCall('POST', ['meetings', id, 'promote'], { attendees: draft.seeds });
    answer = await readJson(res);
  } catch (_) {
    res = null;
  }
  if (!sameSession(stamp)) return;
  if (res && res.ok) {
    if (peopleEdit === draft) peopleEdit = null;
    if (!transcriptFor(id)) return;
    notify(answer.notes === 'queued' ? 'Saved. tolm is updating the action items and notes to match.' : answer.notes === 'limited' ? 'Saved, and the action items follow. The notes will pick it up the next time tolm rewrites them.' : 'Saved.', 'info');
    await openCapture(id);
    // Another meeting opened during the re-read keeps its own recap watch.
    if (answer.notes === 'queued' && detailShowing(id)) watchSummary(id, {});
    return;
  }
  if (!transcriptFor(id) || peopleEdit !== draft) return;
  draft.saving = false;
  const live = document.querySelector('#detail-people .people-editor');
  if (live) {
    const b = live.querySelector('.pe-save');
    if (b) {
      b.textContent = 'Save';
      b.disabled = false;
    }
    live.querySelectorAll('.pe-x, .pe-search').forEach((el) => (el.disabled = false));
  }
  notifyError(answer && typeof answer.message === 'string' && answer.message ? answer.message : 'Couldn’t save who was in the meeting — check your connection and try again.');
}
