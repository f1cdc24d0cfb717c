#!/usr/bin/env bash
# vandcap drawn under Xvfb: the capture window at its size, with something drawn in it, on a
# fresh machine whose first drive holds an audio disc.
set -euo pipefail
vandcap=$1
vandpc=$2
for tool in xvfb-run xwininfo xwd convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VANDREL_MACHINE=$work/machine
unset VANDREL_HEADLESS
"$vandpc" init >/dev/null

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
vandcap=$1; work=$2
fail() { echo "FAIL: $*"; exit 1; }
find_window() {  # prints "width height x y" of the first top-level window with that title
  xwininfo -root -tree | awk -v t="\"$1\":" 'index($0, t) { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]/) { split($i, g, /[x+]/); print g[1], g[2], g[3], g[4]; exit } }'
}
wait_window() {  # bounded: 30 s, for a busy machine
  for _ in $(seq 1 300); do
    geometry=$(find_window "$1")
    [ -n "$geometry" ] && { echo "$geometry"; return 0; }
    sleep 0.1
  done
  return 1
}
for _ in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.2; done

"$vandcap" D & pid=$!
geometry=$(wait_window "Vandrel Audio Capture") || fail "no window titled Vandrel Audio Capture"
read -r w h x y <<<"$geometry"
[ "$w" -eq 364 ] && [ "$h" -eq 213 ] || fail "client area ${w}x${h}, not 364x213"
sleep 0.5
xwd -root -silent | convert xwd:- png:"$work/vandcap.png"
colours=$(convert "$work/vandcap.png" -crop "${w}x${h}+${x}+${y}" +repage -format %k info:)
[ "$colours" -ge 3 ] || fail "only $colours colours drawn in the window"
kill "$pid"; wait "$pid" 2>/dev/null
echo "passed"
INNER
chmod +x "$work/inner.sh"
timeout 120 xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 800x600x24" "$work/inner.sh" "$vandcap" "$work"
