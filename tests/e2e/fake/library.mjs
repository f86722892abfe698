// The library side of the fake service: spaces and folders (a folder pages
// its meetings by token, with the people in them), a meeting's folders with
// series rules, series, goals, the year in review, and shared meeting notes
// with their copy requests. Meetings come from the meetings model. Tests
// shape it through svc.model.library:
//
//   const lib = svc.model.library;
//   lib.workspace = 'Acme';                        // the workspace space's label
//   lib.addFolder({ id, name, space, icon, color, description, can_manage, ... })
//   lib.file(folderId, meetingId, { added_by })    // a meeting in a folder
//   lib.compare(meetingId, ownerMeetingId, data)   // shared notes to compare
//   lib.goals = { cycle, goals }; lib.series.set(id, { id, title, occurrences: [...] })
//   lib.deck = { available: true, year, deck: { status, key, slides }, readyAfter, staysNone }
//
// Every route can still be scripted to fail through svc.script.
import zlib from 'node:zlib';

const FOLDER_PAGE = 50;
const ICON_KEYS = new Set(['folder', 'star', 'briefcase', 'users', 'rocket', 'lightbulb', 'target', 'flag']);

// A real PNG of one flat colour, for the year-in-review slides.
export function flatPng(width, height, rgb) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3).map((_, i) => rgb[i % 3])]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// One emoji, or a built-in key: what the service accepts as an icon.
function iconOk(icon) {
  if (icon === null || icon === undefined || icon === '') return true;
  if (typeof icon !== 'string') return false;
  if (ICON_KEYS.has(icon)) return true;
  const seg = new Intl.Segmenter('en', { granularity: 'grapheme' });
  const parts = [...seg.segment(icon)];
  return parts.length === 1 && /\p{Extended_Pictographic}|\p{Regional_Indicator}/u.test(icon);
}

export function install(ctx) {
  const { routes, pattern, send, memberOf } = ctx;
  const authed = (fn) => (req, res, ...rest) => (memberOf(req) ? fn(req, res, ...rest) : send(res, 401, { error: 'unauthorized' }));
  const meetings = () => ctx.model.meetings;
  let seq = 0;
  const lib = {
    workspace: 'Acme',
    folders: new Map(),
    requests: new Map(),
    compares: new Map(),
    series: new Map(),
    goals: null,
    goalKeys: new Set(),
    deck: null,
    addFolder(given) {
      const f = {
        id: String(given.id ?? 'f' + ++seq),
        name: given.name ?? 'Folder',
        space: given.space ?? 'private',
        icon: given.icon ?? null,
        color: given.color ?? null,
        description: given.description ?? null,
        role_label: given.role_label,
        can_manage: given.can_manage ?? true,
        can_change_space: given.can_change_space ?? given.space !== 'shared',
        can_make_private: given.can_make_private ?? true,
        items: [],
        addedBy: new Map(),
        rules: new Map(),
      };
      lib.folders.set(f.id, f);
      return f;
    },
    file(folderId, meetingId, { added_by = null } = {}) {
      const f = lib.folders.get(String(folderId));
      const id = String(meetingId);
      if (!f || f.items.includes(id)) return 0;
      f.items.unshift(id);
      if (added_by) f.addedBy.set(id, added_by);
      return 1;
    },
    compare(meetingId, ownerMeetingId, data) {
      lib.compares.set(String(meetingId) + '\n' + String(ownerMeetingId), data);
      return data;
    },
    spaces() {
      const list = (key) => [...lib.folders.values()].filter((f) => f.space === key).map((f) => ({ id: f.id, name: f.name, icon: f.icon, color: f.color, count: f.items.length }));
      return [
        { key: 'private', label: 'My notes', folders: list('private') },
        { key: 'shared', label: 'Shared', folders: list('shared') },
        { key: 'workspace', label: lib.workspace, folders: list('workspace') },
      ];
    },
  };
  ctx.model.library = lib;

  const row = (id, f) => {
    const rec = meetings().byId.get(id);
    if (!rec) return null;
    return {
      id: rec.id,
      title: rec.title,
      kind: rec.kind,
      captured_at: rec.captured_at,
      ends_at: rec.ends_at,
      has_summary: rec.has_summary,
      summary_status: rec.summary_status,
      attendees: rec.attendees,
      added_by: f.addedBy.get(id) || null,
      visibility_note: rec.visibility === 'private' ? 'Private meetings stay private in a shared folder.' : null,
      can_remove: true,
    };
  };
  const folderOf = (match) => lib.folders.get(decodeURIComponent(match[1]));
  const bad = (res, message) => send(res, 422, { message });

  routes['GET /api/desktop/v1/folders'] = authed((req, res) => send(res, 200, { spaces: lib.spaces() }));
  routes['POST /api/desktop/v1/folders'] = authed((req, res, url, body) => {
    const name = typeof body?.name === 'string' ? body.name.trim() : '';
    if (!name || name.length > 80) return bad(res, 'Give the folder a name of at most 80 characters.');
    if (!['private', 'workspace', 'shared'].includes(body.space)) return bad(res, 'Pick where the folder lives.');
    if (!iconOk(body.icon)) return bad(res, 'That icon isn’t one we know.');
    const f = lib.addFolder({ name, space: body.space, icon: body.icon || null, description: body.description || null });
    return send(res, 201, { folder: { id: f.id, space: f.space } });
  });
  const oneRe = /^\/api\/desktop\/v1\/folders\/([^/]+)$/;
  pattern('GET', oneRe, authed((req, res, url, body, match) => {
    const f = folderOf(match);
    if (!f) return send(res, 404, { message: 'This folder is gone.' });
    const start = Number(url.searchParams.get('page') || 0) || 0;
    const ids = f.items.slice(start, start + FOLDER_PAGE);
    const people = new Map();
    for (const id of f.items) {
      for (const a of meetings().byId.get(id)?.attendees || []) {
        const key = a.user_id || a.name;
        if (!key) continue;
        const p = people.get(key) || { user_id: a.user_id || a.name, name: a.name, meetings: 0 };
        p.meetings += 1;
        people.set(key, p);
      }
    }
    const me = memberOf(req);
    return send(res, 200, {
      folder: { id: f.id, name: f.name, description: f.description, icon: f.icon, color: f.color, count: f.items.length, space: f.space, role_label: f.role_label, can_manage: f.can_manage, can_change_space: f.can_change_space, can_make_private: f.can_make_private },
      items: ids.map((id) => row(id, f)).filter(Boolean),
      people: [...people.values()],
      next_page: start + FOLDER_PAGE < f.items.length ? String(start + FOLDER_PAGE) : null,
      others_item_count: [...f.addedBy.values()].filter((who) => who && who !== me.name).length,
    });
  }));
  pattern('PATCH', oneRe, authed((req, res, url, body, match) => {
    const f = folderOf(match);
    if (!f) return send(res, 404, { message: 'This folder is gone.' });
    if (!f.can_manage) return send(res, 403, { message: 'Only the folder’s owner can change it.' });
    const b = body || {};
    if ('name' in b) {
      const name = typeof b.name === 'string' ? b.name.trim() : '';
      if (!name || name.length > 80) return bad(res, 'Give the folder a name of at most 80 characters.');
      f.name = name;
    }
    if ('icon' in b) {
      if (!iconOk(b.icon)) return bad(res, 'That icon isn’t one we know.');
      f.icon = b.icon || null;
    }
    if ('description' in b) f.description = b.description || null;
    if ('color' in b) f.color = b.color;
    if ('space' in b) {
      if (!['private', 'workspace'].includes(b.space)) return bad(res, 'Pick where the folder lives.');
      if (b.space === 'private') {
        const me = memberOf(req).name;
        f.items = f.items.filter((id) => !f.addedBy.get(id) || f.addedBy.get(id) === me);
      }
      f.space = b.space;
    }
    return send(res, 204);
  }));
  pattern('DELETE', oneRe, authed((req, res, url, body, match) => {
    const f = folderOf(match);
    if (!f) return send(res, 404, { message: 'This folder is gone.' });
    lib.folders.delete(f.id);
    return send(res, 204);
  }));
  pattern('POST', /^\/api\/desktop\/v1\/folders\/([^/]+)\/items$/, authed((req, res, url, body, match) => {
    const f = folderOf(match);
    if (!f) return send(res, 404, { message: 'This folder is gone.' });
    const id = body && body.meeting_id !== undefined ? String(body.meeting_id) : '';
    if (!meetings().byId.has(id)) return send(res, 404, { message: 'That meeting isn’t there any more.' });
    return send(res, 200, { added: lib.file(f.id, id) });
  }));
  pattern('DELETE', /^\/api\/desktop\/v1\/folders\/([^/]+)\/items\/([^/]+)$/, authed((req, res, url, body, match) => {
    const f = folderOf(match);
    if (!f) return send(res, 404, { message: 'This folder is gone.' });
    const id = decodeURIComponent(match[2]);
    f.items = f.items.filter((x) => x !== id);
    return send(res, 204);
  }));
  pattern('PUT', /^\/api\/desktop\/v1\/folders\/([^/]+)\/rules$/, authed((req, res, url, body, match) => {
    const f = folderOf(match);
    if (!f) return send(res, 404, { message: 'This folder is gone.' });
    f.rules.set(String(body?.meeting_id), !!body?.on);
    return send(res, 204);
  }));
  pattern('GET', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/folders$/, authed((req, res, url, body, match) => {
    const id = decodeURIComponent(match[1]);
    const rec = meetings().byId.get(id);
    if (!rec) return send(res, 404, { message: 'That meeting isn’t there any more.' });
    return send(res, 200, {
      folders: [...lib.folders.values()].map((f) => ({ id: f.id, name: f.name, space: f.space, in: f.items.includes(id), can_remove: true, auto_add: !!f.rules.get(id) })),
      workspace_label: lib.workspace,
      is_series: !!rec.recurrence,
      can_use_workspace: true,
      is_private: rec.visibility === 'private',
    });
  }));

  // ---- shared notes ----
  const compareRe = /^\/api\/desktop\/v1\/meetings\/([^/]+)\/other-notes\/([^/]+)(?:\/([a-z-]+))?$/;
  const compareOf = (match) => lib.compares.get(decodeURIComponent(match[1]) + '\n' + decodeURIComponent(match[2]));
  pattern('GET', compareRe, authed((req, res, url, body, match) => {
    const data = !match[3] && compareOf(match);
    return data ? send(res, 200, data) : send(res, 404, { message: 'These notes aren’t shared with you any more.' });
  }));
  pattern('POST', compareRe, authed((req, res, url, body, match) => {
    const data = compareOf(match);
    if (!data) return send(res, 404, { message: 'These notes aren’t shared with you any more.' });
    if (match[3] === 'keep' || match[3] === 'dismiss-card') return send(res, 200, {});
    if (match[3] !== 'request') return send(res, 404, { error: 'not found' });
    if (!data.copy_enabled) return send(res, 403, { message: 'Copies are switched off for this meeting.' });
    const id = 'req' + ++seq;
    const r = { id, status: 'pending', created_at: new Date().toISOString(), message: typeof body?.message === 'string' ? body.message : null };
    lib.requests.set(id, r);
    data.request = { id, status: 'pending', created_at: r.created_at };
    return send(res, 201, { request: r });
  }));
  const reqRe = /^\/api\/desktop\/v1\/notes-copy-requests\/([^/]+)(?:\/([a-z]+))?$/;
  const settle = (id, status, extra = {}) => {
    const r = lib.requests.get(id);
    if (!r || r.status !== 'pending') return null;
    Object.assign(r, { status, resolved_at: new Date().toISOString(), ...extra });
    for (const data of lib.compares.values()) if (data.request && data.request.id === id) data.request.status = status;
    return r;
  };
  pattern('POST', reqRe, authed((req, res, url, body, match) => {
    const id = decodeURIComponent(match[1]);
    if (match[2] === 'dismiss') return send(res, 200, {});
    if (match[2] === 'approve') {
      const r = settle(id, 'approved', { include_owner_typed_notes: !!body?.include_owner_typed_notes });
      return r ? send(res, 200, { request: r }) : send(res, 409, { message: 'This request was already answered.' });
    }
    if (match[2] === 'decline') {
      const r = settle(id, 'declined');
      return r ? send(res, 200, { request: r }) : send(res, 409, { message: 'This request was already answered.' });
    }
    return send(res, 404, { error: 'not found' });
  }));
  pattern('DELETE', reqRe, authed((req, res, url, body, match) => {
    const r = !match[2] && settle(decodeURIComponent(match[1]), 'withdrawn');
    return r ? send(res, 204) : send(res, 409, { message: 'This request was already answered.' });
  }));

  // ---- series: the hub pages its occurrences ten at a time ----
  routes['GET /api/desktop/v1/series'] = authed((req, res) => send(res, 200, { series: [...lib.series.values()].map(({ occurrences, ...s }) => s) }));
  pattern('GET', /^\/api\/desktop\/v1\/series\/([^/]+)$/, authed((req, res, url, body, match) => {
    const s = lib.series.get(decodeURIComponent(match[1]));
    if (!s) return send(res, 404, { message: 'This series is gone.' });
    const all = Array.isArray(s.occurrences) ? s.occurrences : [];
    const last = Math.max(1, Math.ceil(all.length / 10));
    const page = Math.min(last, Math.max(1, Number(url.searchParams.get('page')) || 1));
    return send(res, 200, { ...s, occurrences: { page, last_page: last, data: all.slice((page - 1) * 10, page * 10) } });
  }));

  // ---- goals: a repeated key applies once; a moved period answers 409 ----
  // lib.goals is the page: { cycle: { period: { key, label } }, goals: [...] }.
  routes['GET /api/desktop/v1/goals'] = authed((req, res) => (lib.goals ? send(res, 200, lib.goals) : send(res, 403, { message: 'Goals aren’t on for your workspace.' })));
  pattern('POST', /^\/api\/desktop\/v1\/goals\/([^/]+)\/update$/, authed((req, res, url, body, match) => {
    const page = lib.goals || { goals: [] };
    const g = (page.goals || []).find((x) => String(x.id) === decodeURIComponent(match[1]));
    if (!g) return send(res, 404, { message: 'This goal is gone.' });
    const period = page.cycle && page.cycle.period && page.cycle.period.key;
    if (body?.period && period && body.period !== period) return send(res, 409, { message: 'This goal moved to a new period.' });
    if (!lib.goalKeys.has(body?.key)) {
      lib.goalKeys.add(body?.key);
      Object.assign(g, { updated: true, health: body?.health ?? g.health, last_note: body?.note ?? null });
    }
    return send(res, 200, { goals: page });
  }));

  // ---- the year in review: "making" turns "ready" after a few reads ----
  // lib.deck: { available, year, deck: { status, key, slides }, readyAfter, staysNone, slideBytes, link }
  const deckView = () => {
    const d = lib.deck;
    if (!d) return { available: false };
    const deck = d.deck || (d.deck = { status: 'none', slides: [] });
    if (deck.status === 'making' && d.readyAfter !== undefined && --d.readyAfter <= 0) deck.status = 'ready';
    const { readyAfter, staysNone, slideBytes, link, ...rec } = d;
    return rec;
  };
  routes['GET /api/desktop/v1/sorvels'] = authed((req, res) => send(res, 200, deckView()));
  routes['POST /api/desktop/v1/sorvels/open'] = authed((req, res) => {
    const d = lib.deck;
    if (d && d.deck && d.deck.status === 'none' && !d.staysNone) d.deck.status = 'making';
    return send(res, 200, deckView());
  });
  pattern('GET', /^\/api\/desktop\/v1\/sorvels\/slides\/(\d+)$/, authed((req, res, url, body, match) => {
    const d = lib.deck;
    if (!d || !d.deck || d.deck.status !== 'ready') return send(res, 404, { message: 'No story yet.' });
    if (url.searchParams.get('key') !== String(d.deck.key ?? '')) return send(res, 409, { message: 'Your story changed.' });
    const i = Number(match[1]);
    const bytes = d.slideBytes?.[i] ?? flatPng(4, 4, [232, 88, 68]);
    res.writeHead(200, { 'Content-Type': 'image/png' });
    return res.end(bytes);
  }));
  routes['GET /api/desktop/v1/sorvels/link'] = authed((req, res, url) => send(res, 200, { url: lib.deck?.link || 'https://tolm.app/story?to=' + encodeURIComponent(url.searchParams.get('to') || '') }));
}
