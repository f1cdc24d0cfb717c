#!/bin/sh
# start.sh's way without a display: VANDWIN on a hidden Xvfb display, a screenshot of it written
# to the file named, the process to end named, and ending that process ends it all. While it
# runs, the machine lists it as running (start.sh then starts no second one); a program that ends
# before its window shows is not named as the process to end.
set -eu
VANDWIN=$1
HIDDEN=$2
RUNNING=$(dirname "$HIDDEN")/vandwin_running.sh
work=$(mktemp -d)
pid=
# A check that fails half-way leaves no VANDWIN behind.
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
export VANDREL_MACHINE="$work/machine"
unset DISPLAY
if bash "$RUNNING" "$VANDREL_MACHINE"; then echo "a VANDWIN is listed before any ran"; exit 1; fi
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
test "$(bash "$RUNNING" "$VANDREL_MACHINE")" = "$pid"

# A program that ends before its window shows is said to have ended, with its exit status.
status=0
bash "$HIDDEN" "$work/second.png" "Vandrel Manager" sh -c 'exit 3' > "$work/second" 2>&1 || status=$?
cat "$work/second"
test "$status" = 3
grep -q "sh ended (exit status 3) before its window \"Vandrel Manager\" showed." "$work/second"
if grep -q "It runs as process" "$work/second"; then echo "a process that ended is named"; exit 1; fi

kill "$pid"
for _ in $(seq 100); do
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$runner" 2>/dev/null; then kill "$runner"; echo "xvfb-run did not end"; exit 1; fi
if bash "$RUNNING" "$VANDREL_MACHINE"; then echo "a VANDWIN that ended is listed"; exit 1; fi
echo ok
