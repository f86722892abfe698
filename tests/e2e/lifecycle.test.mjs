// Start-up and second launches.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { WATCHDOG_LINE, captureLog, launchApp, privateDisplay, sleep, waitFor, withApp } from './lib/app.mjs';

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


describe('page storage', () => {
  it('keeps local storage across a quit and a restart', async () => {
    const first = await launchApp({ name: 'storage' });
    let dirs;
    try {
      dirs = first.dirs;
      await first.exec("localStorage.setItem('tolm.e2e', 'kept ' + arguments[0]); return true;", ['\u00e9']);
      await first.fire('quit_app');
      assert.equal(await first.waitExit(), 0);
    } finally {
      await first.close();
    }
    const again = await launchApp({ name: 'storage', dirs });
    try {
      assert.equal(await again.exec("return localStorage.getItem('tolm.e2e');"), 'kept \u00e9');
    } finally {
      await again.close();
    }
  });
});

describe('new-note hotkey', () => {
  it('is live on X11', async () => {
    // Only one program per display can hold the hotkey; other test files
    // run programs on the shared display at the same time.
    const x = await privateDisplay();
    try {
      await withApp('hotkey', async (app) => {
        assert.deepEqual(await app.invoke('new_note_hotkey_live'), { ok: true });
      }, { env: { DISPLAY: x.display } });
    } finally {
      x.stop();
    }
  });

  it('is not registered in a Wayland session, even with an empty WAYLAND_DISPLAY', () =>
    withApp('wayland', async (app) => {
      assert.deepEqual(await app.invoke('new_note_hotkey_live'), { ok: false });
      assert.ok(app.log().includes(
        '[tolm] Wayland session: no global new-note hotkey (New note and the tray still work)'));
    }, { env: { WAYLAND_DISPLAY: '', GDK_BACKEND: 'x11' } }));
});
