// A link the page hands to the desktop's opener when no opener can take it:
// the launchers start but refuse ("no method available"), and the member is
// told to copy the link instead of seeing nothing happen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchApp, makeDirs, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';

const LAUNCHERS = ['xdg-open', 'gio', 'gnome-open', 'kde-open'];
const COPY_IT = 'Couldn’t open that link — copy it into your browser.';

let app;
let bin;
let log;
const { toasts, clearToasts } = pageHelpers(() => app);

// Every launcher writes what it was given, then ends with `status`.
function launchers(status) {
  for (const name of LAUNCHERS) {
    const file = path.join(bin, name);
    fs.writeFileSync(file, `#!/bin/sh\necho "${name} $*" >> '${log}'\n` + (status ? `echo "${name}: no method available for opening '$*'" >&2\n` : '') + `exit ${status}\n`, { mode: 0o755 });
  }
}
const ran = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');

before(async () => {
  const dirs = makeDirs('open-link');
  bin = path.join(dirs.base, 'bin');
  log = path.join(dirs.base, 'opened.txt');
  fs.mkdirSync(bin);
  launchers(3);
  app = await launchApp({ name: 'open-link', dirs, busActivation: false, env: { PATH: `${bin}:${process.env.PATH}`, BROWSER: null } });
});

after(async () => {
  await app?.close();
});

it('tells the member to copy a link every launcher refused, and nothing when one opens it', async () => {
  await clearToasts();
  await app.exec("openExternal('https://example.com/sign-in/slack'); return true;");
  await waitFor(async () => (await toasts()).includes(COPY_IT), { what: 'the copy-it toast', timeout: 20000 });
  for (const name of LAUNCHERS) assert.match(ran(), new RegExp(`^${name} .*https://example.com/sign-in/slack$`, 'm'), name);

  launchers(0);
  fs.rmSync(log, { force: true });
  await clearToasts();
  await app.exec("openExternal('https://example.com/sign-in/google'); return true;");
  await waitFor(() => ran().includes('https://example.com/sign-in/google'), { what: 'the opener' });
  // The answer comes back once the launcher has ended; give the page a moment.
  await new Promise((r) => setTimeout(r, 1500));
  assert.ok(!(await toasts()).includes(COPY_IT));
  assert.match(ran(), /^xdg-open /);
});
