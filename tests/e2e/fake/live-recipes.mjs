// Live answers during a capture on the fake service. A standalone capture's
// question arrives with the lines it heard; the answer says how many it was
// given, so a test can see what the page sent. Tests shape it through
// svc.model.live: { enabled, opted_in } (the member's and workspace's
// switches).

export function install(ctx) {
  const { routes, send, memberOf } = ctx;
  const live = { enabled: true, opted_in: false, asks: [] };
  ctx.model.live = live;
  const authed = (handler) => (req, res, url, body) => {
    if (!memberOf(req)) return send(res, 401, { error: 'unauthorized' });
    return handler(req, res, url, body);
  };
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
}
