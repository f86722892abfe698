// Screenshots of Story sources and the Stories board in the states members
// meet less often, in both themes, for looking at: runs only when
// TOLM_E2E_SHOTS names a folder.
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers, resizeWindows } from './lib/page.mjs';
import { storySourcesReady, typeSeed } from './lib/story-sources.mjs';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';

const shots = process.env.TOLM_E2E_SHOTS;
let svc;
let app;

const { exec, shot } = pageHelpers(() => app, { shotPrefix: 'stories2-', settleMs: 500 });
const render = () => exec('storiesInboxRender(); return true;');

const SEEDS = [
  ['Offline upload queue', 'Moved the upload queue to disk so nothing is lost offline.', 'People lost notes on trains.'],
  ['Upload retries back off', 'The upload client now backs off between retries instead of hammering the service.', 'Fewer failed uploads on weak Wi-Fi.'],
  ['Calendar sync keeps its clock', 'Calendar sync reads the server clock once and keeps it.', 'Invites stopped landing an hour off.'],
  ['Export runs off the request path', 'The export moved to a background job with a progress bar.', 'Big exports finish in seconds.'],
];

function saveSeed([title, what, why]) {
  return typeSeed(exec, title, what, why);
}

before(async () => {
  if (!shots) return;
  const dirs = makeDirs('stories-shots');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  svc.model.inbox.held.push({ id: 'sig-1', title: 'Pricing page copy from a Claude chat', body: 'What happened: we rewrote the pricing page with the sales team.', via: 'claude', received_at: new Date().toISOString() });
  const member = { ...DEFAULT_MEMBER, id: '01HZZZZZZZZZZZZZZZZZZZZZZ1', tenant_id: '01HZZZZZZZZZZZZZZZZZZZZZZ0', capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true, story_sources: true, story_rollups: true } };
  app = await launchSignedIn(svc, { name: 'stories-shots', member, dirs });
  await resizeWindows(app, 1400, 900);
  await storySourcesReady(exec, 'story sources ready');
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

it('Story sources: empty, by theme, by day, under the consent card, the shelf and the sheets', { skip: !shots }, async () => {
  await exec("storiesOpen('sources'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-src')"), { what: 'Story sources' });
  await shot('sources-empty');
  for (const s of SEEDS) await saveSeed(s);
  await app.execAsync('const done = arguments[arguments.length - 1]; storiesSourcesScan().then(() => done(true), () => done(false));');
  await exec('storiesSrc().notice = ""; storiesInbox().group = "theme"; return true;');
  await render();
  await shot('sources-by-theme');
  await exec('storiesInbox().group = "day"; return true;');
  await render();
  await shot('sources-by-day');

  // Where notes come from, open with the seed form and the setup card.
  await exec("storiesSrc().seedForm = true; storiesInboxRender(); document.querySelector('.sty-src-where')?.scrollIntoView(); return true;");
  await sleep(800);
  await shot('sources-where');
  await exec('storiesSrc().seedForm = false; return true;');

  // Every note seen and read, so the sheet can send.
  const ids = await exec('return storiesMacNotes().map((n) => n.id)');
  for (const id of ids) {
    await exec("document.querySelector('[data-src-open=\"' + arguments[0] + '\"]')?.click(); return true;", [id]);
    await waitFor(() => exec('return storiesReadAsIs(storiesNoteById(arguments[0]))', [id]), { what: 'the note read', timeout: 20000 }).catch(() => {});
  }
  await exec('storiesInbox().drawer = null; storiesInboxRender(); return true;');
  await exec('storiesOpenConfirm(arguments[0], { rollup: true }); return true;', [ids.slice(0, 3)]);
  await sleep(800);
  await shot('sources-confirm-rollup');
  await exec("document.querySelector('[data-act=\"src-confirm-cancel\"]')?.click(); return true;");

  await exec("storiesToast({ phase: 'counting', count: 3, ms: 7000, ids: [], failed: 0, failedIds: [] }); return true;");
  await shot('sources-toast-counting');
  await exec("storiesToast({ phase: 'partial', count: 2, failed: 1, ids: [], failedIds: [] }); return true;");
  await shot('sources-toast-partial');
  await exec('storiesToast(null); return true;');

  await exec('storiesOpenEarlier(30); return true;');
  await sleep(1500);
  await shot('sources-earlier');
  await exec("document.querySelector('[data-act=\"src-earlier-close\"], .sty-src-dialog [data-act$=\"cancel\"]')?.click(); storiesInbox().earlier = null; storiesInboxRender(); return true;");

  await app.execAsync('const done = arguments[arguments.length - 1]; storiesSourcesSkip([arguments[0]]).then(() => done(true), () => done(false));', [ids[0]]);
  await exec("storiesToast(null); storiesInbox().view = 'skipped'; storiesInboxRender(); return true;");
  await shot('sources-shelf');
  await exec("storiesInbox().view = 'sort'; return true;");

  await exec("storiesSrc().ready = false; storiesSrc().consent = Object.assign({}, storiesSrc().consent, { ready: false, needs_renewal: true, renewal_copy: 'We changed how long notes are kept: 30 days after you skip them.' }); storiesInboxRender(); return true;");
  await shot('sources-consent');
});

it('the board: archived, an empty list, the new-story form and Your voice', { skip: !shots }, async () => {
  svc.script('GET /api/desktop/v1/stories/voice', {
    status: 200,
    body: {
      rules: [{ id: 'r1', text: 'Shorter sentences, and no “leverage”.' }, { id: 'r2', text: 'Say who it helped before saying how.' }],
      suggestions: [{ id: 'g1', text: 'Lead with the number', because: 'You moved “four times faster” to the start in two drafts.' }],
      samples: [{ id: 'x1', text: 'We shipped the export fix on Tuesday. Big workspaces now get their file in seconds instead of minutes, and support stopped getting the “is it stuck?” ticket.' }],
    },
  });
  for (const [target, name] of [['archived', 'archived'], ['posted', 'posted-empty'], ['new', 'new'], ['voice', 'voice']]) {
    await exec('storiesOpen(arguments[0]); return true;', [target]);
    await sleep(1500);
    await shot('board-' + name);
  }
});
