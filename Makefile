# Thin layer over CMake's presets; see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CTEST_FLAGS = --output-on-failure -j $(JOBS) --timeout 600

.PHONY: all build test test-default test-asan demo bench fuzz reproducible install uninstall clean

all: build

# Only what each target needs (the build presets "program", "demo", "bench"):
# the test programs are built by `make test`, in the same build directory, so
# nothing is compiled twice.
build:
	@tools/deps.sh build
	cmake --preset default
	cmake --build --preset program -j $(JOBS)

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

# Without freedoom (not root, or no package lists) the demo uses an IWAD of
# its own, so only the build's packages are a must.
demo:
	@tools/deps.sh build
	@tools/deps.sh demo || echo "Going on without them: the demo makes an IWAD of its own."
	cmake --preset default
	cmake --build --preset demo -j $(JOBS)
	tools/demo.sh

# Each fuzz target runs FUZZ_SECONDS over its seeds (tests/<folder>/corpus/<name>);
# what it finds goes to build/fuzz/corpus/<name>, crashes to build/fuzz/artifacts.
FUZZ_SECONDS ?= 60
FUZZERS = $(wildcard tests/*/*.fuzz.cpp)

fuzz:
	@tools/deps.sh fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target $(foreach f,$(FUZZERS),fuzz_$(basename $(basename $(notdir $(f)))))
	@set -e; for f in $(FUZZERS); do \
	    name=$$(basename $$f .fuzz.cpp); seeds=$$(dirname $$f)/corpus/$$name; \
	    mkdir -p build/fuzz/corpus/$$name build/fuzz/artifacts; \
	    echo "== fuzz_$$name for $(FUZZ_SECONDS) s"; \
	    build/fuzz/fuzz/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	        -artifact_prefix=build/fuzz/artifacts/$$name- \
	        build/fuzz/corpus/$$name $$( [ -d $$seeds ] && echo $$seeds ); \
	done

# Two builds from copies of the tree in two folders, compared byte for byte.
reproducible:
	@tools/deps.sh build
	JOBS=$(JOBS) tools/reproducible.sh

bench:
	@tools/deps.sh bench
	cmake --preset default
	cmake --build --preset bench -j $(JOBS)
	tools/bench.sh

# DESTDIR is honoured as usual; the list of installed files (with DESTDIR)
# lets uninstall remove exactly what was put there.
INSTALLED = build/default/installed-files.txt

install: build
	DESTDIR="$(DESTDIR)" cmake --install build/default --prefix "$(PREFIX)"
	sed 's|^|$(DESTDIR)|' build/default/install_manifest.txt > $(INSTALLED)
	@echo >> $(INSTALLED)

uninstall:
	@test -f $(INSTALLED) || { echo "Nothing installed from this build."; exit 1; }
	grep -v '^$$' $(INSTALLED) | xargs -d '\n' rm -fv
	rm -f $(INSTALLED)

clean:
	rm -rf build
