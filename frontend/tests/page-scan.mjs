// Reads the main page's classic scripts, in the order index.html loads them,
// and reports the ties between them: which names each script defines at its
// top level, which names it uses and where (at load or inside a function),
// which top-level variables it writes, its callIf dispatches and its typeof
// guards. callif-names.test.mjs holds the page to the rules built on this.
//
// Run as a program it prints the figures that show how tangled the page is:
//   node frontend/tests/page-scan.mjs
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import * as acorn from 'acorn';
import { pageScripts } from '../tools/bundle-page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// A lexical scope: the names declared in it and whether it is a function's
// (where var lands) or the top level of a script.
class Scope {
  constructor(parent, kind) {
    this.parent = parent;
    this.kind = kind; // 'top' | 'function' | 'block'
    this.names = new Set();
  }
  has(name) {
    for (let s = this; s; s = s.parent) if (s.kind !== 'top' && s.names.has(name)) return true;
    return false;
  }
  functionScope() {
    let s = this;
    while (s.kind === 'block') s = s.parent;
    return s;
  }
}

function patternNames(p, out = []) {
  if (!p) return out;
  switch (p.type) {
    case 'Identifier': out.push(p.name); break;
    case 'ObjectPattern': for (const prop of p.properties) patternNames(prop.type === 'RestElement' ? prop.argument : prop.value, out); break;
    case 'ArrayPattern': for (const el of p.elements) patternNames(el, out); break;
    case 'RestElement': patternNames(p.argument, out); break;
    case 'AssignmentPattern': patternNames(p.left, out); break;
    default: break;
  }
  return out;
}

// Declarations that land in `scope` when a block's statements run: let,
// const, class and (strict) function declarations directly in the list.
function declareBlock(statements, scope) {
  for (const st of statements) {
    if (st.type === 'VariableDeclaration' && st.kind !== 'var') st.declarations.forEach((d) => patternNames(d.id).forEach((n) => scope.names.add(n)));
    else if ((st.type === 'FunctionDeclaration' || st.type === 'ClassDeclaration') && st.id) scope.names.add(st.id.name);
  }
}

// var declarations anywhere in a function body, not crossing into nested
// functions.
function declareVars(node, scope) {
  if (!node || typeof node.type !== 'string') return;
  if (node.type === 'VariableDeclaration' && node.kind === 'var') node.declarations.forEach((d) => patternNames(d.id).forEach((n) => scope.names.add(n)));
  if (/Function/.test(node.type)) return;
  for (const key of Object.keys(node)) {
    const v = node[key];
    if (Array.isArray(v)) v.forEach((c) => c && typeof c.type === 'string' && declareVars(c, scope));
    else if (v && typeof v.type === 'string') declareVars(v, scope);
  }
}

export function scanFile(file, src) {
  const ast = acorn.parse(src, { ecmaVersion: 'latest', sourceType: 'script', locations: true });
  const info = {
    file,
    defines: new Map(), // name -> 'function' | 'var' | 'let' | 'const' | 'class'
    uses: [], // { name, line, atLoad, call, typeofOnly }: reads, calls and writes
    writes: [], // { name, line } of names not declared in a local scope
    callIf: [], // { name, line, start, end, shadowed }: shadowed when a local has the name
    typeofGuards: [], // { name, line }
  };
  for (const st of ast.body) {
    if (st.type === 'FunctionDeclaration') info.defines.set(st.id.name, 'function');
    else if (st.type === 'ClassDeclaration') info.defines.set(st.id.name, 'class');
    else if (st.type === 'VariableDeclaration') st.declarations.forEach((d) => patternNames(d.id).forEach((n) => info.defines.set(n, st.kind)));
  }

  const use = (name, node, scope, depth, how) => {
    if (scope.has(name)) return;
    info.uses.push({ name, line: node.loc.start.line, atLoad: depth === 0, call: how === 'call', typeofOnly: how === 'typeof' });
  };
  // A write needs the name as much as a read does (strict code throws on
  // an undeclared one).
  const write = (target, scope, depth) => {
    for (const n of patternNames(target)) {
      if (scope.has(n)) continue;
      info.writes.push({ name: n, line: target.loc.start.line });
      use(n, target, scope, depth, 'write');
    }
  };

  // depth counts the functions around a node: 0 runs when the script loads.
  const walk = (node, scope, depth) => {
    if (!node || typeof node.type !== 'string') return;
    switch (node.type) {
      case 'Identifier':
        use(node.name, node, scope, depth, 'read');
        return;
      case 'FunctionDeclaration':
      case 'FunctionExpression':
      case 'ArrowFunctionExpression': {
        const fs = new Scope(scope, 'function');
        if (node.type === 'FunctionExpression' && node.id) fs.names.add(node.id.name);
        node.params.forEach((p) => patternNames(p).forEach((n) => fs.names.add(n)));
        if (node.body.type === 'BlockStatement') {
          declareVars(node.body, fs);
          declareBlock(node.body.body, fs);
        }
        node.params.forEach((p) => walkPattern(p, fs, depth + 1));
        if (node.body.type === 'BlockStatement') node.body.body.forEach((st) => walk(st, fs, depth + 1));
        else walk(node.body, fs, depth + 1);
        return;
      }
      case 'ClassDeclaration':
      case 'ClassExpression':
        walk(node.superClass, scope, depth);
        // Class bodies are methods and fields: they run after load.
        for (const m of node.body.body) {
          if (m.computed) walk(m.key, scope, depth);
          walk(m.value, scope, depth + 1);
        }
        return;
      case 'BlockStatement':
      case 'StaticBlock': {
        const bs = new Scope(scope, 'block');
        declareBlock(node.body, bs);
        node.body.forEach((st) => walk(st, bs, depth));
        return;
      }
      case 'SwitchStatement': {
        walk(node.discriminant, scope, depth);
        const bs = new Scope(scope, 'block');
        node.cases.forEach((c) => declareBlock(c.consequent, bs));
        node.cases.forEach((c) => {
          walk(c.test, bs, depth);
          c.consequent.forEach((st) => walk(st, bs, depth));
        });
        return;
      }
      case 'ForStatement':
      case 'ForInStatement':
      case 'ForOfStatement': {
        const bs = new Scope(scope, 'block');
        const head = node.type === 'ForStatement' ? node.init : node.left;
        if (head && head.type === 'VariableDeclaration' && head.kind !== 'var') head.declarations.forEach((d) => patternNames(d.id).forEach((n) => bs.names.add(n)));
        if (node.type === 'ForStatement') {
          walk(node.init, bs, depth);
          walk(node.test, bs, depth);
          walk(node.update, bs, depth);
        } else {
          if (head && head.type !== 'VariableDeclaration') write(head, bs, depth);
          if (head && head.type === 'VariableDeclaration') walk(head, bs, depth);
          walk(node.right, bs, depth);
        }
        walk(node.body, bs, depth);
        return;
      }
      case 'CatchClause': {
        const cs = new Scope(scope, 'block');
        patternNames(node.param).forEach((n) => cs.names.add(n));
        walk(node.body, cs, depth);
        return;
      }
      case 'VariableDeclarator':
        walkPattern(node.id, scope, depth);
        walk(node.init, scope, depth);
        return;
      case 'MemberExpression':
        walk(node.object, scope, depth);
        if (node.computed) walk(node.property, scope, depth);
        return;
      case 'Property':
      case 'PropertyDefinition':
      case 'MethodDefinition':
        if (node.computed) walk(node.key, scope, depth);
        walk(node.value, scope, depth);
        return;
      case 'LabeledStatement':
        walk(node.body, scope, depth);
        return;
      case 'BreakStatement':
      case 'ContinueStatement':
        return;
      case 'CallExpression':
      case 'NewExpression':
        if (node.callee.type === 'Identifier') {
          use(node.callee.name, node.callee, scope, depth, 'call');
          if (node.callee.name === 'callIf' && node.arguments[0] && node.arguments[0].type === 'Literal' && typeof node.arguments[0].value === 'string') {
            info.callIf.push({ name: node.arguments[0].value, line: node.loc.start.line, start: node.start, end: node.end, shadowed: scope.has(node.arguments[0].value) });
          }
        } else walk(node.callee, scope, depth);
        node.arguments.forEach((a) => walk(a, scope, depth));
        return;
      case 'UnaryExpression':
        if (node.operator === 'typeof' && node.argument.type === 'Identifier') {
          if (!scope.has(node.argument.name)) {
            info.typeofGuards.push({ name: node.argument.name, line: node.loc.start.line });
            use(node.argument.name, node.argument, scope, depth, 'typeof');
          }
          return;
        }
        walk(node.argument, scope, depth);
        return;
      case 'AssignmentExpression':
        if (node.left.type === 'Identifier' || node.left.type === 'ObjectPattern' || node.left.type === 'ArrayPattern') {
          write(node.left, scope, depth);
          walkPattern(node.left, scope, depth);
        } else walk(node.left, scope, depth);
        walk(node.right, scope, depth);
        return;
      case 'UpdateExpression':
        if (node.argument.type === 'Identifier') {
          write(node.argument, scope, depth);
        } else walk(node.argument, scope, depth);
        return;
      default:
        break;
    }
    for (const key of Object.keys(node)) {
      if (key === 'loc' || key === 'type') continue;
      const v = node[key];
      if (Array.isArray(v)) v.forEach((c) => c && walk(c, scope, depth));
      else if (v && typeof v.type === 'string') walk(v, scope, depth);
    }
  };
  // A binding pattern: its names are declarations or write targets, not
  // uses; its defaults and computed keys are ordinary expressions.
  const walkPattern = (p, scope, depth) => {
    if (!p) return;
    switch (p.type) {
      case 'ObjectPattern':
        for (const prop of p.properties) {
          if (prop.type === 'RestElement') walkPattern(prop.argument, scope, depth);
          else {
            if (prop.computed) walk(prop.key, scope, depth);
            walkPattern(prop.value, scope, depth);
          }
        }
        break;
      case 'ArrayPattern': p.elements.forEach((el) => walkPattern(el, scope, depth)); break;
      case 'RestElement': walkPattern(p.argument, scope, depth); break;
      case 'AssignmentPattern':
        walkPattern(p.left, scope, depth);
        walk(p.right, scope, depth);
        break;
      case 'Identifier': break;
      default: walk(p, scope, depth); // a member expression as a write target
    }
  };

  const top = new Scope(null, 'top');
  for (const st of ast.body) walk(st, top, 0);
  return info;
}

// Every script of the main page, in load order, scanned.
export function scanPage() {
  const html = readFileSync(path.join(root, 'index.html'), 'utf8');
  return pageScripts(html).map((src) => scanFile(src, readFileSync(path.join(root, src), 'utf8')));
}

// The figures: callIf dispatches, typeof guards of page names, and
// top-level variables written from a file other than the one declaring them.
export function pageFigures(files = scanPage()) {
  const owner = new Map();
  for (const f of files) for (const [name, kind] of f.defines) if (!owner.has(name)) owner.set(name, { file: f.file, kind });
  const crossWrites = [];
  for (const f of files) {
    for (const w of f.writes) {
      const o = owner.get(w.name);
      if (o && o.file !== f.file) crossWrites.push({ name: w.name, declaredIn: o.file, writtenIn: f.file, line: w.line });
    }
  }
  const callIf = files.flatMap((f) => f.callIf.map((c) => ({ ...c, file: f.file })));
  const typeofGuards = files.flatMap((f) => f.typeofGuards.filter((g) => owner.has(g.name)).map((g) => ({ ...g, file: f.file })));
  return {
    callIfDispatches: callIf.length,
    callIfNames: new Set(callIf.map((c) => c.name)).size,
    crossWrittenVariables: new Set(crossWrites.map((w) => w.name)).size,
    crossWriteSites: crossWrites.length,
    typeofGuards: typeofGuards.length,
    crossWrites,
    callIf,
    typeofGuardList: typeofGuards,
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const f = pageFigures();
  console.log('callIf dispatches:        ' + f.callIfDispatches + ' (to ' + f.callIfNames + ' names)');
  console.log('cross-file writes:        ' + f.crossWrittenVariables + ' variables, ' + f.crossWriteSites + ' sites');
  console.log('typeof guards (page names): ' + f.typeofGuards);
  if (process.argv.includes('--list')) {
    const byVar = new Map();
    for (const w of f.crossWrites) {
      const k = w.name + ' (' + w.declaredIn + ')';
      if (!byVar.has(k)) byVar.set(k, new Set());
      byVar.get(k).add(w.writtenIn);
    }
    for (const [k, v] of byVar) console.log('  ' + k + ' <- ' + [...v].join(', '));
  }
}
