import test from 'node:test';
import assert from 'node:assert/strict';
import { inboxPage, openInbox, note, snapshot, held, settle, M1 } from './inbox-kit.mjs';

const NOW = Date.parse('2026-12-17T12:00:00');

test('days from the When filter: a custom start 200 days back gives 90, today gives 1 and no banner', async () => {
  const p = await inboxPage({ notes: [note('a')], clock: NOW });
  const cases = [
    [{ when: 'week' }, 7],
    [{ when: '30d' }, 30],
    [{ when: '90d' }, 90],
    [{ when: '' }, 0],
    [{ when: 'custom', from: '2026-05-31' }, 90],
    [{ when: 'custom', from: '2026-12-17' }, 1],
    [{ when: 'custom', to: '2026-12-17' }, 0],
  ];
  for (const [f, days] of cases) assert.equal(p.run(`storiesEarlierDays(${JSON.stringify(f)}, ${NOW})`), days, JSON.stringify(f));
  await openInbox(p);
  p.run('storiesInbox().filter = {q: "", project: "", source: "", when: "custom", from: "2026-12-15", to: ""}');
  assert.equal(p.run('storiesEarlierBannerHtml()'), '', '3 days or fewer: no banner');
  p.run('storiesInbox().filter.when = "30d"');
  assert.match(p.run('storiesEarlierBannerHtml()'), /Checking for older work from 17 Nov – 17 Dec…/);
});

test('the dialog reuses an estimate made for exactly the same choices', async () => {
  const p = await inboxPage({ notes: [note('a')], handlers: { story_sources_import_estimate: (a) => ({ total: a.days, room: 150, sessions: 2, prs: 1, gh: 'ok', other_repo_prs: 0 }) } });
  await openInbox(p);
  p.run('storiesOpenEarlier(30)');
  await settle(20);
  assert.match(p.doc.querySelector('.sty-src-dialog').textContent, /About 30 items · your inbox has room for 150 more/);
  const radio = (d) => {
    const r = p.doc.querySelector(`[data-src-earlier="days"][value="${d}"]`);
    r.checked = true;
    r.dispatchEvent(new p.win.Event('change', { bubbles: true }));
  };
  radio(90);
  await settle(20);
  radio(30);
  await settle(20);
  assert.deepEqual(p.cmds('story_sources_import_estimate').map((c) => c.args.days), [30, 90]);
  const box = p.doc.querySelector('[data-src-earlier="onlyMine"]');
  box.checked = false;
  box.dispatchEvent(new p.win.Event('change', { bubbles: true }));
  await settle(20);
  assert.equal(p.cmds('story_sources_import_estimate').at(-1).args.otherRepos, true, 'other repos has an estimate of its own');
});

test('an import says what came in and keeps its snapshot; a failure says the native words', async () => {
  const p = await inboxPage({
    notes: [note('a')],
    handlers: { story_sources_import: () => ({ snapshot: snapshot([note('a'), note('b')]), outcome: { added: 1, more: true, full: false, gh: 'missing' } }) },
  });
  await openInbox(p);
  await p.run('storiesSourcesImport({days: 30, sessions: true, prs: true, otherRepos: false})');
  assert.equal(p.run('storiesSrc().notice'), 'Brought in 1 from your earlier work. There’s more: bring in older when you’re ready. Install the GitHub CLI (gh) to bring in merged pull requests too.');
  assert.equal(p.run('storiesMacNotes().length'), 2);
  assert.equal(p.win.localStorage.getItem('tolm.stories.earlierDays'), '30');
});

test('two quick picks: only the second answer opens the export panel', async () => {
  const picks = [held(), held()];
  let n = 0;
  const p = await inboxPage({ notes: [note('a')], handlers: { story_sources_export_pick: () => picks[n++]() } });
  await openInbox(p);
  p.run('storiesOpenEarlier(30)');
  p.run('storiesExportPick()');
  p.run('storiesExportPick()');
  picks[1].answer({ name: 'second.zip', info: { vendor: 'chatgpt', projects: [], projects_linked: false }, error: null, keep: 150, room: 180 });
  await settle(20);
  picks[0].answer({ name: 'first.zip', info: { vendor: 'claude', projects: [], projects_linked: false }, error: null, keep: 150, room: 180 });
  await settle(20);
  assert.match(p.doc.querySelector('.sty-src-dialog').textContent, /second\.zip · ChatGPT export/);
});

test('a linked export with nothing chosen cannot be brought in; unlinked sends projects null', async () => {
  const info = { vendor: 'claude', projects_linked: true, projects: [{ id: 'p1', name: 'Alpha' }] };
  const p = await inboxPage({
    notes: [note('a')],
    handlers: {
      story_sources_export_pick: () => ({ name: 'c.zip', info, error: null, keep: 150, room: 180 }),
      story_sources_export_import: () => ({ snapshot: snapshot([note('a')]), outcome: { vendor: 'claude', added: 0, short: 2, unreadable: 1 } }),
    },
  });
  await openInbox(p);
  p.run('storiesOpenEarlier(30)');
  await p.run('storiesExportPick()');
  for (const sel of ['[data-src-export-project="p1"]', '[data-src-export-unfiled]']) {
    const b = p.doc.querySelector(sel);
    b.checked = false;
    b.dispatchEvent(new p.win.Event('change', { bubbles: true }));
  }
  assert.equal(p.doc.querySelector('[data-act="src-export-go"]').disabled, true);
  assert.match(p.doc.querySelector('.sty-src-dialog').textContent, /Choose at least one Project\./);
  p.run('storiesInbox().earlier.export.info = {vendor: "chatgpt", projects: [], projects_linked: false}');
  await p.run('storiesExportImport()');
  const args = p.cmds('story_sources_export_import')[0].args;
  assert.equal(args.projects, null);
  assert.equal(args.includeUnfiled, true);
  assert.equal(args.memberId, M1);
  assert.equal(p.run('storiesSrc().notice'), 'Nothing new from your Claude export in those dates. 2 shorter chats were left out (under 5 messages from you). 1 chat couldn’t be read and was skipped.');
});

test('progress never shows 100 %, only grows, speaks at each quarter once; Escape keeps the dialog while reading', async () => {
  const run = held();
  const p = await inboxPage({
    notes: [note('a')],
    handlers: { story_sources_export_pick: () => ({ name: 'c.zip', info: { vendor: 'chatgpt', projects: [] }, error: null, keep: 10, room: 10 }), story_sources_export_import: run },
  });
  await openInbox(p);
  p.run('storiesOpenEarlier(30)');
  await p.run('storiesExportPick()');
  p.run('storiesExportImport()');
  await settle();
  p.run('window.storiesExportSay = (t) => window.__said.push(t); window.__said = []');
  for (const pct of [10, 5, 60, 100]) p.run(`storiesExportProgress({read: ${pct}, total: 100})`);
  assert.equal(p.doc.querySelector('.sty-src-pct').textContent, 'Reading your export… 99%');
  assert.deepEqual(p.run('window.__said'), ['Reading your export, 25%', 'Reading your export, 50%', 'Reading your export, 75%']);
  p.doc.activeElement.dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.ok(p.run('storiesInbox().earlier'), 'the dialog stays while an export is read');
  run.answer({ snapshot: snapshot([note('a')]), export_error: 'This file isn’t a Claude or ChatGPT export.' });
  await settle(20);
  assert.match(p.doc.querySelector('.sty-src-dialog').textContent, /Couldn’t read this export.*isn’t a Claude or ChatGPT export.*c\.zip is still where it was/s);
});

test('the earlier-work dialog gives focus back to the control that opened it', async () => {
  const p = await inboxPage({ notes: [note('a')], handlers: { story_sources_import_estimate: () => ({ total: 4, room: 150, sessions: 2, prs: 1, gh: 'ok', other_repo_prs: 0 }) } });
  await openInbox(p);
  p.run('storiesInbox().filter.when = "30d"; storiesInboxRender()');
  await settle(20);
  p.run('storiesInboxRender()');
  for (const [name, sel] of [
    ['the page head', '.sty-src-earlier-open'],
    ['the banner’s Choose sources', '.sty-src-banner [data-act="src-earlier"]'],
  ]) {
    p.doc.querySelector(sel).focus();
    p.doc.activeElement.click();
    assert.equal(p.doc.activeElement.id, 'sty-src-earlier-h', name);
    p.doc.activeElement.dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.equal(p.run('storiesInbox().earlier'), null, name);
    assert.equal(p.doc.activeElement, p.doc.querySelector(sel), name);
  }
});
