// The meeting page's editors in the fake service: transcripts (speaker
// names and misheard-word fixes), talking points and sections, comments,
// the meeting's own action items, bulk changes, the reassign roster and
// the workspace directory. Meetings and their items live in the meetings
// model (svc.model.meetings); this module keeps the transcripts:
//
//   const ed = svc.model.editors;
//   ed.transcript(meetingId, [[speaker, text, atSeconds], ...])
//   ed.owners.set(itemId, { people: [...], private: ... })   // GET owners
//   ed.people = [{ id, name, email }]                           // the directory
//
// Every route can still be scripted to fail through svc.script.

const V1 = '/api/desktop/v1/';

export function install(ctx) {
  const { routes, pattern, send, memberOf } = ctx;
  let seq = 0;
  const nextId = (p) => p + '-' + ++seq;
  const ed = {
    transcripts: new Map(),
    owners: new Map(),
    people: [],
    transcript(id, lines) {
      const t = { lines: lines.map(([speaker, text, at]) => ({ speaker, text, heard: text, at })), fixes: [], revision: 1 };
      ed.transcripts.set(String(id), t);
      return t;
    },
  };
  ctx.model.editors = ed;
  const meetings = () => ctx.model.meetings;
  const authed = (handler) => (req, res, url, body, match) => {
    if (!memberOf(req)) return send(res, 401, { error: 'unauthorized' });
    return handler(req, res, url, body, match);
  };
  const re = (tail) => new RegExp('^' + V1.replace(/\//g, '\\/') + tail + '$');
  const meetingOf = (match) => meetings().byId.get(decodeURIComponent(match[1]));
  const now = () => new Date().toISOString();

  // ---- transcripts ----

  const wordRe = (words) => new RegExp('(?<![\\p{L}\\p{N}])' + words.trim().split(/\s+/).map((w) => w.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')).join('\\s+') + '(?![\\p{L}\\p{N}])', 'giu');
  const shape = (t) => ({
    utterances: t.lines.map((l) => ({ speaker: l.speaker, text: l.text })),
    paragraphs: t.lines.map((l, i) => ({ speaker: l.speaker, text: l.text, at: l.at ?? null, lines: [i, i] })),
    fixes: t.fixes.map(({ id, from, to, every_line }) => ({ id, from, to, every_line })),
    revision: t.revision,
    hidden: [],
    notes_offer: t.fixes.length > 0,
  });
  const replay = (t) => {
    for (const l of t.lines) l.text = l.heard;
    for (const f of t.fixes) for (const i of f.lines) t.lines[i].text = t.lines[i].text.replace(wordRe(f.from), f.to);
    t.revision += 1;
  };
  const transcriptOf = (match) => ed.transcripts.get(decodeURIComponent(match[1]));

  pattern('GET', re('meetings\\/([^/]+)\\/transcript'), authed((req, res, url, body, match) => {
    const t = transcriptOf(match);
    if (!t) return send(res, 404, {});
    const s = shape(t);
    return send(res, 200, { ...s, recorded_in_person: false, speaker_names_tip: false, speaker_edit: { can_edit: true, suggestions: ['Bea Ortiz'] }, word_fix: { can_edit: true, fixes: s.fixes, notes_offer: s.notes_offer, revision: s.revision, hidden: [] } });
  }));
  pattern('PATCH', re('meetings\\/([^/]+)\\/speakers'), authed((req, res, url, body, match) => {
    const t = transcriptOf(match);
    if (!t || !body) return send(res, 404, {});
    const same = (a, b) => String(a).trim().toLowerCase() === String(b).trim().toLowerCase();
    t.lines.forEach((l, i) => {
      if (same(l.speaker, body.from) && (body.line === null || (body.lines || []).includes(i))) l.speaker = body.to || 'them';
    });
    return send(res, 200, { ...shape(t), notes: 'limited' });
  }));
  pattern('POST', re('meetings\\/([^/]+)\\/transcript\\/fixes'), authed((req, res, url, body, match) => {
    const t = transcriptOf(match);
    if (!t || !body || !body.from || !body.to) return send(res, 422, { message: 'Both words are needed.' });
    const pat = wordRe(body.from);
    const every = !Array.isArray(body.lines);
    const lines = t.lines.map((l, i) => i).filter((i) => (every || body.lines.includes(i)) && new RegExp(pat.source, 'iu').test(t.lines[i].text));
    const fix = { id: nextId('fix'), from: body.from, to: body.to, every_line: every, lines };
    t.fixes.push(fix);
    replay(t);
    return send(res, 200, { fix: { id: fix.id, from: fix.from, to: fix.to, every_line: every }, changed: lines.length, ...shape(t) });
  }));
  pattern('DELETE', re('meetings\\/([^/]+)\\/transcript\\/fixes\\/([^/]+)'), authed((req, res, url, body, match) => {
    const t = transcriptOf(match);
    const id = decodeURIComponent(match[2]);
    if (!t || !t.fixes.some((f) => f.id === id)) return send(res, 404, {});
    t.fixes = t.fixes.filter((f) => f.id !== id);
    replay(t);
    return send(res, 200, shape(t));
  }));
  pattern('POST', re('meetings\\/([^/]+)\\/transcript\\/fixes\\/notes'), authed((req, res) => send(res, 200, { notes: 'limited' })));

  // ---- talking points and sections ----

  const allTps = () => Array.from(meetings().byId.values()).flatMap((r) => (Array.isArray(r.talking_points) ? r.talking_points.map((t) => [r, t]) : []));
  const findTp = (id) => allTps().find(([, t]) => t.id === id) || [];
  const findSection = (id) => {
    for (const r of meetings().byId.values()) {
      const s = (r.sections || []).find((x) => x.id === id);
      if (s) return [r, s];
    }
    return [];
  };
  const placements = (r) => (r.talking_points || []).map((t) => ({ id: t.id, section_id: t.section_id, position: t.position }));
  const general = (r) => (r.sections || []).find((s) => String(s.title).replace(/\s+/g, ' ').trim().toLowerCase() === 'talking points');
  const sweep = (r) => {
    const g = general(r);
    const ids = new Set((r.sections || []).map((s) => s.id));
    let pos = (r.talking_points || []).filter((t) => g && t.section_id === g.id).length;
    for (const t of r.talking_points || []) if (!ids.has(t.section_id)) {
      t.section_id = g ? g.id : null;
      if (g) t.position = pos++;
    }
  };
  const sectionAnswer = (r, extra = {}) => ({ ...extra, sections: [...r.sections].sort((a, b) => a.position - b.position), placements: placements(r) });

  pattern('POST', re('meetings\\/([^/]+)\\/talking-points'), authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r) return send(res, 404, {});
    r.talking_points = r.talking_points || [];
    const bucket = r.talking_points.filter((t) => (t.section_id ?? null) === (body.section_id ?? null));
    const t = { id: nextId('tp'), body: String(body.body || '').replace(/<[^>]*>/g, ''), body_html: body.body, status: 'open', section_id: body.section_id ?? null, position: bucket.length, created_at: now(), carried_over: false, comments: [], author: 'Ann Lee', author_avatar_url: null };
    r.talking_points.push(t);
    return send(res, 200, t);
  }));
  pattern('PATCH', re('talking-points\\/([^/]+)'), authed((req, res, url, body, match) => {
    const [, t] = findTp(decodeURIComponent(match[1]));
    if (!t) return send(res, 404, {});
    if (typeof body.body === 'string') Object.assign(t, { body_html: body.body, body: body.body.replace(/<[^>]*>/g, '') });
    if (body.status) t.status = body.status;
    if (typeof body.position === 'number') {
      // The service serves a meeting's points in their order.
      t.position = body.position;
      const [r] = findTp(t.id);
      r.talking_points.sort((a, b) => (a.position ?? 0) - (b.position ?? 0));
    }
    return send(res, 200, t);
  }));
  pattern('DELETE', re('talking-points\\/([^/]+)'), authed((req, res, url, body, match) => {
    const [r, t] = findTp(decodeURIComponent(match[1]));
    if (!t) return send(res, 404, {});
    r.talking_points = r.talking_points.filter((x) => x !== t);
    return send(res, 204);
  }));
  pattern('POST', re('meetings\\/([^/]+)\\/sections'), authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r) return send(res, 404, {});
    r.sections = r.sections || [];
    const s = { id: nextId('sec'), title: String(body.title || ''), position: r.sections.length };
    r.sections.push(s);
    sweep(r);
    return send(res, 200, sectionAnswer(r, s));
  }));
  pattern('PATCH', re('sections\\/([^/]+)'), authed((req, res, url, body, match) => {
    const [r, s] = findSection(decodeURIComponent(match[1]));
    if (!s) return send(res, 404, {});
    if (typeof body.title === 'string') s.title = body.title;
    if (body.direction) {
      const list = [...r.sections].sort((a, b) => a.position - b.position);
      const i = list.indexOf(s);
      const j = body.direction === 'up' ? i - 1 : i + 1;
      if (j >= 0 && j < list.length) [list[i], list[j]] = [list[j], list[i]];
      list.forEach((x, k) => (x.position = k));
    }
    sweep(r);
    return send(res, 200, sectionAnswer(r));
  }));
  pattern('DELETE', re('sections\\/([^/]+)'), authed((req, res, url, body, match) => {
    const [r, s] = findSection(decodeURIComponent(match[1]));
    if (!s) return send(res, 404, {});
    r.sections = r.sections.filter((x) => x !== s);
    sweep(r);
    return send(res, 200, sectionAnswer(r));
  }));

  // ---- comments ----

  const comment = (body) => ({ id: nextId('cm'), body: String(body.body || ''), body_html: '<p>' + String(body.body || '').replace(/[&<>"']/g, (c) => '&#' + c.charCodeAt(0) + ';') + '</p>', author: 'Ann Lee', author_avatar_url: null, created_at: now(), can_delete: true });
  pattern('POST', re('talking-points\\/([^/]+)\\/comments'), authed((req, res, url, body, match) => {
    const [, t] = findTp(decodeURIComponent(match[1]));
    if (!t) return send(res, 404, {});
    const c = comment(body);
    t.comments.push(c);
    return send(res, 200, c);
  }));
  pattern('POST', re('action-items\\/([^/]+)\\/comments'), authed((req, res, url, body, match) => {
    const a = meetings().items.find((x) => x.id === decodeURIComponent(match[1]));
    if (!a) return send(res, 404, {});
    const c = comment(body);
    (a.comments = a.comments || []).push(c);
    return send(res, 200, c);
  }));
  pattern('DELETE', re('(?:talking-point|action-item)-comments\\/([^/]+)'), authed((req, res, url, body, match) => {
    const id = decodeURIComponent(match[1]);
    for (const [, t] of allTps()) t.comments = t.comments.filter((c) => c.id !== id);
    for (const a of meetings().items) if (Array.isArray(a.comments)) a.comments = a.comments.filter((c) => c.id !== id);
    return send(res, 204);
  }));

  // ---- the meeting's action items ----

  pattern('POST', re('meetings\\/([^/]+)\\/action-items'), authed((req, res, url, body, match) => {
    const r = meetingOf(match);
    if (!r) return send(res, 404, {});
    const a = meetings().addItem({ id: nextId('ai'), body: String(body.body || '').replace(/<[^>]*>/g, ''), body_html: body.body, meeting_id: r.id, meeting_title: r.title, meeting_readable: true, owner: { id: 'me', name: 'Ann Lee' }, created_at: now() });
    return send(res, 200, a);
  }));
  routes['POST ' + V1 + 'action-items/bulk'] = authed((req, res, url, body) => {
    const ids = Array.isArray(body && body.ids) ? body.ids.map(String) : [];
    if (ids.length > 100) return send(res, 422, { message: 'At most 100 at a time.' });
    const updated = [];
    const dropped = [];
    for (const a of meetings().items) {
      if (!ids.includes(a.id)) continue;
      if (body.action === 'drop') {
        a.status = 'dropped';
        dropped.push(a.id);
      } else {
        a.status = body.action === 'done' ? 'done' : 'open';
        a.done_at = a.status === 'done' ? now() : null;
        updated.push(a);
      }
    }
    return send(res, 200, { updated, dropped, skipped: [] });
  });
  pattern('GET', re('action-items\\/([^/]+)\\/owners'), authed((req, res, url, body, match) => {
    const o = ed.owners.get(decodeURIComponent(match[1]));
    return send(res, 200, o || { people: ed.people });
  }));
  routes['GET ' + V1 + 'people'] = authed((req, res, url) => {
    const q = String(url.searchParams.get('q') || '').toLowerCase();
    return send(res, 200, { people: ed.people.filter((p) => p.name.toLowerCase().includes(q) || String(p.email).toLowerCase().includes(q)) });
  });
}
