# Sourced by the window checks: the tools they need, a scratch folder that goes
# at exit with every process they started, failure counting, and a virtual X
# server on a display number of its own choosing (checks run side by side).

# requireTools TOOL...: exits 77 (skipped) when one is missing.
requireTools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
}

work=$(mktemp -d)
xvfbPid=
wmPid=
showPid=
cleanup() {
  [ -n "$showPid" ] && kill "$showPid" 2>/dev/null
  [ -n "$wmPid" ] && kill "$wmPid" 2>/dev/null
  [ -n "$xvfbPid" ] && kill "$xvfbPid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# key KEY...: presses keys in the window ($window), or wherever the focus is
# where the window cannot be named (no window manager to hand it the focus).
key() { xdotool key --window "$window" "$@" 2>/dev/null || xdotool key "$@"; }

# waitShow NAME: waits up to 5 s for the show (showPid) to end, kills it if it
# does not, and returns its status.
waitShow() {
  local name=$1 status=0
  for _ in $(seq 100); do
    kill -0 "$showPid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$showPid" 2>/dev/null; then
    fail "$name: still running 5 s after it was told to end"
    kill -KILL "$showPid"
  fi
  wait "$showPid"
  status=$?
  showPid=
  return $status
}

# startXvfb [SIZE]: starts the server (default 1280x1024) and exports DISPLAY
# once it answers.
startXvfb() {
  Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfbPid=$!
  local _
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -1 "$work/display")"
  for _ in $(seq 50); do
    xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.1
  done
}
