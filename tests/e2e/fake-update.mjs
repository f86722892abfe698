// A local HTTPS stand-in for the service's update feed and its payloads,
// with an authority of its own. Each answer can be scripted:
//
//   const up = await startFakeUpdate({ dir });
//   up.origin, up.caFile, up.feedUrl
//   up.feed({ status: 204 })                      // no release
//   up.feed({ body: {...manifest} })              // a manifest (either form)
//   up.feed({ raw: 'not json', type: 'text/html' })
//   up.feed({ stallMs: 40000 })                   // nothing before the first byte
//   up.feed({ body, trickleMs: 1000 })            // one byte per second
//   up.feed({ body, dropAfter: 10 })              // the connection drops mid-body
//   up.feed({ size: 5 << 20 })                    // an oversized body
//   up.payload(name, bytes)                       // serves /payload/<name>
//   up.requests                                   // every request's path
import fs from 'node:fs';
import https from 'node:https';
import { makeCertificates } from './fake-service.mjs';

export async function startFakeUpdate({ dir }) {
  const certs = makeCertificates(dir);
  const requests = [];
  const payloads = new Map();
  let feed = { status: 204 };
  const sockets = new Set();
  const server = https.createServer({ key: fs.readFileSync(certs.keyFile), cert: fs.readFileSync(certs.certFile) }, (req, res) => {
    requests.push({ path: req.url, accept: req.headers.accept });
    if (req.url === '/download/linux/latest.json') return answer(res, feed);
    const m = /^\/payload\/(.+)$/.exec(req.url);
    if (m && payloads.has(m[1])) return answer(res, { raw: payloads.get(m[1]), type: 'application/octet-stream', ...(payloads.get(m[1] + '#script') || {}) });
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  function answer(res, a) {
    const send = () => {
      if (a.status && !a.body && !a.raw && !a.size) {
        res.writeHead(a.status);
        return res.end();
      }
      let bytes = a.raw !== undefined ? Buffer.from(a.raw) : a.size ? Buffer.alloc(a.size, 0x20) : Buffer.from(JSON.stringify(a.body));
      res.writeHead(a.status || 200, { 'Content-Type': a.type || 'application/json' });
      if (a.dropAfter !== undefined) {
        res.write(bytes.subarray(0, a.dropAfter));
        setTimeout(() => res.socket?.destroy(), 50);
        return;
      }
      if (a.trickleMs) {
        let i = 0;
        const t = setInterval(() => {
          if (i >= bytes.length || res.destroyed) {
            clearInterval(t);
            res.end();
            return;
          }
          res.write(bytes.subarray(i, i + 1));
          i += 1;
        }, a.trickleMs);
        res.on('close', () => clearInterval(t));
        return;
      }
      res.end(bytes);
    };
    if (a.stallMs) setTimeout(send, a.stallMs);
    else send();
  }
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `https://localhost:${server.address().port}`;
  return {
    origin,
    caFile: certs.caFile,
    feedUrl: origin + '/download/linux/latest.json',
    requests,
    feed(a) { feed = a; },
    payload(name, bytes, script) {
      payloads.set(name, bytes);
      if (script) payloads.set(name + '#script', script);
      return origin + '/payload/' + name;
    },
    feedRequests() { return requests.filter((r) => r.path === '/download/linux/latest.json').length; },
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}
