// The platform wording layer rewords the pages' own copy, never what a
// member or the assistant wrote. Each view is drawn with a meeting, a person
// and texts that say "this Mac ⌘K", after the layer is installed (as in the
// program, where its observer sees every view as it is drawn), and every
// one of those words must still be there, in the text and in the labels.
import test from 'node:test';
import assert from 'node:assert/strict';
import { settle } from './harness.mjs';
import { viewsPage } from './views-kit.mjs';

const M = 'Demo on this Mac ⌘K';
const NOW = Date.UTC(2026, 2, 10, 15, 0);
const iso = (ms) => new Date(ms).toISOString();

// Occurrences of the member's words in a subtree's text and labels.
function count(root) {
  let n = root.textContent.split(M).length - 1;
  for (const el of root.querySelectorAll('*')) {
    for (const a of ['title', 'aria-label', 'placeholder']) {
      const v = el.getAttribute(a);
      if (v) n += v.split(M).length - 1;
    }
  }
  return n;
}

const person = { id: 'u2', name: M, email: 'ana@example.com' };
const meeting = {
  id: 7,
  title: M,
  kind: 'meeting',
  captured_at: iso(NOW - 3600e3),
  starts_at: iso(NOW - 600e3),
  ends_at: iso(NOW + 1800e3),
  has_summary: true,
  attendees: [person, { name: 'Bo' }],
};
const later = { ...meeting, id: 8, starts_at: iso(NOW + 86400e3 * 2), ends_at: iso(NOW + 86400e3 * 2 + 1800e3) };
const item = { id: 'a1', body: M, status: 'open', meeting_id: 7, meeting_title: M, meeting_readable: true, owner: person, due_at: iso(NOW + 86400e3) };

// [view, the page expression that draws it as HTML]
const VIEWS = [
  ['meetings list row', `timelineRowsHtml([${JSON.stringify(meeting)}], { when: 'datetime' })`],
  ['meetings list row, faces', `timelineRowsHtml([${JSON.stringify(meeting)}], { stack: true })`],
  ['home: up next', `heroHtml(${JSON.stringify({ ...meeting, starts_at: iso(NOW + 600e3), brief: { headline: M } })}, ${NOW})`],
  ['home: today and later', `todayHtml(${JSON.stringify([meeting, later])}, [], ${NOW})`],
  ['action items', `aiRowHtml(${JSON.stringify(item)}, ${NOW})`],
  ['meeting page head', `detailHeadHtml(${JSON.stringify(meeting)})`],
  ['series', `seriesHubHtml(${JSON.stringify({ title: M, cadence_label: 'Weekly', people: [person], occurrences: [] })})`],
  ['meeting goal', `meetingGoalHtml(${JSON.stringify({ label: 'Goal', none: 'None', goal_id: 1, options: [{ id: 1, title: M }] })})`],
  ['story: where it came from', `storiesIdeaHtml(${JSON.stringify({ can_leave_out: true, signals: [{ id: 1, label: 'Slack', title: M, text: M }] })})`],
  ['story: a draft sentence', `storiesSentenceHtml(${JSON.stringify({ parts: [{ type: 'lead', text: M }, { type: 'text', text: ' ' + M }, { type: 'gap', gap: 1, text: M }] })})`],
  ['stories board', `storiesRowHtml(${JSON.stringify({ id: 3, title: M, state: 'archived', bring_back: 'unarchive' })}, STORIES_ARCHIVED)`],
];

test('what members and the assistant wrote keeps its words in every view', async () => {
  const p = await viewsPage({ beforeScripts: (w) => (w.Date.now = () => NOW) });
  const { win, doc } = p;
  assert.equal(win.eval("TolmPlatformCopy.install('linux', document, { hotkey: true })"), true);
  // The layer is at work: the pages' own copy is reworded.
  const copy = doc.createElement('p');
  copy.textContent = 'Saved on this Mac';
  doc.body.appendChild(copy);
  await settle();
  assert.equal(copy.textContent, 'Saved on this computer');

  for (const [view, expr] of VIEWS) {
    const html = win.eval(expr);
    const tpl = doc.createElement('template');
    tpl.innerHTML = html;
    const want = count(tpl.content);
    assert.ok(want > 0, view + ' draws the member’s words');
    const host = doc.createElement('div');
    doc.body.appendChild(host);
    host.innerHTML = html;
    await settle();
    assert.equal(count(host), want, view + ': ' + host.innerHTML);
    host.remove();
  }
});

test('the home rail’s "Now" line keeps the meeting’s title and rewords nothing of it', async () => {
  const p = await viewsPage({ beforeScripts: (w) => (w.Date.now = () => NOW) });
  const { win, doc } = p;
  win.eval("TolmPlatformCopy.install('linux', document, { hotkey: true })");
  const host = doc.createElement('div');
  doc.body.appendChild(host);
  host.innerHTML = win.eval(`todayHtml(${JSON.stringify([meeting])}, [], ${NOW})`);
  await settle();
  assert.equal(host.querySelector('.rail-now .rail-text').textContent, 'Now · ' + M + ' is on');
});
