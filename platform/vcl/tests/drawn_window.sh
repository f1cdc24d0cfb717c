#!/usr/bin/env bash
# Runs a check of a program's drawn windows on a virtual X server, on a fresh default machine.
# Usage: drawn_window.sh VANDPC CHECK [ARGS...]. CHECK runs inside the X session with
# $VANDREL_MACHINE set, $vandpc the front panel, $work a folder for its files, and the helpers below
# (fail, find_window, wait_window, wait_for, screenshot, ink, ink_box, check_label, text_ink)
# defined. Exits 77 (skipped) when a tool is missing.
set -euo pipefail
vandpc=$1
check=$2
shift 2
for tool in Xvfb xwininfo xwd convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VANDREL_MACHINE=$work/machine
unset VANDREL_HEADLESS
"$vandpc" init >/dev/null

cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
vandpc=$1; work=$2; check=$3
shift 3
fail() { echo "FAIL: $*"; exit 1; }
find_window() {  # prints "width height x y" of the first top-level window whose whole title matches
  # the extended regular expression $1
  xwininfo -root -tree | awk -v t="\"($1)\":" '$0 ~ t { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]/) { split($i, g, /[x+]/); print g[1], g[2], g[3], g[4]; exit } }'
}
wait_window() {  # bounded: 30 s, for a busy machine
  for _ in $(seq 1 300); do
    geometry=$(find_window "$1")
    [ -n "$geometry" ] && { echo "$geometry"; return 0; }
    sleep 0.1
  done
  return 1
}
# Runs "$@" until it succeeds (bounded: 30 s, for a busy machine): checks wait for the state they
# expect, never for a fixed time.
wait_for() {
  local until=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$until" ]; do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
screenshot() { xwd -root -silent | convert xwd:- png:"$1"; }
# The bounding box "width height x y" of what differs from the top-left pixel in a crop of an
# image ($1 the image, $2 the crop WxH+X+Y); "0 0 0 0" when the crop is plain.
ink_box() {
  convert "$1" -crop "$2" +repage -fuzz 25% -format '%@' info: 2>/dev/null | awk -F'[x+]' '{ print $1, $2, $3, $4 }'
}
# The amount of ink of dark text on a plain background: the sum over the pixels of how much darker
# than the top-left pixel (taken as the background) each is, in pixels of full black. $@ are
# ImageMagick arguments that give one image, such as a screenshot and a crop of it.
ink() {
  convert "$@" +repage -colorspace gray -negate -format '%[fx:(mean - p{0,0}) * w * h]' info:
}
# Checks that the ink of label $1 (left $2, top $3, width $4 in the client area of the window at
# $x,$y) on the screenshot $work/shot.png lies within the label's box: the ink is sought in the
# 14 rows from its top between $5 and $6, the edges of its neighbours (or of the window).
check_label() {
  local iw ix
  read -r iw _ ix _ <<<"$(ink_box "$work/shot.png" "$(($6 - $5))x14+$((x + $5))+$((y + $3))")"
  [ "$iw" -gt 0 ] || fail "\"$1\" is not drawn"
  local from=$(($5 + ix)) to=$(($5 + ix + iw))
  echo "$1: ink from $from to $to, box from $2 to $(($2 + $4))"
  [ "$from" -ge "$2" ] && [ "$to" -le $(($2 + $4)) ] || fail "\"$1\" (ink from $from to $to) runs out of its box from $2 to $(($2 + $4))"
}
# The ink of text $1 drawn in black on background colour $2 by Liberation Sans (the face the drawn
# windows use for the Windows sans-serif faces), style $3 (Regular or Bold), $4 pixels high.
text_ink() {
  local font
  font=$(fc-match -f '%{file}' "Liberation Sans:style=$3")
  ink -background "$2" -fill black -font "$font" -density 72 -pointsize "$4" label:"$1" -bordercolor "$2" -border 2
}
# Whether ink $1 is within $2 per cent of ink $3.
near() { awk -v a="$1" -v b="$3" -v p="$2" 'BEGIN { exit !(a >= b * (1 - p / 100) && a <= b * (1 + p / 100)) }'; }
# The X server may still be starting on a busy machine.
for _ in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.2; done
source "$check"
SESSION
timeout 120 "$(dirname "$0")/xvfb_session.sh" bash "$work/session.sh" "$vandpc" "$work" "$check" "$@"
