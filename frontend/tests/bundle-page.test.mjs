import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { bundlePage } from '../tools/bundle-page.mjs';

function fixture(files) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tolm-page-'));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    writeFileSync(path.join(dir, name), text);
  }
  test.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const PAGE = `<!doctype html>
<html><head>
<link rel="stylesheet" href="fonts.css">
<link rel="stylesheet" href="styles/home.css">
<link rel="icon" href="icon.png">
</head><body>
<script src="a.js"></script>
<script src="app/b.js"></script>
<script type="module" src="mod.js"></script>
<script src="app/c.js"></script>
</body></html>
`;

test('the joined page loads one script and one sheet in place of the plain tags, keeping the others', () => {
  const dir = fixture({
    'index.html': PAGE,
    'fonts.css': "@font-face { src: url('fonts/face.woff2'); }\n.f::after { content: '›a'; }",
    'styles/home.css': ".a { background: url(\"../img/x.svg\"); }\n.b { background: url(data:image/svg+xml,%3Csvg/%3E); }\n.c { mask: url(#m) }\n.d { background: url('/abs.png') }\n.e { background: url(local.png) }",
    'a.js': "'use strict';\nlet order = ['a'];\nconst marks = ['’ … 😀', `›${1}`, '\\\\’', '\\’', /^[😀]$/u.test('😀'), /^…$/.test('…')]; // no newline after this ’ comment",
    'app/b.js': "'use strict';\n(function () { order.push('b'); })()",
    'app/c.js': "['c'].forEach((x) => order.push(x));\nfunction sloppyThis() { return this; }\n",
  });
  const b = bundlePage(dir, 'index.html');

  assert.equal(b.scriptName, 'index.bundle.js');
  assert.equal(b.styleName, 'index.bundle.css');
  assert.deepEqual(Array.from(b.html.matchAll(/<script[^>]*>/g), (m) => m[0]), ['<script src="index.bundle.js">', '<script type="module" src="mod.js">']);
  assert.deepEqual(Array.from(b.html.matchAll(/<link[^>]*>/g), (m) => m[0]), ['<link rel="stylesheet" href="index.bundle.css">', '<link rel="icon" href="icon.png">']);

  // Run in order as one strict script: a trailing comment or a missing
  // semicolon in one file does not swallow or call into the next.
  const ctx = vm.createContext({});
  vm.runInContext(b.script + "\nglobalThis.out = { order: order.join(','), marks: JSON.stringify(marks), self: sloppyThis() };", ctx);
  assert.equal(ctx.out.order, 'a,b,c');
  assert.equal(ctx.out.self, undefined, 'the joined script is strict');
  // Every character beyond Latin-1 is written as an escape that means the
  // same (so the engine keeps the text one byte per character).
  assert.equal(ctx.out.marks, JSON.stringify(['’ … 😀', '›1', '\\’', '’', true, true]));
  assert.equal(/[^\u0000-\u00ff]/u.test(b.script), false);

  // Relative urls in a sheet under a folder are rebased onto the page's
  // folder; absolute, data and fragment urls stay as written.
  for (const [kept, why] of [
    ["url('fonts/face.woff2')", 'a sheet beside the page'],
    ['url("img/x.svg")', 'rebased from styles/'],
    ['url(data:image/svg+xml,%3Csvg/%3E)', 'data url'],
    ['url(#m)', 'fragment'],
    ["url('/abs.png')", 'absolute path'],
    ['url(styles/local.png)', 'rebased without quotes'],
  ]) assert.ok(b.style.includes(kept), why + ': ' + kept);
  assert.ok(b.style.indexOf('@font-face') < b.style.indexOf('.a {'), 'sheets keep their order');
  assert.ok(b.style.includes("content: '\\00203aa'"), 'a character beyond Latin-1 becomes a six-digit escape');
});

test('a sheet that must open its own file is refused rather than joined into a broken one', () => {
  for (const rule of ["@import url('x.css');", '@charset "utf-8";']) {
    const dir = fixture({ 'index.html': '<link rel="stylesheet" href="s.css">\n', 's.css': rule + '\n.a{}' });
    assert.throws(() => bundlePage(dir, 'index.html'), /cannot be joined/);
  }
});
