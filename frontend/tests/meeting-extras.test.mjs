import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, deferred, page, settle, texts, V1 } from './views-kit.mjs';

const rec = (id, extra = {}) => ({ id, title: 'Meeting ' + id, captured_at: '2026-05-14T09:00:00Z', visibility: 'private', ...extra });

function meetingRoutes(r, extra = {}) {
  const m = 'GET ' + V1 + 'meetings/' + r.id;
  return {
    [m]: () => [200, r],
    [m + '/share']: () => [200, { active: false }],
    [m + '/prep']: () => [200, { ready: false }],
    ...extra,
  };
}

const modalTitle = (doc) => doc.querySelector('.am-title, [role="dialog"] h2')?.textContent || null;

test('the link suggestion asks and shares only when linking shares; otherwise it links at once', async () => {
  const variants = [
    { name: 'exact, recorded outside', s: { exact: true, recorded_outside: 'It was recorded on Tuesday.' }, button: 'Yes, share it into this meeting' },
    { name: 'exact', s: { exact: true }, button: 'Share with the people on this meeting' },
    { name: 'looks like', s: { starts_at: '2026-05-14T09:00:00Z' }, button: { true: 'Share into this meeting', false: 'Link to calendar event' } },
  ];
  for (const v of variants) {
    for (const shares of [true, false]) {
      const name = v.name + ', shares ' + shares;
      const r = rec('p1', { link_suggestion: { id: 'cal-9', title: 'Design review', shares, confirm: 'Ten people will read it.', ...v.s } });
      const { win, doc, fetch } = await viewsPage({
        routes: meetingRoutes(r, {
          ['POST ' + V1 + 'meetings/p1/link-event']: () => [200, { message: 'Done.', target_id: 'p1' }],
        }),
      });
      await page(win, "openCapture('p1')");
      await settle(3);
      const link = doc.querySelector('#capture-detail .js-ls-link');
      assert.equal(link.textContent, typeof v.button === 'string' ? v.button : v.button[shares], name + ': the button');
      link.click();
      await settle(3);
      const posts = () => fetch.requests.filter((q) => q.method === 'POST' && q.path.endsWith('/link-event'));
      if (shares) {
        assert.equal(modalTitle(doc), 'Share with the people on this meeting?', name + ': asks first');
        assert.ok(doc.body.textContent.includes('Ten people will read it.'), name + ': in the service’s words');
        assert.equal(posts().length, 0, name + ': nothing sent before the yes');
        doc.querySelector('.am-submit').click();
        await settle(5);
        assert.deepEqual(posts().map((q) => q.body), [{ target_meeting_id: 'cal-9', share: true }], name);
      } else {
        assert.equal(modalTitle(doc), null, name + ': no question');
        assert.deepEqual(posts().map((q) => q.body), [{ target_meeting_id: 'cal-9' }], name + ': linked, not shared');
      }
    }
  }
});

test('the energy tap shows the noted line, whether or not the answer repeats the options', async () => {
  const options = [{ value: 'drained', label: 'Drained' }, { value: 'same', label: 'Same' }, { value: 'energised', label: 'Energised' }];
  const answers = [
    { name: 'noted only', answer: [200, { energy: { noted: 'Noted: energised.' } }], want: 'Noted: energised.' },
    { name: 'noted with options', answer: [200, { energy: { noted: 'Noted: energised.', options } }], want: 'Noted: energised.' },
    { name: 'refused', answer: [422, { message: 'no' }], want: null },
    { name: 'no noted line', answer: [200, { energy: { options } }], want: null },
    { name: 'offline', answer: new Error('offline'), want: null },
  ];
  for (const c of answers) {
    const r = rec('e1', { energy: { options, noted: null } });
    const { win, doc } = await viewsPage({ routes: meetingRoutes(r, { ['POST ' + V1 + 'meetings/e1/energy']: () => c.answer }) });
    await page(win, "openCapture('e1')");
    await settle(3);
    assert.deepEqual(texts(doc, '#capture-detail .js-energy'), ['Drained', 'Same', 'Energised'], c.name);
    doc.querySelector('#capture-detail .js-energy[data-energy="energised"]').click();
    await settle(5);
    const tap = doc.querySelector('#capture-detail .energy-tap');
    assert.ok(tap, c.name + ': the group stays');
    if (c.want) {
      assert.equal(tap.querySelector('.status-line').textContent, c.want, c.name);
      assert.equal(tap.querySelectorAll('.js-energy').length, 0, c.name);
      assert.equal(tap.getAttribute('aria-label'), 'How this meeting left you');
    } else {
      const buttons = Array.from(tap.querySelectorAll('.js-energy'));
      assert.equal(buttons.length, 3, c.name + ': the buttons come back');
      assert.ok(buttons.every((b) => !b.disabled), c.name + ': enabled to try again');
    }
  }
});

test('an energy answer landing after another meeting opened paints nothing', async () => {
  const energy = deferred();
  const options = [{ value: 'same', label: 'Same' }];
  const a = rec('e1', { energy: { options } });
  const b = rec('e2');
  const { win, doc } = await viewsPage({ routes: { ...meetingRoutes(a), ...meetingRoutes(b), ['POST ' + V1 + 'meetings/e1/energy']: energy } });
  await page(win, "openCapture('e1')");
  await settle(3);
  doc.querySelector('#capture-detail .js-energy').click();
  await page(win, "openCapture('e2')");
  energy.answer(200, { energy: { noted: 'Noted.' } });
  await settle(5);
  assert.ok(!doc.body.textContent.includes('Noted.'));
});

test('an energy tap sends the option’s value as the service sent it', async () => {
  const cases = [
    { name: 'a number', value: 1 },
    { name: 'zero', value: 0 },
    { name: 'a word', value: 'drained' },
    { name: 'a numeric word stays a word', value: '2' },
  ];
  for (const c of cases) {
    const options = [{ value: 'x', label: 'Other' }, { value: c.value, label: 'Mine' }];
    const r = rec('e1', { energy: { options } });
    const { win, doc, fetch } = await viewsPage({ routes: meetingRoutes(r, { ['POST ' + V1 + 'meetings/e1/energy']: () => [200, { energy: { noted: 'Noted.' } }] }) });
    await page(win, "openCapture('e1')");
    await settle(3);
    Array.from(doc.querySelectorAll('#capture-detail .js-energy')).find((b) => b.textContent === 'Mine').click();
    await settle(5);
    assert.deepEqual(fetch.requests.filter((q) => q.method === 'POST').map((q) => q.body), [{ energy: c.value }], c.name);
  }
});

test('a link suggestion’s answer: no target gives the page back, a late one never moves the member', async () => {
  const suggestion = { link_suggestion: { id: 'cal-9', title: 'Design review', shares: false } };
  // Linked, with no meeting named: the page is read again and nothing stays locked.
  {
    const r = rec('p1', suggestion);
    let reads = 0;
    const { win, doc } = await viewsPage({
      routes: meetingRoutes(r, {
        ['GET ' + V1 + 'meetings/p1']: () => (++reads, [200, r]),
        ['POST ' + V1 + 'meetings/p1/link-event']: () => [200, { message: 'Linked.' }],
      }),
    });
    await page(win, "openCapture('p1')");
    await settle(3);
    doc.querySelector('#capture-detail .js-ls-link').click();
    await settle(8);
    assert.equal(reads, 2, 'the meeting was read again');
    const locked = Array.from(doc.querySelectorAll('#capture-detail .js-ls-link, #capture-detail .js-ls-dismiss')).filter((b) => b.disabled);
    assert.deepEqual(locked, [], 'no button left disabled');
  }
  // Answers that land after another meeting opened leave that meeting on screen.
  for (const which of ['link', 'dismiss']) {
    const held = deferred();
    const a = rec('p1', suggestion);
    const b = rec('p2');
    const { win, doc } = await viewsPage({
      routes: {
        ...meetingRoutes(a),
        ...meetingRoutes(b),
        ['GET ' + V1 + 'meetings/cal-9']: () => [200, rec('cal-9')],
        ['POST ' + V1 + 'meetings/p1/link-event']: held,
        ['DELETE ' + V1 + 'meetings/p1/link-event']: held,
      },
    });
    await page(win, "openCapture('p1')");
    await settle(3);
    doc.querySelector(which === 'link' ? '#capture-detail .js-ls-link' : '#capture-detail .js-ls-dismiss').click();
    await settle(2);
    await page(win, "openCapture('p2')");
    await settle(3);
    held.answer(200, { message: 'Linked.', target_id: 'cal-9' });
    await settle(8);
    assert.equal(page(win, 'detailMeetingId'), 'p2', which + ': the meeting the member opened stays');
  }
});
