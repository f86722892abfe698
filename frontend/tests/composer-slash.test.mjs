import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, page } from './harness.mjs';

// A template typed with "/" in the composer's notes shapes the saved capture.
test('a "/" template chosen in the notes fills them and travels with the capture', async () => {
  const { win, doc } = await loadPage({ bridge: fakeBridge({ set_capture_unsaved: () => null }) });
  page(win, "templates = [{ id: 'tpl-standup', name: 'Standup', sections: [{ title: 'Blockers', prompts: ['Anything stuck?'] }] }, { id: 'tpl-1on1', name: '1:1' }]; templatesLoaded = true");
  page(win, "openEditor('meeting', false); wireSlashMenu()");
  const notes = doc.getElementById('note-body');
  const menu = doc.getElementById('slash-menu');
  notes.value = 'Agenda\n/stan';
  notes.selectionStart = notes.selectionEnd = notes.value.length;
  notes.dispatchEvent(new win.Event('input'));
  assert.equal(menu.hidden, false);
  assert.deepEqual([...menu.querySelectorAll('.slash-item')].map((b) => b.textContent), ['Standup']);
  notes.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(menu.hidden, true);
  assert.match(notes.value, /^Agenda\n# Blockers\n- Anything stuck\?/);
  assert.equal(page(win, 'editorTemplateId'), 'tpl-standup');
  doc.getElementById('rec-title').value = 'Standup';
  const capture = page(win, "buildCapture('meeting', 'Standup', document.getElementById('note-body').value)");
  assert.equal(capture.meeting_template_id, 'tpl-standup');
});
