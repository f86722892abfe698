// Live answers during a capture on the fake service.
//
// A standalone capture's question arrives with the lines it heard; the
// answer says how many it was given, so a test can see what the page sent.
//
// A capture into a meeting feeds the meeting's live buffer: every posted
// line is kept in order (403 while live is off for the member or the
// meeting), the member's first question turns the switch on, and an answer
// quotes the newest line the buffer holds. Tests shape it through
// svc.model.live:
//   live.enabled, live.opted_in      the workspace's and the member's switches
//   live.meeting(id, { live, recipes, answer })
//                                    a meeting's buffer: whether it is on now,
//                                    its "during" recipes, and an optional
//                                    answer(question, lines) giving the turn's
//                                    output
//   live.buffers.get(id).lines       what was posted, oldest first
//   live.kept                        the keeps, as posted
// Every route can still be scripted to fail, answer slowly, hang or drop
// through svc.script.

export function install(ctx) {
  const { routes, pattern, send, memberOf } = ctx;
  const live = {
    enabled: true,
    opted_in: false,
    asks: [],
    meetingAsks: [],
    runs: [],
    kept: [],
    buffers: new Map(),
    meeting(id, { live: on = true, recipes = [], answer = null } = {}) {
      const b = { live: on, recipes, answer, lines: [], turns: [], seq: 0 };
      live.buffers.set(String(id), b);
      return b;
    },
  };
  ctx.model.live = live;
  const authed = (handler) => (req, res, url, body, match) => {
    if (!memberOf(req)) return send(res, 401, { error: 'unauthorized' });
    return handler(req, res, url, body, match);
  };
  const bufferOf = (match) => {
    const id = decodeURIComponent(match[1]);
    return live.buffers.get(id) || live.meeting(id);
  };
  const re = (tail) => new RegExp('^\\/api\\/desktop\\/v1\\/meetings\\/([^/]+)\\/' + tail + '$');
  const on = (b) => live.enabled && live.opted_in && b.live;

  // ---- standalone ----

  routes['GET /api/desktop/v1/live/ask'] = authed((req, res) => send(res, 200, { enabled: live.enabled, opted_in: live.opted_in, live: true, recipes: [], turns: [] }));
  routes['POST /api/desktop/v1/live/ask'] = authed((req, res, url, body) => {
    live.asks.push(body);
    const lines = Array.isArray(body && body.lines) ? body.lines : [];
    return send(res, 200, {
      turn: {
        id: 'turn-' + live.asks.length,
        question: body.question,
        output: { body_markdown: 'You heard ' + lines.length + (lines.length === 1 ? ' line' : ' lines') + ' so far.', items: lines.map((l) => ({ text: l.text })) },
      },
    });
  });

  // ---- into a meeting ----

  routes['POST /api/desktop/v1/recipes/live/opt-in'] = authed((req, res, url, body) => {
    live.opted_in = !!(body && body.on === true);
    return send(res, 200, { opted_in: live.opted_in });
  });
  pattern('GET', re('live\\/recipes'), authed((req, res, url, body, match) => {
    const b = bufferOf(match);
    return send(res, 200, { enabled: live.enabled, opted_in: live.opted_in, live: b.live, recipes: b.recipes, turns: b.turns });
  }));
  pattern('POST', re('live'), authed((req, res, url, body, match) => {
    const b = bufferOf(match);
    if (!on(b)) return send(res, 403, { error: 'live_off', message: 'Live answers are off.' });
    const got = Array.isArray(body && body.utterances) ? body.utterances : [];
    if (got.length > 200) return send(res, 422, { message: 'Too many lines.' });
    b.lines.push(...got);
    return send(res, 200, { accepted: got.length });
  }));
  const turnFor = (b, head, question) => {
    const out = b.answer ? b.answer(question, b.lines) : null;
    const newest = b.lines.at(-1);
    const turn = {
      id: 'lt-' + ++b.seq,
      ...head,
      output: out || {
        body_markdown: 'From ' + b.lines.length + (b.lines.length === 1 ? ' line' : ' lines') + ' so far.',
        items: [],
        quotes: newest ? [{ speaker: newest.speaker, text: newest.text, at: new Date(newest.at).toISOString() }] : [],
      },
    };
    b.turns.push(turn);
    return turn;
  };
  pattern('POST', re('live\\/ask'), authed((req, res, url, body, match) => {
    const b = bufferOf(match);
    live.meetingAsks.push(body);
    if (!on(b)) return send(res, 403, { message: 'Live answers are off.' });
    return send(res, 200, { turn: turnFor(b, { question: body && body.question }, body && body.question) });
  }));
  pattern('POST', re('live\\/recipes\\/run'), authed((req, res, url, body, match) => {
    const b = bufferOf(match);
    live.runs.push(body);
    const r = b.recipes.find((x) => x.key === (body && body.recipe));
    if (!on(b)) return send(res, 403, { message: 'Live answers are off.' });
    return send(res, 200, { turn: turnFor(b, { recipe_name: r ? r.name : body && body.recipe }, body && body.input) });
  }));
  pattern('POST', re('live\\/recipes\\/keep'), authed((req, res, url, body, match) => {
    const b = bufferOf(match);
    const t = b.turns.find((x) => x.id === (body && body.turn_id));
    if (!t) return send(res, 404, { message: 'That answer has gone.' });
    t.kept = true;
    live.kept.push(body);
    return send(res, 200, { ok: true });
  }));
}
