// The recap's versions on the fake service: hand-edited saves, History and
// restores, on top of the meetings model. A meeting takes part once a test
// calls svc.model.recap.editable(id); its recap as served becomes v1.
//
//   const rv = svc.model.recap;
//   rv.editable(id)            // the member may edit; v1 is the recap now
//   rv.saveAs(id, summary, by) // someone else saves a newer version
//   rv.versions(id)            // the versions, oldest first
//
// Every route can still be scripted through svc.script.

export function install(ctx) {
  const { pattern, send, memberOf } = ctx;
  const byMeeting = new Map();
  const meetingOf = (id) => ctx.model.meetings && ctx.model.meetings.byId.get(id);

  const current = (list) => list.find((v) => v.current);
  const publish = (id, list, v) => {
    for (const x of list) x.current = false;
    v.current = true;
    list.push(v);
    const r = meetingOf(id);
    if (r) {
      r.summary = v.summary;
      r.summary_status = 'done';
      r.summary_edit = edit(v);
    }
    return v;
  };
  const edit = (v) => ({ can_edit: true, summary_id: v.id, template: { key: 'tolm:general', name: 'General' }, edited_by: v.by || '', edited_at: v.created_at, source: v.source });

  const rv = {
    editable(id) {
      const r = meetingOf(id);
      const v = { id: 'v1', summary: r.summary, source: null, by: '', template: 'General', created_at: new Date().toISOString(), current: true };
      byMeeting.set(id, [v]);
      r.summary_edit = { ...edit(v), edited_by: '', source: null };
    },
    saveAs(id, summary, by) {
      const list = byMeeting.get(id);
      return publish(id, list, { id: 'v' + (list.length + 1), summary, source: 'edit', by, created_at: new Date().toISOString() });
    },
    versions(id) {
      return byMeeting.get(id) || [];
    },
  };
  ctx.model.recap = rv;

  const authed = (handler) => (req, res, url, body, match) => {
    if (!memberOf(req)) return send(res, 401, { error: 'unauthorized' });
    return handler(req, res, url, body, match);
  };
  const listOf = (match) => byMeeting.get(decodeURIComponent(match[1]));
  const who = (req) => {
    const m = memberOf(req);
    return (m && (m.name || m.first_name)) || 'You';
  };

  pattern('PATCH', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/summary$/, authed((req, res, url, body, match) => {
    const list = listOf(match);
    if (!list) return send(res, 403, { message: 'You can’t edit this recap.' });
    if (!body || body.base_summary_id !== current(list).id) return send(res, 409, { error: 'changed', message: 'Someone saved this recap after you started.' });
    const v = rv.saveAs(decodeURIComponent(match[1]), body.summary, who(req));
    return send(res, 200, { summary: v.summary, summary_edit: edit(v) });
  }));

  pattern('GET', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/summary\/versions$/, authed((req, res, url, body, match) => {
    const list = listOf(match) || [];
    const shown = list.slice().reverse().map((v) => ({ id: v.id, current: v.current, source: v.source, by: v.by, template: v.template, created_at: v.created_at }));
    return send(res, 200, { versions: shown });
  }));

  pattern('GET', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/summary\/versions\/([^/]+)$/, authed((req, res, url, body, match) => {
    const v = (listOf(match) || []).find((x) => x.id === decodeURIComponent(match[2]));
    return v ? send(res, 200, { summary: v.summary }) : send(res, 404, { message: 'Not found' });
  }));

  pattern('POST', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/summary\/versions\/([^/]+)\/restore$/, authed((req, res, url, body, match) => {
    const list = listOf(match);
    const v = list && list.find((x) => x.id === decodeURIComponent(match[2]));
    if (!v) return send(res, 404, { message: 'Not found' });
    if (v.current) return send(res, 422, { error: 'current' });
    if (!body || body.base_summary_id !== current(list).id) return send(res, 409, { message: 'This recap changed meanwhile. Here is the latest.' });
    const next = publish(decodeURIComponent(match[1]), list, { id: 'v' + (list.length + 1), summary: v.summary, source: 'restore', by: who(req), created_at: new Date().toISOString() });
    return send(res, 200, { summary: next.summary, summary_edit: edit(next) });
  }));

  ctx.routes['GET /api/desktop/v1/recap-templates'] = authed((req, res) => send(res, 200, {
    templates: [
      { key: 'tolm:general', name: 'General', source: 'tolm', sections: [] },
      { key: 'tolm:sales', name: 'Sales call', source: 'tolm', description: 'Deal, risks and next steps' },
      { key: 'ws:standup', name: 'Standup', source: 'workspace', sections: [{ title: 'Yesterday' }, { title: 'Today' }, { title: 'Blockers' }] },
      { key: 'me:1on1', name: 'My 1:1', source: 'personal', sections: [{ title: 'Wins' }, { title: 'Worries' }] },
    ],
  }));

  // Drafts: a rewrite is written at once (the proposed recap gains a topic),
  // and accepting it publishes it as a new version.
  const drafts = new Map();
  pattern('GET', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/summary\/drafts\/current$/, authed((req, res, url, body, match) => send(res, 200, { draft: drafts.get(decodeURIComponent(match[1])) || null })));
  pattern('POST', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/summary\/drafts$/, authed((req, res, url, body, match) => {
    const id = decodeURIComponent(match[1]);
    const list = byMeeting.get(id);
    if (!list) return send(res, 403, { message: 'You can’t change this recap.' });
    const now = current(list).summary || {};
    const proposed = { ...now, themes: [...(now.themes || []), { title: 'Next steps', owner: '', points: [{ text: 'Send the launch email', owner: 'Bea Ortiz', subpoints: [] }] }] };
    const draft = {
      id: 'd' + (drafts.size + 1), mode: body.mode, status: 'ready', template: { key: body.template || 'tolm:general', name: 'General' }, length: body.length, request: body.request, keep_edits: body.keep_edits,
      changes: [{ id: 'c1', kind: 'theme', action: 'add', before: null, after: proposed.themes.at(-1) }], skipped: [], reply: '', proposed, base: current(list).id,
    };
    drafts.set(id, draft);
    return send(res, 200, { draft });
  }));
  pattern('POST', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/summary\/drafts\/([^/]+)\/accept$/, authed((req, res, url, body, match) => {
    const id = decodeURIComponent(match[1]);
    const d = drafts.get(id);
    const list = byMeeting.get(id);
    if (!d || !list || d.id !== decodeURIComponent(match[2])) return send(res, 404, { message: 'Not found' });
    if (d.base !== current(list).id) return send(res, 409, { error: 'changed' });
    drafts.delete(id);
    const v = publish(id, list, { id: 'v' + (list.length + 1), summary: d.proposed, source: 'rewrite', by: who(req), template: 'General', created_at: new Date().toISOString() });
    return send(res, 200, { summary: v.summary, summary_edit: edit(v) });
  }));
  pattern('DELETE', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/summary\/drafts\/([^/]+)$/, authed((req, res, url, body, match) => {
    drafts.delete(decodeURIComponent(match[1]));
    return send(res, 204);
  }));
}
