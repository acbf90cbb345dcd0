#!/usr/bin/env bash
# readme-by-hand.sh x64|x86 DIR PROGRAM_DIR: runs the README's by-hand steps as written (DIR's
# stand-in, then PROGRAM_DIR's quickstart.exe and quickstart_cpp.exe beside it, then the stand-in
# stopped), for the given architecture as the README's comments say, in a Wine prefix of its own.
# DIR is the package (or a build tree: its bin/ holds the stand-in). Checks that the host got its
# replies and the stand-in every record; prints the whole output.
set -uo pipefail
arch=$1
dir=$(cd "$2" && pwd)
programs=$(cd "$3" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wine-env.sh"
prefix=$(tslog_wine_prefix "by-hand-$arch-$(md5sum <<<"$programs" | cut -c1-8)")
work=$(mktemp -d)
trap 'WINEPREFIX=$prefix "$TSLOG_WINESERVER" -k >/dev/null 2>&1; rm -rf "$work"' EXIT

"$root/scripts/readme-block.sh" by-hand >"$work/steps.sh" || exit 1
# The steps run in the folder of the reader's CMake build, in a prefix of the reader's; here on
# PROGRAM_DIR's programs, in a prefix made ready beforehand (so that they meet no other test's
# service) and, for x86, as the comments say.
sed -i -e "s|\$HOME/.wine-tessaralog|$prefix|" -e "s| build/quickstart| $programs/quickstart|" "$work/steps.sh"
if [ "$arch" = x86 ]; then
  sed -i -e 's|/usr/lib/wine/wine64|/usr/lib/wine/wine|' "$work/steps.sh"
fi
grep -q "$prefix" "$work/steps.sh" && [ "$(grep -c "$programs/quickstart" "$work/steps.sh")" -eq 2 ] ||
  { echo "the steps changed shape"; cat "$work/steps.sh"; exit 1; }

# Output through a file: the prefix's system processes inherit it and outlive the steps.
(cd "$work" && DIR=$dir timeout 120 bash -e steps.sh) >"$work/out.log" 2>&1 </dev/null
rc=$?
tr -d '\r' <"$work/out.log" | tee "$work/clean.log"
[ $rc -eq 0 ] || { echo "the steps failed ($rc)"; exit 1; }
for expected in "listening on" "log level: 2 (TSLOG_RESULT_OK)" "set log level 3: TSLOG_RESULT_OK" \
                'log directory: C:\ProgramData\Tessara\Logs (TSLOG_RESULT_OK)' "[app] quickstart started" \
                "[app] a block of 4 bytes" "[app] quickstart++ started" "C++ log level: 3 (TSLOG_RESULT_OK)" \
                'C++ log directory: C:\ProgramData\Tessara\Logs (TSLOG_RESULT_OK)' "stopped: 4 records, 7 requests, 0 bad inputs"; do
  grep -qF -- "$expected" "$work/clean.log" || { echo "missing: $expected"; exit 1; }
done
[ ! -e "$work/standin.ready" ] || { echo "the ready file was left behind"; exit 1; }
echo "by-hand steps ($arch): ok"
