# Wraps CMake. Every target first makes sure the Debian packages it needs are there.
PACKAGES := g++ cmake make pkg-config qt6-base-dev libqt6sql6-sqlite libcsv-dev \
            libgtest-dev libgmock-dev libbenchmark-dev \
            pybind11-dev python3-dev python3-numpy python3-pandas python3-pytest \
            python3-dask python3-distributed \
            libjs-chart.js chromium
# libjs-chart.js: Chart.js, built into brixrun's --report pages; chromium:
# the test that opens those pages in a headless browser.
# /usr/bin/time for the whole-run benchmarks' peak memory.
BENCH_PACKAGES := time
# help2man for the man page; dpkg-dev (dpkg-shlibdeps) and file for the
# Debian package's dependencies.
PACKAGE_PACKAGES := help2man dpkg-dev file
# clang with LLVM's OpenMP runtime and sanitizer runtimes, for the
# ThreadSanitizer job (GCC's OpenMP runtime is opaque to it) and libFuzzer.
CLANG_PACKAGES := clang libomp-dev libclang-rt-14-dev
BUILD    ?= build
# Where `make install` puts the tree (bin/, lib/, include/, share/).
PREFIX   ?= /usr/local
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds of fuzzing per target in `make fuzz`.
FUZZ_SECONDS ?= 60

# Sanitizer reports end the program with a failure; leaks are reported too.
export ASAN_OPTIONS  ?= detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
# ignore_noninstrumented_modules: libomp itself is not instrumented; its
# libarcher tool tells ThreadSanitizer what its barriers, reductions and task
# waits order, and asks for this option so that libomp's own internal
# locking (pthread_mutex_init on a worker, lock on the main thread) is not
# reported as a race of ours. Races in our code are still found: a shared
# counter in a parallel loop is reported with it set.
export TSAN_OPTIONS  ?= halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1

.PHONY: all deps bench-deps clang-deps package-deps configure build check test test-asan test-tsan fuzz demo bench \
        install package package-test clean

all: build

deps bench-deps clang-deps package-deps:
	@missing=""; \
	for p in $(or $(if $(filter bench-deps,$@),$(BENCH_PACKAGES)),$(if $(filter clang-deps,$@),$(CLANG_PACKAGES)),$(if $(filter package-deps,$@),$(PACKAGE_PACKAGES)),$(PACKAGES)); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing || \
	      { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; }; \
	  else \
	    echo "Missing Debian packages. Run as root:"; \
	    echo "  apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

# Debian's Python, whatever python3 comes first on PATH.
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=/usr/bin/python3

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The suite in the normal build only.
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Everything CI runs before fuzzing: the normal suite, the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the parallel kernels'
# tests and the runner's modules (the CSV writer's crew) under ThreadSanitizer.
test: check test-asan test-tsan

test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_SANITIZE=address,undefined,float-cast-overflow
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# clang and libomp: LLVM's OpenMP runtime tells ThreadSanitizer about its
# barriers and reductions (through its libarcher tool), so only real races
# are reported.
TSAN_TESTS := test_kernels test_knn test_reduction test_runner
test-tsan: deps clang-deps
	CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) $(addprefix --target ,$(TSAN_TESTS))
	set -e; for t in $(TSAN_TESTS); do echo "== $$t under ThreadSanitizer"; build-tsan/bin/$$t --gtest_brief=1; done

# Each fuzz target for FUZZ_SECONDS from its seed corpus in fuzz/corpus/.
fuzz: deps clang-deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_FUZZ=ON \
	  -DBRIX_SANITIZE=address,undefined,float-cast-overflow
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	./fuzz/run-fuzzers.sh build-fuzz/bin $(FUZZ_SECONDS)

# The built tree into PREFIX (make install PREFIX=~/.local).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/brixomer_<version>_<arch>.deb; configured
# again so that the man page is made now that help2man is there.
package: build package-deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/*.deb

# The packages installed, run and purged on this machine (as root; it is
# no part of make test).
package-test: package
	./packaging/package-test.sh $(BUILD)

demo: build
	./demo/run-demo.sh $(BUILD)/bin

bench: build bench-deps
	./bench/run-benchmarks.sh $(BUILD)/bin $(BENCHMARKS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
