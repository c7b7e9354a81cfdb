#!/usr/bin/env bash
# `cpack -G DEB` makes a package that holds the installed files as Debian
# keeps them (man pages and changelog compressed, a copyright file), declares
# its runtime libraries and gives lintian no error; unpacked (not installed:
# the machine stays as it is), its retrace runs the show.
#   deb_check.sh BUILD_DIR VERSION
set -euo pipefail
build="$(realpath "$1")" version="$2"
command -v dpkg-deb > /dev/null || { echo "no dpkg-deb here"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > cpack.log) ||
  { cat "$work/cpack.log"; exit 1; }
deb="$(ls "$work"/out/*.deb)"
status=0
dpkg-deb -c "$deb" | awk '{print $6}' > "$work/files.txt"
for f in ./usr/bin/retrace ./usr/bin/modrender ./usr/share/man/man1/retrace.1.gz ./usr/share/man/man1/modrender.1.gz \
         ./usr/share/doc/retrace/copyright ./usr/share/doc/retrace/changelog.gz \
         ./usr/share/applications/retrace.desktop ./usr/share/icons/hicolor/64x64/apps/retrace.png \
         ./usr/share/icons/hicolor/256x256/apps/retrace.png; do
  grep -qx -- "$f" "$work/files.txt" || { echo "not in the package: $f"; status=1; }
done
if command -v lintian > /dev/null; then
  lintian --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1
  if grep -q '^E: ' "$work/lintian.txt"; then
    echo "lintian finds errors:"
    grep '^E: ' "$work/lintian.txt"
    status=1
  fi
else
  echo "no lintian here (apt-get install lintian): the package's form is not checked"
fi
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libsdl2-2.0-0 libpng16-16; do
  [[ "$depends" == *"$lib"* ]] || { echo "Depends lacks $lib: $depends"; status=1; }
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "the package version is not $version"; status=1; }
dpkg-deb -x "$deb" "$work/root"
# The pages and the changelog are whole gzip files that man and zcat read.
for f in usr/share/man/man1/retrace.1.gz usr/share/man/man1/modrender.1.gz usr/share/doc/retrace/changelog.gz; do
  gzip -t "$work/root/$f" 2> /dev/null || { echo "$f is not a whole gzip file"; status=1; }
done
zcat "$work/root/usr/share/doc/retrace/changelog.gz" | head -1 | grep -q "^retrace ($version) " ||
  { echo "the changelog's first entry is not version $version"; status=1; }
(cd "$work" && "$work/root/usr/bin/retrace" --headless --esc-at-frame 100 > console.txt) || { echo "the packaged retrace failed"; status=1; }
grep -q "fuck you" "$work/console.txt" || { echo "the packaged retrace did not run the show"; status=1; }
[ "$status" -eq 0 ] && echo "$(basename "$deb"): $(wc -l < "$work/files.txt") entries, Depends: $depends"
exit "$status"
