// The ways the program ends and the quit protocol.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { WATCHDOG_LINE, captureLog, launchApp, sleep, waitFor, withApp } from './lib/app.mjs';

// The native capture is only flagged busy here, so the page's own answer to
// a quit (save, then quit) would end the program at once: these tests play a
// page that has not answered yet.
const silencePage = (app) => app.exec('window.handleQuitRequested = function () {};');

describe('exit statuses', () => {
  it('SIGTERM with nothing busy ends with status 0', () => withApp('sigterm', async (app) => {
    process.kill(app.pid(), 'SIGTERM');
    assert.equal(await app.waitExit(), 0);
  }));

  it('quit_app ends with status 0, also while a capture is busy', () => withApp('quitapp', async (app) => {
    assert.deepEqual(await app.invoke('e2e_set_capture_unsaved', { unsaved: true }), { ok: null });
    await app.fire('quit_app');
    assert.equal(await app.waitExit(), 0);
  }));

  it('a quit while a capture is busy waits for the page, which then quits', () => withApp('quitwait', async (app) => {
    await silencePage(app);
    await app.recordEvents('quit-requested');
    await app.invoke('e2e_set_capture_unsaved', { unsaved: true });
    process.kill(app.pid(), 'SIGTERM');
    await waitFor(async () => (await app.events('quit-requested')).length === 1, { what: 'quit-requested' });
    // A second request while one waits asks the page again.
    process.kill(app.pid(), 'SIGTERM');
    await waitFor(async () => (await app.events('quit-requested')).length === 2, { what: 'the second quit-requested' });
    assert.ok(app.running(), 'the program must wait for the page');
    await app.fire('quit_app');
    assert.equal(await app.waitExit(), 0);
    assert.ok(!captureLog(app).includes(WATCHDOG_LINE));
  }));

});
