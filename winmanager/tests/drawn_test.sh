#!/usr/bin/env bash
# vandwin drawn under Xvfb: the main window at the desktop's bottom-right corner, and the error
# window that ends by itself on a machine whose driver is unloaded.
set -euo pipefail
vandwin=$1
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
vandwin=$1; vandpc=$2; work=$3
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
# The X server may still be starting on a busy machine.
for _ in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.2; done
read -r sw sh < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')

"$vandwin" & pid=$!
geometry=$(wait_window "Vandrel Manager") || fail "no window titled Vandrel Manager"
read -r w h x y <<<"$geometry"
[ "$w" -eq 305 ] && [ "$h" -eq 125 ] || fail "client area ${w}x${h}, not 305x125"
# Without a window manager the frame is not drawn: the client area ends one border pixel short.
[ $((x + w)) -ge $((sw - 2)) ] && [ $((y + h)) -ge $((sh - 2)) ] || fail "window at $x,$y is not in the bottom-right corner of ${sw}x${sh}"
sleep 0.5
xwd -root -silent | convert xwd:- png:"$work/vandwin.png"
colours=$(convert "$work/vandwin.png" -crop "${w}x${h}+${x}+${y}" +repage -format %k info:)
[ "$colours" -ge 1 ] || fail "nothing drawn"
corner=$(convert "$work/vandwin.png" -format '%[pixel:p{5,5}]' info:)
inside=$(convert "$work/vandwin.png" -format "%[pixel:p{$((x + 5)),$((y + 5))}]" info:)
[ "$corner" != "$inside" ] || fail "the window's area looks like the empty desktop"
kill "$pid"; wait "$pid" 2>/dev/null

"$vandpc" driver --unload >/dev/null
start=$(date +%s)
"$vandwin" & pid=$!
geometry=$(wait_window "Vandrel Manager") || fail "no error window"
read -r w h x y <<<"$geometry"
[ "$w" -eq 269 ] && [ "$h" -eq 94 ] || fail "error window ${w}x${h}, not 269x94"
for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "the error window did not end by itself"; }
wait "$pid" || fail "vandwin ended with an error"
elapsed=$(( $(date +%s) - start ))
[ "$elapsed" -ge 7 ] || fail "the error window ended after ${elapsed}s, before 7.5 s"
echo "passed"
INNER
chmod +x "$work/inner.sh"
timeout 120 xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 800x600x24" "$work/inner.sh" "$vandwin" "$vandpc" "$work"
