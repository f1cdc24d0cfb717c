#!/usr/bin/env bash
# winerun.sh start against a stand-in Wine whose prefix creation is killed a given number of
# times: a start-up killed under load is retried, and one that never succeeds says why.
set -euo pipefail
winerun=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# The stand-in loader: wineboot is killed (as by the kernel under load) while the count in
# $work/kills lasts, then makes the prefix.
cat >"$work/wine" <<'SH'
#!/usr/bin/env bash
[ "${1:-}" = "--version" ] && exit 0
kills=$(cat "$FAKE_WINE_KILLS")
if [ "$kills" -gt 0 ]; then
  echo $((kills - 1)) >"$FAKE_WINE_KILLS"
  kill -9 $$
fi
mkdir -p "$WINEPREFIX/drive_c/windows/system32"
SH
# The stand-in server writes the registry when it is stopped, as Wine's does.
printf '#!/bin/sh\n[ "$1" = -k ] && [ -d "$WINEPREFIX/drive_c" ] && touch "$WINEPREFIX/system.reg"\nexit 0\n' >"$work/wineserver"
chmod +x "$work/wine" "$work/wineserver"
export VDSETUP_WINE_LOADER=$work/wine VDSETUP_WINE_SERVER=$work/wineserver VDSETUP_WINE_RETRY_PAUSE=0
export FAKE_WINE_KILLS=$work/kills

fail() { echo "FAILED: $*" >&2; exit 1; }

# Killed once: the second attempt makes the prefix.
echo 1 >"$work/kills"
export WINEPREFIX=$work/prefix-once
bash "$winerun" start 2>"$work/once.err" || fail "start after one kill: $(cat "$work/once.err")"
grep -q "attempt 1 of 3: making the Wine prefix failed (wineboot exit status 137" "$work/once.err" ||
  fail "the killed attempt was not reported: $(cat "$work/once.err")"
[ -d "$WINEPREFIX/drive_c/windows/system32" ] || fail "no prefix after the retry"
bash "$winerun" stop
# Started once, the prefix is used as it is.
echo 5 >"$work/kills"
bash "$winerun" start 2>"$work/again.err" || fail "a made prefix was made again: $(cat "$work/again.err")"

# Killed every time: start fails and says why.
echo 99 >"$work/kills"
export WINEPREFIX=$work/prefix-never
status=0
bash "$winerun" start 2>"$work/never.err" || status=$?
[ "$status" -eq 1 ] || fail "start that never succeeds exited $status"
grep -q "Wine could not be started after 3 attempts: making the Wine prefix failed" "$work/never.err" ||
  fail "no reason given: $(cat "$work/never.err")"
echo "winerun retries: ok"
