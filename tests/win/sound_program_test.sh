#!/bin/sh
# Runs the real program on a ROM that holds the beeper's tone, with SDL's disk audio driver and
# every core but one kept busy, and checks the written stream for gaps of 2 ms or more after the
# first second of sound.
# The output rate is 64000 Hz, not the default 55467: the disk driver sleeps whole milliseconds
# between pulls, and only at a rate whose pulls last whole milliseconds (512 frames, 8 ms) does
# its stream never run fast. At 55467 Hz it sleeps 9 ms for 9.23 ms of sound and ran up to 2 %
# fast, more than the 0.8 % of drift the output follows (real devices need no more), so the
# buffer ran dry after some ten seconds whatever the program did.
#   sound_program_test.sh <program> <test rom folder> <gap checker> <stall watch>
# A watch beside the program notes when the host itself held it back (a thread kept from running,
# a paused virtual machine, a page read from disk). Gaps that all follow such a moment are the
# host's: the try is run again, up to three times, and skipped (77) when the host kept at it. Any
# gap without one fails at once.
# Every wait is bounded; the busy loops, the program and the watch are ended by their ids.
set -u
program=$1
roms=$2
check=$3
watch=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-sound-XXXXXX")
busy=
pid=
watcher=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  for b in $busy; do kill "$b" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$program" "$work/tarvolin"
mkdir "$work/rom"
cp "$roms/beeptone.rom" "$work/rom/n88.rom"
cp "$roms/FONT.ROM" "$work/rom/"
rate=64000
printf '[Tarvolin]\nSound=%s\n' "$rate" >"$work/tarvolin.ini"

cores=$(nproc)
i=1
while [ "$i" -lt "$cores" ]; do
  sh -c 'while :; do :; done' &
  busy="$busy $!"
  i=$((i + 1))
done

seconds=10
want=$((rate * 4 * (seconds + 2)))

# One try: 0 without a gap, 3 when every gap followed a hold-up of the host, else 1.
run_once() {
  rm -f "$work/out.raw" "$work/stalls"
  QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" \
    "$work/tarvolin" >"$work/log" 2>&1 &
  pid=$!
  "$watch" "$pid" "$work/out.raw" "$work/stalls" &
  watcher=$!
  t=0
  while [ "$(stat -c %s "$work/out.raw" 2>/dev/null || echo 0)" -lt "$want" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then cat "$work/log" >&2; echo "sound: the program ended" >&2; return 1; fi
    [ $t -ge 600 ] && { echo "sound: too little sound written in 60 s" >&2; return 1; }
    sleep 0.1
    t=$((t + 1))
  done
  # The stream is all that is checked: the program is ended, and killed if it does not go.
  kill "$pid" 2>/dev/null
  t=0
  while kill -0 "$pid" 2>/dev/null && [ $t -lt 50 ]; do sleep 0.1; t=$((t + 1)); done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
  wait "$watcher" 2>/dev/null  # it ends with the program
  watcher=
  "$check" "$work/out.raw" "$rate" 1000 2 "$work/stalls"
}

try=1
while :; do
  run_once
  rc=$?
  [ $rc -eq 3 ] || exit $rc
  if [ $try -ge 3 ]; then
    echo "sound: skipped, the host held the program back in each of $try tries"
    exit 77
  fi
  echo "sound: the host held the program back; trying again"
  try=$((try + 1))
done
