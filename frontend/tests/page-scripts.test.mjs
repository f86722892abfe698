import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { scriptList } from './harness.mjs';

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
