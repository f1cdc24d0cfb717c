# mkgrpvd drawn, on a fresh machine (no startup group) and a 1024x768 screen: answered Yes, the
# question is followed by the notice that a startup group was made. Its long text wraps: the box
# stays within the screen and shows all of its text, whose ink on screen is that of the whole text
# drawn in one line. Each step waits (bounded) for what it looks at to be drawn. Run by
# drawn_window.sh; $1 is mkgrpvd.
mkgrpvd=$1
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 77; }
command -v fc-match >/dev/null || { echo "skipped: fc-match is missing"; exit 77; }
read -r sw sh < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
notice="This system does not have a startup group. A startup group has been created for you. International versions of Windows use a different group name than startup. In this case you may need to copy the Vandrel icon to the actual startup group."

"$mkgrpvd" & pid=$!
question=$(wait_window "Vandrel Installation") || fail "no question"
read -r qw qh qx qy <<<"$question"
# Drawn: the button row (the lowest 44 pixels) holds more than the box's background.
buttons_drawn() {
  local iw
  screenshot "$work/shot.png"
  read -r iw _ <<<"$(ink_box "$work/shot.png" "${qw}x44+${qx}+$((qy + qh - 44))")"
  [ "$iw" -gt 0 ]
}
wait_for buttons_drawn || fail "the question's buttons are not drawn"
# Yes, the first of two 75-pixel buttons 85 pixels apart, centred, 44 pixels above the bottom.
xdotool mousemove $((qx + (qw - 160) / 2 + 37)) $((qy + qh - 30)) click 1
geometry=
for _ in $(seq 1 300); do
  geometry=$(find_window "Vandrel Installation")
  [ -n "$geometry" ] && [ "$geometry" != "$question" ] && break
  geometry=
  sleep 0.1
done
[ -n "$geometry" ] || fail "no notice after Yes"
read -r w h x y <<<"$geometry"
echo "notice ${w}x${h} at $x,$y on ${sw}x${sh}"
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$sw" ] && [ $((y + h)) -le "$sh" ] ||
  fail "the notice, ${w}x${h} at $x,$y, is not within the ${sw}x${sh} screen"
# The text from 16,16 in the box, above the OK button (44 pixels from the bottom), once drawn.
shows_whole() {
  screenshot "$work/shot.png"
  shown=$(ink "$work/shot.png" -crop "$((w - 16))x$((h - 54))+$((x + 8))+$((y + 8))")
  background=$(convert "$work/shot.png" -format "%[pixel:p{$((x + 8)),$((y + 8))}]" info:)
  whole=$(text_ink "$notice" "$background" Regular 13)
  near "$shown" 4 "$whole"
}
wait_for shows_whole
echo "text ink $shown; the whole text $whole"
near "$shown" 4 "$whole" || fail "the notice shows text ink $shown, not its whole text's $whole"
kill "$pid"; wait "$pid" 2>/dev/null
echo "passed"
