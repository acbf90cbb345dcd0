#!/usr/bin/env bash
# Runs every benchmark of the project in one go and writes one report, docs/benchmarks.md: each
# program prints its own Markdown section, every figure beside its baseline from the same run.
# Windows benchmarks run under Wine (x64); the portable core's also natively, without sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for p in windows-x64 linux-bench; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" >/dev/null
done
source scripts/wine-env.sh
trap tslog_wine_stop_all EXIT

report=${1:-docs/benchmarks.md}
tmp=$(mktemp)
{
  echo "# Benchmark report"
  echo
  echo "Written by \`bash scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, $(free -g | awk '/^Mem/{print $2}') GiB;"
  echo "$(wine --version 2>/dev/null || echo wine), $(x86_64-w64-mingw32-g++-posix --version | head -1)."
  echo "Figures under Wine pay wineserver round trips for every kernel-object call: compare ratios, not absolute times, with Windows."
  echo
  for exe in build/windows-x64/bin/*_bench.exe; do
    echo "## $(basename "$exe" .exe) (Windows x64 under Wine)"
    echo
    scripts/wine-run 64 "$exe" | tr -d '\r'
    echo
  done
  for exe in build/linux-bench/bin/*_bench; do
    echo "## $(basename "$exe") (native Linux x64)"
    echo
    "$exe" 2>&1
    echo
  done
} >"$tmp"
mv "$tmp" "$report"
echo "report written to $report"
