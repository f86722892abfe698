// A local HTTPS stand-in for the web service, for whole-program tests. It
// plays the sign-in pages and answers the desktop API the way the service
// does for the calls the pages make, keeps what it received, and makes its
// own certificate authority and localhost certificate at start.
//
//   const svc = await startFakeService({ dir });   // dir: where keys go
//   svc.origin        // "https://localhost:PORT"
//   svc.certFile      // the server certificate, to trust for localhost
//   svc.caFile        // the authority that signed it
//   svc.requests      // every request: { method, path, headers, body }
//   svc.members       // bearer token → member record
//   svc.script('POST /api/desktop/v1/captures', { status: 503, times: 2 })
//                     // the next answers of a route, scripted: { status,
//                     // body, delayMs, hang, drop, times (default: for good) }
//   svc.unscript(key) // back to the model's own answers
//   svc.signInAs(rec) // the member the sign-in page signs in from now on
//   await svc.stop();
//
// Each feature's endpoints live in a module of their own under fake/: every
// fake/*.mjs exports install(ctx), which adds to ctx.routes (exact paths) or
// ctx.pattern(method, regexp, handler) (paths with ids), and may keep its own
// model on ctx.model.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// A fresh authority and a certificate for localhost signed by it.
export function makeCertificates(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const f = (name) => path.join(dir, name);
  const ssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  ssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=tolm e2e authority',
    '-keyout', f('ca.key'), '-out', f('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  ssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-keyout', f('server.key'), '-out', f('server.csr'));
  fs.writeFileSync(f('server.ext'),
    'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n');
  ssl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', f('server.ext'), '-out', f('server.pem'));
  return { caFile: f('ca.pem'), certFile: f('server.pem'), keyFile: f('server.key') };
}

const b64url = (buf) => Buffer.from(buf).toString('base64url');
const sha256 = (text) => crypto.createHash('sha256').update(text).digest();

export const DEFAULT_MEMBER = {
  id: 'u_01HZX3M0000000000000000001',
  name: 'ada lovelace',
  first_name: 'Ada',
  avatar_url: null,
  initials: 'AL',
  capabilities: { capture_notes: true, stories: false, ai_fluency: false, goals: false, granola_import: false },
  kalvo: { eligible: true, connected: true, save_available: false },
  shared_notes: null,
};

export async function startFakeService({ dir, member = DEFAULT_MEMBER, port = 0 } = {}) {
  const certs = makeCertificates(dir);
  const requests = [];
  const codes = new Map(); // one-time code → { challenge, state, member }
  const members = new Map(); // bearer → member record
  const revoked = new Set();
  let signinMember = member;

  const send = (res, status, body, headers = {}) => {
    const text = body === undefined ? '' : JSON.stringify(body);
    res.writeHead(status, { ...(text ? { 'Content-Type': 'application/json' } : {}), ...headers });
    res.end(text);
  };
  const bearerOf = (req) => {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization || '');
    return m ? m[1] : null;
  };
  const memberOf = (req) => {
    const t = bearerOf(req);
    return t && !revoked.has(t) ? members.get(t) : null;
  };

  const routes = {
    // The sign-in page: the member signs in here in a real browser; this
    // stand-in signs them in at once and sends the browser back to the
    // program with a one-time code and the page's nonce.
    'GET /desktop/signin': (req, res, url) => signinPage(res, url),
    'GET /desktop/signin/microsoft': (req, res, url) => signinPage(res, url),
    'POST /api/desktop/v1/token/exchange': (req, res, url, body) => {
      const entry = body && codes.get(body.code);
      if (!entry) return send(res, 400, { error: 'invalid_grant' });
      codes.delete(body.code); // one use, whatever the outcome
      if (typeof body.code_verifier !== 'string' || b64url(sha256(body.code_verifier)) !== entry.challenge) {
        return send(res, 400, { error: 'invalid_grant' });
      }
      const token = 'tolm_' + crypto.randomBytes(24).toString('hex');
      members.set(token, entry.member);
      return send(res, 200, { token });
    },
    'POST /api/desktop/v1/token/revoke': (req, res) => {
      const t = bearerOf(req);
      if (t) revoked.add(t);
      return send(res, 204);
    },
    'GET /api/desktop/v1/me': (req, res) => {
      const m = memberOf(req);
      return m ? send(res, 200, m) : send(res, 401, { error: 'unauthorized' });
    },
    'POST /api/desktop/v1/telemetry': (req, res) => send(res, memberOf(req) ? 204 : 401),
    'POST /api/desktop/v1/realtime/provider-refusal': (req, res) => send(res, memberOf(req) ? 204 : 401),
    'POST /api/desktop/v1/captures/claim-sessions': (req, res) => (memberOf(req) ? send(res, 200, { mine: [] }) : send(res, 401)),
  };

  // Routes whose path holds ids: handler(req, res, url, body, match).
  const patterns = [];
  const pattern = (method, re, handler) => patterns.push({ method, re, handler });
  const model = {};
  const ctx = { routes, pattern, send, bearerOf, memberOf, requests, model, member };
  const moduleDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fake');
  const moduleFiles = fs.existsSync(moduleDir) ? fs.readdirSync(moduleDir).filter((f) => f.endsWith('.mjs')).sort() : [];
  for (const file of moduleFiles) {
    const mod = await import(path.join(moduleDir, file));
    await mod.install(ctx);
  }

  // Scripted answers win over the model until they are used up.
  const scripted = new Map();
  const sockets = new Set();
  function scriptedAnswer(key, res) {
    const list = scripted.get(key);
    if (!list || !list.length) return false;
    const step = list[0];
    if (step.times !== undefined && --step.times <= 0) list.shift();
    if (step.hang) return true;
    const answer = () => {
      if (step.drop) return res.socket?.destroy();
      send(res, step.status ?? 200, step.body, step.headers);
    };
    if (step.delayMs) setTimeout(answer, step.delayMs);
    else answer();
    return true;
  }

  function signinPage(res, url) {
    const state = url.searchParams.get('n') || '';
    const challenge = url.searchParams.get('cc') || '';
    if (!state || !challenge || url.searchParams.get('ccm') !== 'S256') return send(res, 400, { error: 'bad sign-in request' });
    const code = crypto.randomBytes(16).toString('hex');
    codes.set(code, { challenge, state, member: signinMember });
    const link = 'tolm-desktop://auth?code=' + encodeURIComponent(code) + '&state=' + encodeURIComponent(state);
    res.writeHead(302, { Location: link, 'Content-Type': 'text/html' });
    res.end('<!doctype html><p>Signed in. You can go back to tolm.</p>');
  }

  const server = https.createServer({ key: fs.readFileSync(certs.keyFile), cert: fs.readFileSync(certs.certFile) }, (req, res) => {
    const url = new URL(req.url, 'https://localhost');
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (d) => {
      raw += d;
    });
    req.on('end', () => {
      let body;
      try {
        body = raw ? JSON.parse(raw) : undefined;
      } catch {
        body = raw;
      }
      // The pages are served from the program's own origin: answer CORS as
      // the service does for the desktop origin.
      const origin = req.headers.origin;
      if (origin) {
        res.setHeader('Access-Control-Allow-Origin', origin);
        res.setHeader('Vary', 'Origin');
      }
      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE',
          'Access-Control-Allow-Headers': 'Authorization, Content-Type, Accept, x-tolm-desktop-version',
          'Access-Control-Max-Age': '600',
        });
        return res.end();
      }
      requests.push({ method: req.method, path: url.pathname + url.search, headers: req.headers, body, at: Date.now() });
      const key = req.method + ' ' + url.pathname;
      if (scriptedAnswer(key, res)) return;
      let route = routes[key];
      let match = null;
      if (!route) {
        for (const p of patterns) {
          if (p.method !== req.method) continue;
          match = p.re.exec(url.pathname);
          if (match) {
            route = p.handler;
            break;
          }
        }
      }
      if (!route) return send(res, 404, { error: 'not found' });
      try {
        const out = route(req, res, url, body, match);
        if (out && typeof out.catch === 'function') out.catch((e) => send(res, 500, { error: String(e) }));
      } catch (e) {
        send(res, 500, { error: String(e) });
      }
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const actualPort = server.address().port;
  return {
    ...certs,
    port: actualPort,
    origin: `https://localhost:${actualPort}`,
    requests,
    members,
    revoked,
    model,
    script(key, step) {
      if (!scripted.has(key)) scripted.set(key, []);
      scripted.get(key).push({ ...step });
    },
    unscript(key) {
      scripted.delete(key);
    },
    signInAs(record) {
      signinMember = record || member;
    },
    requestsTo(pathname) {
      return requests.filter((r) => r.path.split('?')[0] === pathname);
    },
    stop() {
      server.closeAllConnections?.();
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
