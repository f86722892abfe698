// Screenshots of the meetings views in both themes, for looking at: runs
// only when TOLM_E2E_SHOTS names a folder (the PNGs go there).
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { startFakeService } from './fake-service.mjs';

const shots = process.env.TOLM_E2E_SHOTS;
const MIN = 60 * 1000;
let svc;
let app;

const { exec, shot } = pageHelpers(() => app, { settleMs: 500 });
const open = async (id, want) => {
  await exec('openCapture(arguments[0]); return true;', [id]);
  if (want) await waitFor(async () => (await exec("const t = document.querySelector('#capture-detail .detail-title'); return t && t.textContent;")) === want, { what: want });
};

before(async () => {
  if (!shots) return;
  const dirs = makeDirs('meetings-shots');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const m = svc.model.meetings;
  const now = Date.now();
  const people = [{ name: 'Bea Ortiz' }, { name: 'Cy Park' }, { name: 'Dee Lim' }, { name: 'Eli Moss' }];
  m.add({ id: 'next', title: 'Design review', startsAt: now + 42 * MIN, endsAt: now + 102 * MIN, conference_url: 'https://meet.google.com/abc-defg-hij', attendees: people.slice(0, 3),
    brief: { open_talking_points: [{ body: 'Pricing page copy for the launch' }, { body: 'Who owns the onboarding emails' }] } });
  m.add({ id: 'one', title: '1:1 with Bea', startsAt: now + 4 * 60 * MIN, endsAt: now + 4.5 * 60 * MIN, conference_url: 'https://acme.zoom.us/j/1', attendees: people.slice(0, 1), recurrence: 'Weekly' });
  m.add({ id: 'tmr', title: 'Quarterly planning', startsAt: now + 26 * 60 * MIN, endsAt: now + 27 * 60 * MIN, conference_url: 'https://teams.microsoft.com/l/x' });
  m.add({ id: 'past1', title: 'Customer call — Northwind', startsAt: now - 3 * 60 * MIN, endsAt: now - 2.5 * 60 * MIN, summary: { tldr: 'Northwind wants the export API by June. We agreed to a pilot.' }, attendees: people, transcript_available: true,
    sources: [{ is_canonical: true, duration_seconds: 1860, label: 'This computer', speaker_count: 3, captured_at: new Date(now - 3 * 60 * MIN).toISOString() }],
    extra: { series_id: 's1', series_instances: [{ id: 'h3', label_date: 'Thu, May 1', label_time: '10:00', recorded: true, is_past: true }, { id: 'h2', label_date: 'Thu, May 8', label_time: '10:00', recorded: true, is_past: true }, { id: 'past1', label_date: 'Thu, May 15', label_time: '10:00', is_current: true }, { id: 'f1', label_date: 'Thu, May 22', label_time: '10:00' }],
      own_recordings: [{ id: 'own1', title: 'My notes' }], energy: { options: [{ value: 'up', label: 'Energised' }, { value: 'flat', label: 'Flat' }, { value: 'down', label: 'Drained' }] },
      actions: { series_cadence: 'Weekly', can_record_more: true, can_skip: true, has_series: true, is_organizer: true }, readers: { audience: 'shared', count: 4, people: [{ name: 'You', is_me: true }, ...people.slice(0, 3)], extra: ['Anyone in Acme with the recap link'] } } });
  m.add({ id: 'held', title: 'Standup', startsAt: now - 26 * 60 * MIN, endsAt: now - 25.7 * 60 * MIN, extra: { summary_status: 'held', recording_review: { held: true, can_review: true, keeps_notes: false } } });
  m.add({ id: 'writing', title: 'Fresh capture', startsAt: now - 50 * MIN, endsAt: now - 20 * MIN, summary_status: 'running' });
  m.history(30);
  m.items.push(
    { id: 'i1', body: 'Send Northwind the pilot outline', status: 'open', due_at: new Date(now - 2 * 86400e3).toISOString().slice(0, 10) + 'T00:00:00Z', meeting_id: 'past1', meeting_title: 'Customer call — Northwind', meeting_readable: true, created_at: new Date(now - 5 * 86400e3).toISOString(), comments: [] },
    { id: 'i2', body_html: '<p>Draft the <strong>pricing page</strong> copy</p>', body: 'Draft the pricing page copy', status: 'open', due_at: new Date(now + 2 * 86400e3).toISOString().slice(0, 10) + 'T00:00:00Z', meeting_id: 'next', meeting_title: 'Design review', meeting_readable: true, comments: [{}, {}] },
    { id: 'i3', body: 'Book the offsite venue', status: 'open', due_at: null, meeting_id: 'h1', meeting_title: 'Weekly sync 2', meeting_readable: true, owner_text: 'For Cy Park', for_colleague: { name: 'Cy Park' } },
    { id: 'i4', body: 'Share the retro notes', status: 'done', done_at: new Date(now - 86400e3).toISOString(), comments: [] },
  );
  m.nudges = [{ body: 'Northwind is waiting on the pilot outline' }];
  m.templates = [
    { id: 't1', name: '1:1 with my reports', scope: 'mine', duration_minutes: 30, sections: [{ title: 'Wins' }, { title: 'Blockers' }] },
    { id: 't2', name: 'Sprint review', scope: 'workspace', duration_minutes: 45, sections: ['Demo', 'Metrics', 'Next'] },
    { id: 't3', name: 'Discovery call', scope: 'library', category: 'sales', category_label: 'Sales', category_blurb: 'Calls with customers and prospects.', description: 'Find the pain before the pitch.', duration_minutes: 30, sections: ['Context', 'Pain', 'Next steps'] },
    { id: 't4', name: 'Interview loop debrief', scope: 'library', category: 'hiring', category_label: 'Hiring', category_blurb: 'Interviews and debriefs.', description: 'Decide with evidence, not vibes.', duration_minutes: 25, sections: ['Signals', 'Concerns'] },
    { id: 't5', name: 'Team sync', scope: 'library', category: 'team', category_label: 'Team', description: 'A weekly rhythm.', sections: ['Updates'] },
  ];
  m.categoryOrder = ['team', 'sales', 'hiring'];
  const lib = svc.model.library;
  lib.addFolder({ id: 'deals', name: 'Northwind deal', space: 'shared', color: 'mint', icon: 'briefcase', description: 'Everything about the pilot.', role_label: 'Editor' });
  for (const id of ['next', 'held', 'past1']) lib.file('deals', id);
  lib.addFolder({ id: 'hiring', name: 'Hiring', space: 'private', color: 'plum' });
  m.byId.get('next').prep = { ready: true, brief: { headline: 'Last time the team split on pricing tiers.', suggested_questions: ['Do we ship three tiers or two?', 'Who signs off the copy?'], open_talking_points: ['Pricing page copy'], unresolved_action_items: [{ body: 'Send tier comparison', owner_first_name: 'Cy' }], shared_context: ['Launch is set for June 3.'] } };
  app = await launchSignedIn(svc, { name: 'meetings-shots' });
  await waitFor(() => exec("return !!document.querySelector('.hero-chip');"), { what: 'Home' });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

it('takes the meetings views in both themes', { skip: !shots }, async () => {
  await sleep(800);
  await shot('home-full');
  await exec("homeOwedItems = []; homeTimelineItems = []; paintHomeAgenda({ meetings: [] }); renderHomeOwed(); renderHomeRecent(); renderHomeNudges([]); return true;");
  await shot('home-empty');
  svc.script('GET /api/desktop/v1/timeline', { drop: true, times: 1 });
  await exec('resetHomeStream(); homeOwedItems = null; refreshHome(); return true;');
  await sleep(800);
  await shot('home-offline');

  await exec("switchView('meetings'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#all-meetings .note-row');"), { what: 'the list' });
  await shot('meetings-full');
  for (const key of ['private', 'workspace']) {
    await exec('openFolderSpace(arguments[0]); return true;', [key]);
    await waitFor(() => exec("return !!document.querySelector('#cap-list .empty-line') && !document.getElementById('space-folders').hidden;"), { what: 'the empty ' + key + ' space' });
    await shot('meetings-space-empty-' + key);
  }
  await exec("openFolder('deals'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#folder-body .rec-legend');"), { what: 'the folder page' });
  await shot('folder-legend');
  await exec("clearCaptureSpace(); switchView('meetings'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#all-meetings .note-row');"), { what: 'the list again' });
  await exec("document.getElementById('cap-search').value = 'sync'; onMeetingSearch('sync'); return true;");
  await sleep(600);
  await shot('meetings-searching');
  await exec("onMeetingSearch(''); captureScope = 'upcoming'; captureRecorded = 'recorded'; renderCapturesView(); return true;");
  await shot('meetings-filtered-empty');
  await exec("resetMemberMeetingsState(); capturesFeedFailed = true; renderCapturesView(); return true;");
  await shot('meetings-failed');
  await exec('refreshCaptures(); return true;');

  await exec("switchView('actions'); return true;");
  await waitFor(() => exec("return !!document.querySelector('.ai-page-row');"), { what: 'the items' });
  await exec("actionOpenId = 'i2'; renderActionItemsView(); return true;");
  await shot('actions-open-row');
  await exec("const keep = actionItemsCache; actionItemsCache = []; renderActionItemsView(); window.__keep = keep; return true;");
  await shot('actions-empty');
  await exec("resetActionItemsState(); renderLoadFailure(document.getElementById('action-items-list'), 'your action items', refreshActionItems); return true;");
  await shot('actions-failed');

  await exec("openLibrary('templates'); return true;");
  await waitFor(() => exec("return !!document.querySelector('.tpl-lib');"), { what: 'templates' });
  await shot('templates-full');
  await exec("templates = templates.filter((t) => t.scope !== 'mine'); renderTemplatesView(); return true;");
  await shot('templates-none-mine');

  svc.script('GET /api/desktop/v1/meetings/slow', { delayMs: 4000, status: 404, times: 1 });
  await exec("openCapture('slow'); return true;");
  await sleep(300);
  await shot('detail-loading');
  await sleep(4000);
  await shot('detail-couldnt-load');
  svc.script('GET /api/desktop/v1/meetings/gone', { drop: true, times: 1 });
  await exec("openCapture('gone'); return true;");
  await sleep(800);
  await shot('detail-offline');
  await open('next', 'Design review');
  await shot('detail-scheduled');
  await exec("selectDetailTab('prep'); return true;");
  await shot('detail-prep-filled');
  await open('tmr', 'Quarterly planning');
  await exec("selectDetailTab('prep'); return true;");
  await shot('detail-prep-empty');
  await open('past1', 'Customer call — Northwind');
  await shot('detail-past-banners-series');
  await exec("document.querySelector('#capture-detail .mm-trigger').click(); return true;");
  await shot('detail-menu-open');
  await exec("closeMeetingMenu(false); return true;");
  await exec("noteShareState = { id: 'past1', share: { active: true, url: 'https://localhost/r/northwind', audience: 'invited', invited: [{ id: 'u1', name: 'Bea Ortiz' }, { id: 'u2', name: 'Cy Park' }], can_manage: true } }; paintNoteShare(); selectDetailTab('share'); return true;");
  await shot('detail-share-owner');
  await exec("noteShareState.share = { active: true, url: 'https://localhost/r/northwind', audience: 'workspace', can_manage: false }; paintNoteShare(); return true;");
  await shot('detail-share-reader');
  await open('held', 'Standup');
  await shot('detail-held-recording');
});
