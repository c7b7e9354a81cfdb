#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives the programs, man pages, desktop
# entry and icons, and the installed retrace runs the whole show from another
# folder (no path into the build tree): its frame table equals the golden one.
#   install_check.sh BUILD_DIR GOLDEN_FRAMES_TSV VERSION
set -euo pipefail
build="$(realpath "$1")" golden="$(realpath "$2")" version="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
p="$work/prefix"
status=0
for f in bin/retrace bin/modrender share/man/man1/retrace.1.gz share/man/man1/modrender.1.gz \
         share/doc/retrace/copyright share/doc/retrace/changelog.gz \
         share/applications/retrace.desktop share/icons/hicolor/64x64/apps/retrace.png \
         share/icons/hicolor/256x256/apps/retrace.png; do
  [ -f "$p/$f" ] || { echo "not installed: $f"; status=1; }
done
# An icon's size is in its PNG header: width and height at bytes 16 to 23.
for size in 64 256; do
  got="$(od -An -tx1 -j16 -N8 "$p/share/icons/hicolor/${size}x${size}/apps/retrace.png" | tr -d ' \n')"
  want="$(printf '%08x%08x' "$size" "$size")"
  [ "$got" = "$want" ] || { echo "the ${size}x${size} icon is $got, not $want"; status=1; }
done
grep -q '^Exec=retrace$' "$p/share/applications/retrace.desktop" || { echo "the desktop entry does not run retrace"; status=1; }
mkdir "$work/elsewhere"
cd "$work/elsewhere"
[ "$("$p/bin/retrace" --version)" = "retrace $version" ] || { echo "--version is not $version"; status=1; }
"$p/bin/retrace" --headless --frame-table table.tsv > /dev/null
cmp -s table.tsv "$golden" || { echo "the installed retrace's frame table differs from the golden one"; status=1; }
[ "$status" -eq 0 ] && echo "installed and ran from $work/elsewhere"
exit "$status"
