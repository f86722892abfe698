// The small page helpers the view tests share: run a script in the main
// page, read texts, click and type through WebDriver, and take pictures of
// the display in both themes when TOLM_E2E_SHOTS names a folder.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sleep } from './app.mjs';

// `current` returns the launched app at call time (tests launch it in
// `before`, after the helpers are made).
export function pageHelpers(current, { shotPrefix = '', themes = ['light', 'dark'], settleMs = 0 } = {}) {
  const exec = (s, a) => current().exec(s, a || []);
  const text = (sel) => exec('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', [sel]);
  const texts = (sel) => exec('return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent.trim());', [sel]);
  const click = async (sel) => current().session.click(await current().session.find(sel));
  const type = async (sel, keys) => current().session.sendKeys(await current().session.find(sel), keys);
  const toasts = () => exec("return Array.from(document.querySelectorAll('#toasts .toast-text'), (e) => e.textContent);");
  const clearToasts = () => exec("document.getElementById('toasts').innerHTML = ''; return true;");
  async function shot(name) {
    const dir = process.env.TOLM_E2E_SHOTS;
    if (!dir) return;
    fs.mkdirSync(dir, { recursive: true });
    if (settleMs) await sleep(settleMs);
    for (const theme of themes) {
      let file = shotPrefix + name;
      if (theme) {
        await exec('applyTheme(arguments[0], false); return true;', [theme]);
        await sleep(400);
        file += '-' + theme;
      }
      // The display the program draws on (a test may give it one of its own).
      execFileSync('import', ['-window', 'root', path.join(dir, file + '.png')], { env: current().env || process.env });
    }
  }
  return { exec, text, texts, click, type, toasts, clearToasts, shot };
}

// The window manager-less display takes a size from xdotool on the
// program's visible windows.
export async function resizeWindows(app, w, h) {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid()), ''], { env: app.env }).toString().trim().split('\n');
  for (const id of ids) execFileSync('xdotool', ['windowsize', id, String(w), String(h)], { env: app.env });
  await sleep(800);
}
