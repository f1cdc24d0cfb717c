#!/usr/bin/env bash
# Prints the process ids of the VANDWINs that run on the machine in MACHINE_FOLDER, one a line, as
# the machine's Windows session lists them; exit status 0 when there is one, else 1.
#   vandwin_running.sh MACHINE_FOLDER
set -uo pipefail
session="$1/state/windows"
[ -r "$session/registry" ] || exit 1
found=1
while read -r kind pid token _ module _; do
  [ "$kind" = instance ] && [ "${module^^}" = "=VANDWIN" ] || continue
  # A running program holds the lock on its own lock file; one that ended stays listed until
  # the next program tidies the session up.
  lock="$session/proc-$pid-$token.lock"
  [ -e "$lock" ] && ! flock -n "$lock" true 2>/dev/null || continue
  echo "$pid"
  found=0
done < "$session/registry"
exit $found
