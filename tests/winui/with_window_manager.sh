#!/bin/sh
# Runs a command on the current X display once a window manager (twm) manages it, so that the
# windows get frames as on a desktop: after they are shown, and of the manager's size.
#   with_window_manager.sh <command> [arguments]
# Run under with_xvfb.sh; the wait for the manager is bounded.
log=$(mktemp "${TMPDIR:-/tmp}/tarvolin-twm-XXXXXX")
LANG=C LC_ALL=C twm >"$log" 2>&1 &
wm=$!
i=0
# twm marks the root window once it has taken it over.
until xprop -root _MIT_PRIORITY_COLORS 2>/dev/null | grep -q CARDINAL; do
  i=$((i + 1))
  if [ $i -gt 100 ] || ! kill -0 $wm 2>/dev/null; then
    echo "with_window_manager: twm did not start" >&2
    cat "$log" >&2
    rm -f "$log"
    kill $wm 2>/dev/null
    exit 1
  fi
  sleep 0.1
done
rm -f "$log"
"$@"
rc=$?
kill $wm 2>/dev/null
exit $rc
