// The stories endpoints the Story sources inbox calls, as the service
// answers them: the member's consent, the workspace's word list, held seeds
// saved from Claude or ChatGPT, and the upload of work notes.
//
// ctx.model.inbox holds:
//   consent   the consent record (GET/PUT/DELETE /stories/consent)
//   terms     the word-list reply (GET /stories/redaction-terms)
//   held      signals waiting: [{ id, title, body, via, received_at, ... }]
//   skipped   signals set aside (dismiss moves one here, restore back)
//   uploaded  hash → the work-note item as posted (idempotent on the hash)
//   rollups   roll-up id → the roll-up as posted (idempotent on the id)
//   confirmed signal id → the previewed_hash it was confirmed with
//
// POST /stories/work-notes takes every note it has not seen (accepted) and
// answers the ones it has as duplicates. Failures are scripted through
// svc.script('POST /api/desktop/v1/stories/work-notes', { status, body, ... }).
const BASE = '/api/desktop/v1/stories';

export function install(ctx) {
  const { routes, pattern, send, memberOf, model } = ctx;
  model.inbox = {
    consent: {
      ready: true,
      desktop_available: true,
      desktop_source_enabled: true,
      granted: true,
      needs_renewal: false,
      version: 3,
      current_version: 3,
      copy: 'tolm reads your coding sessions on this computer and cleans them up there. Nothing leaves until you send it.',
      renewal_copy: '',
      capture_prompts_enabled: false,
    },
    terms: { version: 'v1', salt: 'e2e-salt', max_ngram: 3, terms: [], keep_code_paths: false },
    held: [],
    skipped: [],
    uploaded: new Map(),
    rollups: new Map(),
    confirmed: new Map(),
  };
  const m = model.inbox;
  const auth = (req, res) => {
    if (memberOf(req)) return true;
    send(res, 401, { error: 'unauthorized' });
    return false;
  };

  routes['GET ' + BASE + '/consent'] = (req, res) => auth(req, res) && send(res, 200, m.consent);
  routes['PUT ' + BASE + '/consent'] = (req, res, url, body) => {
    if (!auth(req, res)) return;
    if (!body || body.version !== m.consent.current_version) return send(res, 409, { message: 'The wording changed. Read it again.' });
    m.consent = { ...m.consent, ready: true, desktop_source_enabled: true, granted: true, needs_renewal: false, version: body.version };
    if (typeof body.capture_prompts === 'boolean') m.consent.capture_prompts_enabled = body.capture_prompts;
    return send(res, 200, m.consent);
  };
  routes['DELETE ' + BASE + '/consent'] = (req, res) => {
    if (!auth(req, res)) return;
    m.consent = { ...m.consent, ready: false, desktop_source_enabled: false, granted: false };
    return send(res, 200, m.consent);
  };
  routes['GET ' + BASE + '/redaction-terms'] = (req, res) => auth(req, res) && send(res, 200, m.terms);
  routes['GET ' + BASE + '/signals'] = (req, res, url) => {
    if (!auth(req, res)) return;
    const status = url.searchParams.get('status');
    return send(res, 200, { signals: status === 'skipped' ? m.skipped : m.held });
  };
  if (!routes['GET ' + BASE + '/weekly']) routes['GET ' + BASE + '/weekly'] = (req, res) => auth(req, res) && send(res, 200, { muted_until: null });

  const find = (list, id) => list.findIndex((s) => String(s.id) === id);
  pattern('POST', new RegExp('^' + BASE + '/signals/([^/]+)/(confirm|dismiss|restore)$'), (req, res, url, body, match) => {
    if (!auth(req, res)) return;
    const id = decodeURIComponent(match[1]);
    const verb = match[2];
    if (verb === 'restore') {
      const at = find(m.skipped, id);
      if (at < 0) return send(res, 404, { error: 'not_found' });
      m.held.push({ ...m.skipped.splice(at, 1)[0], skipped_at: null });
      return send(res, 200, {});
    }
    const at = find(m.held, id);
    if (at < 0) return send(res, 404, { error: 'not_found' });
    if (verb === 'dismiss') {
      m.skipped.push({ ...m.held.splice(at, 1)[0], skipped_at: new Date().toISOString() });
      return send(res, 200, {});
    }
    m.confirmed.set(id, body ? body.previewed_hash : null);
    m.held.splice(at, 1);
    return send(res, 200, { draft_deferred: false });
  });
  pattern('DELETE', new RegExp('^' + BASE + '/signals/([^/]+)$'), (req, res, url, body, match) => {
    if (!auth(req, res)) return;
    const id = decodeURIComponent(match[1]);
    for (const list of [m.held, m.skipped]) {
      const at = find(list, id);
      if (at >= 0) {
        list.splice(at, 1);
        return send(res, 204);
      }
    }
    return send(res, 404, { error: 'not_found' });
  });

  routes['POST ' + BASE + '/work-notes'] = (req, res, url, body) => {
    if (!auth(req, res)) return;
    const notes = body && Array.isArray(body.notes) ? body.notes : null;
    if (!notes || notes.length > (body.rollup ? 40 : 20)) return send(res, 422, { message: 'Too many notes in one request.', notes: [] });
    const accepted = [];
    const duplicates = [];
    for (const n of notes) {
      if (!n || typeof n.hash !== 'string') continue;
      if (m.uploaded.has(n.hash)) duplicates.push(n.hash);
      else {
        m.uploaded.set(n.hash, n);
        accepted.push(n.hash);
      }
    }
    const out = { accepted, duplicates, draft_deferred: [] };
    if (body.rollup && typeof body.rollup.id === 'string') {
      const created = !m.rollups.has(body.rollup.id);
      if (created) m.rollups.set(body.rollup.id, body.rollup);
      out.rollup = { created, draft_deferred: false, story_installed: false, story_id: null, inbox_items: { left_out: [] } };
    }
    return send(res, 200, out);
  };
}
