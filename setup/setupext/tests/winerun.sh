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
set -euo pipefail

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
    mkdir -p "$WINEPREFIX"
    # A server left over from an interrupted run goes first.
    stop_server
    # Persistent until stopped; returns once the server listens.
    timeout 60 "${server[@]}" -p
    if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
      timeout 240 "${wine[@]}" wineboot -i >"$WINEPREFIX.boot.log" 2>&1
    fi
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
