#!/usr/bin/env bash
# Runs a Windows program of the suite on the virtual X display that xvfb-run made, writes a
# screenshot of that display once the program's window shows, and waits for the program.
#   hidden_display.sh SCREENSHOT.png "WINDOW TITLE" PROGRAM [ARGUMENTS...]
set -uo pipefail
shot=$1
title=$2
shift 2
"$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid"; exit 130' INT TERM
for _ in $(seq 100); do  # the window shows within 20 s, or the program has ended
  xwininfo -root -tree 2>/dev/null | grep -q "$title" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  status=$?
  echo "${1##*/} ended (exit status $status) before its window \"$title\" showed."
  exit "$status"
fi
sleep 1  # time to paint
if kill -0 "$pid" 2>/dev/null && xwininfo -root -tree 2>/dev/null | grep -q "$title" && import -window root "$shot" 2>/dev/null; then
  echo "Screenshot of the hidden display: $shot"
else
  echo "No screenshot: the window \"$title\" did not show."
fi
echo "It runs as process $pid. End it with Ctrl-C here, or from another terminal: kill $pid"
wait "$pid"
