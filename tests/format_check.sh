#!/usr/bin/env bash
# The C++ sources follow .clang-format: lists the files that do not (and how
# to mend them). Skipped (77) where clang-format is missing.
#   format_check.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 2
command -v clang-format > /dev/null || { echo "clang-format not found: skipped"; exit 77; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2> /dev/null || find src tests tools bench packaging assets -name '*.cpp' -o -name '*.h')
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" > /dev/null 2>&1 || bad+=("$f")
done
if [ "${#bad[@]}" -gt 0 ]; then
  echo "not formatted (clang-format -i FILE mends it):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "${#files[@]} files formatted"
