// The window at its smallest (760 x 560): what a member must be able to
// reach there, measured in the real page rather than looked at. The meeting
// page's tabs keep their size, every one of the sidebar's Spaces can be
// reached beside a shared-notes card (with a recording running and its notes
// minimised too), and a story's docked bar never stands over its text.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchSignedIn, privateDisplay, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers, resizeWindows } from './lib/page.mjs';
import { startRecordingRoad } from './lib/recording-road.mjs';
import { DEFAULT_MEMBER } from './fake-service.mjs';

const MIN = 60 * 1000;
const LONG = ('Quarterly planning with the platform, growth and support teams about the export API, pricing tiers and the onboarding emails ').repeat(3).slice(0, 300);

describe('the smallest window', () => {
  let road;
  let svc;
  let app;
  let display;
  const exec = (s, a) => app.exec(s, a || []);
  // Pictures only when TOLM_E2E_SHOTS names a folder.
  const { shot } = pageHelpers(() => app, { settleMs: 300 });

  before(async () => {
    const ana = { first_name: 'Anastasia', name: 'Anastasia Featherstonehaugh', possessive: 'her', initials: 'AF' };
    const member = {
      ...DEFAULT_MEMBER,
      capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true },
      shared_notes: { card: { kind: 'shared', person: ana, meeting_title: LONG, meeting_id: 'long', owner_meeting_id: 'ana/long' }, shared_badge: 1, requests_badge: 0 },
    };
    // A microphone and a transcription service, so a take can run.
    road = await startRecordingRoad('look-min-road');
    svc = road.svc;
    const now = Date.now();
    const people = Array.from({ length: 6 }, (_, i) => ({ name: `Person ${i + 1}`, email: `p${i}@example.com` }));
    svc.model.meetings.add({ id: 'long', title: LONG, startsAt: now - 3 * 60 * MIN, endsAt: now - 2 * 60 * MIN, attendees: people, transcript_available: true, summary: { tldr: 'Went well.', decisions: ['Keep the layout'] } });
    svc.model.library.addFolder({ id: 'f1', name: 'Deals', space: 'private' });
    svc.model.stories.add({ id: 's1', title: LONG, provenance: 'a merged pull request', body: Array.from({ length: 30 }, (_, i) => `Paragraph ${i + 1} of the story, long enough to fill a line or two of the draft.`).join('\n\n'),
      compose: { claims: [{ hash: 'c1', text: 'Exports are four times faster' }], readiness: { left: [{ kind: 'claims', label: 'Check 1 claim' }], count: '0 of 1 checked' }, writing_notes: { words: 14, findings: [] } } });
    // A display of its own, the size of a small screen.
    display = await privateDisplay();
    app = await launchSignedIn(svc, { name: 'look-min', member, env: { DISPLAY: display.display, PULSE_SERVER: road.pulse.server } });
    await waitFor(() => exec("return !!document.querySelector('.hero-title');"), { what: 'Home' });
    await resizeWindows(app, 760, 560);
    await waitFor(() => exec('return innerWidth <= 760 && innerHeight <= 560;'), { what: 'the smallest window' });
  });

  after(async () => {
    await app?.close();
    await road?.close();
    display?.stop();
  });

  // The sidebar as a member sees it: whether everything in it lies inside it
  // and inside the window, and whether each Space row shows whole, or else
  // whether the list says it scrolls on that side.
  const look = () => exec(`const list = document.getElementById('rail-scroll');
    const box = list.getBoundingClientRect();
    const railEl = document.getElementById('rail');
    const rail = railEl.getBoundingClientRect();
    const last = document.getElementById('ver-pill').getBoundingClientRect();
    const out = [...railEl.children].filter((el) => el.getClientRects().length && !el.classList.contains('acct-menu')).map((el) => {
      const r = el.getBoundingClientRect();
      return { el: el.id || el.className, top: Math.round(r.top), bottom: Math.round(r.bottom) };
    }).filter((r) => r.top < rail.top - 1 || r.bottom > rail.bottom + 1 || r.bottom > innerHeight + 1);
    return {
      railFits: last.bottom <= rail.bottom - 4 && rail.bottom <= innerHeight,
      outside: out,
      moreBelow: list.classList.contains('more-below'),
      moreAbove: list.classList.contains('more-above'),
      rows: [...document.querySelectorAll('#nav-spaces .space-row')].map((row) => {
        const r = row.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        const whole = r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
        return { row: row.getAttribute('data-space'), seen: whole && !!hit && row.contains(hit), below: r.bottom > box.bottom + 1, above: r.top < box.top - 1 };
      }),
    };`);

  // Every Space is in view or announced by the list's faded edge on its
  // side, and the last one can be clicked, as a member would.
  async function spacesReachable(name) {
    const first = await look();
    assert.equal(first.rows.length, 3, JSON.stringify(first));
    assert.ok(first.rows[0].seen, 'the first Space shows: ' + JSON.stringify(first));
    assert.ok(first.railFits, 'the sidebar’s foot stays inside it: ' + JSON.stringify(first));
    assert.deepEqual(first.outside, [], 'parts of the sidebar outside it or the window');
    for (const r of first.rows.filter((x) => !x.seen)) {
      if (r.below) assert.ok(first.moreBelow, 'hidden below without a cue: ' + JSON.stringify(first));
      if (r.above) assert.ok(first.moreAbove, 'hidden above without a cue: ' + JSON.stringify(first));
    }
    if (!first.rows[2].seen) {
      // Out of view: the member scrolls the list, as its faded edge invites.
      await exec("document.getElementById('rail-scroll').scrollTop += 200; return true;");
      await sleep(300);
    }
    await app.session.click(await app.session.find('#nav-spaces .space-row[data-space="workspace"]'));
    await waitFor(async () => (await exec("return document.querySelector('section[data-view=\"meetings\"] .page-title').textContent;")) === 'Acme', { what: 'the workspace space' });
    const later = await look();
    assert.ok(later.rows[2].seen, 'the clicked Space is in view: ' + JSON.stringify(later));
    assert.ok(later.railFits && !later.outside.length, 'still inside: ' + JSON.stringify(later));
    await shot(name);
    return first;
  }

  it('shows every tab of the meeting page whole', async () => {
    await exec("openCapture('long'); return true;");
    await waitFor(() => exec("return !!document.querySelector('#capture-detail .dtab-track');"), { what: 'the meeting' });
    await sleep(500);
    const tabs = await exec(`const track = document.querySelector('#capture-detail .dtab-track').getBoundingClientRect();
      return [...document.querySelectorAll('#capture-detail .dtab-track .dtab')].map((t) => {
        const r = t.getBoundingClientRect();
        return { tab: t.textContent.trim(), whole: r.left >= track.left - 1 && r.right <= track.right + 1 && r.right <= innerWidth + 1 && r.width + 1 >= t.scrollWidth, at: [r.left, r.right, r.width, t.scrollWidth, track.left, track.right, innerWidth] };
      });`);
    assert.ok(tabs.length >= 3, JSON.stringify(tabs));
    assert.deepEqual(tabs.filter((t) => !t.whole), [], 'tabs cut off: ' + JSON.stringify(tabs));
  });

  it('keeps every Space reachable beside the shared-notes card, and shows when the list scrolls', async () => {
    await exec("switchView('home'); return true;");
    await waitFor(() => exec("return !!document.querySelector('#sn-slot .sn-card') && document.querySelectorAll('#nav-spaces .space-row').length === 3;"), { what: 'the card and three Spaces' });
    await sleep(500);
    await shot('min-sidebar-spaces');
    const first = await spacesReachable('min-sidebar-third-space');
    assert.ok(first.rows[1].seen, 'the first two Spaces show: ' + JSON.stringify(first));
  });

  it('never lays a story’s bar over its text', async () => {
    await exec("storiesOpen(null); return true;");
    await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-row[data-id=\"s1\"]');"), { what: 'the stories' });
    await exec("document.querySelector('#stories-body .sty-row[data-id=\"s1\"]').click(); return true;");
    await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-bar');"), { what: 'the story' });
    await sleep(500);
    // Wherever the member is in the story, the bar covers none of its words.
    for (const at of [0, 300, 900]) {
      const over = await exec(`document.querySelector('.views').scrollTop = arguments[0];
        const bar = document.querySelector('#stories-body .sty-bar').getBoundingClientRect();
        return [...document.querySelectorAll('#stories-body .sty-main p, #stories-body .sty-main h1, #stories-body .page-title')].filter((p) => {
          const r = p.getBoundingClientRect();
          return r.bottom > bar.top + 1 && r.top < bar.bottom - 1 && r.bottom > 0 && r.top < innerHeight;
        }).map((p) => p.textContent.slice(0, 40));`, [at]);
      assert.deepEqual(over, [], 'covered at ' + at);
    }
  });

  // Last: the take runs until the program closes.
  it('keeps the whole sidebar inside the window with a recording running and its notes minimised', async () => {
    // Past the first-run microphone primer, as the recording tests are.
    await exec("localStorage.setItem('tolm.permission_primed', '1'); switchView('home'); return true;");
    await exec("document.querySelector('.js-new-note').click(); return true;");
    await waitFor(() => exec('return editorRecording === true;'), { what: 'recording', timeout: 30000 });
    await exec("document.getElementById('rec-minimize').click(); return true;");
    await waitFor(() => exec("return !document.getElementById('rail-rec').hidden && document.getElementById('rec-overlay').hidden;"), { what: 'the Recording row' });
    await waitFor(() => exec("return !!document.querySelector('#sn-slot .sn-card');"), { what: 'the shared-notes card' });
    await sleep(500);
    await shot('min-sidebar-recording');
    await spacesReachable('min-sidebar-recording-third-space');
    // The Recording row itself is whole and opens the notes.
    const rec = await exec("const r = document.getElementById('rail-rec').getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight && r.height > 20;");
    assert.ok(rec, 'the Recording row is in view');
  });
});
