#!/usr/bin/env bash
# Runs each fuzz harness for a while from its seed corpus (fuzz/corpus/<harness>/), the new
# inputs it finds kept in a scratch copy, never in the source tree. A crash stops with the
# harness's report and the input that caused it (written to the current directory).
#
#   fuzz/run.sh [SECONDS] [HARNESS...]     default: 60 seconds each, every harness
#
# Build the harnesses first: cmake --preset fuzz && cmake --build --preset fuzz
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${FUZZ_BUILD_DIR:-$here/../build/fuzz}/fuzz
seconds=${1:-60}
shift || true
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for seeds in "$here"/corpus/*/; do harnesses+=("$(basename "$seeds")"); done
fi
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
for h in "${harnesses[@]}"; do
  [ -x "$bin/$h" ] || { echo "fuzz: $bin/$h is not built (cmake --build --preset fuzz)" >&2; exit 2; }
  mkdir -p "$work/$h"
  cp -r "$here/corpus/$h/." "$work/$h/" 2>/dev/null || true
  echo "== $h: $seconds s"
  TMPDIR=$work "$bin/$h" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work/$h" 2>"$work/$h.log" || { tail -n 60 "$work/$h.log" >&2; echo "fuzz: $h found a fault" >&2; exit 1; }
  grep -E "^stat::number_of_executed_units|^Done" "$work/$h.log" || true
done
