import test from 'node:test';
import assert from 'node:assert/strict';
import { inboxPage, openInbox, note, snapshot, settle, held, deferred, API, M1 } from './inbox-kit.mjs';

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

test('the answer to one note’s edit never closes or rewrites another note’s open editor', async () => {
  for (const [name, answer, notice] of [
    ['saved', (h) => h.answer(snapshot([note('a', { title: 'A2' }), note('b')])), ''],
    ['refused', (h) => h.fail('Title too long.'), 'Title too long.'],
  ]) {
    const edit = held();
    const p = await inboxPage({ notes: [note('a'), note('b')], handlers: { story_sources_edit: edit } });
    await openInbox(p);
    p.run('storiesOpenDrawer("a")');
    p.doc.querySelector('[data-act="src-edit"]').click();
    type(p, p.doc.querySelector('form[data-src-edit] [name="title"]'), 'A2');
    submit(p, p.doc.querySelector('form[data-src-edit]'));
    await settle();
    // The member leaves that editor and starts on the next note meanwhile.
    p.run('storiesOpenDrawer("b")');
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
  const edit = held();
  const p = await inboxPage({ notes: [note('a'), note('b')], handlers: { story_sources_edit: edit } });
  await openInbox(p);
  p.run('storiesOpenDrawer("a")');
  p.doc.querySelector('[data-act="src-edit"]').click();
  type(p, p.doc.querySelector('form[data-src-edit] [name="text"]'), 'New words');
  submit(p, p.doc.querySelector('form[data-src-edit]'));
  await settle();
  p.run('storiesOpenDrawer("b")');
  edit.fail('The note changed on this computer.');
  await settle(20);
  const form = p.doc.querySelector('form[data-src-edit="a"]');
  assert.ok(form);
  assert.equal(form.querySelector('[name="text"]').value, 'New words');
  assert.equal(p.run('storiesSrc().notice'), 'The note changed on this computer.');
});
