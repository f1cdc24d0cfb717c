# vandwin drawn: the main window at the desktop's bottom-right corner with its own window class;
# the CD Audio page's disabled buttons drawn greyed; a scan button held with the mouse scans until
# it is let go; a window restored after it was minimised draws its page again; a second start
# raises a covered first copy; and the error window that ends by itself on a machine whose driver
# is unloaded. Run by drawn_window.sh; $1 is vandwin.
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
drive_d() {  # the value of key $1 of drive D in the machine's stored hardware state
  awk -v k="$1" '/^\[/ { s = $0 } s == "[drive D]" && index($0, k "=") == 1 { print substr($0, length(k) + 2) }' "$hardware"
}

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
sleep 0.5
screenshot "$work/vandwin.png"
colours=$(convert "$work/vandwin.png" -crop "${w}x${h}+${x}+${y}" +repage -format %k info:)
[ "$colours" -ge 1 ] || fail "nothing drawn"
corner=$(convert "$work/vandwin.png" -format '%[pixel:p{5,5}]' info:)
inside=$(convert "$work/vandwin.png" -format "%[pixel:p{$((x + 5)),$((y + 5))}]" info:)
[ "$corner" != "$inside" ] || fail "the window's area looks like the empty desktop"

# The CD Audio tab (the fourth of the tab bar); the page reads the disc of drive D, stopped.
# Buttons: play, stop, pause, track back, scan back, scan forward, track forward, 28x24 each,
# 30 pixels apart from 8,75 in the window.
click 185 $((h - 9))
sleep 1.5
[ "$(black_pixels 8 75 28 24)" -gt 0 ] || fail "the enabled play button shows no black glyph"
[ "$(black_pixels 38 75 28 24)" -eq 0 ] || fail "the disabled stop button is drawn as if enabled"
[ "$(black_pixels 158 75 28 24)" -eq 0 ] || fail "the disabled scan button is drawn as if enabled"

# Play, then hold scan-forward: the drive scans while the button is held and plays on after. The
# default audio disc lasts 12 seconds, which a scan (ten times as fast) runs through in about one.
click 22 87
sleep 0.5
[ "$(drive_d play_mode)" = playing ] || fail "play did not start the drive (play_mode $(drive_d play_mode))"
at 172 87
xdotool mousedown 1
sleep 0.3
scan=$(drive_d play_scan)
xdotool mouseup 1
[ "$scan" = 1 ] || fail "holding scan-forward does not scan (play_scan $scan)"
sleep 0.5
[ "$(drive_d play_scan)" = 0 ] && [ "$(drive_d play_mode)" = playing ] || fail "letting go of scan-forward does not play on (play_scan $(drive_d play_scan), play_mode $(drive_d play_mode))"
click 52 87  # stop

# Minimised and restored from outside (as a window manager does): the Audio Setup page (third
# tab) then draws its sliders, the volume slider's black thumb at its right end.
xdotool windowunmap --sync "$id"
sleep 0.5
xdotool windowmap --sync "$id"
sleep 0.5
click 128 $((h - 9))
sleep 1
[ "$(black_pixels 6 21 133 21)" -gt 0 ] || fail "the volume slider is not drawn after the window was restored"

# Dragging the volume slider's thumb (8 pixels wide at the right end of its 133 pixels, 125 pixels
# of travel for 0 to 255) 25 pixels to the left: 255 - 25 * 255 / 125 = 204 for both outputs.
at 135 31
xdotool mousedown 1
for step in 5 10 15 20 25; do at $((135 - step)) 31; sleep 0.05; done
xdotool mouseup 1
sleep 0.5
channels=$(drive_d channels)
case "$channels" in
  "0:204 1:204 "*) ;;
  *) fail "the volume slider dragged 25 pixels set the channels to $channels" ;;
esac

# A second start while the first copy is covered: the first copy comes to the front.
xlogo -geometry "320x140+$((x - 5))+$((y - 5))" 2>/dev/null & cover=$!
wait_window "xlogo" >/dev/null || fail "no covering window"
sleep 0.5
# xwininfo lists the top-level windows from the top down.
stacking() { xwininfo -root -children | awk -v a="$id" '$1 == a { print "vandwin" } /"xlogo"/ { print "xlogo" }' | tr '\n' ' '; }
[ "$(stacking)" = "xlogo vandwin " ] || fail "the cover is not above vandwin: $(stacking)"
"$vandwin" & second=$!
for _ in $(seq 1 200); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
wait "$second" || fail "the second copy ended with an error"
sleep 0.5
[ "$(stacking)" = "vandwin xlogo " ] || fail "the first copy was not brought to the front: $(stacking)"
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
# again, and runs VANDWIN again because WIN.INI's run= line names it.
"$vandpc" driver --load >/dev/null
sed -i 's/^run=\r$/run=C:\\VANDREL\\VANDWIN.EXE\r/' "$VANDREL_MACHINE/C/WINDOWS/WIN.INI"
grep -q 'run=C:.VANDREL.VANDWIN.EXE' "$VANDREL_MACHINE/C/WINDOWS/WIN.INI" || fail "WIN.INI's run= line not set"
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
grep -q 'VANDREL /A' "$VANDREL_MACHINE/C/AUTOEXEC.BAT" || fail "no VANDREL line in C:\AUTOEXEC.BAT"
# The first copy's window went with it; X may give the new copy's window the same id.
wait_window "$title" >/dev/null || fail "Windows did not run VANDWIN again: $(tail -n 8 "$VANDREL_MACHINE/machine.log")"
grep -q '^Minimize=no' "$VANDREL_MACHINE/C/WINDOWS/WIN.INI" || fail "the close query did not run as Windows ended"
# Escape closes the restarted copy's window.
geometry=$(find_window "$title")
read -r w h x y <<<"$geometry"
at 150 60
xdotool key Escape
for _ in $(seq 1 100); do [ -z "$(window_id "$title")" ] && break; sleep 0.1; done
echo "passed"
