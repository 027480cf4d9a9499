#!/usr/bin/env bash
# Runs every `sh` block of the README as written, from a folder laid out like the top of a built
# source tree (build/cli/periphery, build/sim/periphery-bench, build/sim/periphery-laser-bench, examples/,
# devices/): a block fails the test when any of its commands fails.
set -euo pipefail
readme=$1; cli=$2; bench=$3; laserbench=${4:-}
work=$(mktemp -d)
trap 'jobs -p | xargs -r kill 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/tree/build/cli" "$work/tree/build/sim"
ln -s "$cli" "$work/tree/build/cli/periphery"
ln -s "$bench" "$work/tree/build/sim/periphery-bench"
[ -z "$laserbench" ] || ln -s "$laserbench" "$work/tree/build/sim/periphery-laser-bench"
# The tree's own files the examples name (example plans, device scripts).
for dir in examples devices; do
  [ -d "$(dirname "$readme")/$dir" ] && ln -s "$(cd "$(dirname "$readme")/$dir" && pwd)" "$work/tree/$dir"
done
awk -v dir="$work" '
  /^```sh$/ { n++; file = sprintf("%s/block%02d.sh", dir, n); inblock = 1; next }
  /^```/ && inblock { inblock = 0; close(file); next }
  inblock { print > file }
' "$readme"
count=0
for block in "$work"/block*.sh; do
  [ -e "$block" ] || { echo "no sh block in $readme"; exit 1; }
  count=$((count + 1))
  echo "== $(basename "$block")"
  cat "$block"
  if ! (cd "$work/tree" && timeout 60 bash -euo pipefail "$block" </dev/null >"$work/out" 2>&1); then
    cat "$work/out"
    echo "README example $(basename "$block") failed"
    exit 1
  fi
done
echo "README examples: $count blocks ran"
