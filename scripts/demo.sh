#!/usr/bin/env bash
# The main job: installs what the demo needs, builds both architectures (with the README's quick
# start), starts the stand-in log service in the project's own Wine prefix, and runs the example
# host against it for x64 and x86. The stand-in's lines and the host's are printed as they
# happen, the workers' many records shortened to a count; a summary ends the run. Exits non-zero,
# saying why, when a stand-in does not start, a host fails or records or settings go missing.
# Each run has a Wine prefix of its own, removed at the end with every process in it: a second
# demo, or a stand-in started by hand elsewhere, is neither met nor ended. Ctrl+C stops the demo
# and what it started.
set -euo pipefail
cd "$(dirname "$0")/.."
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
seconds() { printf '%d.%d s' $(($1 / 1000)) $(($1 % 1000 / 100)); }
start=$(now_ms)
bash scripts/install-deps.sh demo
installed=$(now_ms)
mkdir -p build/logs
# Two demos at once build in turn: Ninja's files are not shared safely.
exec 8>build/logs/demo-build.lock
flock -n 8 || { echo "another demo is building; waiting for it"; flock 8; }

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
flock -u 8

source scripts/wine-env.sh
work=$(mktemp -d)
prefix=""; standin_pid=""; shown_pid=""
# Ends what this run started: its stand-in, its view of the stand-in's lines, and its own
# prefix's wineserver with every process in the prefix; then removes the prefix.
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  [ -n "$shown_pid" ] && kill "$shown_pid" 2>/dev/null || true
  if [ -n "$prefix" ]; then
    WINEPREFIX=$prefix "$TSLOG_WINESERVER" -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'trap - INT TERM; echo; echo "interrupted: stopping what the demo started"; exit 130' INT TERM
# A demo killed outright left its prefix: removed once its process is gone.
for stale in "$TSLOG_WINE_ROOT"/demo-*; do
  [ -d "$stale" ] && ! kill -0 "${stale##*-}" 2>/dev/null || continue
  WINEPREFIX=$stale "$TSLOG_WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$stale"
done
echo
[ -f "$TSLOG_WINE_ROOT/template/.booted" ] || echo "== booting the Wine prefix that the others are made from (once)"
prefix=$(tslog_wine_prefix "demo-$$")
export WINEPREFIX=$prefix
echo "== starting Wine in the prefix $prefix"
tslog_wine_keep_server "$prefix"
wine_ready=$(now_ms)

# The stand-in's lines, each marked, with the workers' records after the first few counted
# instead of shown: the requests and the other records stay in view.
shorten() {  # a line at a time as it comes (mawk would wait for a block of input)
  local line workers=0 hidden=0 keep=3
  while IFS= read -r line; do
    line=${line%$'\r'}
    if [[ $line == *" [worker] "* || $line == *" [flood] "* ]] && ((++workers > keep)); then
      hidden=$((hidden + 1)); continue
    fi
    if [[ $line != request:* ]] && ((hidden)); then
      echo "[stand-in]   ($hidden more [worker] and [flood] records meanwhile)"; hidden=0
    fi
    echo "[stand-in] $line"
  done
  ((hidden == 0)) || echo "[stand-in]   ($hidden more [worker] and [flood] records meanwhile)"
}

summary=(); problems=()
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
  for _ in $(seq 300); do
    grep -q listening "$log" && break
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q listening "$log"; then
    sleep 0.2  # the shortened view prints the stand-in's last lines
    echo "the $arch stand-in did not start: $(tr -d '\r' <"$log" | tail -n 1)"
    echo "the demo failed; see its lines above. (Its Wine prefix was its own: $prefix)"
    exit 1
  fi

  t0=$(now_ms)
  host_rc=0
  "$loader" "$bin/demo_host.exe" --flood 6000 </dev/null 2>&1 | sed -u 's/\r$//' | tee "$work/host-$arch.log" || host_rc=${PIPESTATUS[0]}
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
  # The stand-in's records include the library's reports of drops; those and the drops they
  # told of make up the difference to what was sent.
  all=$(sed -nE 's/^stopped: ([0-9]+) records.*/\1/p' "$log" | tr -d '\r')
  reports=$(sed -nE 's/^stopped: .* ([0-9]+) drop reports? \(([0-9]+) records dropped\).*/\1/p' "$log" | tr -d '\r')
  dropped=$(sed -nE 's/^stopped: .* ([0-9]+) drop reports? \(([0-9]+) records dropped\).*/\2/p' "$log" | tr -d '\r')
  received=""; [ -n "$all" ] && [ -n "$reports" ] && received=$((all - reports))
  settings=$(sed -nE 's/^\[host\] ([a-z ]+): (.*) \(TSLOG_RESULT_OK\)$/\1 \2/p' <<<"$host" | paste -sd, - | sed 's/,/, /g')
  summary+=("$arch: ${sent:-?} records sent, ${received:-?} received, ${dropped:-?} dropped at capacity and reported in ${reports:-?} report(s) of the library's own; ${readback:-?} of 3 settings read back (${settings:-none})"
            "     host: ${inside:-?} ms by its own clock (wmain to TSLog_Terminate's return), $((t1 - t0)) ms as a process under Wine (with Wine's start of it)")
  ((host_rc == 0)) || problems+=("the $arch host exited with $host_rc")
  [ -n "$sent" ] && [ -n "$received" ] && [ -n "$dropped" ] && [ "$sent" = $((received + dropped)) ] ||
    problems+=("$arch: the stand-in received ${received:-?} of the ${sent:-?} records sent, and was told of ${dropped:-?} dropped")
  [ "${reports:-0}" -ge 1 ] || problems+=("$arch: the flood's drops were not reported")
  [ "${readback:-}" = 3 ] || problems+=("$arch: ${readback:-?} of 3 settings read back")
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
echo "total time: $(seconds $(( $(now_ms) - start ))) (installs $(seconds $((installed - start))), building $(seconds $((built - installed)))," \
     "Wine's prefix $(seconds $((wine_ready - built))), the two runs $(seconds $(( $(now_ms) - wine_ready))))"
if ((${#problems[@]})); then
  printf 'the demo failed: %s\n' "${problems[@]}"
  echo "the lines above show each step; the builds' logs are in build/logs/"
  exit 1
fi
