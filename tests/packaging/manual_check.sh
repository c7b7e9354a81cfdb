#!/usr/bin/env bash
# The manual pages and the programs' own help agree: retrace's --help lists
# exactly the options and environment variables of retrace(1), and every
# option in modrender's usage is in modrender(1).
#   manual_check.sh RETRACE retrace.1 MODRENDER modrender.1
set -uo pipefail
retrace="$1" retrace_man="$2" modrender="$3" modrender_man="$4"
status=0
# Long and short option names, and the environment's upper-case names.
options() { sed 's/\\-/-/g' | grep -oE -- '(^|[^a-zA-Z0-9-])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*$' | sort -u; }
variables() { grep -oE '\b[A-Z][A-Z0-9]*_[A-Z_]+\b' | sort -u; }
compare() {
  if [ "$2" != "$3" ]; then
    echo "$1 differ:"
    diff <(echo "$2") <(echo "$3") | grep '^[<>]'
    status=1
  fi
}
help="$("$retrace" --help)"
compare "retrace --help (<) and retrace(1) (>) options" "$(options <<< "$help")" "$(options < "$retrace_man")"
compare "retrace --help (<) and retrace(1) (>) variables" "$(variables <<< "$help")" "$(variables < "$retrace_man")"
usage="$("$modrender" --help 2>&1)"
missing="$(comm -23 <(options <<< "$usage") <(options < "$modrender_man"))"
[ -z "$missing" ] || { echo "modrender's usage has options modrender(1) lacks: $missing"; status=1; }
# The pages are well-formed for man.
for page in "$retrace_man" "$modrender_man"; do
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)"
  [ -z "$warnings" ] || { echo "$(basename "$page"): $warnings"; status=1; }
done
[ "$status" -eq 0 ] && echo "the manuals and the help agree"
exit "$status"
