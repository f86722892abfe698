import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, page, settle, texts, toasts, V1 } from './views-kit.mjs';

const hub = (extra = {}) => ({
  title: 'Weekly sync', cadence_label: 'Weekly', people: [{ name: 'Bea', is_organizer: true }, { name: 'Cy', is_external: true }],
  next: { id: 'n1', starts_at: '2030-01-02T10:00:00Z', conference_url: 'https://acme.zoom.us/j/1' },
  open_items: [{ id: 'x1', body: 'Send notes', meeting_id: 'm1', meeting_title: 'Sync 3', due_at: '2026-05-01T00:00:00Z', overdue: true }],
  decisions: [{ meeting_id: 'm1', title: 'Sync 3', starts_at: '2026-05-01T10:00:00Z', decisions: ['<b>Ship</b> it'] }],
  occurrences: { data: [{ id: 'n1', status: 'scheduled', starts_at: '2030-01-02T10:00:00Z' }, { id: 'o2', status: 'scheduled', starts_at: '2030-01-09T10:00:00Z' }, { id: 'o3', status: 'live', has_summary: true, starts_at: '2026-01-01T10:00:00Z' }], page: 1, last_page: 3, total: 25 },
  ...extra,
});

test('the hub reads its page in the member’s time zone and tags occurrences', async () => {
  const { win, doc, fetch } = await viewsPage({ routes: { ['GET ' + V1 + 'series/s%2F1']: () => [200, hub()] } });
  await page(win, "openSeriesHub('s/1')");
  assert.match(fetch.requests[0].path, /^\/api\/desktop\/v1\/series\/s%2F1\?page=1&timezone=/);
  assert.deepEqual(texts(doc, '.sh-occ .row-right'), ['Next', 'Upcoming', 'Live']);
  assert.equal(doc.querySelector('[data-sh-page="0"]').disabled, true, 'Newer is disabled on page 1 of 3');
  assert.equal(doc.querySelector('.sh-dec li').textContent, '<b>Ship</b> it');
});

test('a removed series is read only; a failed tick keeps the item and says so', async () => {
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'series/s1']: () => [200, hub({ is_removed: true })], ['PATCH ' + V1 + 'action-items/x1']: () => [500, {}] } });
  await page(win, "openSeriesHub('s1')");
  assert.ok(doc.querySelector('.series-hub, #series-hub').textContent.includes('This series was removed, so it’s read only.'));
  assert.equal(doc.querySelector('.sh-tick').disabled, true);
  page(win, 'seriesHubData.is_removed = false; paintSeriesHub()');
  await page(win, "tickSeriesItem('x1', document.querySelector('.sh-tick'))");
  assert.deepEqual(toasts(doc), ['Couldn’t tick that off just now. Try again in a moment.']);
  assert.equal(doc.querySelectorAll('.sh-item').length, 1);
});

test('the hub’s failure lines, and Back returns where the member came from', async () => {
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'series/gone']: () => [404, {}], ['GET ' + V1 + 'series/off']: () => new Error('offline') } });
  page(win, "switchView('actions')");
  await page(win, "openSeriesHub('gone')");
  assert.equal(doc.querySelector('#series-hub .detail-shell-line').textContent, 'This series isn’t available to you.');
  await page(win, "openSeriesHub('off')");
  assert.equal(doc.querySelector('#series-hub .detail-shell-line').textContent, 'Offline. Reconnect to open this series.');
  doc.querySelector('.series-back').click();
  assert.equal(page(win, 'currentView'), 'actions');
});
