#!/usr/bin/env bash
# Runs 32-bit Windows programs under Wine for the vdsetup tests, headless, in
# the prefix named by WINEPREFIX.
#
#   winerun.sh start            create the prefix when missing, start its server
#   winerun.sh run PROGRAM ...  run a Windows program (stdout passes through)
#   winerun.sh stop             end every program of the prefix and its server
#
# Where the kernel cannot start 32-bit programs itself, Wine's 32-bit loader
# and server run under qemu-i386 user emulation with the preload named by
# VDSETUP_WINE_SHIM (built from qemu_wine_shim.c). Exit code 77: Wine cannot
# run 32-bit programs on this machine.
#
# Wine's start-up under emulation can crash when the machine is heavily loaded:
# start tries up to VDSETUP_WINE_ATTEMPTS times (3), a crashed prefix creation
# begins afresh, and each failed attempt is reported on standard error. When
# no attempt succeeds, start exits 1 after saying why.
set -euo pipefail
# Whatever stops this script says where and why.
trap 'echo "winerun: line $LINENO failed with exit status $?" >&2' ERR

: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installers, no desktop menu entries, no device services.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedevice.exe=d;plugplay.exe=d"
unset DISPLAY WAYLAND_DISPLAY

loader32=${VDSETUP_WINE_LOADER:-/usr/lib/wine/wine}
server32=${VDSETUP_WINE_SERVER:-/usr/lib/wine/wineserver32}
emulator=${WINE_QEMU:-$(command -v qemu-i386 || true)}

if "$loader32" --version >/dev/null 2>&1; then
  wine=("$loader32")
  server=("$server32")
elif [ -n "$emulator" ] && [ -x "$emulator" ] && [ -f "${VDSETUP_WINE_SHIM:-}" ] &&
     "$emulator" -L / "$loader32" --version >/dev/null 2>&1; then
  export WINE_QEMU=$emulator WINELOADERNOEXEC=1
  wine=("$emulator" -E "LD_PRELOAD=$VDSETUP_WINE_SHIM" -L / "$loader32")
  server=("$emulator" -L / "$server32")
else
  echo "winerun: Wine cannot run 32-bit programs here" >&2
  exit 77
fi

stop_server() {
  timeout 60 "${server[@]}" -k >/dev/null 2>&1 || true
  timeout 60 "${server[@]}" -w >/dev/null 2>&1 || true
}

case "${1:-}" in
  start)
    attempts=${VDSETUP_WINE_ATTEMPTS:-3}
    why=""
    for ((attempt = 1; attempt <= attempts; attempt++)); do
      mkdir -p "$WINEPREFIX"
      # A server left over from an interrupted run (or a failed attempt) goes first.
      stop_server
      # Persistent until stopped; returns once the server listens.
      status=0
      timeout 60 "${server[@]}" -p || status=$?
      if [ "$status" -ne 0 ]; then
        why="the Wine server did not start (exit status $status)"
      elif [ -f "$WINEPREFIX/system.reg" ] && [ -d "$WINEPREFIX/drive_c/windows/system32" ] &&
           [ -f "$WINEPREFIX/.winerun-ready" ]; then
        exit 0
      else
        timeout 240 "${wine[@]}" wineboot -i >"$WINEPREFIX.boot.log" 2>&1 || status=$?
        # The server writes the registry files when it stops; the mark says that the
        # prefix was made whole.
        if [ "$status" -eq 0 ]; then
          touch "$WINEPREFIX/.winerun-ready"
          exit 0
        fi
        why="making the Wine prefix failed (wineboot exit status $status; see $WINEPREFIX.boot.log)"
        # Half made: the next attempt makes it afresh.
        stop_server
        rm -rf -- "$WINEPREFIX"
      fi
      echo "winerun: attempt $attempt of $attempts: $why" >&2
      [ "$attempt" -lt "$attempts" ] && sleep "${VDSETUP_WINE_RETRY_PAUSE:-2}"
    done
    echo "winerun: Wine could not be started after $attempts attempts: $why" >&2
    exit 1
    ;;
  run)
    shift
    exec timeout 120 "${wine[@]}" "$@"
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: winerun.sh start|run PROGRAM [ARGS...]|stop" >&2
    exit 2
    ;;
esac
