// Fifos and huge files planted where the program keeps its own files: a
// fifo no one writes to blocks whoever opens it, and a huge file read whole
// costs its size in memory, so each must read as an unreadable file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { launchApp, makeDirs } from './lib/app.mjs';

const fifo = (file) => {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  execFileSync('mkfifo', ['-m', '600', file]);
};

// 2 GB that take no disk.
const sparse = (file) => {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  fs.writeFileSync(file, '', { mode: 0o600 });
  fs.truncateSync(file, 2 * 1024 ** 3);
};

// The processes that run with this launch's folders: what the program
// started and left behind once it and its bus are gone.
const leftBehind = (dirs) => fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`XDG_CONFIG_HOME=${dirs.config}`);
  } catch {
    return false;
  }
});

const peakKib = (pid) => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

describe('planted fifos', () => {
  it('start-up files and the autostart entry: the window comes, commands answer, SIGTERM ends it', async () => {
    const dirs = makeDirs('fifos');
    const own = path.join(dirs.data, 'app.tolm.desktop');
    const apps = path.join(dirs.data, 'applications');
    const planted = [
      path.join(own, 'meeting-reminders-fired.json'),
      path.join(own, 'icons', 'tolm-desktop.png'),
      path.join(apps, 'tolm-desktop-handler.desktop'),
      path.join(apps, '.tolm-desktop-handler.desktop.tmp'),
      path.join(dirs.config, 'autostart', 'app.tolm.desktop.desktop'),
    ];
    planted.forEach(fifo);

    const app = await launchApp({ name: 'fifos', dirs });
    try {
      assert.equal(await app.exec('return document.readyState;'), 'complete');
      const status = await app.invoke('login_startup_status');
      assert.equal(status.ok?.enabled, false, JSON.stringify(status));
      const t0 = Date.now();
      process.kill(app.pid(), 'SIGTERM');
      assert.equal(await app.waitExit(), 0);
      assert.ok(Date.now() - t0 < 10_000, 'SIGTERM ended the program promptly');
    } finally {
      await app.close();
    }
  });

  it('huge own files, the icon cache and mimeapps.list: the window comes, commands answer at once, nothing is left', async () => {
    const dirs = makeDirs('huge');
    const own = path.join(dirs.data, 'app.tolm.desktop');
    [
      path.join(own, 'meeting-reminders-fired.json'),
      path.join(own, 'icons', 'tolm-desktop.png'),
      path.join(own, 'secrets', 'capture-store-key'),
      path.join(own, 'secrets', 'auth-token'),
      path.join(dirs.data, 'applications', 'tolm-desktop-handler.desktop'),
      path.join(dirs.config, 'autostart', 'app.tolm.desktop.desktop'),
    ].forEach(sparse);
    fifo(path.join(own, 'icons', 'icon-theme.cache'));
    fifo(path.join(dirs.config, 'mimeapps.list'));

    const app = await launchApp({ name: 'huge', dirs, busActivation: false });
    try {
      assert.equal(await app.exec('return document.readyState;'), 'complete');
      for (const cmd of ['login_startup_status', 'pending_captures', 'load_auth_token']) {
        const t0 = Date.now();
        const answer = await app.invoke(cmd);
        assert.ok(Date.now() - t0 < 2000, `${cmd} answered in ${Date.now() - t0} ms: ${JSON.stringify(answer)}`);
      }
      assert.equal((await app.invoke('load_auth_token')).ok?.token, null);
      await app.waitForLog('mimeapps.list is not a regular file');
      assert.ok(peakKib(app.pid()) < 1024 * 1024, `peak ${peakKib(app.pid())} KiB`);
      process.kill(app.pid(), 'SIGTERM');
      assert.equal(await app.waitExit(), 0);
    } finally {
      await app.close();
    }
    assert.deepEqual(leftBehind(dirs), [], 'no child of the program is left');
  });
});
