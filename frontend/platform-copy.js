'use strict';
// The platform wording layer: the pages' copy is written with the Mac's
// words; this rewrites them for the platform the program runs on, as they
// reach the page, and never inside what members or the assistant wrote.
(function (global) {
  const PHRASES = [
    // [Mac phrase, Linux]
    ['⌥Space', 'Ctrl+Shift+Space'],
    ['⌘↩', 'Ctrl+Enter'],
    ['⌘↵', 'Ctrl+Enter'],
    ['⌘Q', 'Ctrl+Q'],
    ['⌘M', 'Super+H'],
    ['⌘', 'Ctrl+'],
    ['⌥', 'Alt+'],
    ['⇧', 'Shift+'],
    ['System Settings › Privacy & Security › Microphone', 'Settings › Sound'],
    ['System Settings › Sound › Input', 'Settings › Sound'],
    ['System Settings → General → Login Items', 'your desktop’s startup applications'],
    ['System Settings', 'Settings'],
    ['in Terminal', 'in a terminal'],
    ['Move Tolm to Applications and try again.', 'Move Tolm to another folder and try again.'],
    ['Tolm for Mac', 'Tolm for Linux'],
    ['tolm for Mac', 'tolm for Linux'],
    ['this Mac’s', 'this computer’s'],
    ["this Mac's", "this computer's"],
    ['your Mac’s', 'your computer’s'],
    ["your Mac's", "your computer's"],
    ['this Mac', 'this computer'],
    ['your Mac', 'your computer'],
    ['This Mac’s', 'This computer’s'],
    ["This Mac's", "This computer's"],
    ['Your Mac’s', 'Your computer’s'],
    ["Your Mac's", "Your computer's"],
    ['This Mac', 'This computer'],
    ['Your Mac', 'Your computer'],
  ];
  // Only this platform's column is kept here; a platform without one is
  // left in the Mac's words.
  const COLUMN = { linux: 1 };

  const PROTECTED = [
    '[data-verbatim]', 'script', 'style', '.tr-text', '.sn-tr-text', '.ln-me', '.ln-text', '.ln-name', '.sum-line', '.ap-q',
    '.ap-answer', '.ask-answer', '.ask-cite-title', '.ap-src-title', '.detail-title', '.agenda-title', '.ag-cardtitle',
    '.sum-sec-title', '.rtitle-t', '.sr-title', '.sp-title', '.ai-body', '.sum-ai-body', '.ai-meeting', '.cmt-text', '.sh-body',
    '.nl-text', '.attendee-chip', '.ds-name', '.ar-name', '.rm-name', '.sf-name', '.recipe-chip', '.ap-recipe-name',
    '.ap-recipe-desc', '.rcp-history-title', '.rcp-desc', '.recipe-opt-desc', '.tpl-name-text', '.tpl-row-name', '.tpl-desc',
    '.fd-desc', '.fd-check-name', '.gl-title', '.sn-row-title', '.sn-card-title', '.sn-card-body', '.sn-item-text', '.sty-title',
    '.sty-row-title', '.sty-ss-title', '.sty-posted-body', '.sty-src-text', '.sty-ex-note', '.sty-theme-name',
  ].join(',');
  const ATTRS = ['title', 'aria-label', 'placeholder'];

  const matchers = new Map();

  function escapeRe(s) {
    return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  function matcherFor(platform, hotkeyOff) {
    const key = platform + '|' + (hotkeyOff ? 'off' : 'on');
    if (matchers.has(key)) return matchers.get(key);
    const map = new Map();
    if (hotkeyOff) {
      map.set(' (⌥Space)', '');
      map.set('⌥Space', 'New note');
    }
    const col = COLUMN[platform];
    if (col) for (const row of PHRASES) if (!map.has(row[0])) map.set(row[0], row[col]);
    let m = null;
    if (map.size) {
      const parts = Array.from(map.keys())
        .sort((a, b) => b.length - a.length)
        .map((p) => (/^\w/.test(p) ? '\\b' : '') + escapeRe(p) + (/\w$/.test(p) ? '\\b' : ''));
      m = { re: new RegExp(parts.join('|'), 'g'), map };
    }
    matchers.set(key, m);
    return m;
  }

  function hotkeyOff(options) {
    return !!options && options.hotkey === false;
  }

  function translate(text, platform, options) {
    if (typeof text !== 'string' || !text) return text;
    const m = matcherFor(platform, hotkeyOff(options));
    if (!m) return text;
    m.re.lastIndex = 0;
    if (!m.re.test(text)) return text;
    m.re.lastIndex = 0;
    return text.replace(m.re, (found) => m.map.get(found));
  }

  function isField(el) {
    const tag = el.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA') return true;
    const ce = el.getAttribute('contenteditable');
    return ce !== null && ce.toLowerCase() !== 'false';
  }

  function insideField(el) {
    return !!(el && el.closest && el.closest('input, textarea, [contenteditable]:not([contenteditable="false"])'));
  }

  function isProtected(el) {
    return !!(el && el.closest && el.closest(PROTECTED));
  }

  // A label that quotes what someone wrote ("Open <their title>") is marked
  // so its attributes stay as written; its children are still walked.
  function translateAttrs(el, platform, options) {
    if (el.hasAttribute('data-verbatim-attrs')) return;
    for (const a of ATTRS) {
      const v = el.getAttribute(a);
      if (v === null) continue;
      const t = translate(v, platform, options);
      if (t !== v) el.setAttribute(a, t);
    }
  }

  function walk(node, platform, options) {
    if (node.nodeType === 3) {
      const t = translate(node.nodeValue, platform, options);
      if (t !== node.nodeValue) node.nodeValue = t;
      return;
    }
    if (node.nodeType !== 1 && node.nodeType !== 11) return;
    if (node.nodeType === 1) {
      if (node.matches(PROTECTED)) return;
      translateAttrs(node, platform, options);
      if (isField(node)) return;
    }
    for (let c = node.firstChild; c; c = c.nextSibling) walk(c, platform, options);
  }

  function applyTo(root, platform, options) {
    if (!root) return;
    const start = root.nodeType === 9 ? root.documentElement : root;
    if (!start) return;
    const host = start.nodeType === 3 ? start.parentElement : start.parentElement;
    if (host && isProtected(host)) return;
    walk(start, platform, options);
  }

  const installed = new WeakSet();

  function install(platform, doc, options) {
    if (!doc || installed.has(doc)) return false;
    if (!matcherFor(platform, hotkeyOff(options))) return false;
    installed.add(doc);
    applyTo(doc, platform, options);
    const Observer = (doc.defaultView && doc.defaultView.MutationObserver) || global.MutationObserver;
    if (!Observer) return true;
    const obs = new Observer((records) => {
      for (const r of records) {
        if (r.type === 'childList') {
          r.addedNodes.forEach((n) => {
            const parent = n.parentElement;
            if (parent && (isProtected(parent) || insideField(parent))) return;
            walk(n, platform, options);
          });
        } else if (r.type === 'characterData') {
          const n = r.target;
          if (n.parentElement && isProtected(n.parentElement)) continue;
          if (insideField(n.parentElement)) continue;
          walk(n, platform, options);
        } else if (r.type === 'attributes') {
          const el = r.target;
          if (isProtected(el)) continue;
          translateAttrs(el, platform, options);
        }
      }
    });
    obs.observe(doc.documentElement, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ATTRS });
    return true;
  }

  global.TolmPlatformCopy = Object.freeze({ translate, applyTo, install, PHRASES });
})(typeof window !== 'undefined' ? window : globalThis);
