#!/bin/sh
# start.sh's way without a display: VANDWIN on a hidden Xvfb display, a screenshot of it written
# to the file named, the process to end named, and ending that process ends it all.
set -eu
VANDWIN=$1
HIDDEN=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VANDREL_MACHINE="$work/machine"
unset DISPLAY
xvfb-run -a -s "-screen 0 1024x768x24" bash "$HIDDEN" "$work/screen.png" "Vandrel Manager" "$VANDWIN" > "$work/out" 2>&1 &
runner=$!
for _ in $(seq 150); do
  grep -q "It runs as process" "$work/out" && break
  sleep 0.2
done
cat "$work/out"
grep -q "Screenshot of the hidden display: $work/screen.png" "$work/out"
test "$(head -c 4 "$work/screen.png" | od -An -c | tr -d ' ')" = '211PNG'
pid=$(sed -n 's/.*kill \([0-9]*\)$/\1/p' "$work/out")
kill "$pid"
for _ in $(seq 100); do
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$runner" 2>/dev/null; then kill "$runner"; echo "xvfb-run did not end"; exit 1; fi
echo ok
