// The desktop's tray host and notification service, played on a launch's
// private session bus, and the tray menu read and clicked the way a host
// does: dbusmenu GetLayout and Event through gdbus.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { BIN, waitFor } from './app.mjs';

const run = promisify(execFile);
export const STANDINS = path.join(path.dirname(BIN), 'tolm-bus-standins');

// The page's own 30-second pushes would replace what a test pushes: quiet them.
export async function quietPagePushes(app) {
  await app.exec('window.tickTray = () => null; window.pushMeetingReminders = () => null; window.clearTrayState = () => null;');
}

export async function startStandins(app, logPath) {
  fs.rmSync(logPath, { force: true });
  const child = spawn(STANDINS, [logPath], { stdio: 'ignore', env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: app.env.DBUS_SESSION_BUS_ADDRESS } });
  const standins = {
    pid: child.pid,
    logPath,
    lines() {
      try {
        return fs.readFileSync(logPath, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
      } catch {
        return [];
      }
    },
    notifications() {
      return this.lines().filter((l) => l.call === 'Notify');
    },
    stop() {
      try { process.kill(child.pid, 'SIGTERM'); } catch { /* gone already */ }
    },
  };
  await waitFor(() => standins.lines().some((l) => l.call === 'ready'), { what: 'the bus stand-ins' });
  return standins;
}

async function gdbus(app, args) {
  // Arguments after "--", so a negative number is not read as an option.
  const at = args.indexOf('--method');
  const full = at >= 0 && args.length > at + 2 ? [...args.slice(0, at + 2), '--', ...args.slice(at + 2)] : args;
  const { stdout } = await run('gdbus', ['call', '--session', ...full], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: app.env.DBUS_SESSION_BUS_ADDRESS },
    timeout: 10000,
  });
  return stdout;
}

// The item the program registered with the host: its bus name and path.
export async function trayItem(app, standins) {
  let reg = null;
  try {
    reg = await waitFor(() => standins.lines().find((l) => l.call === 'RegisterStatusNotifierItem'), {
      what: 'the tray item registering', timeout: 15000,
    });
  } catch {
    // A host that came after the icon: find the item on the bus instead.
    reg = await findItem(app);
  }
  const objectPath = reg.service.startsWith('/') ? reg.service : '/StatusNotifierItem';
  const dest = reg.service.startsWith('/') ? reg.sender : reg.service;
  const prop = async (name) =>
    gdbus(app, ['--dest', dest, '--object-path', objectPath, '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierItem', name]);
  const menuPath = /objectpath '([^']+)'/.exec(await prop('Menu'))[1];
  return { dest, objectPath, menuPath, prop };
}

async function findItem(app) {
  const names = await gdbus(app, ['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames']);
  for (const [, name] of names.matchAll(/'(:[0-9.]+)'/g)) {
    for (const objectPath of ['/org/ayatana/NotificationItem/tolm_tray', '/org/ayatana/NotificationItem/tolm-tray']) {
      try {
        await gdbus(app, ['--dest', name, '--object-path', objectPath, '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Id']);
        return { sender: name, service: objectPath };
      } catch { /* not this one */ }
    }
  }
  throw new Error('no tray item on the bus');
}

// The menu's rows in order: { id (dbusmenu), label, enabled, visible,
// separator, shortcut }.
export async function readMenu(app, item) {
  const out = await gdbus(app, ['--dest', item.dest, '--object-path', item.menuPath, '--method',
    'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]']);
  const rows = [];
  // Each child: <(ID, {props}, [])>
  for (const m of out.matchAll(/<\((\d+), \{([^}]*)\}, (?:@av )?\[\]\)>/g)) {
    const props = m[2];
    const str = (key) => {
      const r = new RegExp(`'${key}': <'((?:[^'\\\\]|\\\\.)*)'>`).exec(props);
      return r ? r[1].replace(/\\(.)/g, '$1') : undefined;
    };
    const bool = (key) => {
      const r = new RegExp(`'${key}': <(true|false)>`).exec(props);
      return r ? r[1] === 'true' : undefined;
    };
    const shortcut = /'shortcut': <\[\[([^\]]*)\]\]>/.exec(props);
    rows.push({
      dbusId: Number(m[1]),
      label: (str('label') || '').replace(/_(.)/g, '$1'),
      enabled: bool('enabled') !== false,
      visible: bool('visible') !== false,
      separator: str('type') === 'separator',
      shortcut: shortcut ? shortcut[1].replace(/'/g, '').split(', ').join('+') : null,
    });
  }
  return rows.filter((r) => r.visible);
}

export async function clickRow(app, item, row) {
  await gdbus(app, ['--dest', item.dest, '--object-path', item.menuPath, '--method', 'com.canonical.dbusmenu.Event',
    String(row.dbusId), 'clicked', '<0>', '0']);
}

// The text beside the icon.
export async function trayLabel(item) {
  const out = await item.prop('XAyatanaLabel');
  const m = /<'((?:[^'\\]|\\.)*)'>/.exec(out);
  return m ? m[1] : '';
}
