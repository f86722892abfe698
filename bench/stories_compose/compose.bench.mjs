// Measures, inside the running program: storiesRender of one story's
// compose screen (a 4,200-character draft in 12 paragraphs, 30 claims, 12
// writing notes, review notes and the rail "Where this came from"), with the
// caret in the editor and as read, each beside assigning the same final
// markup through innerHTML. Prints the medians and the load average;
// asserts nothing about them.
import os from 'node:os';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, waitFor } from '../../tests/e2e/lib/app.mjs';
import { DEFAULT_MEMBER, startFakeService } from '../../tests/e2e/fake-service.mjs';
import { pageTimer } from '../lib/page-timer.mjs';

let svc;
let app;
const ROUNDS = 31;
// Redraws per timed sample: the page's clock is coarse.
const BATCH = 10;

// Twelve paragraphs of about 350 characters, three sentences each; 30 of
// the 36 sentences carry a claim, a few open with a lead or hold a gap.
function story() {
  const paragraphs = [];
  const texts = [];
  const claims = [];
  for (let p = 0; p < 12; p++) {
    const sentences = [];
    const words = [];
    for (let s = 0; s < 3; s++) {
      const n = p * 3 + s;
      const text = `In week ${n + 1} the export service moved ${n + 2} more workspaces onto the queue; their biggest files finished inside a minute. `;
      const parts = [];
      if (s === 0 && p % 3 === 0) parts.push({ type: 'lead', text: `Step ${p + 1}: ` });
      parts.push({ type: 'text', text });
      if (n % 9 === 4) parts.push({ type: 'gap', gap: n, text: `How many support tickets did that save in week ${n + 1}?` });
      const sentence = { parts };
      if (n < 30) {
        sentence.claim = 'claim-' + n;
        claims.push({ hash: 'claim-' + n, text: `Workspaces in week ${n + 1} finished their exports inside a minute` });
      }
      sentences.push(sentence);
      words.push(text);
    }
    const para = { sentences };
    if (p % 4 === 1) para.flags = ['flag-' + p];
    if (p % 5 === 2) para.lines = [{ bullet: true, sentences: [0] }, { bullet: true, sentences: [1] }, { bullet: false, sentences: [2] }];
    paragraphs.push(para);
    texts.push(words.join('').trim());
  }
  const body = texts.join('\n\n');
  const flags = paragraphs.flatMap((para, p) => (para.flags || []).map((key) => ({ key, label: 'Vague', note: `Paragraph ${p + 1} says “much faster” without a number.`, hash: 'fh-' + p, kind: 'vague' })));
  const findings = Array.from({ length: 12 }, (_, i) => ({ label: i % 2 ? 'Long sentence' : 'Passive voice', text: `the export was moved by the team in week ${i + 1}`, hint: 'Say who did it, then what changed.' }));
  return {
    id: 'long',
    title: 'Exports got four times faster for the biggest workspaces',
    body,
    compose: {
      paragraphs,
      claims,
      flags,
      gaps: [],
      readiness: { left: [{ kind: 'claims', label: 'Check 30 claims', hint: 'Tick each fact once you’ve made sure it’s true.' }], count: '0 of 30 checked' },
      writing_notes: { words: body.split(/\s+/).length, findings },
      can_ask_more: true,
    },
    extra: {
      provenance: {
        words: ['We moved the export off the request path.', 'Big workspaces were timing out every Monday.'],
        sources: Array.from({ length: 6 }, (_, i) => ({ label: i % 2 ? 'PR' : 'Claude Code', title: `Export queue, part ${i + 1}` })),
        tolm: ['Wrote the first draft from your answers.', 'Suggested the headline.'],
      },
    },
  };
}

before(async () => {
  const dirs = makeDirs('bench-compose');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const s = story();
  svc.model.stories.add(s);
  console.log(`[bench] the draft: ${s.body.length} characters, ${s.compose.claims.length} claims, ${s.compose.writing_notes.findings.length} writing notes`);
  const member = { ...DEFAULT_MEMBER, capabilities: { ...DEFAULT_MEMBER.capabilities, stories: true } };
  app = await launchSignedIn(svc, { name: 'bench-compose', member, dirs });
  await waitFor(() => app.exec("return typeof stories !== 'undefined' && stories.enabled === true;"), { what: 'Stories on' });
  await app.exec("storiesOpenStory('long'); return true;");
  await waitFor(() => app.exec("return !!document.querySelector('#stories-body .sty-approve') && document.querySelectorAll('#stories-body [data-sty-claim], #stories-body input[type=checkbox]').length >= 30;"), { what: 'the compose screen', timeout: 30000 });
});
after(async () => {
  await app?.close();
  await svc?.stop();
});

const TIMER = pageTimer('innerHTML');
const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

// Each case: what the screen is drawn from, and what a member's own redraw
// starts from (the peer's innerHTML drops the editor's focus and caret).
const CASES = [
  ['caret in the editor', `
    stories.editing = true;
    const prepare = () => {
      const editor = document.getElementById('sty-body');
      editor.focus();
      editor.setSelectionRange(2100, 2100);
    };`],
  ['as read', `
    stories.editing = false;
    const prepare = () => {};`],
];

for (const [name, setup] of CASES) {
  it(`storiesRender of the compose screen, ${name}`, async () => {
    const r = await app.exec(TIMER + setup + `
      storiesStopPolling();
      storiesRender();
      const host = storiesHost();
      prepare();
      const markup = host.innerHTML;
      // Bare, and with the layout each forces before the next frame.
      const run = (layout) => {
        const settle = layout ? () => host.offsetHeight : () => 0;
        const r = measure(() => { for (let i = 0; i < ${BATCH}; i++) { storiesRender(); settle(); } }, () => { for (let i = 0; i < ${BATCH}; i++) { host.innerHTML = markup; settle(); } }, ${ROUNDS}, prepare);
        return { ours: r.ours / ${BATCH}, innerHTML: r.innerHTML / ${BATCH} };
      };
      const out = run(false);
      out.laid = run(true);
      // Where a redraw's time goes: building the markup alone.
      out.build = measure(() => { for (let i = 0; i < ${BATCH}; i++) storiesScreenHtml(); }, () => 0, ${ROUNDS}).ours / ${BATCH};
      // A redraw keeps the caret where the member left it.
      prepare();
      storiesRender();
      const editor = document.getElementById('sty-body');
      out.caret = editor && document.activeElement === editor ? editor.selectionStart : null;
      out.editing = !!editor;
      out.chars = markup.length;
      return out;`);
    console.log(`[bench] compose screen, ${name} (${r.chars} characters of markup${r.editing ? ', caret kept at ' + r.caret : ''}): storiesRender ${r.ours.toFixed(2)} ms (building the markup ${r.build.toFixed(2)} ms); innerHTML of the same markup ${r.innerHTML.toFixed(2)} ms; ratio ${(r.ours / r.innerHTML).toFixed(2)}x; with layout ${r.laid.ours.toFixed(2)} ms against ${r.laid.innerHTML.toFixed(2)} ms, ratio ${(r.laid.ours / r.laid.innerHTML).toFixed(2)}x (goal: within 2x, under 16 ms); load average ${load()}`);
  });
}
