// Launching tolm-desktop for a whole-program test: a fresh home and XDG
// folders, a private session bus, WebKitWebDriver on a free port, and an
// automation session on the program's main window.
//
//   const app = await launchApp({ name: 'bridge' });
//   await app.invoke('app_platform');          // -> 'linux'
//   await app.close();
//
// Everything a launch starts is stopped by process id in close().
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Session } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');

export const BIN = process.env.TOLM_E2E_BIN ||
  path.join(process.env.TOLM_BUILD_DIR || path.join(root, 'build'), 'desktop', 'tolm-desktop');
const WORK = process.env.TOLM_E2E_WORK || path.join(root, 'tests', 'e2e', '.work');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(check, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : last}`);
    await sleep(interval);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

export async function stopPid(pid, grace = 3000) {
  if (!pid || !alive(pid)) return;
  try { process.kill(pid, 'SIGTERM'); } catch { return; }
  const end = Date.now() + grace;
  while (alive(pid) && Date.now() < end) await sleep(50);
  if (alive(pid)) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
}

// A fresh set of folders for one launch.
export function makeDirs(name) {
  fs.mkdirSync(WORK, { recursive: true });
  const base = fs.mkdtempSync(path.join(WORK, `${name}-`));
  const dirs = {
    base,
    home: path.join(base, 'home'),
    data: path.join(base, 'home', '.local', 'share'),
    config: path.join(base, 'home', '.config'),
    cache: path.join(base, 'home', '.cache'),
    state: path.join(base, 'home', '.local', 'state'),
    runtime: path.join(base, 'runtime'),
    tmp: path.join(base, 'tmp'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

// The environment of a launch: the test machine's display, the fresh
// folders, the private bus and whatever the test adds.
function launchEnv(dirs, bus, extra) {
  const env = {
    PATH: process.env.PATH,
    DISPLAY: process.env.DISPLAY,
    LANG: process.env.LANG || 'C.UTF-8',
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_STATE_HOME: dirs.state,
    XDG_RUNTIME_DIR: dirs.runtime,
    TMPDIR: dirs.tmp,
    DBUS_SESSION_BUS_ADDRESS: bus,
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
    NO_AT_BRIDGE: '1',
    TOLM_E2E_HOOKS: '1',
    TOLM_WEB_CONSOLE: '1',
  };
  for (const [k, v] of Object.entries(extra || {})) {
    if (v === undefined || v === null) delete env[k];
    else env[k] = String(v);
  }
  return env;
}

// With `activation` false nothing can be started on the bus by name, so no
// Secret Service answers (and none can prompt): the program keeps its token
// in its private file.
function busArgs(dirs, activation) {
  if (activation !== false) return ['--session', '--nofork', '--nopidfile', '--print-address=1'];
  const conf = path.join(dirs.base, 'bus.conf');
  fs.writeFileSync(conf,
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" ' +
    '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
    '<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>' +
    '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
    '<allow own="*"/></policy></busconfig>\n');
  return ['--config-file=' + conf, '--nofork', '--nopidfile', '--print-address=1'];
}

export async function startBus(dirs, log, activation) {
  const child = spawn('dbus-daemon', busArgs(dirs, activation), {
    stdio: ['ignore', 'pipe', log],
    env: { ...process.env, HOME: dirs.home, XDG_RUNTIME_DIR: dirs.runtime },
  });
  const address = await new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) resolve(buf.slice(0, nl).trim());
    });
    child.on('exit', (code) => reject(new Error(`dbus-daemon exited ${code}`)));
    setTimeout(() => reject(new Error('dbus-daemon gave no address')), 10000);
  });
  return { pid: child.pid, address };
}

export class App {
  constructor(fields) { Object.assign(this, fields); }

  // Everything the program and the driver wrote to standard output and error.
  log() { try { return fs.readFileSync(this.logPath, 'utf8'); } catch { return ''; } }

  async waitForLog(pattern, opts = {}) {
    return waitFor(() => {
      const text = this.log();
      return typeof pattern === 'string' ? text.includes(pattern) : pattern.test(text);
    }, { what: `log line ${pattern}`, ...opts });
  }

  // The program's process id (the wrapper writes it when it starts it).
  pid() { return Number(fs.readFileSync(this.pidFile, 'utf8').trim()); }

  // The exit status once the program has ended, else null.
  exitStatus() {
    try { return Number(fs.readFileSync(this.statusFile, 'utf8').trim()); } catch { return null; }
  }
  async waitExit(opts = {}) {
    await waitFor(() => this.exitStatus() !== null, { what: 'the program to exit', ...opts });
    return this.exitStatus();
  }
  running() { return this.exitStatus() === null && alive(this.pid()); }

  // Calls a command through the page's bridge: { ok: value } or { error: text }.
  invoke(cmd, args) {
    return this.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__TOLM__.invoke(arguments[0], arguments[1])
         .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e) }));`,
      [cmd, args === undefined ? {} : args]);
  }

  // Calls a command without waiting for its answer (for commands that end
  // the program, whose answer may never make it back).
  fire(cmd, args) {
    // The call starts after this script has answered the driver, so the
    // driver is not left waiting on a page that is going away.
    return this.exec(`const [c, a] = arguments;
      setTimeout(() => window.__TOLM__.invoke(c, a).catch(() => {}), 100); return true;`,
      [cmd, args === undefined ? {} : args]);
  }

  exec(script, args) { return this.session.execute(script, args || []); }
  execAsync(script, args) { return this.session.executeAsync(script, args || []); }

  // Starts recording a page event; events() returns what arrived so far.
  async recordEvents(name) {
    await this.exec(`window.__e2eEvents = window.__e2eEvents || {};
      const n = arguments[0]; window.__e2eEvents[n] = window.__e2eEvents[n] || [];
      window.__TOLM__.listen(n, (e) => window.__e2eEvents[n].push(e.payload));`, [name]);
  }
  events(name) {
    return this.exec('return (window.__e2eEvents && window.__e2eEvents[arguments[0]]) || [];', [name]);
  }

  // Runs the program again with `args`, as a second launch would; resolves
  // with its exit status and output.
  secondLaunch(args, { timeout = 60000 } = {}) {
    return new Promise((resolve, reject) => {
      const child = spawn(BIN, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      child.stdout.on('data', (d) => { out += d; });
      child.stderr.on('data', (d) => { out += d; });
      const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('second launch hung')); }, timeout);
      child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, out }); });
    });
  }

  async screenshot(file) {
    const png = await this.session.screenshot();
    fs.writeFileSync(file, png);
    return file;
  }

  // Stops the session, the program, the driver and the bus, by process id.
  async close() {
    if (this.session) await Promise.race([this.session.delete(), sleep(5000)]);
    try { await stopPid(this.pid()); } catch { /* never started */ }
    await stopPid(this.wrapperPid);
    await stopPid(this.driverPid);
    await stopPid(this.busPid);
    try { fs.closeSync(this.logFd); } catch { /* closed */ }
  }
}

// Starts the program under WebKitWebDriver. Options: name (folder prefix),
// env (added or, with null, removed variables), args (program arguments),
// browserOptions (more webkitgtk:browserOptions, e.g. `certificates`, the
// TLS certificates the web views accept for a host).
export async function launchApp({ name = 'app', env = {}, args = [], dirs, browserOptions = {}, busActivation, bin = BIN } = {}) {
  dirs = dirs || makeDirs(name);
  const logPath = path.join(dirs.base, 'output.log');
  const logFd = fs.openSync(logPath, 'a');
  const bus = await startBus(dirs, logFd, busActivation);
  const pidFile = path.join(dirs.base, 'app.pid');
  const statusFile = path.join(dirs.base, 'app.status');
  for (const f of [pidFile, statusFile]) fs.rmSync(f, { force: true });
  const runEnv = launchEnv(dirs, bus.address, env);
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', logFd, logFd],
    env: { ...runEnv, TOLM_E2E_BIN: bin, TOLM_E2E_PID_FILE: pidFile, TOLM_E2E_STATUS_FILE: statusFile },
  });
  const base = `http://127.0.0.1:${port}`;
  const app = new App({ dirs, env: runEnv, logPath, logFd, pidFile, statusFile, driverPid: driver.pid,
                        busPid: bus.pid, base });
  try {
    await waitFor(async () => (await fetch(base + '/status')).ok, { what: 'WebKitWebDriver', timeout: 60000 });
    app.session = await Session.create(base, {
      alwaysMatch: {
        'webkitgtk:browserOptions': {
          ...browserOptions,
          binary: path.join(here, 'app-wrapper.sh'),
          args: ['--automation', ...args],
        },
      },
    });
    app.wrapperPid = null;
    await app.session.setTimeouts({ script: 60000 });
    await waitFor(() => app.exec('return document.readyState === "complete" && !!window.__TOLM__;'),
      { what: 'the main page', timeout: 60000 });
  } catch (e) {
    await app.close();
    throw new Error(`${e.message}\n--- output ---\n${app.log()}`);
  }
  return app;
}

export const WATCHDOG_LINE = "[quit] frontend didn't finish saving in time \u2014 quitting anyway";

// The support log of a launch, or '' before anything was written.
export function captureLog(app) {
  try { return fs.readFileSync(path.join(app.dirs.state, 'tolm', 'capture.log'), 'utf8'); } catch { return ''; }
}

// Runs `body` with a freshly launched program and always closes it.
export async function withApp(name, body, opts = {}) {
  const app = await launchApp({ name, ...opts });
  try { await body(app); } finally { await app.close(); }
}

// A display of its own, for tests that take something only one client of a
// display can hold (the global hotkey) while other test files run beside it.
export async function privateDisplay(screen = '1280x800x24') {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let out = '';
  child.stdio[3].on('data', (d) => { out += d; });
  await waitFor(() => /^\d+\s/.test(out), { what: 'a private Xvfb' });
  return {
    display: `:${out.trim()}`,
    stop() { try { process.kill(child.pid, 'SIGTERM'); } catch { /* already gone */ } },
  };
}

// Starts the program already signed in to `svc` (the fake service) as
// `member`: the token is stored the way a sign-in stores it and the page is
// pointed at the service. BROWSER records what the opener is given:
// app.opened() lists those URLs.
export async function launchSignedIn(svc, { member, env = {}, ...opts } = {}) {
  const dirs = opts.dirs || makeDirs(opts.name || 'signed-in');
  const openedFile = path.join(dirs.base, 'opened.txt');
  const app = await launchApp({
    busActivation: false,
    ...opts,
    dirs,
    env: { BROWSER: path.join(here, 'browser-record.mjs'), TOLM_E2E_OPENED: openedFile, ...env },
    browserOptions: { certificates: [{ host: 'localhost', certificateFile: svc.certFile }], ...(opts.browserOptions || {}) },
  });
  const token = 'tolm_e2e_' + Math.random().toString(36).slice(2);
  svc.members.set(token, member || (await import('../fake-service.mjs')).DEFAULT_MEMBER);
  await app.invoke('store_auth_token', { token, seq: 1 });
  // A returning member who has already read this build's notes: What's new
  // would otherwise open over the page the test drives.
  await app.execAsync("const done = arguments[arguments.length - 1]; window.__TOLM__.version().then((v) => { localStorage.setItem('tolm.release_notes_seen', v); done(v); }, () => done(null));");
  await app.exec("localStorage.setItem('tolm.api_base', arguments[0]); location.reload();", [svc.origin]);
  await waitFor(() => app.exec("return document.readyState === 'complete' && !!window.__TOLM__ && typeof API_BASE !== 'undefined' && API_BASE === arguments[0] && !!document.getElementById('rail-username').textContent;", [svc.origin]),
    { what: 'the signed-in page', timeout: 60000 });
  app.token = token;
  app.opened = () => {
    try { return fs.readFileSync(openedFile, 'utf8').split('\n').filter(Boolean); } catch { return []; }
  };
  return app;
}
