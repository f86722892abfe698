// The chat-export pick through the real program and the real GTK file
// dialog, on a private display with a window manager (openbox, so the
// dialog has its title bar and takes the keyboard), driven with XTEST key
// presses (xdotool): signed out there is no
// dialog; the dialog is titled and filtered; cancelling answers null; a
// file typed into it is looked at; a sign-out while it is open is refused;
// the picked path appears in no answer and no log line.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchApp, privateDisplay, sleep, waitFor } from './lib/app.mjs';

const TITLE = 'Choose your Claude or ChatGPT export';
const TENANT = '01HZZZZZZZZZZZZZZZZZZZZZZ0';
const MEMBER = '01HZZZZZZZZZZZZZZZZZZZZZZ1';
const SHOTS = process.env.TOLM_EXPORT_SHOTS || '';

let app;
let folder;
let x;
let env;
let wm;

const xrun = (args) => execFileSync('xdotool', args, { env, encoding: 'utf8', timeout: 20000 });

function dialogId() {
  try {
    return xrun(['search', '--onlyvisible', '--name', `^${TITLE}$`]).trim().split('\n')[0] || null;
  } catch {
    return null;
  }
}

// Starts a pick in the page; its answer lands in window.__pick.
async function startPick() {
  await app.exec(`window.__pick = undefined;
    window.__TOLM__.invoke('story_sources_export_pick').then(
      (v) => { window.__pick = { ok: v }; }, (e) => { window.__pick = { error: String(e) }; });`);
  return waitFor(dialogId, { timeout: 20000, what: 'the file dialog' });
}

async function answer() {
  return waitFor(() => app.exec('return window.__pick'), { timeout: 20000, what: 'the pick answer' });
}

async function keys(id, ...args) {
  xrun(['windowfocus', '--sync', id]);
  await sleep(200);
  xrun(['key', '--clearmodifiers', ...args]);
}

before(async () => {
  x = await privateDisplay();
  env = { ...process.env, DISPLAY: x.display };
  wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  await waitFor(() => /window id/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8' })),
    { what: 'openbox' });
  app = await launchApp({ name: 'export-pick', env: { DISPLAY: x.display, GDK_BACKEND: 'x11' } });
  folder = path.join(app.dirs.tmp, 'exports');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'notzip.zip'), Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919) % 256)));
  fs.writeFileSync(path.join(folder, 'Export.ZIP'), 'x');
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'x');
});
after(async () => {
  await app?.close();
  try { process.kill(wm.pid, 'SIGTERM'); } catch { /* gone */ }
  x?.stop();
});

it('asks to sign in first and shows no dialog', async () => {
  assert.deepEqual(await app.invoke('story_sources_export_pick'), { error: 'Sign in to tolm first.' });
  await sleep(500);
  assert.equal(dialogId(), null);
});

it('shows its title and filter; cancelling answers null', async () => {
  const signedIn = await app.invoke('story_sources_sign_in', { tenantId: TENANT, memberId: MEMBER, ready: true, generation: 1 });
  assert.equal(signedIn.ok?.signed_in, true);
  const id = await startPick();
  await sleep(800);
  if (SHOTS) {
    execFileSync('import', ['-window', 'root', path.join(SHOTS, 'export-dialog.png')], { env });
    // The filter in a folder: Export.ZIP shows, notes.txt does not.
    await keys(id, 'ctrl+l');
    xrun(['type', '--delay', '20', folder + '/']);
    await sleep(1000);
    execFileSync('import', ['-window', 'root', path.join(SHOTS, 'export-dialog-folder.png')], { env });
    await keys(id, 'Escape');
  }
  await keys(id, 'Escape');
  assert.deepEqual(await answer(), { ok: null });
});

it('looks at a typed file and keeps its path to itself', async () => {
  const file = path.join(folder, 'notzip.zip');
  const id = await startPick();
  await keys(id, 'ctrl+l');
  xrun(['type', '--delay', '20', file]);
  await sleep(300);
  xrun(['key', 'Return']);
  assert.deepEqual(await answer(), {
    ok: {
      name: 'notzip.zip',
      info: null,
      error: 'This isn\u2019t a Claude or ChatGPT export. Choose the .zip from the export email. Nothing was added.',
      keep: 150,
      room: 200,
    },
  });
  assert.ok(!app.log().includes(folder), 'the picked path is in no log line');
});

it('refuses a pick when the member signed out meanwhile', async () => {
  const id = await startPick();
  assert.deepEqual(await app.invoke('story_sources_sign_out', { generation: 2 }), { ok: null });
  await keys(id, 'ctrl+l');
  xrun(['type', '--delay', '20', path.join(folder, 'notzip.zip')]);
  await sleep(300);
  xrun(['key', 'Return']);
  assert.deepEqual(await answer(), {
    error: 'Your account changed while you were choosing. Choose the export again.',
  });
});
