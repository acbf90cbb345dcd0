#!/usr/bin/env bash
# The main job: installs what the demo needs, builds both architectures (with the README's quick
# start), starts the stand-in log service in the project's own Wine prefix, and runs the example
# host against it for x64 and x86. The stand-in's lines and the host's are printed as they
# happen, the workers' many records shortened to a count; a summary ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
seconds() { printf '%d.%d s' $(($1 / 1000)) $(($1 % 1000 / 100)); }
start=$(now_ms)
bash scripts/install-deps.sh demo
mkdir -p build/logs

# Ninja's [done/total] count as the build goes, a line at a time (mawk would wait for a block of
# input): in place on a terminal, else at each quarter.
progress() {
  local label=$1 line done total quarter shown=0
  while IFS= read -r line; do
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    if [ -t 1 ]; then
      printf '\r%s: %d of %d steps' "$label" "$done" "$total"
    else
      quarter=$((4 * done / total))
      ((quarter > shown)) && { shown=$quarter; echo "$label: $done of $total steps"; }
    fi
  done
  if [ -t 1 ]; then printf '\r%s: done%20s\n' "$label" ""; else echo "$label: done"; fi
}
for p in windows-x64 windows-x86; do
  log=build/logs/demo-build-$p.log
  echo "== building $p (log: $log)"
  if ! cmake --preset "$p" >"$log" 2>&1; then tail -n 30 "$log"; exit 1; fi
  if ! cmake --build --preset "$p" --target TessaraLogLibrary TessaraLogStandIn demo_host quickstart quickstart_cpp \
         2>&1 | tee -a "$log" | progress "   $p"; then
    tail -n 30 "$log"; echo "the build of $p failed"; exit 1
  fi
done
built=$(now_ms)

source scripts/wine-env.sh
prefix=$(tslog_wine_prefix demo)
export WINEPREFIX=$prefix
work=$(mktemp -d)
standin_pid=""; shown_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  [ -n "$shown_pid" ] && kill "$shown_pid" 2>/dev/null || true
  "$TSLOG_WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
echo
echo "== starting Wine in the prefix $prefix"
tslog_wine_keep_server "$prefix"

# The stand-in's lines, each marked, with the workers' records after the first few counted
# instead of shown: the requests and the other records stay in view.
shorten() {  # a line at a time as it comes (mawk would wait for a block of input)
  local line workers=0 hidden=0 keep=3
  while IFS= read -r line; do
    line=${line%$'\r'}
    if [[ $line == *" [worker] "* ]] && ((++workers > keep)); then
      hidden=$((hidden + 1)); continue
    fi
    if [[ $line != request:* ]] && ((hidden)); then
      echo "[stand-in]   ($hidden more [worker] records meanwhile)"; hidden=0
    fi
    echo "[stand-in] $line"
  done
  ((hidden == 0)) || echo "[stand-in]   ($hidden more [worker] records meanwhile)"
}

summary=()
for arch in x64 x86; do
  if [ $arch = x64 ]; then loader=$TSLOG_WINE64; bin=build/windows-x64/bin; else loader=$TSLOG_WINE32; bin=build/windows-x86/bin; fi
  log=$work/standin-$arch.log
  : >"$log"
  echo
  echo "== $arch: stand-in log service and example host"
  "$loader" "$bin/TessaraLogStandIn.exe" </dev/null >"$log" 2>&1 &
  standin_pid=$!
  # tail ends with the stand-in, so that the shortened view prints its last count.
  tail -n +1 -f -s 0.1 --pid="$standin_pid" "$log" | shorten &
  shown_pid=$!
  for _ in $(seq 100); do grep -q listening "$log" && break; sleep 0.1; done

  t0=$(now_ms)
  "$loader" "$bin/demo_host.exe" </dev/null 2>&1 | sed -u 's/\r$//' | tee "$work/host-$arch.log" || true
  t1=$(now_ms)

  kill -INT "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
  standin_pid=""
  wait "$shown_pid" 2>/dev/null || true
  shown_pid=""

  host=$(tr -d '\r' <"$work/host-$arch.log")
  sent=$(sed -nE 's/.*summary: ([0-9]+) records sent.*/\1/p' <<<"$host")
  readback=$(sed -nE 's/.*records sent, ([0-9]+) settings read back.*/\1/p' <<<"$host")
  inside=$(sed -nE 's/.*settings read back, ([0-9]+) ms .*/\1/p' <<<"$host")
  received=$(sed -nE 's/^stopped: ([0-9]+) records.*/\1/p' "$log" | tr -d '\r')
  settings=$(sed -nE 's/^\[host\] ([a-z ]+): (.*) \(TSLOG_RESULT_OK\)$/\1 \2/p' <<<"$host" | paste -sd, - | sed 's/,/, /g')
  summary+=("$arch: ${sent:-?} records sent, ${received:-?} received; ${readback:-?} of 3 settings read back (${settings:-none})"
            "     host: ${inside:-?} ms by its own clock (wmain to TSLog_Terminate's return), $((t1 - t0)) ms as a process under Wine (with Wine's start of it)")
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
echo "total time: $(seconds $(( $(now_ms) - start ))) (building $(seconds $((built - start))), the rest Wine and the two runs)"
