#!/bin/sh
# mkgrpvd as a program on a fresh machine, twice: the group is made once with its three items,
# and the second run takes the program's own LOAD= entry out of WIN.INI. Headless, the question
# is answered No.
set -eu
MKGRPVD=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VANDREL_MACHINE="$work/machine" VANDREL_HEADLESS=1

timeout 60 "$MKGRPVD" > "$work/out1"
win="$work/machine/C/WINDOWS"
test -f "$win/VANDREL.GRP"
sed -i 's/^load=.*/load=nwpopup.exe C:\\VANDREL\\MKGRPVD.EXE/' "$win/WIN.INI"
grep -q 'MKGRPVD' "$win/WIN.INI"

timeout 60 "$MKGRPVD" > "$work/out2"
grep -q 'Add Vandrel Manager to your Windows startup group?' "$work/out2"
grep -q "^load=nwpopup.exe$(printf '\r')\$" "$win/WIN.INI"
if grep -q 'MKGRPVD' "$win/WIN.INI"; then exit 1; fi
test ! -e "$win/WIN\$TEMP.INI"
test "$(grep -c '^Item=' "$win/VANDREL.GRP")" -eq 3
test ! -e "$win/STARTUP.GRP"
echo ok
