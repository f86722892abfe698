// The scene the look2 screenshot files share: a fake service holding the
// texts a careless or hostile service could send (300-character names, a
// 2000-character question, a huge refusal, answers that never come), and a
// program signed in to it. Each file takes a few of the views, so every file
// stays well inside the runner's time per file. For looking at: runs only
// when TOLM_E2E_SHOTS names a folder; TOLM_E2E_LOOK names the views to take
// (comma separated), all of them when unset.
import path from 'node:path';
import { after, before } from 'node:test';
import { launchSignedIn, makeDirs, privateDisplay, sleep, waitFor } from './app.mjs';
import { pageHelpers, resizeWindows } from './page.mjs';
import { DEFAULT_MEMBER, startFakeService } from '../fake-service.mjs';

export const shots = process.env.TOLM_E2E_SHOTS;
const only = (process.env.TOLM_E2E_LOOK || '').split(',').filter(Boolean);
export const want = (name) => !only.length || only.includes(name);
export const V1 = '/api/desktop/v1/';
const MIN = 60 * 1000;
export const LONG = ('Quarterly planning with the platform, growth and support teams about the export API, pricing tiers and the onboarding emails ').repeat(3).slice(0, 300);
export const WORD = 'Supercalifragilisticexpialidocious'.repeat(9);
const SIZES = [['1400', 1400, 900], ['min', 760, 560]];
const ana = { first_name: 'Anastasia-Maximiliana', name: 'Anastasia-Maximiliana ' + 'Featherstonehaugh'.repeat(4), possessive: 'her', initials: 'AF' };

// Registers the scene's before and after hooks in the calling file.
export function look2Scene(name) {
  let svc;
  let app;
  let display;
  const { exec, shot } = pageHelpers(() => app, { settleMs: 500 });
  const resize = (w, h) => resizeWindows(app, w, h);
  const closeAll = () => exec("closeFolderDialogs(); document.querySelectorAll('.overlay, .sn-overlay').forEach((e) => e.remove()); document.getElementById('toasts').innerHTML = ''; return true;");

  before(async () => {
    if (!shots) return;
    const dirs = makeDirs(name);
    const member = { ...DEFAULT_MEMBER, capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true },
      shared_notes: { card: { kind: 'shared', person: ana, meeting_title: LONG, meeting_id: 'crit', owner_meeting_id: 'ana/crit' }, shared_badge: 1, requests_badge: 2 } };
    svc = await startFakeService({ dir: path.join(dirs.base, 'svc'), member });
    const m = svc.model.meetings;
    const lib = svc.model.library;
    const now = Date.now();
    const people = Array.from({ length: 30 }, (_, i) => ({ name: `Person ${i + 1} Longsurname-Doubleton`, user_id: 'u' + i, is_organizer: i === 0, is_external: i % 7 === 3 }));
    m.add({ id: 'crit', title: LONG, startsAt: now - 3 * 60 * MIN, endsAt: now - 2 * 60 * MIN, summary: 'Went well.', attendees: people.slice(0, 3), sources: [{ is_canonical: true, duration_seconds: 3900, label: 'This computer' }] });
    m.add({ id: 'next', title: LONG, startsAt: now + 42 * MIN, endsAt: now + 102 * MIN, conference_url: 'https://meet.google.com/abc-defg-hij', attendees: people });
    m.history(6);

    // A series with a 300-character title, a crowd, pages of meetings and long items.
    const day = 24 * 60 * MIN;
    lib.series.set('ser', {
      id: 'ser', title: LONG, cadence_label: 'Weekly on Tuesdays at 10:00', people,
      next: { id: 'next', starts_at: new Date(now + 42 * MIN).toISOString(), conference_url: 'https://meet.google.com/abc-defg-hij' },
      occurrences: Array.from({ length: 25 }, (_, i) => ({
        id: i === 0 ? 'next' : 'crit', title: i % 3 ? 'Weekly planning' : LONG, starts_at: new Date(now + 42 * MIN - i * 7 * day).toISOString(),
        status: i === 0 ? 'scheduled' : i % 4 === 2 ? 'cancelled' : 'ended', has_summary: i % 4 === 1,
      })),
      open_items: [
        { id: 'a1', body: LONG, owner_label: 'Person 1 Longsurname-Doubleton', due_at: new Date(now - day).toISOString(), overdue: true, meeting_id: 'crit', meeting_title: LONG },
        { id: 'a2', body: WORD, due_at: new Date(now + 3 * day).toISOString(), meeting_id: 'crit', meeting_title: 'Weekly planning' },
        { id: 'a3', body: 'Send the mocks', owner: { name: 'Bea Ortiz' }, meeting_id: 'crit', meeting_title: 'Weekly planning' },
      ],
      decisions: [
        { meeting_id: 'crit', title: LONG, starts_at: new Date(now - 7 * day).toISOString(), decisions: [LONG, 'Keep the layout', WORD] },
        { meeting_id: 'crit', title: 'Weekly planning', starts_at: new Date(now - 14 * day).toISOString(), decisions: ['Cut the second banner'] },
      ],
    });
    lib.series.set('gone', { id: 'gone', title: WORD, is_removed: true, people: [], occurrences: [] });

    lib.addFolder({ id: 'long', name: LONG, space: 'private', color: 'mint', description: LONG + '\n' + WORD });
    lib.file('long', 'crit');
    lib.addFolder({ id: 'ws', name: WORD, space: 'workspace', icon: 'briefcase', color: 'sky' });
    lib.workspace = 'Acme ' + 'International Holdings '.repeat(6);

    lib.compare('crit', 'ana/crit', {
      owner: ana,
      meeting: { title: LONG, starts_at: new Date(now - 3 * 60 * MIN).toISOString() },
      shared_at: new Date(now - 30 * MIN).toISOString(),
      copy_enabled: true,
      request: null,
      differences: [{ kind: 'coverage', text: 'Ana’s notes cover 14 more minutes' }, { kind: 'speaker', text: WORD }, { kind: 'decisions', text: LONG }],
      mine: { source: 'This computer', minutes: 46, summary: { tldr: LONG }, decisions: [{ text: 'Keep the layout' }], items: [{ text: WORD, owner: 'Bea Ortiz' }], transcript: [{ speaker: 'Bea', at: 64, text: LONG }] },
      theirs: {
        source: 'Notetaker', minutes: 60, summary: { tldr: 'Layout stays; the second banner goes; Cy owns the copy. ' + LONG },
        decisions: [{ text: 'Keep the layout' }, { text: WORD, only_theirs: true }],
        items: [{ text: 'Send mocks', owner: 'Bea Ortiz' }, { text: LONG, owner: ana.name, owner_added: true, due_at: new Date(now + 3 * day).toISOString().slice(0, 10) + 'T00:00:00Z', only_theirs: true }],
        transcript: [{ speaker: ana.name, at: 12, text: 'Before you joined: the copy is mine. ' + WORD, only_theirs: true }, { speaker: 'Them', at: 40, text: 'Agreed.' }, { speaker: 'Bea', at: 75.9, text: LONG }],
        capture_starts_marker_at: 2,
      },
    });
    lib.requests.set('r-bo', { id: 'r-bo', status: 'pending' });
    m.byId.get('crit').shared_notes = {
      copy_enabled: true,
      chip: { kind: 'asked', person: { first_name: 'Bo', name: 'Bo Chen' }, tone: 'amber', request_id: 'r-bo' },
      pending_requests: [{ id: 'r-bo', status: 'pending', requester: { first_name: ana.first_name, name: ana.name, possessive: 'her' }, requester_minutes: 38, requester_saves: true, message: LONG + ' ' + WORD, created_at: new Date().toISOString() }],
      shared_with: [{ person: { first_name: ana.first_name, name: ana.name, possessive: 'her' }, request: { id: 'r-bo', status: 'pending' } }],
    };

    const st = svc.model.stories;
    const question = ('What changed for the people who use it, and how did you know? ').repeat(40).slice(0, 1990) + WORD.slice(0, 10);
    st.add({ id: 'iv', title: LONG, mode: 'interview', extra: { interview: { turns: [{ id: 't1', question, answer: null }, { id: 't2', question: 'Who noticed first?', answer: null }], count: 2 } } });
    st.add({ id: 'iv2', title: 'Waiting for questions', mode: 'interview', extra: { interview: { turns: [], count: 0 } } });

    // A display of its own: the pictures hold this file's windows only,
    // whatever other files run beside it.
    display = await privateDisplay('1600x1000x24');
    app = await launchSignedIn(svc, { name, member, env: { DISPLAY: display.display } });
    await waitFor(() => exec("return !!document.querySelector('.hero-chip');"), { what: 'Home' });
  });

  after(async () => {
    await app?.close();
    await svc?.stop();
    display?.stop();
  });

  // A read that never comes: the view while it waits, and once the page's
  // time limit (shortened here where it can be; Stories keeps its 30 s) has
  // given up on it.
  async function hanging(key, go, name, giveUpMs = 3000) {
    svc.script(key, { hang: true, times: 1 });
    await exec('API_CALL_TIMEOUT_MS = 3000; return true;');
    await exec(go + ' return true;');
    await sleep(1500);
    await shot(name + '-hang');
    await sleep(giveUpMs);
    await shot(name + '-hang-after');
    await exec('API_CALL_TIMEOUT_MS = 30000; return true;');
    svc.unscript(key);
  }

  async function each(fn) {
    for (const [name, w, h] of SIZES) {
      await resize(w, h);
      await closeAll();
      await fn(name);
    }
  }

  return { exec, shot, resize, closeAll, hanging, each };
}
