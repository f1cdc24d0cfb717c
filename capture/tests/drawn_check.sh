# vandcap drawn: the capture window at its size, with something drawn in it, on a machine whose
# first drive holds an audio disc; each label's text stays within its own box, short of the list
# or field beside it; the size estimate, whose text runs far past its label's box, is repainted
# whole when it changes and when a window that covered it goes. Run by drawn_window.sh; $1 is vandcap.
vandcap=$1
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 77; }
"$vandcap" D & pid=$!
geometry=$(wait_window "Vandrel Audio Capture") || fail "no window titled Vandrel Audio Capture"
read -r w h x y <<<"$geometry"
[ "$w" -eq 364 ] && [ "$h" -eq 213 ] || fail "client area ${w}x${h}, not 364x213"
# The estimate's line, and the "16-bit" box that halves the estimate and doubles it again.
estimate() { screenshot "$work/shot.png"; convert "$work/shot.png" -crop "240x16+$((x + 10))+$((y + 145))" +repage "$1"; }
shows_estimate() { estimate "$work/before.png"; [ "$(convert "$work/before.png" -format %k info:)" -ge 2 ]; }
wait_for shows_estimate || fail "no estimate shown"
colours=$(convert "$work/shot.png" -crop "${w}x${h}+${x}+${y}" +repage -format %k info:)
[ "$colours" -ge 3 ] || fail "only $colours colours drawn in the window"

# Labels: text, left, top, width, and the room between the neighbours' edges (from, to).
check_label "CD-ROM Drive" 12 9 69 0 88          # the drive list at 89
check_label "Track" 204 9 27 179 240             # right-aligned between the drive and track lists
check_label "Sample Rate" 22 45 60 0 88          # the rate list at 89
check_label "Channel" 193 45 39 179 239          # right-aligned between the rate and channel lists
check_label "Capture Filename" 9 114 83 0 102    # the name field at 103

xdotool mousemove $((x + 160)) $((y + 85)) click 1
changed() { estimate "$work/8bit.png"; [ "$(compare -metric AE "$work/before.png" "$work/8bit.png" null: 2>&1)" != 0 ]; }
wait_for changed || fail "the estimate did not change"
xdotool click 1
same_again() { estimate "$work/after.png"; [ "$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1)" = 0 ]; }
wait_for same_again || fail "the estimate shows remains of the text it had before"
# A window that covers the estimate's text past its label's box, then goes: the text is drawn whole
# again where the window was.
xlogo -geometry "100x30+$((x + 70))+$((y + 140))" 2>/dev/null & cover=$!
wait_window "xlogo" >/dev/null || fail "no covering window"
kill "$cover"; wait "$cover" 2>/dev/null
wait_for eval '[ -z "$(find_window xlogo)" ]' || fail "the covering window did not go"
wait_for same_again || fail "the estimate's text uncovered by a window is not drawn again"
kill "$pid"; wait "$pid" 2>/dev/null
echo "passed"
