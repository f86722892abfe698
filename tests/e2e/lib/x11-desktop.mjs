// An X11 desktop of a test's own: a private Xvfb with an EWMH window manager
// (openbox) and a compositing manager (xcompmgr), and the X tools that read
// and drive its windows (xdotool, xprop, xwininfo).
import { execFileSync, spawn } from 'node:child_process';
import { privateDisplay, waitFor } from './app.mjs';

export async function startDesktop() {
  const x = await privateDisplay();
  const env = { ...process.env, DISPLAY: x.display };
  const helpers = [];
  const xrun = (cmd, args) => execFileSync(cmd, args, { env, encoding: 'utf8', timeout: 20000 });
  // A client on this display, stopped with the desktop.
  const helper = (cmd, args) => {
    const child = spawn(cmd, args, { env, stdio: 'ignore' });
    helpers.push(child);
    return child;
  };
  helper('openbox', ['--sm-disable']);
  await waitFor(() => /window id/.test(xrun('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])), { what: 'openbox' });
  helper('xcompmgr', []);

  const windowNamed = (name) => {
    try {
      return Number(xrun('xdotool', ['search', '--onlyvisible', '--name', name]).trim().split('\n')[0]) || null;
    } catch {
      return null;
    }
  };
  return {
    display: x.display,
    env,
    xrun,
    helper,
    windowNamed,
    pillId: () => windowNamed('^Recording$'),
    geometry(id) {
      const info = xrun('xwininfo', ['-id', String(id)]);
      const num = (label) => Number(new RegExp(label + ':\\s+(-?\\d+)').exec(info)[1]);
      return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
    },
    activeWindow() {
      try {
        return Number(xrun('xdotool', ['getactivewindow']).trim());
      } catch {
        return 0;
      }
    },
    // Another application's window, put in front.
    async otherClient(name, text = 'Another application') {
      helper('xmessage', ['-geometry', '420x160+120+120', '-name', name, text]);
      const id = await waitFor(() => windowNamed(name), { what: 'the other client' });
      xrun('xdotool', ['windowactivate', '--sync', String(id)]);
      return id;
    },
    stop() {
      for (const h of helpers.reverse()) {
        try {
          process.kill(h.pid, 'SIGTERM');
        } catch {
          /* gone */
        }
      }
      x.stop();
    },
  };
}

// Runs `script` in the pill's page through the automation session, then
// returns to the main window's page.
export async function inPill(app, script) {
  const main = await app.session.cmd('GET', '/window');
  const handles = await app.session.cmd('GET', '/window/handles');
  await app.session.cmd('POST', '/window', { handle: handles.find((h) => h !== main) });
  try {
    return await app.session.execute(script);
  } finally {
    await app.session.cmd('POST', '/window', { handle: main });
  }
}
