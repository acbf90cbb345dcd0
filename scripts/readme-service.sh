#!/usr/bin/env bash
# readme-service.sh x64|x86 BIN_DIR: runs the README's steps with the stand-in as the prefix's
# service (install, start, the demo host, stop, remove, between wineserver -p and -k) as written,
# on BIN_DIR's programs and for the given architecture as the README's comments say, in a new Wine
# prefix, twice. Checks that each command said what it did, that the service started, received
# every record of the host in each run and answered its settings, that Wine's notes of the new
# prefix stay out of the output, and that no process of the prefix is left; prints the whole output.
set -uo pipefail
arch=$1
bin=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wine-env.sh"
# A new prefix every run: a registration that a killed run left, or one still marked for deletion,
# would otherwise meet this one.
name=readme-service-$arch-$(md5sum <<<"$bin" | cut -c1-8)
WINEPREFIX=$TSLOG_WINE_ROOT/$name "$TSLOG_WINESERVER" -k >/dev/null 2>&1
rm -rf "${TSLOG_WINE_ROOT:?}/$name"
prefix=$(tslog_wine_prefix "$name")
work=$(mktemp -d)
trap 'WINEPREFIX=$prefix "$TSLOG_WINESERVER" -k >/dev/null 2>&1; rm -rf "$work"' EXIT

"$root/scripts/readme-block.sh" service >"$work/steps.sh" || exit 1
# The steps start in the project folder with the default build, in a prefix of the reader's; here
# on BIN_DIR in the prefix made above and, for x86, as the comments say.
sed -i -e "s|\$HOME/.wine-tessaralog-service|$prefix|" -e "s|build/windows-x64/bin|$bin|" "$work/steps.sh"
if [ "$arch" = x86 ]; then
  sed -i -e 's|/usr/lib/wine/wine64|/usr/lib/wine/wine|' "$work/steps.sh"
fi
grep -q "$prefix" "$work/steps.sh" && grep -q "$bin" "$work/steps.sh" || { echo "the steps changed shape"; cat "$work/steps.sh"; exit 1; }

# Twice in the one prefix: the second run finds the prefix made and the file of the first run.
# Output through a file: the prefix's system processes inherit it.
for run in 1 2; do
  (cd "$work" && timeout 120 bash -e steps.sh) >"$work/out.log" 2>&1 </dev/null
  rc=$?
  echo "--- run $run"
  tr -d '\r' <"$work/out.log" | tee "$work/clean.log"
  [ $rc -eq 0 ] || { echo "the steps failed ($rc)"; exit 1; }
  for expected in "installed: " "running as process" "[host] summary: 104 records sent, 3 settings read back" \
                  "stopped" "removed" "104 $prefix/drive_c/records.jsonl"; do
    grep -qF -- "$expected" "$work/clean.log" || { echo "missing: $expected"; exit 1; }
  done
  # Each line is what a command said: Wine's own notes of a new prefix are not among them.
  if grep -F "wine: " "$work/clean.log"; then echo "Wine's notes reached the reader"; exit 1; fi
  # wineserver -k ended the prefix's server: asking it again finds none.
  if WINEPREFIX=$prefix "$TSLOG_WINESERVER" -k >/dev/null 2>&1; then
    echo "the prefix's wineserver still ran after the steps"; exit 1
  fi
done
echo "service steps ($arch): ok"
