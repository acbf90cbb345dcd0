#!/usr/bin/env bash
# install-deps-no-root.sh SOURCE_DIR: scripts/install-deps.sh run by a user without root and
# without sudo, with every package missing (a dpkg-query that knows none): it must name what is
# missing and the one command that installs it as root, and exit 1 without trying anything.
set -uo pipefail
root=$1
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
# Only the tools the script needs before it installs: no sudo among them, whatever this machine has.
for tool in bash grep dpkg id dirname; do ln -s "$(command -v "$tool")" "$tools/$tool"; done
printf '#!/bin/sh\nexit 1\n' >"$tools/dpkg-query"
# A copy the other user can read wherever the checkout is (under /root, say).
cp "$root/scripts/install-deps.sh" "$tools/install-deps.sh"
chmod 755 "$tools" "$tools/dpkg-query" "$tools/install-deps.sh"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
out=$("${as_user[@]}" env -i PATH="$tools" "$tools/bash" "$tools/install-deps.sh" demo 2>&1)
rc=$?
echo "$out"
[ $rc -eq 1 ] || { echo "exit code $rc, not 1"; exit 1; }
for expected in "missing: cmake ninja-build pkgconf" "there is no sudo here. As root, run:" \
                "apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends cmake"; do
  grep -qF -- "$expected" <<<"$out" || { echo "missing: $expected"; exit 1; }
done
grep -q "command not found" <<<"$out" && { echo "a command was not found"; exit 1; }
echo "install-deps without root or sudo: ok"
