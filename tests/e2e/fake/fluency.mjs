// The AI fluency side of the fake service: whether the workspace has it,
// the member's opt-in, team sharing and the summaries the page uploads.
// Tests shape it through svc.model.fluency:
//
//   const f = svc.model.fluency;
//   f.available = true; f.enrolled = false; f.teamView = false;
//   f.uploads  // the summaries received, in order
//
// Every route can still be scripted to fail through svc.script.

const V1 = '/api/desktop/v1/ai-fluency/';

export function install(ctx) {
  const { routes, send, memberOf, model } = ctx;
  const authed = (handler) => (req, res, ...rest) => (memberOf(req) ? handler(req, res, ...rest) : send(res, 401, { error: 'unauthorized' }));
  const f = { available: true, enrolled: false, enrolledAt: null, teamView: false, teamShare: false, uploads: [] };
  model.fluency = f;
  routes['GET ' + V1 + 'enrollment'] = authed((req, res) =>
    send(res, 200, { available: f.available, enrolled: f.enrolled, enrolled_at: f.enrolledAt, team_view_available: f.teamView, team_share: f.teamShare }));
  routes['POST ' + V1 + 'enrollment'] = authed((req, res) => {
    f.enrolled = true;
    f.enrolledAt = new Date().toISOString();
    send(res, 201, { enrolled: true });
  });
  routes['DELETE ' + V1 + 'enrollment'] = authed((req, res) => {
    f.enrolled = false;
    f.uploads = [];
    send(res, 204);
  });
  routes['POST ' + V1 + 'team-share'] = authed((req, res) => ((f.teamShare = true), send(res, 204)));
  routes['DELETE ' + V1 + 'team-share'] = authed((req, res) => ((f.teamShare = false), send(res, 204)));
  routes['POST ' + V1 + 'sessions'] = authed((req, res, url, body) => {
    f.uploads.push(body);
    send(res, 202, { accepted: true });
  });
}
