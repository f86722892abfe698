'use strict';
// Your voice: the rules and writing samples that shape how the service
// writes stories for the member (style only, never facts), and the
// suggestions it learned from the member's edits. Every change answers the
// new voice card; a refusal keeps the member's words on screen.

function storiesVoiceLimits() {
  const l = (stories.voice && stories.voice.limits) || {};
  return { rule: Number(l.rule_chars) > 0 ? Number(l.rule_chars) : 200, sample: Number(l.sample_chars) > 0 ? Number(l.sample_chars) : 1500 };
}

async function storiesLoadVoice() {
  const s = stories;
  s.screen = 'voice';
  storiesStopPolling();
  const session = s.copySession;
  if (!s.voice) storiesRender();
  const a = await storiesRequest('/voice');
  if (s.copySession !== session || s.screen !== 'voice' || !s.enabled) return;
  if (!a.ok) {
    renderLoadFailure(storiesHost(), 'your voice card', storiesLoadVoice);
    return;
  }
  s.voice = a.data;
  storiesRender();
}

function storiesVoiceItems(list) {
  return (Array.isArray(list) ? list : []).filter((x) => x && typeof x === 'object' && x.id !== undefined && x.id !== null);
}

function storiesVoiceForm(kind, label, field, button) {
  return '<form class="sty-form" data-sty-form="' + kind + '"><label class="sty-label">' + escapeHtml(label) + field + '</label><div class="sty-form-row"><button type="submit" class="btn-primary">' + escapeHtml(button) + '</button></div></form>';
}

function storiesVoiceHtml() {
  const s = stories;
  const v = s.voice && typeof s.voice === 'object' ? s.voice : {};
  const lim = storiesVoiceLimits();
  let h =
    '<div class="sty-voice">' + storiesBackHtml() + '<h1 class="page-title">Your voice</h1>' +
    '<p class="page-sub">Samples and rules shape how tolm writes for you. Style only: nothing here is ever used as a fact.</p>';
  if (s.notice) h += '<p class="sty-notice" role="status">' + escapeHtml(s.notice) + '</p>';
  if (s.feltOffStory) {
    h += storiesVoiceForm('voice-felt', 'What felt off?', '<input class="field" name="text" maxlength="' + lim.rule + '" autocomplete="off">', 'Save');
  }
  h += '<section class="sty-voice-part"><h2 class="sty-h">Rules</h2>';
  const rules = storiesVoiceItems(v.rules);
  h += rules.length ? rules.map((r) => storiesVoiceRow(r.text, r.id)).join('') : '<p class="sty-quiet">No rules yet.</p>';
  h += storiesVoiceForm('voice-rule', 'Add a rule', '<input class="field" name="text" maxlength="' + lim.rule + '" placeholder="Shorter sentences" autocomplete="off">', 'Add rule') + '</section>';
  const suggestions = storiesVoiceItems(v.suggestions);
  if (suggestions.length) {
    h +=
      '<section class="sty-voice-part"><h2 class="sty-h">Suggestions from your edits</h2>' +
      '<p class="sty-quiet">tolm noticed how you changed a draft before posting. Keep the ones that sound like you.</p>';
    for (const sg of suggestions) h += storiesSuggestionHtml(sg, lim);
    h += '</section>';
  }
  h += '<section class="sty-voice-part"><h2 class="sty-h">Samples</h2>';
  const samples = storiesVoiceItems(v.samples);
  h += samples.length ? samples.map((x) => storiesVoiceRow(x.text, x.id)).join('') : '<p class="sty-quiet">No samples yet.</p>';
  h += storiesVoiceForm('voice-sample', 'Paste something you wrote', '<textarea class="field" name="text" rows="4" maxlength="' + lim.sample + '"></textarea>', 'Add sample') + '</section>';
  const past = (Array.isArray(v.past_writing) ? v.past_writing : []).filter((x) => x && typeof x === 'object' && x.key);
  if (past.length) {
    h += '<section class="sty-voice-part"><h2 class="sty-h">Show tolm how you write</h2>';
    for (const p of past) {
      h +=
        '<div class="sty-voice-row">' + (p.label ? '<span class="chip">' + escapeHtml(p.label) + '</span>' : '') +
        '<p>' + escapeHtml(String(p.text || '').slice(0, 220)) + '</p>' +
        '<button type="button" class="btn-ghost sty-small" data-sty-voice="use" data-key="' + escapeHtml(String(p.key)) + '">Use this</button></div>';
    }
    h += '</section>';
  }
  return h + '</div>';
}

function storiesVoiceRow(text, id) {
  return (
    '<div class="sty-voice-row"><p>' + escapeHtml(text || '') + '</p>' +
    '<button type="button" class="btn-ghost sty-small" data-sty-voice="remove" data-id="' + escapeHtml(String(id)) + '">Remove</button></div>'
  );
}

function storiesSuggestionHtml(sg, lim) {
  const s = stories;
  const id = String(sg.id);
  if (s.suggestionEdit === id) {
    const err = s.suggestionError;
    return (
      '<form class="sty-form" data-sty-form="voice-suggestion" data-id="' + escapeHtml(id) + '"><label class="sty-label" for="sty-suggestion">Edit this rule</label>' +
      '<input class="field" id="sty-suggestion" maxlength="' + lim.rule + '" value="' + escapeHtml(s.suggestionDraft) + '"' +
      (err ? ' aria-invalid="true" aria-describedby="sty-suggestion-error"' : '') + '>' +
      (err ? '<p class="sty-error" id="sty-suggestion-error">' + escapeHtml(err) + '</p>' : '') +
      '<div class="sty-form-row"><button type="submit" class="btn-primary">Save and keep</button>' +
      '<button type="button" class="btn-ghost" data-sty-voice="cancel">Cancel</button></div></form>'
    );
  }
  return (
    '<div class="sty-voice-row"><p>' + escapeHtml(sg.text || '') + (sg.because ? ' <span class="sty-quiet">' + escapeHtml(sg.because) + '</span>' : '') + '</p>' +
    '<button type="button" class="btn-ghost sty-small" data-sty-voice="keep" data-id="' + escapeHtml(id) + '" aria-label="' + escapeHtml('Keep this rule: ' + (sg.text || '')) + '">Keep</button>' +
    '<button type="button" class="btn-ghost sty-small" data-sty-voice="edit" data-id="' + escapeHtml(id) + '" aria-label="Edit this rule before keeping it">Edit</button>' +
    '<button type="button" class="btn-ghost sty-small" data-sty-voice="dismiss" data-id="' + escapeHtml(id) + '" aria-label="Dismiss this suggestion">Dismiss</button></div>'
  );
}

async function storiesVoiceChange(path, method, body) {
  const s = stories;
  const session = s.copySession;
  const a = await storiesRequest(path, { method, body });
  if (s.copySession !== session || s.screen !== 'voice') return a;
  if (a.ok) {
    if (a.data && typeof a.data === 'object') s.voice = a.data;
    s.notice = '';
  } else s.notice = storiesMessage(a);
  storiesRender();
  return a;
}

function storiesOpenSuggestionEdit(id) {
  const s = stories;
  const sg = storiesVoiceItems(s.voice && s.voice.suggestions).find((x) => String(x.id) === String(id));
  s.suggestionEdit = String(id);
  s.suggestionDraft = sg ? String(sg.text || '') : '';
  s.suggestionError = '';
  s.focusNext = 'sty-suggestion';
  storiesRender();
}

function storiesCloseSuggestionEdit() {
  stories.suggestionEdit = null;
  stories.suggestionDraft = '';
  stories.suggestionError = '';
  storiesRender();
}

async function storiesKeepSuggestion(id, text) {
  const s = stories;
  const key = String(id);
  const sg = storiesVoiceItems(s.voice && s.voice.suggestions).find((x) => String(x.id) === key);
  const edited = typeof text === 'string' && (!sg || text !== String(sg.text || ''));
  const session = s.copySession;
  const a = await storiesRequest(storiesPath('voice', 'suggestions', key, 'keep'), { method: 'POST', body: edited ? { text } : undefined });
  if (s.copySession !== session || s.screen !== 'voice') return;
  if (a.ok) {
    if (a.data && typeof a.data === 'object') s.voice = a.data;
    s.suggestionEdit = null;
    s.suggestionDraft = '';
    s.suggestionError = '';
    s.notice = 'Kept. Your next draft will follow it.';
  } else if (edited && s.suggestionEdit === key) {
    s.suggestionError = storiesMessage(a);
  } else s.notice = storiesMessage(a);
  storiesRender();
}

function storiesVoiceClick(el) {
  const act = el.getAttribute('data-sty-voice');
  if (!act) return false;
  const id = el.getAttribute('data-id');
  const s = stories;
  if (act === 'remove') storiesVoiceChange(storiesPath('voice', id), 'DELETE');
  else if (act === 'use') storiesVoiceChange('/voice/writing', 'POST', { keys: [el.getAttribute('data-key')] });
  else if (act === 'keep') storiesKeepSuggestion(id);
  else if (act === 'edit') storiesOpenSuggestionEdit(id);
  else if (act === 'cancel') storiesCloseSuggestionEdit();
  else if (act === 'dismiss') {
    if (s.suggestionEdit === String(id)) {
      s.suggestionEdit = null;
      s.suggestionDraft = '';
      s.suggestionError = '';
    }
    storiesVoiceChange(storiesPath('voice', 'suggestions', id, 'dismiss'), 'POST');
  } else return false;
  return true;
}

async function storiesVoiceSubmit(kind, form) {
  const s = stories;
  if (kind === 'voice-suggestion') {
    const field = form.querySelector('#sty-suggestion');
    return void storiesKeepSuggestion(form.getAttribute('data-id'), field ? field.value : s.suggestionDraft);
  }
  const field = form.querySelector('[name="text"]');
  const text = field ? field.value : '';
  if (!text.trim()) return;
  let a;
  if (kind === 'voice-felt') a = await storiesVoiceChange('/voice/rules', 'POST', { text, story_id: s.feltOffStory });
  else if (kind === 'voice-rule') a = await storiesVoiceChange('/voice/rules', 'POST', { text });
  else if (kind === 'voice-sample') a = await storiesVoiceChange('/voice/samples', 'POST', { text });
  else return;
  if (a.ok && kind === 'voice-felt') {
    s.feltOffStory = null;
    s.notice = 'Thanks. tolm will write the next one with that in mind.';
    storiesRender();
  } else if (!a.ok && s.screen === 'voice') {
    const again = document.querySelector('#stories-body [data-sty-form="' + kind + '"] [name="text"]');
    if (again) again.value = text;
  }
}
