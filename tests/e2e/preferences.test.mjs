// Preferences through the real program: opened from the account menu, start
// on login written to and removed from the desktop's autostart folder, and
// the rows this desktop cannot act on kept out of sight.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchApp, waitFor } from './lib/app.mjs';

function screenshot(name) {
  const dir = process.env.TOLM_E2E_SHOTS;
  if (!dir) return;
  try {
    execFileSync('import', ['-window', 'root', path.join(dir, name)], { env: { ...process.env }, stdio: 'ignore' });
  } catch {
    // A display without the tool: the shot is a courtesy, not the test.
  }
}

const loginView = `
  const sw = document.getElementById('start-on-login');
  return { checked: sw.getAttribute('aria-checked'), disabled: sw.disabled, word: sw.textContent,
    line: document.getElementById('start-on-login-state').textContent };`;

describe('Preferences', () => {
  let app;
  let entry;
  before(async () => {
    app = await launchApp({ name: 'preferences' });
    entry = path.join(app.dirs.config, 'autostart', 'app.tolm.desktop.desktop');
  });
  after(async () => {
    await app?.close();
  });

  it('opens from the account menu and turns start on login on and off', async () => {
    await app.exec("document.getElementById('acct-toggle').click();");
    await app.session.click(await app.session.find('#acct-prefs'));
    await waitFor(() => app.exec("return !!document.getElementById('desktop-preferences');"), { what: 'the Preferences dialog' });
    await waitFor(async () => !(await app.exec(loginView)).disabled, { what: 'the login status' });
    assert.deepEqual(await app.exec(loginView), {
      checked: 'false',
      disabled: false,
      word: 'Off',
      line: 'Open tolm automatically when you log in to this computer. This setting only applies to this computer.',
    });
    assert.equal(fs.existsSync(entry), false);

    await app.session.click(await app.session.find('#start-on-login'));
    await waitFor(async () => (await app.exec(loginView)).checked === 'true', { what: 'the switch on' });
    const text = fs.readFileSync(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\nType=Application\nName=Tolm\n/);
    assert.match(text, /\nExec="[^"\n]+tolm-desktop"\n/, 'starts this program');
    screenshot('preferences-light.png');
    await app.exec("document.documentElement.setAttribute('data-theme', 'dark');");
    screenshot('preferences-dark.png');
    await app.exec("document.documentElement.setAttribute('data-theme', 'light');");

    await app.session.click(await app.session.find('#start-on-login'));
    await waitFor(async () => (await app.exec(loginView)).checked === 'false', { what: 'the switch off' });
    assert.equal(fs.existsSync(entry), false, 'the entry is gone');

    // Written behind the dialog's back: the window's focus reads it again.
    fs.mkdirSync(path.dirname(entry), { recursive: true });
    fs.writeFileSync(entry, text);
    await app.exec("window.dispatchEvent(new Event('focus'));");
    await waitFor(async () => (await app.exec(loginView)).checked === 'true', { what: 'the fresh read' });
  });

  it('keeps the rows this desktop cannot act on hidden and names the panel', async () => {
    const rows = await app.exec(`
      const shown = (id) => { for (let el = document.getElementById(id); el; el = el.parentElement) if (el.hidden) return false; return !!document.getElementById(id); };
      return { panel: document.querySelector('#menu-bar-meeting-wrap .prefs-label').textContent,
        shown: ['start-on-login', 'menu-bar-meeting', 'call-detect', 'call-detect-muted', 'separate-speakers', 'shared-screens', 'login-startup-settings', 'login-startup-cancel'].filter(shown) };`);
    assert.deepEqual(rows, { panel: 'Next meeting in the panel', shown: ['start-on-login', 'menu-bar-meeting'] });
    // The next meeting beside the icon is the tray's stored choice.
    await app.session.click(await app.session.find('#menu-bar-meeting'));
    assert.equal(await app.exec("return localStorage.getItem('tolm.menuBarMeeting');"), '0');
    await app.exec("document.querySelector('#desktop-preferences .prefs-done').click();");
    assert.equal(await app.exec("return !!document.getElementById('desktop-preferences');"), false);
  });
});
