# Wraps CMake. Every target first makes sure the Debian packages it needs are there.
PACKAGES := g++ cmake make pkg-config qt6-base-dev libqt6sql6-sqlite libcsv-dev \
            libgtest-dev libgmock-dev libbenchmark-dev
# /usr/bin/time for the whole-run benchmarks' peak memory.
BENCH_PACKAGES := time
BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps bench-deps configure build test demo bench clean

all: build

deps bench-deps:
	@missing=""; \
	for p in $(if $(filter bench-deps,$@),$(BENCH_PACKAGES),$(PACKAGES)); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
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

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	./demo/run-demo.sh $(BUILD)/bin

bench: build bench-deps
	./bench/run-benchmarks.sh $(BUILD)/bin $(BENCHMARKS)

clean:
	rm -rf $(BUILD)
