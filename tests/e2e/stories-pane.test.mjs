// The Stories pane in the real program against the fake service: titles
// holding markup are drawn as text, a story id holding "/", ".." or "#"
// reaches the service as one encoded path segment, and the service's
// "stories_unavailable" refusal shows its own words, hides the story tabs,
// goes home and takes Stories out of the tray.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers } from './lib/page.mjs';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';

const BASE = '/api/desktop/v1/stories';
const IMG = '<img src=x onerror="window.__hit=1">';
const ODD_ID = 'team/a#1..b';
let svc;
let app;

const { exec, toasts } = pageHelpers(() => app);

before(async () => {
  const dirs = makeDirs('stories-pane');
  const member = { ...DEFAULT_MEMBER, capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true } };
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc'), member });
  svc.model.stories.add({ id: ODD_ID, title: 'Exports ' + IMG + ' got faster', body: 'We moved it <script>window.__hit=2</script> off the request path.', provenance: '<a href="javascript:window.__hit=3">a link</a>' });
  svc.model.stories.add({ id: '..', title: 'An id the path would fold away' });
  app = await launchSignedIn(svc, { name: 'stories-pane', member, dirs });
});

after(async () => {
  await app?.close();
  await svc?.stop();
});

it('a title holding markup is text, and an odd story id is one encoded segment', async () => {
  await exec("storiesOpen('drafts'); return true;");
  await waitFor(() => exec('return !!document.querySelector(\'#stories-body .sty-row[data-id="team/a#1..b"]\')'), { what: 'the row' });
  const row = await exec('const r = document.querySelector(\'#stories-body .sty-row[data-id="team/a#1..b"]\'); return { text: r.textContent, bad: r.querySelectorAll("img, script, a[href^=\\"javascript\\"]").length };');
  assert.ok(row.text.includes('Exports ' + IMG + ' got faster'));
  assert.equal(row.bad, 0);
  await exec('document.querySelector(\'#stories-body .sty-row[data-id="team/a#1..b"]\').click(); return true;');
  await waitFor(() => svc.requests.some((r) => r.method === 'GET' && r.path === BASE + '/' + encodeURIComponent(ODD_ID)), { what: 'the story asked for as one segment' });
  await waitFor(() => exec("const b = document.getElementById('stories-body'); return b && b.textContent.includes('window.__hit=2')"), { what: 'the story body as text' });
  assert.equal(await exec("return document.querySelectorAll('#stories-body img[src=\"x\"], #stories-body script, #stories-body a[href^=\"javascript\"]').length"), 0);

  await exec("storiesOpen('drafts'); return true;");
  await waitFor(() => exec('return !!document.querySelector(\'#stories-body .sty-row[data-id=".."]\')'), { what: 'the dot-dot row' });
  const before = svc.requests.length;
  await exec('document.querySelector(\'#stories-body .sty-row[data-id=".."]\').click(); return true;');
  await sleep(1500);
  assert.deepEqual(svc.requests.slice(before).filter((r) => r.path === BASE + '/..' || r.path === BASE + '/%2E%2E' || r.path === BASE), [], 'an id URL parsing would fold away is never sent');
  assert.equal(await exec('return window.__hit === undefined'), true);
});

it('"stories_unavailable" shows the service’s words, hides the story tabs, goes home and leaves the tray', async () => {
  await exec(`window.__cmds = [];
    if (!window.__realInvoke) window.__realInvoke = invoke;
    invoke = (cmd, args) => { window.__cmds.push([cmd, args || {}]); return window.__realInvoke(cmd, args); };
    return true;`);
  const words = 'Stories is paused for your workspace ' + IMG + ' — your drafts are kept.';
  svc.script('GET ' + BASE, { status: 403, body: { error: 'stories_unavailable', message: words }, times: 1 });
  await exec("storiesOpen('ideas'); return true;");
  await waitFor(async () => (await toasts()).includes(words), { what: 'the service’s words' });
  assert.equal(await exec("return document.querySelectorAll('#toasts img').length"), 0);
  await waitFor(() => exec("return currentView === 'home'"), { what: 'home' });
  assert.equal(await exec("return stories.enabled === false && !libraryTabAvailable('ideas') && !libraryTabAvailable('drafts') && !libraryTabAvailable('posted')"), true);
  const tray = await exec("return window.__cmds.filter((c) => c[0] === 'set_tray_stories').map((c) => c[1])");
  assert.deepEqual(tray, [{ enabled: false }]);
  assert.equal(await exec('return window.__hit === undefined'), true);
});
