import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { loadPage, page } from './harness.mjs';
import { scanPage } from './page-scan.mjs';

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

// The page's scripts share one global scope, so a script may use any name
// another defines. What keeps that safe is the order index.html loads them
// in, and the scan below holds every script to it:
// - a statement at a script's top level runs while the page loads, so every
//   name it uses is a browser name, a name defined by a script loaded
//   before it, or a name defined at the top level of the same script;
// - a name used inside a function (called, read or written) runs only once
//   the function is called, after every script has loaded, so it must be
//   defined by some script the page loads, before or after;
// - a name only ever tested with typeof may be missing, but then it is
//   listed in GUARDED_ABSENT below, and leaves the list when a script
//   defines it.
// Locals (parameters, let, const, var, function and class declarations in
// an enclosing function or block) are not page names and are not checked.

// Names the page tests with typeof and no script defines: each guarded use
// runs as if the part that would define it were absent.
const GUARDED_ABSENT = ['selectionCopyText', 'storiesLiveHost'];

// Browser names jsdom does not provide (the harness adds some per page).
const BROWSER_EXTRA = ['arguments', 'TextEncoder', 'TextDecoder', 'fetch', 'Response', 'IntersectionObserver'];
// Names set by a script through the global object rather than a declaration.
const ASSIGNED_GLOBALS = { TolmPlatformCopy: 'platform-copy.js' };

function pageNames() {
  const files = scanPage();
  const definedAt = new Map();
  files.forEach((f, i) => {
    for (const name of f.defines.keys()) if (!definedAt.has(name)) definedAt.set(name, i);
    for (const [name, src] of Object.entries(ASSIGNED_GLOBALS)) if (f.file === src && !definedAt.has(name)) definedAt.set(name, i);
  });
  return { files, definedAt };
}

test('every name a script uses is defined by a script loaded before it, or in the same script, or (inside a function) by some script', () => {
  const { files, definedAt } = pageNames();
  const win = new JSDOM('', { url: 'https://scan.localhost/', runScripts: 'outside-only', pretendToBeVisual: true }).window;
  const browser = (name) => BROWSER_EXTRA.includes(name) || name in win;
  const absent = new Set(GUARDED_ABSENT);
  const wrong = [];
  files.forEach((f, i) => {
    for (const u of f.uses) {
      if (absent.has(u.name)) continue;
      const at = definedAt.get(u.name);
      if (at === undefined) {
        if (browser(u.name)) continue;
        wrong.push(f.file + ':' + u.line + ' ' + u.name + (u.typeofOnly ? ' (tested with typeof, defined nowhere)' : ' is defined by no script'));
      } else if (u.atLoad && at > i && !u.typeofOnly) {
        wrong.push(f.file + ':' + u.line + ' ' + u.name + ' runs at load but is defined later, in ' + files[at].file);
      }
    }
  });
  win.close();
  assert.deepEqual(wrong, []);
  // A name on the absent list that a script now defines should leave it.
  assert.deepEqual(GUARDED_ABSENT.filter((n) => definedAt.has(n)), []);
});

test('the scan sees locals, late definitions and load-time uses for what they are', async () => {
  const { scanFile } = await import('./page-scan.mjs');
  const info = scanFile(
    'x.js',
    [
      'let shared = 1;',
      'early();', // a load-time call
      'function f(a, { b }, ...c) {',
      '  const g = () => a + b;',
      '  for (const k of c) k();',
      '  try { later(); } catch (err) { err.x(); }',
      '  shared = 2; other = 3;',
      '  if (typeof maybe === "function") maybe();',
      '  return callIf("named", g());',
      '}',
    ].join('\n'),
  );
  assert.deepEqual([...info.defines.keys()], ['shared', 'f']);
  const uses = info.uses.map((u) => u.name + (u.atLoad ? '@load' : '') + (u.typeofOnly ? '?' : ''));
  assert.deepEqual(uses.sort(), ['callIf', 'early@load', 'later', 'maybe', 'maybe?', 'other', 'shared'].sort());
  assert.deepEqual(info.writes.map((w) => w.name), ['shared', 'other']);
  assert.deepEqual(info.callIf.map((c) => c.name), ['named']);
  assert.deepEqual(info.typeofGuards.map((g) => g.name), ['maybe']);
});
