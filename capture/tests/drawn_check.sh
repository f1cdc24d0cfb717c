# vandcap drawn: the capture window at its size, with something drawn in it, on a machine whose
# first drive holds an audio disc; the size estimate, whose text runs far past its label's box, is
# repainted whole when it changes. Run by drawn_window.sh; $1 is vandcap.
vandcap=$1
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 77; }
"$vandcap" D & pid=$!
geometry=$(wait_window "Vandrel Audio Capture") || fail "no window titled Vandrel Audio Capture"
read -r w h x y <<<"$geometry"
[ "$w" -eq 364 ] && [ "$h" -eq 213 ] || fail "client area ${w}x${h}, not 364x213"
sleep 0.5
screenshot "$work/vandcap.png"
colours=$(convert "$work/vandcap.png" -crop "${w}x${h}+${x}+${y}" +repage -format %k info:)
[ "$colours" -ge 3 ] || fail "only $colours colours drawn in the window"

# The estimate's line, and the "16-bit" box that halves the estimate and doubles it again.
estimate() { screenshot "$work/shot.png"; convert "$work/shot.png" -crop "240x16+$((x + 10))+$((y + 145))" +repage "$1"; }
estimate "$work/before.png"
[ "$(convert "$work/before.png" -format %k info:)" -ge 2 ] || fail "no estimate shown"
xdotool mousemove $((x + 160)) $((y + 85)) click 1
sleep 1
estimate "$work/8bit.png"
xdotool click 1
sleep 1
estimate "$work/after.png"
[ "$(compare -metric AE "$work/before.png" "$work/8bit.png" null: 2>&1)" != 0 ] || fail "the estimate did not change"
[ "$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1)" = 0 ] || fail "the estimate shows remains of the text it had before"
kill "$pid"; wait "$pid" 2>/dev/null
echo "passed"
