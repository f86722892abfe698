// The meetings side of the fake service: one small in-memory model of
// meetings and action items, from which the brief, the timeline (with its
// two years of older pages and title search) and the meeting records are
// derived. Tests shape it through svc.model.meetings:
//
//   const m = svc.model.meetings;
//   m.add({ id, title, startsAt, endsAt, ... })   // a meeting; returns it
//   m.addItem({ id, body, due_at, ... })           // an action item
//   m.history(weeks)                                // weekly past meetings
//   m.keep(id)                                      // its delete answers 409
//   m.recapAfter(id, reads)                         // running, done after n reads
//   m.templates = [...]                             // GET templates
//
// Every route can still be scripted to fail through svc.script.

const PAGE_PAST = 100;
const SEARCH_PAGE = 20;
const TWO_YEARS_MS = 2 * 365 * 24 * 3600 * 1000;

function iso(ms) {
  return new Date(ms).toISOString();
}

export function install(ctx) {
  const { routes, pattern, send, memberOf } = ctx;
  const m = {
    byId: new Map(),
    items: [],
    nudges: [],
    templates: [],
    kept: new Set(),
    recap: new Map(), // id → reads left before done
    shares: new Map(),
    now: () => Date.now(),
    add(spec) {
      const start = spec.startsAt ?? m.now();
      const rec = {
        id: String(spec.id),
        title: spec.title ?? 'Untitled',
        kind: spec.kind ?? 'meeting',
        captured_at: iso(start),
        ends_at: spec.endsAt === null ? undefined : iso(spec.endsAt ?? start + 30 * 60000),
        visibility: spec.visibility ?? 'workspace',
        is_owner: spec.is_owner ?? true,
        attendees: spec.attendees ?? [],
        conference_url: spec.conference_url ?? null,
        summary: spec.summary ?? null,
        summary_status: spec.summary_status ?? (spec.summary ? 'done' : null),
        has_summary: !!spec.summary,
        has_capture: spec.has_capture,
        transcript_available: spec.transcript_available ?? false,
        recurrence: spec.recurrence,
        is_recurring: !!spec.recurrence,
        actions: { is_scheduled: start > m.now(), ...(spec.actions || {}) },
        readers: spec.readers,
        share: spec.share ?? { can_share: true, active: false },
        sources: spec.sources ?? [],
        brief: spec.brief,
        notetaker: spec.notetaker,
        ...spec.extra,
      };
      m.byId.set(rec.id, rec);
      return rec;
    },
    addItem(spec) {
      const item = { status: 'open', due_at: null, comments: [], ...spec, id: String(spec.id) };
      m.items.push(item);
      return item;
    },
    // One past meeting a week going back `weeks` weeks from a day ago.
    history(weeks, extra = {}) {
      const day = 24 * 3600 * 1000;
      for (let i = 0; i < weeks; i++) {
        const t = m.now() - day - i * 7 * day;
        m.add({ id: 'h' + i, title: 'Weekly sync ' + (i + 1), startsAt: t, endsAt: t + 30 * 60000, summary: 'Notes ' + i, ...extra });
      }
    },
    keep(id) {
      m.kept.add(String(id));
    },
    recapAfter(id, reads) {
      const rec = m.byId.get(String(id));
      rec.summary_status = 'running';
      rec.summary = null;
      rec.has_summary = false;
      m.recap.set(String(id), reads);
    },
  };
  ctx.model.meetings = m;

  const authed = (handler) => (req, res, url, body, match) => {
    if (!memberOf(req)) return send(res, 401, { error: 'unauthorized' });
    return handler(req, res, url, body, match);
  };

  const ahead = (r) => new Date(r.ends_at || r.captured_at).getTime() > m.now() || r.actions.is_scheduled;
  const item = (r) => {
    const start = new Date(r.captured_at).getTime();
    const upcoming = start > m.now();
    const today = new Date(start).toDateString() === new Date(m.now()).toDateString();
    return {
      id: r.id, title: r.title, kind: r.kind, captured_at: r.captured_at, ends_at: r.ends_at, upcoming, today,
      has_summary: !!r.summary, summary_status: r.summary_status, has_capture: r.has_capture, attendees: r.attendees.map((a) => a.name ?? a),
      visibility: r.visibility, is_recurring: r.is_recurring, recurrence: r.recurrence, conference_url: r.conference_url,
      joinable: upcoming || !!(r.ends_at && new Date(r.ends_at).getTime() > m.now()), readers: r.readers,
    };
  };
  const all = () => Array.from(m.byId.values()).filter((r) => !r.deleted);

  routes['GET /api/desktop/v1/timeline'] = authed((req, res, url) => {
    const q = url.searchParams.get('q');
    const byStartDesc = (a, b) => new Date(b.captured_at) - new Date(a.captured_at);
    if (q !== null) {
      const pageNo = Math.max(1, Number(url.searchParams.get('page')) || 1);
      const hits = all().filter((r) => r.title.toLowerCase().includes(q.toLowerCase())).sort(byStartDesc);
      const slice = hits.slice((pageNo - 1) * SEARCH_PAGE, pageNo * SEARCH_PAGE);
      return send(res, 200, { items: slice.map(item), search: { next_page: hits.length > pageNo * SEARCH_PAGE ? pageNo + 1 : null } });
    }
    const before = url.searchParams.get('before');
    const floor = m.now() - TWO_YEARS_MS;
    const past = all().filter((r) => !ahead(r) && new Date(r.captured_at).getTime() >= floor).sort(byStartDesc);
    let from = 0;
    if (before !== null) {
      from = past.findIndex((r) => r.captured_at < before);
      if (from === -1) return send(res, 200, { items: [], past_before: null });
    }
    const pageItems = past.slice(from, from + PAGE_PAST);
    const more = past.length > from + PAGE_PAST;
    const cursor = more ? pageItems[pageItems.length - 1].captured_at : null;
    const forward = before === null ? all().filter(ahead).sort((a, b) => new Date(a.captured_at) - new Date(b.captured_at)) : [];
    return send(res, 200, { items: forward.map(item).concat(pageItems.map(item)), past_before: cursor });
  });

  routes['GET /api/desktop/v1/brief'] = authed((req, res) => {
    const coming = all()
      .filter((r) => ahead(r))
      .sort((a, b) => new Date(a.captured_at) - new Date(b.captured_at))
      .map((r) => ({
        id: r.id, title: r.title, starts_at: r.captured_at, ends_at: r.ends_at, conference_url: r.conference_url,
        attendees: r.attendees, brief: r.brief, notetaker: r.notetaker,
      }));
    return send(res, 200, { meetings: coming.slice(0, 8), more: Math.max(0, coming.length - 8), week: null });
  });

  routes['GET /api/desktop/v1/nudges'] = authed((req, res) => send(res, 200, { nudges: m.nudges }));
  routes['GET /api/desktop/v1/templates'] = authed((req, res) => send(res, 200, { templates: m.templates, category_order: m.categoryOrder || [] }));
  routes['GET /api/desktop/v1/action-items'] = authed((req, res) => send(res, 200, { action_items: m.items.filter((a) => a.status !== 'dropped') }));
  routes['GET /api/desktop/v1/meetings/audience-copy'] = authed((req, res) => send(res, 200, { version: 6, copy: {}, workspace: m.workspace || 'Acme' }));

  const itemRe = /^\/api\/desktop\/v1\/action-items\/([^/]+)$/;
  pattern('PATCH', itemRe, authed((req, res, url, body, match) => {
    const a = m.items.find((x) => x.id === decodeURIComponent(match[1]));
    if (!a) return send(res, 404, { message: 'Not found' });
    if (body && typeof body.done === 'boolean') {
      a.status = body.done ? 'done' : 'open';
      a.done_at = body.done ? iso(m.now()) : null;
    }
    if (body && typeof body.body === 'string') a.body = body.body;
    if (body && 'due_at' in body) a.due_at = body.due_at ? body.due_at + 'T00:00:00Z' : null;
    if (body && body.owner_user_id !== undefined) {
      const who = (ctx.model.editors?.people || []).find((p) => String(p.id) === String(body.owner_user_id));
      a.owner = { id: String(body.owner_user_id), name: who ? who.name : 'Someone' };
    }
    return send(res, 200, a);
  }));
  pattern('DELETE', itemRe, authed((req, res, url, body, match) => {
    const a = m.items.find((x) => x.id === decodeURIComponent(match[1]));
    if (!a) return send(res, 404, {});
    a.status = 'dropped';
    return send(res, 204);
  }));

  const meetingOf = (match) => m.byId.get(decodeURIComponent(match[1]));
  const record = (r) => ({ ...r, action_items: m.items.filter((a) => a.meeting_id === r.id) });

  pattern('GET', /^\/api\/desktop\/v1\/meetings\/([^/]+)$/, authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r || r.deleted) return send(res, 404, { message: 'Not found' });
    if (m.recap.has(r.id)) {
      const left = m.recap.get(r.id) - 1;
      if (left <= 0) {
        m.recap.delete(r.id);
        Object.assign(r, { summary_status: 'done', summary: { tldr: 'The recap is ready.' }, has_summary: true });
      } else m.recap.set(r.id, left);
    }
    return send(res, 200, record(r));
  }));
  pattern('PATCH', /^\/api\/desktop\/v1\/meetings\/([^/]+)$/, authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r) return send(res, 404, {});
    if (body && typeof body.title === 'string') r.title = body.title;
    return send(res, 200, record(r));
  }));
  pattern('DELETE', /^\/api\/desktop\/v1\/meetings\/([^/]+)$/, authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r) return send(res, 404, {});
    if (m.kept.has(r.id)) return send(res, 409, { message: 'kept' });
    r.deleted = true;
    return send(res, 204);
  }));
  pattern('GET', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/prep$/, authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r) return send(res, 404, {});
    return send(res, 200, r.prep || { ready: false });
  }));
  pattern('POST', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/prep$/, authed((req, res) => send(res, 202, {})));
  pattern('POST', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/summary$/, authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r) return send(res, 404, {});
    m.recapAfter(r.id, 2);
    return send(res, 202, {});
  }));

  const shareOf = (r) => m.shares.get(r.id) || { active: false, can_manage: r.is_owner !== false };
  const shareRe = /^\/api\/desktop\/v1\/meetings\/([^/]+)\/share$/;
  pattern('GET', shareRe, authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    return r ? send(res, 200, shareOf(r)) : send(res, 404, {});
  }));
  pattern('POST', shareRe, authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r) return send(res, 404, {});
    const s = { active: true, url: 'https://localhost/r/' + encodeURIComponent(r.id) + '-' + Date.now().toString(36), audience: r.visibility === 'private' ? 'invited' : 'workspace', invited: [], can_manage: r.is_owner !== false };
    m.shares.set(r.id, s);
    return send(res, 200, s);
  }));
  pattern('PUT', shareRe, authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    const s = r && shareOf(r);
    if (!s || !s.active) return send(res, 409, {});
    s.audience = body.audience;
    return send(res, 200, s);
  }));
  pattern('DELETE', shareRe, authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r) return send(res, 404, {});
    m.shares.set(r.id, { active: false, can_manage: true });
    return send(res, 200, m.shares.get(r.id));
  }));
  pattern('POST', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/share\/copied$/, authed((req, res) => send(res, 204)));

  // The lifecycle actions change the model and answer in the service's words.
  pattern('POST', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/([a-z-]+)$/, authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r) return send(res, 404, { message: 'Not found' });
    const action = match[2];
    switch (action) {
      case 'reschedule': {
        const start = new Date(body && body.starts_at).getTime();
        if (Number.isNaN(start)) return send(res, 422, { message: 'Pick a time.' });
        const len = r.ends_at ? new Date(r.ends_at) - new Date(r.captured_at) : 30 * 60000;
        r.captured_at = iso(start);
        r.ends_at = iso(start + len);
        return send(res, 200, { message: 'Rescheduled.' });
      }
      case 'skip':
        r.deleted = true;
        return send(res, 200, { message: 'Skipped.' });
      case 'promote':
        r.visibility = 'workspace';
        return send(res, 200, { message: 'Shared with the people on it.' });
      default:
        return send(res, 200, { message: 'Done.' });
    }
  }));
}
