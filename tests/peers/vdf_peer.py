#!/usr/bin/env python3
"""A second, independent reader and writer of Steam's binary key-value files (shortcuts.vdf),
written from the file format alone, used to cross-check the launcher's codec.

  vdf_peer.py dump FILE         prints the tree as JSON
  vdf_peer.py write JSON OUT    writes the tree given as JSON (the dump's form) to OUT

Tree form: a list is {"end": "08" | "0b" | null, "items": [[type, key, value], ...]}; type is the
type byte as two hex digits; keys and strings are their bytes as latin-1 text (so every byte
survives JSON); ints are numbers; wide strings and Steam's other fixed-size values are hex.
"""
import json
import struct
import sys

FIXED = {0x03: 4, 0x04: 4, 0x06: 4, 0x07: 8, 0x0A: 8}


class Bad(Exception):
    pass


def read_cstr(data, pos):
    end = data.find(b"\x00", pos)
    if end < 0:
        raise Bad("unterminated string at %d" % pos)
    return data[pos:end], end + 1


def read_list(data, pos, top):
    items = []
    while True:
        if top and pos == len(data):
            return {"end": None, "items": items}, pos
        if pos >= len(data):
            raise Bad("unexpected end at %d" % pos)
        t = data[pos]
        pos += 1
        if t in (0x08, 0x0B):
            return {"end": "%02x" % t, "items": items}, pos
        key, pos = read_cstr(data, pos)
        if t == 0x00:
            value, pos = read_list(data, pos, False)
        elif t == 0x01:
            raw, pos = read_cstr(data, pos)
            value = raw.decode("latin-1")
        elif t == 0x02:
            if pos + 4 > len(data):
                raise Bad("unexpected end at %d" % pos)
            (value,) = struct.unpack_from("<i", data, pos)
            pos += 4
        elif t == 0x05:
            start = pos
            while True:
                if pos + 2 > len(data):
                    raise Bad("unexpected end at %d" % pos)
                if data[pos:pos + 2] == b"\x00\x00":
                    break
                pos += 2
            value = data[start:pos].hex()
            pos += 2
        elif t in FIXED:
            n = FIXED[t]
            if pos + n > len(data):
                raise Bad("unexpected end at %d" % pos)
            value = data[pos:pos + n].hex()
            pos += n
        else:
            raise Bad("unknown type %02x at %d" % (t, pos - 1))
        items.append(["%02x" % t, key.decode("latin-1"), value])


def write_list(tree, out):
    for t_hex, key, value in tree["items"]:
        t = int(t_hex, 16)
        out += bytes([t]) + key.encode("latin-1") + b"\x00"
        if t == 0x00:
            write_list(value, out)
        elif t == 0x01:
            out += value.encode("latin-1") + b"\x00"
        elif t == 0x02:
            out += struct.pack("<i", value)
        elif t == 0x05:
            out += bytes.fromhex(value) + b"\x00\x00"
        else:
            out += bytes.fromhex(value)
    if tree["end"] is not None:
        out += bytes([int(tree["end"], 16)])


def main(argv):
    if len(argv) == 3 and argv[1] == "dump":
        data = open(argv[2], "rb").read()
        try:
            tree, pos = read_list(data, 0, True)
            if pos != len(data):
                raise Bad("data after the end at %d" % pos)
        except Bad as e:
            print("bad: %s" % e, file=sys.stderr)
            return 2
        json.dump(tree, sys.stdout)
        return 0
    if len(argv) == 4 and argv[1] == "write":
        tree = json.load(open(argv[2], encoding="utf-8"))
        out = bytearray()
        write_list(tree, out)
        open(argv[3], "wb").write(bytes(out))
        return 0
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
