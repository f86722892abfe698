import test from 'node:test';
import assert from 'node:assert/strict';
import { inboxPage, openInbox, note, snapshot, me, held, deferred, settle, API, T1, M1, M2, CONSENT } from './inbox-kit.mjs';

test('a sign-in answer that arrives after an account switch paints nothing of the first account', async () => {
  const first = held();
  let calls = 0;
  const p = await inboxPage({
    notes: [note('b1')],
    handlers: {
      story_sources_sign_in: (a) => {
        calls++;
        return a.memberId === M1 ? first() : snapshot([note('b1')]);
      },
    },
    routes: { ['GET ' + API + '/signals']: (r) => [200, { signals: [{ id: r.path.includes('held') ? 's-' + r.headers.Authorization : 'x', title: 'seed', body: 'b', via: 'claude' }] }] },
  });
  p.run("currentView = 'stories'");
  const one = p.win.storiesSyncSources(me(M1));
  await settle();
  p.run("tokenCache = 'tok-b'");
  await p.win.storiesSyncSources(me(M2));
  first.answer(snapshot([note('a1'), note('a2')]));
  await one;
  assert.equal(calls, 2);
  const gens = p.cmds('story_sources_sign_in').map((c) => c.args.generation);
  assert.ok(gens[1] > gens[0], 'each sign-in takes a newer generation');
  assert.deepEqual(p.run('storiesSrc().owner'), { tenantId: T1, memberId: M2 });
  assert.deepEqual(p.run('storiesMacNotes().map(n => n.id)'), ['b1']);
  assert.deepEqual(p.run('storiesHeldNotes().map(n => n.signalId)'), ['s-Bearer tok-b']);
});

test('the same member again keeps the owner object, so work in flight for them stays valid', async () => {
  const p = await inboxPage({ notes: [note('a')] });
  await openInbox(p);
  p.run('window.__owner = storiesSrc().owner');
  await p.win.storiesSyncSources(me(M1));
  assert.equal(p.run('storiesSrc().owner === window.__owner'), true);
  await p.win.storiesSyncSources(me(M2));
  assert.equal(p.run('storiesSrc().owner === window.__owner'), false);
});

test('the word list is fetched again only when it is older than 30 minutes or not loaded', async () => {
  const p = await inboxPage({ notes: [note('a')], clock: Date.parse('2026-12-17T10:00:00Z') });
  await openInbox(p);
  const terms = () => p.reqs('GET', '/redaction-terms').length;
  assert.equal(terms(), 1, 'the first scan loads it');
  await p.clock.advance(29 * 60 * 1000);
  await p.run('storiesSourcesScan()');
  await settle(20);
  assert.equal(terms(), 1);
  await p.clock.advance(2 * 60 * 1000);
  await p.run('storiesSourcesScan()');
  await settle(20);
  assert.equal(terms(), 2, 'past 30 minutes it is fetched even though the snapshot says loaded');
  assert.equal(p.cmds('story_sources_set_terms').at(-1).args.memberId, M1);
});

test('a refused word list runs no refresh; 403 also marks the sources not ready', async () => {
  for (const status of [403, 500]) {
    const p = await inboxPage({ notes: [note('a')], routes: { ['GET ' + API + '/redaction-terms']: () => [status, { message: 'no' }] } });
    await openInbox(p);
    assert.equal(p.cmds('story_sources_refresh').length, 0, 'status ' + status);
    assert.equal(p.cmds('story_sources_set_terms').length, 0);
    assert.equal(p.run('storiesSrc().ready'), status !== 403);
  }
});

test('a failed refresh or list keeps the last notes on screen, never an empty list', async () => {
  let fail = false;
  const p = await inboxPage({
    notes: [note('a'), note('b')],
    handlers: {
      story_sources_refresh: () => (fail ? Promise.reject('Couldn’t read your sessions.') : snapshot([note('a'), note('b')])),
      story_sources_list: () => Promise.reject('Sign in to tolm first.'),
    },
  });
  await openInbox(p);
  fail = true;
  await p.run('storiesSourcesScan()');
  await p.run('storiesAgentsReady()');
  await settle(20);
  p.run('storiesInboxRender()');
  assert.equal(p.doc.querySelectorAll('.sty-src-row[data-id]').length, 2);
});

test('the tray label is sent only when it changes, and null at 0 or with Stories off', async () => {
  const p = await inboxPage({ notes: [note('a'), note('b')] });
  await openInbox(p);
  for (let i = 0; i < 3; i++) p.run('storiesPaintSourcesBadge()');
  p.setSnap(snapshot([]));
  await p.run('storiesSourcesInvoke("story_sources_list", {})');
  await p.win.storiesSyncSources(me(M1, { stories: false }));
  const labels = p.cmds('set_tray_story_sources').map((c) => c.args.label);
  assert.deepEqual(labels, ['Story sources · 2 to sort', null]);
  const btn = p.doc.createElement('div');
  btn.id = 'lib-story-tools';
  btn.innerHTML = '<button data-stories="sources">Sources</button>';
  p.doc.body.appendChild(btn);
  p.run('storiesInboxPane().enabled = true; storiesSrc().snap = ' + JSON.stringify(snapshot([note('x')])) + '; storiesPaintSourcesBadge()');
  const b = p.doc.querySelector('[data-stories="sources"]');
  assert.equal(b.querySelector('.nav-count').textContent, '1');
  assert.equal(b.getAttribute('aria-label'), 'Story sources, 1 note waiting');
});

test('held seeds become inbox rows; their read marks survive a reload only while the text is the same', async () => {
  const cases = [
    [{ via: 'ChatGPT' }, 'ChatGPT', 'Written by ChatGPT'],
    [{ via: 'CLAUDE' }, 'Claude', 'Written by Claude'],
    [{ via: 'gemini' }, 'Claude', 'Written by Claude'],
    [{}, 'Claude', 'Written by Claude'],
    [{ label: 'Saved from a chat' }, 'Claude', 'Saved from a chat'],
  ];
  const p = await inboxPage();
  for (const [extra, source, label] of cases) {
    const row = p.run('storiesHeldRow(' + JSON.stringify({ id: 7, title: 't', body: 'b', ...extra }) + ', storiesInbox(), "h")');
    assert.equal(row.source_label, source, JSON.stringify(extra));
    assert.equal(row.label, label);
    assert.equal(row.id, 'held-7');
  }
  const listed = p.run('storiesHeldRow({id: 1, title: "t", body: "b", removed: ["email"]}, storiesInbox(), "h")');
  assert.deepEqual(listed.summary, {});
  assert.equal(p.run('storiesRedactionLine(' + JSON.stringify(listed.summary) + ')'), 'Nothing needed taking out');

  let body = 'first text';
  const q = await inboxPage({ routes: { ['GET ' + API + '/signals']: (r) => [200, { signals: r.path.includes('held') ? [{ id: 'a', title: 'Seed', body }] : [] }] } });
  await openInbox(q);
  const hash = q.run('storiesHeldNotes()[0].text_hash');
  assert.match(hash, /^[0-9a-f]{64}$/, 'the web view hashes when the native side gives no digest');
  q.run(`storiesMarkRead(storiesHeldNotes()[0], ${JSON.stringify(hash)})`);
  await q.run('storiesLoadHeld()');
  assert.equal(q.run('storiesReadAsIs(storiesHeldNotes()[0])'), true);
  body = 'changed on the service';
  await q.run('storiesLoadHeld()');
  assert.equal(q.run('storiesReadAsIs(storiesHeldNotes()[0])'), false);
  assert.equal(q.run('storiesInbox().heldRead.size'), 0);
});

test('a failed held-seed list keeps the previous rows', async () => {
  let ok = true;
  const p = await inboxPage({ routes: { ['GET ' + API + '/signals']: (r) => (ok ? [200, { signals: r.path.includes('held') ? [{ id: 'a', title: 'x', body: 'y' }] : [] }] : [503, {}]) } });
  await openInbox(p);
  ok = false;
  await p.run('storiesLoadHeld()');
  assert.deepEqual(p.run('storiesHeldNotes().map(n => n.id)'), ['held-a']);
});

test('with notes from this computer off and the connector on, held seeds list under the consent card', async () => {
  const p = await inboxPage({
    routes: {
      ['GET ' + API + '/consent']: () => [200, { ...CONSENT, ready: false, granted: false, desktop_source_enabled: false, copy: 'Let tolm read your sessions.' }],
      ['GET ' + API + '/signals']: (r) => [200, { signals: r.path.includes('held') ? [{ id: 'a', title: 'Seed from Claude', body: 'y' }] : [] }],
    },
    handlers: { story_sources_withdraw: () => snapshot([]) },
  });
  p.run("currentView = 'stories'");
  await p.win.storiesSyncSources(me(M1, { story_sources: false, story_connector: true }));
  await p.run('storiesLoadSources()');
  assert.ok(p.doc.querySelector('.sty-src-card [data-act="src-grant"]'));
  assert.deepEqual(Array.from(p.doc.querySelectorAll('.sty-src-row[data-id]'), (r) => r.getAttribute('data-id')), ['held-a']);
  assert.equal(p.cmds('story_sources_refresh').length, 0, 'nothing is read while off');
  assert.equal(p.cmds('story_sources_withdraw').length, 1, 'a withdrawn consent forgets the notes kept here');
});

test('a switch-off whose local deletion fails keeps the list and shows the native error', async () => {
  const p = await inboxPage({
    notes: [note('a')],
    handlers: { story_sources_withdraw: () => Promise.reject('Couldn’t delete your notes on this Mac.') },
    routes: { ['DELETE ' + API + '/consent']: () => [200, { ...CONSENT, ready: false }] },
  });
  await openInbox(p);
  await p.run('storiesSourcesConsent("DELETE")');
  assert.equal(p.run('storiesSrc().notice'), 'Couldn’t delete your notes on this Mac.');
  assert.equal(p.run('storiesSrc().snap.notes.length'), 1);
});

test('sign-out resets the page state and tells the native side with a newer generation', async () => {
  const p = await inboxPage({ notes: [note('a')] });
  await openInbox(p);
  p.run('storiesInbox().selected.add("a")');
  p.run('storiesSourcesSignOut()');
  assert.equal(p.run('storiesSrc().owner'), null);
  assert.equal(p.run('storiesInbox().selected.size'), 0);
  const inGen = p.cmds('story_sources_sign_in').at(-1).args.generation;
  assert.ok(p.cmds('story_sources_sign_out').at(-1).args.generation > inGen);
});

test('the restored notes file is announced once, and a failed acknowledgement does not repeat it', async () => {
  const p = await inboxPage({ notes: [note('a')], handlers: { story_sources_ack_restored: () => Promise.reject('x') } });
  p.setSnap(snapshot([note('a')], { restored: true }));
  await openInbox(p);
  await settle(20);
  assert.equal(p.run('storiesSrc().notice'), 'Your notes file was damaged; we restored the last good copy.');
  p.run('storiesSrc().notice = ""; storiesInboxRender()');
  await settle(20);
  assert.equal(p.run('storiesSrc().notice'), '');
  assert.equal(p.cmds('story_sources_ack_restored').length, 1);
});

test('an answer for a withdrawn consent is asked for only with an owner, and renewal keeps the notes', async () => {
  const p = await inboxPage({
    notes: [note('a')],
    routes: { ['GET ' + API + '/consent']: () => [200, { ...CONSENT, ready: false, needs_renewal: true, renewal_copy: 'We changed the wording.' }] },
    handlers: { story_sources_withdraw: () => snapshot([]) },
  });
  p.run("currentView = 'stories'");
  await p.win.storiesSyncSources(me(M1, { story_sources: false }));
  await p.run('storiesLoadSources()');
  assert.equal(p.cmds('story_sources_withdraw').length, 0);
  const card = p.doc.querySelector('.sty-src-card').textContent;
  assert.match(card, /We changed the wording\./);
  assert.match(card, /Your 1 note stays on this Mac until you decide\./);
});

test('a late consent or word list answer for the previous token is dropped', async () => {
  const terms = deferred();
  const p = await inboxPage({ notes: [note('a')], routes: { ['GET ' + API + '/redaction-terms']: terms } });
  p.run("currentView = 'stories'");
  const signing = p.win.storiesSyncSources(me(M1));
  await settle(20);
  p.run("tokenCache = 'tok-b'");
  terms.answer(200, { terms: [] });
  await signing;
  assert.equal(p.cmds('story_sources_set_terms').length, 0);
});

test('a held seed’s id is one path segment; an id URL parsing would fold away is never sent', async () => {
  const p = await inboxPage();
  const cases = [
    ['held-a/b?c#d', '/signals/a%2Fb%3Fc%23d/dismiss'],
    ['held-..', null],
    ['held-.', null],
    ['held-', null],
  ];
  for (const [id, path] of cases) assert.equal(p.run(`storiesSignalPath(${JSON.stringify(id)}, 'dismiss')`), path, id);
  await p.run('storiesHeldAct("held-..", "delete")');
  assert.equal(p.fetch.requests.filter((r) => r.path.includes('/signals/')).length, 0);
});

test('sign-in numbers start from the clock at page load, so a reloaded page outnumbers the one before', async () => {
  const before = Date.now();
  const first = await inboxPage({ notes: [note('a')] });
  await openInbox(first);
  first.run('storiesSourcesSignOut()');
  const last = first.cmds('story_sources_sign_out').at(-1).args.generation;
  assert.ok(first.cmds('story_sources_sign_in')[0].args.generation > before);
  const reloaded = await inboxPage({ notes: [note('a')] });
  await openInbox(reloaded, me(M2));
  assert.ok(reloaded.cmds('story_sources_sign_in')[0].args.generation > last, 'the native side takes the reloaded page’s sign-in');
});

test('only a consent record that says so withdraws the notes kept here', async () => {
  const cases = [
    ['switched off on the web', { ...CONSENT, ready: false, desktop_source_enabled: false }, 1],
    ['agreement taken back', { ...CONSENT, ready: false, granted: false }, 1],
    ['off but due for renewal', { ...CONSENT, ready: false, granted: false, needs_renewal: true }, 0],
    ['an empty body', undefined, 0],
    ['a body that is no record', 'ok', 0],
    ['an empty record', {}, 0],
    ['a record silent on both', { ready: false }, 0],
    ['fields that are not false', { ready: false, desktop_source_enabled: null, granted: 'no' }, 0],
  ];
  for (const [name, body, withdrawn] of cases) {
    const p = await inboxPage({
      notes: [note('a')],
      routes: { ['GET ' + API + '/consent']: () => [200, body] },
      handlers: { story_sources_withdraw: () => snapshot([]) },
    });
    p.run("currentView = 'stories'");
    await p.win.storiesSyncSources(me(M1, { story_sources: false }));
    await settle();
    assert.equal(p.cmds('story_sources_withdraw').length, withdrawn, name);
    if (withdrawn) assert.deepEqual(Object.keys(p.cmds('story_sources_withdraw')[0].args).sort(), ['memberId', 'tenantId'], name);
  }
});

test('every review command carries the owner’s ids', async () => {
  const p = await inboxPage({
    notes: [note('a'), note('b'), note('c', { seen: false })],
    handlers: {
      story_sources_edit: () => snapshot([note('a'), note('b')]),
      story_sources_save_seed: () => snapshot([note('a'), note('b')]),
      story_sources_delete_now: () => snapshot([note('a')]),
    },
  });
  await openInbox(p);
  const form = p.doc.createElement('form');
  form.setAttribute('data-src-edit', 'a');
  form.innerHTML = '<input name="title" value="T"><textarea name="text">x</textarea><input name="whatHappened" value="w"><input name="whyItMattered" value="y">';
  p.doc.body.appendChild(form);
  p.win.__form = form;
  await p.run('storiesSaveEdit(window.__form)');
  await p.run('storiesSaveSeed(window.__form)');
  await p.run('storiesMarkRead(storiesNoteById("b"), "h-b")');
  await p.run('storiesSourcesSkip(["b"])');
  await p.run('storiesSourcesUnskip(["b"])');
  p.run('storiesMarkSeen(["c"])');
  await settle(200);
  await p.run('storiesSourcesDeleteNow("b")');
  for (const cmd of ['edit', 'save_seed', 'mark_read', 'skip', 'unskip', 'delete_now', 'mark_seen']) {
    const sent = p.cmds('story_sources_' + cmd);
    assert.ok(sent.length, cmd + ' was sent');
    for (const c of sent) assert.deepEqual([c.args.tenantId, c.args.memberId], [T1, M1], cmd);
  }
});

test('a member switch drops the last member’s queued seen marks before the store moves', async () => {
  const signIn = held();
  const p = await inboxPage({ notes: [note('a', { seen: false })], clock: Date.parse('2026-12-17T10:00:00Z') });
  await openInbox(p);
  p.run('storiesMarkSeen(["a"])');
  p.setSnap(snapshot([note('z')]));
  p.win.__bridgeOverride = signIn;
  const gen = p.run('storiesSourcesGeneration');
  const switching = p.run(`(() => { const real = invoke; invoke = (c, a) => (c === 'story_sources_sign_in' && a.memberId === ${JSON.stringify(M2)} ? window.__bridgeOverride() : real(c, a)); return storiesSyncSources(me2); })()`.replace('me2', JSON.stringify(me(M2))));
  await p.clock.advance(500);
  signIn.answer(snapshot([note('z')]));
  await switching;
  await p.clock.advance(500);
  assert.ok(p.run('storiesSourcesGeneration') > gen);
  assert.equal(p.cmds('story_sources_mark_seen').length, 0, 'nothing of member A is marked after the switch began');
  assert.deepEqual(p.run('storiesMacNotes().map(n => n.id)'), ['z']);
});

test('muting says muted_done; a switch-off with no owner here still empties the list and says so', async () => {
  const p = await inboxPage({
    notes: [note('a')],
    routes: {
      ['POST ' + API + '/weekly/mute']: () => [200, { muted_until: '2027-01-14T00:00:00Z' }],
      ['DELETE ' + API + '/consent']: () => [200, { ...CONSENT, ready: false }],
    },
  });
  await openInbox(p);
  await p.run('storiesWeeklyMute(true)');
  assert.equal(p.run('storiesSrc().notice'), 'Muted for 4 weeks, on your Mac and in Slack.');
  p.run('storiesSrc().owner = null');
  await p.run('storiesSourcesConsent("DELETE")');
  assert.equal(p.run('storiesSrc().snap.notes.length'), 0);
  assert.equal(p.run('storiesSrc().snap.badge'), 0);
  assert.equal(p.run('storiesSrc().notice'), 'Notes from this Mac are off. Anything not sent was deleted.');
});
