#!/bin/sh
# Stand-in for the port's dependency bootstrap: fills the prefix named by TOR_DEPS (the launcher
# sets it) the way the real one leaves it when it has finished: include/libavcodec/avcodec.h and,
# written last, manifest.txt.
#
# Switches (environment variables):
#   TOR_STANDIN_FAIL_AT=deps   fail with "ERROR: could not download ffmpeg (stand-in)" and status 1
#   TOR_STANDIN_HANG_AT=deps   wait until stopped (cancel tests)
set -e
[ -n "${TOR_DEPS-}" ] || { echo "ERROR: TOR_DEPS is not set"; exit 1; }
echo "==> [1/2] building the dependencies into $TOR_DEPS"
[ "${TOR_STANDIN_HANG_AT-}" = deps ] && sleep 3600
if [ "${TOR_STANDIN_FAIL_AT-}" = deps ]; then
  echo "ERROR: could not download ffmpeg (stand-in)"
  exit 1
fi
mkdir -p "$TOR_DEPS/bin" "$TOR_DEPS/lib/pkgconfig" "$TOR_DEPS/include/libavcodec"
echo "/* stand-in */" > "$TOR_DEPS/include/libavcodec/avcodec.h"
echo "==> [2/2] writing the manifest"
printf 'cmake\nninja\nsdl2\nffmpeg\n' > "$TOR_DEPS/manifest.txt"
