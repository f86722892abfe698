// Source text run in the page before a benchmark's own script: `measure`
// times `work` and `peer` alternately and answers both medians in ms, the
// peer's under `peerKey`; `prepare`, when given, runs untimed before each
// timed `work` (to put back what the peer undid).
export const pageTimer = (peerKey) => `
  const median = (a) => { const s = a.slice().sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
  function measure(work, peer, rounds, prepare) {
    const w = [], p = [];
    for (let i = 0; i < rounds; i++) {
      if (prepare) prepare();
      let t = performance.now(); work(); w.push(performance.now() - t);
      t = performance.now(); peer(); p.push(performance.now() - t);
    }
    return { ours: median(w), ${peerKey}: median(p) };
  }`;
