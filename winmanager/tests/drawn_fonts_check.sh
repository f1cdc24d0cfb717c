# vandwin drawn: on the Drives page of the default machine no text of the grid's cells reaches
# its cell's edge; the cells, inside the bold notebook, show "VN-TOBIN" and "SAMPLE_DISC" whole
# and plain, the About button's caption is plain, and so is the speed list's on the Drive Setup
# page. Each text's ink on screen is compared with the same text drawn in the regular and in the
# bold face (Liberation Sans, 10 pixels for the forms' 11-pixel fonts): a bold text has about half
# as much ink again, a clipped one less. Run by drawn_window.sh; $1 is vandwin.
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
volume_shown() {
  screenshot "$work/shot.png"
  [ "$(ink "$work/shot.png" -crop "76x16+$((x + 219))+$row2")" != 0 ]
}
wait_for volume_shown || fail "drive E's volume label is not shown"
# Every cell's text ends short of its cell's right edge (of the grid's frame at 296 in the last
# column): a cut text reaches the edge. The cells are read inside their lines.
left=9
for cw in 40 20 54 41 50 84; do
  right=$((left + cw))
  [ "$right" -gt 296 ] && right=296
  for row in 0 1 2; do
    top=$((4 + row * 17))
    read -r iw _ ix _ <<<"$(ink_box "$work/shot.png" "$((right - left - 1))x15+$((x + left + 1))+$((y + top + 1))")"
    [ "$iw" -gt 0 ] || fail "the cell at $left,$top is empty"
    [ $((ix + iw)) -lt $((right - left - 2)) ] || fail "the text of the cell at $left,$top reaches its right edge at $right"
  done
  left=$((left + cw + 1))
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
check_text VN-TOBIN 10 white "54x16+$((x + 71))+$row2"
check_text SAMPLE_DISC 10 white "77x16+$((x + 219))+$row2"
# The About button (59x30 at 231,64), inside its raised border.
check_text About 10 "$(convert "$work/shot.png" -format "%[pixel:p{$((x + 236)),$((y + 69))}]" info:)" \
  "49x20+$((x + 236))+$((y + 69))"
# The Drive Setup tab (the second of the tab bar): the speed list (97x22 at 22,23) shows drive D's
# speed, its text in the white field left of the arrow button.
xdotool mousemove $((x + 75)) $((y + h - 9)) click 1
drive_setup() {  # the speed list's white field where the Drives page has its highlighted row
  screenshot "$work/shot.png"
  [ "$(convert "$work/shot.png" -format "%[hex:p{$((x + 30)),$((y + 28))}]" info:)" = FFFFFF ]
}
wait_for drive_setup || fail "the Drive Setup page did not show"
# Its two bold labels over the lists, each within its own box, short of the other and of the
# window's edge.
check_label "Speed Control" 24 4 91 0 147
check_label "Spindown Time" 148 4 99 116 304
check_text "1X (150kps)" 10 white "72x15+$((x + 25))+$((y + 26))"
kill "$pid"; wait "$pid" 2>/dev/null
echo "passed"
