#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Windows drive manager on the default machine
# ($VANDREL_MACHINE, else ~/.local/share/vandrel/machine; made on first use).
set -euo pipefail
caller=$PWD
# A relative VANDREL_MACHINE names a folder from where start.sh was called, as it does for the
# programs run from there.
if [ -n "${VANDREL_MACHINE:-}" ] && [ "${VANDREL_MACHINE:0:1}" != / ]; then
  export VANDREL_MACHINE=$caller/$VANDREL_MACHINE
fi
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
# VANDWIN and the programs it can start (VANDCAP from its Capture button, VANDREL when Windows
# ends for it, the group creator, another VANDWIN), and the machine's front panel; no tests.
cmake --build --preset default --target vandwin vandcap vandrel mkgrpvd vandpc
if [ -n "${DISPLAY:-}" ]; then
  exec build/default/winmanager/vandwin "$@"
fi
if [ -n "${VANDREL_MACHINE:-}" ]; then
  machine=$(realpath -m -- "$VANDREL_MACHINE")
elif [ -n "${XDG_DATA_HOME:-}" ] && [ "${XDG_DATA_HOME:0:1}" = / ]; then
  machine=$XDG_DATA_HOME/vandrel/machine
else
  machine=$HOME/.local/share/vandrel/machine
fi
# A second VANDWIN only brings the first one's window to the front, on the display it runs on.
if running=$(bash scripts/vandwin_running.sh "$machine"); then
  pid=${running%%$'\n'*}
  echo "VANDWIN is already running on the machine $machine (process $pid); no second one is started."
  echo "End it with: kill $pid"
  exit 0
fi
# The screenshot goes to the folder start.sh was called from, as does a relative VANDREL_SCREENSHOT.
shot=${VANDREL_SCREENSHOT:-vandwin-screen.png}
[ "${shot:0:1}" = / ] || shot=$caller/$shot
echo "No display (DISPLAY is not set): VANDWIN runs on a hidden virtual X display (Xvfb) with no"
echo "window manager, so its window has no frame and cannot be seen or moved from here."
exec xvfb-run -a -s "-screen 0 1024x768x24" \
  bash scripts/hidden_display.sh "$shot" "Vandrel Manager" build/default/winmanager/vandwin "$@"
