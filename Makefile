# Thin wrapper over CMake.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all configure build test demo install clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the tests need GoogleTest; CMake notes when it did not find it.
test: configure
	@if grep -qx 'VINTREL_GTEST_MISSING:INTERNAL=ON' $(BUILD)/CMakeCache.txt; then \
	  echo "make test needs GoogleTest, which CMake did not find: install it (Debian, Ubuntu: apt-get install libgtest-dev) and run make test again" >&2; \
	  exit 1; \
	fi
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# Estimate the range with -t 0, then find the discords at that range.
demo: build
	./$(BUILD)/vintrel -t 0 -f examples/db/ -n 400 -z 100 -p 4 --seed 2 | tee $(BUILD)/demo-threshold.txt
	./$(BUILD)/vintrel -t 1 -f examples/db/ -r "$$(sed -n 's/^Threshold = //p' $(BUILD)/demo-threshold.txt)" -p 4 -d 5

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
