// Self-update, whole program: the test variant of the program (feed,
// authority and key from its environment) against a local feed, and the
// real program on the distribution road, where nothing updates itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { BIN, launchApp, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { startFakeUpdate } from './fake-update.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const VARIANT = path.join(path.dirname(BIN), 'tolm-desktop-update-test');
const MARKER_ELF = path.join(path.dirname(BIN), 'tolm-update-marker');
const shots = process.env.TOLM_E2E_SHOTS;

function minisign(dir) {
  const pub = path.join(dir, 'k.pub');
  const sec = path.join(dir, 'k.sec');
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return {
    pub: fs.readFileSync(pub, 'utf8'),
    sign(file) {
      execFileSync('minisign', ['-S', '-s', sec, '-m', file, '-t', 'tolm test build'], { stdio: 'ignore' });
      return fs.readFileSync(file + '.minisig', 'utf8');
    },
  };
}

async function statuses(app) {
  return app.events('update-status');
}

async function lastStatus(app, pred, what) {
  return waitFor(async () => {
    const all = await statuses(app);
    return all.find(pred) || null;
  }, { what, timeout: 60000 });
}

// The installed image: a copy of the small stand-in program.
function oldImage(dirs) {
  const imgDir = path.join(dirs.base, 'image');
  fs.mkdirSync(imgDir, { recursive: true });
  const image = path.join(imgDir, 'Tolm.AppImage');
  fs.copyFileSync(MARKER_ELF, image);
  fs.appendFileSync(image, 'old build');
  fs.chmodSync(image, 0o755);
  return image;
}

// What points the test variant at the feed, its key and the image.
function variantEnv(up, key, image, marker) {
  return {
    APPIMAGE: image,
    APPDIR: path.dirname(VARIANT),
    TOLM_TEST_UPDATE_FEED: up.feedUrl,
    TOLM_TEST_UPDATE_PUBKEY: key.pub,
    TOLM_TEST_UPDATE_CA: up.caFile,
    TOLM_TEST_UPDATE_SERVICE: up.origin,
    TOLM_TEST_MARKER: marker,
  };
}

// A variant launched against the feed with a key of its own.
async function launchVariant(name, up, key, extraEnv = {}) {
  const dirs = makeDirs(name);
  const image = oldImage(dirs);
  const app = await launchApp({
    name, dirs, bin: VARIANT,
    env: { ...variantEnv(up, key, image, path.join(dirs.base, 'marker.log')), ...extraEnv },
  });
  await app.recordEvents('update-status');
  return { app, dirs, image };
}

describe('checks against the feed (test variant)', () => {
  let up;
  let key;
  let other;
  let v;
  let good;
  before(async () => {
    const dirs = makeDirs('update-checks-keys');
    up = await startFakeUpdate({ dir: path.join(dirs.base, 'certs') });
    key = minisign(path.join(dirs.base));
    fs.mkdirSync(path.join(dirs.base, 'other'), { recursive: true });
    other = minisign(path.join(dirs.base, 'other'));
    good = Buffer.concat([fs.readFileSync(MARKER_ELF), Buffer.from('new build')]);
    const file = path.join(dirs.base, 'p.AppImage');
    fs.writeFileSync(file, good);
    const sig = Buffer.from(key.sign(file)).toString('base64');
    const otherSig = Buffer.from(other.sign(file)).toString('base64');
    const changed = Buffer.from(good);
    changed[100] ^= 1;
    up.payload('changed.AppImage', changed);
    up.payload('good.AppImage', good);
    v = await launchVariant('update-checks', up, key);
    v.signatures = { sig, otherSig };
  });
  after(async () => {
    await v?.app?.close();
    await up?.stop();
  });

  const manifest = (url, signature, version = '1.47.0') => ({ version, url, signature });

  it('reports each answer of the feed as the member would see it', async () => {
    const host = new URL(up.origin).hostname;
    const couldnt = `Couldn’t reach ${host} to check for updates.`;
    const cases = [
      ['204', () => ({ status: 204 }), 'up_to_date', null],
      ['an equal version', () => ({ body: manifest(up.origin + '/payload/good.AppImage', 'x', '1.46.0') }), 'up_to_date', null],
      ['an older version with a leading v', () => ({ body: manifest(up.origin + '/payload/good.AppImage', 'x', 'v1.45.0') }), 'up_to_date', null],
      ['build metadata only', () => ({ body: manifest(up.origin + '/payload/good.AppImage', 'x', '1.46.0+b2') }), 'up_to_date', null],
      ['404', () => ({ status: 404, raw: 'no' }), 'up_to_date', couldnt],
      ['500', () => ({ status: 500, raw: 'boom' }), 'up_to_date', couldnt],
      ['not the manifest', () => ({ raw: '<!doctype html><p>hello', type: 'text/html' }), 'up_to_date', couldnt],
      ['an http payload', () => ({ body: manifest('http://localhost/p', 'x') }), 'up_to_date', couldnt],
      ['a dropped connection', () => ({ body: manifest(up.origin + '/payload/good.AppImage', 'x'), dropAfter: 5 }), 'up_to_date', couldnt],
      ['an oversized body', () => ({ size: 3 << 20 }), 'up_to_date', couldnt],
      ['a stall before the first byte', () => ({ status: 204, stallMs: 40000 }), 'up_to_date', couldnt],
      ['another key', () => ({ body: manifest(up.origin + '/payload/good.AppImage', v.signatures.otherSig) }), 'available', 'The update didn’t download. Try again in a bit.'],
      ['one byte changed', () => ({ body: manifest(up.origin + '/payload/changed.AppImage', v.signatures.sig) }), 'available', 'The update didn’t download. Try again in a bit.'],
    ];
    for (const [name, feed, state, error] of cases) {
      up.feed(feed());
      const seen = (await v.app.events('update-status')).length;
      const asked = up.feedRequests();
      const started = Date.now();
      await v.app.invoke('check_for_updates', {});
      const final = await waitFor(async () => {
        const all = (await v.app.events('update-status')).slice(seen);
        return all.find((s) => s.manual && s.state !== 'checking' && s.state !== 'downloading') || null;
      }, { what: name, timeout: 90000 });
      assert.equal(final.state, state, name);
      assert.equal(final.error, error, name);
      assert.equal(up.feedRequests(), asked + 1, name + ': one request');
      assert.ok(Date.now() - started < 70000, name + ': ended within the limits');
      assert.deepEqual(fs.readFileSync(v.image).subarray(-9).toString(), 'old build', name + ': the old image stays');
    }
  });

  it('a member\'s Install while recording asks nothing', async () => {
    await v.app.invoke('e2e_set_capture_unsaved', { unsaved: true });
    const asked = up.requests.length;
    const seen = (await v.app.events('update-status')).length;
    await v.app.invoke('install_update', {});
    const answer = await waitFor(async () => (await v.app.events('update-status')).slice(seen)[0] || null, { what: 'the refusal' });
    assert.equal(answer.error, 'Finish your notes first — tolm will update after.');
    assert.equal(up.requests.length, asked);
    await v.app.invoke('e2e_set_capture_unsaved', { unsaved: false });
  });
});

describe('the update road (test variant)', () => {
  let up;
  let app;
  let dirs;
  let image;
  let marker;
  let newImage;
  before(async () => {
    dirs = makeDirs('update-road');
    up = await startFakeUpdate({ dir: path.join(dirs.base, 'update-certs') });
    const key = minisign(dirs.base);
    image = oldImage(dirs);
    newImage = Buffer.concat([fs.readFileSync(MARKER_ELF), Buffer.from('new build')]);
    const payloadFile = path.join(dirs.base, 'payload.AppImage');
    fs.writeFileSync(payloadFile, newImage);
    const signature = key.sign(payloadFile);
    const url = up.payload('Tolm-1.47.0.AppImage', newImage);
    up.feed({ body: { version: 'v1.47.0', notes: '## New\n- **Faster starts.** tolm opens in half the time.', pub_date: '2026-12-01T10:00:00Z',
      platforms: { 'linux-x86_64-appimage': { url, signature: Buffer.from(signature).toString('base64') } } } });
    marker = path.join(dirs.base, 'marker.log');
    app = await launchApp({
      name: 'update-road', dirs, bin: VARIANT,
      env: variantEnv(up, key, image, marker),
    });
    await app.recordEvents('update-status');
    await app.recordEvents('update-restart-blocked');
  });
  after(async () => {
    await app?.close();
    await up?.stop();
  });

  it('a manual check installs the signed build and opens What’s new with the feed’s notes', async () => {
    assert.deepEqual(await app.invoke('check_for_updates', {}), { ok: null });
    const ready = await lastStatus(app, (s) => s.state === 'ready', 'ready');
    assert.equal(ready.version, '1.47.0');
    assert.equal(ready.manual, true);
    assert.equal(ready.notes, '## New\n- **Faster starts.** tolm opens in half the time.');
    assert.deepEqual(fs.readFileSync(image), newImage, 'the image holds the whole new build');
    assert.equal(fs.statSync(image).mode & 0o777, 0o755);
    const dialog = await waitFor(() => app.exec("const d = document.querySelector('.um-scrim'); return d ? d.textContent : null;"), { what: 'What’s new' });
    assert.match(dialog, /What’s new in tolm 1\.47/);
    assert.match(dialog, /Faster starts\./);
    assert.equal(await app.exec("return document.getElementById('rail-update-label').textContent;"), 'Restart to update to 1.47.0');
    if (shots) {
      // A member sees this signed in: the sign-in gate is not in the picture.
      await app.exec("document.getElementById('signin').hidden = true;");
      for (const theme of ['light', 'dark']) {
        await app.exec(`applyTheme('${theme}', false);`);
        await sleep(400);
        execFileSync('import', ['-window', 'root', path.join(shots, `update-available-${theme}.png`)], { env: { ...process.env, DISPLAY: app.env.DISPLAY } });
      }
    }
    await app.exec("document.querySelector('.um-later').click();");
    if (shots) {
      await app.execAsync("openUpdateModal('installed', '1.46.0').then(() => arguments[arguments.length - 1](true));");
      for (const theme of ['light', 'dark']) {
        await app.exec(`applyTheme('${theme}', false);`);
        await sleep(400);
        execFileSync('import', ['-window', 'root', path.join(shots, `whats-new-installed-${theme}.png`)], { env: { ...process.env, DISPLAY: app.env.DISPLAY } });
      }
      await app.exec("document.querySelector('.um-primary').click();");
    }
    const asked = up.feedRequests();
    await app.invoke('check_for_updates', {});
    await sleep(500);
    assert.equal(up.feedRequests(), asked, 'once ready, the feed is never asked again');
  });

  it('refuses to restart while a capture is unsaved', async () => {
    await app.invoke('e2e_set_capture_unsaved', { unsaved: true });
    await app.invoke('restart_to_update', {});
    await waitFor(async () => (await app.events('update-restart-blocked')).length > 0, { what: 'update-restart-blocked' });
    const toast = await waitFor(() => app.exec("return [...document.querySelectorAll('#toasts .toast-text')].map((t) => t.textContent).join('|') || null;"), { what: 'the toast' });
    assert.match(toast, /Finish your notes first — tolm will update the next time it restarts\./);
    assert.ok(app.running());
    assert.equal(fs.existsSync(marker), false);
    await app.invoke('e2e_set_capture_unsaved', { unsaved: false });
  });

  it('restarts into the new build once, even when asked twice', async () => {
    app.fire('restart_to_update', {});
    app.fire('restart_to_update', {});
    await waitFor(() => fs.existsSync(marker), { what: 'the new build starting', timeout: 30000 });
    await sleep(1000);
    const lines = fs.readFileSync(marker, 'utf8').trim().split('\n');
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.match(lines[0], /^started .*Tolm\.AppImage$/);
  });
});

describe('the distribution road (the real program)', () => {
  for (const [name, env] of [
    ['no package image', { APPIMAGE: null, APPDIR: null }],
    ['another program’s image inherited', { APPIMAGE: '/bin/true', APPDIR: '/opt/other.AppDir' }],
  ]) {
    it(`${name}: unsupported, no request, the download page instead`, async () => {
      const openLog = path.join(makeDirs('dist-open').base, 'opened.log');
      const app = await launchApp({ name: 'update-dist', env: { ...env, BROWSER: path.join(here, 'lib', 'record-open.sh'), TOLM_E2E_OPEN_LOG: openLog } });
      try {
        const folder = path.dirname(BIN);
        const before = fs.readdirSync(folder).sort();
        await app.recordEvents('update-status');
        await app.invoke('update_status', {});
        const first = await lastStatus(app, (s) => s.state === 'unsupported', 'unsupported');
        assert.equal(first.manual, false);
        await app.invoke('check_for_updates', {});
        await lastStatus(app, (s) => s.state === 'unsupported' && s.manual, 'manual unsupported');
        await waitFor(() => fs.existsSync(openLog) && /\/download\n/.test(fs.readFileSync(openLog, 'utf8')), { what: 'the download page' });
        assert.match(fs.readFileSync(openLog, 'utf8'), /^https:\/\/[^\n]+\/download$/m);
        assert.deepEqual(fs.readdirSync(folder).sort(), before);
      } finally {
        await app.close();
      }
    });
  }
});
