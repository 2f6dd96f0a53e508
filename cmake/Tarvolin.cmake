# Helpers shared by the subsystem lists.

set(TARVOLIN_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/tests/data)

# tarvolin_test(name SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable; every test case becomes a ctest test carrying LABELS.
function(tarvolin_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARVOLIN_TESTDATA_DIR="${TARVOLIN_TESTDATA_DIR}"
    TARVOLIN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # Test discovery writes every list element as a property word of its own: an empty LABELS
  # would swallow the next property name and a two-entry ENVIRONMENT would lose its second
  # entry, so each property here holds exactly one element.
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
            ENVIRONMENT_MODIFICATION "SDL_AUDIODRIVER=set:dummy")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${props})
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
