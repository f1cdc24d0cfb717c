# vandcap drawn: a disc put in while the capture window is open on an empty drive, and one put in
# just before the window opens, are both seen once the drive has spun them up; a real click on
# Capture then writes the disc's first track whole. Run by drawn_window.sh; $1 is vandcap.
vandcap=$1
command -v xdotool >/dev/null || { echo "skipped: xdotool is missing"; exit 77; }
disc="$VANDREL_MACHINE/discs/audio.cue"
wav="$VANDREL_MACHINE/C/VANDREL/TRACK1.WAV"
track=$((300 * 2352))  # track 1 of the tone disc: sectors 0 to 299 of its BIN
head -c "$track" "$VANDREL_MACHINE/discs/audio.bin" >"$work/track1.raw"
"$vandpc" spinup D: 1500 >/dev/null || fail "the spin-up time could not be set"

# Clicks Capture in the window of `geometry` once the drive has had time to spin the disc up and
# the window to look at it again (it looks every second), and waits for the file to hold the track.
capture_track() {
  local w h x y
  read -r w h x y <<<"$geometry"
  sleep 3
  rm -f "$wav"
  # The Capture button: 64, 173, 89 x 33 in the window's client area.
  xdotool mousemove $((x + 108)) $((y + 189)) click 1
  for _ in $(seq 1 100); do
    [ -f "$wav" ] && [ "$(stat -c %s "$wav")" -eq $((44 + track)) ] && tail -c +45 "$wav" | cmp -s - "$work/track1.raw" &&
      return 0
    sleep 0.1
  done
  find_window "Error|Vandrel Audio Capture Error" >/dev/null && fail "$1: a message box instead of the capture"
  fail "$1: the file does not hold track 1 ($(stat -c %s "$wav" 2>/dev/null || echo no) bytes)"
}

"$vandpc" remove D: >/dev/null || fail "the disc could not be taken out"
"$vandcap" D & pid=$!
geometry=$(wait_window "Vandrel Audio Capture") || fail "no window titled Vandrel Audio Capture"
sleep 1.5  # the window has looked at the empty drive
"$vandpc" insert D: "$disc" >/dev/null || fail "the disc could not be put in"
capture_track "inserted while open"
kill "$pid"; wait "$pid" 2>/dev/null

"$vandpc" remove D: >/dev/null || fail "the disc could not be taken out"
"$vandpc" insert D: "$disc" >/dev/null || fail "the disc could not be put in"
"$vandcap" D & pid=$!
geometry=$(wait_window "Vandrel Audio Capture") || fail "no window titled Vandrel Audio Capture"
capture_track "inserted just before the start"
kill "$pid"; wait "$pid" 2>/dev/null
echo "passed"
