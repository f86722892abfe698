import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, page } from './harness.mjs';

async function agendaPage() {
  const ok = () => null;
  const bridge = fakeBridge({ set_tray_agenda: ok, set_meeting_reminders: ok, set_tray_title: ok, clear_record_ask: ok, set_recorder_indicator: ok, ask_about_call_in_progress: ok });
  const loaded = await loadPage({ bridge, storage: { 'tolm.token': 'tok' } });
  page(loaded.win, "tokenCache = 'tok'");
  return loaded;
}

const seen = (win) => JSON.parse(page(win, 'JSON.stringify([...callSwitchSeen])'));
const meeting = (i, extra = {}) => ({ id: 'm' + i, title: 'M' + i, starts_at: '2026-07-30T10:00:00Z', ends_at: '2026-07-30T10:30:00Z', conference_url: 'https://zoom.us/j/' + i, ...extra });

test('every agenda push is remembered: re-listing makes a meeting newest and only the 200 newest stay', async () => {
  const { win } = await agendaPage();
  page(win, `pushTrayAgenda(${JSON.stringify(Array.from({ length: 150 }, (_, i) => meeting(i)))})`);
  // m0 listed again with new times moves to the newest end and is kept.
  page(win, `pushTrayAgenda(${JSON.stringify([meeting(0, { ends_at: '2026-07-30T11:00:00Z' }), ...Array.from({ length: 60 }, (_, i) => meeting(150 + i))])})`);
  const list = seen(win);
  assert.equal(list.length, 200);
  const ids = list.map(([id]) => id);
  assert.deepEqual(ids.slice(0, 2), ['m11', 'm12'], 'm1..m10 went first');
  assert.equal(ids.indexOf('m0'), 139, 'after the first listing’s survivors, before the rest of its own push');
  assert.deepEqual(list[139][1], { starts_at: '2026-07-30T10:00:00Z', ends_at: '2026-07-30T11:00:00Z', conference_url: 'https://zoom.us/j/0' });
  // A meeting the agenda dropped (it ended) keeps its times.
  page(win, 'pushTrayAgenda([])');
  assert.equal(seen(win).length, 200);
  // Rows without an id are skipped; missing times are kept as null.
  page(win, `pushTrayAgenda(${JSON.stringify([{ title: 'no id' }, { id: 7 }])})`);
  assert.deepEqual(seen(win).at(-1), ['7', { starts_at: null, ends_at: null, conference_url: null }]);
});

test('a member change forgets the remembered times', async () => {
  const { win } = await agendaPage();
  page(win, `pushTrayAgenda(${JSON.stringify([meeting(1), meeting(2)])})`);
  assert.equal(seen(win).length, 2);
  page(win, 'releaseMemberSession()');
  assert.deepEqual(seen(win), []);
});
