import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, fakeBridge, settle, page, until } from './harness.mjs';

const SCAN = {
  aggregate: {
    period_start: '2026-03-01',
    period_end: '2026-03-20',
    tools: ['Claude Code', 'git'],
    sessions_count: 4,
    active_days: 3,
    profile: { avg_prompt_words: 0, prompts_per_session: 2.25, steering_pct: 0, peak_hour: 0, night_owl: true, commit_count: 7, archetype: 'The Delegator', archetype_blurb: 'Short prompts.', working_style: 'Quick and trusting', muscle: 'leverage' },
  },
  withheld: { raw_messages: 12, source_files: 3, code_diffs: 7 },
  insights: { archetype: 'The Delegator', archetype_blurb: 'Short prompts.', working_style: 'Quick and trusting', muscle: 'leverage', prompt_count: 9, avg_prompt_words: 0, prompts_per_session: 2.25, steering_pct: 0, cryptic_prompt: 'fix it', peak_hour: 0, night_owl: true, commit_count: 7 },
  available_tools: ['Claude Code', 'git'],
};

async function fluencyPage({ enrollment = { available: true, enrolled: true }, routes = {}, scan = () => SCAN } = {}) {
  const bridge = fakeBridge({ ai_fluency_scan: (a) => scan(a) });
  const loaded = await loadPage({
    bridge,
    storage: { 'tolm.token': 'tok' },
    routes: {
      'GET /api/desktop/v1/ai-fluency/enrollment': () => [200, typeof enrollment === 'function' ? enrollment() : enrollment],
      'POST /api/desktop/v1/telemetry': () => [204],
      ...routes,
    },
  });
  page(loaded.win, "tokenCache = 'tok'; document.getElementById('app').setAttribute('data-view', 'fluency')");
  return loaded;
}

const text = (doc) => doc.getElementById('fluency-body').textContent;
const scans = (bridge) => bridge.calls.filter((c) => c.cmd === 'ai_fluency_scan').map((c) => JSON.parse(JSON.stringify(c.args)));
const sent = (win, path) => win.fetch.requests.filter((r) => r.path === '/api/desktop/v1/' + path);
const idle = (win) => until(() => !page(win, 'fluency.busy'), { what: 'the action' });

test('a workspace without the feature: the dark card, the menu item hidden, and leaving the view', async () => {
  const { win, doc } = await fluencyPage({ enrollment: { available: false } });
  doc.getElementById('acct-fluency').hidden = false;
  await page(win, 'renderFluency()');
  assert.match(text(doc), /AI fluency isn't on for your workspace yet/);
  assert.equal(doc.getElementById('acct-fluency').hidden, true);
  assert.equal(doc.getElementById('app').getAttribute('data-view'), 'home', 'the open view returns home');
});

test('opting in, then a scan shows the profile and exactly what would upload', async () => {
  let enrolled = false;
  const { win, doc, bridge } = await fluencyPage({
    enrollment: () => ({ available: true, enrolled }),
    routes: { 'POST /api/desktop/v1/ai-fluency/enrollment': () => ((enrolled = true), [201, {}]) },
  });
  await page(win, 'renderFluency()');
  assert.match(text(doc), /See your AI work as growth evidence/);
  doc.getElementById('flu-enroll').click();
  await idle(win);
  assert.ok(doc.getElementById('flu-scan'));
  assert.equal(doc.getElementById('flu-scan').textContent, 'Scan my recent AI work');

  doc.getElementById('flu-scan').click();
  await idle(win);
  assert.deepEqual(scans(bridge), [{ days: 30, tools: [] }]);
  const stats = [...doc.querySelectorAll('.flu-stat')].map((s) => [s.querySelector('.flu-stat-label').textContent, s.querySelector('.flu-stat-value').textContent]);
  assert.deepEqual(stats, [
    ['Working style', 'Quick and trusting'],
    ['How much you talk to it', '2.3'],
    ['How often you steer', '0%'],
    ['When you build', '12am'],
    ['Shipped', '7'],
    ['Your most cryptic prompt', '“fix it”'],
  ], 'no prompt-length card for 0 words');
  assert.match(doc.querySelector('.flu-stats').textContent, /a night-owl streak/);
  const preview = doc.getElementById('flu-preview-wrap').textContent;
  assert.match(preview, /4 sessions · 3 active days/);
  assert.match(preview, /Period: 2026-03-01 → 2026-03-20/);
  assert.match(preview, /12 full prompts & responses/);
  assert.doesNotMatch(preview, /fix it/, 'the cryptic prompt is not in what uploads');
  assert.deepEqual([...doc.querySelectorAll('.flu-actions button')].map((b) => b.textContent), ['Upload to tolm', 'Re-scan', 'Discard']);
});

test('uploading sends only the summary; anything but 202 is a refusal', async () => {
  for (const [status, expected] of [
    [202, 'Shared with tolm, which is reflecting on it now — see “How you build with AI” on your standing.'],
    [200, 'tolm couldn’t accept that upload — try scanning again.'],
  ]) {
    const { win, doc } = await fluencyPage({ routes: { 'POST /api/desktop/v1/ai-fluency/sessions': () => [status, {}] } });
    await page(win, 'renderFluency()');
    doc.getElementById('flu-scan').click();
    await idle(win);
    doc.getElementById('flu-upload').click();
    await idle(win);
    assert.deepEqual(sent(win, 'ai-fluency/sessions')[0].body, SCAN.aggregate);
    assert.equal(doc.getElementById('fluency-status').textContent, expected, String(status));
    assert.equal(!!doc.querySelector('.flu-badge'), status === 202);
  }
});

test('the tool filter re-scans with the next selection and never empties it', async () => {
  const { win, doc, bridge } = await fluencyPage();
  await page(win, 'renderFluency()');
  doc.getElementById('flu-scan').click();
  await idle(win);
  const box = (tool) => doc.querySelector(`input[data-tool="${tool}"]`);
  const toggle = async (tool) => {
    const b = box(tool);
    b.checked = !b.checked;
    b.dispatchEvent(new win.Event('change'));
    await idle(win);
  };
  await toggle('git');
  assert.deepEqual(scans(bridge).at(-1), { days: 30, tools: ['Claude Code'] });
  assert.match(doc.querySelector('.flu-filter').textContent, /selected tools/);
  await toggle('Claude Code');
  assert.equal(scans(bridge).length, 2, 'the last tool cannot be unticked');
  assert.equal(box('Claude Code').checked, true);
  await toggle('git');
  assert.deepEqual(scans(bridge).at(-1), { days: 30, tools: [] }, 'every tool again means all');
});

test('a shared profile restored from the service, and Re-scan replacing it', async () => {
  const { win, doc } = await fluencyPage({
    enrollment: { available: true, enrolled: true, last_upload: { profile: SCAN.aggregate.profile, tools: ['git'], sessions_count: 2, active_days: 1 } },
  });
  await page(win, 'renderFluency()');
  assert.ok(doc.querySelector('.flu-badge'));
  assert.match(text(doc), /Your last shared profile/);
  assert.equal(doc.getElementById('flu-preview-wrap'), null);
  assert.equal(doc.querySelector('.flu-filter'), null);
  assert.equal(doc.querySelector('.flu-archetype').textContent, 'The Delegator');
  doc.getElementById('flu-scan').click();
  await idle(win);
  assert.equal(doc.querySelector('.flu-badge'), null, 'unshared until uploaded');
  assert.ok(doc.getElementById('flu-upload'));
});

test('failures: a scan that fails warns, and a late enrollment answer for another member is dropped', async () => {
  const { win, doc } = await fluencyPage({ scan: () => Promise.reject('no bridge') });
  await page(win, 'renderFluency()');
  doc.getElementById('flu-scan').click();
  await idle(win);
  assert.equal(doc.getElementById('fluency-status').textContent, 'Couldn’t scan on this device.');
  assert.ok([...doc.querySelectorAll('#toasts .toast-text')].some((t) => t.textContent === 'Couldn’t scan on this device.'));

  let answer;
  const late = await fluencyPage({
    routes: { 'GET /api/desktop/v1/ai-fluency/enrollment': () => new Promise((r) => (answer = () => r([200, { available: true, enrolled: true }]))) },
  });
  const pending = page(late.win, 'renderFluency()');
  await settle();
  page(late.win, "tokenCache = 'other'");
  answer();
  await pending;
  assert.equal(page(late.win, 'fluency.enrolled'), false);
  assert.equal(late.doc.getElementById('fluency-body').textContent, '');
});

test('an action answered after a sign-out or a switch never reaches the next member', async () => {
  // Each action held at its wait; `ready` puts the page where its button shows.
  const actions = [
    { name: 'scan', hold: 'scan', button: 'flu-scan' },
    { name: 'upload', hold: 'POST /api/desktop/v1/ai-fluency/sessions', button: 'flu-upload', ready: 'flu-scan', answer: [202, {}] },
    { name: 'opt in', hold: 'POST /api/desktop/v1/ai-fluency/enrollment', button: 'flu-enroll', enrolled: false, answer: [201, {}] },
    { name: 'team share', hold: 'POST /api/desktop/v1/ai-fluency/team-share', button: 'flu-team-share', answer: [200, {}] },
    { name: 'turn off', hold: 'DELETE /api/desktop/v1/ai-fluency/enrollment', button: 'flu-unenroll', confirm: true, answer: [200, {}] },
  ];
  const handOffs = [
    { name: 'sign-out', run: 'logout()' },
    { name: 'switch', run: "applyToken('tok-b')" },
  ];
  for (const a of actions) {
    for (const h of handOffs) {
      const what = a.name + ' after a ' + h.name;
      let release = null;
      const held = (answer) => () => new Promise((r) => (release = () => r(answer)));
      let holding = false;
      const { win, doc } = await fluencyPage({
        enrollment: { available: true, enrolled: a.enrolled !== false, team_view_available: true },
        scan: () => (holding ? held(SCAN)() : SCAN),
        routes: a.hold === 'scan' ? {} : { [a.hold]: (req) => (holding ? held(a.answer)(req) : a.answer) },
      });
      await page(win, 'renderFluency()');
      if (a.ready) {
        doc.getElementById(a.ready).click();
        await idle(win);
      }
      holding = true;
      const el = doc.getElementById(a.button);
      if (el.type === 'checkbox') {
        el.checked = true;
        el.dispatchEvent(new win.Event('change'));
      } else el.click();
      if (a.confirm) doc.querySelector('.am-submit').click();
      await until(() => release, { what: what + ': the action waiting' });
      page(win, h.run);
      page(win, 'fluency.busy = true');
      const before = page(win, 'JSON.stringify(fluency)');
      const body = doc.getElementById('fluency-body').innerHTML;
      release();
      await settle(20);
      assert.equal(page(win, 'JSON.stringify(fluency)'), before, what + ': the next member’s state, busy flag included, untouched');
      assert.equal(doc.getElementById('fluency-body').innerHTML, body, what + ': nothing drawn');
    }
  }
});

test('a turn-off confirmed after a hand-off deletes nothing', async () => {
  const { win, doc } = await fluencyPage({ routes: { 'DELETE /api/desktop/v1/ai-fluency/enrollment': () => [200, {}] } });
  await page(win, 'renderFluency()');
  doc.getElementById('flu-unenroll').click();
  page(win, "applyToken('tok-b')");
  const submit = doc.querySelector('.am-submit');
  if (submit) submit.click();
  await settle(20);
  assert.equal(sent(win, 'ai-fluency/enrollment').filter((r) => r.method === 'DELETE').length, 0);
});

test('formatHour and the muscle labels', async () => {
  const { win } = await fluencyPage();
  assert.deepEqual([0, 11, 12, 23].map((h) => page(win, `formatHour(${h})`)), ['12am', '11am', '12pm', '11pm']);
  assert.deepEqual(['Synthesis', 'judgment', 'influence', 'other', null].map((m) => page(win, `muscleLabel(${JSON.stringify(m)})`)), ['Synthesis', 'Judgment', 'Influence', 'Leverage', 'Leverage']);
});
