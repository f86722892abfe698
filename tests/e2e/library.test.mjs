// The library views in the real program against the fake service: folders
// (made through the dialog, filed into by the meeting's menu and by a drop,
// coloured, gone), the emoji picker from the bundle, and shared notes (the
// sidebar card, the Compare sheet, asking and approving). With
// TOLM_E2E_SHOTS naming a folder, screenshots of both themes go there.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';

const V1 = '/api/desktop/v1/';
const MIN = 60 * 1000;
const shots = process.env.TOLM_E2E_SHOTS;

let svc;
let app;
let lib;
const ana = { first_name: 'Ana', name: 'Ana Ruiz', possessive: 'her', initials: 'AR' };
const member = { ...DEFAULT_MEMBER, shared_notes: { card: { kind: 'shared', person: ana, meeting_title: 'Design crit', meeting_id: 'crit', owner_meeting_id: 'ana/crit' }, shared_badge: 1, requests_badge: 2 } };

const { exec, text, click, type, toasts, clearToasts, shot } = pageHelpers(() => app, { shotPrefix: 'library-' });
const since = (t, method, p) => svc.requests.filter((r) => r.at >= t && r.method === method && r.path.split('?')[0] === p);

before(async () => {
  const dirs = makeDirs('library-svc');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc'), member });
  lib = svc.model.library;
  const m = svc.model.meetings;
  const now = Date.now();
  const people = [{ name: 'Bea Ortiz', user_id: 'u-bea' }, { name: 'Cy Park', user_id: 'u-cy' }];
  m.add({ id: 'crit', title: 'Design crit', startsAt: now - 3 * 60 * MIN, endsAt: now - 2 * 60 * MIN, summary: 'Went well.', attendees: people, sources: [{ is_canonical: true, duration_seconds: 3900, label: 'This computer' }] });
  m.add({ id: 'plan', title: 'Quarter planning', startsAt: now - 26 * 60 * MIN, endsAt: now - 25 * 60 * MIN, summary: 'Set goals.', attendees: people.slice(0, 1), visibility: 'private' });
  m.add({ id: 'weekly', title: 'Weekly sync', startsAt: now - 50 * 60 * MIN, endsAt: now - 49 * 60 * MIN, summary: 'Notes.', recurrence: 'Weekly' });
  for (let i = 0; i < 60; i++) m.add({ id: 'old' + i, title: 'Interview loop ' + (i + 1), startsAt: now - (80 + i) * 60 * MIN, endsAt: now - (79 + i) * 60 * MIN, summary: 'x', attendees: people.slice(i % 2, i % 2 + 1) });
  const big = lib.addFolder({ id: 'hiring/../x', name: 'Hiring <b>loops</b>', space: 'workspace', color: 'mint', description: 'Every loop\nfor the role' });
  for (let i = 59; i >= 0; i--) lib.file(big.id, 'old' + i, { added_by: i === 3 ? 'Bea Ortiz' : 'ada lovelace' });
  lib.addFolder({ id: 'clients', name: 'Clients', space: 'private', icon: 'briefcase', color: 'sky' });
  lib.compare('crit', 'ana/crit', {
    owner: ana,
    meeting: { title: 'Design crit', starts_at: new Date(now - 3 * 60 * MIN).toISOString() },
    shared_at: new Date(now - 30 * MIN).toISOString(),
    copy_enabled: true,
    request: null,
    differences: [{ kind: 'coverage', text: 'Ana’s notes cover 14 more minutes' }, { kind: 'speaker', text: 'Names Cy as a speaker' }, { kind: 'decisions', text: 'One more decision' }],
    mine: { source: 'This computer', minutes: 46, summary: { tldr: 'We kept the layout and cut the second banner.' }, decisions: [{ text: 'Keep the layout' }], items: [{ text: 'Send mocks', owner: 'Bea Ortiz' }], transcript: [{ speaker: 'Bea', at: 64, text: 'Shall we start with the banner?' }] },
    theirs: {
      source: 'Notetaker', minutes: 60, summary: { tldr: 'Layout stays; the second banner goes; Cy owns the copy.' },
      decisions: [{ text: 'Keep the layout' }, { text: 'Cy writes the copy <script>window.__pwned=1</script>', only_theirs: true }],
      items: [{ text: 'Send mocks', owner: 'Bea Ortiz' }, { text: 'Draft banner copy', owner: 'Cy Park', owner_added: true, due_at: new Date(now + 3 * 86400e3).toISOString().slice(0, 10) + 'T00:00:00Z', only_theirs: true }],
      transcript: [{ speaker: 'Cy', at: 12, text: 'Before you joined: the copy is mine.', only_theirs: true }, { speaker: 'Them', at: 40, text: 'Agreed.' }, { speaker: 'Bea', at: 75.9, text: 'Shall we start with the banner?' }],
      capture_starts_marker_at: 2,
    },
  });
  app = await launchSignedIn(svc, { name: 'library', member });
  await waitFor(() => exec("return !document.getElementById('nav-spaces').hidden && document.querySelectorAll('#nav-spaces .space-row').length === 3;"), { what: 'the Spaces block' });
});

// A test that stopped half way leaves no dialog over the next one.
beforeEach(async () => {
  if (app) await exec("closeFolderDialogs(); document.querySelectorAll('.sn-overlay').forEach((e) => e.remove()); document.getElementById('toasts').innerHTML = ''; return true;");
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

describe('folders', () => {
  it('a large folder pages with Show more; a filter keeps Show more; its id arrives encoded', async () => {
    await click('#nav-spaces .space-row[data-space="workspace"]');
    await waitFor(() => text('#space-folders .sf-name'), { what: 'the workspace folders' });
    await shot('spaces');
    await click('#space-folders .sf-row[data-folder="hiring/../x"]');
    await waitFor(() => text('#folder-body .page-title'), { what: 'the folder page' });
    assert.equal(await text('#folder-body .page-title'), 'Hiring <b>loops</b>');
    assert.ok(svc.requests.some((r) => r.path === V1 + 'folders/hiring%2F..%2Fx'));
    assert.equal(await exec("return document.querySelectorAll('#folder-body .note-row').length;"), 50);
    assert.deepEqual(await exec("return Array.from(document.querySelectorAll('.fp-name'), (e) => e.textContent);"), ['Bea', 'Cy']);
    await shot('folder-full');
    await click('.fp-person[data-person="u-cy"]');
    assert.equal(await text('#folder-body .fp-more'), 'Show more');
    await shot('folder-filtered');
    await click('.fp-all');
    await click('#folder-body .fp-more');
    await waitFor(async () => (await exec("return document.querySelectorAll('#folder-body .note-row').length;")) === 60, { what: 'the second page' });
    assert.equal(await exec("return document.querySelector('#folder-body .fp-more');"), null);
  });

  it('"Sand" changes the colour at once; a refusal puts the old one back and says so', async () => {
    const t = Date.now();
    await click('#folder-body .fp-color');
    await click('.fc-swatch[data-color="sand"]');
    await waitFor(() => since(t, 'PATCH', V1 + 'folders/hiring%2F..%2Fx').length === 1, { what: 'the PATCH' });
    assert.deepEqual(since(t, 'PATCH', V1 + 'folders/hiring%2F..%2Fx')[0].body, { color: 'sand' });
    assert.equal(lib.folders.get('hiring/../x').color, 'sand');
    svc.script('PATCH ' + V1 + 'folders/hiring%2F..%2Fx', { status: 500, body: {}, times: 1 });
    await click('#folder-body .fp-color');
    await shot('colour-popover');
    await click('.fc-swatch[data-color="plum"]');
    await waitFor(async () => (await toasts()).includes('Couldn’t change the colour. Try again.'), { what: 'the refusal' });
    assert.ok(await exec("return document.querySelector('#folder-body .fp-color').classList.contains('fc-sand');"));
    await clearToasts();
  });

  it('New folder: a blank name is refused in place; a name makes it and opens it', async () => {
    await click('#nav-spaces .space-row[data-space="private"]');
    await waitFor(() => exec("return !!document.querySelector('#space-folders .sf-new');"), { what: 'the space page' });
    await click('#space-folders .sf-new');
    await waitFor(() => text('.folder-modal .am-title'), { what: 'the dialog' });
    assert.equal(await text('.folder-modal .ff-note'), 'Only you will see this folder.');
    await click('.folder-modal .am-submit');
    assert.equal(await exec("return document.querySelector('.folder-modal .am-required').hidden;"), false);
    assert.equal(await text('.folder-modal .am-required'), 'Give the folder a name.');
    await click('.folder-modal .ff-icon-btn');
    await shot('new-folder-icons');
    await click('.fi-tile[data-icon="rocket"]');
    await type('.folder-modal .ff-name', 'Launch <i>prep</i>');
    const t = Date.now();
    await click('.folder-modal .am-submit');
    await waitFor(async () => (await text('#folder-body .page-title')) === 'Launch <i>prep</i>', { what: 'the new folder' });
    assert.deepEqual(since(t, 'POST', V1 + 'folders')[0].body, { name: 'Launch <i>prep</i>', space: 'private', icon: 'rocket', description: null });
    assert.equal(await text('#folder-body .empty-line'), 'Nothing here yet. Use Add to folder in a meeting’s ⋮ menu, or drag a meeting onto this folder on its space’s page.');
    await shot('folder-empty');
  });

  it('the Emoji tab loads the picker from the bundle and nothing leaves for the network', async () => {
    await exec("openNewFolderModal('private'); return true;");
    await click('.folder-modal .ff-icon-btn');
    await click('.fi-tab[data-pane="emoji"]');
    const ready = () => exec("const p = document.querySelector('.fi-emoji emoji-picker'); const r = p && p.shadowRoot; return !!(r && r.querySelector('button.emoji[id^=emo-]'));");
    await waitFor(ready, { what: 'the emoji grid', timeout: 20000 });
    const styled = await exec("const p = document.querySelector('.fi-emoji emoji-picker'); return p.shadowRoot.adoptedStyleSheets.length > 0 && getComputedStyle(p.shadowRoot.querySelector('input.search')).borderRadius;");
    assert.ok(styled && styled !== '0px', 'the picker is styled: ' + styled);
    await shot('new-folder-emoji');
    // The picker looks the emoji up in its own store before it says which it was.
    await exec("document.querySelector('.fi-emoji emoji-picker').shadowRoot.querySelector('button.emoji[id^=emo-]').click(); return true;");
    await waitFor(() => exec("return document.querySelector('.folder-modal .ff-icon').value;"), { what: 'the picked emoji' });
    const picked = await exec("return [document.querySelector('.folder-modal .ff-icon').value, document.querySelector('.folder-modal .ff-icon-btn').getAttribute('aria-label')];");
    assert.equal(picked[1], 'Folder icon: ' + picked[0]);
    assert.ok(/\p{Extended_Pictographic}/u.test(picked[0]));
    const away = await exec("return performance.getEntriesByType('resource').map((e) => e.name).filter((u) => !u.startsWith(location.origin) && !u.startsWith(arguments[0]));", [svc.origin]);
    assert.deepEqual(away, []);
    await exec("closeFolderDialogs(); return true;");
  });

  it('Add to folder from the meeting menu files it; a failed write says so, stops the rest and keeps the ticks', async () => {
    await exec("openCapture('weekly'); return true;");
    await waitFor(async () => (await text('#capture-detail .detail-title')) === 'Weekly sync', { what: 'the meeting' });
    await click('#capture-detail .mm-trigger');
    await click('#capture-detail [data-mm="add-to-folder"]');
    await waitFor(() => exec("return document.querySelectorAll('.atf-row').length;"), { what: 'the folders' });
    const names = await exec("return Array.from(document.querySelectorAll('.atf-name'), (e) => e.textContent);");
    const i = names.indexOf('Launch <i>prep</i>');
    const j = names.indexOf('Clients');
    assert.equal(await exec(`return document.querySelector('.atf-row[data-i="${i}"] .atf-future-tick').disabled;`), true);
    await click(`.atf-row[data-i="${i}"] .atf-tick`);
    assert.equal(await exec(`return document.querySelector('.atf-row[data-i="${i}"] .atf-future-tick').disabled;`), false);
    await click(`.atf-row[data-i="${i}"] .atf-future-tick`);
    await click(`.atf-row[data-i="${j}"] .atf-tick`);
    await shot('add-to-folder');
    const newId = [...lib.folders.values()].find((f) => f.name === 'Launch <i>prep</i>').id;
    svc.script('POST ' + V1 + 'folders/clients/items', { status: 403, body: { message: 'Clients is read-only for you.' }, times: 1 });
    const t = Date.now();
    await click('.folder-modal .am-submit');
    await waitFor(async () => (await toasts()).length, { what: 'the outcome' });
    // Clients comes first in the list, so its refusal stops the new folder's write.
    assert.ok(j < i);
    assert.deepEqual(await toasts(), ['Clients is read-only for you.']);
    assert.equal(since(t, 'POST', V1 + 'folders/' + newId + '/items').length, 0);
    await clearToasts();
    // The dialog comes back with the ticks; again with nothing refused,
    // every change lands and the folder shows it.
    await waitFor(() => exec("return document.querySelectorAll('.folder-modal .atf-row').length;"), { what: 'the dialog back' });
    assert.equal(await exec(`return document.querySelector('.atf-row[data-i="${j}"] .atf-tick').checked;`), true);
    if (!(await exec(`return document.querySelector('.atf-row[data-i="${i}"] .atf-tick').checked;`))) await click(`.atf-row[data-i="${i}"] .atf-tick`);
    if (!(await exec(`return document.querySelector('.atf-row[data-i="${i}"] .atf-future-tick').checked;`))) await click(`.atf-row[data-i="${i}"] .atf-future-tick`);
    await click('.folder-modal .am-submit');
    await waitFor(async () => (await toasts()).includes('Folders saved.'), { what: 'Folders saved.' });
    assert.equal(lib.folders.get(newId).rules.get('weekly'), true);
    await exec('openFolder(arguments[0]); return true;', [newId]);
    await waitFor(() => exec("return Array.from(document.querySelectorAll('#folder-body .row-title-text'), (e) => e.textContent).includes('Weekly sync');"), { what: 'the filed meeting' });
    await clearToasts();
  });

  it('a drop reads "Added to", then "Already in"; a recap-only row does not drag', async () => {
    await click('#nav-spaces .space-row[data-space="private"]');
    await waitFor(() => exec("return !!document.querySelector('#space-folders .sf-row[data-folder=\"clients\"]');"), { what: 'Clients' });
    // WebKit's automation cannot start an HTML drag, so the page gets the
    // drag events a real drag would send, with a DataTransfer of its own.
    const drop = (id) => exec(`
      const list = document.getElementById('all-meetings');
      const row = document.createElement('div'); row.className = 'note-row'; row.dataset.id = arguments[0]; list.appendChild(row);
      row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      const dt = new DataTransfer();
      row.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: dt }));
      const target = document.querySelector('#space-folders .sf-row[data-folder="clients"]');
      const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt });
      target.dispatchEvent(over);
      target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      row.remove();
      return { draggable: row.draggable, accepted: over.defaultPrevented };`, [id]);
    assert.deepEqual(await drop('plan'), { draggable: true, accepted: true });
    await waitFor(async () => (await toasts()).includes('Added to Clients.'), { what: 'Added to' });
    await drop('plan');
    await waitFor(async () => (await toasts()).includes('Already in Clients.'), { what: 'Already in' });
    assert.ok(lib.folders.get('clients').items.includes('plan'));
    const recap = await exec(`
      const row = document.createElement('div'); row.className = 'note-row'; row.dataset.id = 'crit'; row.dataset.recapUrl = 'https://tolm.app/r/1';
      document.getElementById('all-meetings').appendChild(row);
      row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      const e = new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
      row.dispatchEvent(e); row.remove();
      return [row.draggable, e.defaultPrevented];`);
    assert.deepEqual(recap, [false, true]);
    await clearToasts();
  });

  it('moving to My notes names what someone else added; deleting lands on the space page at once', async () => {
    await exec("openFolder('hiring/../x'); return true;");
    await waitFor(async () => (await text('#folder-body .page-title')) === 'Hiring <b>loops</b>', { what: 'the folder' });
    await click('#folder-body .fm-trigger');
    await click('#folder-body [data-folder-action="to-private"]');
    assert.equal(await text('.folder-modal .am-message'), 'Only you will see it. 1 meeting someone else added will be taken out.');
    await shot('move-to-my-notes');
    await click('.folder-modal .am-cancel');
    svc.script('GET ' + V1 + 'folders', { delayMs: 3000, times: 1, status: 200, body: { spaces: lib.spaces() } });
    await click('#folder-body .fm-trigger');
    await click('#folder-body [data-folder-action="delete"]');
    await click('.folder-modal .am-submit');
    await waitFor(() => exec("return currentView === 'meetings' && captureSpace === 'workspace';"), { what: 'the space page' });
    assert.equal(await exec("return document.querySelector('#space-folders [data-folder=\"hiring/../x\"]');"), null);
    assert.equal(lib.folders.has('hiring/../x'), false);
  });

  it('a folder that is gone says so', async () => {
    await exec("openFolder('gone'); return true;");
    await waitFor(async () => (await text('#folder-body .detail-shell-line')) === 'This folder isn’t available.', { what: 'the gone folder' });
    await shot('folder-unavailable');
  });
});

describe('shared notes', () => {
  it('the sidebar card opens the meeting and the Compare sheet', async () => {
    await waitFor(() => text('#sn-slot .sn-card-title'), { what: 'the card' });
    assert.equal(await text('#sn-slot .sn-card-title'), 'Ana shared her notes');
    assert.equal(await text('#sn-slot .sn-card-body'), 'She recorded Design crit too. See how her notes compare with yours.');
    assert.equal(await exec("return document.querySelector('#rail .nav-group [data-view=\"home\"] .sn-badge').getAttribute('aria-label');"), '2 requests waiting for you');
    await shot('card');
    await click('#sn-slot .sn-card-btn');
    await waitFor(() => exec("return !!document.querySelector('.sn-sheet');"), { what: 'the Compare sheet' });
    assert.equal(await exec("return currentView;"), 'detail');
    assert.equal(await text('.sn-title'), 'Your notes and Ana’s');
    await shot('compare-summary');
    await click('.sn-tab[data-tab="transcript"]');
    const right = await exec("const c = document.querySelectorAll('.sn-col')[1]; return { at: Array.from(c.querySelectorAll('.sn-at'), (e) => e.textContent), marker: c.querySelector('.sn-marker').textContent };");
    assert.deepEqual(right, { at: ['0:12', '0:40', '1:15'], marker: 'Your capture starts here' });
    assert.equal(await exec('return window.__pwned || null;'), null);
    await shot('compare-transcript');
  });

  it('Ask sends the note cut to 280 and closes the sheet', async () => {
    await exec("openSharedNotesCompare('crit', 'ana/crit'); return true;");
    await waitFor(() => exec("return !!document.querySelector('.sn-ask');"), { what: 'the Compare sheet' });
    await click('.sn-ask');
    await waitFor(() => exec("return !!document.querySelector('.sn-ask-overlay');"), { what: 'the Ask dialog' });
    assert.equal(await text('.sn-ask-overlay .sn-d-title'), 'Ask Ana to use her notes as yours?');
    await shot('ask');
    await exec("document.querySelector('.sn-note').value = 'n'.repeat(300); return true;");
    const t = Date.now();
    await click('.sn-send');
    await waitFor(async () => (await toasts()).includes('Request sent. You’ll see Ana’s answer here.'), { what: 'the request' });
    assert.deepEqual(since(t, 'POST', V1 + 'meetings/crit/other-notes/ana%2Fcrit/request')[0].body, { message: 'n'.repeat(280) });
    assert.equal(await exec("return document.querySelector('.sn-overlay');"), null);
    await clearToasts();
  });

  it('Approve with the box ticked sends include_owner_typed_notes', async () => {
    const m = svc.model.meetings.byId.get('crit');
    lib.requests.set('r-bo', { id: 'r-bo', status: 'pending' });
    m.shared_notes = { copy_enabled: true, chip: { kind: 'asked', person: { first_name: 'Bo', name: 'Bo Chen' }, tone: 'amber', request_id: 'r-bo' }, pending_requests: [{ id: 'r-bo', status: 'pending', requester: { first_name: 'Bo', name: 'Bo Chen', possessive: 'their' }, requester_minutes: 38, message: 'Mine cut out halfway.', created_at: new Date().toISOString() }],
      shared_with: [{ person: { first_name: 'Bo', name: 'Bo Chen', possessive: 'their' }, request: { id: 'r-bo', status: 'pending' } }, { person: { first_name: 'Dee', name: 'Dee Lim' }, request: { id: 'r-dee', status: 'approved', resolved_at: new Date().toISOString() } }] };
    await exec("openCapture('crit'); return true;");
    await waitFor(() => text('#sn-request .sn-request-title'), { what: 'the request card' });
    await shot('request-card');
    await click('#sn-request [data-sn="review"]');
    await waitFor(() => exec("return !!document.querySelector('.sn-approve-overlay');"), { what: 'the Approve dialog' });
    assert.equal(await text('.sn-approve-overlay .sn-ap-meta'), '1 h 5 min');
    await shot('approve');
    await click('.sn-ap-own');
    const t = Date.now();
    await click('.sn-approve');
    await waitFor(() => since(t, 'POST', V1 + 'notes-copy-requests/r-bo/approve').length, { what: 'the approval' });
    assert.deepEqual(since(t, 'POST', V1 + 'notes-copy-requests/r-bo/approve')[0].body, { include_owner_typed_notes: true });
    await waitFor(async () => (await toasts()).some((x) => x.startsWith('Approved. Bo now has a copy as of ')), { what: 'the toast' });
  });
});

describe('member change', () => {
  it('sign-out closes the dialogs and the sheet, clears the card, and a late answer paints nothing', async () => {
    await exec("openSharedNotesCompare('crit', 'ana/crit'); return true;");
    await waitFor(() => exec("return !!document.querySelector('.sn-sheet');"), { what: 'the Compare sheet' });
    await exec("openNewFolderModal('private'); return true;");
    svc.script('GET ' + V1 + 'meetings/crit/other-notes/ana%2Fcrit', { delayMs: 2500, times: 1, status: 200, body: lib.compares.get('crit\nana/crit') });
    svc.script('GET ' + V1 + 'folders/clients', { delayMs: 2500, times: 1, status: 200, body: { folder: { id: 'clients', name: 'Late folder', space: 'private' }, items: [] } });
    await exec("openSharedNotesCompare('crit', 'ana/crit'); openFolder('clients'); return true;");
    await exec("signOut(); return true;");
    await waitFor(() => exec("return !document.getElementById('signin').hidden;"), { what: 'the sign-in gate' });
    await sleep(3500);
    const left = await exec(`return {
      overlays: document.querySelectorAll('.sn-overlay, .folder-modal').length,
      card: document.getElementById('sn-slot').innerHTML,
      badges: document.querySelectorAll('.sn-badge').length,
      folder: document.getElementById('folder-body').textContent,
      toasts: Array.from(document.querySelectorAll('#toasts .toast-text'), (e) => e.textContent),
    };`);
    assert.deepEqual(left, { overlays: 0, card: '', badges: 0, folder: 'Pick a folder from the sidebar.', toasts: [] });
  });
});
