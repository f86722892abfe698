// Joins a page's classic scripts into one script and its style sheets into
// one sheet, in the order the page lists them, and rewrites the page to load
// the two joined files instead. WebKit parses and runs forty-odd separate
// scripts markedly slower than the same code in one file (the parser stops
// and resumes at every script), so the program serves the joined page; the
// page as written stays the list of what it loads.
//
// Only the plain forms are joined: `<script src="..."></script>` and
// `<link rel="stylesheet" href="...">`. Any other script or link stays as it
// is. The joined script runs strict as a whole.
//
// Usage: node bundle-page.mjs <front-end folder> <page.html> <output folder>
// writes <page.html>, <name>.bundle.js and <name>.bundle.css there.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SCRIPT_TAG = /<script src="([^"]+)"><\/script>\n?/g;
const STYLE_TAG = /<link rel="stylesheet" href="([^"]+)">\n?/g;

export function pageScripts(html) {
  return Array.from(html.matchAll(SCRIPT_TAG), (m) => m[1]);
}

export function pageStyles(html) {
  return Array.from(html.matchAll(STYLE_TAG), (m) => m[1]);
}

// WebKit keeps a source text in one byte per character only while every
// character is Latin-1; a single curly quote anywhere turns the whole joined
// script into two bytes per character, which parses markedly slower and
// takes twice the memory. Characters beyond Latin-1 are therefore written as
// escapes, which mean the same in strings, templates and regular
// expressions (and nothing in comments). An escaped character such as \’
// loses its backslash, as the escape replaces it.
function latin1Only(text, escape) {
  return text.replace(/(\\*)([^\u0000-\u00ff])/gu, (whole, slashes, ch) => {
    const kept = slashes.length % 2 ? slashes.slice(1) : slashes;
    return kept + escape(ch.codePointAt(0));
  });
}

function jsEscape(code) {
  const unit = (u) => '\\u' + u.toString(16).padStart(4, '0');
  if (code <= 0xffff) return unit(code);
  const c = code - 0x10000;
  return unit(0xd800 + (c >> 10)) + unit(0xdc00 + (c & 0x3ff));
}

// Six hex digits need no terminating space.
function cssEscape(code) {
  return '\\' + code.toString(16).padStart(6, '0');
}

function joinScripts(root, sources) {
  // The separator ends a last line comment and a statement left without its
  // semicolon; each file's own 'use strict' is then a plain expression,
  // which is why the whole is made strict here.
  const parts = ["'use strict';\n"];
  for (const src of sources) parts.push('// ---- ' + src + '\n' + readFileSync(path.join(root, src), 'utf8') + '\n;\n');
  return latin1Only(parts.join(''), jsEscape);
}

// A relative url() in a sheet under a folder names a file beside that sheet;
// in the joined sheet, served from the page's folder, it must name it from
// there.
function rebaseUrls(css, dir) {
  if (dir === '.' || dir === '') return css;
  return css.replace(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g, (whole, quote, ref) => {
    if (/^(?:[a-z][a-z0-9+.-]*:|\/|#)/i.test(ref)) return whole;
    return 'url(' + quote + path.posix.normalize(dir + '/' + ref) + quote + ')';
  });
}

function joinStyles(root, hrefs) {
  const joined = hrefs
    .map((href) => {
      const css = readFileSync(path.join(root, href), 'utf8');
      // Rules that must open a sheet cannot be joined below another one.
      if (/@import|@charset|@namespace/.test(css)) throw new Error(href + ': @import, @charset and @namespace cannot be joined');
      return '/* ---- ' + href + ' */\n' + rebaseUrls(css, path.posix.dirname(href)) + '\n';
    })
    .join('');
  return latin1Only(joined, cssEscape);
}

// Replaces the first match of `tag` with `replacement` and drops the rest.
function collapse(html, tag, replacement) {
  let first = true;
  return html.replace(tag, () => {
    if (!first) return '';
    first = false;
    return replacement;
  });
}

export function bundlePage(root, page) {
  const html = readFileSync(path.join(root, page), 'utf8');
  const base = path.posix.basename(page, '.html');
  const scripts = pageScripts(html);
  const styles = pageStyles(html);
  let out = html;
  if (scripts.length) out = collapse(out, SCRIPT_TAG, '<script src="' + base + '.bundle.js"></script>\n');
  if (styles.length) out = collapse(out, STYLE_TAG, '<link rel="stylesheet" href="' + base + '.bundle.css">\n');
  return {
    html: out,
    scriptName: base + '.bundle.js',
    script: joinScripts(root, scripts),
    styleName: base + '.bundle.css',
    style: joinStyles(root, styles),
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [root, page, outDir] = process.argv.slice(2);
  if (!root || !page || !outDir) {
    console.error('usage: bundle-page.mjs <front-end folder> <page.html> <output folder>');
    process.exit(2);
  }
  const b = bundlePage(root, page);
  mkdirSync(outDir, { recursive: true });
  writeFileSync(path.join(outDir, page), b.html);
  writeFileSync(path.join(outDir, b.scriptName), b.script);
  writeFileSync(path.join(outDir, b.styleName), b.style);
}
