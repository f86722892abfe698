import test from 'node:test';
import assert from 'node:assert/strict';
import { inboxPage, openInbox, note, snapshot, settle, T1, M1 } from './inbox-kit.mjs';

const parts = (p, text, eye = []) => p.run(`storiesPreviewParts(${JSON.stringify(text)}, ${JSON.stringify(eye)}, 600).map(x => [x.lo, x.hi])`);

test('a text is cut into parts of at most 600 units, at sentence ends, spaces, or hard', async () => {
  const p = await inboxPage();
  assert.deepEqual(parts(p, 'x'.repeat(1500)), [[0, 600], [600, 1200], [1200, 1500]]);
  const words = ('word '.repeat(300)).trim();
  for (const [lo, hi] of parts(p, words)) assert.ok(hi - lo <= 601 && words[lo] !== ' ', 'cut at a blank: ' + lo + '-' + hi);
  const sentences = ('A sentence that ends. '.repeat(40)).trim();
  const cut = parts(p, sentences)[0][1];
  assert.equal(sentences.slice(cut - 2, cut), '. ', 'the space after a sentence end stays with the part before');
  // A look-here span across the cut moves the cut to its start.
  assert.deepEqual(parts(p, 'x'.repeat(1000), [{ start: 590, end: 610 }])[0], [0, 590]);
  // A surrogate pair at the cut is never split.
  const emoji = 'x'.repeat(599) + '😀' + 'y'.repeat(100);
  assert.deepEqual(parts(p, emoji)[0], [0, 599]);
  // Short lines join while they fit; blank lines belong to no part.
  assert.deepEqual(parts(p, 'one\n\ntwo'), [[0, 8]]);
  assert.deepEqual(parts(p, ''), [[0, 0]]);
  assert.deepEqual(parts(p, 'a'.repeat(400) + '\n' + 'b'.repeat(400)), [[0, 400], [401, 801]]);
});

test('a part is read only after 12 of its twentieths each had 300 ms on screen', async () => {
  const p = await inboxPage();
  p.run(`window.__r = (() => {
    const out = [];
    const t = storiesPartTrack();
    t.at = 0;
    // The top 40 % on screen for a long look: not enough.
    storiesPartSee(t, {lo: 0, hi: 0.4}, 0);
    storiesPartSee(t, {lo: 0.4, hi: 0.7}, 5000);
    out.push(storiesPartDone(t));
    // 299 ms on the next slice: still not.
    storiesPartSee(t, null, 5299);
    out.push(storiesPartDone(t));
    storiesPartSee(t, {lo: 0.4, hi: 0.7}, 6000);
    storiesPartSee(t, null, 6300);
    out.push(storiesPartDone(t));
    // A clock that went back counts nothing.
    const u = storiesPartTrack();
    u.at = 1000;
    storiesPartSee(u, {lo: 0, hi: 1}, 1000);
    storiesPartSee(u, null, 0);
    out.push(u.counts.every(c => c === 0));
    return out;
  })();`);
  assert.deepEqual(p.run('window.__r'), [false, false, true, true]);
});

test('the confirm sheet lists only seen notes, says how many were left out, and Send waits for every one to be read', async () => {
  const p = await inboxPage({ notes: [note('a', { read: false }), note('b', { read: false }), note('c', { seen: false })] });
  await openInbox(p);
  p.run('storiesOpenConfirm(["a", "b", "c"])');
  const sheet = p.doc.querySelector('.sty-src-sheet');
  assert.equal(sheet.querySelector('#sty-src-confirm-h').textContent, 'Send 2 to tolm?');
  assert.match(sheet.textContent, /1 you haven’t seen yet is left out\./);
  const send = () => p.doc.querySelector('[data-act="src-confirm-send"]');
  assert.equal(send().disabled, true);
  assert.equal(p.doc.querySelector('.sty-src-progress').textContent, '0 of 2 read · Scroll to read the last 2');
  // Tabbing onto a part reads it at once.
  p.doc.querySelector('.sty-src-part[data-item="a"]').focus();
  p.run('storiesInboxFocus({target: document.activeElement})');
  await settle(20);
  assert.deepEqual(JSON.parse(JSON.stringify(p.cmds('story_sources_mark_read')[0].args.items)), [{ id: 'a', hash: p.run('storiesNoteById("a").text_hash') }]);
  assert.equal(p.doc.querySelector('.sty-src-progress').textContent, '1 of 2 read · Scroll to read the last one');
  p.doc.querySelector('.sty-src-part[data-item="b"]').focus();
  p.run('storiesInboxFocus({target: document.activeElement})');
  await settle(20);
  assert.equal(p.doc.querySelector('.sty-src-progress').textContent, 'All 2 read. Ready to send.');
  assert.equal(send().disabled, false);
});

test('a text that changed under the open sheet is drawn again, not counted, and reads as unread', async () => {
  const p = await inboxPage({ notes: [note('a', { read: false })] });
  await openInbox(p);
  p.run('storiesOpenConfirm(["a"])');
  p.run(`storiesSrc().snap = ${JSON.stringify(snapshot([note('a', { read: false, text: 'What I did: edited', text_hash: 'new-hash' })]))}`);
  p.run('storiesReadPart("a", 0)');
  await settle(20);
  assert.equal(p.cmds('story_sources_mark_read').length, 0);
  assert.match(p.doc.querySelector('.sty-src-part[data-item="a"]').textContent, /edited/);
});

test('the sheet reads parts watched in view past the sticky foot, and a glance is not a read', async () => {
  const p = await inboxPage({ notes: [note('a', { read: false, text: 'x'.repeat(1000) })], observer: true, clock: 0 });
  await openInbox(p);
  p.run('storiesOpenConfirm(["a"])');
  const io = p.win.__io.all.at(-1);
  assert.equal(io.opts.threshold.length, 21);
  const rect = { top: 0, bottom: 100 };
  p.win.__io.report('.sty-src-part[data-part="0"]', 0.5, { boundingClientRect: rect, intersectionRect: { top: 0, bottom: 30 } });
  await p.clock.advance(2000);
  assert.equal(p.cmds('story_sources_mark_read').length, 0, 'the top 30 % alone never reads a part');
  p.win.__io.report('.sty-src-part[data-part="0"]', 0.7, { boundingClientRect: rect, intersectionRect: { top: 0, bottom: 80 } });
  await p.clock.advance(400);
  p.win.__io.report('.sty-src-part[data-part="1"]', 1, { boundingClientRect: rect, intersectionRect: rect });
  await p.clock.advance(700);
  await settle(20);
  assert.equal(p.cmds('story_sources_mark_read').length, 1);
});

test('the drawer shows labelled lines under their headings, the reuse box last, and Escape leaves an edit but keeps the drawer', async () => {
  const text = 'What happened: it broke\nplain line\n\nWhat others can reuse: the retry helper\nThe problem: slow search';
  const p = await inboxPage({ notes: [note('a', { text })], handlers: { story_sources_edit: () => Promise.reject('Title too long.') } });
  await openInbox(p);
  p.run('storiesOpenDrawer("a")');
  const heads = Array.from(p.doc.querySelectorAll('.sty-src-drawer .sty-src-h3'), (h) => h.textContent);
  assert.deepEqual(heads, ['What I did', 'The problem', 'What others can reuse']);
  assert.equal(p.doc.activeElement.id, 'sty-src-drawer-h');
  p.doc.querySelector('[data-act="src-edit"]').click();
  const form = p.doc.querySelector('form[data-src-edit]');
  assert.equal(form.querySelector('textarea').getAttribute('maxlength'), '2000');
  form.querySelector('[name="title"]').value = 'New';
  form.dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  await settle(20);
  assert.ok(p.doc.querySelector('form[data-src-edit]'), 'a failed edit keeps the form');
  assert.equal(p.doc.querySelector('.sty-src-notice').textContent, 'Title too long.');
  p.doc.activeElement.dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(p.doc.querySelector('form[data-src-edit]'), null);
  assert.ok(p.doc.querySelector('.sty-src-drawer'));
});

test('focusing one drawer block before the first measure pass reads only the parts it overlaps', async () => {
  const text = 'What I did: ' + 'x'.repeat(700) + '\nThe result: ' + 'y'.repeat(700);
  const p = await inboxPage({ notes: [note('a', { read: false, text })], clock: 0 });
  await openInbox(p);
  p.run('storiesOpenDrawer("a")');
  const block = p.doc.querySelector('.sty-src-drawer .sty-src-block[data-lo]');
  block.focus();
  p.run('storiesInboxFocus({target: document.activeElement})');
  await settle(20);
  assert.equal(p.cmds('story_sources_mark_read').length, 0, 'parts never drawn on screen are not read');
  assert.ok(p.run('storiesReadingOf(storiesNoteById("a")).parts.size') >= 1);
});

test('at 600 px Tab stays in the confirm sheet that the drawer sheet opened', async () => {
  const p = await inboxPage({ notes: [note('a')] });
  p.win.innerWidth = 600;
  await openInbox(p);
  p.run('storiesOpenDrawer("a")');
  assert.ok(p.doc.querySelector('.sty-src-drawer.is-sheet[aria-modal="true"]'));
  p.doc.querySelector('[data-act="src-drawer-send"], .sty-src-drawer [data-act*="send"]').click();
  await settle();
  const sheet = p.doc.querySelector('.sty-src-sheet[aria-modal="true"]');
  assert.ok(sheet, 'the confirm sheet is open over the drawer');
  assert.ok(p.doc.querySelector('.sty-src-drawer.is-sheet'), 'the drawer stays under it');
  const tab = (shiftKey = false) => p.doc.activeElement.dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }));
  const send = sheet.querySelector('[data-act="src-confirm-send"]');
  assert.equal(send.disabled, false);
  // From the heading, Tab and Shift+Tab land on the sheet's own controls.
  tab(true);
  assert.equal(p.doc.activeElement, send);
  tab();
  assert.ok(sheet.contains(p.doc.activeElement), 'wraps inside the sheet on top');
});

test('the confirm sheet: a click on its scrim closes it; Draft it now says what it does', async () => {
  const p = await inboxPage({ notes: [note('a'), note('b')] });
  await openInbox(p, (await import('./inbox-kit.mjs')).me(undefined, { story_draft_on_send: true }));
  for (const [ids, hint] of [
    [['a'], 'tolm drafts it as soon as it arrives, instead of keeping it as an idea.'],
    [['a', 'b'], 'tolm drafts them as soon as they arrive, instead of keeping them as ideas.'],
  ]) {
    p.run(`storiesOpenConfirm(${JSON.stringify(ids)})`);
    const box = p.doc.querySelector('[data-src-draft-now]');
    assert.equal(p.doc.getElementById(box.getAttribute('aria-describedby')).textContent, hint);
    p.doc.querySelector('.sty-src-scrim').click();
    assert.equal(p.run('storiesInbox().confirm'), null);
    assert.equal(p.doc.querySelector('.sty-src-sheet'), null);
  }
});

test('the confirm sheet gives focus back to the control that opened it, however it closes', async () => {
  const closers = {
    Cancel: (p) => p.doc.querySelector('.sty-src-sheet [data-act="src-confirm-cancel"]').click(),
    Escape: (p) => p.doc.activeElement.dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
    scrim: (p) => p.doc.querySelector('.sty-src-scrim').click(),
  };
  const themes = JSON.stringify({ at: 1, by: 'codex', themes: [{ name: 'One', value: 'v', ids: ['a', 'b'] }, { name: 'Two', value: 'v', ids: ['c', 'd'] }] });
  const openers = {
    'the selection bar': { prepare: (p) => p.run('storiesInbox().selected.add("b"); storiesInboxRender()'), sel: () => '[data-act="src-send-selected"]' },
    'the drawer': { prepare: (p) => p.run('storiesOpenDrawer("b")'), sel: () => '[data-act="src-drawer-send"][data-id="b"]' },
    'the second theme': {
      prepare: (p) => {
        p.win.localStorage.setItem('tolm.stories.themes.' + T1 + '.' + M1, themes);
        p.run('storiesSrc().rollups = true; storiesInboxRender()');
      },
      sel: (p) => '[data-act="src-theme-tell"][data-key="' + p.doc.querySelectorAll('[data-act="src-theme-tell"]')[1].getAttribute('data-key') + '"]',
    },
  };
  for (const [from, o] of Object.entries(openers)) {
    for (const [how, close] of Object.entries(closers)) {
      const p = await inboxPage({ notes: ['a', 'b', 'c', 'd'].map((id) => note(id)) });
      await openInbox(p);
      o.prepare(p);
      const sel = o.sel(p);
      p.doc.querySelector(sel).focus();
      p.doc.activeElement.click();
      assert.equal(p.doc.activeElement.id, 'sty-src-confirm-h', from + ': the sheet takes focus');
      close(p);
      assert.equal(p.doc.querySelector('.sty-src-sheet'), null, from + ', ' + how);
      assert.ok(p.doc.activeElement.matches(sel), from + ', ' + how + ': focus is on ' + (p.doc.activeElement.outerHTML || '').slice(0, 80));
    }
  }
});

test('after Send the countdown holds the opener back, so focus goes to the first note sent, never the page', async () => {
  const p = await inboxPage({ notes: [note('a'), note('b')], clock: Date.parse('2026-12-17T12:00:00Z') });
  await openInbox(p);
  p.run('storiesInbox().selected.add("b"); storiesInboxRender()');
  p.doc.querySelector('[data-act="src-send-selected"]').click();
  p.doc.querySelector('[data-act="src-confirm-send"]').click();
  assert.equal(p.run('storiesInbox().countdown.phase'), 'counting');
  assert.ok(p.doc.querySelector('[data-act="src-send-selected"]').disabled);
  assert.equal(p.doc.activeElement.getAttribute('data-src-open'), 'b');
});
