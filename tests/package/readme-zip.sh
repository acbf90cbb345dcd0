#!/usr/bin/env bash
# readme-zip.sh x64|x86 BUILD_DIR WORK: the README's quick start as a new user follows it, on the
# ZIP that cpack makes of BUILD_DIR. In a folder holding the README's quickstart.c, quickstart.cpp
# and CMakeLists.txt, one shell runs the package block (unpack, DIR, TOOLCHAIN), then the CMake
# build or the pkg-config build, then the by-hand steps on what it built. The README's /path/to/
# placeholders become the ZIP's folder and this project's; for x86 the lines change as their
# comments say.
set -uo pipefail
arch=$1
build=$(cd "$2" && pwd)
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
block() { "$root/scripts/readme-block.sh" "$1"; }

rm -rf "$work" && mkdir -p "$work/zip"
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/zip" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "cpack failed"; exit 1; }
ls "$work"/zip/*.zip

status=0
for way in cmake-build pkg-config; do
  folder=$work/$way
  mkdir -p "$folder"
  for file in quickstart.c quickstart.cpp CMakeLists.txt; do
    block "$file" >"$folder/$file" || exit 1
  done
  programs=build
  [ $way = pkg-config ] && programs=.
  { block package && block $way &&
    echo "bash '$root/scripts/readme-by-hand.sh' $arch \"\$DIR\" $programs"; } >"$work/$way.sh" || exit 1
  sed -i -e "s|/path/to/TessaraLog-|$work/zip/TessaraLog-|" -e "s|/path/to/TessaraLogLibrary/|$root/|" "$work/$way.sh"
  if [ "$arch" = x86 ]; then
    sed -i -e 's|-win64|-win32|g' -e 's|toolchain-mingw-x86_64|toolchain-mingw-i686|' \
           -e 's|x86_64-w64-mingw32-|i686-w64-mingw32-|g' "$work/$way.sh"
  fi
  ! grep -n '/path/to' "$work/$way.sh" || { echo "a placeholder the test does not know"; exit 1; }
  echo "=== the README's package and $way steps, then the by-hand steps, on the ZIP ($arch)"
  if ! (cd "$folder" && bash -e "$work/$way.sh") 2>&1; then
    echo "the $way steps failed on the ZIP"; status=1
  fi
done
exit $status
