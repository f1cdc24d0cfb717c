# vandwin drawn: the main window at the desktop's bottom-right corner, and the error window that
# ends by itself on a machine whose driver is unloaded. Run by drawn_window.sh; $1 is vandwin.
vandwin=$1
read -r sw sh < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')

"$vandwin" & pid=$!
# The transfer-rate monitor may already have put the rate into the title ("Vandrel 2kps").
geometry=$(wait_window "Vandrel (Manager|[0-9]+kps)") || fail "no window titled Vandrel Manager"
read -r w h x y <<<"$geometry"
[ "$w" -eq 305 ] && [ "$h" -eq 125 ] || fail "client area ${w}x${h}, not 305x125"
# Without a window manager the frame is not drawn: the client area ends one border pixel short.
[ $((x + w)) -ge $((sw - 2)) ] && [ $((y + h)) -ge $((sh - 2)) ] || fail "window at $x,$y is not in the bottom-right corner of ${sw}x${sh}"
sleep 0.5
screenshot "$work/vandwin.png"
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
