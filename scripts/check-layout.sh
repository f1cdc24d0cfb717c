#!/usr/bin/env bash
# Checks the layout of the C and C++ sources that git tracks (or of the files named): each as
# clang-format lays it out with the repository's .clang-format, and no line longer than 120
# columns. Says which files are off and how to lay them out; exit status 1 when any is off.
#   check-layout.sh [FILE...]
set -euo pipefail
source "$(dirname "$0")/layout_files.sh"

status=0
report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) || status=$?
off=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [ "$status" -ne 0 ] && [ -z "$off" ]; then
  echo "clang-format failed:" >&2
  echo "$report" >&2
  exit 2
fi
# Lines longer than 120 columns in the files that are laid out (laying out the others may break
# theirs). Columns are characters: the bytes that continue a UTF-8 character are not counted.
long=$(awk -v off="$off" 'BEGIN { n = split(off, names, "\n"); for (i = 1; i <= n; ++i) skip[names[i]] = 1 }
                         FILENAME in skip { nextfile }
                         { n = length($0) - gsub(/[\200-\277]/, "&") }
                         n > 120 { print FILENAME ":" FNR ": " n " columns" }' "${files[@]}")

if [ -n "$off" ]; then
  echo "Not laid out as .clang-format says:"
  sed 's/^/  /' <<<"$off"
  echo "Lay them out with: clang-format -i FILE (the whole tree: bash scripts/layout.sh)"
fi
if [ -n "$long" ]; then
  [ -z "$off" ] || echo
  echo "Longer than 120 columns, which clang-format does not break (a long text or comment, or a table"
  echo "between '// clang-format off' and '// clang-format on'):"
  sed 's/^/  /' <<<"$long"
  echo "Break them by hand (a string literal into adjacent literals, which join into the same text)."
fi
[ -z "$off" ] && [ -z "$long" ] || exit 1
echo "Layout checked: ${#files[@]} files as .clang-format says, no line longer than 120 columns."
