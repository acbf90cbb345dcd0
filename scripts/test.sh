#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every preset that runs here, and runs
# the Windows tests under Wine (x64 and x86 at once, each test in a prefix of its own) and the
# portable core natively under the sanitizers (AddressSanitizer with UBSan and LeakSanitizer, and
# ThreadSanitizer apart). Prints each failed test's own output, then the disk the run keeps, and
# ends with one line: "N passed, N failed".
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
if [ ! -f "$TSLOG_WINE_ROOT/template/.booted" ]; then
  echo "booting the Wine prefix that the others are made from (once)"
  booting=$(date +%s)
  tslog_wine_template
  echo "booted in $(( $(date +%s) - booting )) s"
fi
trap tslog_wine_stop_all EXIT

echo "running the tests of ${#presets[@]} presets at once (logs in build/logs/)"
for p in "${presets[@]}"; do
  ctest --preset "$p" -j "$jobs" >"build/logs/$p.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!presets[@]}"; do
  wait "${pids[$i]}" || status=1
done

prefixes=$(find .wine -mindepth 2 -maxdepth 2 -name .booted | wc -l)
echo "stopping the Wine servers of $prefixes prefixes, all at once"
tslog_wine_stop_all
tslog_wine_check_template || status=1

# The own output of each test that ctest's log of preset $1 reports failed, from ctest's full log
# of the run (the last lines of a long one).
failed_output() {
  local full=build/$1/Testing/Temporary/LastTest.log names
  names=$(grep -E '^\s*[0-9]+/[0-9]+ Test +#[0-9]+: ' "build/logs/$1.log" | grep -vE ' Passed ' |
          sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .*/\1/' | tr '\n' ' ')
  [ -n "$names" ] && [ -f "$full" ] || return 0
  tr -d '\r' <"$full" | awk -v names=" $names" -v file="$full" -v keep=150 '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0; inside = 0; next }
    $0 == "Output:" { getline; inside = 1; next }
    inside && $0 == "<end of output>" {
      inside = 0
      if (index(names, " " name " ") == 0) next
      from = n > keep ? n - keep : 0
      printf "--- output of %s", name
      if (from > 0) printf " (the last %d of %d lines; all in %s)", keep, n, file
      print ":"
      for (i = from; i < n; i++) print lines[i]
      print "--- end of " name
      next
    }
    inside { lines[n++] = $0 }'
}

passed=0; failed=0
for p in "${presets[@]}"; do
  echo "=== $p"
  grep -E '^\s*[0-9]+/[0-9]+ Test' "build/logs/$p.log" | grep -vE 'Passed' || true
  failed_output "$p"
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
echo "kept on disk: $(du -sh .wine | cut -f1) of Wine prefixes in .wine/, $(du -sh build | cut -f1) of builds in build/;" \
     "\`rm -rf .wine build\` frees them (the next run makes them again)"
echo "$passed passed, $failed failed"
exit $status
