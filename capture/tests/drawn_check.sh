# vandcap drawn: the capture window at its size, with something drawn in it, on a machine whose
# first drive holds an audio disc. Run by drawn_window.sh; $1 is vandcap.
vandcap=$1
"$vandcap" D & pid=$!
geometry=$(wait_window "Vandrel Audio Capture") || fail "no window titled Vandrel Audio Capture"
read -r w h x y <<<"$geometry"
[ "$w" -eq 364 ] && [ "$h" -eq 213 ] || fail "client area ${w}x${h}, not 364x213"
sleep 0.5
screenshot "$work/vandcap.png"
colours=$(convert "$work/vandcap.png" -crop "${w}x${h}+${x}+${y}" +repage -format %k info:)
[ "$colours" -ge 3 ] || fail "only $colours colours drawn in the window"
kill "$pid"; wait "$pid" 2>/dev/null
echo "passed"
