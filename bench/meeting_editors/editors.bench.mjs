// Measures, inside the running program: painting a three-hour transcript
// (2,000 paragraphs over 10,000 stored lines, one span per line) and one
// agenda repaint (150 points, 300 comments, what lives on screen carried
// across), each beside assigning the same final markup through innerHTML;
// counting the stored lines a "Heard as" entry matches (every keystroke)
// beside a plain includes scan of the same lines; and feeding 20,000 final
// lines to the live panel, the cost per line at the end beside the cost at
// the start. Prints the medians and ratios; asserts nothing about them.
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launchSignedIn, makeDirs, waitFor } from '../../tests/e2e/lib/app.mjs';
import { startFakeService } from '../../tests/e2e/fake-service.mjs';
import { pageTimer } from '../lib/page-timer.mjs';

let svc;
let app;

before(async () => {
  const dirs = makeDirs('bench-editors');
  svc = await startFakeService({ dir: path.join(dirs.base, 'svc') });
  const now = Date.now();
  svc.model.meetings.add({ id: 'bm1', title: 'Quarterly planning', startsAt: now - 4 * 3600e3, endsAt: now - 3600e3, transcript_available: true, extra: { sections: [], talking_points: [] } });
  svc.model.editors.transcript('bm1', [['Ann Lee', 'Hello.', 1]]);
  app = await launchSignedIn(svc, { name: 'bench-editors' });
  await app.exec("openCapture('bm1'); return true;");
  await waitFor(() => app.exec("return !!document.querySelector('#transcript-body .tr-speaker');"), { what: 'the meeting', timeout: 30000 });
});
after(async () => {
  await app?.close();
  await svc?.stop();
});

const ROUNDS = 15;

const TIMER = pageTimer('peer') + `
  // About one line in twenty names Jon.
  const WORDS = ('so the pricing page launch moves to June and the roadmap budget review with our vendor team covers numbers hiring offsite ' +
    'plans next quarter we agreed that design will share notes before Friday then sales follows up on renewals while support tracks tickets').split(' ');
  const said = (i) => (i % 20 === 3 ? 'Jon said ' : '') + Array.from({ length: 12 }, (_, k) => WORDS[(i * 7 + k * 5) % WORDS.length]).join(' ') + '.';`;

const line = (name, r, peer) => console.log(`[bench] ${name}: ${r.ours.toFixed(2)} ms; ${peer}: ${r.peer.toFixed(2)} ms; ratio ${(r.ours / r.peer).toFixed(2)}x`);

it('painting a three-hour transcript, 2,000 paragraphs over 10,000 lines', async () => {
  const r = await app.exec(TIMER + `
    selectDetailTab('transcript');
    const speakers = ['Ann Lee', 'Bea Ortiz', 'them', 'Cy Park'];
    detailTranscript = Array.from({ length: 10000 }, (_, i) => ({ speaker: speakers[Math.floor(i / 5) % 4], text: said(i) }));
    detailParagraphs = Array.from({ length: 2000 }, (_, p) => ({ speaker: speakers[p % 4], at: p * 5.4, lines: [p * 5, p * 5 + 4],
      text: detailTranscript.slice(p * 5, p * 5 + 5).map((u) => u.text).join(' ') }));
    setTranscriptWordFix('bm1', { can_edit: true, fixes: [], revision: 1, hidden: [] });
    transcriptSpeakerEdit = { can_edit: true, suggestions: [] };
    const box = transcriptBox();
    paintTranscript(box, 'bm1', detailParagraphs);
    const markup = box.innerHTML;
    if (!box.querySelector('.tr-line')) throw new Error('no word spans');
    return measure(() => paintTranscript(box, 'bm1', detailParagraphs), () => { box.innerHTML = markup; }, ${ROUNDS});`);
  line('transcript paint, 2000 paragraphs / 10000 lines with word spans', r, 'innerHTML of the same markup');
});

it('one agenda repaint, 150 points and 300 comments, snapshot restored', async () => {
  const r = await app.exec(TIMER + `
    selectDetailTab('agenda');
    const at = '2026-05-10T09:00:00Z';
    detailSections = Array.from({ length: 6 }, (_, i) => ({ id: 's' + i, title: 'Section ' + i, position: i }));
    detailTps = Array.from({ length: 150 }, (_, i) => ({ id: 't' + i, body: said(i), body_html: '<p>' + said(i) + ' <strong>now</strong></p>', status: i % 5 ? 'open' : 'done',
      section_id: 's' + (i % 6), position: Math.floor(i / 6), created_at: at, carried_over: i % 9 === 0, author: 'Ann Lee',
      comments: [0, 1].map((k) => ({ id: 'c' + i + '-' + k, body: said(i + k), body_html: '<p>' + said(i + k) + '</p>', author: 'Bea Ortiz', created_at: at, can_delete: k === 0 })) }));
    repaintAgenda();
    // What lives only on screen: a collapsed card, a half-typed comment, the new-section text.
    const box = document.getElementById('tp-list');
    box.querySelector('.ag-card[data-sec="s5"] .ag-toggle').click();
    box.querySelector('.ag-block[data-id="t7"] .cm-input').value = 'half typed';
    box.querySelector('.ag-newsec-input').value = 'Next';
    repaintAgenda();
    const markup = box.innerHTML;
    // innerHTML carries no typed text, so the draft is typed again before each repaint.
    const draft = () => { document.querySelector('#tp-list .ag-block[data-id="t7"] .cm-input').value = 'half typed'; };
    const out = measure(() => { draft(); repaintAgenda(); }, () => { draft(); box.innerHTML = markup; }, ${ROUNDS});
    // Putting the scroll and a grown draft back reads the layout, which a bare
    // innerHTML never does: the same pair again, each followed by a layout.
    const laid = measure(() => { draft(); repaintAgenda(); void box.offsetHeight; }, () => { draft(); box.innerHTML = markup; void box.offsetHeight; }, ${ROUNDS});
    draft();
    repaintAgenda();
    if (document.querySelector('#tp-list .ag-block[data-id="t7"] .cm-input').value !== 'half typed') throw new Error('draft lost');
    return { ...out, laid };`);
  line('agenda repaint, 150 points / 300 comments', r, 'innerHTML of the same markup');
  line('agenda repaint then layout, 150 points / 300 comments', r.laid, 'innerHTML of the same markup then layout');
});

it('counting the lines a "Heard as" entry matches, over 10,000 lines', async () => {
  const r = await app.exec(TIMER + `
    const texts = detailTranscript.map((u) => u.text);
    let n = 0, m = 0;
    // The page's clock ticks in whole milliseconds: ten keystrokes a sample.
    const out = measure(() => { for (let k = 0; k < 10; k++) n = linesWithWords('Jon'); }, () => { for (let k = 0; k < 10; k++) m = texts.filter((t) => t.includes('Jon')).length; }, ${ROUNDS * 2});
    if (n !== m) throw new Error('counts differ: ' + n + ' / ' + m);
    return { ours: out.ours / 10, peer: out.peer / 10 };`);
  line('"Heard as" count over 10000 lines (one in twenty matches), per keystroke', r, 'plain includes scan');
});

it('feeding 20,000 final lines to the live panel', async () => {
  const r = await app.exec(TIMER + `
    const wasRecording = editorRecording;
    editorRecording = true;
    liveRecipes = blankLiveRecipes();
    liveRecipes.meetingId = 'bm1';
    liveRecipes.state = { enabled: true, opted_in: true, live: true, recipes: [], turns: [] };
    const chunk = 1000;
    const costs = [];
    for (let c = 0; c < 20; c++) {
      const t = performance.now();
      for (let i = 0; i < chunk; i++) liveRecipesNoteFinal(i % 3 ? 'them' : 'me', said(c * chunk + i));
      costs.push((performance.now() - t) / chunk);
    }
    const held = liveRecipes.held.length, batch = liveRecipes.batch.length;
    liveRecipesStop();
    editorRecording = wasRecording;
    return { start: costs[0], end: costs[costs.length - 1], held, batch };`);
  console.log(`[bench] live panel, 20000 final lines: per line at the end ${(r.end * 1000).toFixed(2)} µs; at the start ${(r.start * 1000).toFixed(2)} µs; ratio ${(r.end / r.start).toFixed(2)}x (held ${r.held}, queued ${r.batch})`);
});
