#!/bin/sh
# The bench table maker over fake benchmark programs: counters with and without a peer ratio, a
# failed benchmark, repetitions' aggregates (only the median shown) and a program that crashes.
# Usage: bench_table_test.sh TOOL
set -u
tool=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/bench-table-test.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT INT TERM

# bench_a writes its results where --benchmark_out says, as Google Benchmark does.
cat >"$dir/bench_a" <<'PROG'
#!/bin/sh
for arg; do case $arg in --benchmark_out=*) out=${arg#--benchmark_out=} ;; esac; done
cat >"$out" <<'JSON'
{
  "context": {
    "date": "2026-12-19T05:00:00+00:00",
    "caches": [
      {
        "type": "Data",
        "size": 49152
      }
    ]
  },
  "benchmarks": [
    {
      "name": "BM_Ours/4",
      "run_type": "iteration",
      "iterations": 100,
      "cpu_time": 2.5e+02,
      "x_realtime": 1.2345e+02,
      "peer_ratio": 8.125e-01
    },
    {
      "name": "Alone",
      "run_type": "iteration",
      "x_realtime": 2.0e+03
    },
    {
      "name": "BM_Broken",
      "error_occurred": true,
      "error_message": "no font"
    },
    {
      "name": "BM_Rep_mean",
      "run_type": "aggregate",
      "aggregate_name": "mean",
      "x_realtime": 9.0e+00
    },
    {
      "name": "BM_Rep_median",
      "run_type": "aggregate",
      "aggregate_name": "median",
      "x_realtime": 7.0e+00
    }
  ]
}
JSON
echo "console output that is not JSON"
PROG
printf '#!/bin/sh\nexit 3\n' >"$dir/bench_crash"
chmod +x "$dir/bench_a" "$dir/bench_crash"

"$tool" "$dir" >"$dir/table" 2>"$dir/errors"
status=$?
fail=0
expect() {
  if ! grep -Eq "$1" "$dir/table"; then
    echo "missing line: $1"
    fail=1
  fi
}
expect '^workload +x real time +peer ratio$'
expect '^a  Ours/4 +123\.5 +0\.812$'
expect '^a  Alone +2000\.0 +-$'
expect '^a  Broken +failed: no font$'
expect '^a  Rep_median +7\.0 +-$'
if grep -q 'Rep_mean\|console' "$dir/table"; then echo "a mean or console line was shown"; fail=1; fi
[ "$(wc -l <"$dir/table")" -eq 6 ] || { echo "expected 6 lines"; fail=1; }
[ "$status" -eq 1 ] || { echo "a crashing program must give status 1, got $status"; fail=1; }
grep -q 'bench_crash failed' "$dir/errors" || { echo "the crash was not reported"; fail=1; }
[ $fail -eq 0 ] || cat "$dir/table" "$dir/errors"
exit $fail
