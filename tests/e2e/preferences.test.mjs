// Preferences and AI fluency through the real program, for a signed-in
// member: Preferences opened from the account menu, start on login written
// to and removed from the desktop's autostart folder, the rows this desktop
// cannot act on kept out of sight; and a fluency scan of a transcript left
// in the member's home, uploaded as a summary only.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';

const shots = process.env.TOLM_E2E_SHOTS;

async function shot(name) {
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  await sleep(400);
  try {
    execFileSync('import', ['-window', 'root', path.join(shots, name + '.png')], { env: process.env, stdio: 'ignore' });
  } catch {
    // A display without the tool: the shot is a courtesy, not the test.
  }
}

const loginView = `
  const sw = document.getElementById('start-on-login');
  return { checked: sw.getAttribute('aria-checked'), disabled: sw.disabled, word: sw.textContent,
    line: document.getElementById('start-on-login-state').textContent };`;

let svc;
let app;
let entry;
const click = async (sel) => app.session.click(await app.session.find(sel));
const theme = (t) => app.exec("document.documentElement.setAttribute('data-theme', arguments[0]); return true;", [t]);

before(async () => {
  const dirs = makeDirs('preferences');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  // A Claude Code session of today in the member's home.
  const now = new Date().toISOString();
  const rows = [
    { type: 'user', sessionId: 's1', timestamp: now, message: { role: 'user', content: 'fix it' } },
    { type: 'assistant', sessionId: 's1', timestamp: now, message: { role: 'assistant', content: [{ type: 'text', text: 'Fixed the build.' }] } },
    { type: 'user', sessionId: 's1', timestamp: now, message: { role: 'user', content: 'actually, mail ada@example.com the notes instead' } },
    { type: 'user', sessionId: 's1', timestamp: now, message: { role: 'user', content: 'now add a test for the parser please' } },
  ];
  const transcript = path.join(dirs.home, '.claude', 'projects', 'demo', 's1.jsonl');
  fs.mkdirSync(path.dirname(transcript), { recursive: true });
  fs.writeFileSync(transcript, rows.map((r) => JSON.stringify(r)).join('\n') + '\n');
  app = await launchSignedIn(svc, { name: 'preferences', dirs, member: { ...DEFAULT_MEMBER, capabilities: { ...DEFAULT_MEMBER.capabilities, ai_fluency: true } } });
  entry = path.join(app.dirs.config, 'autostart', 'app.tolm.desktop.desktop');
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

describe('Preferences', () => {
  it('opens from the account menu and turns start on login on and off', async () => {
    await click('#acct-toggle');
    await click('#acct-prefs');
    await waitFor(() => app.exec("return !!document.getElementById('desktop-preferences');"), { what: 'the Preferences dialog' });
    await waitFor(async () => !(await app.exec(loginView)).disabled, { what: 'the login status' });
    assert.deepEqual(await app.exec(loginView), {
      checked: 'false',
      disabled: false,
      word: 'Off',
      line: 'Open tolm automatically when you log in to this computer. This setting only applies to this computer.',
    });
    assert.equal(fs.existsSync(entry), false);

    await click('#start-on-login');
    await waitFor(async () => (await app.exec(loginView)).checked === 'true', { what: 'the switch on' });
    const text = fs.readFileSync(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\nType=Application\nName=Tolm\n/);
    assert.match(text, /\nExec="[^"\n]+tolm-desktop"\n/, 'starts this program');
    await theme('light');
    await shot('preferences-light');
    await theme('dark');
    await shot('preferences-dark');
    await theme('light');

    await click('#start-on-login');
    await waitFor(async () => (await app.exec(loginView)).checked === 'false', { what: 'the switch off' });
    assert.equal(fs.existsSync(entry), false, 'the entry is gone');

    // Written behind the dialog's back: the window's focus reads it again.
    fs.mkdirSync(path.dirname(entry), { recursive: true });
    fs.writeFileSync(entry, text);
    await app.exec("window.dispatchEvent(new Event('focus'));");
    await waitFor(async () => (await app.exec(loginView)).checked === 'true', { what: 'the fresh read' });
    await click('#start-on-login');
    await waitFor(() => !fs.existsSync(entry), { what: 'the entry removed again' });
  });

  it('keeps the rows this desktop cannot act on hidden and names the panel', async () => {
    const rows = await app.exec(`
      const shown = (id) => { for (let el = document.getElementById(id); el; el = el.parentElement) if (el.hidden) return false; return !!document.getElementById(id); };
      return { panel: document.querySelector('#menu-bar-meeting-wrap .prefs-label').textContent,
        shown: ['start-on-login', 'menu-bar-meeting', 'call-detect', 'call-detect-muted', 'separate-speakers', 'shared-screens', 'login-startup-settings', 'login-startup-cancel'].filter(shown) };`);
    assert.deepEqual(rows, { panel: 'Next meeting in the panel', shown: ['start-on-login', 'menu-bar-meeting'] });
    // The next meeting beside the icon is the tray's stored choice.
    await click('#menu-bar-meeting');
    assert.equal(await app.exec("return localStorage.getItem('tolm.menuBarMeeting');"), '0');
    await click('#menu-bar-meeting');
    await click('#desktop-preferences .prefs-done');
    assert.equal(await app.exec("return !!document.getElementById('desktop-preferences');"), false);
  });
});

describe('AI fluency', () => {
  it('scans this computer, shows the profile and uploads only the summary', async () => {
    await waitFor(() => app.exec("return !document.getElementById('acct-fluency').hidden;"), { what: 'the menu item' });
    await click('#acct-toggle');
    await click('#acct-fluency');
    await waitFor(() => app.exec("return !!document.getElementById('flu-enroll');"), { what: 'the opt-in' });
    await click('#flu-enroll');
    await waitFor(() => app.exec("return !!document.getElementById('flu-scan');"), { what: 'the scan button' });
    await click('#flu-scan');
    await waitFor(() => app.exec("return !!document.getElementById('flu-upload');"), { what: 'the scan', timeout: 60000 });
    const shown = await app.exec(`return { archetype: document.querySelector('.flu-archetype').textContent,
      cryptic: [...document.querySelectorAll('.flu-stat')].map((s) => s.textContent).find((t) => t.startsWith('Your most cryptic prompt')) };`);
    assert.equal(shown.archetype, 'The Course-Corrector');
    assert.match(shown.cryptic, /“fix it”/);
    await app.exec("document.querySelector('.flu-preview').open = true; return true;");
    await theme('light');
    await shot('fluency-light');
    await theme('dark');
    await shot('fluency-dark');
    await theme('light');

    await click('#flu-upload');
    await waitFor(() => svc.model.fluency.uploads.length === 1, { what: 'the upload' });
    const sent = svc.model.fluency.uploads[0];
    assert.deepEqual(Object.keys(sent), ['period_start', 'period_end', 'tools', 'sessions_count', 'active_days', 'profile']);
    assert.deepEqual(sent.tools, ['Claude Code']);
    assert.equal(sent.sessions_count, 1);
    const raw = JSON.stringify(sent);
    for (const secret of ['fix it', 'ada@example.com', 'parser']) assert.ok(!raw.includes(secret), secret + ' stays on this computer');
    await waitFor(() => app.exec("return !!document.querySelector('.flu-badge');"), { what: 'the shared badge' });
  });

  it('an upload answered 200 instead of 202 is not taken as shared', async () => {
    await app.exec('fluency.uploaded = false; drawFluency(); return true;');
    await waitFor(() => app.exec("return !!document.getElementById('flu-upload');"), { what: 'the upload button again' });
    const before = svc.model.fluency.uploads.length;
    svc.script('POST /api/desktop/v1/ai-fluency/sessions', { status: 200, body: {}, times: 1 });
    await click('#flu-upload');
    await waitFor(async () => (await app.exec("return document.getElementById('fluency-status').textContent;")) === 'tolm couldn’t accept that upload — try scanning again.',
      { what: 'the refusal line' });
    assert.equal(svc.model.fluency.uploads.length, before);
    assert.equal(await app.exec('return fluency.uploaded;'), false);
  });

  it('an enrollment answer that arrives after the member changed is dropped', async () => {
    const was = await app.exec('return { available: fluency.available, enrolled: fluency.enrolled };');
    svc.script('GET /api/desktop/v1/ai-fluency/enrollment', { status: 200, body: { available: false, enrolled: false }, delayMs: 1500, times: 1 });
    await app.exec("window.__token = tokenCache; window.__late = refreshFluencyStatus(); tokenCache = 'tolm_e2e_someone_else'; return true;");
    await app.execAsync('const done = arguments[arguments.length - 1]; window.__late.then(() => done(true), () => done(false));');
    await app.exec('tokenCache = window.__token; return true;');
    assert.deepEqual(await app.exec('return { available: fluency.available, enrolled: fluency.enrolled };'), was);
    assert.equal(await app.exec("return !document.getElementById('acct-fluency').hidden;"), true);
  });
});
