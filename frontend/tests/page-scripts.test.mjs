import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { scriptList, loadPage, fakeBridge } from './harness.mjs';

// The page's classic scripts share one global scope: a second top-level
// function of the same name silently replaces the first, and a second
// let or const of the same name stops the later script from running at all.
test('no two scripts of the main page declare the same top-level name', () => {
  const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
  const seen = new Map();
  const twice = [];
  for (const src of scriptList()) {
    const text = readFileSync(path.join(root, src), 'utf8');
    for (const m of text.matchAll(/^(?:async\s+)?(?:function\*?|let|const|var|class)\s+([A-Za-z_$][\w$]*)/gm)) {
      const name = m[1];
      if (seen.has(name) && seen.get(name) !== src) twice.push(name + ' in ' + seen.get(name) + ' and ' + src);
      else seen.set(name, src);
    }
  }
  assert.deepEqual(twice, []);
});

// Until its script runs the page keeps its markup out of layout; the first
// statement of the joined script lets it in, so nothing a later script does
// (a throw at its top level included) can leave the window blank.
test('the page is laid out once its script starts, whatever the scripts after the first do', async () => {
  const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
  const html = readFileSync(path.join(root, 'index.html'), 'utf8');
  assert.match(html, /<html[^>]*\sdata-loading[\s>]/);
  assert.match(readFileSync(path.join(root, 'styles.css'), 'utf8'), /:root\[data-loading\] body > \* \{ display: none/);
  assert.equal(scriptList()[0], 'app/boot.js');
  const p = await loadPage({ bridge: fakeBridge({}) });
  assert.equal(p.doc.documentElement.hasAttribute('data-loading'), false);
});

// A face still loading at the first layout sends WebKit through fontconfig
// for every fallback family of the stack, so the page fetches its faces
// beside its sheets. A preload is reused only when it asks for the file
// the way the sheet does (fonts are fetched in CORS mode, hence
// crossorigin); otherwise the face is fetched twice and still arrives late.
test('the page preloads every face its sheets declare, as the sheets fetch it', () => {
  const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
  const html = readFileSync(path.join(root, 'index.html'), 'utf8');
  const head = html.slice(0, html.indexOf('</head>'));
  const preloads = Array.from(head.matchAll(/<link\s[^>]*rel="preload"[^>]*>/g), (m) => m[0]);
  const faces = Array.from(readFileSync(path.join(root, 'fonts.css'), 'utf8').matchAll(/url\('([^']+)'\)\s*format\('woff2'\)/g), (m) => m[1]);
  assert.ok(faces.length > 0, 'fonts.css declares the faces');
  assert.deepEqual(
    preloads.filter((l) => /\sas="font"/.test(l)).map((l) => l.match(/\shref="([^"]+)"/)[1]).sort(),
    faces.slice().sort(),
  );
  for (const l of preloads) {
    assert.match(l, /\sas="font"/, l);
    assert.match(l, /\stype="font\/woff2"/, l);
    assert.match(l, /\scrossorigin[\s>]/, l);
  }
  // Ahead of the first sheet, so the fetches start before the sheets'.
  assert.ok(head.lastIndexOf('<link rel="preload"') < head.indexOf('<link rel="stylesheet"'));
});
