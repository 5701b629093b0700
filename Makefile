# Entry points for people and CI.  `make demo` runs the main job, `make test`
# runs every test suite; both install what they need on a fresh machine.
JOBS ?= $(shell nproc)
# What the host library (host/input/decompress/) decompresses with, for every preset that builds a host:
# Debian's libraries, and ISA-L's inflate for gzip where Debian builds it.
HOST_LIBRARY_PACKAGES := zlib1g-dev libbz2-dev liblzma-dev libzstd-dev liblz4-dev \
                         $(if $(filter amd64,$(shell dpkg --print-architecture 2>/dev/null)),libisal-dev)
# The tools that make the compressed inputs the tests and benchmarks read.
COMPRESSION_TOOLS := gzip pigz bzip2 xz-utils zstd lz4 plzip lzop
NATIVE_PACKAGES := cmake g++ make libgtest-dev tar libarchive-tools python3 bindfs $(HOST_LIBRARY_PACKAGES) $(COMPRESSION_TOOLS)

# Suites beyond the native one add themselves here from mk/*.mk.
TEST_TARGETS := test-native

include $(sort $(wildcard mk/*.mk))

# The order `make test` runs the suites in, one after another whatever -j
# says: the bench build and the win32 suite build the same tree, and
# test-dist and test-win32 each end the one Wine session the other may be
# using.  The quick ones come first, Wine last.  Every suite an mk/*.mk file
# adds must have its place here.
TEST_ORDER := test-format test-native test-tsan test-bench-smoke test-fuzz test-valgrind test-dist test-win32
ifneq ($(filter-out $(TEST_ORDER),$(TEST_TARGETS)),)
  $(error suites without a place in TEST_ORDER: $(filter-out $(TEST_ORDER),$(TEST_TARGETS)))
endif
TEST_SUITES := $(filter $(TEST_TARGETS),$(TEST_ORDER))

# A bare `make` builds the debug module and its tests, whatever mk/ defines.
.DEFAULT_GOAL := native

# The dev preset, for working on the code: the native build through Ninja,
# with compile_commands.json for editors and warnings that stop the build.
DEV_PACKAGES := ninja-build $(NATIVE_PACKAGES)

.PHONY: test test-native deps-native native release deps-dev dev

# Each suite is a make of its own, so that -j reaches into a suite's build
# and never runs two suites at once; the first that fails ends the run.
test:
	@for suite in $(TEST_SUITES); do \
	  echo "make test: $$suite"; \
	  $(MAKE) --no-print-directory $$suite || exit 1; \
	done
	@echo "all suites passed: $(TEST_SUITES)"

deps-native:
	@tools/need-packages $(NATIVE_PACKAGES)

native: deps-native
	cmake --preset native >/dev/null
	cmake --build --preset native -j$(JOBS)

deps-dev:
	@tools/need-packages $(DEV_PACKAGES)

dev: deps-dev
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j$(JOBS)
	ctest --preset dev -j$(JOBS)

release: deps-native
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS)

test-native: native
	ctest --preset native -j$(JOBS)
