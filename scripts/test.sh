#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every preset that runs here, and runs
# the Windows tests under Wine (x64 and x86 at once, each test in a prefix of its own) and the
# portable core natively under the sanitizers (AddressSanitizer with UBSan and LeakSanitizer, and
# ThreadSanitizer apart). Ends with one line: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test || exit 1

jobs=$(( $(nproc) > 4 ? $(nproc) : 4 ))
export TSLOG_WINE_SLOTS=$(( 2 * jobs ))
presets=(windows-x64 windows-x86 linux-native linux-tsan linux-fuzz)
start=$(date +%s)

mkdir -p build/logs
for p in "${presets[@]}"; do
  echo "building $p"
  if ! { cmake --preset "$p" && cmake --build --preset "$p" -j "$(nproc)"; } >"build/logs/build-$p.log" 2>&1; then
    tail -n 40 "build/logs/build-$p.log"
    echo "build of $p failed"
    exit 1
  fi
done

source scripts/wine-env.sh
tslog_wine_template
trap tslog_wine_stop_all EXIT

for p in "${presets[@]}"; do
  ctest --preset "$p" -j "$jobs" >"build/logs/$p.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!presets[@]}"; do
  wait "${pids[$i]}" || status=1
done

passed=0; failed=0
for p in "${presets[@]}"; do
  echo "=== $p"
  grep -E '^\s*[0-9]+/[0-9]+ Test' "build/logs/$p.log" | grep -vE 'Passed' || true
  sed -n '/tests passed/,$p' "build/logs/$p.log"
  if grep -q 'tests passed' "build/logs/$p.log"; then
    line=$(grep 'tests passed' "build/logs/$p.log")
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad)); failed=$((failed + bad))
  else
    cat "build/logs/$p.log"; status=1; failed=$((failed + 1))
  fi
done
echo "suite time: $(( $(date +%s) - start )) s"
echo "$passed passed, $failed failed"
exit $status
