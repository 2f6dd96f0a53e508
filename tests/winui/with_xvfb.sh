#!/bin/sh
# Runs a command on a virtual X server of its own, whose display number the server picks
# (-displayfd), so that tests started side by side never race for the same number.
#   with_xvfb.sh <width>x<height>x<depth> <command> [arguments]
# The wait for the server is bounded; the server is stopped when the command ends.
set -u
screen=$1
shift
fifo=$(mktemp -u "${TMPDIR:-/tmp}/tarvolin-xvfb-XXXXXX")
mkfifo "$fifo" || exit 1
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
server=$!
number=$(timeout 30 head -n 1 "$fifo")
rm -f "$fifo"
if [ -z "$number" ]; then
  echo "with_xvfb: the X server did not start" >&2
  kill $server 2>/dev/null
  exit 1
fi
DISPLAY=":$number" "$@"
rc=$?
kill $server 2>/dev/null
wait $server 2>/dev/null
exit $rc
