// A local stand-in for the realtime transcription service. It speaks the
// server side of WebSocket itself (RFC 6455 over node's http/https upgrade),
// checks the subprotocol header, decodes the PCM16 audio it receives, answers
// commits with transcripts, and can be told to stall, drop, refuse and come
// back. It keeps what it heard so tests can check the audio itself.
//
// In-process: `const fake = await startFakeTranscription({ secret })`.
// Stand-alone: `node fake-transcription.mjs --port 0 --secret s` prints
// `{"port": N}` and takes control requests on POST /control/<action>.
import { createHash } from 'node:crypto';
import http from 'node:http';
import https from 'node:https';

export const SECRET_PREFIX = 'openai-insecure-api-key.';
const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
export const RATE = 24000;

function acceptKey(key) {
  return createHash('sha1').update(key + GUID).digest('base64');
}

function frame(opcode, payload) {
  const len = payload.length;
  let head;
  if (len < 126) {
    head = Buffer.from([0x80 | opcode, len]);
  } else if (len < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(len, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(len), 2);
  }
  return Buffer.concat([head, payload]);
}

// Parses client frames from a growing buffer; calls onFrame(fin, opcode, payload).
class FrameReader {
  constructor(onFrame, onProtocolError) {
    this.buf = Buffer.alloc(0);
    this.onFrame = onFrame;
    this.onProtocolError = onProtocolError;
  }
  push(chunk) {
    this.buf = this.buf.length ? Buffer.concat([this.buf, chunk]) : chunk;
    for (;;) {
      if (this.buf.length < 2) return;
      const b0 = this.buf[0];
      const b1 = this.buf[1];
      const masked = (b1 & 0x80) !== 0;
      let len = b1 & 0x7f;
      let off = 2;
      if (len === 126) {
        if (this.buf.length < 4) return;
        len = this.buf.readUInt16BE(2);
        off = 4;
      } else if (len === 127) {
        if (this.buf.length < 10) return;
        len = Number(this.buf.readBigUInt64BE(2));
        off = 10;
      }
      if (!masked) {
        this.onProtocolError('client frame not masked');
        return;
      }
      if (this.buf.length < off + 4 + len) return;
      const mask = this.buf.subarray(off, off + 4);
      const payload = Buffer.from(this.buf.subarray(off + 4, off + 4 + len));
      for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
      this.buf = this.buf.subarray(off + 4 + len);
      this.onFrame((b0 & 0x80) !== 0, b0 & 0x0f, payload, (b0 & 0x70) !== 0);
    }
  }
}

export function decodePcm16(b64) {
  const bytes = Buffer.from(b64, 'base64');
  const out = new Float32Array(bytes.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = bytes.readInt16LE(i * 2) / 32767;
  return out;
}

export function rms(samples, from = 0, to = samples.length) {
  let s = 0;
  for (let i = from; i < to; i++) s += samples[i] * samples[i];
  return to > from ? Math.sqrt(s / (to - from)) : 0;
}

// The strongest frequency (Hz) in a window, by a Goertzel scan.
export function dominantFrequency(samples, rate = RATE, lo = 60, hi = 4000, step = 1) {
  let best = 0;
  let bestPower = -1;
  for (let f = lo; f <= hi; f += step) {
    const w = (2 * Math.PI * f) / rate;
    const c = 2 * Math.cos(w);
    let s1 = 0;
    let s2 = 0;
    for (let i = 0; i < samples.length; i++) {
      const s0 = samples[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const p = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (p > bestPower) {
      bestPower = p;
      best = f;
    }
  }
  return best;
}

// The loudest window of `len` samples (start index), in steps of len/2.
export function loudestWindow(samples, len) {
  let best = 0;
  let bestLevel = -1;
  for (let i = 0; i + len <= samples.length; i += len >> 1) {
    const l = rms(samples, i, i + len);
    if (l > bestLevel) {
      bestLevel = l;
      best = i;
    }
  }
  return best;
}

export async function startFakeTranscription(options = {}) {
  const state = {
    secret: options.secret ?? 'test-secret',
    stall: false, // commits get no acknowledgement or transcript
    refuse: false, // upgrades are answered with HTTP 503
    down: false, // connections are cut without an answer
    refuseAccount: false, // commits are answered with an insufficient_quota failure
    replyDelayMs: options.replyDelayMs ?? 150,
    transcriptFor: options.transcriptFor ?? null,
  };
  const stats = {
    upgrades: 0,
    refused: 0,
    badSubprotocol: 0,
    connections: 0,
    handshakeHeaders: [],
    appends: 0,
    commits: 0,
    clears: 0,
    pings: 0,
    closes: 0,
    nonJson: 0,
    otherTypes: [],
    segments: [], // { samples, rms, at }
  };
  const audio = []; // Float32Array chunks, everything appended, in order
  let audioLength = 0;
  const sockets = new Set();
  const segmentAudio = [];
  let itemSeq = 0;

  function allAudio() {
    const out = new Float32Array(audioLength);
    let off = 0;
    for (const c of audio) {
      out.set(c, off);
      off += c.length;
    }
    return out;
  }

  function onUpgrade(req, socket) {
    stats.upgrades++;
    if (state.down) {
      socket.destroy();
      return;
    }
    if (state.refuse) {
      stats.refused++;
      socket.end('HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    const proto = req.headers['sec-websocket-protocol'] ?? '';
    const expected = `realtime, ${SECRET_PREFIX}${state.secret}`;
    stats.handshakeHeaders.push(Object.keys(req.headers).sort());
    if (proto !== expected) {
      stats.badSubprotocol++;
      socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    const key = req.headers['sec-websocket-key'];
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${acceptKey(key)}\r\nSec-WebSocket-Protocol: realtime\r\n\r\n`,
    );
    socket.setNoDelay(true);
    stats.connections++;
    sockets.add(socket);
    const conn = { socket, buffer: [], bufferLength: 0, fragments: null, fragOpcode: 0, alive: true };
    const send = (obj) => {
      if (conn.alive && !socket.destroyed) socket.write(frame(1, Buffer.from(JSON.stringify(obj))));
    };
    const reader = new FrameReader(
      (fin, opcode, payload) => {
        if (opcode === 0) {
          if (!conn.fragments) return;
          conn.fragments.push(payload);
          if (fin) {
            const whole = Buffer.concat(conn.fragments);
            conn.fragments = null;
            if (conn.fragOpcode === 1) onText(whole.toString('utf8'));
          }
          return;
        }
        if (opcode === 1 || opcode === 2) {
          if (!fin) {
            conn.fragments = [payload];
            conn.fragOpcode = opcode;
            return;
          }
          if (opcode === 1) onText(payload.toString('utf8'));
          return;
        }
        if (opcode === 8) {
          stats.closes++;
          if (!socket.destroyed) socket.end(frame(8, Buffer.alloc(0)));
          conn.alive = false;
          return;
        }
        if (opcode === 9) {
          stats.pings++;
          if (!socket.destroyed) socket.write(frame(10, payload));
        }
      },
      () => socket.destroy(),
    );
    function onText(text) {
      let msg;
      try {
        msg = JSON.parse(text);
      } catch {
        stats.nonJson++;
        return;
      }
      if (msg.type === 'input_audio_buffer.append') {
        const s = decodePcm16(msg.audio ?? '');
        stats.appends++;
        conn.buffer.push(s);
        conn.bufferLength += s.length;
        audio.push(s);
        audioLength += s.length;
      } else if (msg.type === 'input_audio_buffer.commit') {
        stats.commits++;
        const seg = new Float32Array(conn.bufferLength);
        let off = 0;
        for (const c of conn.buffer) {
          seg.set(c, off);
          off += c.length;
        }
        conn.buffer = [];
        conn.bufferLength = 0;
        const level = rms(seg);
        stats.segments.push({ samples: seg.length, rms: level });
        if (options.keepSegments) segmentAudio.push(seg);
        if (state.stall) return;
        const itemId = `item_${++itemSeq}`;
        send({ type: 'input_audio_buffer.committed', item_id: itemId, event_id: `ev_${itemSeq}` });
        setTimeout(() => {
          if (state.stall) return;
          if (state.refuseAccount) {
            send({
              type: 'conversation.item.input_audio_transcription.failed',
              item_id: itemId,
              error: { type: 'insufficient_quota', code: 'insufficient_quota', message: 'no credit' },
            });
            return;
          }
          const text = state.transcriptFor
            ? state.transcriptFor(seg, itemSeq)
            : `segment ${itemId} of ${(seg.length / RATE).toFixed(2)} seconds`;
          send({ type: 'conversation.item.input_audio_transcription.delta', item_id: itemId, delta: text.slice(0, 8) });
          send({ type: 'conversation.item.input_audio_transcription.completed', item_id: itemId, transcript: text });
        }, state.replyDelayMs);
      } else if (msg.type === 'input_audio_buffer.clear') {
        stats.clears++;
        conn.buffer = [];
        conn.bufferLength = 0;
      } else {
        stats.otherTypes.push(String(msg.type));
      }
    }
    socket.on('data', (d) => reader.push(d));
    socket.on('error', () => {});
    socket.on('close', () => {
      conn.alive = false;
      sockets.delete(socket);
    });
  }

  const handler = (req, res) => {
    // Control requests for the stand-alone mode.
    const m = /^\/control\/(\w+)$/.exec(req.url ?? '');
    if (!m) {
      res.writeHead(404).end();
      return;
    }
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const args = body ? JSON.parse(body) : {};
      const out = api[m[1]] ? api[m[1]](args) : undefined;
      res.writeHead(out === undefined && !api[m[1]] ? 404 : 200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(out ?? null));
    });
  };
  const server = options.tls
    ? https.createServer({ key: options.tls.key, cert: options.tls.cert }, handler)
    : http.createServer(handler);
  server.on('upgrade', onUpgrade);
  await new Promise((resolve) => server.listen(options.port ?? 0, '127.0.0.1', resolve));
  const port = server.address().port;

  const api = {
    stats: () => ({ ...stats, audioSamples: audioLength, openSockets: sockets.size }),
    set: (args) => {
      for (const k of ['secret', 'stall', 'refuse', 'down', 'refuseAccount', 'replyDelayMs']) {
        if (k in args) state[k] = args[k];
      }
      return null;
    },
    drop: () => {
      for (const s of sockets) s.destroy();
      sockets.clear();
      return null;
    },
    audio: () => ({ samples: audioLength }),
  };

  return {
    port,
    url: `${options.tls ? 'wss' : 'ws'}://127.0.0.1:${port}/v1/realtime?intent=transcription`,
    stats: api.stats,
    set: api.set,
    drop: api.drop,
    audio: allAudio,
    segments: () => segmentAudio,
    resetAudio() {
      audio.length = 0;
      audioLength = 0;
    },
    async close() {
      api.drop();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const opt = (name, dflt) => {
    const i = args.indexOf(`--${name}`);
    return i >= 0 ? args[i + 1] : dflt;
  };
  const { readFileSync } = await import('node:fs');
  const keyFile = opt('tls-key', null);
  const tls = keyFile ? { key: readFileSync(keyFile), cert: readFileSync(opt('tls-cert', '')) } : undefined;
  const fake = await startFakeTranscription({
    port: Number(opt('port', 0)),
    secret: opt('secret', 'test-secret'),
    replyDelayMs: Number(opt('reply-delay', 150)),
    tls,
  });
  process.stdout.write(JSON.stringify({ port: fake.port, url: fake.url }) + '\n');
}
