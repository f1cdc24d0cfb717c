# vandcap drawn: a capture that cannot go on says so in a message box. Drive D: fails to read
# sector 100 of its tone disc; a real click on Capture starts the capture, and the message box
# appears over the capture window while the file keeps the 96 sectors read before the fault.
# Run by drawn_window.sh; $1 is vandcap.
vandcap=$1
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 77; }
"$vandpc" aspi fault D: error-at 100 >/dev/null || fail "the fault could not be set"
"$vandcap" D & pid=$!
geometry=$(wait_window "Vandrel Audio Capture") || fail "no window titled Vandrel Audio Capture"
read -r w h x y <<<"$geometry"
# The Capture button: 64, 173, 89 x 33 in the window's client area, clicked once it is drawn.
button_drawn() { screenshot "$work/shot.png"; [ "$(ink "$work/shot.png" -crop "89x33+$((x + 64))+$((y + 173))")" != 0 ]; }
wait_for button_drawn || fail "the Capture button is not drawn"
xdotool mousemove $((x + 108)) $((y + 189)) click 1
wait_window "Error" >/dev/null || fail "no message box after the capture"
wav="$VANDREL_MACHINE/C/VANDREL/TRACK1.WAV"
[ -f "$wav" ] || fail "no file $wav"
size=$(stat -c %s "$wav")
[ "$size" -eq $((44 + 96 * 2352)) ] || fail "the file has $size bytes, not the 96 sectors read before the fault"
kill "$pid"; wait "$pid" 2>/dev/null
echo "passed"
