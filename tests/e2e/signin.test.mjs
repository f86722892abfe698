// The sign-in road through the real program: the system browser (a stand-in
// named by BROWSER) plays the service's sign-in page and hands the code back
// by launching the program a second time; the page exchanges it with the
// local fake of the service and keeps the token in a real keyring, or, where
// no Secret Service answers, in the private file.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { BIN, launchApp, makeDirs, sleep, startBus, stopPid, waitFor } from './lib/app.mjs';
import { startFakeService } from './fake-service.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP_ID = 'app.tolm.desktop';

// A session bus of our own where nothing can be started by name, so no
// Secret Service answers unless the test starts one.
function ownBus(dirs) {
  const busDirs = { ...dirs, base: path.join(dirs.base, 'bus') };
  fs.mkdirSync(busDirs.base, { recursive: true });
  return startBus(busDirs, 'ignore', false);
}

// An unlocked gnome-keyring serving org.freedesktop.secrets on `bus`.
async function startKeyring(bus, dirs) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_RUNTIME_DIR: dirs.runtime };
  const child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end('pw');
  const owned = () =>
    execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env }).toString().includes('boolean true');
  await waitFor(() => {
    try {
      return owned();
    } catch {
      return false;
    }
  }, { what: 'the keyring on the bus' });
  return { pid: child.pid, env };
}

function keyringToken(env) {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', APP_ID, 'user', 'bearer'], { env }).toString();
  } catch {
    return null; // nothing stored
  }
}

const shots = process.env.TOLM_E2E_SHOTS;

// A picture of the whole display, as a member would see it.
async function shot(name) {
  fs.mkdirSync(shots, { recursive: true });
  await sleep(500);
  execFileSync('import', ['-window', 'root', path.join(shots, name)], { env: process.env });
}

async function openSignedOutPage(svc, bus, name, extraEnv = {}, dirs) {
  dirs = dirs || makeDirs(name);
  const browserLog = path.join(dirs.base, 'browser.log');
  const app = await launchApp({
    name,
    dirs,
    env: {
      DBUS_SESSION_BUS_ADDRESS: bus,
      BROWSER: path.join(here, 'lib', 'browser-signin.mjs'),
      TOLM_E2E_BIN: BIN,
      TOLM_E2E_SERVICE_CA: svc.caFile,
      TOLM_E2E_BROWSER_LOG: browserLog,
      ...extraEnv,
    },
    browserOptions: { certificates: [{ host: 'localhost', certificateFile: svc.certFile }] },
  });
  app.browserLog = browserLog;
  return app;
}

// The page reads its service origin once at load: set it, then reload.
async function pointAtService(app, svc) {
  const current = await app.exec("return localStorage.getItem('tolm.api_base');");
  if (current === svc.origin) return;
  await app.exec("localStorage.setItem('tolm.api_base', arguments[0]); location.reload();", [svc.origin]);
  await waitFor(() => app.exec("return document.readyState === 'complete' && typeof API_BASE !== 'undefined' && API_BASE === arguments[0];", [svc.origin]), { what: 'the reloaded page' });
}

const gateShown = (app) => app.exec("return !document.getElementById('signin').hidden;");
const memberShown = (app) =>
  app.exec("const u = document.getElementById('rail-user'); return !u.hidden && document.getElementById('signin').hidden ? document.getElementById('rail-username').textContent : null;");

async function signInThroughBrowser(app) {
  await waitFor(() => gateShown(app), { what: 'the sign-in gate' });
  await app.session.click(await app.session.find('#slack-signin'));
  return waitFor(() => memberShown(app), { what: 'the signed-in member', timeout: 30000 });
}

async function signOut(app) {
  await app.session.click(await app.session.find('#acct-toggle'));
  await app.session.click(await app.session.find('#logout'));
  await waitFor(() => gateShown(app), { what: 'the gate after sign-out' });
}

describe('sign-in with a keyring', () => {
  let svc;
  let bus;
  let keyring;
  let app;
  let dirs;
  before(async () => {
    dirs = makeDirs('signin-keyring');
    svc = await startFakeService({ dir: path.join(dirs.base, 'certs') });
    bus = await ownBus(dirs);
    keyring = await startKeyring(bus.address, dirs);
    app = await openSignedOutPage(svc, bus.address, 'signin-keyring', {}, dirs);
    await pointAtService(app, svc);
  });
  after(async () => {
    await app?.close();
    await stopPid(keyring?.pid);
    await stopPid(bus?.pid);
    await svc?.stop();
  });

  it('refuses a link whose state is not this attempt', async () => {
    await waitFor(() => gateShown(app), { what: 'the sign-in gate' });
    const second = await app.secondLaunch(['tolm-desktop://auth?code=forged&state=not-mine']);
    assert.equal(second.code, 0, second.out);
    const error = await waitFor(() => app.exec("const e = document.getElementById('signin-error'); return e.hidden ? null : e.textContent;"), { what: 'the mismatch message' });
    assert.equal(error, 'That sign-in didn’t match this device — sign in again.');
    assert.equal(svc.requestsTo('/api/desktop/v1/token/exchange').length, 0);
  });

  it('signs in through the system browser and keeps the token in the keyring', async () => {
    const name = await signInThroughBrowser(app);
    assert.equal(name, 'Ada Lovelace');
    const browser = fs.readFileSync(app.browserLog, 'utf8');
    assert.match(browser, new RegExp('open ' + svc.origin.replace(/[.]/g, '\\.') + '/desktop/signin\\?n=[0-9a-f]{32}&cc=[\\w-]{43}&ccm=S256'));
    const [exchange] = svc.requestsTo('/api/desktop/v1/token/exchange');
    assert.match(exchange.body.code_verifier, /^[0-9a-f]{64}$/);
    assert.equal(exchange.headers.authorization, undefined);
    const [token] = Array.from(svc.members.keys());
    const me = svc.requestsTo('/api/desktop/v1/me').at(-1);
    assert.equal(me.headers.authorization, 'Bearer ' + token);
    assert.equal(me.headers['x-tolm-desktop-version'], '1.46.0');
    assert.equal(keyringToken(keyring.env), token);
    assert.equal(fs.existsSync(path.join(dirs.data, APP_ID, 'secrets', 'auth-token')), false);
    // The bearer never reaches page storage.
    const storage = await app.exec('return JSON.stringify(Object.assign({}, localStorage));');
    assert.ok(!storage.includes(token));

    if (shots) {
      await app.exec("applyTheme('light', false);");
      await shot('signed-in-light.png');
      await app.exec("applyTheme('dark', false);");
      await shot('signed-in-dark.png');
    }
  });

  it('comes back signed in after a restart', async () => {
    const exchanges = svc.requestsTo('/api/desktop/v1/token/exchange').length;
    await app.close();
    app = await openSignedOutPage(svc, bus.address, 'signin-keyring', {}, dirs);
    const name = await waitFor(() => memberShown(app), { what: 'the member after the restart', timeout: 30000 });
    assert.equal(name, 'Ada Lovelace');
    assert.equal(svc.requestsTo('/api/desktop/v1/token/exchange').length, exchanges);
  });

  it('signs out to the gate and leaves no token behind', async () => {
    const [token] = Array.from(svc.members.keys());
    await signOut(app);
    await waitFor(() => svc.revoked.has(token), { what: 'the revoke' });
    await waitFor(() => keyringToken(keyring.env) === null, { what: 'the keyring entry to go' });
    assert.equal(fs.existsSync(path.join(dirs.data, APP_ID, 'secrets', 'auth-token')), false);
    const loaded = await app.invoke('load_auth_token');
    assert.equal(loaded.ok.token, null);
    if (shots) await shot('signed-out.png');
  });
});

describe('sign-in without a keyring', () => {
  let svc;
  let bus;
  let app;
  let dirs;
  before(async () => {
    dirs = makeDirs('signin-nokeyring');
    svc = await startFakeService({ dir: path.join(dirs.base, 'certs') });
    bus = await ownBus(dirs);
    app = await openSignedOutPage(svc, bus.address, 'signin-nokeyring', {}, dirs);
    await pointAtService(app, svc);
  });
  after(async () => {
    await app?.close();
    await stopPid(bus?.pid);
    await svc?.stop();
  });

  it('keeps the token in the private file and removes it at sign-out', async () => {
    assert.equal(await signInThroughBrowser(app), 'Ada Lovelace');
    const [token] = Array.from(svc.members.keys());
    const file = path.join(dirs.data, APP_ID, 'secrets', 'auth-token');
    await waitFor(() => fs.existsSync(file), { what: 'the token file' });
    assert.equal(fs.readFileSync(file, 'utf8'), token);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.equal(fs.statSync(path.dirname(file)).mode & 0o777, 0o700);
    await signOut(app);
    await waitFor(() => !fs.existsSync(file), { what: 'the token file to go' });
  });
});
