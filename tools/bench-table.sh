#!/bin/sh
# Runs every benchmark program and prints one table: workload, multiple of real time and, where
# the benchmark compares us with a peer library, the peer ratio (our time / peer time, lower is
# better).
#
#   tools/bench-table.sh [DIR] [-- BENCHMARK-OPTIONS...]   runs DIR/bench_* (default build/bench)
#   tools/bench-table.sh FILE.json...                       tabulates saved --benchmark_out files
#
# The figures come from the counters "x_realtime" and "peer_ratio" of Google Benchmark's JSON
# output; a benchmark without one of them shows "-" there, and one that failed shows its error.
# The exit status is 1 when a program could not be run or wrote no results.
set -u

tabulate() {
  # $1: program name shown in the first column; $2: the JSON file.
  awk -v program="$1" '
    function value(line) {  # the number or string after the key on a `"key": value,` line
      sub(/^[^:]*:[ \t]*/, "", line)
      sub(/,[ \t]*$/, "", line)
      gsub(/^"|"$/, "", line)
      return line
    }
    function emit() {
      if (name == "" || skip) return
      if (error != "") { printf "%-44s  %s\n", program "  " name, "failed: " error; return }
      printf "%-44s  %12s  %10s\n", program "  " name, fmt(x, "%.1f"), fmt(peer, "%.3f")
    }
    function fmt(v, f) { return v == "" ? "-" : sprintf(f, v) }
    /^[ \t]*"benchmarks":/ { inside = 1; next }
    !inside { next }
    /^[ \t]*\{/ { name = ""; x = ""; peer = ""; error = ""; skip = 0; next }
    /^[ \t]*"name":/ { name = value($0); sub(/^BM_/, "", name); next }
    /^[ \t]*"aggregate_name":/ { if (value($0) != "median") skip = 1; next }
    /^[ \t]*"error_message":/ { error = value($0); next }
    /^[ \t]*"x_realtime":/ { x = value($0); next }
    /^[ \t]*"peer_ratio":/ { peer = value($0); next }
    /^[ \t]*\}/ { emit(); name = "" }
  ' "$2"
}

header() {
  printf "%-44s  %12s  %10s\n" "workload" "x real time" "peer ratio"
  printf "%-44s  %12s  %10s\n" "--------" "-----------" "----------"
}

status=0
case "${1:-}" in
  *.json)
    header
    for f in "$@"; do
      p=$(basename "$f" .json)
      tabulate "${p#bench_}" "$f"
    done
    exit 0
    ;;
esac

dir=${1:-build/bench}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
out=$(mktemp -d "${TMPDIR:-/tmp}/bench-table.XXXXXX") || exit 1
trap 'rm -rf "$out"' EXIT INT TERM
found=0
for b in "$dir"/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  found=1
  p=$(basename "$b")
  printf "running %s\n" "$p" >&2
  if ! "$b" --benchmark_out="$out/$p.json" --benchmark_out_format=json "$@" >"$out/$p.log" 2>&1 ||
     [ ! -s "$out/$p.json" ]; then
    printf "%s failed:\n" "$p" >&2
    tail -n 5 "$out/$p.log" >&2
    status=1
  fi
done
if [ "$found" = 0 ]; then
  printf "no benchmark programs in %s\n" "$dir" >&2
  exit 1
fi
header
for f in "$out"/bench_*.json; do
  [ -s "$f" ] || continue
  p=$(basename "$f" .json)
  tabulate "${p#bench_}" "$f"
done
exit $status
