# Entry points for people and CI.  `make demo` runs the main job, `make test`
# runs every test suite; both install what they need on a fresh machine.
JOBS ?= $(shell nproc)
# What hostcore decompresses with, for every preset that builds a host:
# Debian's libraries, and ISA-L's inflate for gzip where Debian builds it.
HOST_LIBRARY_PACKAGES := zlib1g-dev libbz2-dev liblzma-dev libzstd-dev liblz4-dev \
                         $(if $(filter amd64,$(shell dpkg --print-architecture 2>/dev/null)),libisal-dev)
# The tools that make the compressed inputs the tests and benchmarks read.
COMPRESSION_TOOLS := gzip pigz bzip2 xz-utils zstd lz4
NATIVE_PACKAGES := cmake g++ make libgtest-dev tar python3 $(HOST_LIBRARY_PACKAGES) $(COMPRESSION_TOOLS)

# Suites beyond the native one add themselves here from mk/*.mk.
TEST_TARGETS := test-native

include $(sort $(wildcard mk/*.mk))

# A bare `make` builds the debug module and its tests, whatever mk/ defines.
.DEFAULT_GOAL := native

.PHONY: test test-native deps-native native release

test: $(TEST_TARGETS)
	@echo "all suites passed: $(TEST_TARGETS)"

deps-native:
	@tools/need-packages $(NATIVE_PACKAGES)

native: deps-native
	cmake --preset native >/dev/null
	cmake --build --preset native -j$(JOBS)

release: deps-native
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS)

test-native: native
	ctest --preset native -j$(JOBS)
