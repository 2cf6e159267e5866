# Thin layer over CMake's presets; see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CTEST_FLAGS = --output-on-failure -j $(JOBS) --timeout 600

.PHONY: all build test test-default test-asan demo bench fuzz install uninstall clean

all: build

build:
	@tools/deps.sh build
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test:
	@tools/deps.sh test
	$(MAKE) --no-print-directory test-default test-asan

test-default:
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default $(CTEST_FLAGS) </dev/null

test-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan $(CTEST_FLAGS) </dev/null

demo:
	@tools/deps.sh demo
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	tools/demo.sh

clean:
	rm -rf build
