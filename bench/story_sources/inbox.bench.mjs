// Measures, inside the running program: storiesInboxRender of Story sources
// with 200 notes and 20 held seeds, by day and by theme, each beside
// assigning the same final markup through innerHTML; and storiesThemes over
// 200 realistic cards against its 50 ms goal. Prints the medians; asserts
// nothing about them.
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, waitFor } from '../../tests/e2e/lib/app.mjs';
import { DEFAULT_MEMBER, startFakeService } from '../../tests/e2e/fake-service.mjs';
import { pageTimer } from '../lib/page-timer.mjs';

let svc;
let app;
const ROUNDS = 15;

before(async () => {
  const dirs = makeDirs('bench-inbox');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  for (let i = 0; i < 20; i++) {
    svc.model.inbox.held.push({ id: 'sig-' + i, title: 'Seed from a Claude chat ' + i, body: 'What happened: we reworked the pricing copy for tier ' + i + '.\nWhy it mattered: sales asked twice.', via: i % 2 ? 'claude' : 'chatgpt', received_at: new Date(Date.now() - i * 3600e3).toISOString() });
  }
  const member = { ...DEFAULT_MEMBER, id: '01HZZZZZZZZZZZZZZZZZZZZZZ1', tenant_id: '01HZZZZZZZZZZZZZZZZZZZZZZ0', capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true, story_sources: true } };
  app = await launchSignedIn(svc, { name: 'bench-inbox', member, dirs });
  await waitFor(() => app.exec('return !!storiesSrc().snap && storiesSrc().snap.signed_in === true'), { what: 'story sources', timeout: 60000 });
  await app.exec("storiesOpen('sources'); return true;");
  await waitFor(() => app.exec('return storiesHeldNotes().length === 20'), { what: 'the held seeds', timeout: 30000 });
});
after(async () => {
  await app?.close();
  await svc?.stop();
});

// 200 notes as the native snapshot gives them, over a few projects and
// themes, so grouping has real work to do.
const NOTES = `
  const topics = ['upload queue offline', 'calendar sync clock', 'export background job', 'pricing page copy', 'search index rebuild', 'onboarding checklist', 'billing retries', 'audit log export'];
  const notes = Array.from({ length: 200 }, (_, i) => {
    const t = topics[i % topics.length];
    const text = 'What I did: worked on the ' + t + ' in part ' + i + '.\\nWhy it mattered: customers on the ' + t + ' path stopped waiting.\\nFiles touched: src/' + t.split(' ')[0] + '/' + i + '.ts';
    return { id: 'n' + i, source: 'desktop_note', title: 'The ' + t + ', step ' + i, text, summary: i % 5 ? {} : { key: 1 }, eye: [], ticked: false, ticked_at: null,
      created_at: i, occurred_at: new Date(Date.now() - i * 1800e3).toISOString(), seed_file: null, previewed_at: null, previewed_hash: null, merged: null,
      skipped_at: null, keys: [], project: 'proj-' + (i % 6), source_label: i % 3 ? 'Claude Code' : 'Codex', reference: i % 4 ? null : { kind: 'pr', number: 100 + i },
      imported: false, other_repo: false, work_keys: [], written_by: null, sections: null, needs_eye: false, text_hash: 'h' + i };
  });
  const s = storiesSrc();
  s.snap = Object.assign({}, s.snap, { notes, badge: notes.length, skipped: [], room: 0 });`;

const TIMER = pageTimer('innerHTML');

for (const group of ['day', 'theme']) {
  it(`Story sources render, 200 notes and 20 held seeds, by ${group}`, async () => {
    const r = await app.exec(TIMER + NOTES + `
      storiesInbox().group = arguments[0];
      storiesInboxRender();
      const host = document.getElementById('stories-body');
      const markup = host.innerHTML;
      return measure(() => storiesInboxRender(), () => { host.innerHTML = markup; }, ${ROUNDS});`, [group]);
    console.log(`[bench] Story sources by ${group}, 200 notes + 20 held: ${r.ours.toFixed(2)} ms; innerHTML of the same markup: ${r.innerHTML.toFixed(2)} ms; ratio ${(r.ours / r.innerHTML).toFixed(2)}x (goal: within 2x)`);
  });
}

it('storiesThemes over 200 cards', async () => {
  const r = await app.exec(NOTES + `
    const cards = storiesAllNotes();
    const times = [];
    let groups = 0;
    for (let i = 0; i < ${ROUNDS}; i++) { const t = performance.now(); groups = storiesThemes(cards).themes.length; times.push(performance.now() - t); }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(times.length / 2)], cards: cards.length, groups };`);
  console.log(`[bench] storiesThemes over ${r.cards} cards: ${r.median.toFixed(2)} ms median, ${r.groups} themes (goal: under 50 ms)`);
});
