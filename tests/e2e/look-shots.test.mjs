// Screenshots of the program at its usual size and at its smallest, with the
// long texts members really have (a long meeting title, a big invite list, a
// long recap), for looking at: runs only when TOLM_E2E_SHOTS names a folder.
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers, resizeWindows } from './lib/page.mjs';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';

const shots = process.env.TOLM_E2E_SHOTS;
const MIN = 60 * 1000;
const LONG_TITLE = ('Quarterly planning with the platform, growth and support teams about the export API, pricing tiers and the onboarding emails ').repeat(3).slice(0, 300);
let svc;
let app;

const { exec, shot } = pageHelpers(() => app, { settleMs: 500 });
const open = async (id) => {
  await exec('openCapture(arguments[0]); return true;', [id]);
  await waitFor(() => exec("return !!document.querySelector('#capture-detail .detail-title');"), { what: 'the meeting' });
  await sleep(500);
};
const resize = (w, h) => resizeWindows(app, w, h);

before(async () => {
  if (!shots) return;
  const dirs = makeDirs('look-shots');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const member = { ...DEFAULT_MEMBER, id: '01HZZZZZZZZZZZZZZZZZZZZZZ1', tenant_id: '01HZZZZZZZZZZZZZZZZZZZZZZ0', capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true, story_sources: true } };
  const m = svc.model.meetings;
  const now = Date.now();
  const people = Array.from({ length: 80 }, (_, i) => ({ name: `Person ${String(i + 1).padStart(2, '0')} Longsurname-Doubleton`, email: `p${i}@example.com` }));
  const lines = Array.from({ length: 200 }, (_, i) => `Point ${i + 1}: ${'the team walked through the numbers again and agreed on the next step '.repeat(1 + (i % 3))}`);
  m.add({ id: 'long', title: LONG_TITLE, startsAt: now - 3 * 60 * MIN, endsAt: now - 2 * 60 * MIN, attendees: people, transcript_available: true,
    summary: { tldr: lines.slice(0, 3).join(' '), decisions: lines.slice(0, 40), open_questions: lines.slice(40, 60), themes: [{ title: LONG_TITLE, points: lines.slice(60, 200) }] } });
  m.add({ id: 'next', title: LONG_TITLE, startsAt: now + 42 * MIN, endsAt: now + 102 * MIN, conference_url: 'https://meet.google.com/abc-defg-hij', attendees: people });
  m.history(12);
  m.items.push({ id: 'i1', body: LONG_TITLE, status: 'open', meeting_id: 'long', meeting_title: LONG_TITLE, meeting_readable: true, comments: [] });
  const st = svc.model.stories;
  st.add({ id: 's1', title: LONG_TITLE, provenance: 'a merged pull request', body: lines.slice(0, 30).join('\n\n'),
    compose: { claims: [{ hash: 'c1', text: 'Exports are four times faster' }], readiness: { left: [{ kind: 'claims', label: 'Check 1 claim' }], count: '0 of 1 checked' }, writing_notes: { words: 14, findings: [] } } });
  st.add({ id: 's2', title: 'Support inbox triage', status: 'Waiting on you', status_tone: 'danger' });
  st.add({ id: 'i1', title: 'A faster onboarding checklist', section: 'ideas', mode: 'idea', provenance: 'three sessions this week' });
  app = await launchSignedIn(svc, { name: 'look-shots', member });
  await waitFor(() => exec("return !!document.querySelector('.hero-chip');"), { what: 'Home' });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

async function walk(size) {
  await exec('setAskOpen(false); return true;');
  await exec("switchView('home'); return true;");
  await sleep(800);
  await shot(size + '-home');
  await exec("switchView('meetings'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#all-meetings .note-row');"), { what: 'the list' });
  await shot(size + '-meetings');
  await open('long');
  await shot(size + '-detail-summary');
  await exec("document.querySelector('.views').scrollTop = 1e6; return true;");
  await shot(size + '-detail-summary-end');
  for (const tab of ['transcript', 'agenda', 'share']) {
    await exec('selectDetailTab(arguments[0]); return true;', [tab]);
    await sleep(700);
    await shot(size + '-detail-' + tab);
  }
  await open('next');
  await shot(size + '-detail-upcoming');
  await exec("switchView('actions'); return true;");
  await sleep(1000);
  await shot(size + '-actions');
  await exec("openLibrary('templates'); return true;");
  await sleep(1000);
  await shot(size + '-library');
  await exec("openDesktopPreferences(); return true;");
  await sleep(1000);
  await shot(size + '-preferences');
  await exec("document.getElementById('desktop-preferences')?.closest('dialog, .modal-backdrop, .sheet')?.remove?.(); document.getElementById('desktop-preferences')?.remove(); return true;");
  await exec("openAskPanel(true); return true;");
  await sleep(800);
  await shot(size + '-ask');
  await exec('setAskOpen(false); return true;');
  await exec("storiesOpen(null); return true;");
  await sleep(1000);
  await shot(size + '-stories-board');
  await exec("document.querySelector('#stories-body .sty-row[data-id=\"s1\"]')?.click(); return true;");
  await sleep(1000);
  await shot(size + '-stories-story');
  await exec("storiesOpen('sources'); return true;");
  await sleep(1000);
  await shot(size + '-sources');
  const id = await exec("const n = storiesMacNotes()[0]; return n ? n.id : null;");
  if (id) {
    await exec("document.querySelector('[data-src-open=\"' + arguments[0] + '\"]')?.click(); return true;", [id]);
    await sleep(1500);
    await shot(size + '-sources-drawer');
    await exec("document.querySelector('[data-act=\"src-drawer-send\"]')?.click(); return true;");
    await sleep(1000);
    await shot(size + '-sources-confirm');
    await exec("document.querySelector('[data-act=\"src-confirm-cancel\"], .sty-src-scrim')?.click(); return true;");
  }
}

async function seedNote(title) {
  await waitFor(() => exec('return !!storiesSrc().snap && storiesSrc().snap.signed_in === true && storiesSrc().snap.terms_loaded === true'), { what: 'story sources ready', timeout: 60000 });
  await exec("storiesOpen('sources'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-src')"), { what: 'Story sources' });
  await exec("storiesSrc().seedForm = true; storiesInboxRender(); return true;");
  await waitFor(() => exec("return !!document.querySelector('form[data-src-seed]')"), { what: 'the seed form' });
  await exec(
    `const f = document.querySelector('form[data-src-seed]');
     f.querySelector('[name="title"]').value = arguments[0];
     f.querySelector('[name="whatHappened"]').value = arguments[1];
     f.querySelector('[name="whyItMattered"]').value = 'People lost notes on trains.';
     f.requestSubmit(); return true;`,
    [title, 'Moved the upload queue to disk so nothing is lost offline. '.repeat(12)],
  );
  await waitFor(() => exec("return storiesSrc().notice.includes('It is in your inbox')"), { what: 'the saved notice' });
  await app.execAsync('const done = arguments[arguments.length - 1]; storiesSourcesScan().then(() => { storiesInboxRender(); done(true); }, () => done(false));');
}

it('walks the views at the usual size and at the smallest', { skip: !shots }, async () => {
  await seedNote(LONG_TITLE.slice(0, 120));
  await resize(1400, 900);
  await walk('1400');
  await exec("location.reload(); return true;");
  await sleep(3000);
  await resize(760, 560);
  await walk('min');
});

// The same views when the service fails or never answers: each must say so,
// and no spinner may run on.
it('shows each view failing and hanging', { skip: !shots }, async () => {
  await resize(1400, 900);
  const views = [
    ['goals', 'GET /api/desktop/v1/goals', "switchView('goals');"],
    ['actions', 'GET /api/desktop/v1/action-items', "resetActionItemsState(); switchView('actions');"],
    ['templates', 'GET /api/desktop/v1/templates', "openLibrary('templates');"],
    ['home', 'GET /api/desktop/v1/timeline', "switchView('home'); resetHomeStream(); homeOwedItems = null; refreshHome();"],
  ];
  for (const [name, key, go] of views) {
    svc.script(key, { status: 500, body: { error: 'boom' }, times: 3 });
    await exec("switchView('meetings'); return true;");
    await exec(go + ' return true;');
    await sleep(1500);
    await shot('fail-' + name);
    svc.unscript(key);
    svc.script(key, { hang: true, times: 3 });
    await exec("switchView('meetings'); return true;");
    await exec(go + ' return true;');
    await sleep(1500);
    await shot('hang-' + name);
    svc.unscript(key);
  }
  await exec("switchView('fluency'); return true;");
  await sleep(1500);
  await shot('fluency');
  await exec("openLibrary('recipes'); return true;");
  await sleep(1500);
  await shot('recipes');
});
