#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (800x600, 24 bits, or $XVFB_SCREEN such as
# 1024x768x24) and exits with its status.
# Xvfb picks a free display number itself (-displayfd), so sessions started at the same moment
# never collide; -noreset keeps it from resetting, and refusing connections for a moment, each time
# its last client leaves. Exits 77 (skipped) when Xvfb is missing, 1 when it does not start within 30 s.
set -u
# The session's tools read and write numbers and names by the locale (ImageMagick, under a Turkish
# one, takes "info:" for a file name and leaves it in the working folder), so it runs in the C one.
export LC_ALL=C
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is missing"; exit 77; }
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-800x600x24}" -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
display=
for _ in $(seq 1 300); do
  display=$(head -n 1 "$dir/display" 2>/dev/null)
  [ -n "$display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "Xvfb did not start:"; cat "$dir/xvfb.log"
  exit 1
fi
DISPLAY=:$display "$@"
