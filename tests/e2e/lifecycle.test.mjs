// Start-up, second launches and the ways the program ends.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { launchApp, sleep, waitFor } from './lib/app.mjs';

const WATCHDOG_LINE = "[quit] frontend didn't finish saving in time \u2014 quitting anyway";

function captureLog(app) {
  try { return fs.readFileSync(path.join(app.dirs.state, 'tolm', 'capture.log'), 'utf8'); } catch { return ''; }
}

async function withApp(name, body, opts = {}) {
  const app = await launchApp({ name, ...opts });
  try { await body(app); } finally { await app.close(); }
}

describe('second launch', () => {
  it('hands a sign-in link to the running instance and shows its window', () => withApp('second', async (app) => {
    await app.recordEvents('deep-link://new-url');
    await app.execAsync('const done = arguments[arguments.length - 1]; window.__TOLM__.window.hide().then(done, done);');
    await waitFor(() => app.exec('return document.visibilityState === "hidden";'), { what: 'the window to hide' });

    const link = 'tolm-desktop://auth?code=abc%2B1&state=n0nce';
    const second = await app.secondLaunch([link]);
    assert.equal(second.code, 0, second.out);

    await waitFor(async () => (await app.events('deep-link://new-url')).length > 0, { what: 'the opened link' });
    assert.deepEqual(await app.events('deep-link://new-url'), [[link]]);
    await waitFor(() => app.exec('return document.visibilityState === "visible";'), { what: 'the window to show' });
    assert.ok(app.running());

    // A second launch without a link only brings the window forward.
    const plain = await app.secondLaunch([]);
    assert.equal(plain.code, 0, plain.out);
    await sleep(300);
    assert.equal((await app.events('deep-link://new-url')).length, 1);
  }));

  it('registers the tolm-desktop scheme with the desktop', () => withApp('scheme', async (app) => {
    const entry = path.join(app.dirs.data, 'applications', 'tolm-desktop-handler.desktop');
    const text = await waitFor(() => fs.existsSync(entry) && fs.readFileSync(entry, 'utf8'), { what: entry });
    assert.match(text, /^MimeType=x-scheme-handler\/tolm-desktop;$/m);
    assert.match(text, /^Exec=".*tolm-desktop" %u$/m);
    const web = path.join(app.dirs.data, 'app.tolm.desktop', 'webkit');
    assert.equal(fs.statSync(web).mode & 0o777, 0o700);
  }));
});

describe('exit statuses', () => {
  it('SIGTERM with nothing busy ends with status 0', () => withApp('sigterm', async (app) => {
    process.kill(app.pid(), 'SIGTERM');
    assert.equal(await app.waitExit(), 0);
  }));

  it('quit_app ends with status 0, also while a capture is busy', () => withApp('quitapp', async (app) => {
    assert.deepEqual(await app.invoke('e2e_set_capture_unsaved', { unsaved: true }), { ok: null });
    await app.invoke('quit_app');
    assert.equal(await app.waitExit(), 0);
  }));

  it('a quit while a capture is busy waits for the page, which then quits', () => withApp('quitwait', async (app) => {
    await app.recordEvents('quit-requested');
    await app.invoke('e2e_set_capture_unsaved', { unsaved: true });
    process.kill(app.pid(), 'SIGTERM');
    await waitFor(async () => (await app.events('quit-requested')).length === 1, { what: 'quit-requested' });
    // A second request while one waits asks the page again.
    process.kill(app.pid(), 'SIGTERM');
    await waitFor(async () => (await app.events('quit-requested')).length === 2, { what: 'the second quit-requested' });
    assert.ok(app.running(), 'the program must wait for the page');
    await app.invoke('quit_app');
    assert.equal(await app.waitExit(), 0);
    assert.ok(!captureLog(app).includes(WATCHDOG_LINE));
  }));

  it('a cancelled quit keeps the program up past the watchdog', () => withApp('quitcancel', async (app) => {
    await app.invoke('e2e_set_capture_unsaved', { unsaved: true });
    process.kill(app.pid(), 'SIGTERM');
    await sleep(500);
    assert.deepEqual(await app.invoke('cancel_quit'), { ok: null });
    await sleep(12500);
    assert.ok(app.running(), 'a cancelled quit must not end the program');
    assert.ok(!captureLog(app).includes(WATCHDOG_LINE));
  }));

  it('a silent page is overruled by the 12 s watchdog', () => withApp('watchdog', async (app) => {
    await app.invoke('e2e_set_capture_unsaved', { unsaved: true });
    const asked = Date.now();
    process.kill(app.pid(), 'SIGTERM');
    await sleep(10000);
    assert.ok(app.running(), 'the program must wait for the page first');
    assert.equal(await app.waitExit({ timeout: 10000 }), 0);
    const waited = Date.now() - asked;
    assert.ok(waited >= 11500 && waited < 17000, `exited after ${waited} ms`);
    assert.match(captureLog(app), /^\[\d+\] \[quit\] frontend didn't finish saving in time \u2014 quitting anyway$/m);
    assert.ok(app.log().includes(WATCHDOG_LINE));
  }));
});
