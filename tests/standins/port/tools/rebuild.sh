#!/bin/sh
# Stand-in for the port's build driver. Run from the port tree's root with the step words to run
# (toolkit decrypt analyse lift spu build; they run in that order whatever order they are given in;
# none means all). It prints what the launcher reads: "==> <step>" when a step starts, counters
# "==> [i/n] ..." inside it, "ERROR: ..." when it fails, and it ends with status 0 exactly on
# success. The steps leave what the real ones leave: ps3morph/.git, game/BTUS40417/EBOOT.elf and
# build/BTUS40417/{Torvane,TorvaneRecomp}.
#
# Switches (environment variables):
#   TOR_STANDIN_FAIL_AT=<step>     fail at that step: an ERROR: line, then exit with
#                                  TOR_STANDIN_FAIL_CODE (default 1)
#   TOR_STANDIN_ERROR=<text>       the text after "ERROR: " (default "<step> failed (stand-in)")
#   TOR_STANDIN_HANG_AT=<step>     wait at that step until stopped (cancel tests)
#   TOR_STANDIN_WAIT_AT=<step>     at that step, after its first counter line, wait until the file
#   TOR_STANDIN_GATE=<file>        TOR_STANDIN_GATE exists, then go on (tests that look mid-job)
#   TOR_STANDIN_LINGER=<seconds>   leave a background process holding standard output and error
#                                  open that long after this script has ended
#   TOR_STANDIN_COUNTERS=<n>       counter lines per step (default 3)
#   TOR_STANDIN_FEATURES="A B ..." names written as zero-terminated strings into the placeholder
#                                  executables (the game's optional environment variables)
#   TOR_STANDIN_GAME_DIR=<folder>  copy the stand-in game's Torvane and TorvaneRecomp from there
#                                  instead of writing placeholders
#   TOR_STANDIN_TRACE=<file>       append one line per run: the steps, and PY, JOBS, PS3_VFS_ROOT
#   TOR_STANDIN_PIDFILE=<file>     write this script's process id there (to find its process group)
#   TOR_STANDIN_IGNORE_TERM=1      ignore SIGTERM, and so do the programs it starts: only SIGKILL
#                                  ends it
set -e

[ -n "${TOR_STANDIN_IGNORE_TERM-}" ] && trap '' TERM

title=BTUS40417
all="toolkit decrypt analyse lift spu build"
[ $# -eq 0 ] && set -- $all

for w in "$@"; do
  case " $all " in
    *" $w "*) ;;
    *) echo "ERROR: $w: not a step ($all)"; exit 2 ;;
  esac
done

if [ -n "${TOR_STANDIN_TRACE-}" ]; then
  echo "steps=$* PY=${PY-} JOBS=${JOBS-} PS3_VFS_ROOT=${PS3_VFS_ROOT-}" >> "$TOR_STANDIN_TRACE"
fi

[ -n "${TOR_STANDIN_PIDFILE-}" ] && echo $$ > "$TOR_STANDIN_PIDFILE"

if [ -n "${TOR_STANDIN_LINGER-}" ]; then
  # A grandchild that outlives this script while holding both pipes open.
  sleep "$TOR_STANDIN_LINGER" &
fi

. "$(dirname "$0")/standin_common.sh"

fail() {
  echo "ERROR: $1"
  exit "${TOR_STANDIN_FAIL_CODE:-1}"
}

elf() {
  if [ -f "game/$title/EBOOT.elf" ]; then echo "game/$title/EBOOT.elf"
  elif [ -f game/EBOOT.elf ]; then echo game/EBOOT.elf
  fi
}

need_python() {
  if [ -n "${PY-}" ] && [ ! -x "$PY" ]; then fail "$PY: the Python environment is missing"; fi
}

placeholder() {
  # A small program that says what it is, then the feature names as C strings.
  {
    printf '#!/bin/sh\necho "stand-in %s"\nexit 0\n' "$1"
    for f in ${TOR_STANDIN_FEATURES-}; do printf '%s\0' "$f"; done
  } > "$2.partial"
  chmod 755 "$2.partial"
  mv "$2.partial" "$2"
}

step() {
  echo "==> $1"
  [ "${TOR_STANDIN_HANG_AT-}" = "$1" ] && sleep 3600
  if [ "${TOR_STANDIN_WAIT_AT-}" = "$1" ]; then
    counters "$1" | head -n 1
    echo "$1: waiting for $TOR_STANDIN_GATE"
    while [ ! -e "$TOR_STANDIN_GATE" ]; do sleep 0.1; done
    echo "$1: going on"
  fi
  if [ "${TOR_STANDIN_FAIL_AT-}" = "$1" ]; then
    counters "$1" | head -n 1
    fail "${TOR_STANDIN_ERROR:-$1 failed (stand-in)}"
  fi
  case "$1" in
    toolkit)
      if [ ! -d ps3morph/.git ]; then
        if command -v git >/dev/null 2>&1; then git init -q ps3morph; else mkdir -p ps3morph/.git; fi
      fi
      counters toolkit
      ;;
    decrypt)
      if [ -n "$(elf)" ]; then
        echo "$(elf) is already decrypted"
      elif [ -n "${PS3_VFS_ROOT-}" ] && [ -f "$PS3_VFS_ROOT/PS3_GAME/USRDIR/EBOOT.BIN" ]; then
        echo "decrypting EBOOT.BIN with RPCS3 (stand-in)"
        mkdir -p "game/$title"
        cp "$PS3_VFS_ROOT/PS3_GAME/USRDIR/EBOOT.BIN" "game/$title/EBOOT.elf"
      else
        fail "the disc is not mounted: nothing to decrypt EBOOT.BIN from"
      fi
      ;;
    analyse)
      [ -n "$(elf)" ] || fail "no decrypted EBOOT.elf: run the decrypt step first"
      need_python
      mkdir -p build
      echo "analysed $(elf)" > build/analysis.txt
      counters analyse
      ;;
    lift)
      [ -d ps3morph/.git ] || fail "the toolkit is not set up: run the toolkit step first"
      [ -f build/analysis.txt ] || fail "nothing analysed yet: run the analyse step first"
      need_python
      counters lift
      echo "lifted" > build/lifted.txt
      ;;
    spu)
      [ -d ps3morph/.git ] || fail "the toolkit is not set up: run the toolkit step first"
      counters spu
      echo "spu" > build/spu.txt
      ;;
    build)
      [ -f build/lifted.txt ] || fail "nothing lifted yet: run the lift step first"
      counters build
      echo "stand-in compiler: ${JOBS:-default} jobs" >&2
      mkdir -p "build/$title"
      if [ -n "${TOR_STANDIN_GAME_DIR-}" ]; then
        cp "$TOR_STANDIN_GAME_DIR/Torvane" "build/$title/Torvane"
        cp "$TOR_STANDIN_GAME_DIR/TorvaneRecomp" "build/$title/TorvaneRecomp"
      else
        placeholder Torvane "build/$title/Torvane"
        placeholder TorvaneRecomp "build/$title/TorvaneRecomp"
      fi
      ;;
  esac
}

for s in $all; do
  for w in "$@"; do
    if [ "$w" = "$s" ]; then step "$s"; break; fi
  done
done
echo "==> done"
