#!/bin/sh
# The layer check over small trees: a clean one passes, and each breach in the table below is
# refused with the file and line that holds it.
# Usage: check_layers_test.sh TOOL
set -u
tool=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/check-layers-test.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT INT TERM
cases=0
failures=0

# A tree that keeps every rule: each folder includes its own and lower floors' headers.
clean_tree() {
  rm -rf "$dir/src"
  for f in platform framework z80 display sound sound/fm storage machine win winui; do
    mkdir -p "$dir/src/$f"
  done
  printf '#include <SDL.h>\n#include <mutex>\n' >"$dir/src/platform/Audio.cpp"
  printf '#include "platform/Audio.h"\n' >"$dir/src/framework/FileIO.cpp"
  printf '#include "framework/Device.h"\n#include "fm/OPN.h"\n' >"$dir/src/sound/OPNIF.cpp"
  printf '#include "framework/Device.h"\n#include "OPN.h"\n' >"$dir/src/sound/fm/OPNA.cpp"
  printf '#include "display/CRTC.h"\n#include "sound/OPNIF.h"\n#include "z80/CZ80.h"\n' \
    >"$dir/src/machine/PC88.cpp"
  printf '#include <QImage>\n#include "machine/PC88.h"\n' >"$dir/src/win/CDgi.cpp"
  printf '#include <QWidget>\n#include "win/CDgi.h"\n' >"$dir/src/winui/MainWnd.cpp"
  printf 'target_sources(core PRIVATE\n  OPNIF.cpp\n)\nadd_subdirectory(fm)\n' \
    >"$dir/src/sound/CMakeLists.txt"
  printf 'target_sources(platform PRIVATE Event.cpp)\ntarget_sources(platform_desktop PRIVATE Audio.cpp)\n' \
    >"$dir/src/platform/CMakeLists.txt"
  printf 'target_sources(host PRIVATE CDgi.cpp)\n' >"$dir/src/win/CMakeLists.txt"
  printf 'target_sources(ui PRIVATE MainWnd.cpp)\n' >"$dir/src/winui/CMakeLists.txt"
}

# expect NAME FILE LINE TEXT: TEXT as line LINE of FILE (under src/) makes the check fail there.
expect() {
  cases=$((cases + 1))
  clean_tree
  file=$dir/src/$2
  mkdir -p "$(dirname "$file")"
  i=1
  : >"$file.new"
  [ -f "$file" ] && head -n $(($3 - 1)) "$file" >"$file.new"
  i=$(wc -l <"$file.new")
  while [ "$i" -lt $(($3 - 1)) ]; do echo >>"$file.new"; i=$((i + 1)); done
  printf '%s\n' "$4" >>"$file.new"
  mv "$file.new" "$file"
  out=$("$tool" "$dir/src" 2>&1)
  status=$?
  if [ "$status" != 1 ] || ! printf '%s\n' "$out" | grep -q "^$file:$3: "; then
    echo "FAIL $1: exit $status, output:"
    printf '%s\n' "$out"
    failures=$((failures + 1))
  elif [ "$(printf '%s\n' "$out" | wc -l)" != 1 ]; then
    echo "FAIL $1: more than the one breach:"
    printf '%s\n' "$out"
    failures=$((failures + 1))
  fi
}

# refused NAME PATTERN: the check of the tree as it stands fails with a line matching PATTERN.
refused() {
  cases=$((cases + 1))
  out=$("$tool" "$dir/src" 2>&1)
  status=$?
  if [ "$status" = 0 ] || ! printf '%s\n' "$out" | grep -q "$2"; then
    echo "FAIL $1: exit $status, output:"
    printf '%s\n' "$out"
    failures=$((failures + 1))
  fi
}

cases=$((cases + 1))
clean_tree
out=$("$tool" "$dir/src" 2>&1)
if [ $? != 0 ] || [ -n "$out" ]; then
  echo "FAIL clean tree refused:"
  printf '%s\n' "$out"
  failures=$((failures + 1))
fi

expect "core into the host" machine/Key.cpp 3 '#include "win/Config.h"'
expect "core into the user interface" storage/Cmt.cpp 1 '#include "winui/MainWnd.h"'
expect "device into the machine" display/Screen.cpp 2 '#include "machine/Memory.h"'
expect "device beside a device" sound/OPNIF.cpp 3 '#include "display/Draw.h"'
expect "chip model into the machine" sound/fm/OPNA.cpp 3 '#include "machine/PC88.h"'
expect "framework upward" framework/FileIO.cpp 2 '  #  include "z80/CZ80.h"'
expect "platform upward" platform/MessageQueue.h 5 '#include "framework/WindowLink.h"'
expect "host into the user interface" win/WinCore.cpp 1 '#include "winui/MainWnd.h"'
expect "Qt in the core" sound/Sound.cpp 1 '#include <QMutex>'
expect "Qt module path in the core" display/CRTC.cpp 1 '#include <QtCore/QString>'
expect "SDL in the core" machine/Beep.cpp 2 '#include <SDL_audio.h>'
expect "Qt in the platform" platform/Event.cpp 1 '#include <QWaitCondition>'
expect "another folder's source" sound/CMakeLists.txt 3 '  ${CMAKE_SOURCE_DIR}/src/win/Piccolo.cpp'
expect "a relative source" framework/CMakeLists.txt 2 '  ../platform/FileLock.cpp'
expect "core folder into the host library" machine/CMakeLists.txt 1 'target_sources(host PRIVATE Key.cpp)'
expect "platform into the core library" platform/CMakeLists.txt 2 'target_sources(core PRIVATE Audio.cpp)'

clean_tree
mkdir -p "$dir/src/tools"
printf '#include <vector>\n' >"$dir/src/tools/Helper.cpp"
refused "a folder with no floor" "^$dir/src/tools: the folder has no floor"

rm -rf "$dir/src"
refused "a missing tree" "no folder"

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" = 0 ]
