import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { loadPage, page } from './harness.mjs';

// callIf skips a name that is not defined, so a misspelt or forgotten
// function fails silently. Every name called through it must be defined by
// the scripts the page loads, or be listed here as waiting for the part of
// the program that will define it. A name moves off this list when its
// script lands.
const WAITING = {
  recording: [],
  library: [],
};

const appDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'app');

function calledNames() {
  const names = new Set();
  for (const f of readdirSync(appDir).filter((n) => n.endsWith('.js'))) {
    const src = readFileSync(path.join(appDir, f), 'utf8');
    for (const m of src.matchAll(/callIf\(\s*'([A-Za-z_$][\w$]*)'/g)) names.add(m[1]);
  }
  return names;
}

test('every name called through callIf is defined once the page has loaded, or is waiting for its part', async () => {
  const { win } = await loadPage({});
  const waiting = new Set(Object.values(WAITING).flat());
  const undefinedNames = [...calledNames()].filter((n) => page(win, 'typeof globalThis[' + JSON.stringify(n) + ']') !== 'function');
  assert.deepEqual(undefinedNames.filter((n) => !waiting.has(n)).sort(), []);
  // A waiting name that is now defined should leave the list.
  const landed = [...waiting].filter((n) => page(win, 'typeof globalThis[' + JSON.stringify(n) + ']') === 'function');
  assert.deepEqual(landed, []);
});

test('the meetings views define what the shell calls for them', async () => {
  const { win } = await loadPage({});
  const views = [
    'refreshHome', 'renderHomeGreeting', 'renderHomeOwed', 'setHomeScope', 'joinFromRow', 'resetHomeStream', 'clearMeetingsSpaceAndFilter',
    'refreshCaptures', 'refreshNotes', 'refreshMeetings', 'renderCapturesView', 'onMeetingSearch', 'meetingsChipClick', 'openNoteRow', 'dropCapture',
    'resetMemberMeetingsState', 'resetMeetingPages', 'refreshActionItems', 'toggleActionItem', 'actionItemsPageClick', 'refreshTemplates',
    'renderTemplatesView', 'useTemplate', 'setTemplateCategory', 'templatesFocusRefresh', 'wireSlashMenu', 'openCapture', 'openMeeting', 'openNote',
    'startInlineRename', 'closeMenusOutside', 'stopWatchingSummary', 'dropSummaryRepaint', 'resumeSummaryWatch', 'recordIntoMeeting', 'trayRecordInto',
    'openCallLink', 'loadAudienceCopy',
  ];
  assert.deepEqual(views.filter((n) => page(win, 'typeof ' + n) !== 'function'), []);
  assert.equal(page(win, "typeof globalThis['stopSummaryWatch']"), 'undefined', 'the hand-off calls the recap watch by its own name');
});
