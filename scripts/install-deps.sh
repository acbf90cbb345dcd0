#!/usr/bin/env bash
# install-deps.sh [demo|test]: installs what the demo needs (the cross build: clang 16 and lld with
# mingw-w64's headers, runtime and binutils for both architectures, LLVM's import library tool;
# CMake, Ninja, Wine), or for the tests (the default) that and GoogleTest's source, the native
# compilers, clang's fuzzing runtime, valgrind, pkg-config, the benchmark peers and Wine's
# Windows SDK headers (for the program built in Microsoft's ABI). A no-op when all is there.
set -euo pipefail

demo=(cmake ninja-build
      clang-16 lld-16 llvm
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
      wine wine64 wine32:i386 libwine:i386)
tests=(googletest g++ clang libclang-rt-14-dev valgrind python3 pkgconf libspdlog-dev libfmt-dev libwine-dev)
case "${1:-test}" in
  demo) pkgs=("${demo[@]}") ;;
  test) pkgs=("${demo[@]}" "${tests[@]}") ;;
  *) echo "usage: $0 [demo|test]" >&2; exit 2 ;;
esac

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in "${pkgs[@]}"; do have "$p" || need+=("$p"); done
[ ${#need[@]} -eq 0 ] && exit 0
echo "installing ${need[*]} (apt-get, a few minutes on a fresh machine)"

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
