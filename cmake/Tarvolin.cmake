# Helpers shared by the subsystem lists.

set(TARVOLIN_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/tests/data)

# tarvolin_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds] [SERIAL case ...])
# One GoogleTest executable; every test case becomes a ctest test carrying LABELS. Each case has
# a time limit, so that a hang fails that case instead of stalling the run: TIMEOUT, else 300 s
# (1800 s for cases labelled long), generous for the sanitizer builds on a loaded machine. The
# SERIAL cases (Suite.Case) run alone: real threads at a real cadence that busy neighbours starve.
function(tarvolin_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;SERIAL" ${ARGN})
  if(NOT T_TIMEOUT)
    if("long" IN_LIST T_LABELS)
      set(T_TIMEOUT 1800)
    else()
      set(T_TIMEOUT 300)
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARVOLIN_TESTDATA_DIR="${TARVOLIN_TESTDATA_DIR}"
    TARVOLIN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # Test discovery writes every list element of PROPERTIES as a word of its own, which splits
  # lists such as two labels or two environment entries; so the properties are set from a
  # script of ours that ctest reads after the discovered tests.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_LIST ${name}_TESTS)
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS \"${T_LABELS}\"\n"
    "    TIMEOUT ${T_TIMEOUT}\n"
    "    ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy\")\n"
    "endif()\n")
  foreach(case IN LISTS T_SERIAL)
    file(APPEND ${props}
      "list(FIND ${name}_TESTS \"${case}\" found)\n"
      "if(found GREATER -1)\n"
      "  set_tests_properties(\"${case}\" PROPERTIES RUN_SERIAL TRUE)\n"
      "endif()\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# tarvolin_fuzz(name SOURCES ...): a libFuzzer target over the core.
function(tarvolin_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE core)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_property(GLOBAL APPEND PROPERTY TARVOLIN_FUZZ_TARGETS ${name})
endfunction()

# A library whose subsystems have no sources yet still has to build.
function(tarvolin_ensure_sources target)
  get_target_property(srcs ${target} SOURCES)
  if(NOT srcs)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
endfunction()

# tarvolin_bench(name SOURCES ... [LIBS ...]): a Google Benchmark program, run by `make bench`.
function(tarvolin_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    TARVOLIN_TESTDATA_DIR="${TARVOLIN_TESTDATA_DIR}"
    TARVOLIN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY TARVOLIN_BENCH_TARGETS ${name})
endfunction()
