// The stories board side of the fake service: lists by tab, one story's
// snapshot with its working text and version, the autosave with its version
// check, and the small story actions. Tests shape it through
// svc.model.stories:
//
//   const st = svc.model.stories;
//   st.add({ id, title, section: 'drafts', state: 'draft', mode: 'compose', body, compose })
//   st.editElsewhere(id, body)   // another device saved: the version moves on
//   st.get(id)                   // the stored story
//   st.add({ ..., mode: 'posted', extra: { posted: { body, permalink, can_share, ... } } })
//   st.channels, st.shareTargets // what GET /{id}/channels and /{id}/share-targets list
//   st.voice                     // the voice card GET /voice answers and the voice routes change
//   st.weekly.holders            // ISO week → who holds its nudge ('desktop' once granted here)
//   st.weekly.answer = (week) => reply | null   // answer a claim itself (null: as usual)
//
// An interview story (extra.interview.turns) keeps the answers it is sent;
// "answers" drafts it. A posted story takes shares (pending), retracts (mode
// "retracted"), "edit-posted" (compose, editing the post) and "sounds-like".
//
// POST /weekly/claim grants a week nobody holds to this computer, with the
// counts of what waits on the service: idea stories and held seeds.
import { Buffer } from 'node:buffer';

const BASE = '/api/desktop/v1/stories';

export function install(ctx) {
  const { routes, pattern, send, memberOf } = ctx;
  const authed = (fn) => (req, res, ...rest) => (memberOf(req) ? fn(req, res, ...rest) : send(res, 401, { error: 'unauthorized' }));
  let seq = 0;
  const items = new Map();

  const model = {
    items,
    add(given) {
      const s = {
        id: String(given.id ?? 'st' + ++seq),
        title: given.title ?? 'A story',
        section: given.section ?? 'drafts',
        state: given.state ?? 'draft',
        mode: given.mode ?? 'compose',
        body: given.body ?? '',
        version: given.version ?? 1,
        revision: 1,
        status: given.status ?? 'Draft',
        status_tone: given.status_tone ?? null,
        provenance: given.provenance ?? '',
        updated_at: given.updated_at ?? new Date().toISOString(),
        compose: given.compose ?? {},
        extra: given.extra ?? {},
        channel: given.channel ?? { id: 'c-eng', label: '#eng' },
      };
      items.set(s.id, s);
      return s;
    },
    get: (id) => items.get(String(id)),
    editElsewhere(id, body) {
      const s = items.get(String(id));
      s.body = body;
      s.version += 1;
      s.revision += 1;
    },
  };
  model.channels = [
    { id: 'c-eng', label: '#eng' },
    { id: 'c-stories', label: '#stories', central: true },
    { id: 'c-launch', label: '#launch-notes' },
  ];
  model.shareTargets = [
    { id: 'c-stories', label: '#stories', central: true },
    { id: 'c-launch', label: '#launch-notes' },
  ];
  model.voice = { rules: [], samples: [], suggestions: [], past_writing: [], limits: { rule_chars: 200, sample_chars: 1500 } };
  let voiceSeq = 0;
  model.weekly = { holders: new Map(), answer: null };
  ctx.model.stories = model;

  const paragraphsOf = (body) =>
    String(body)
      .split(/\n{2,}/)
      .filter((p) => p.trim())
      .map((p) => ({ sentences: [{ parts: [{ type: 'text', text: p.trim() }] }] }));

  const snapshot = (s) => ({
    story: {
      id: s.id,
      title: s.title,
      state: s.state,
      section: s.section,
      working_version: s.version,
      current_revision_id: 'rev-' + s.revision,
      state_label: s.state === 'draft' ? 'Draft' : s.state,
    },
    mode: s.mode,
    body: s.body,
    poll: false,
    channel_choosable: true,
    channel: s.channel,
    compose: {
      status: s.status,
      paragraphs: paragraphsOf(s.body),
      claims: [],
      readiness: { left: [], count: '' },
      approve_label: 'Approve and post',
      ...s.compose,
    },
    ...s.extra,
  });

  routes['GET ' + BASE] = authed((req, res, url) => {
    const asked = url.searchParams.get('state');
    const list = [...items.values()];
    const tab = asked || (list.some((s) => s.section === 'drafts') ? 'drafts' : 'ideas');
    const rows = list
      .filter((s) => (tab === 'archived' ? s.state === 'archived' || s.state === 'dismissed' : s.section === tab && s.state !== 'archived' && s.state !== 'dismissed'))
      .map((s) => ({
        id: s.id,
        title: s.title,
        state: s.mode === 'idea' ? 'candidate' : s.state,
        provenance: s.provenance,
        status: s.status,
        status_tone: s.status_tone || null,
        bring_back: s.state === 'archived' ? 'unarchive' : s.state === 'dismissed' ? 'reopen' : null,
        updated_at: s.updated_at,
      }));
    send(res, 200, { tab, stories: rows, page: 1, next_page: null });
  });
  routes['POST ' + BASE] = authed((req, res, url, body) => {
    const title = body && typeof body.title === 'string' ? body.title.trim() : '';
    if (!title) return send(res, 422, { errors: { title: ['Give it a title.'] } });
    const s = model.add({ title, mode: 'interview', extra: { interview: { turns: [{ id: 't1', question: 'What changed for the people who use it?', answer: null }], count: 1 } } });
    send(res, 200, snapshot(s));
  });
  routes['GET ' + BASE + '/copy'] = authed((req, res) => send(res, 200, { version: 18, copy: {} }));

  routes['POST ' + BASE + '/weekly/claim'] = authed((req, res, url, body) => {
    const week = body && typeof body.iso_week === 'string' ? body.iso_week : '';
    if (!/^\d{4}-W\d{2}$/.test(week)) return send(res, 422, { message: 'That week isn’t one we know.' });
    const scripted = model.weekly.answer ? model.weekly.answer(week) : null;
    if (scripted) return send(res, 200, scripted);
    const by = model.weekly.holders.get(week);
    if (by) return send(res, 200, { granted: false, by });
    model.weekly.holders.set(week, 'desktop');
    const ideas = [...items.values()].filter((s) => s.section === 'ideas' && s.state !== 'archived' && s.state !== 'dismissed').length;
    const inbox = ctx.model.inbox;
    const held = inbox && Array.isArray(inbox.held) ? inbox.held.length : 0;
    send(res, 200, { granted: true, by: 'desktop', counts: { ideas, held } });
  });
  routes['POST ' + BASE + '/weekly/sent'] = authed((req, res, url, body) => {
    const week = body && typeof body.iso_week === 'string' ? body.iso_week : '';
    if (model.weekly.holders.get(week) !== 'desktop') return send(res, 409, { message: 'This week isn’t yours.' });
    send(res, 200, {});
  });

  const one = new RegExp('^' + BASE + '/([^/]+)$');
  const action = new RegExp('^' + BASE + '/([^/]+)/([a-z-]+)$');
  const find = (match) => items.get(decodeURIComponent(match[1]));

  pattern('GET', one, authed((req, res, url, body, match) => {
    const s = find(match);
    return s ? send(res, 200, snapshot(s)) : send(res, 404, { error: 'not_found' });
  }));
  pattern('PATCH', new RegExp('^' + BASE + '/([^/]+)/working$'), authed((req, res, url, body, match) => {
    const s = find(match);
    if (!s) return send(res, 404, { error: 'not_found' });
    if (!body || typeof body.body !== 'string' || Buffer.byteLength(body.body) > 64 * 1024) return send(res, 422, { message: 'That text can’t be saved.' });
    if (body.base_version !== s.version) return send(res, 409, { error: 'stale', server_body: s.body, server_version: s.version });
    s.body = body.body;
    s.version += 1;
    send(res, 200, { version: s.version });
  }));
  const voiceText = (body, limit) => (body && typeof body.text === 'string' ? body.text.trim() : '').slice(0, limit);
  routes['GET ' + BASE + '/voice'] = authed((req, res) => send(res, 200, model.voice));
  routes['POST ' + BASE + '/voice/rules'] = authed((req, res, url, body) => {
    const text = voiceText(body, model.voice.limits.rule_chars);
    if (!text) return send(res, 422, { errors: { text: ['Write the rule first.'] } });
    model.voice.rules.push({ id: 'r' + ++voiceSeq, text, story_id: body.story_id ?? null });
    send(res, 200, model.voice);
  });
  routes['POST ' + BASE + '/voice/samples'] = authed((req, res, url, body) => {
    const text = voiceText(body, model.voice.limits.sample_chars);
    if (!text) return send(res, 422, { errors: { text: ['Paste a sample first.'] } });
    model.voice.samples.push({ id: 'x' + ++voiceSeq, text });
    send(res, 200, model.voice);
  });
  pattern('DELETE', new RegExp('^' + BASE + '/voice/([^/]+)$'), authed((req, res, url, body, match) => {
    const id = decodeURIComponent(match[1]);
    model.voice.rules = model.voice.rules.filter((r) => r.id !== id);
    model.voice.samples = model.voice.samples.filter((r) => r.id !== id);
    send(res, 200, model.voice);
  }));

  pattern('GET', new RegExp('^' + BASE + '/([^/]+)/(channels|share-targets)$'), authed((req, res, url, body, match) => {
    if (!find(match)) return send(res, 404, { error: 'not_found' });
    send(res, 200, { channels: match[2] === 'channels' ? model.channels : model.shareTargets });
  }));
  pattern('PUT', new RegExp('^' + BASE + '/([^/]+)/channel$'), authed((req, res, url, body, match) => {
    const s = find(match);
    if (!s) return send(res, 404, { error: 'not_found' });
    const c = model.channels.find((x) => body && x.id === body.channel_id);
    if (!c) return send(res, 422, { message: 'That channel isn’t one you can post to.' });
    s.channel = { id: c.id, label: c.label };
    if (s.state === 'ready') s.state = 'draft';
    send(res, 200, snapshot(s));
  }));
  pattern('POST', new RegExp('^' + BASE + '/([^/]+)/interview/answer$'), authed((req, res, url, body, match) => {
    const s = find(match);
    const turn = s && s.extra.interview && s.extra.interview.turns.find((t) => body && t.id === body.turn_id);
    if (!turn) return send(res, 404, { error: 'not_found' });
    turn.answer = typeof body.answer === 'string' && body.answer.trim() ? body.answer : null;
    send(res, 200, { ok: true });
  }));
  pattern('POST', action, authed((req, res, url, body, match) => {
    const s = find(match);
    if (!s) return send(res, 404, { error: 'not_found' });
    const act = match[2];
    const posted = s.extra.posted;
    if (act === 'tell' || act === 'reopen') s.mode = 'compose';
    else if (act === 'not-a-story') s.state = 'dismissed';
    else if (act === 'archive') s.state = 'archived';
    else if (act === 'unarchive') s.state = 'draft';
    else if (act === 'checkpoint') s.revision += 1;
    else if (act === 'answers') s.mode = 'compose';
    else if (act === 'share' && posted) {
      const c = model.shareTargets.find((x) => body && x.id === body.channel_id);
      if (!c) return send(res, 422, { message: 'That channel isn’t one you can share to.' });
      posted.shares = [...(posted.shares || []), { label: c.label, pending: true }];
    } else if (act === 'retract' && posted) s.mode = 'retracted';
    else if (act === 'edit-posted' && posted) {
      s.mode = 'compose';
      s.state = 'posted_editing';
      s.body = posted.body;
      s.compose = { ...s.compose, editing_posted: true };
    } else if (act === 'sounds-like' && posted) {
      posted.ask_sounds_like = false;
      posted.sounds_like = body && body.yes === true;
    }
    send(res, 200, snapshot(s));
  }));
}
