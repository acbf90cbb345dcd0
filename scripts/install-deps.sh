#!/usr/bin/env bash
# install-deps.sh [demo|test]: installs what the demo and the README's consumer blocks need (the
# cross build: clang 16 and lld with mingw-w64's compilers, headers, runtime and binutils for both
# architectures, LLVM's import library tool; CMake, Ninja, pkg-config, Wine), or for the tests
# (the default) that and GoogleTest's source, the native compilers, clang's fuzzing runtime,
# valgrind, the benchmark peers and Wine's Windows SDK headers (for the program built in
# Microsoft's ABI). A no-op when all is there. Not root and no sudo: says what is missing and the
# one command to run as root, and exits 1. apt's lines go to build/logs/install-deps.log.
set -euo pipefail

demo=(cmake ninja-build pkgconf
      clang-16 lld-16 llvm
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
      wine wine64 wine32:i386 libwine:i386)
tests=(googletest g++ clang libclang-rt-14-dev valgrind python3 libspdlog-dev libfmt-dev libwine-dev)
case "${1:-test}" in
  demo) pkgs=("${demo[@]}") ;;
  test) pkgs=("${demo[@]}" "${tests[@]}") ;;
  *) echo "usage: $0 [demo|test]" >&2; exit 2 ;;
esac

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in "${pkgs[@]}"; do have "$p" || need+=("$p"); done
[ ${#need[@]} -eq 0 ] && exit 0

steps=()
dpkg --print-foreign-architectures | grep -qx i386 || steps+=("dpkg --add-architecture i386")
steps+=("apt-get update" "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${need[*]}")
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    command=$(printf '%s && ' "${steps[@]}"); command=${command% && }
    echo "missing: ${need[*]}" >&2
    echo "Installing them needs root, and there is no sudo here. As root, run:" >&2
    echo "  $command" >&2
    echo "then run this again." >&2
    exit 1
  fi
  SUDO=(sudo)
fi

# apt's own lines (and debconf's notes) go to a log, shown only if the install fails.
log="$(cd "$(dirname "$0")/.." && pwd)/build/logs/install-deps.log"
mkdir -p "$(dirname "$log")"
echo "installing ${#need[@]} packages with apt-get (log: $log): ${need[*]}"
started=$(date +%s)
: >"$log"
export DEBIAN_FRONTEND=noninteractive
if ! { if [[ ${steps[0]} == dpkg* ]]; then "${SUDO[@]}" dpkg --add-architecture i386; fi &&
       "${SUDO[@]}" apt-get update -q &&
       "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"; } >>"$log" 2>&1; then
  tail -n 20 "$log"
  echo "the install failed (the whole log: $log)" >&2
  exit 1
fi
echo "installed in $(( $(date +%s) - started )) s"
