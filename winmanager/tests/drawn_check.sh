# vandwin drawn: the main window at the desktop's bottom-right corner with its own window class;
# the CD Audio page's disabled buttons drawn greyed; a scan button held with the mouse (left or
# right button) scans until it is let go; a window restored after it was minimised draws its page
# again; only the left button drags a slider's thumb, clicks a button and selects a grid row or a
# tab; a disc taken out and put in again shows in the grid; Escape does not end the program; the
# About box shows its line break and closes on Enter;
# a drop-down list opens within the screen, from the mouse or the keyboard, and its picks reach
# the program; a second start raises a covered first copy; the error window that ends by itself
# on a machine whose driver is unloaded; and the acceleration switch that restarts Windows and
# ends the other program open. Every step waits (bounded) for the state it expects. Run by
# drawn_window.sh; $1 is vandwin.
vandwin=$1
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 77; }
read -r sw sh < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
hardware=$VANDREL_MACHINE/state/hardware.ini

window_id() {  # the X window id of the top-level window whose whole title matches $1
  xwininfo -root -tree | awk -v t="\"($1)\":" '$0 ~ t { print $1; exit }'
}
# Clicks, presses or releases the left button at client position $1,$2 of the main window.
at() { xdotool mousemove $((x + $1)) $((y + $2)); }
click() { at "$1" "$2"; xdotool click 1; }
# Number of pure black pixels in the client rectangle $1,$2 of size $3x$4 on a fresh screenshot.
black_pixels() {
  screenshot "$work/shot.png"
  convert "$work/shot.png" -crop "$3x$4+$((x + $1))+$((y + $2))" +repage txt:- | grep -c '#000000' || true
}
has_black() { [ "$(black_pixels "$@")" -gt 0 ]; }
pixel() {  # the colour of client pixel $1,$2 on a fresh screenshot
  screenshot "$work/shot.png"
  convert "$work/shot.png" -format "%[hex:p{$((x + $1)),$((y + $2))}]" info:
}
is_white() { [ "$(pixel "$1" "$2")" = FFFFFF ]; }
drive_d() {  # the value of key $1 of drive D in the machine's stored hardware state
  awk -v k="$1" '/^\[/ { s = $0 } s == "[drive D]" && index($0, k "=") == 1 { print substr($0, length(k) + 2) }' "$hardware"
}
drive_d_is() { [ "$(drive_d "$1")" = "$2" ]; }
channels_are() { case "$(drive_d channels)" in "$1"*) return 0 ;; esac; return 1; }
# The override-redirect pop-up (a drop-down list) taller than 40 pixels: "width height x y".
popup() {
  xwininfo -root -tree | awk '/\(has no name\): \(\)/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]/) { split($i, g, /[x+]/); if (g[2] > 40) { print g[1], g[2], g[3], g[4]; exit } } }'
}
has_popup() { [ -n "$(popup)" ]; }

"$vandwin" & pid=$!
# The transfer-rate monitor may already have put the rate into the title ("Vandrel 2kps").
title="Vandrel (Manager|[0-9]+kps)"
geometry=$(wait_window "$title") || fail "no window titled Vandrel Manager"
read -r w h x y <<<"$geometry"
[ "$w" -eq 305 ] && [ "$h" -eq 125 ] || fail "client area ${w}x${h}, not 305x125"
# Without a window manager the frame is not drawn: the client area ends one border pixel short.
[ $((x + w)) -ge $((sw - 2)) ] && [ $((y + h)) -ge $((sh - 2)) ] || fail "window at $x,$y is not in the bottom-right corner of ${sw}x${sh}"
id=$(window_id "$title")
xprop -id "$id" WM_CLASS | grep -q '"vandwin"' || fail "window class: $(xprop -id "$id" WM_CLASS)"
drawn() { [ "$(pixel $((5 - x)) $((5 - y)))" != "$(pixel 5 5)" ]; }  # the desktop's corner against the window's
wait_for drawn || fail "the window's area looks like the empty desktop"

# Drive E:'s disc taken out with the front panel turns its Volume cell into "No Disc" once a poll
# has seen it, and put in again shows its label: the window is drawn again exactly as before.
client() { screenshot "$work/client.png"; convert "$work/client.png" -crop "${w}x${h}+$x+$y" +repage rgb:- | md5sum; }
settled() { local a; a=$(client); sleep 1.5; [ "$(client)" = "$a" ]; }  # after the first poll
wait_for settled || fail "the window never stopped changing"
with_disc=$(client)
"$vandpc" remove E: >/dev/null
differs() { [ "$(client)" != "$with_disc" ]; }
wait_for differs || fail "the disc taken out of E: still shows in the grid"
"$vandpc" insert E: "$VANDREL_MACHINE/discs/data.iso" >/dev/null
same() { [ "$(client)" = "$with_disc" ]; }
wait_for same || fail "the disc put into E: again did not show in the grid as before"

# The CD Audio tab (the fourth of the tab bar); the page reads the disc of drive D, stopped.
# Buttons: play, stop, pause, track back, scan back, scan forward, track forward, 28x24 each,
# 30 pixels apart from 8,75 in the window.
click 185 $((h - 9))
wait_for has_black 8 75 28 24 || fail "the enabled play button shows no black glyph"
[ "$(black_pixels 38 75 28 24)" -eq 0 ] || fail "the disabled stop button is drawn as if enabled"
[ "$(black_pixels 158 75 28 24)" -eq 0 ] || fail "the disabled scan button is drawn as if enabled"

# Play, then hold scan-forward: the drive scans while the button is held and plays on after. The
# default audio disc lasts 12 seconds, which a scan (ten times as fast) runs through in about one.
click 22 87
wait_for drive_d_is play_mode playing || fail "play did not start the drive (play_mode $(drive_d play_mode))"
wait_for has_black 158 75 28 24 || fail "the scan-forward button was not enabled while playing"
plays_on() { drive_d_is play_scan 0 && drive_d_is play_mode playing; }
# The scan buttons' mouse handlers answer any mouse button: held with the right one, it scans too.
for button in 1 3; do
  at 172 87
  xdotool mousedown $button
  wait_for drive_d_is play_scan 1
  scan=$(drive_d play_scan)
  xdotool mouseup $button
  [ "$scan" = 1 ] || fail "holding scan-forward with button $button does not scan (play_scan $scan)"
  wait_for plays_on || fail "letting go of scan-forward (button $button) does not play on (play_scan $(drive_d play_scan), play_mode $(drive_d play_mode))"
done
click 52 87  # stop
wait_for drive_d_is play_mode stopped || fail "stop did not stop the drive"

# Minimised and restored from outside (as a window manager does): the Audio Setup page (third
# tab) then draws its sliders, the volume slider's black thumb at its right end.
xdotool windowunmap --sync "$id"
xdotool windowmap --sync "$id"
click 128 $((h - 9))
wait_for has_black 6 21 133 21 || fail "the volume slider is not drawn after the window was restored"

# The volume slider's thumb is 8 pixels wide at the right end of its 133 pixels, with 125 pixels
# of travel for 0 to 255. Dragged 50 pixels with the middle button, or with a mouse's back button,
# it stays; then dragged 25
# pixels to the left with the left button: 255 - 25 * 255 / 125 = 204 for both outputs. (Had the
# middle button moved it, the left button would press beside the thumb and not drag.)
drag() {  # button, from, to (x on row 31)
  at "$2" 31
  xdotool mousedown "$1"
  local step
  for step in $(seq "$2" -5 "$3"); do at "$step" 31; sleep 0.05; done  # the pace of a hand
  xdotool mouseup "$1"
}
drag 2 135 85
drag 8 135 85  # a mouse's back button, which Windows does not know
drag 1 135 110
wait_for channels_are "0:204 1:204 " || fail "the volume slider dragged set the channels to $(drive_d channels)"

# Escape does not end the program, nor does a middle or back-button click on About open its box:
# the Drive Setup tab clicked after them is seen to open (a box would hold it back). Windows 3.1
# leaves Escape to a form's Cancel button, which this form has not.
click 25 $((h - 9))
drives_page() { ! is_white 30 28; }  # the grid's highlighted row, where Drive Setup has its list
wait_for drives_page || fail "the Drives page did not show"
at 262 78
xdotool key Escape
xdotool click 2
xdotool click 8
click 75 $((h - 9))  # Drive Setup
wait_for is_white 30 28 || fail "the Drive Setup page did not show"
kill -0 "$pid" 2>/dev/null && [ -n "$(window_id "$title")" ] || fail "Escape ended vandwin"
[ "$(xwininfo -root -tree | grep -c '"vandwin"')" -eq 1 ] || fail "a middle or back-button click on About opened a box: $(xwininfo -root -tree | grep '"vandwin"')"

# The spin-down list (101 pixels wide at 148,22) opens where the whole of it fits on the screen,
# here above the window at the screen's foot; its last item, "32 minutes", reaches the program
# as that item (spin-down code 0Fh of seven items).
click 200 33
wait_for has_popup || fail "the spin-down list did not open"
read -r pw ph px py <<<"$(popup)"
[ "$py" -ge 0 ] && [ $((py + ph)) -le "$sh" ] || fail "the spin-down list (${pw}x${ph}+${px}+${py}) runs off the ${sw}x${sh} screen"
xdotool mousemove $((px + pw / 2)) $((py + ph - 3 - (ph - 6) / 14)) click 1
wait_for drive_d_is spindown_code 0x0F || fail "the pick of \"32 minutes\" set spin-down code $(drive_d spindown_code)"
# From the keyboard, the list (focused, the pointer over the window) picks as Windows' does: Home,
# End, the item of a typed letter, the one before, the next; Space opens it within the screen
# (with an item near the top picked, a list that put it over the field would run off the foot).
at 200 60
for step in "Home 0x00" "End 0x0F" "8 0x0D" "Up 0x0C" "Home 0x00" "Down 0x0A"; do
  read -r key code <<<"$step"
  xdotool key "$key"
  wait_for drive_d_is spindown_code "$code" || fail "key $key in the spin-down list set code $(drive_d spindown_code), not $code"
done
xdotool key space
wait_for has_popup || fail "Space did not open the spin-down list"
read -r pw ph px py <<<"$(popup)"
[ "$py" -ge 0 ] && [ $((py + ph)) -le "$sh" ] || fail "the spin-down list opened by Space (${pw}x${ph}+${px}+${py}) runs off the ${sw}x${sh} screen"
xdotool key Escape
wait_for eval '! has_popup' || fail "Escape did not close the spin-down list"

# The About box (a left click now): its version line and its second line stand on two lines.
# Before it, a middle click on drive E's row and a right click on the CD Audio tab select
# neither: once the box is seen, drive D's row is still the highlighted one.
click 25 $((h - 9))
wait_for drives_page || fail "the Drives page did not show again"
at 30 45
xdotool click 2
at 185 $((h - 9))
xdotool click 3
click 262 78
# The box: the program's other window, titled as the application.
other_window() {
  xwininfo -root -tree | awk -v a="$id" '$1 != a && /"vandwin"/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]/) { split($i, g, /[x+]/); print g[1], g[2], g[3], g[4]; exit } }'
}
has_other_window() { [ -n "$(other_window)" ]; }
wait_for has_other_window || fail "no About box (or a right click on the CD Audio tab turned to its page)"
# Drive E's row is white on the Drives page: highlighted had the middle click selected it, grey
# had the right click turned to the CD Audio page.
drives_page && is_white 30 45 || fail "a middle click on a grid row or a right click on a tab selected it"
read -r bw bh bx by <<<"$(other_window)"
screenshot "$work/about.png"
# The runs of rows in the box's text area (above its button) that hold ink, "first last" each.
text_area="$((bw - 20))x$((bh - 56))+$((bx + 10))+$((by + 10))"
bands=$(convert "$work/about.png" -crop "$text_area" +repage -colorspace gray -threshold 50% \
  -scale "1x$((bh - 56))!" -depth 8 txt:- |
  awk -F'[:,()]' 'NR > 1 { ink = $4 + 0 < 250; if (ink && !was) first = $2; if (!ink && was) print first, $2 - 1; was = ink }')
[ "$(echo "$bands" | grep -c .)" -eq 2 ] || fail "the About box's text stands on $(echo "$bands" | grep -c .) lines, not 2"
# The break comes where the text has it: the version line is shorter than the line after it (a
# line wrapped for want of room would be the longer one).
line_width() {
  local box
  read -r top bottom <<<"$(echo "$bands" | sed -n "$1p")"
  read -r box _ <<<"$(ink_box "$work/about.png" "$((bw - 20))x$((bottom - top + 1))+$((bx + 10))+$((by + 10 + top))")"
  echo "$box"
}
[ "$(line_width 1)" -lt "$(line_width 2)" ] || fail "the About box's lines do not break after the version ($(line_width 1) and $(line_width 2) pixels wide)"
# Enter presses its focused OK button, as in Windows.
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) key Return
wait_for eval '! has_other_window' || fail "Enter did not close the About box"

# A second start while the first copy is covered: the first copy comes to the front.
xlogo -geometry "320x140+$((x - 5))+$((y - 5))" 2>/dev/null & cover=$!
wait_window "xlogo" >/dev/null || fail "no covering window"
# xwininfo lists the top-level windows from the top down.
stacking() { xwininfo -root -children | awk -v a="$id" '$1 == a { print "vandwin" } /"xlogo"/ { print "xlogo" }' | tr '\n' ' '; }
stacked() { [ "$(stacking)" = "$1" ]; }
wait_for stacked "xlogo vandwin " || fail "the cover is not above vandwin: $(stacking)"
"$vandwin" & second=$!
for _ in $(seq 1 200); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
wait "$second" || fail "the second copy ended with an error"
wait_for stacked "vandwin xlogo " || fail "the first copy was not brought to the front: $(stacking)"
kill "$cover"; wait "$cover" 2>/dev/null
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

# Switching acceleration on: C:\AUTOEXEC.BAT gets VANDREL's line, Windows ends to run it and starts
# again, and runs VANDWIN again because WIN.INI's run= line names it. VANDCAP, open beside it,
# ends with Windows.
"$vandpc" driver --load >/dev/null
sed -i 's/^run=\r$/run=C:\\VANDREL\\VANDWIN.EXE\r/' "$VANDREL_MACHINE/C/WINDOWS/WIN.INI"
grep -q 'run=C:.VANDREL.VANDWIN.EXE' "$VANDREL_MACHINE/C/WINDOWS/WIN.INI" || fail "WIN.INI's run= line not set"
"$(dirname "$vandwin")/../capture/vandcap" D & capture=$!
wait_window "Vandrel Audio Capture" >/dev/null || fail "no VANDCAP window"
"$vandwin" & pid=$!
geometry=$(wait_window "$title") || fail "no main window"
read -r w h x y <<<"$geometry"
click 20 64  # "Video Acceleration"
dialog=$(wait_window "Confirm") || fail "no question"
read -r dw dh dx dy <<<"$dialog"
xdotool mousemove $((dx + (dw - 160) / 2 + 37)) $((dy + dh - 30)) click 1  # Yes, the first of two buttons
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "vandwin did not end with Windows"
wait "$pid" || fail "vandwin ended with an error"
kill -0 "$capture" 2>/dev/null && { kill "$capture"; fail "VANDCAP stayed open as Windows ended"; }
wait "$capture" || fail "VANDCAP ended with an error as Windows ended"
grep -q 'VANDREL /A' "$VANDREL_MACHINE/C/AUTOEXEC.BAT" || fail "no VANDREL line in C:\AUTOEXEC.BAT"
# The first copy's window went with it; X may give the new copy's window the same id.
wait_window "$title" >/dev/null || fail "Windows did not run VANDWIN again: $(tail -n 8 "$VANDREL_MACHINE/machine.log")"
grep -q '^Minimize=no' "$VANDREL_MACHINE/C/WINDOWS/WIN.INI" || fail "the close query did not run as Windows ended"
# The restarted copy is not a child of this shell: its window names its process.
restarted=$(xdotool getwindowpid "$(window_id "$title")" 2>/dev/null)
[ -n "$restarted" ] && kill "$restarted"
echo "passed"
