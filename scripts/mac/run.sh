#!/usr/bin/env bash
# Installs what is missing, builds the application bundle and opens it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/install-deps.sh"
bash "$here/build.sh" release
open "$here/../../build/release/Torvane 2 Launcher.app"
