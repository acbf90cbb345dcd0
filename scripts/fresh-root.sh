#!/usr/bin/env bash
# fresh-root.sh COMMAND: runs the shell command line COMMAND as root in a fresh Debian 12 root, in
# a clone of this repository's HEAD commit (what is committed, nothing else), and exits with its
# status; so an install step missing from the project shows as a failure, whatever this machine
# has installed. The root is `mmdebstrap --variant=apt bookworm` (the Essential packages and apt)
# from the apt sources this machine uses. That base root is kept as a tarball in
# ${XDG_CACHE_HOME:-$HOME/.cache}/tessaralog-ci/ (made anew when the sources change or after a
# week), never with anything COMMAND installs. /proc, /sys, /dev, /dev/pts and /dev/shm are bound
# in, in a mount namespace of its own. At the end, also on failure, after TSLOG_CI_TIMEOUT
# seconds (default 4800) and on INT, TERM or HUP, it stops each Wine prefix's server in the root,
# ends every process left in it, undoes the mounts and removes the root.
#
# fresh-root.sh --check: exits 0 when a fresh root can be made here (installing mmdebstrap when it
# is missing), else prints why not on one line and exits 1.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
self=$repo/scripts/fresh-root.sh
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
home=/root/tessaralog                    # the clone, inside the root
timeout=${TSLOG_CI_TIMEOUT:-4800}        # under CI's 90 minutes, with time left to clean up

now() { date +%s; }

# The processes whose root directory is $1: those of the command, and whatever they left running.
in_root() {
  local id p
  id=$(stat -c %d:%i "$1" 2>/dev/null) || return 0
  for p in /proc/[0-9]*; do
    [ "$(stat -L -c %d:%i "$p/root" 2>/dev/null)" = "$id" ] && echo "${p#/proc/}"
  done
  return 0
}

# Ends the processes in root $1: TERM, then KILL to those still there after 5 s. Prints how many.
end_in_root() {
  local pids i
  pids=$(in_root "$1")
  [ -z "$pids" ] && { echo 0; return 0; }
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null
  for i in $(seq 50); do
    [ -z "$(in_root "$1")" ] && break
    sleep 0.1
  done
  # shellcheck disable=SC2046
  kill -KILL $(in_root "$1") 2>/dev/null
  wc -w <<<"$pids"
}

# --inside ROOT COMMAND: the part that runs in the mount namespace of its own (see the bottom).
if [ "${1:-}" = --inside ]; then
  root=$2 cmd=$3 mounted=() job=""
  cleanup_inside() {
    local d p pids=() n
    [ -n "$job" ] && kill -TERM "$job" 2>/dev/null && wait "$job" 2>/dev/null
    # Each Wine prefix's server, stopped the way the suite stops them (which also ends the prefix's
    # programs), then whatever is left in the root.
    if [ -x "$root/usr/lib/wine/wineserver" ]; then
      for d in "$root$home"/.wine/*/; do
        [ -d "$d" ] || continue
        d=${d%/}
        timeout 30 chroot "$root" /usr/bin/env WINEPREFIX="${d#"$root"}" /usr/lib/wine/wineserver -k \
          >/dev/null 2>&1 &
        pids+=($!)
      done
      # -k fails for a prefix without a running server.
      n=0
      for p in "${pids[@]}"; do wait "$p" && n=$((n + 1)); done
      [ "$n" -eq 0 ] || echo "fresh root: stopped the Wine servers of $n prefixes"
    fi
    n=$(end_in_root "$root")
    [ "$n" -eq 0 ] || echo "fresh root: ended $n processes the command left running"
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}"
    done
  }
  trap cleanup_inside EXIT
  trap 'exit 130' INT; trap 'exit 143' TERM; trap 'exit 129' HUP
  for d in proc sys dev dev/pts dev/shm; do
    mkdir -p "$root/$d"
    mount --bind "/$d" "$root/$d" || exit 1
    mounted+=("$root/$d")
  done
  # A clean environment, as a new root login has it, plus CI's flag.
  timeout -k 30 "$timeout" chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ${CI:+CI="$CI"} \
    /bin/bash -c "cd $home && $cmd" </dev/null &
  job=$!
  wait "$job"; status=$?
  job=""
  [ "$status" -eq 124 ] && echo "fresh root: the command was stopped after $timeout s"
  exit "$status"
fi

if [ "${1:-}" = --check ]; then
  [ "$(id -u)" -eq 0 ] || { echo "not root"; exit 1; }
  command -v unshare >/dev/null && unshare --mount true 2>/dev/null ||
    { echo "no mount namespace can be made here"; exit 1; }
  command -v mmdebstrap >/dev/null && exit 0
  echo "fresh root: installing mmdebstrap" >&2
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap; } \
    >/dev/null 2>&1 && command -v mmdebstrap >/dev/null ||
    { echo "no mmdebstrap, and apt-get could not install it"; exit 1; }
  exit 0
fi

[ $# -eq 1 ] || { echo "usage: $0 COMMAND | --check" >&2; exit 2; }
cmd=$1
start=$(now)
sha=$(git -C "$repo" rev-parse --verify HEAD) || exit 1
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "fresh root: testing the commit $sha; the changes not committed are not in the test"

# The base root's tarball, named by what makes it: the sources and the apt settings of this
# machine's that decide whether its mirror is reached and trusted (a snapshot mirror's Release files
# are past their Valid-Until), which the root keeps for the command's own apt-get.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tessaralog-ci
mkdir -p "$cache"
aptopts=$(apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy) ' | sed 's/$/;/')
key=$( { cat "$sources"; echo "$aptopts"; } | sha256sum | cut -c1-12)
tarball=$cache/bookworm-apt-$key.tar

work=$(mktemp -d "${TMPDIR:-/var/tmp}/tslog-ci.XXXXXX") || exit 1
root=$work/root
inner=""
cleanup() {
  local n t
  t=$(now)
  trap '' INT TERM HUP
  if [ -n "$inner" ]; then kill -TERM "$inner" 2>/dev/null; wait "$inner" 2>/dev/null; fi
  # The namespace's own cleanup did this unless it was killed itself: then its mounts went with it
  # once its last process (the ones in the root) ended.
  n=$(end_in_root "$root")
  [ "$n" -eq 0 ] || echo "fresh root: ended $n processes left in the root"
  if grep -qF " $work/" /proc/self/mountinfo; then
    echo "fresh root: mounts left under $work; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system "$work" "$tarball.part.$$.tar"
  echo "fresh root: removed (cleanup $(( $(now) - t )) s)"
}
trap cleanup EXIT
trap 'exit 130' INT; trap 'exit 143' TERM; trap 'exit 129' HUP

t=$(now)
if [ ! -f "$tarball" ] || [ -n "$(find "$tarball" -mtime +6)" ]; then
  echo "fresh root: making the base root (mmdebstrap --variant=apt bookworm from $sources, about a minute)"
  args=(--quiet --variant=apt)
  while IFS= read -r o; do args+=("--aptopt=$o"); done <<<"$aptopts"
  mmdebstrap "${args[@]}" bookworm "$tarball.part.$$.tar" "$sources" </dev/null &
  inner=$!
  wait "$inner" || { inner=""; echo "fresh root: mmdebstrap failed"; rm -f "$tarball.part.$$.tar"; exit 1; }
  inner=""
  mv "$tarball.part.$$.tar" "$tarball"
  made="made and cached in $tarball"
else
  made="from the cache $tarball"
fi
mkdir "$root"
tar -C "$root" --numeric-owner -xpf "$tarball" || exit 1
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root$home"
git clone --quiet --no-hardlinks --no-checkout "$repo" "$root$home" &&
  git -C "$root$home" checkout --quiet --detach "$sha" || exit 1
setup=$(( $(now) - t ))
echo "fresh root: base root $made; $sha cloned; ready in $setup s; running \`$cmd\` there as root"

t=$(now)
unshare --mount --propagation private "$self" --inside "$root" "$cmd" &
inner=$!
wait "$inner"; status=$?
inner=""
echo "fresh root: \`$cmd\` exited $status after $(( $(now) - t )) s (setup $setup s, $(( $(now) - start )) s so far)"
exit "$status"
