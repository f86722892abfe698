// A signed-in main page whose recording flow runs for real against a fake
// engine and a fake encrypted store: the engine's Stop and the store's
// writes can be held open by the test.
import { loadPage, fakeBridge, page, settle } from './harness.mjs';

export const V1 = '/api/desktop/v1/';

// A promise the test settles: `gate.wait()` in a handler, `gate.open(v)`.
export function gate() {
  let open;
  let fail;
  const p = new Promise((r, j) => ((open = r), (fail = j)));
  return { wait: () => p, open: (v) => open(v), fail: (e) => fail(e) };
}

export function take(lines, seconds = 30) {
  const jsonl = lines.map(([speaker, text, at]) => JSON.stringify({ speaker, text, at })).join('\n');
  return { transcript_jsonl: jsonl, speakers: [...new Set(lines.map((l) => l[0]))], duration_seconds: seconds };
}

// `engine.stop` answers stop_capture (a value or a promise); `store.works`
// and `store.hold` decide what store_capture does.
export async function recordingPage({ token = 'tok-a', member = 'm1', routes = {}, storage = {}, handlers = {} } = {}) {
  const rows = new Map();
  const store = { works: true, hold: null, rows };
  const engine = { stop: () => take([['them', 'heard', 1]]), starts: 0 };
  const bridge = fakeBridge({
    store_capture: async ({ uuid, payload }) => {
      if (store.hold) await store.hold(uuid);
      if (!store.works) return false;
      rows.set(uuid, payload);
      return true;
    },
    load_capture: ({ uuid }) => (rows.has(uuid) ? rows.get(uuid) : null),
    discard_capture: ({ uuid }) => (rows.delete(uuid), null),
    pending_captures: () => [...rows].map(([id, payload], i) => ({ id: 'r' + i, client_capture_uuid: id, created_at: i, payload })),
    mark_capture_uploaded: ({ uuid }) => (rows.delete(uuid), null),
    set_capture_unsaved: () => null,
    capture_needs_restart: () => false,
    start_capture: () => ((engine.starts += 1), null),
    stop_capture: () => engine.stop(),
    capture_log: () => null,
    set_recorder_indicator: () => null,
    set_tray_recording: () => null,
    notify_record_failed: () => null,
    notify_switch_failed: () => null,
    notify_recording_switched: () => null,
    ask_record_meeting: () => null,
    clear_record_ask: () => null,
    set_call_end_carry: () => null,
    set_tray_agenda: () => null,
    set_meeting_reminders: () => null,
    set_tray_title: () => null,
    ...handlers,
  });
  const loaded = await loadPage({
    bridge,
    storage: { 'tolm.permission_primed': '1', ...storage },
    routes: {
      ['POST ' + V1 + 'realtime/transcription-session']: () => [200, { value: 'sess', model: 'm', ws_url: 'wss://x', session_ttl_seconds: 600 }],
      ['POST ' + V1 + 'captures']: () => new Promise(() => {}),
      ['POST ' + V1 + 'telemetry']: () => [204],
      ...routes,
    },
  });
  if (token) page(loaded.win, `tokenCache = ${JSON.stringify(token)}; meMemberId = ${JSON.stringify(member)}`);
  return { ...loaded, bridge, store, engine };
}

// The composer as a stopped take leaves it: segments, a title and notes.
export function stoppedTake(win, { id = 'cap-1', title = 'Planning', notes = 'my notes', failed = false } = {}) {
  page(win, `openEditor('note', false); editorCaptureUuid = ${JSON.stringify(id)}; bindEditorCapture()`);
  win.document.getElementById('rec-title').value = title;
  win.document.getElementById('note-body').value = notes;
  page(win, `recordedSegments = [${JSON.stringify(take([['them', 'words', 2]]))}]; syncUnsavedCapture(true); lastNoteSaveFailed = ${failed}`);
}

export const queue = (win) => JSON.parse(win.localStorage.getItem('tolm.outbox') || '[]');
export const cmds = (bridge, cmd) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => JSON.parse(JSON.stringify(c.args || {})));
export const lastUnsaved = (bridge) => cmds(bridge, 'set_capture_unsaved').at(-1).unsaved;
export const toasts = (doc) => [...doc.querySelectorAll('#toasts .toast-text')].map((t) => t.textContent);

export async function waitFor(check, what, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await settle(5);
  }
}
