#!/usr/bin/env bash
# The Node build runs the same show as the native one: the frame table (every
# frame's hash included) and the WAV of both builds are byte-identical, for a
# whole run, for one ended by ESC and for one started at 40.5 s.
#   node_matches_native.sh NATIVE_RETRACE WEB_BUILD_DIR
set -euo pipefail
native="$1"
node_build="$2/retrace-node.js"
if [ ! -f "$node_build" ] || ! command -v node > /dev/null; then
  echo "no Node build at $node_build (scripts/retrace.sh web makes it)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
for run in full:"" esc:"--esc-at-frame 2000" start:"--start 40.5"; do
  name="${run%%:*}"
  # shellcheck disable=SC2206
  extra=(${run#*:})
  "$native" "${extra[@]}" --frame-table "$work/$name-native.tsv" --wav "$work/$name-native.wav" > "$work/$name-native.txt"
  node "$node_build" "${extra[@]}" --frame-table "$work/$name-node.tsv" --wav "$work/$name-node.wav" > "$work/$name-node.txt"
  for f in tsv wav txt; do
    if ! cmp "$work/$name-native.$f" "$work/$name-node.$f"; then
      echo "$name run: the Node build's .$f differs from the native build's (a stale build/web? scripts/retrace.sh web rebuilds it)"
      status=1
    fi
  done
done
[ "$status" -eq 0 ] && echo "Node and native builds: identical tables, sound and console, whole run, ESC run and --start run"
exit "$status"
