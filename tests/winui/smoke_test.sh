#!/bin/sh
# Runs the real program under a virtual X server: waits for its window, types into the demo,
# takes a screenshot, quits through the menu and checks the exit code and the settings file.
#   smoke_test.sh <program> <rom folder> <output folder>
# Run by ctest under with_xvfb.sh; every wait is bounded.
set -u
program=$1
roms=$2
out=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-smoke-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/tarvolin"
mkdir "$work/rom"
cp "$roms/n88.rom" "$roms/FONT.ROM" "$work/rom/"
mkdir -p "$out"

fail() { echo "smoke: $*" >&2; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }

# The program needs the X server, whatever platform the environment names for widget tests.
QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$work/tarvolin" >"$work/log" 2>&1 &
pid=$!

win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tarvolin' | head -n 1)
[ -n "$win" ] || fail "no window appeared"
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 1
import -window root "$out/smoke-before.png" || fail "no screenshot"

xdotool key --delay 120 --window "$win" t a r v o l i n space 8 8 0 1 Return
before=$(convert "$out/smoke-before.png" -colorspace Gray -format '%[fx:mean]' info:)
# The typed text lights more of the screen: wait for it, at most 20 s.
i=0
while :; do
  import -window root "$out/smoke.png" || fail "no screenshot"
  after=$(convert "$out/smoke.png" -colorspace Gray -format '%[fx:mean]' info:)
  awk -v a="$after" -v b="$before" 'BEGIN { exit !(a > b) }' && break
  [ $i -lt 40 ] || fail "typed keys did not show ($before -> $after)"
  sleep 0.5
  i=$((i + 1))
done

# Quit through the menu: 操作(&C), then 終了(&E). A loaded machine may open the menu late, so a
# try that did not end the program closes whatever is open and tries again.
for try in 1 2 3 4 5; do
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key --window "$win" alt+c
  sleep 0.5
  xdotool key e
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 40 ]; do sleep 0.1; i=$((i + 1)); done
  kill -0 "$pid" 2>/dev/null || break
  xdotool key Escape 2>/dev/null || true
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end"
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || { cat "$work/log" >&2; fail "exit code $rc"; }
grep -q '^CPUClock=40' "$work/tarvolin.ini" || fail "settings were not written back"
grep -q '^DipSw=1829' "$work/tarvolin.ini" || fail "settings were not written back"
echo "smoke: ok ($before -> $after)"
