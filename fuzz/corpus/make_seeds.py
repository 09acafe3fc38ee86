#!/usr/bin/env python3
"""Writes the small seed corpus of the fuzz harnesses (run from anywhere; output beside this file)."""
import io
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(name, file, data):
    os.makedirs(os.path.join(HERE, name), exist_ok=True)
    with open(os.path.join(HERE, name, file), "wb") as f:
        f.write(data)


def psf(entries):
    keys, data, index = b"", b"", b""
    for key, fmt, value, room in entries:
        index += struct.pack("<HHIII", len(keys), fmt, len(value), room, len(data))
        keys += key + b"\0"
        data += value.ljust(room, b"\0")
    keys = keys.ljust((len(keys) + 3) // 4 * 4, b"\0")
    start = 20 + len(index)
    return struct.pack("<IIIII", 0x46535000, 0x101, start, start + len(keys), len(entries)) + index + keys + data


put("psf_fuzz", "param.sfo", psf([(b"APP_VER", 0x204, b"01.60\0", 8),
                                  (b"TITLE", 0x204, b"Torvane 2\0", 128),
                                  (b"TITLE_ID", 0x204, b"BTUS40417\0", 16),
                                  (b"ATTRIBUTE", 0x404, struct.pack("<I", 7), 4)]))


def sfb(title_id):
    head = bytearray(512)
    head[0:4] = b".SFB"
    head[32:40] = b"HYBRID_F"
    struct.pack_into(">II", head, 48, 512, 2)
    head[64:72] = b"TITLE_ID"
    struct.pack_into(">II", head, 80, 514, len(title_id))
    return bytes(head) + b"g\0" + title_id


put("sfb_fuzz", "disc.sfb", sfb(b"BTUS40417\0"))


def record(name, extent, size, folder):
    body = struct.pack("<BIIII", 0, extent, 0, size, 0) + bytes(7) + bytes([2 if folder else 0, 0, 0]) \
        + struct.pack("<HH", 1, 0) + bytes([len(name)]) + name
    if len(name) % 2 == 0:
        body += b"\0"
    return bytes([len(body) + 1]) + body


def iso():
    block = 2048
    image = bytearray(block * 21)
    pvd = 0x8000
    image[pvd] = 1
    image[pvd + 1:pvd + 6] = b"CD001"
    struct.pack_into("<H", image, pvd + 128, block)
    root = record(b"\0", 18, block, True)
    image[pvd + 156:pvd + 156 + len(root)] = root
    listing = record(b"\0", 18, block, True) + record(b"\1", 18, block, True) \
        + record(b"PS3_DISC.SFB;1", 19, 60, False) + record(b"PS3_GAME", 20, block, True)
    image[18 * block:18 * block + len(listing)] = listing
    image[19 * block:19 * block + 4] = b".SFB"
    sub = record(b"\0", 20, block, True) + record(b"PARAM.SFO;1", 19, 4, False)
    image[20 * block:20 * block + len(sub)] = sub
    return bytes(image)


put("iso_fuzz", "disc.iso", iso())
put("iso_fuzz", "directory.bin", record(b"\0", 0, 2048, True) + record(b"A.TXT;1", 0, 3, False)
    + record(b"DIR", 0, 2048, True))

buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr(zipfile.ZipInfo("BTUS40417-A/", (2024, 1, 2, 3, 4, 6)), "")
    z.writestr(zipfile.ZipInfo("BTUS40417-A\\PARAM.SFO", (2024, 1, 2, 3, 4, 6)), b"\0PSF" + bytes(16))
    info = zipfile.ZipInfo("BTUS40417-A/SYS-DATA", (1999, 12, 31, 23, 59, 58))
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, b"save data " * 40)
put("zip_fuzz", "save.zip", buf.getvalue())

vdf = (b"\0shortcuts\0" + b"\0" + b"0\0"
       + b"\x02appid\0" + struct.pack("<i", -123456)
       + b"\x01AppName\0Torvane 2\0" + b"\x01Exe\0\"/Applications/T.app\"\0"
       + b"\x05Wide\0T\0\xac\x20\0\0" + b"\x07LastPlayTime\0" + bytes(range(8))
       + b"\x03F\0\0\0\x80\x3f" + b"\0tags\0\x01" + b"0\0favorite\0\x0b"
       + b"\x08\x08\x08")
put("vdf_fuzz", "shortcuts.vdf", vdf)


def png(width, height, depth, colour, rows, extra=b""):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
            + extra + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


put("png_fuzz", "gray1.png", png(9, 2, 1, 0, [b"\xa5\x80", b"\x0f\x00"]))
put("png_fuzz", "palette.png", png(3, 1, 8, 3, [b"\0\1\2"],
                                   chunk(b"PLTE", bytes(range(9))) + chunk(b"tRNS", b"\x00\x80")))
put("png_fuzz", "rgb16.png", png(2, 1, 16, 2, [bytes(range(12))]))
put("png_fuzz", "rgba.png", png(2, 2, 8, 6, [bytes(range(8)), bytes(range(8, 16))]))

put("ppm_fuzz", "frame.ppm", b"P6\n# frame 12\n3 2\n255\n" + bytes(range(18)))
put("ppm_fuzz", "frame.pgm", b"P5 2 2 255\n\x00\x7f\xff\x10")


def icns(members):
    body = b"".join(t + struct.pack(">I", 8 + len(d)) + d for t, d in members)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


put("icns_fuzz", "two.icns", icns([(b"icp4", png(1, 1, 8, 6, [bytes(4)])), (b"ic10", b"")]))

# The request parser: a mode byte (bit 0: one payload both ways; bits 1-3 and 4-7: the head and
# body limits), a count of piece sizes and the sizes, then the bytes.
def http(mode, pieces, rest):
    return bytes([mode, len(pieces)] + pieces) + rest


put("http_request_fuzz", "pipelined.bin", http(0xDC, [3, 17],
    b"POST /invoke/save_settings?token=a%20b HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n"
    b"Expect: 100-continue\r\n\r\n{\"a\":1}GET /app.js HTTP/1.0\nIf-None-Match: \"x\"\n\n"))
put("http_request_fuzz", "chunked.bin", http(0xDC, [1],
    b"POST /invoke/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nabcd\r\nA\n0123456789\n"
    b"0\r\nX-Trailer: t\r\n\r\nGET /events HTTP/1.1\r\nConnection: close\r\n\r\n"))
put("http_request_fuzz", "same_body.bin", http(0xAD, [5], bytes([0x2F, 2, 3, 0]) + b"payload of some bytes"))
# Cut one byte at a time: a trailer that fills the head limit exactly, then its closing line.
put("http_request_fuzz", "trailer_at_limit.bin", http(0xD8, [0],
    b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + b"a" * 59 + b"\r\n\r\n"))
# A chunk-size line whose extension is longer than a size line may be.
put("http_request_fuzz", "long_extension.bin", http(0xDE, [255],
    b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;" + b"x" * 2000 + b"\r\nhello\r\n0\r\n\r\n"))
