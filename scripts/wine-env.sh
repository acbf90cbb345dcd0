# Sourced by the Wine scripts: where the project's own prefixes live and how Wine is run.
# The user's own prefix (~/.wine) is never touched.
TSLOG_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TSLOG_WINE_ROOT=${TSLOG_WINE_ROOT:-$TSLOG_ROOT/.wine}
TSLOG_WINE_SLOTS=${TSLOG_WINE_SLOTS:-$(nproc)}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
TSLOG_WINE64=/usr/lib/wine/wine64
TSLOG_WINE32=/usr/lib/wine/wine
TSLOG_WINESERVER=/usr/lib/wine/wineserver
mkdir -p "$TSLOG_WINE_ROOT"

# Boots the template prefix once (about 8 s); the others are copies of it.
tslog_wine_template() {
  local tpl=$TSLOG_WINE_ROOT/template
  (
    flock 9
    if [ ! -f "$tpl/.booted" ]; then
      rm -rf "$tpl"
      WINEPREFIX=$tpl "$TSLOG_WINE64" wineboot -i >/dev/null 2>&1
      WINEPREFIX=$tpl "$TSLOG_WINESERVER" -w
      touch "$tpl/.booted"
    fi
  ) 9>"$TSLOG_WINE_ROOT/template.lock"
}

# Makes prefix NAME (a copy of the template) if missing; prints its path.
tslog_wine_prefix() {
  local dir=$TSLOG_WINE_ROOT/$1
  if [ ! -f "$dir/.booted" ]; then
    tslog_wine_template
    rm -rf "$dir"
    mkdir -p "$dir"
    # The system DLLs (most of a prefix's 1.3 GB) are never written: share them as hard links and
    # copy the rest (registry, profile), which Wine does write.
    local tpl=$TSLOG_WINE_ROOT/template shared=drive_c/windows
    tar -C "$tpl" --exclude="./$shared/system32" --exclude="./$shared/syswow64" -cf - . | tar -C "$dir" -xf -
    cp -al "$tpl/$shared/system32" "$tpl/$shared/syswow64" "$dir/$shared/"
  fi
  echo "$dir"
}

# Keeps the prefix's wineserver alive between programs, so a start costs 0.04 s instead of 2.6 s.
# Call it with no lock descriptors open: the server outlives the caller.
tslog_wine_keep_server() {
  WINEPREFIX=$1 "$TSLOG_WINESERVER" -p60 </dev/null >/dev/null 2>&1 || true
}

# Stops the wineservers (and so every Wine process) of all the project's prefixes.
tslog_wine_stop_all() {
  local d
  for d in "$TSLOG_WINE_ROOT"/*/; do
    # A prefix without a running server makes -k fail: not an error of the caller's (set -e).
    [ -f "$d/.booted" ] && { WINEPREFIX=${d%/} "$TSLOG_WINESERVER" -k >/dev/null 2>&1 || true; }
  done
  return 0
}
