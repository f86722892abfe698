import test from 'node:test';
import assert from 'node:assert/strict';
import { inboxPage, openInbox, note, snapshot, settle, held, deferred, API, CONSENT } from './inbox-kit.mjs';

const type = (p, el, value) => {
  el.value = value;
  el.dispatchEvent(new p.win.Event('input', { bubbles: true }));
};
const submit = (p, form) => form.dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));

test('what is typed in the seed form survives a refused save and a redraw from the periodic sync', async () => {
  let refuse = true;
  const p = await inboxPage({ handlers: { story_sources_save_seed: () => (refuse ? Promise.reject('Title too long.') : snapshot([])) } });
  await openInbox(p);
  p.doc.querySelector('[data-act="src-seed"]').click();
  const field = (n) => p.doc.querySelector('.sty-src-seed [name="' + n + '"]');
  type(p, field('title'), 'Faster search');
  type(p, field('whatHappened'), 'Rebuilt the index.');
  // A background redraw (the sync timer) draws the form again.
  p.run('storiesInboxRender()');
  assert.equal(field('title').value, 'Faster search');
  submit(p, p.doc.querySelector('.sty-src-seed'));
  await settle(20);
  assert.equal(p.run('storiesSrc().notice'), 'Title too long.');
  assert.equal(field('title').value, 'Faster search', 'the refusal keeps the title');
  assert.equal(field('whatHappened').value, 'Rebuilt the index.');
  refuse = false;
  submit(p, p.doc.querySelector('.sty-src-seed'));
  await settle(20);
  assert.equal(p.doc.querySelector('.sty-src-seed'), null);
  p.doc.querySelector('[data-act="src-seed"]').click();
  assert.equal(field('title').value, '', 'a saved seed leaves an empty form behind');
});

// Note a's edit saved with `value` typed in `field`, its answer held, and
// the drawer moved on to note b.
async function editSaving(field, value) {
  const edit = held();
  const p = await inboxPage({ notes: [note('a'), note('b')], handlers: { story_sources_edit: edit } });
  await openInbox(p);
  p.run('storiesOpenDrawer("a")');
  p.doc.querySelector('[data-act="src-edit"]').click();
  type(p, p.doc.querySelector('form[data-src-edit] [name="' + field + '"]'), value);
  submit(p, p.doc.querySelector('form[data-src-edit]'));
  await settle();
  p.run('storiesOpenDrawer("b")');
  return { p, edit };
}

test('the answer to one note’s edit never closes or rewrites another note’s open editor', async () => {
  for (const [name, answer, notice] of [
    ['saved', (h) => h.answer(snapshot([note('a', { title: 'A2' }), note('b')])), ''],
    ['refused', (h) => h.fail('Title too long.'), 'Title too long.'],
  ]) {
    const { p, edit } = await editSaving('title', 'A2');
    // The member leaves that editor and starts on the next note meanwhile.
    p.doc.querySelector('[data-act="src-edit"]').click();
    type(p, p.doc.querySelector('form[data-src-edit="b"] [name="text"]'), 'Typed into b');
    answer(edit);
    await settle(20);
    const form = p.doc.querySelector('form[data-src-edit]');
    assert.ok(form, name + ': b’s editor stays open');
    assert.equal(form.getAttribute('data-src-edit'), 'b', name);
    assert.equal(form.querySelector('[name="text"]').value, 'Typed into b', name + ': with what was typed');
    assert.equal(p.run('storiesSrc().notice'), notice, name);
    if (name === 'refused') {
      // a’s words were not lost either: its editor comes back with them.
      p.run('storiesOpenDrawer("a")');
      p.doc.querySelector('[data-act="src-edit"]').click();
      assert.equal(p.doc.querySelector('form[data-src-edit="a"] [name="title"]').value, 'A2', 'a’s refused title is kept');
    }
  }
});

test('an edit refused after its editor was left comes back open with what was typed', async () => {
  const { p, edit } = await editSaving('text', 'New words');
  edit.fail('The note changed on this computer.');
  await settle(20);
  const form = p.doc.querySelector('form[data-src-edit="a"]');
  assert.ok(form);
  assert.equal(form.querySelector('[name="text"]').value, 'New words');
  assert.equal(p.run('storiesSrc().notice'), 'The note changed on this computer.');
});

test('a Story sources load that fails late never paints its failure over the board or over a newer load', async () => {
  const IDEAS = { tab: 'ideas', stories: [{ id: 'i1', title: 'Idea one', state: 'candidate' }] };
  for (const [name, meanwhile] of [
    ['the member went to Ideas', (p) => p.run("storiesOpen('ideas')")],
    ['a newer load answered', (p) => p.run('storiesLoadSources()')],
  ]) {
    let hold = null;
    const p = await inboxPage({
      notes: [note('a')],
      routes: {
        ['GET ' + API + '/consent']: () => (hold ? hold() : [200, CONSENT]),
        ['GET ' + API + '?state=ideas']: () => [200, IDEAS],
      },
    });
    await openInbox(p);
    const first = deferred();
    hold = first;
    p.run('storiesLoadSources()');
    await settle();
    hold = null;
    meanwhile(p);
    await settle(30);
    first.answer(500, {});
    await settle(30);
    assert.equal(p.doc.querySelector('#stories-body .load-failed'), null, name);
  }
});

test('held seeds set aside one by one stop at a sign-out: nothing more goes under the next bearer, no refusal lands in the new page', async () => {
  const seeds = [{ id: 's1', title: 'One', body: 'x' }, { id: 's2', title: 'Two', body: 'y' }];
  const first = deferred();
  const p = await inboxPage({
    routes: {
      ['GET ' + API + '/signals']: (r) => [200, { signals: r.path.includes('held') ? seeds : [] }],
      ['POST ' + API + '/signals/s1/dismiss']: first,
      ['POST ' + API + '/signals/s2/dismiss']: () => [200, {}],
    },
  });
  await openInbox(p);
  p.run('storiesSourcesSkip(["held-s1", "held-s2"])');
  await settle();
  p.run('tokenCache = "tok-b"; storiesSourcesSignOut()');
  first.answer(500, { message: 'tolm is busy.' });
  await settle(30);
  assert.equal(p.reqs('POST', '/signals/s2/dismiss').length, 0);
  assert.equal(p.run('storiesSrc().notice'), '');
});

test('a write-up that ends after the member moved to another note leaves their focus where it is', async () => {
  for (const outcome of ['done', 'refused']) {
    const w = held();
    const p = await inboxPage({ notes: [note('a'), note('b')], handlers: { story_sources_write_up: w } });
    p.setSnap(snapshot([note('a'), note('b')], { claude_available: true }));
    await openInbox(p);
    p.run('storiesAgree("writeup", "claude"); storiesOpenDrawer("a")');
    p.doc.querySelector('[data-act="src-writeup"]').click();
    await settle();
    p.run('storiesOpenDrawer("b")');
    p.doc.querySelector('[data-act="src-drawer-skip"][data-id="b"]').focus();
    if (outcome === 'done') w.answer(snapshot([note('a', { written_by: 'agent', text_hash: 'new' }), note('b')]));
    else w.fail('Claude Code stopped.');
    await settle(20);
    assert.equal(p.doc.activeElement.getAttribute('data-act'), 'src-drawer-skip', outcome);
    assert.equal(p.doc.activeElement.getAttribute('data-id'), 'b', outcome);
  }
});

test('a mark-read the native side keeps refusing is asked again only after a pause, and at most three times', async () => {
  for (const [name, handler] of [
    ['an error', () => Promise.reject('Couldn’t save your notes file.')],
    ['an answer that leaves it unread', () => ({ read: [], snapshot: null })],
  ]) {
    const p = await inboxPage({ notes: [note('a', { read: false })], clock: 0, handlers: { story_sources_mark_read: handler } });
    await openInbox(p);
    p.run('storiesOpenConfirm(["a"])');
    const asks = () => p.cmds('story_sources_mark_read').length;
    // Every look at the read part (a scroll) would ask again.
    const look = async () => {
      p.run('storiesReadPart("a", 0)');
      await settle();
    };
    for (let i = 0; i < 10; i++) await look();
    assert.equal(asks(), 1, name + ': no immediate re-ask');
    for (let i = 0; i < 20; i++) {
      await p.clock.advance(1000);
      await look();
    }
    assert.equal(asks(), 3, name + ': capped');
    // A new sheet is a new start.
    p.run('storiesCloseConfirm(); storiesOpenConfirm(["a"])');
    await look();
    assert.equal(asks(), 4, name);
  }
});
