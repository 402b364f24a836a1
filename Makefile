# Entry points: `make demo` (deps, build, the deinterlace demo), `make test` (plain and
# sanitizer builds, every test), `make bench` (benchmarks and the peer comparison), `make fuzz`
# (every fuzz target for FUZZ_TIME seconds).
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME  ?= 60
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps build demo test test-plain test-asan test-busy tsan bench fuzz clean

DEMO_DIR ?= deinterlace-demo

all: build

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The command-line host on the built-in test pictures: DEMO_DIR/demo.mkv, before.png, after.png.
demo: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target deinterlace
	$(BUILD)/bin/deinterlace demo $(DEMO_DIR)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DDEINT_SANITIZE=ON -DDEINT_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test: test-plain test-asan

# The plain suite three times, beside a load on every core (scripts/test-busy); every run
# must pass.
test-busy: build
	./scripts/test-busy $(BUILD)

# ThreadSanitizer run of every test. Its pause before each exit (a second by default, for
# threads left running) is cut short: our programs join their threads before they exit, and one
# command-line test alone starts the host over a hundred times.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DDEINT_TSAN=ON -DDEINT_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:atexit_sleep_ms=50:suppressions=$(CURDIR)/scripts/tsan.supp \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target deint_bench deinterlace
	$(BENCH_BUILD)/bench/deint_bench $(BENCH_ARGS)
	./bench/compare-peers $(BENCH_BUILD)/bin/deinterlace

# Every fuzz target for FUZZ_TIME seconds on a working copy of its corpus (clang, libFuzzer,
# ASan and UBSan); crashes are kept in $(FUZZ_BUILD)/crashes/<target>/ and fail the run.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEINT_FUZZ=ON -DDEINT_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	./scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_TIME)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
