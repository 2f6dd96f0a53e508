#!/bin/sh
# sound_gap_check's verdicts on made-up streams at 1000 frames a second (a frame a millisecond):
# a gap with no hold-up of the host fails, a gap just after one is the host's, and a hold-up a
# second away or covering only one of two gaps excuses nothing.
#   sound_gap_check_test.sh <gap checker>
set -u
check=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-gaps-XXXXXX")
trap 'rm -rf "$work"' EXIT

tone() { head -c $(($1 * 4)) /dev/zero | tr '\000' '\020'; }  # both channels at 4112
quiet() { head -c $(($1 * 4)) /dev/zero; }
tone 3000 >"$work/clean"
{ tone 2000; quiet 100; tone 1000; } >"$work/gap"
{ tone 2000; quiet 100; tone 2000; quiet 100; tone 500; } >"$work/twogaps"
: >"$work/none"
echo "7600 wait 40" >"$work/near"    # the writer at frame 1900, just before the gap at 2000
echo "4000 steal 40" >"$work/far"    # frame 1000, a second before it
printf '7600 wait 40\n16000 fault 1\n' >"$work/both"  # frames 1900 and 4000

failed=0
expect() {  # <exit code> <stream> <stall log>
  "$check" "$work/$2" 1000 0 2 "$work/$3" >"$work/out"
  rc=$?
  if [ "$rc" -ne "$1" ]; then
    echo "$2 with the $3 stalls: exit $rc, expected $1"
    cat "$work/out"
    failed=1
  fi
}
expect 0 clean none
expect 0 clean near
expect 1 gap none
expect 3 gap near
expect 1 gap far
expect 1 twogaps near
expect 3 twogaps both
exit $failed
