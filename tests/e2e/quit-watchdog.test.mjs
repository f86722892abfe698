// The quit protocol's 12 s watchdog.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { WATCHDOG_LINE, captureLog, launchApp, sleep, waitFor, withApp } from './lib/app.mjs';

// The native capture is only flagged busy here, so the page's own answer to
// a quit (save, then quit) would end the program at once: these tests play a
// page that has not answered yet.
const silencePage = (app) => app.exec('window.handleQuitRequested = function () {};');

describe('quit watchdog', () => {
  it('a cancelled quit keeps the program up past the watchdog', () => withApp('quitcancel', async (app) => {
    await silencePage(app);
    await app.invoke('e2e_set_capture_unsaved', { unsaved: true });
    process.kill(app.pid(), 'SIGTERM');
    await sleep(500);
    assert.deepEqual(await app.invoke('cancel_quit'), { ok: null });
    await sleep(12500);
    assert.ok(app.running(), 'a cancelled quit must not end the program');
    assert.ok(!captureLog(app).includes(WATCHDOG_LINE));
  }));

  it('a silent page is overruled by the 12 s watchdog', () => withApp('watchdog', async (app) => {
    await silencePage(app);
    await app.invoke('e2e_set_capture_unsaved', { unsaved: true });
    const asked = Date.now();
    process.kill(app.pid(), 'SIGTERM');
    await sleep(10000);
    assert.ok(app.running(), 'the program must wait for the page first');
    assert.equal(await app.waitExit({ timeout: 10000 }), 0);
    const waited = Date.now() - asked;
    assert.ok(waited >= 11500 && waited < 20000, `exited after ${waited} ms`);
    assert.match(captureLog(app), /^\[\d+\] \[quit\] frontend didn't finish saving in time \u2014 quitting anyway$/m);
    assert.ok(app.log().includes(WATCHDOG_LINE));
  }));
});
