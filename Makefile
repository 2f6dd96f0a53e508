# make run    installs what is missing, builds the program alone, starts it on the demo ROMs
# make test   installs, builds (warnings are errors), runs every test, the display and sound
#             tests once more on the plain (non-AVX2) paths; then the unit tests again
#             under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under
#             ThreadSanitizer, and every fuzz target for a bounded number of runs
# make bench  installs, builds, runs every benchmark and prints one table of their multiples of
#             real time and peer ratios (tools/bench-table.sh)

JOBS ?= $(shell nproc)
CTEST = ctest --output-on-failure --no-tests=ignore --timeout 300 -j $(JOBS)

.PHONY: all deps build run test test-release test-asan test-tsan test-fuzz bench clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# Only the program and the demo ROM and font it starts on: the tests and benchmarks wait for
# `make test` and `make bench`.
run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target tarvolin
	cd build && ./tarvolin

test: test-release test-asan test-tsan test-fuzz

# The display and sound tests run once more with the plain builds of the vector paths forced,
# which a processor with AVX2 never takes otherwise (framework/CpuPaths.h).
test-release: build
	cd build && $(CTEST)
	cd build && TARVOLIN_PLAIN_PATHS=1 $(CTEST) -L 'display|sound' -LE long

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	cd build-asan && $(CTEST) -LE 'long|tsan'

test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 $(CTEST) -L tsan

test-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	tools/run-fuzz.sh build-fuzz

bench: build
	@tools/bench-table.sh build/bench

clean:
	rm -rf build build-asan build-tsan build-fuzz
