# Sourced by check-layout.sh and layout.sh: makes sure clang-format 14 (Debian 12's, which laid the
# tree out; another major version lays some lines out differently) is there, and sets `files` to
# the files named on the command line, else to every C and C++ source and header that git tracks
# (and then works from the repository's root).
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is not installed: bash scripts/install-deps.sh --tests installs it" >&2
  exit 2
fi
if ! clang-format --version | grep -q 'version 14\.'; then
  echo "clang-format 14 lays this tree out; found: $(clang-format --version)" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  files=("$@")
  for file in "${files[@]}"; do
    if [ ! -f "$file" ] || [ ! -r "$file" ]; then
      echo "$file: no file to read" >&2
      exit 2
    fi
  done
else
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  # Without the list (no git, or a copy of the tree outside a checkout) there is nothing to say
  # about the layout: that is a failure, never a pass over no files.
  if ! listing=$(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' 2>&1); then
    echo "cannot list the sources that git tracks here (name the files instead): $listing" >&2
    exit 2
  fi
  if [ -z "$listing" ]; then
    echo "git tracks no C or C++ sources in $(pwd)" >&2
    exit 2
  fi
  mapfile -t files <<<"$listing"
fi
