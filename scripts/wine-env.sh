# Sourced by the Wine scripts: where the project's own prefixes live and how Wine is run.
# The user's own prefix (~/.wine) is never touched.
TSLOG_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TSLOG_WINE_ROOT=${TSLOG_WINE_ROOT:-$TSLOG_ROOT/.wine}
# As many prefixes as the test presets run tests at once (8), or one per core where more.
TSLOG_WINE_SLOTS=${TSLOG_WINE_SLOTS:-$(( $(nproc) > 8 ? $(nproc) : 8 ))}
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

# Makes prefix NAME (the template's files) if missing; prints its path. Wine reads a prefix's
# files but writes few of them in place: those few are copied, every other file is a hard link to
# the template's (a prefix costs ~4 MB instead of 1.3 GB; count with `df`, as `du` on one prefix
# counts the links in full). A file Wine writes anew (a program's output, the registry's next
# save) becomes the prefix's own; tslog_wine_check_template notices a write through a link.
TSLOG_WINE_OWN_FILES=(system.reg user.reg userdef.reg drive_c/users drive_c/ProgramData
                      drive_c/windows/win.ini drive_c/windows/system.ini)
tslog_wine_prefix() {
  local dir=$TSLOG_WINE_ROOT/$1 tpl=$TSLOG_WINE_ROOT/template f
  if [ ! -f "$dir/.booted" ]; then
    tslog_wine_template
    rm -rf "$dir" "$dir.new"
    cp -al "$tpl" "$dir.new"
    rm -f "$dir.new/.booted"
    for f in "${TSLOG_WINE_OWN_FILES[@]}"; do
      [ -e "$tpl/$f" ] || continue
      rm -rf "${dir:?}.new/$f"
      cp -a "$tpl/$f" "$dir.new/$f"
    done
    mv "$dir.new" "$dir"
    touch "$dir/.booted"
  fi
  echo "$dir"
}

# Fails, naming them, when files the prefixes share with the template were written since it was
# booted (a prefix wrote through a hard link: every prefix saw it); the template and its prefixes
# are then made anew by the next run.
tslog_wine_check_template() {
  local tpl=$TSLOG_WINE_ROOT/template written
  [ -f "$tpl/.booted" ] || return 0
  written=$(find "$tpl" -type f -newer "$tpl/.booted" ! -name '*.lock' | head -5)
  [ -z "$written" ] && return 0
  echo "files shared by every Wine prefix were written (the prefixes are made anew next run):" >&2
  sed "s|^$tpl/|  |" <<<"$written" >&2
  rm -f "$TSLOG_WINE_ROOT"/*/.booted
  return 1
}

# Keeps the prefix's wineserver alive between programs, so a start costs 0.04 s instead of 2.6 s.
# Call it with no lock descriptors open: the server outlives the caller.
tslog_wine_keep_server() {
  WINEPREFIX=$1 "$TSLOG_WINESERVER" -p60 </dev/null >/dev/null 2>&1 || true
}

# Stops the wineservers (and so every Wine process) of all the project's prefixes, all at once:
# each stop waits for its server's processes to end.
tslog_wine_stop_all() {
  local d pids=()
  for d in "$TSLOG_WINE_ROOT"/*/; do
    # A prefix without a running server makes -k fail: not an error of the caller's (set -e).
    [ -f "$d/.booted" ] || continue
    { WINEPREFIX=${d%/} "$TSLOG_WINESERVER" -k >/dev/null 2>&1 || true; } &
    pids+=($!)
  done
  [ ${#pids[@]} -eq 0 ] || wait "${pids[@]}"
  return 0
}
