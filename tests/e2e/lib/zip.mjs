// ZIP records written by hand, so a test can stream an entry of any size (or
// one that breaks off) without holding it in memory. An entry is
// { name, method, crc, packed, size, at }: method 0 stored or 8 deflated,
// `at` the offset of its local header in the file.
import { Buffer } from 'node:buffer';
import zlib from 'node:zlib';

// The local header that goes in front of an entry's data.
export function zipLocal({ name, method, crc, packed, size }) {
  const nameBuf = Buffer.from(name);
  const h = Buffer.alloc(30);
  h.writeUInt32LE(0x04034b50, 0);
  h.writeUInt16LE(20, 4);
  h.writeUInt16LE(method, 8);
  h.writeUInt32LE(crc, 14);
  h.writeUInt32LE(packed, 18);
  h.writeUInt32LE(size, 22);
  h.writeUInt16LE(nameBuf.length, 26);
  return Buffer.concat([h, nameBuf]);
}

// The central directory of `entries` written at `dirAt`, with its end record.
export function zipDirectory(entries, dirAt) {
  const parts = [];
  for (const e of entries) {
    const nameBuf = Buffer.from(e.name);
    const c = Buffer.alloc(46);
    c.writeUInt32LE(0x02014b50, 0);
    c.writeUInt16LE(20, 4);
    c.writeUInt16LE(20, 6);
    c.writeUInt16LE(e.method, 10);
    c.writeUInt32LE(e.crc, 16);
    c.writeUInt32LE(e.packed, 20);
    c.writeUInt32LE(e.size, 24);
    c.writeUInt16LE(nameBuf.length, 28);
    c.writeUInt32LE(e.at, 42);
    parts.push(c, nameBuf);
  }
  const dir = Buffer.concat(parts);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(dirAt, 16);
  return Buffer.concat([dir, end]);
}

// A whole archive of small stored entries: [[name, text], ...].
export function storedZip(files) {
  const parts = [];
  const entries = [];
  let offset = 0;
  for (const [name, text] of files) {
    const data = Buffer.from(text);
    const e = { name, method: 0, crc: zlib.crc32(data), packed: data.length, size: data.length, at: offset };
    const local = zipLocal(e);
    parts.push(local, data);
    entries.push(e);
    offset += local.length + data.length;
  }
  return Buffer.concat([...parts, zipDirectory(entries, offset)]);
}
