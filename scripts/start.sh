#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Windows drive manager on the default machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/default/winmanager/vandwin ]; then
  exec build/default/winmanager/vandwin "$@"
elif [ -x build/default/platform/machine/vandpc ]; then
  echo "vandwin is not built yet; showing the machine's front panel instead."
  exec build/default/platform/machine/vandpc drives
else
  echo "Nothing to start yet: neither vandwin nor the machine's front panel is built."
fi
