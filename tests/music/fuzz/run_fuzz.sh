#!/bin/sh
# Fuzzes the module loader for a while (default 60 s).
#   tests/music/fuzz/run_fuzz.sh FUZZ_BUILD_DIR [SECONDS]
# FUZZ_BUILD_DIR is a build made with clang (configured here when it is not
# there yet); the fuzzer is its music_loader_fuzzer target. Seeds: the demo's
# own module. Exit status 0 when no input crashed or tripped a sanitizer.
set -eu
build=${1:?usage: run_fuzz.sh FUZZ_BUILD_DIR [SECONDS]}
seconds=${2:-60}
[ "$seconds" -gt 0 ] || exit 0
if ! command -v clang++ >/dev/null 2>&1; then
  echo "run_fuzz.sh: clang++ is not installed (apt-get install -y clang libclang-rt-14-dev); skipped" >&2
  exit 0
fi
source=$(cd "$(dirname "$0")/../../.." && pwd)
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRETRACE_REALTIME=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target music_loader_fuzzer
corpus="$build/music_fuzz_corpus"
mkdir -p "$corpus"
for seed in "$build"/assets/music/*.gits; do
  [ -f "$seed" ] && cp "$seed" "$corpus/"
done
cd "$build"
./music_loader_fuzzer -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 "music_fuzz_corpus"
