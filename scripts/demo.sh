#!/usr/bin/env bash
# The main job: installs what the demo needs, builds both architectures (with the README's quick
# start), starts the stand-in log service in the project's own Wine prefix, and runs the example
# host against it for x64 and x86. The stand-in's lines and the host's are printed as they
# happen; a summary ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s%N)
bash scripts/install-deps.sh demo
for p in windows-x64 windows-x86; do
  echo "== building $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" --target TessaraLogLibrary TessaraLogStandIn demo_host quickstart quickstart_cpp >/dev/null
done

source scripts/wine-env.sh
prefix=$(tslog_wine_prefix demo)
export WINEPREFIX=$prefix
work=$(mktemp -d)
standin_pid=""; tail_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null || true
  "$TSLOG_WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
tslog_wine_keep_server "$prefix"

summary=()
for arch in x64 x86; do
  if [ $arch = x64 ]; then loader=$TSLOG_WINE64; bin=build/windows-x64/bin; else loader=$TSLOG_WINE32; bin=build/windows-x86/bin; fi
  log=$work/standin-$arch.log
  : >"$log"
  echo
  echo "== $arch: stand-in log service and example host"
  "$loader" "$bin/TessaraLogStandIn.exe" </dev/null >"$log" 2>&1 &
  standin_pid=$!
  tail -n +1 -f "$log" | sed -u 's/^/[stand-in] /' &
  tail_pid=$!
  for _ in $(seq 100); do grep -q listening "$log" && break; sleep 0.1; done

  t0=$(date +%s%N)
  "$loader" "$bin/demo_host.exe" </dev/null 2>&1 | sed -u 's/\r$//' | tee "$work/host-$arch.log" || true
  t1=$(date +%s%N)

  kill -INT "$standin_pid" 2>/dev/null || true
  for _ in $(seq 50); do grep -q '^stopped:' "$log" && break; sleep 0.1; done
  wait "$standin_pid" 2>/dev/null || true
  standin_pid=""
  sleep 0.2
  kill "$tail_pid" 2>/dev/null || true
  wait "$tail_pid" 2>/dev/null || true
  tail_pid=""

  sent=$(sed -nE 's/.*summary: ([0-9]+) records sent.*/\1/p' "$work/host-$arch.log" | tr -d '\r')
  readback=$(sed -nE 's/.*records sent, ([0-9]+) settings read back.*/\1/p' "$work/host-$arch.log" | tr -d '\r')
  received=$(sed -nE 's/^stopped: ([0-9]+) records.*/\1/p' "$log" | tr -d '\r')
  summary+=("$arch: ${sent:-?} records sent, ${received:-?} received, ${readback:-?} of 3 settings read back, host ran $(( (t1 - t0) / 1000000 )) ms")
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
elapsed=$(( ($(date +%s%N) - start) / 100000000 ))
echo "total time: $((elapsed / 10)).$((elapsed % 10)) s"
