import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page } from './harness.mjs';

test('escapeHtml makes text safe in content and in either kind of quoted attribute', async () => {
  const { win, doc } = await loadPage();
  const nasty = `"'><img src=x onerror=alert(1)>&`;
  const out = page(win, `escapeHtml(${JSON.stringify(nasty)})`);
  assert.equal(out, '&quot;&#39;&gt;&lt;img src=x onerror=alert(1)&gt;&amp;');
  const div = doc.createElement('div');
  div.innerHTML = `<a title="${out}" data-x='${out}'>${out}</a>`;
  assert.equal(div.querySelector('a').getAttribute('title'), nasty);
  assert.equal(div.querySelector('a').getAttribute('data-x'), nasty);
  assert.equal(div.querySelectorAll('img').length, 0);
  assert.equal(page(win, 'escapeHtml(null)'), '');
});

test('sanitizer keeps allowed markup and text, drops everything else', async () => {
  const { win } = await loadPage();
  const clean = (html) => page(win, `sanitizeRichHtml(${JSON.stringify(html)})`);
  const cases = [
    ['<div>Hello <span style="color:red">world</span></div>', 'Hello world'],
    ['<p class="x" onclick="evil()">Hi <strong>there</strong></p>', '<p>Hi <strong>there</strong></p>'],
    ['<a href="javascript:alert(1)">click</a>', '<a>click</a>'],
    ['<a href=" HTTPS://example.com/x " target="_blank">ok</a>', '<a href=" HTTPS://example.com/x ">ok</a>'],
    ['<a href="mailto:a@b.c">mail</a>', '<a href="mailto:a@b.c">mail</a>'],
    ['<img src=x onerror="window.__pwned=1">after', 'after'],
    ['a<!-- secret -->b', 'ab'],
    ['<ul><li>one</li><li><em>two</em></li></ul>', '<ul><li>one</li><li><em>two</em></li></ul>'],
    ['<svg><script>alert(1)</script></svg>text', 'alert(1)text'],
    [null, ''],
  ];
  for (const [input, want] of cases) assert.equal(clean(input), want, String(input));
  await settle(20);
  assert.equal(win.__pwned, undefined, 'nothing ran while sanitising');
  assert.equal(page(win, "richBody({ body_html: '', body: '<b>x</b>' })"), '&lt;b&gt;x&lt;/b&gt;');
  assert.equal(page(win, "plainBody({ body: '', body_html: '<p>  Ship <b>it</b> </p>' })"), 'Ship it');
  assert.equal(page(win, 'plainBody(null)'), 'item');
});

test('mini markdown: lists, paragraphs and bold only, all escaped', async () => {
  const { win } = await loadPage();
  const md = (t) => page(win, `miniMarkdown(${JSON.stringify(t)})`);
  assert.equal(md('1) first\n2) second'), '<ul><li>first</li><li>second</li></ul>');
  assert.equal(md('- a\n\n- b'), '<ul><li>a</li></ul><ul><li>b</li></ul>');
  assert.equal(md('Say **hi** <now>\n# not a heading'), '<p>Say <strong>hi</strong> &lt;now&gt;</p><p># not a heading</p>');
  assert.equal(md(null), '');
});

test('due dates are calendar dates in every time zone', async () => {
  for (const tz of ['America/Los_Angeles', 'Pacific/Kiritimati', 'UTC']) {
    process.env.TZ = tz;
    const { win } = await loadPage();
    const iso = '2026-10-20T00:00:00+00:00';
    assert.equal(page(win, `formatDay(dueDay('${iso}'), new Date(2026, 0, 1))`), '20 Oct', tz);
    assert.equal(page(win, `formatDay(dueDay('2027-01-15'), new Date(2026, 5, 1))`), '15 Jan 2027');
    const end = page(win, `dueEndMs('${iso}')`);
    assert.equal(end, new Date(2026, 9, 21).getTime() - 1, tz);
    assert.equal(page(win, "dueEndMs('soon')"), Infinity);
    assert.equal(page(win, "dueDay('')"), null);
    assert.equal(page(win, "formatDue(undefined)"), '');
  }
  delete process.env.TZ;
});

test('openExternal hands only http(s) to the opener and says so when that fails', async () => {
  const bridge = fakeBridge();
  const { win, doc } = await loadPage({ bridge });
  page(win, "openExternal('https://example.com/a')");
  page(win, "openExternal('file:///etc/passwd')");
  page(win, "openExternal('tolm-desktop://auth?code=x')");
  await settle();
  assert.deepEqual(bridge.opened, ['https://example.com/a']);
  bridge.openUrl = () => Promise.reject('no opener');
  win.open = () => null;
  page(win, "openExternal('http://example.com/b')");
  await settle();
  assert.equal(doc.querySelector('#toasts .toast-error .toast-text').textContent, 'Couldn’t open that link — copy it into your browser.');
});

test('toasts: three at most, errors stay, information leaves after its time', async (t) => {
  const { win, doc } = await loadPage();
  const host = doc.getElementById('toasts');
  page(win, "notify('<b>one</b>')");
  assert.equal(host.querySelector('.toast-text').textContent, '<b>one</b>', 'markup shows as text');
  assert.equal(host.firstElementChild.getAttribute('role'), 'alert');
  page(win, "notify('two', 'info', null, 30)");
  page(win, "notify('three', 'info', { label: '', run() {} })");
  page(win, "notify('four', 'error', { label: 'Retry', run: () => { window.__ran = document.querySelectorAll('#toasts .toast').length; } })");
  assert.deepEqual(Array.from(host.querySelectorAll('.toast-text'), (e) => e.textContent), ['two', 'three', 'four']);
  assert.equal(host.children[1].querySelector('.toast-act'), null, 'an action without a label gives no button');
  host.querySelector('.toast-act').click();
  assert.equal(win.__ran, 2, 'the toast is gone before the action runs');
  await settle(60);
  assert.deepEqual(Array.from(host.querySelectorAll('.toast-text'), (e) => e.textContent), ['three']);
  host.querySelector('.toast-x').click();
  assert.equal(host.children.length, 0);
  doc.getElementById('toasts').remove();
  assert.equal(page(win, "notify('x')"), null);
});

test('a confirm dialog focuses Cancel, Escape closes it and focus returns', async () => {
  const { win, doc } = await loadPage();
  const opener = doc.getElementById('new-note');
  opener.focus();
  page(win, "openConfirmModal('Delete?', 'It goes for good.', 'Delete', true, () => { window.__confirmed = true; })");
  const overlay = doc.querySelector('.overlay.action-modal');
  assert.ok(overlay);
  assert.equal(doc.activeElement.textContent, 'Cancel');
  assert.ok(overlay.querySelector('.am-submit-danger'));
  overlay.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(doc.querySelector('.overlay.action-modal'), null);
  assert.equal(doc.activeElement, opener);
  assert.equal(win.__confirmed, undefined);

  page(win, "openActionModal('Name', '<input id=\"nm\"><p class=\"am-required\" hidden>Required</p>', 'Save', () => false)");
  const modal = doc.querySelector('.overlay.action-modal');
  modal.querySelector('.am-submit').click();
  assert.ok(doc.querySelector('.overlay.action-modal'), 'stays open');
  assert.equal(modal.querySelector('.am-required').hidden, false);
});

test('the load-failure state names this computer when offline', async () => {
  const { win, doc } = await loadPage();
  page(win, "TolmPlatformCopy.install('linux', document, { hotkey: true })");
  Object.defineProperty(win.navigator, 'onLine', { value: false, configurable: true });
  const box = doc.getElementById('home-body');
  page(win, "renderLoadFailure(document.getElementById('home-body'), 'meetings', () => { window.__retried = true; })");
  await settle();
  assert.match(box.textContent, /Couldn’t load meetings/);
  assert.match(box.textContent, /safe on this computer/);
  box.querySelector('button').click();
  assert.equal(win.__retried, true);
});

test('a wait token goes stale at a hand-off, a newer action of its kind, or a change of its object', async () => {
  const { win } = await loadPage();
  page(win, `window.__subject = '42';`);
  const cases = [
    ['nothing changed', '', true],
    ['the member handed off', 'memberSessionGen += 1', false],
    ['a newer action of the same kind', "waitToken('probe')", false],
    ['a newer action of another kind', "waitToken('other')", true],
    ['the kind made stale', "staleWaits('probe')", false],
    ['its object replaced', "window.__subject = '43'", false],
    ['the same object spelled as a number', 'window.__subject = 42', true],
  ];
  for (const [name, event, want] of cases) {
    page(win, `window.__subject = '42'; window.__t = waitToken('probe', () => window.__subject);`);
    if (event) page(win, event);
    assert.equal(page(win, 'window.__t.current()'), want, name);
  }
  page(win, `window.__u = waitToken(); memberSessionGen += 1;`);
  assert.equal(page(win, 'window.__u.current()'), false, 'a kindless token still checks the member');
});
