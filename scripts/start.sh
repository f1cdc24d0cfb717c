#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Windows drive manager on the default machine
# ($VANDREL_MACHINE, else ~/.local/share/vandrel/machine; made on first use).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
# VANDWIN and the programs it can start (VANDCAP from its Capture button, VANDREL when Windows
# ends for it, the group creator, another VANDWIN), and the machine's front panel; no tests.
cmake --build --preset default --target vandwin vandcap vandrel mkgrpvd vandpc
if [ -n "${DISPLAY:-}" ]; then
  exec build/default/winmanager/vandwin "$@"
else
  shot="${VANDREL_SCREENSHOT:-$PWD/vandwin-screen.png}"
  echo "No display (DISPLAY is not set): VANDWIN runs on a hidden virtual X display (Xvfb) with no"
  echo "window manager, so its window has no frame and cannot be seen or moved from here."
  exec xvfb-run -a -s "-screen 0 1024x768x24" \
    bash scripts/hidden_display.sh "$shot" "Vandrel Manager" build/default/winmanager/vandwin "$@"
fi
