import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page, until } from './harness.mjs';

const val = (win, expr) => JSON.parse(page(win, `JSON.stringify(${expr})`));

function updateBridge(extra = {}) {
  return fakeBridge({ update_status: () => null, check_for_updates: () => null, install_update: () => null, restart_to_update: () => null, ...extra });
}

async function updatePage(opts = {}) {
  const bridge = opts.bridge || updateBridge();
  const loaded = await loadPage({ bridge, storage: opts.storage || {}, beforeScripts: opts.beforeScripts });
  page(loaded.win, "APP_VERSION = '1.46.0'");
  return { ...loaded, bridge };
}

const status = (state, extra = {}) => ({ state, current_version: '1.46.0', manual: false, error: null, notes: null, ...extra });
const toasts = (doc) => [...doc.querySelectorAll('#toasts .toast-text')].map((t) => t.textContent);

test('versionNewer and majorMinor', async () => {
  const { win } = await updatePage();
  const cases = [
    ['1.10.0', '1.9.0', true],
    ['1.46', '1.46.0', false],
    ['1.46.0', '1.46', false],
    ['1.47.0', '1.46.9', true],
    ['1.46.0', '1.47.0', false],
    ['2', '1.99.99', true],
    ['1.46.0-rc1', '1.46.0', false],
  ];
  for (const [a, b, want] of cases) assert.equal(page(win, `versionNewer(${JSON.stringify(a)}, ${JSON.stringify(b)})`), want, a + ' vs ' + b);
  assert.equal(page(win, "majorMinor('1.20.0')"), '1.20');
});

test('release notes: headings, bullets with a bold lead, paragraphs, never markup', async () => {
  const { win } = await updatePage();
  const md = '## Fixes\n\n- **Quieter starts.** No more **double** beeps.\n* plain <b>bullet</b>\nJust text **here**';
  assert.deepEqual(val(win, `parseReleaseNotes(${JSON.stringify(md)})`), [
    { kind: 'heading', text: 'Fixes' },
    { kind: 'bullet', lead: 'Quieter starts.', text: 'No more double beeps.' },
    { kind: 'bullet', lead: '', text: 'plain <b>bullet</b>' },
    { kind: 'paragraph', text: 'Just text here' },
  ]);
  const html = page(win, `releaseNotesHtml(${JSON.stringify(md)})`);
  assert.match(html, /<h4 class="um-h">Fixes<\/h4>/);
  assert.match(html, /<b>Quieter starts\.<\/b> No more double beeps\./);
  assert.match(html, /plain &lt;b&gt;bullet&lt;\/b&gt;/);
  assert.equal(page(win, "releaseNotesHtml('  \\n ')"), '<p class="um-p">Fixes and improvements to keep tolm running smoothly.</p>');
});

test('handleUpdateStatus: the card, the menu item and the member-asked toasts', async () => {
  const { win, doc, bridge } = await updatePage();
  const card = doc.getElementById('rail-update');
  const item = doc.getElementById('check-updates');
  page(win, `handleUpdateStatus(${JSON.stringify(status('ready', { version: '1.47.0' }))})`);
  assert.equal(card.hidden, false);
  assert.equal(doc.getElementById('rail-update-label').textContent, 'Restart to update to 1.47.0');
  assert.equal(card.getAttribute('aria-label'), 'Restart to update to 1.47.0');
  assert.equal(doc.querySelector('.um-scrim'), null, 'background news opens nothing');
  assert.deepEqual(toasts(doc), []);
  page(win, `handleUpdateStatus(${JSON.stringify(status('downloading', { version: '1.47.0' }))})`);
  assert.equal(card.disabled, true);
  assert.equal(doc.getElementById('check-updates-label').textContent, 'Downloading update…');
  assert.equal(item.disabled, true);

  const cases = [
    [status('up_to_date', { manual: true }), 'You’re on the latest version (1.46.0).'],
    [status('idle', { manual: true }), 'tolm is already checking for updates. Try again in a moment.'],
    [status('available', { manual: true, version: '1.47.0', error: 'Couldn’t reach tolm.app to check for updates.' }), 'Couldn’t reach tolm.app to check for updates.'],
    [status('downloading', { manual: true, version: '1.47.0' }), 'Downloading tolm 1.47.0…'],
  ];
  for (const [p, want] of cases) {
    page(win, `handleUpdateStatus(${JSON.stringify(p)})`);
    assert.equal(toasts(doc).at(-1), want);
  }
  assert.equal(card.hidden, false);
  page(win, `handleUpdateStatus(${JSON.stringify(status('up_to_date'))})`);
  assert.equal(card.hidden, true);
  assert.equal(item.disabled, false);
  page(win, `handleUpdateStatus(${JSON.stringify(status('unsupported', { manual: true }))})`);
  assert.equal(toasts(doc).at(-1), 'Opening the download page in your browser…');
  await settle(0);
  assert.match(bridge.opened.at(-1), /\/download$/);
});

test('a manual available while recording points to the sidebar; otherwise the dialog opens once', async () => {
  const { win, doc, bridge } = await updatePage();
  page(win, 'editorRecording = true;');
  page(win, `handleUpdateStatus(${JSON.stringify(status('available', { manual: true, version: '1.47.0', notes: '## New\n- **Faster.** Yes.' }))})`);
  assert.equal(toasts(doc).at(-1), 'tolm 1.47.0 is available — install it from the sidebar.');
  assert.equal(doc.querySelector('.um-scrim'), null);
  page(win, 'editorRecording = false;');
  page(win, `handleUpdateStatus(${JSON.stringify(status('available', { manual: true, version: '1.47.0', notes: '## New\n- **Faster.** Yes.' }))})`);
  page(win, `openUpdateModal('available')`);
  await until(() => doc.querySelector('.um-scrim'), { what: 'dialog' });
  await settle(10);
  assert.equal(doc.querySelectorAll('.um-scrim').length, 1, 'two quick opens make one dialog');
  assert.equal(doc.querySelector('.um-badge').textContent, 'Ready to install · 1.47.0');
  assert.equal(doc.querySelector('.um-title').textContent, 'What’s new in tolm 1.47');
  assert.equal(doc.querySelector('.um-sub').textContent, 'Install it when you’re between meetings; your notes are safe.');
  assert.equal(doc.querySelector('.um-primary').textContent, 'Install update');
  assert.match(doc.querySelector('.um-well').innerHTML, /<b>Faster\.<\/b> Yes\./);
  doc.querySelector('.um-primary').click();
  await settle(0);
  assert.equal(doc.querySelector('.um-scrim'), null);
  assert.equal(bridge.calls.at(-1).cmd, 'install_update');
});

function notesRoute(text, type = 'text/markdown') {
  return (win) => {
    const real = win.fetch;
    win.fetch = async (url, opts) => {
      if (String(url).startsWith('release-notes/')) {
        if (text === null) return new win.Response('<!doctype html><html></html>', { status: 200, headers: { 'Content-Type': 'text/html' } });
        return new win.Response(text, { status: 200, headers: { 'Content-Type': type } });
      }
      return real(url, opts);
    };
  };
}

test("What's new after an update shows the build's notes once; a fresh sign-in or a downgrade only records", async () => {
  const cases = [
    { name: 'first launch of a new build', seen: '1.45.0', signedIn: false, opens: true },
    { name: 'same build again', seen: '1.46.0', signedIn: false, opens: false },
    { name: 'fresh sign-in', seen: null, signedIn: true, opens: false },
    { name: 'a downgrade', seen: '1.50.0', signedIn: false, opens: false },
  ];
  for (const c of cases) {
    const storage = { 'tolm.token': 'tok' };
    if (c.seen) storage['tolm.release_notes_seen'] = c.seen;
    const { win, doc } = await updatePage({ storage, beforeScripts: notesRoute('## New\n- **Tray.** Your day.') });
    if (c.signedIn) page(win, 'signedInThisSession = true');
    await page(win, 'maybeShowWhatsNew()');
    await settle(20);
    assert.equal(!!doc.querySelector('.um-scrim'), c.opens, c.name);
    assert.equal(win.localStorage.getItem('tolm.release_notes_seen'), '1.46.0', c.name);
    if (c.opens) {
      assert.equal(doc.querySelector('.um-badge').textContent, 'Updated to 1.46.0');
      assert.ok(doc.querySelector('.um-badge').classList.contains('installed'));
      assert.equal(doc.querySelector('.um-primary').textContent, 'Got it');
      doc.querySelector('.um-primary').click();
      await page(win, 'maybeShowWhatsNew()');
      assert.equal(doc.querySelector('.um-scrim'), null, c.name + ': once per page load');
    }
  }
});

test('a missing notes file answered with the main page is not taken for notes', async () => {
  const { win, doc } = await updatePage({ storage: { 'tolm.token': 'tok', 'tolm.release_notes_seen': '1.45.0' }, beforeScripts: notesRoute(null) });
  assert.equal(await page(win, "installedReleaseNotes('1.46.0')"), '');
  await page(win, 'maybeShowWhatsNew()');
  await settle(10);
  assert.equal(doc.querySelector('.um-scrim'), null);
  assert.equal(win.localStorage.getItem('tolm.release_notes_seen'), '1.46.0');
  await page(win, 'syncWhatsNewPill()');
  assert.equal(doc.getElementById('ver-whatsnew').hidden, true);
});

test('the shipped notes of this build parse into sections and bullets', async () => {
  const { readFileSync } = await import('node:fs');
  const md = readFileSync(new URL('../release-notes/1.46.0.md', import.meta.url), 'utf8');
  const { win } = await updatePage();
  const blocks = val(win, `parseReleaseNotes(${JSON.stringify(md)})`);
  assert.ok(blocks.some((b) => b.kind === 'heading'));
  assert.ok(blocks.filter((b) => b.kind === 'bullet').every((b) => b.lead));
});

test("What's new waits while a take runs or starts, also when one begins while the notes are on their way", async () => {
  const storage = { 'tolm.token': 'tok', 'tolm.release_notes_seen': '1.45.0' };
  // [what happens before the notes arrive, where the page stands when asked]
  const cases = [
    ['a take starting with its sheet folded (a joined call)', '', 'recordingStarting = true'],
    ['a take recording with its sheet folded', '', 'editorRecording = true'],
    ['a take started while the notes were read', 'recordingStarting = true', ''],
    ['the sheet opened while the notes were read', "document.getElementById('rec-overlay').hidden = false", ''],
  ];
  for (const [name, meanwhile, before] of cases) {
    let release;
    const held = new Promise((r) => (release = r));
    const { win, doc } = await updatePage({
      storage,
      beforeScripts: (w) => {
        const real = w.fetch;
        w.fetch = async (url, opts) => {
          if (!String(url).startsWith('release-notes/')) return real(url, opts);
          await held;
          return new w.Response('## New\n- **Tray.** Your day.', { status: 200, headers: { 'Content-Type': 'text/markdown' } });
        };
      },
    });
    if (before) page(win, before);
    const asked = page(win, 'maybeShowWhatsNew()');
    if (meanwhile) page(win, meanwhile);
    release();
    await asked;
    await settle(20);
    assert.equal(doc.querySelector('.um-scrim'), null, name);
    assert.equal(win.localStorage.getItem('tolm.release_notes_seen'), '1.45.0', name + ': a later call shows them');
  }
});

test("the version pill and What's new asking for the build's notes at once read the file once", async () => {
  let reads = 0;
  let release;
  const held = new Promise((r) => (release = r));
  const { win, doc } = await updatePage({
    storage: { 'tolm.token': 'tok', 'tolm.release_notes_seen': '1.45.0' },
    beforeScripts: (w) => {
      const real = w.fetch;
      w.fetch = async (url, opts) => {
        if (!String(url).startsWith('release-notes/')) return real(url, opts);
        reads += 1;
        await held;
        return new w.Response('## New\n- **Tray.** Your day.', { status: 200, headers: { 'Content-Type': 'text/markdown' } });
      };
    },
  });
  const before = reads;
  const both = Promise.all([page(win, 'syncWhatsNewPill()'), page(win, 'maybeShowWhatsNew()'), page(win, 'syncWhatsNewPill()')]);
  release();
  await both;
  await settle(0);
  const once = reads;
  assert.ok(once - before <= 1, 'read ' + (once - before) + ' times');
  assert.equal(doc.getElementById('ver-whatsnew').hidden, false);
  assert.notEqual(doc.querySelector('.um-scrim'), null);
  // A later ask takes the notes already read.
  await page(win, 'syncWhatsNewPill()');
  assert.equal(reads, once);
});
