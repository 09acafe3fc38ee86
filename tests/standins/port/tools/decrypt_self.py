#!/usr/bin/env python3
"""Stand-in for the port's SELF decrypter: decrypt_self.py EBOOT.BIN -o OUT --keys KEY.

The synthetic "decryption" writes an ELF magic followed by the input's bytes, so tests can tell
its output from a copy. Switch (environment variable): TOR_STANDIN_FAIL_AT=decrypt_self makes it
fail, leaving a partial output behind as a crash would.
"""
import argparse
import os
import sys

p = argparse.ArgumentParser()
p.add_argument("input")
p.add_argument("-o", dest="out", required=True)
p.add_argument("--keys", required=True)
a = p.parse_args()
if not a.keys:
    sys.exit("decrypt_self: no keys")
try:
    with open(a.input, "rb") as f:
        data = f.read()
except OSError as e:
    sys.exit(f"decrypt_self: {e}")
with open(a.out, "wb") as f:
    f.write(b"\x7fELF")
    if os.environ.get("TOR_STANDIN_FAIL_AT") == "decrypt_self":
        sys.exit("decrypt_self: failed (stand-in)")
    f.write(data)
