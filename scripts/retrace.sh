#!/usr/bin/env bash
# Sets up a Debian machine for retrace, builds it and runs the show or the tests.
#   scripts/retrace.sh run [retrace options]   install what is missing, build, run the show
#   scripts/retrace.sh test                    install what is missing, build, run every test
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RETRACE_BUILD_DIR:-$here/build}"
mode="${1:-run}"
shift || true

packages=(build-essential cmake pkg-config libsdl2-dev libgtest-dev libbenchmark-dev libpng-dev)
if [ "$mode" = test ]; then
  # The tests also drive the window host under a virtual display, render the
  # module with other players, fuzz the loader and encode a video.
  packages+=(xvfb xauth xdotool x11-apps imagemagick openmpt123 xmp sox ffmpeg clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j "$jobs"

case "$mode" in
  run)
    exec "$build/retrace" "$@"
    ;;
  test)
    # A minute of fuzzing the module loader in a clang build of its own
    # (skipped where clang is missing), then the suites.
    "$here/tests/music/fuzz/run_fuzz.sh" "$build-fuzz" "${RETRACE_FUZZ_SECONDS:-60}"
    cd "$build"
    ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
  *)
    echo "usage: scripts/retrace.sh run [options] | test" >&2
    exit 2
    ;;
esac
