#!/usr/bin/env bash
# scripts/check-layout.sh on small trees of its own: a tree laid out passes, a file laid out
# otherwise or with a line over 120 columns fails and is named, a file named that is not there
# fails with its name, and a tree whose sources git cannot list fails instead of passing over
# no files.
#   layout_check_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
command -v clang-format >/dev/null && clang-format --version | grep -q 'version 14\.' || exit 77

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_CEILING_DIRECTORIES=$work  # the trees here are never part of a checkout around them
failures=0
fail() {
  echo "FAILED: $1" >&2
  failures=$((failures + 1))
}

# A copy of the scripts and the layout rules with one source, in a folder of its own.
tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts" "$work/tree/src"
  cp "$source_dir/.clang-format" "$work/tree/"
  cp "$source_dir/scripts/check-layout.sh" "$source_dir/scripts/layout_files.sh" "$work/tree/scripts/"
  printf '%s\n' "$@" >"$work/tree/src/a.cpp"
}
check() {
  output=$(cd "$work/tree" && bash scripts/check-layout.sh "$@" </dev/null 2>&1)
  status=$?
}
as_git() { (cd "$work/tree" && git init -q && git add -A) || fail "git init"; }

tree 'int f() { return 1; }'
as_git
check
[ "$status" -eq 0 ] || fail "a laid-out tree: status $status: $output"

tree 'int f()' '{' '  return 1;' '}'
as_git
check
[ "$status" -eq 1 ] && grep -q 'src/a.cpp' <<<"$output" || fail "a brace on its own line: status $status: $output"
check src/a.cpp src/gone.cpp
[ "$status" -eq 2 ] && grep -q 'src/gone.cpp: no file to read' <<<"$output" ||
  fail "a file named that is not there: status $status: $output"

tree "// $(printf 'x%.0s' {1..130})" 'int f() { return 1; }'
as_git
check
[ "$status" -eq 1 ] && grep -q 'src/a.cpp:1: 133 columns' <<<"$output" ||
  fail "a comment over 120 columns: status $status: $output"

tree 'int f()' '{' '  return 1;' '}'
check
[ "$status" -eq 2 ] && grep -q 'cannot list' <<<"$output" || fail "a tree outside git: status $status: $output"

[ "$failures" -eq 0 ] || exit 1
echo "layout check: all cases pass"
