#!/usr/bin/env bash
# The four figures of the paths where a player waits, each the whole command as the page calls it
# over the browser shell against the whole peer process, alternated, medians with their spread:
#   the report archive (report_zip)      vs  zip -6 of the same folder   (1 GiB with TOR_MEASURE_1GIB=1)
#   build lines to the event stream      vs  the build script alone, piped to cat
#   game output to the log               vs  the game piped through cat | cat
#   the log tab's first read of 1 GiB    vs  tail -c of the same bytes
#   scripts/measure-figures.sh [path/to/torvane2-launcher] [repetitions, default 3]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
launcher="${1:-}"
reps="${2:-3}"
"$here/measure-report-zip.sh" "$launcher" "$reps"
"$here/measure-build-lines.sh" "$launcher" 500000 "$reps"
"$here/measure-game-log.sh" "$launcher" 200 "$reps"
"$here/measure-log-read.sh" "$launcher" "$reps" 1024
