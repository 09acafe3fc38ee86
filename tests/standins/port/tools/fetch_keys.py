#!/usr/bin/env python3
"""Stand-in for the port's key fetcher: prints a synthetic key (no real key is involved).

Switch (environment variable): TOR_STANDIN_FAIL_AT=keys makes it fail as an offline machine would.
"""
import os
import sys

if os.environ.get("TOR_STANDIN_FAIL_AT") == "keys":
    print("could not download the keys (stand-in)", file=sys.stderr)
    sys.exit(1)
print("00112233445566778899aabbccddeeff")
