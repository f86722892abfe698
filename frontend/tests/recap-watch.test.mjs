import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, fakeClock, deferred, page, settle, toasts, V1 } from './views-kit.mjs';

const T0 = Date.UTC(2026, 4, 14, 9, 0);

// A meeting page whose record answers through `answer(n)` (n = the read's
// number, 0 being the open), with the clock under the test's hand.
async function watching(answer, extra = {}) {
  const reads = [];
  const routes = {
    ['GET ' + V1 + 'meetings/m']: () => {
      reads.push(clock.now);
      return answer(reads.length - 1);
    },
    ['GET ' + V1 + 'meetings/m/share']: () => [200, { active: false }],
    ['GET ' + V1 + 'meetings/m/prep']: () => [200, { ready: false }],
    ...extra,
  };
  const p = await viewsPage({ routes });
  const clock = fakeClock(p.win, T0);
  await page(p.win, "openCapture('m')");
  return { ...p, clock, reads };
}

const running = { id: 'm', title: 'M', summary_status: 'running' };

test('a running recap is checked 3 s after opening, then 3, 4, 5, 8 and 10 s apart, and lands with its toast', async () => {
  const { win, doc, clock, reads } = await watching((n) => (n < 7 ? [200, running] : [200, { ...running, summary_status: 'done', summary: 'All done.' }]));
  page(win, "selectDetailTab('transcript')");
  await clock.advance(44 * 1000);
  const gaps = reads.slice(1).map((t, i) => (t - reads[i]) / 1000);
  assert.deepEqual(gaps, [3, 3, 4, 5, 8, 10, 10]);
  assert.deepEqual(toasts(doc), ['Your notes are ready.']);
  assert.equal(page(win, 'summaryWatch'), null);
  assert.equal(page(win, 'currentDetailTab()'), 'transcript', 'the tab stays');
  assert.equal(doc.querySelector('#sum-body .sum-tldr').textContent, 'All done.');
});

test('a hung check is dropped at 20 s and the rhythm goes on', async () => {
  let hang = true;
  const { clock, reads } = await watching((n) => (n === 1 && hang ? new Promise(() => {}) : [200, running]));
  await clock.advance(3000);
  assert.equal(reads.length, 2);
  await clock.advance(19 * 1000);
  assert.equal(reads.length, 2, 'still waiting on the hung check');
  await clock.advance(1000 + 3000);
  assert.equal(reads.length, 3, 'abandoned at 20 s, then the next check');
  hang = false;
});

test('after six minutes once a minute; past 25 minutes an answer stops it, and unanswered checks stop after eleven', async () => {
  let offline = false;
  const { win, clock, reads } = await watching(() => (offline ? new Error('offline') : [200, running]));
  await clock.advance(8.5 * 60 * 1000);
  const late = reads.slice(-3);
  assert.deepEqual([late[1] - late[0], late[2] - late[1]], [60000, 60000]);
  offline = true;
  // Past the 25-minute window: eleven unanswered checks a minute apart, then nothing.
  await clock.advance(47 * 60 * 1000);
  const past = reads.filter((t) => t > T0 + 25 * 60 * 1000);
  assert.equal(past.length, 11);
  assert.ok(past.slice(1).every((t, i) => t - past[i] === 60000));
  assert.equal(page(win, 'summaryWatch'), null);
  const settled = reads.length;
  await clock.advance(10 * 60 * 1000);
  assert.equal(reads.length, settled);
  // Back at the window with the status still running: a fresh watch.
  offline = false;
  page(win, 'resumeSummaryWatch()');
  await clock.advance(3000);
  assert.equal(reads.length, settled + 1);
});

test('a check that runs late after sleep asks before giving up', async () => {
  let state = 'running';
  const { win, doc, clock, reads } = await watching(() => [200, { ...running, summary_status: state, summary: state === 'done' ? 'Landed.' : null }]);
  await clock.advance(3000);
  const n = reads.length;
  // The computer sleeps for hours; the recap finished meanwhile.
  state = 'done';
  clock.now += 5 * 3600 * 1000;
  await clock.advance(10 * 1000);
  assert.equal(reads.length, n + 1);
  assert.equal(doc.querySelector('#sum-body .sum-tldr').textContent, 'Landed.');
  assert.equal(page(win, 'summaryWatch'), null);
});

test('the slow watch checks once a minute for twelve hours and turns usual when the catch-up ends', async () => {
  let state = 'catching_up';
  const { win, clock, reads } = await watching(() => [200, { ...running, summary_status: state }]);
  await clock.advance(59 * 1000);
  assert.equal(reads.length, 1);
  await clock.advance(1000);
  assert.equal(reads.length, 2);
  state = 'running';
  await clock.advance(60 * 1000);
  assert.equal(page(win, 'summaryWatch.slow'), false);
  const n = reads.length;
  await clock.advance(3000);
  assert.equal(reads.length, n + 1, 'a usual watch with a fresh window');
  // Twelve hours of catching up, answered, then the slow watch gives up.
  const s = await watching(() => [200, { ...running, summary_status: 'catching_up' }]);
  await s.clock.advance(12 * 3600 * 1000 + 2 * 60 * 1000);
  assert.equal(page(s.win, 'summaryWatch'), null);
  assert.ok(s.reads.length >= 720 && s.reads.length <= 723, String(s.reads.length));
});

test('leaving the meeting stops the watch; the answer for another member paints nothing', async () => {
  const { win, clock, reads } = await watching(() => [200, running]);
  page(win, "switchView('meetings')");
  await clock.advance(10 * 1000);
  assert.equal(reads.length, 1);
  assert.equal(page(win, 'summaryWatch'), null);
  const b = await watching((n) => (n ? [200, { ...running, summary_status: 'done', summary: 'A’s notes' }] : [200, running]));
  page(b.win, "releaseMemberSession(); tokenCache = 'tok-b'");
  await b.clock.advance(5000);
  assert.equal(page(b.win, 'summaryWatch'), null);
  assert.ok(!b.doc.getElementById('capture-detail').textContent.includes('A’s notes'));
});

test('Try again: 202 and 409 start a watch; 429, 403, 412 and offline say why', async () => {
  const cases = [
    [202, null],
    [409, null],
    [429, 'tolm has retried this recap a few times already — give it a few minutes.'],
    [403, 'Only the organizer or the meeting owner can approve this recording.'],
    [412, 'This recording just changed. Have another look before you approve it.'],
    [0, 'Couldn’t start the recap — check your connection and try again.'],
  ];
  for (const [status, words] of cases) {
    const failed = { id: 'm', title: 'M', summary_status: 'failed' };
    const { win, doc } = await watching(() => [200, failed], { ['POST ' + V1 + 'meetings/m/summary']: () => (status ? [status, {}] : new Error('offline')) });
    const btn = doc.querySelector('.js-retry-summary');
    assert.ok(btn, 'the failed recap offers Try again');
    await page(win, "retrySummary('m', document.querySelector('.js-retry-summary'))");
    await settle(5);
    if (words) {
      assert.equal(toasts(doc)[0], words, String(status));
    } else {
      assert.equal(doc.querySelector('#sum-body .rw-title').textContent, 'Writing your notes…', String(status));
      assert.equal(page(win, "summaryWatch && summaryWatch.id"), 'm');
    }
  }
});

test('a recap action answered after the member opened another meeting leaves that meeting and its watch alone', async () => {
  const cases = [
    { name: 'Try again, started', route: 'POST ' + V1 + 'meetings/m/summary', run: "retrySummary('m', null)", answer: 202 },
    { name: 'Try again, recording changed', route: 'POST ' + V1 + 'meetings/m/summary', run: "retrySummary('m', null)", answer: 412 },
    { name: 'Not this meeting', route: 'POST ' + V1 + 'meetings/m/recording/reject', run: "rejectRecording('m', {})", confirm: true, answer: 201 },
    { name: 'Not this meeting, recording changed', route: 'POST ' + V1 + 'meetings/m/recording/reject', run: "rejectRecording('m', {})", confirm: true, answer: 412 },
    { name: 'Undo', route: 'POST ' + V1 + 'meetings/m/recording/rejections/r1/undo', run: "undoRecordingRejection('m', 'r1')", answer: 200 },
  ];
  for (const c of cases) {
    const held = deferred();
    const { win, doc } = await watching(() => [200, { id: 'm', title: 'M', summary_status: 'failed' }], {
      [c.route]: held,
      ['GET ' + V1 + 'meetings/n']: () => [200, { id: 'n', title: 'N', summary_status: 'running' }],
      ['GET ' + V1 + 'meetings/n/share']: () => [200, { active: false }],
      ['GET ' + V1 + 'meetings/n/prep']: () => [200, { ready: false }],
    });
    const done = page(win, c.run);
    if (c.confirm) doc.querySelector('.am-submit').click();
    await settle(5);
    await page(win, "openCapture('n')");
    assert.equal(page(win, 'summaryWatch && summaryWatch.id'), 'n', c.name + ': the other meeting is watched');
    held.answer(c.answer, {});
    await done;
    await settle(5);
    assert.equal(page(win, 'detailMeetingId'), 'n', c.name + ': still on the other meeting');
    assert.equal(page(win, 'summaryWatch && summaryWatch.id'), 'n', c.name + ': its watch kept');
  }
});

test('a recap that lands while a form is open paints the Summary pane alone and repaints once it closes', async () => {
  const done = { ...running, summary_status: 'done', summary: 'Finished.' };
  const { win, doc, clock, reads } = await watching((n) => (n ? [200, done] : [200, running]));
  const form = doc.createElement('form');
  form.className = 'speaker-name-form';
  doc.getElementById('dpane-transcript').appendChild(form);
  await clock.advance(3000);
  assert.equal(doc.querySelector('#sum-body .sum-tldr').textContent, 'Finished.');
  assert.ok(doc.querySelector('.speaker-name-form'), 'the form stays');
  assert.ok(page(win, 'pendingSummaryRepaint !== null'));
  const n = reads.length;
  form.remove();
  await settle(10);
  assert.equal(reads.length, n + 1, 'one read after the form closed');
  assert.equal(page(win, 'pendingSummaryRepaint'), null);
});
