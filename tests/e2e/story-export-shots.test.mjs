// Screenshots of the chat-export panel of Story sources, in both themes, at
// a roomy size and at the smallest window, for looking at: an archive is
// picked through the real file dialog (on a private display, keys through
// xdotool), read with its progress, and fails near its end. Runs only when
// TOLM_E2E_SHOTS names a folder. No window manager runs: under one, the web
// view leaves the area behind the sheet unpainted in a window's picture.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, privateDisplay, sleep, waitFor } from './lib/app.mjs';
import { pageHelpers, resizeWindows } from './lib/page.mjs';
import { zipDirectory, zipLocal } from './lib/zip.mjs';
import { DEFAULT_MEMBER, startFakeService } from './fake-service.mjs';

const shots = process.env.TOLM_E2E_SHOTS;
const TITLE = 'Choose your Claude or ChatGPT export';
const SIZES = [['', 1280, 800], ['-min', 760, 560]];

let svc;
let app;
let x;
let env;
let archive;

const { exec } = pageHelpers(() => app);
const xrun = (args) => execFileSync('xdotool', args, { env, encoding: 'utf8', timeout: 20000 });

// One deflated entry holding `chunks` one after another, streamed so a big
// conversations.json never sits in memory whole.
async function deflatedZip(file, name, chunks) {
  const deflate = zlib.createDeflateRaw({ level: 1 });
  const parts = [];
  deflate.on('data', (d) => parts.push(d));
  const done = new Promise((resolve) => deflate.on('end', resolve));
  let crc = 0;
  let size = 0;
  for (const chunk of chunks) {
    crc = zlib.crc32(chunk, crc);
    size += chunk.length;
    if (!deflate.write(chunk)) await new Promise((r) => deflate.once('drain', r));
  }
  deflate.end();
  await done;
  const data = Buffer.concat(parts);
  const entry = { name, method: 8, crc, packed: data.length, size, at: 0 };
  const local = zipLocal(entry);
  fs.writeFileSync(file, Buffer.concat([local, data, zipDirectory([entry], local.length + data.length)]));
}

// A Claude export of about a gigabyte of short chats whose last one breaks
// off: reading it takes a while, then fails. One run of chats repeats, near
// enough to itself for the archive to stay small.
function* brokenConversations(repeats) {
  const day = new Date(Date.now() - 10 * 86400000).toISOString();
  const run = [];
  for (let i = 0; i < 80; i += 1) {
    run.push(JSON.stringify({
      uuid: `c-${i}`, name: `Chat ${i}`, created_at: day,
      chat_messages: [
        { uuid: `c-${i}-h`, sender: 'human', text: `Could you look at the retry logic in the upload client, case ${i}? It gives up too early on slow links.` },
        { uuid: `c-${i}-a`, sender: 'assistant', text: 'Here is what I would change, and why it helps on a slow connection.' },
      ],
    }));
  }
  const chunk = Buffer.from(run.join(',') + ',');
  yield Buffer.from('[');
  for (let i = 0; i < repeats; i += 1) yield chunk;
  yield Buffer.from('{"uuid":"c-last","name":"Cut off","chat_messages":[{"sender":"hum');
}

function dialogId() {
  try {
    return xrun(['search', '--onlyvisible', '--name', `^${TITLE}$`]).trim().split('\n')[0] || null;
  } catch {
    return null;
  }
}

// Clicks "Choose export…" in the panel and answers the real dialog with `file`.
async function pickThroughDialog(file) {
  await exec("document.querySelector('[data-act=\"src-export-pick\"]').click(); return true;");
  const id = await waitFor(dialogId, { timeout: 20000, what: 'the file dialog' });
  xrun(['windowfocus', '--sync', id]);
  await sleep(200);
  xrun(['key', '--clearmodifiers', 'ctrl+l']);
  xrun(['type', '--delay', '20', file]);
  await sleep(300);
  xrun(['key', 'Return']);
  await waitFor(() => !dialogId(), { what: 'the dialog to close' });
}

// The program's main window, taken alone: the display around it keeps
// what the closed dialog left.
function mainWindow() {
  const ids = xrun(['search', '--onlyvisible', '--pid', String(app.pid()), '--name', '^Tolm$']).trim().split('\n');
  return ids[0];
}

// Both themes at both sizes, ending at the roomy size.
async function shotsAt(name) {
  fs.mkdirSync(shots, { recursive: true });
  for (const [suffix, w, h] of SIZES) {
    await resizeWindows(app, w, h);
    for (const theme of ['light', 'dark']) {
      await exec('applyTheme(arguments[0], false); return true;', [theme]);
      await sleep(400);
      execFileSync('import', ['-window', mainWindow(), path.join(shots, `export-${name}${suffix}-${theme}.png`)], { env });
    }
  }
  await resizeWindows(app, ...SIZES[0].slice(1));
}

before(async () => {
  if (!shots) return;
  x = await privateDisplay('1600x1000x24');
  env = { ...process.env, DISPLAY: x.display };
  const dirs = makeDirs('story-export-shots');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const member = { ...DEFAULT_MEMBER, id: '01HZZZZZZZZZZZZZZZZZZZZZZ1', tenant_id: '01HZZZZZZZZZZZZZZZZZZZZZZ0', capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true, story_sources: true } };
  app = await launchSignedIn(svc, { name: 'story-export-shots', member, dirs, env: { DISPLAY: x.display, GDK_BACKEND: 'x11' } });
  archive = path.join(dirs.tmp, 'claude-export.zip');
  await deflatedZip(archive, 'conversations.json', brokenConversations(45000));
  await resizeWindows(app, ...SIZES[0].slice(1));
  await waitFor(() => exec('return !!storiesSrc().snap && storiesSrc().snap.signed_in === true && storiesSrc().snap.terms_loaded === true && storiesSrc().ready === true'), { what: 'story sources ready', timeout: 60000 });
});

after(async () => {
  await app?.close();
  await svc?.stop();
  x?.stop();
});

it('the chat-export panel while it reads and when it failed', { skip: !shots }, async () => {
  await exec("storiesOpen('sources'); return true;");
  await waitFor(() => exec("return !!document.querySelector('#stories-body .sty-src-earlier-open')"), { what: 'Story sources' });
  await exec("document.querySelector('#stories-body .sty-src-earlier-open').click(); return true;");
  await waitFor(() => exec("return !!document.querySelector('[data-act=\"src-export-pick\"]')"), { what: 'Bring in earlier work' });
  await pickThroughDialog(archive);
  await waitFor(() => exec("const b = document.querySelector('[data-act=\"src-export-go\"]'); return !!b && !b.disabled;"), { what: 'the export panel' });
  await shotsAt('ready');

  const started = Date.now();
  await exec("document.querySelector('[data-act=\"src-export-go\"]').click(); return true;");
  await waitFor(() => exec('const x = storiesInbox().earlier && storiesInbox().earlier.export; return !!x && x.reading && x.pct >= 5;'), { what: 'the read under way', timeout: 60000, interval: 20 });
  await shotsAt('reading');
  assert.ok(await exec('const x = storiesInbox().earlier && storiesInbox().earlier.export; return !!x && x.reading;'), 'the read outlasted its pictures');
  await waitFor(() => exec("return !!document.querySelector('.sty-src-dialog [role=\"alert\"]')"), { what: 'the failure', timeout: 150000 });
  console.log(`the export was read for ${Date.now() - started} ms`);
  await shotsAt('failed');
});
