#!/usr/bin/env bash
# Sets up a Debian machine for retrace, builds it and runs the show or the tests.
#   scripts/retrace.sh run [retrace options]   install what is missing, build, run the show
#   scripts/retrace.sh test                    install what is missing, build, run every test
#   scripts/retrace.sh web [--serve [PORT]]    build the page and the Node build into build/web
#                                              (--serve: then serve it on 127.0.0.1, port 8070)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RETRACE_BUILD_DIR:-$here/build}"
mode="${1:-run}"
shift || true

# The program's own needs; the tests add theirs below.
packages=(build-essential cmake pkg-config libsdl2-dev libpng-dev)
if [ "$mode" = test ]; then
  packages+=(libgtest-dev libbenchmark-dev)
  # The tests also drive the window host under a virtual display (bare, and
  # with a window manager), render the module with other players, fuzz the
  # loader, encode a video, check the manual pages and the package (lintian);
  # the window's sound is recorded from a sound server's null sink.
  packages+=(xvfb xauth xdotool x11-apps openbox imagemagick openmpt123 xmp sox ffmpeg clang clang-format libclang-rt-14-dev man-db lintian)
  packages+=(pulseaudio pulseaudio-utils python3)
  # The WebAssembly builds, and the browser that the page's test drives.
  packages+=(emscripten chromium)
  command -v npm > /dev/null || packages+=(npm)
fi
if [ "$mode" = web ]; then
  packages+=(emscripten)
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

# The WebAssembly builds into $build/web: the native build's tools compile the
# assets and the music first, then emscripten builds the rest (web/CMakeLists.txt).
build_web() {
  cmake --build "$build" -j "$jobs" --target retrace_assets retrace_module retrace_icon
  # Debian's emcc runs on the system Node, which finds its modules only here.
  export NODE_PATH=/usr/share/nodejs
  emcmake cmake -S "$here/web" -B "$build/web-cmake" -DCMAKE_BUILD_TYPE=Release \
    -DRETRACE_GENERATED_DIR="$build" -DRETRACE_WEB_OUTPUT="$build/web" > /dev/null
  cmake --build "$build/web-cmake" -j "$jobs"
}

if [ "$mode" = web ]; then
  build_web
  if [ "${1:-}" = --serve ]; then
    port="${2:-8070}"
    echo "Serving the show at http://127.0.0.1:$port/ (Ctrl-C stops)"
    exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$build/web"
  fi
  echo "The page is in $build/web; scripts/retrace.sh web --serve serves it."
  exit 0
fi

case "$mode" in
  run)
    # Only what running needs: the program (the tests and benchmarks are built by test).
    cmake --build "$build" -j "$jobs" --target retrace
    exec "$build/retrace" "$@"
    ;;
  test)
    cmake --build "$build" -j "$jobs"
    # A minute of fuzzing the module loader in a clang build of its own
    # (skipped where clang is missing), then the suites.
    "$here/tests/music/fuzz/run_fuzz.sh" "$build-fuzz" "${RETRACE_FUZZ_SECONDS:-60}"
    # The page and the Node build, and the browser driver for the page's test
    # (installed here, once, from the committed lock file; nothing is fetched
    # while the tests run).
    build_web
    mkdir -p "$build/web-test"
    cp "$here/tests/frontends/web/package.json" "$here/tests/frontends/web/package-lock.json" "$build/web-test/"
    (cd "$build/web-test" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cd "$build"
    ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
  *)
    echo "usage: scripts/retrace.sh run [options] | test | web [--serve [PORT]]" >&2
    exit 2
    ;;
esac
