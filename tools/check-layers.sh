#!/bin/sh
# Keeps the layers of the source tree true. Usage: tools/check-layers.sh [SRC] (default src).
#
#   5  winui                              the user interface (Qt widgets)
#   4  win                                the host (Qt core, no widgets)
#   3  machine                            the machine that assembles the devices
#   2  z80  display  sound  storage       the devices, each beside the others, never into them
#   1  framework                          the device contract, buses, scheduler, settings record
#   0  platform                           the layer in place of the operating system
#
# A folder includes only its own headers and those of lower floors (sound/fm counts as sound).
# The core (floors 1-3) includes no Qt and no SDL header, the platform no Qt header. The
# CMakeLists.txt of a folder lists only its own files, into its own library: platform into
# platform (or platform_desktop, its ties to SDL and the X server), the core folders into core, win into host,
# winui into ui.
# Each breach is printed as FILE:LINE: what is wrong; the exit status is 1 when there is one.
set -u
src=${1:-src}
if [ ! -d "$src" ]; then
  echo "check-layers: no folder $src" >&2
  exit 2
fi

find "$src" \( -name '*.h' -o -name '*.cpp' -o -name 'CMakeLists.txt' \) -type f | sort |
awk -v src="$src" '
  BEGIN {
    floor["platform"] = 0; floor["framework"] = 1
    floor["z80"] = 2; floor["display"] = 2; floor["sound"] = 2; floor["storage"] = 2
    floor["machine"] = 3; floor["win"] = 4; floor["winui"] = 5
    library["platform"] = "platform|platform_desktop"; library["win"] = "host"; library["winui"] = "ui"
    for (f in floor) if (floor[f] >= 1 && floor[f] <= 3) library[f] = "core"
    bad = 0
  }
  function breach(file, line, what) {
    printf "%s:%d: %s\n", file, line, what
    bad = 1
  }
  {
    path = $0
    rel = substr(path, length(src) + 2)
    folder = rel; sub(/\/.*/, "", folder)
    if (folder == rel) next  # a file beside the folders
    if (!(folder in floor)) {
      if (!(folder in unplaced)) {
        printf "%s/%s: the folder has no floor\n", src, folder
        bad = 1
      }
      unplaced[folder] = 1
      next
    }
    name = rel; sub(/.*\//, "", name)
    n = 0
    while ((getline text < path) > 0) {
      n++
      if (name == "CMakeLists.txt") {
        if (text ~ /\$\{CMAKE_SOURCE_DIR\}\/src\/|\.\.\//)
          breach(path, n, "a source of another folder")
        if (match(text, /target_sources\([A-Za-z0-9_]+/)) {
          target = substr(text, RSTART + 15, RLENGTH - 15)
          if (target !~ "^(" library[folder] ")$")
            breach(path, n, "sources of " folder "/ go into " library[folder] ", not " target)
        }
        continue
      }
      if (text !~ /^[ \t]*#[ \t]*include/) continue
      if (match(text, /"[^"]*"/)) {
        inc = substr(text, RSTART + 1, RLENGTH - 2)
        if (inc !~ /\//) continue  # a header beside the file
        to = inc; sub(/\/.*/, "", to)
        if (!(to in floor) || to == folder) continue
        if (floor[to] >= floor[folder])
          breach(path, n, folder "/ includes " inc ", which is not below it")
      } else if (match(text, /<[^>]*>/)) {
        inc = substr(text, RSTART + 1, RLENGTH - 2)
        qt = inc ~ /^Q[A-Za-z]*(\/|$)|^qt/
        sdl = inc ~ /^SDL/
        if (floor[folder] >= 1 && floor[folder] <= 3 && (qt || sdl))
          breach(path, n, "the core includes the host header <" inc ">")
        else if (folder == "platform" && qt)
          breach(path, n, "the platform includes the toolkit header <" inc ">")
      }
    }
    close(path)
  }
  END { exit bad }
'
