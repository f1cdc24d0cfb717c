#!/bin/sh
# mkgrpvd stopped by SIGKILL at random moments of its run, many times over: right after each kill
# the Windows directory holds WIN.INI with the old or the new settings, or (killed between the
# delete of WIN.INI and the rename of its copy) no WIN.INI and a complete WIN$TEMP.INI; once
# Windows starts again (mkgrpvd run to its end) WIN.INI holds the new settings.
set -eu
MKGRPVD=$1
RUNS=${2:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VANDREL_MACHINE="$work/machine" VANDREL_HEADLESS=1

timeout 60 "$MKGRPVD" > /dev/null
win="$work/machine/C/WINDOWS"
cr=$(printf '\r')
old_line='load=nwpopup.exe C:\\VANDREL\\MKGRPVD.EXE'
new_line="load=nwpopup.exe$cr"

now_us() { echo $(($(date +%s%N) / 1000)); }

# How long a whole run takes, to spread the kills over it.
sed -i "s/^load=.*/$old_line$cr/" "$win/WIN.INI"
start=$(now_us)
timeout 60 "$MKGRPVD" > /dev/null
span=$(($(now_us) - start))
grep -q "^$new_line\$" "$win/WIN.INI"

gaps=0
i=0
while [ "$i" -lt "$RUNS" ]; do
  i=$((i + 1))
  sed -i "s/^load=.*/$old_line$cr/" "$win/WIN.INI"
  rm -f "$win/WIN\$TEMP.INI"
  # Odd runs: a random moment of the whole run. Even runs: a random moment of the rewrite itself,
  # counted in spins of a busy loop from the moment WIN$TEMP.INI appears.
  delay=$(awk -v seed="$i$$" -v span="$span" 'BEGIN { srand(seed); printf "%.6f", rand() * span / 1000000 }')
  spins=$(awk -v seed="$i$$" 'BEGIN { srand(seed); printf "%d", rand() * 400 }')
  "$MKGRPVD" > /dev/null 2>&1 &
  pid=$!
  if [ $((i % 2)) -eq 1 ]; then
    sleep "$delay"
  else
    deadline=$(($(now_us) + 20000000))
    while [ ! -e "$win/WIN\$TEMP.INI" ] && kill -0 "$pid" 2> /dev/null; do
      [ "$(now_us)" -lt "$deadline" ] || break
    done
    n=0
    while [ "$n" -lt "$spins" ]; do n=$((n + 1)); done
  fi
  kill -KILL "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true

  if [ -f "$win/WIN.INI" ]; then
    if ! grep -q "^$new_line\$" "$win/WIN.INI" && ! grep -q 'MKGRPVD' "$win/WIN.INI"; then
      echo "run $i: WIN.INI holds neither the old nor the new settings" >&2
      exit 1
    fi
  else
    gaps=$((gaps + 1))
    grep -q "^$new_line\$" "$win/WIN\$TEMP.INI" || { echo "run $i: no WIN.INI and no complete copy" >&2; exit 1; }
  fi

  timeout 60 "$MKGRPVD" > /dev/null
  grep -q "^$new_line\$" "$win/WIN.INI" || { echo "run $i: WIN.INI lost after Windows started again" >&2; exit 1; }
  test ! -e "$win/WIN\$TEMP.INI"
done
echo "ok ($RUNS kills, $gaps between the delete and the rename)"
