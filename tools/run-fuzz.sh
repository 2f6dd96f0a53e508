#!/usr/bin/env bash
# Runs every libFuzzer target in a build folder for a bounded number of runs, all at once.
# A target that fails prints its log, including the input that made it fail. The targets' own
# scratch files go under this run's folder (TMPDIR), which is removed at the end.
set -uo pipefail
build=${1:-build-fuzz}
runs=${FUZZ_RUNS:-20000}
# The whole-machine targets run a machine that each process builds once: some 200 to 300 (guest)
# and 600 to 700 (state) inputs a second alone on a core, as the inputs lead, less beside the
# other targets or on a loaded host.
# Every input of theirs reaches thousands of edges, and the entropic schedule looks each one up
# among its rarest features after every run: a quarter of fuzz_guest's time, for no more
# coverage in a run of this length. They run on the plain schedule.
machine_runs=${FUZZ_MACHINE_RUNS:-12000}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR="$work/tmp"
shopt -s nullglob

names=()
for target in "$(realpath "$build")"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  names+=("$name")
  schedule=()
  case $name in
    fuzz_guest|fuzz_state) n=$machine_runs schedule=(-entropic=0) ;;
    *) n=$runs ;;
  esac
  echo "$n" >"$work/$name.runs"
  mkdir -p "$work/$name"
  args=("$work/$name")
  [ -d "$here/fuzz/corpus/$name" ] && args+=("$here/fuzz/corpus/$name")
  ("$target" -runs="$n" "${schedule[@]}" -max_len=65536 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name-" "${args[@]}" >"$work/$name.log" 2>&1
   echo $? >"$work/$name.rc") &
done
wait

failed=0
for name in "${names[@]}"; do
  # libFuzzer's closing line: "#<runs> DONE ... exec/s: <inputs a second> ..."; it says 0 for a
  # run that took less than a second.
  rate=$(grep -oE 'DONE .*exec/s: [0-9]+' "$work/$name.log" | tail -1 | grep -oE '[0-9]+$')
  case ${rate:-} in
    '') rate="no rate known" ;;
    0) rate="all in under a second" ;;
    *) rate="$rate inputs a second" ;;
  esac
  if [ "$(cat "$work/$name.rc")" = 0 ]; then
    echo "fuzz: $name: $(cat "$work/$name.runs") runs clean, $rate"
  else
    echo "fuzz: $name FAILED"
    tail -40 "$work/$name.log"
    for a in "$work/$name"-*; do echo "input (base64): $(base64 -w0 "$a")"; done
    failed=1
  fi
done
exit $failed
