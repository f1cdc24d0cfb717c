#!/usr/bin/env bash
# Runs a check of a program's drawn windows on a virtual X server, on a fresh default machine.
# Usage: drawn_window.sh VANDPC CHECK [ARGS...]. CHECK runs inside the X session with
# $VANDREL_MACHINE set, $vandpc the front panel, $work a folder for its files, and the helpers below
# (fail, find_window, wait_window, screenshot) defined. Exits 77 (skipped) when a tool is missing.
set -euo pipefail
vandpc=$1
check=$2
shift 2
for tool in Xvfb xwininfo xwd convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VANDREL_MACHINE=$work/machine
unset VANDREL_HEADLESS
"$vandpc" init >/dev/null

cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
vandpc=$1; work=$2; check=$3
shift 3
fail() { echo "FAIL: $*"; exit 1; }
find_window() {  # prints "width height x y" of the first top-level window whose whole title matches
  # the extended regular expression $1
  xwininfo -root -tree | awk -v t="\"($1)\":" '$0 ~ t { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]/) { split($i, g, /[x+]/); print g[1], g[2], g[3], g[4]; exit } }'
}
wait_window() {  # bounded: 30 s, for a busy machine
  for _ in $(seq 1 300); do
    geometry=$(find_window "$1")
    [ -n "$geometry" ] && { echo "$geometry"; return 0; }
    sleep 0.1
  done
  return 1
}
screenshot() { xwd -root -silent | convert xwd:- png:"$1"; }
# The X server may still be starting on a busy machine.
for _ in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.2; done
source "$check"
SESSION
timeout 120 "$(dirname "$0")/xvfb_session.sh" bash "$work/session.sh" "$vandpc" "$work" "$check" "$@"
