// Fifos planted where the program keeps its own files: a fifo no one writes
// to blocks whoever opens it, so each must read as an unreadable file.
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
});
