#!/bin/sh
# Builds and runs the module loader's fuzzer for a while (default 60 s).
#   tests/music/fuzz/run_fuzz.sh BUILD_DIR [SECONDS]
# Seeds: the demo's own module, when the build has made it. Exit status 0
# when no input crashed or tripped a sanitizer.
set -eu
build=${1:?usage: run_fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "run_fuzz.sh: clang++ is not installed (apt-get install -y clang libclang-rt-14-dev); skipped" >&2
  exit 0
fi
cmake --build "$build" --target music_loader_fuzz
corpus="$build/music_fuzz_corpus"
mkdir -p "$corpus"
for seed in "$build"/assets/music/*.gits; do
  [ -f "$seed" ] && cp "$seed" "$corpus/"
done
cd "$build"
./music_loader_fuzzer -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 "music_fuzz_corpus"
