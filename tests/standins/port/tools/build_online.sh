#!/bin/sh
# Stand-in for the port's online build: the game's 01.60 update recompiled beside the campaign.
# Run by the launcher as "zsh tools/build_online.sh" from the port tree's root. It prints the stage
# markers of the online build ("==> download", extract, stage, decrypt, analyse, lift, spu, build),
# counters "==> [i/n] ..." inside them, "ERROR: ..." when it fails, ends with status 0 exactly on
# success, and leaves what the real one leaves:
#   build/BTUS40417_v160/{Torvane,TorvaneRecomp}   the online host and game
#   game/BTUS40417_v160/EBOOT.elf                  the decrypted 01.60 executable (fixed bytes
#                                                  whose SHA-256 the development build expects)
#   game/BTUS40417_v160/hdd0/game/BTUS40417/       the unpacked update: PARAM.SFO,
#                                                  USRDIR/EBOOT.BIN, USRDIR/data/patch_0{1,3}.psarc
#
# Switches (environment variables):
#   TOR_STANDIN_ONLINE_FAIL_AT=<stage>    fail there: an ERROR: line, then exit 1
#   TOR_STANDIN_ONLINE_ERROR=<text>       the text after "ERROR: " (default "<stage> failed (stand-in)")
#   TOR_STANDIN_ONLINE_UNREACHABLE=<stage> fail there as a fetch without network does: git's
#                                         "fatal: unable to access ..." line, then exit 1 (no ERROR:)
#   TOR_STANDIN_ONLINE_NO_UPDATE=1        succeed without leaving the unpacked update
#   TOR_STANDIN_ONLINE_ELF=<text>         write this as the 01.60 executable instead (a wrong one)
#   TOR_STANDIN_GAME_DIR=<folder>         copy the stand-in game's Torvane and TorvaneRecomp from
#                                         there instead of writing placeholders
#   TOR_STANDIN_COUNTERS=<n>              counter lines per stage (default 3)
set -e

out=build/BTUS40417_v160
game=game/BTUS40417_v160
update=$game/hdd0/game/BTUS40417

. "$(dirname "$0")/standin_common.sh"

placeholder() {
  printf '#!/bin/sh\necho "stand-in %s"\nexit 0\n' "$1" > "$2.partial"
  chmod 755 "$2.partial"
  mv "$2.partial" "$2"
}

stage() {
  echo "==> $1"
  if [ "${TOR_STANDIN_ONLINE_UNREACHABLE-}" = "$1" ]; then
    echo "fatal: unable to access 'https://git.invalid/ps3morph.git/': stand-in without network" >&2
    exit 1
  fi
  if [ "${TOR_STANDIN_ONLINE_FAIL_AT-}" = "$1" ]; then
    echo "ERROR: ${TOR_STANDIN_ONLINE_ERROR:-$1 failed (stand-in)}"
    exit 1
  fi
  case "$1" in
    download)
      counters download
      mkdir -p "$game"
      echo "01.60 update package (stand-in)" > "$game/update.pkg"
      ;;
    extract)
      if [ "${TOR_STANDIN_ONLINE_NO_UPDATE-}" != 1 ]; then
        mkdir -p "$update/USRDIR/data"
        echo "stand-in 01.60 PARAM.SFO" > "$update/PARAM.SFO"
        echo "stand-in 01.60 EBOOT.BIN" > "$update/USRDIR/EBOOT.BIN"
        echo "stand-in patch 1" > "$update/USRDIR/data/patch_01.psarc"
        echo "stand-in patch 3 (01.60)" > "$update/USRDIR/data/patch_03.psarc"
      fi
      ;;
    stage) ;;
    decrypt)
      if [ -n "${TOR_STANDIN_ONLINE_ELF-}" ]; then
        printf '%s\n' "$TOR_STANDIN_ONLINE_ELF" > "$game/EBOOT.elf"
      else
        printf '\177ELF stand-in 01.60 executable (not the game)\n' > "$game/EBOOT.elf"
      fi
      ;;
    analyse | lift | spu) counters "$1" ;;
    build)
      counters build
      mkdir -p "$out"
      if [ -n "${TOR_STANDIN_GAME_DIR-}" ]; then
        cp "$TOR_STANDIN_GAME_DIR/Torvane" "$out/Torvane"
        cp "$TOR_STANDIN_GAME_DIR/TorvaneRecomp" "$out/TorvaneRecomp"
      else
        placeholder Torvane "$out/Torvane"
        placeholder TorvaneRecomp "$out/TorvaneRecomp"
      fi
      ;;
  esac
}

for s in download extract stage decrypt analyse lift spu build; do stage "$s"; done
echo "==> done"
