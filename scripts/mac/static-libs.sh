#!/usr/bin/env bash
# The static libpng and libdeflate linked into the launcher, built for the oldest macOS the bundle
# claims. Homebrew builds its archives for the Mac it runs on (macOS 14 on the hosted runner), and
# objects built for a newer macOS may call what an older one lacks; the linker only warns. When
# Homebrew's archive is newer than TARGET, the same source Homebrew uses (fetched by Homebrew,
# which checks its SHA-256) is built here with TARGET into PREFIX. Prints the CMake arguments
# that select the archives to use, one a line (nothing when Homebrew's will do).
#   scripts/mac/static-libs.sh TARGET PREFIX
set -euo pipefail
target="${1:?the deployment target, e.g. 11.0}"
prefix="${2:?the folder to install into}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Whether version $1 is newer than version $2.
newer() {
  python3 -c 'import sys
v = [tuple(int(p) for p in (x.split(".") + ["0", "0"])[:3]) for x in sys.argv[1:]]
sys.exit(0 if v[0] > v[1] else 1)' "$1" "$2"
}

# formula archive cmake-variable cmake-options...
one() {
  local formula="$1" archive="$2" variable="$3"
  shift 3
  local own="$prefix/lib/$archive"
  if [ -f "$own" ] && ! newer "$(python3 "$here/check-linked.py" --newest-minimum "$own")" "$target"; then
    echo "-D$variable=$own"
    return
  fi
  local brewed
  brewed="$(brew --prefix "$formula")/lib/$archive"
  local built_for
  built_for="$(python3 "$here/check-linked.py" --newest-minimum "$brewed")"
  if ! newer "$built_for" "$target"; then
    echo "[static-libs] $formula: Homebrew's archive is for macOS $built_for: used as it is" >&2
    return
  fi
  echo "[static-libs] $formula: Homebrew's archive is for macOS $built_for; building it for $target" >&2
  brew fetch --build-from-source "$formula" >&2
  local tarball src
  tarball="$(brew --cache --build-from-source "$formula")"
  src="$(mktemp -d)"
  tar -xf "$tarball" -C "$src" --strip-components=1
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_OSX_DEPLOYMENT_TARGET="$target" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >&2
  cmake --build "$src/build" >&2
  cmake --install "$src/build" >&2
  rm -rf "$src"
  built_for="$(python3 "$here/check-linked.py" --newest-minimum "$own")"
  if newer "$built_for" "$target"; then
    echo "[static-libs] $own is still for macOS $built_for" >&2
    exit 1
  fi
  echo "-D$variable=$own"
}

one libpng libpng16.a TOR_PNG_ARCHIVE -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_TOOLS=OFF -DPNG_FRAMEWORK=OFF
one libdeflate libdeflate.a TOR_DEFLATE_ARCHIVE -DLIBDEFLATE_BUILD_SHARED_LIB=OFF \
  -DLIBDEFLATE_BUILD_GZIP=OFF
