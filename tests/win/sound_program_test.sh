#!/bin/sh
# Runs the real program on a ROM that holds the beeper's tone, with SDL's disk audio driver and
# every core but one kept busy, and checks the written stream for gaps of 2 ms or more after the
# first second of sound.
#   sound_program_test.sh <program> <test rom folder> <gap checker>
# Every wait is bounded; the busy loops and the program are ended by their ids.
set -u
program=$1
roms=$2
check=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolin-sound-XXXXXX")
busy=
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  for b in $busy; do kill "$b" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$program" "$work/tarvolin"
mkdir "$work/rom"
cp "$roms/beeptone.rom" "$work/rom/n88.rom"
cp "$roms/FONT.ROM" "$work/rom/"

cores=$(nproc)
i=1
while [ "$i" -lt "$cores" ]; do
  sh -c 'while :; do :; done' &
  busy="$busy $!"
  i=$((i + 1))
done

rate=55467  # the settings' default output rate
seconds=10
want=$((rate * 4 * (seconds + 2)))
QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" \
  "$work/tarvolin" >"$work/log" 2>&1 &
pid=$!
t=0
while [ "$(stat -c %s "$work/out.raw" 2>/dev/null || echo 0)" -lt "$want" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then cat "$work/log" >&2; echo "sound: the program ended" >&2; exit 1; fi
  [ $t -ge 600 ] && { echo "sound: too little sound written in 60 s" >&2; exit 1; }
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
"$check" "$work/out.raw" "$rate" 1000 2
