#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Windows drive manager on the default machine
# ($VANDREL_MACHINE, else ~/.local/share/vandrel/machine; made on first use).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -n "${DISPLAY:-}" ]; then
  exec build/default/winmanager/vandwin "$@"
else
  echo "No display: VANDWIN runs on a virtual X display (Xvfb) instead."
  exec xvfb-run -a build/default/winmanager/vandwin "$@"
fi
