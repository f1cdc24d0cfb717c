# vandwin drawn: on the Drives page of the default machine the grid's cells, inside the bold
# notebook, show "VN-TOBIN" and "SAMPLE_DISC" whole and plain, the About button's caption is plain,
# and so is the speed list's on the Drive Setup page. Each text's ink on screen is compared with the same text drawn in the regular and in the
# bold face: a bold text has about half as much ink again, a clipped one less. Run by
# drawn_window.sh; $1 is vandwin.
vandwin=$1
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 77; }
command -v fc-match >/dev/null || { echo "skipped: fc-match is missing"; exit 77; }
"$vandwin" & pid=$!
geometry=$(wait_window "Vandrel (Manager|[0-9]+kps)") || fail "no window titled Vandrel Manager"
read -r w h x y <<<"$geometry"
# The grid is at 8,3 in the window, 289 pixels wide; its rows are 16 pixels high and one apart, its
# columns 40, 20, 54, 41, 50 and 84 pixels wide. Drive E: is on its second row; its volume label
# comes with the drive poll, about a second after the start.
row2=$((y + 3 + 1 + 2 * 17))
for _ in $(seq 1 50); do
  screenshot "$work/shot.png"
  [ "$(ink "$work/shot.png" -crop "76x16+$((x + 219))+$row2")" != 0 ] && break
  sleep 0.2
done
check_text() {  # text, font size, background, crop of the screenshot
  local regular bold shown
  regular=$(text_ink "$1" "$3" Regular "$2")
  bold=$(text_ink "$1" "$3" Bold "$2")
  shown=$(ink "$work/shot.png" -crop "$4")
  echo "$1: ink $shown; regular $regular, bold $bold"
  near "$shown" 4 "$regular" || fail "\"$1\" drawn with ink $shown, not whole in the regular face ($regular; bold $bold)"
}
# The model's cell (54 pixels at 71) and the volume's (at 219, up to the grid's frame at 296).
check_text VN-TOBIN 11 white "54x16+$((x + 71))+$row2"
check_text SAMPLE_DISC 11 white "77x16+$((x + 219))+$row2"
# The About button (59x30 at 231,64), inside its raised border.
check_text About 11 "$(convert "$work/shot.png" -format "%[pixel:p{$((x + 236)),$((y + 69))}]" info:)" \
  "49x20+$((x + 236))+$((y + 69))"
# The Drive Setup tab (the second of the tab bar): the speed list (97x22 at 22,23) shows drive D's
# speed, its text in the white field left of the arrow button.
xdotool mousemove $((x + 75)) $((y + h - 9)) click 1
sleep 1
screenshot "$work/shot.png"
check_text "1X (150kps)" 11 white "72x15+$((x + 25))+$((y + 26))"
kill "$pid"; wait "$pid" 2>/dev/null
echo "passed"
