#!/usr/bin/env bash
# Runs every benchmark of the project in one go and writes one report, docs/benchmarks.md: each
# program prints its own Markdown section, every figure beside its baseline from the same run.
# Windows benchmarks run under Wine (x64); the portable core's also natively, without sanitizers.
# With gnuplot (Debian's gnuplot-nox, installed here when missing) the report also gets a plot of
# the logging call's latency distribution, docs/benchmarks-logging-latency.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if ! command -v gnuplot >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends gnuplot-nox >/dev/null 2>&1 ||
    echo "gnuplot could not be installed: the report goes without its plot" >&2
fi
for p in windows-x64 linux-bench; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" >/dev/null
done
source scripts/wine-env.sh
trap tslog_wine_stop_all EXIT

report=${1:-docs/benchmarks.md}
plot=$(dirname "$report")/benchmarks-logging-latency.png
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

tmp=$(mktemp)
{
  echo "# Benchmark report"
  echo
  echo "Written by \`bash scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, $(free -g | awk '/^Mem/{print $2}') GiB;"
  echo "$(wine --version 2>/dev/null || echo wine), $("$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' build/windows-x64/CMakeFiles/*/CMakeCXXCompiler.cmake)" --version | head -1)."
  echo "Figures under Wine pay wineserver round trips for every kernel-object call: compare ratios, not absolute times, with Windows."
  echo "Every ratio is ours / baseline: below 1 is faster (or smaller) than the baseline."
  echo
  for exe in $(ordered build/windows-x64/bin .exe); do
    echo "## $(basename "$exe" .exe) (Windows x64 under Wine)"
    echo
    run scripts/wine-run 64 "$exe"
    echo
    if [ "$(basename "$exe")" = logging_bench.exe ] && [ -s "$TSLOG_BENCH_DATA/logging-latency.dat" ] &&
       command -v gnuplot >/dev/null &&
       gnuplot -e "data='$TSLOG_BENCH_DATA/logging-latency.dat'; out='$plot'" bench/logging/latency.gp; then
      echo "### Logging call: latency distribution"
      echo
      echo "ns per call by percentile (batch means of 16 calls, every run pooled): ours beside the peer logger at 1 and 8 threads, and the formatting alone:"
      echo
      echo "![TSLog_Log latency distribution]($(basename "$plot"))"
      echo
    fi
  done
  for exe in $(ordered build/linux-bench/bin ""); do
    echo "## $(basename "$exe") (native Linux x64)"
    echo
    run "$exe"
    echo
  done
} >"$tmp"
mv "$tmp" "$report"
chmod 644 "$report"
echo "report written to $report"
