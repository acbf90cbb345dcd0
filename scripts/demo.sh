#!/usr/bin/env bash
# The main job: installs what is missing, builds both architectures and shows the library's
# exports and version through a host program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for p in windows-x64 windows-x86; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" >/dev/null
done
source scripts/wine-env.sh
prefix=$(tslog_wine_prefix demo)
for bits in 64 32; do
  p=windows-x64; [ $bits = 32 ] && p=windows-x86
  echo "== $p"
  WINEPREFIX=$prefix "$([ $bits = 32 ] && echo "$TSLOG_WINE32" || echo "$TSLOG_WINE64")" \
    "build/$p/bin/exports_host.exe" TessaraLogLibrary.dll </dev/null
done
WINEPREFIX=$prefix "$TSLOG_WINESERVER" -k || true
