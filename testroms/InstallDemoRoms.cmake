# cmake -DROM_DIR=dir -DSOURCE=file -DNAME=name -P InstallDemoRoms.cmake
# Copies SOURCE into ROM_DIR as NAME unless a file of that name, in any letter case, is there.

file(MAKE_DIRECTORY ${ROM_DIR})
file(GLOB present RELATIVE ${ROM_DIR} ${ROM_DIR}/*)
string(TOLOWER "${NAME}" wanted)
foreach(p IN LISTS present)
  string(TOLOWER "${p}" p)
  if(p STREQUAL wanted)
    return()
  endif()
endforeach()
file(COPY_FILE ${SOURCE} ${ROM_DIR}/${NAME})
message(STATUS "Installed ${ROM_DIR}/${NAME}")
