#!/usr/bin/env bash
# Runs every libFuzzer target in a build folder for a bounded number of runs, all at once.
# A target that fails prints its log, including the input that made it fail.
set -uo pipefail
build=${1:-build-fuzz}
runs=${FUZZ_RUNS:-20000}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shopt -s nullglob

names=()
for target in "$(realpath "$build")"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  names+=("$name")
  mkdir -p "$work/$name"
  args=("$work/$name")
  [ -d "$here/fuzz/corpus/$name" ] && args+=("$here/fuzz/corpus/$name")
  ("$target" -runs="$runs" -max_len=65536 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name-" "${args[@]}" >"$work/$name.log" 2>&1
   echo $? >"$work/$name.rc") &
done
wait

failed=0
for name in "${names[@]}"; do
  if [ "$(cat "$work/$name.rc")" = 0 ]; then
    echo "fuzz: $name: $runs runs clean"
  else
    echo "fuzz: $name FAILED"
    tail -40 "$work/$name.log"
    for a in "$work/$name"-*; do echo "input (base64): $(base64 -w0 "$a")"; done
    failed=1
  fi
done
exit $failed
