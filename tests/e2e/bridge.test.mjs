// The command bridge as a page sees it, in the real program.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchApp, sleep } from './lib/app.mjs';

describe('command bridge', () => {
  let app;
  before(async () => { app = await launchApp({ name: 'bridge' }); });
  after(async () => { await app?.close(); });

  it('answers app_platform with linux', async () => {
    assert.deepEqual(await app.invoke('app_platform'), { ok: 'linux' });
  });

  it('refuses unknown and wrongly cased names with the not-found text', async () => {
    for (const name of ['no_such_command', 'App_Platform', 'app_platform ']) {
      assert.deepEqual(await app.invoke(name), { error: `Command ${name} not found` });
    }
  });

  it('passes half a surrogate pair through as U+FFFD instead of refusing the call', async () => {
    // Text cut in UTF-16 units: the call goes through like any other.
    const answer = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      window.__TOLM__.invoke('set_window_theme', { theme: 'dark', note: 'ab\\ud83d' })
        .then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`);
    assert.deepEqual(answer, { ok: null });
  });

  it('refuses a deeply nested message with an argument error of its own', async () => {
    const answer = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      let deep = 1;
      for (let i = 0; i < 5000; i++) deep = [deep];
      window.__TOLM__.invoke('app_platform', { deep })
        .then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`);
    assert.deepEqual(answer, { error: 'invalid args: nested deeper than 128 levels' });
  });

  it('fails a missing camelCase argument naming the key and the command', async () => {
    for (const args of [{}, { Theme: 'dark' }, { theme: 7 }]) {
      const answer = await app.invoke('set_window_theme', args);
      assert.ok(answer.error, JSON.stringify(answer));
      assert.match(answer.error, /theme/);
      assert.match(answer.error, /set_window_theme/);
    }
    assert.deepEqual(await app.invoke('set_window_theme', { theme: 'dark', extra: 1 }), { ok: null });
  });

  it('keeps the page and other commands live while a slow async command runs', async () => {
    const result = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const started = performance.now();
      let ticks = 0;
      const timer = setInterval(() => { ticks++; }, 50);
      const slow = window.__TOLM__.invoke('e2e_sleep', { ms: 3000 });
      window.__TOLM__.invoke('app_platform').then((p) => {
        const fastMs = performance.now() - started;
        slow.then((v) => {
          clearInterval(timer);
          done({ fastMs, slowMs: performance.now() - started, ticks, p, v });
        });
      });`);
    assert.equal(result.p, 'linux');
    assert.equal(result.v, 3000);
    assert.ok(result.fastMs < 2000, `sync answer took ${result.fastMs} ms`);
    assert.ok(result.slowMs >= 2900, `slow answer after ${result.slowMs} ms`);
    assert.ok(result.ticks >= 15, `page timers ran ${result.ticks} times`);
  });

  it('answers the version and delivers page-to-page events', async () => {
    const got = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const off = window.__TOLM__.listen('e2e-ping', (e) => { off(); done(e.payload); });
      window.__TOLM__.version().then((v) => window.__TOLM__.emit('e2e-ping', { v, n: [1, 2] }));`);
    assert.deepEqual(got, { v: '1.46.0', n: [1, 2] });
  });

  it('delivers an event to a listener added in the same task as the call that sends it', async () => {
    // The page tells the native side which events it wants; a call made
    // right after listen() must not overtake that word.
    const got = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      const offA = window.__TOLM__.listen('e2e-same-task', (e) => seen.push(e.payload));
      window.__TOLM__.emit('e2e-same-task', 1);
      setTimeout(() => {
        const offB = window.__TOLM__.listen('e2e-later', (e) => { seen.push(e.payload); offA(); offB(); done(seen); });
        window.__TOLM__.emit('e2e-later', 2);
      }, 300);`);
    assert.deepEqual(got, [1, 2]);
  });

  it('delivers a burst of events to a page in the order they were sent, large and small alike', async () => {
    const got = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      const big = 'x'.repeat(200000);
      const off = window.__TOLM__.listen('e2e-burst', (e) => {
        seen.push(e.payload.n);
        if (e.payload.n % 2 === 0 && e.payload.text !== big) seen.push('damaged');
        if (seen.length >= 40) { off(); done(seen); }
      });
      for (let n = 0; n < 40; n++) window.__TOLM__.emit('e2e-burst', n % 2 === 0 ? { n, text: big } : { n });`);
    assert.deepEqual(got, Array.from({ length: 40 }, (_, n) => n));
  });

  it('serves pages with the policy and falls back to index.html', async () => {
    const r = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const s = document.createElement('style');
      s.textContent = 'body { color: rgb(1, 2, 3) }';
      document.head.appendChild(s);
      const color = getComputedStyle(document.body).color;
      s.remove();
      fetch('release-notes/0.0.0.md').then((res) => res.text()).then((text) =>
        done({ color, fallback: text.includes('<html') }), (e) => done({ color, err: String(e) }));`);
    assert.notEqual(r.color, 'rgb(1, 2, 3)', 'an inline style without the nonce must not apply');
    assert.equal(r.fallback, true, JSON.stringify(r));
  });

  it('refuses calls from a frame of another origin without running them', async () => {
    await app.exec(`const f = document.createElement('iframe');
      f.id = 'foreign'; f.setAttribute('sandbox', 'allow-scripts');
      f.srcdoc = '<p>other origin</p>'; document.body.appendChild(f);`);
    await sleep(300);
    const frame = await app.session.find('#foreign');
    await app.session.switchToFrame(frame);
    try {
      const r = await app.execAsync(`
        const done = arguments[arguments.length - 1];
        const out = { origin: String(location.origin) };
        try { out.parentBridge = typeof window.parent.__TOLM__; } catch (e) { out.parentBridge = 'blocked'; }
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolm;
        if (!h) { out.direct = 'no handler'; done(out); return; }
        h.postMessage({ kind: 'invoke', cmd: 'quit_app', args: {} })
          .then((v) => { out.direct = 'answered ' + v; done(out); }, (e) => { out.direct = 'rejected ' + e; done(out); });`);
      assert.notEqual(r.parentBridge, 'object', JSON.stringify(r));
      assert.match(r.direct, /accepted only from the program's own pages/, JSON.stringify(r));
    } finally {
      await app.session.switchToFrame(null);
    }
    await sleep(500);
    assert.ok(app.running(), 'the refused quit_app must not have run');
    assert.deepEqual(await app.invoke('app_platform'), { ok: 'linux' });
  });
});
