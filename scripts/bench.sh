#!/usr/bin/env bash
# bench.sh [REPORT]: runs every benchmark of the project in one go and writes one report,
# docs/benchmarks.md (or REPORT) with its pictures in docs/benchmarks/: each program prints its own
# Markdown sections, every figure beside its baseline from the same run, and the report script
# (bench/report/) puts a summary on top, draws a chart per table and the plots the programs ask for.
# The figures block that CHANGELOG.md quotes (between <!-- bench:KEY --> markers) is rewritten from
# the same run. Windows benchmarks run under Wine (x64), the logging call's and the entry memory's
# also as 32-bit programs under the 32-bit loader (x86), each its own section; the portable core's
# also natively.
# Each program's raw output stays in build/bench-data/; to redraw the report from it without
# measuring again: python3 bench/report/make_report.py build/bench-data docs/benchmarks.md CHANGELOG.md
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for p in windows-x64 windows-x86 linux-bench; do
  echo "building $p" >&2
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" >/dev/null
done
source scripts/wine-env.sh
trap tslog_wine_stop_all EXIT

report=${1:-docs/benchmarks.md}
export TSLOG_BENCH_DATA=build/bench-data  # relative: the same folder for Wine and for Linux
rm -rf "$TSLOG_BENCH_DATA" && mkdir -p "$TSLOG_BENCH_DATA"

# The report's order; any other benchmark follows, so a new one is never left out.
order=(logging_bench format_bench queue_bench delivery_bench config_get_bench request_roundtrip_bench entry_memory_bench)
ordered() {
  local dir=$1 ext=$2 name
  for name in "${order[@]}"; do [ -e "$dir/$name$ext" ] && echo "$dir/$name$ext"; done
  for exe in "$dir"/*_bench"$ext"; do
    [ -e "$exe" ] || continue
    name=$(basename "$exe" "$ext")
    [[ " ${order[*]} " == *" $name "* ]] || echo "$exe"
  done
}
run() {  # a benchmark that fails is reported as such; the others still run
  local rc=0
  "$@" 2>&1 | tr -d '\r' || rc=$?
  [ "$rc" -eq 0 ] || printf '\n**This benchmark failed (exit code %s).**\n' "$rc"
}
n=0
bench() {  # bench PLATFORM COMMAND...: one program's section of the report, in its own file
  local platform=$1 name start
  shift
  name=$(basename "${@: -1}" .exe)
  n=$((n + 1))
  start=$SECONDS
  echo "running $name ($platform)..." >&2
  { echo "## $name ($platform)"; echo; run "$@"; echo; } >"$(printf '%s/%02d-%s.md' "$TSLOG_BENCH_DATA" "$n" "$name")"
  echo "  done in $((SECONDS - start)) s" >&2
}

{
  echo "Written by \`bash scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, $(free -g | awk '/^Mem/{print $2}') GiB;"
  echo "$(wine --version 2>/dev/null || echo wine), $("$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' build/windows-x64/CMakeFiles/*/CMakeCXXCompiler.cmake)" --version | head -1)."
} >"$TSLOG_BENCH_DATA/machine.md"
for exe in $(ordered build/windows-x64/bin .exe); do bench "Windows x64 under Wine" scripts/wine-run 64 "$exe"; done
for name in logging_bench entry_memory_bench; do
  bench "Windows x86 under Wine" scripts/wine-run 32 "build/windows-x86/bin/$name.exe"
done
for exe in $(ordered build/linux-bench/bin ""); do bench "native Linux x64" "$exe"; done

python3 bench/report/make_report.py "$TSLOG_BENCH_DATA" "$report" CHANGELOG.md
echo "benchmarks done in $((SECONDS / 60)) min $((SECONDS % 60)) s, its installs and builds included; the report: $report" >&2
