# Hardening suites: the libFuzzer target for a bounded time over a seed
# corpus made at run time, and the test suites under valgrind memcheck in a
# build without sanitizers.
# clang and libclang-rt-dev are the release's default clang and the
# compiler-rt (libFuzzer, the sanitizers' runtimes) of that same version, so
# the fuzz preset names no version.
# The decompressing target links the host library's decompressors; its seeds come from
# the compression tools.
FUZZ_PACKAGES := clang libclang-rt-dev cmake make tar python3 $(HOST_LIBRARY_PACKAGES) $(COMPRESSION_TOOLS)
VALGRIND_PACKAGES := valgrind cmake g++ make libgtest-dev tar python3
FUZZ_DIR := build/fuzz
VALGRIND_DIR := build/valgrind
# Wall-clock seconds of fuzzing and the processes sharing them.
FUZZ_SECONDS ?= 60
FUZZ_FORKS ?= 4
VALGRIND_SHARDS ?= $(JOBS)

TEST_TARGETS += test-fuzz test-valgrind

.PHONY: deps-fuzz fuzz test-fuzz deps-valgrind valgrind test-valgrind

deps-fuzz:
	@tools/need-packages $(FUZZ_PACKAGES)

fuzz: deps-fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j$(JOBS)

test-fuzz: fuzz
	fuzz/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_FORKS)

deps-valgrind:
	@tools/need-packages $(VALGRIND_PACKAGES)

valgrind: deps-valgrind
	cmake --preset valgrind >/dev/null
	cmake --build --preset valgrind -j$(JOBS)

test-valgrind: valgrind
	fuzz/valgrind-suite $(VALGRIND_SHARDS) $(VALGRIND_DIR)/memcheck \
	  $(VALGRIND_DIR)/tests/tarreader_tests $(VALGRIND_DIR)/tests/tarreader_module_tests
