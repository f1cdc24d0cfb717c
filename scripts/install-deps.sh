#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the programs need; with --tests also
# what the tests, the benchmarks and the setup library's Windows build need (Wine with the i386
# architecture, the mingw-w64 tool chain, qemu-user, ...). Does nothing when all are there.
#   install-deps.sh [--tests]
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev
  libfltk1.3-dev fluid fonts-liberation2 fontconfig
  libcdio-dev libiso9660-dev xorriso
  libasound2-dev
  xvfb xauth x11-utils imagemagick
)
tests=0
case "${1:-}" in
  --tests) tests=1 ;;
  "") ;;
  *) echo "usage: install-deps.sh [--tests]" >&2; exit 2 ;;
esac
if [ "$tests" -eq 1 ]; then
  packages+=(
    libbenchmark-dev x11-apps xdotool
    cd-paranoia sox
    g++-mingw-w64-i686 wine wine32 qemu-user
    clang-format
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# wine32 needs the i386 architecture.
if [ "$tests" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
