#!/usr/bin/env bash
# Signs the application bundle inside-out: every nested program and library first (the deepest
# first), the bundle last, so each seal covers signatures that are already final. (codesign
# --deep signs nested code in an order of its own and applies one set of options to all of it:
# it is used only to verify.) With a Developer ID identity the signature carries the hardened
# runtime, a secure timestamp and the launcher's entitlements, as notarisation requires; with
# "-" (the default) it is ad hoc.
#   scripts/mac/sign.sh BUNDLE [IDENTITY]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bundle="${1:?the .app to sign}"
identity="${2:--}"
options=(--force --sign "$identity")
if [ "$identity" != "-" ]; then
  options+=(--options runtime --timestamp)
fi
# Extended attributes (a Finder tag, a quarantine mark) would be unsealed contents.
xattr -cr "$bundle"

is_macho() {
  local magic
  magic="$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')"
  case "$magic" in
    cffaedfe | cefaedfe | feedfacf | feedface | cafebabe) return 0 ;;
  esac
  return 1
}

main="$bundle/Contents/MacOS/$(/usr/libexec/PlistBuddy -c 'Print :CFBundleExecutable' "$bundle/Contents/Info.plist")"
# Nested code, deepest paths first.
while IFS= read -r file; do
  [ "$file" = "$main" ] && continue
  is_macho "$file" || continue
  codesign "${options[@]}" "$file"
done < <(find "$bundle/Contents/Frameworks" "$bundle/Contents/MacOS" -type f 2>/dev/null \
           | awk '{ print gsub("/", "/"), $0 }' | sort -rn | cut -d' ' -f2-)
# The bundle last: this signs the main executable and seals the resources.
if [ "$identity" != "-" ]; then
  codesign "${options[@]}" --entitlements "$here/launcher.entitlements" "$bundle"
else
  codesign "${options[@]}" "$bundle"
fi
codesign --verify --deep --strict --verbose=2 "$bundle"
