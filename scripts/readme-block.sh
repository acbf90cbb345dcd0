#!/usr/bin/env bash
# readme-block.sh NAME [FILE]: prints the fenced code block that follows the line "<!-- NAME -->"
# in README.md (or FILE), so that tests build and run what the README shows. Fails when absent.
set -euo pipefail
name=$1
file=${2:-$(dirname "$0")/../README.md}
block=$(awk -v marker="<!-- $name -->" '
  $0 == marker { state = 1; next }
  state == 1 && /^```/ { state = 2; next }
  state == 2 && /^```/ { exit }
  state == 2 { print }
' "$file")
[ -n "$block" ] || { echo "no block \"$name\" in $file" >&2; exit 1; }
printf '%s\n' "$block"
