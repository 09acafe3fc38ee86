// Save slots on disk for the browser tests: PARAM.SFO written the way the game writes it, and
// slots in the port's format.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

// PARAM.SFO: [key, text] pairs become UTF-8 texts, [key, number] pairs 32-bit integers.
export function sfo(entries) {
  const sorted = [...entries].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const index = [];
  let keys = Buffer.alloc(0);
  let data = Buffer.alloc(0);
  for (const [key, value] of sorted) {
    let bytes;
    let fmt;
    let room;
    if (typeof value === "number") {
      bytes = Buffer.alloc(4);
      bytes.writeUInt32LE(value);
      fmt = 0x0404;
      room = 4;
    } else {
      bytes = Buffer.concat([Buffer.from(value, "utf8"), Buffer.from([0])]);
      fmt = 0x0204;
      room = Math.max(128, (bytes.length + 3) & ~3);
    }
    const entry = Buffer.alloc(16);
    entry.writeUInt16LE(keys.length, 0);
    entry.writeUInt16LE(fmt, 2);
    entry.writeUInt32LE(bytes.length, 4);
    entry.writeUInt32LE(room, 8);
    entry.writeUInt32LE(data.length, 12);
    index.push(entry);
    keys = Buffer.concat([keys, Buffer.from(key + "\0", "latin1")]);
    data = Buffer.concat([data, bytes, Buffer.alloc(room - bytes.length)]);
  }
  keys = Buffer.concat([keys, Buffer.alloc((4 - (keys.length % 4)) % 4)]);
  const header = Buffer.alloc(20);
  header.writeUInt32LE(0x46535000, 0);
  header.writeUInt32LE(0x101, 4);
  header.writeUInt32LE(20 + 16 * index.length, 8);
  header.writeUInt32LE(20 + 16 * index.length + keys.length, 12);
  header.writeUInt32LE(index.length, 16);
  return Buffer.concat([header, ...index, keys, data]);
}

// A slot in the port's format.
export function portSlot(tree, name, { subtitle, files = {} }) {
  const dir = join(tree, name);
  mkdirSync(dir, { recursive: true });
  for (const [file, body] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, file)), { recursive: true });
    writeFileSync(join(dir, file), body);
  }
  writeFileSync(join(dir, "PARAM.SFO"), sfo([["TITLE", "Torvane 2"], ["SUB_TITLE", subtitle], ["DETAIL", "d"]]));
  writeFileSync(join(dir, "PARAM.PFD"), Object.keys(files).map((f) => `${f}\n`).join(""));
}

