#!/usr/bin/env bash
# Lays out the C and C++ sources that git tracks (or the files named) with clang-format and the
# repository's .clang-format, in place, then checks them (scripts/check-layout.sh), which lists
# the lines longer than 120 columns that are left to break by hand.
#   layout.sh [FILE...]
set -euo pipefail
source "$(dirname "$0")/layout_files.sh"

clang-format -i "${files[@]}"
exec bash "$(dirname "$0")/check-layout.sh" "${files[@]}"
