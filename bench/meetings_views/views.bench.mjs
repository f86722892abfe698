// Measures, inside the running program: renderCapturesView over 1,000 held
// rows with a two-letter search, and one tick's repaint of Action items over
// 500 items with rich bodies; each beside assigning the same final markup
// through innerHTML. Prints the medians; asserts nothing about them.
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs } from '../../tests/e2e/lib/app.mjs';
import { startFakeService } from '../../tests/e2e/fake-service.mjs';
import { pageTimer } from '../lib/page-timer.mjs';

let svc;
let app;

before(async () => {
  const dirs = makeDirs('bench-views');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  app = await launchSignedIn(svc, { name: 'bench-views' });
});
after(async () => {
  await app?.close();
  await svc?.stop();
});

const ROUNDS = 25;

const TIMER = pageTimer('innerHTML');

it('renderCapturesView over 1,000 rows with a two-letter search', async () => {
  const r = await app.exec(TIMER + `
    switchView('meetings');
    const now = Date.now();
    capturesCache = Array.from({ length: 1000 }, (_, i) => ({ id: 'b' + i, title: (i % 3 ? 'Weekly sync ' : 'Design ab review ') + i, kind: 'meeting',
      captured_at: new Date(now - (i + 1) * 3600e3).toISOString(), ends_at: new Date(now - (i + 1) * 3600e3 + 1800e3).toISOString(),
      attendees: ['Ada', 'Bo', 'Cy', 'Dee'], has_summary: i % 2 === 0, summary_status: i % 2 ? 'running' : 'done' }));
    capturesLoaded = true;
    captureSearch = 'ab';
    renderCapturesView();
    const box = document.getElementById('all-meetings');
    const markup = box.innerHTML;
    return measure(() => renderCapturesView(), () => { box.innerHTML = markup; }, ${ROUNDS});`);
  console.log(`[bench] renderCapturesView 1000 rows, search "ab": ${r.ours.toFixed(2)} ms; innerHTML of the same markup: ${r.innerHTML.toFixed(2)} ms; ratio ${(r.ours / r.innerHTML).toFixed(2)}x`);
});

it('one tick repaint of Action items over 500 rich items', async () => {
  const r = await app.exec(TIMER + `
    switchView('actions');
    actionItemsCache = Array.from({ length: 500 }, (_, i) => ({ id: 'a' + i, status: 'open',
      body_html: '<p>Follow up with <strong>Bea</strong> on <em>pricing</em> item ' + i + ' <a href="https://x.example/' + i + '">doc</a></p>',
      due_at: i % 4 ? '2026-06-' + String(1 + (i % 28)).padStart(2, '0') + 'T00:00:00Z' : null, meeting_id: 'm' + (i % 40), meeting_title: 'Meeting ' + (i % 40), meeting_readable: true,
      created_at: '2026-05-01T10:00:00Z', comments: [] }));
    actionItemsLoaded = true;
    actionFilter = { status: 'all', overdue: false };
    renderActionItemsView();
    const box = document.getElementById('action-items-list');
    let flip = false;
    // One tick: the item changes in the cache and the view repaints.
    const tick = () => { flip = !flip; actionItemsCache[0].status = flip ? 'done' : 'open'; renderActionItemsView(); };
    tick(); const markup = box.innerHTML; tick();
    return measure(tick, () => { box.innerHTML = markup; }, ${ROUNDS});`);
  console.log(`[bench] Action items tick repaint, 500 rich items: ${r.ours.toFixed(2)} ms; innerHTML of the same markup: ${r.innerHTML.toFixed(2)} ms; ratio ${(r.ours / r.innerHTML).toFixed(2)}x`);
});

it('a search keystroke over 2,000 cached meetings', async () => {
  const r = await app.exec(TIMER + `
    switchView('meetings');
    const now = Date.now();
    capturesCache = Array.from({ length: 2000 }, (_, i) => ({ id: 's' + i, title: (i % 5 ? 'Planning ' : 'Roadmap ab ') + i, kind: 'meeting',
      captured_at: new Date(now - (i + 1) * 3600e3).toISOString(), ends_at: new Date(now - (i + 1) * 3600e3 + 1800e3).toISOString(), attendees: ['Ada', { name: 'Bo' }], has_summary: i % 2 === 0 }));
    openSearch();
    const field = document.getElementById('tb-search');
    field.value = 'ab';
    const list = document.getElementById('sp-list');
    paintSearch();
    const markup = list.innerHTML;
    const r = measure(() => { searchSel = 0; paintSearch(); }, () => { list.innerHTML = markup; }, ${ROUNDS});
    closeSearch();
    return r;`);
  console.log(`[bench] search keystroke over 2000 cached meetings: ${r.ours.toFixed(2)} ms; innerHTML of the same markup: ${r.innerHTML.toFixed(2)} ms; ratio ${(r.ours / r.innerHTML).toFixed(2)}x`);
});

it('the folder page repaint on a person-filter click with 5,000 rows', async () => {
  const r = await app.exec(TIMER + `
    const now = Date.now();
    folderCurrent = { folder: { id: 'f', name: 'Big', space: 'private', count: 5000 },
      items: Array.from({ length: 5000 }, (_, i) => ({ id: 'r' + i, title: 'Meeting ' + i, kind: 'meeting', captured_at: new Date(now - (i + 1) * 3600e3).toISOString(),
        ends_at: new Date(now - (i + 1) * 3600e3 + 1800e3).toISOString(), attendee_user_ids: i % 2 ? ['u1'] : ['u2'], attendees: ['Ann', 'Ben'], has_summary: true, added_by: 'Ann' })),
      people: [{ user_id: 'u1', name: 'Ann Lee', meetings: 2500 }, { user_id: 'u2', name: 'Ben Ito', meetings: 2500 }], next_page: null };
    switchView('folder');
    let who = 'u1';
    const click = () => { who = who === 'u1' ? 'u2' : 'u1'; folderPerson = who; paintFolderView(); };
    click();
    const box = document.getElementById('folder-body');
    const markup = box.innerHTML;
    return measure(click, () => { box.innerHTML = markup; }, 9);`);
  console.log(`[bench] folder repaint on a person filter, 5000 rows: ${r.ours.toFixed(2)} ms; innerHTML of the same markup: ${r.innerHTML.toFixed(2)} ms; ratio ${(r.ours / r.innerHTML).toFixed(2)}x`);
});
