# Hardening suites: the libFuzzer target for a bounded time over a seed
# corpus made at run time, and the test suites under valgrind memcheck in a
# build without sanitizers: the module's and the host library's GoogleTest
# suites, then the host suite's groups (host.*), every tarhost they start
# running under memcheck (fuzz/memcheck-host), where any report fails the
# suite.
# clang and libclang-rt-dev are the release's default clang and the
# compiler-rt (libFuzzer, the sanitizers' runtimes) of that same version, so
# the fuzz preset names no version.
# The decompressing target links the host library's decompressors; its seeds come from
# the compression tools.
FUZZ_PACKAGES := clang libclang-rt-dev cmake make tar python3 $(HOST_LIBRARY_PACKAGES) $(COMPRESSION_TOOLS)
VALGRIND_PACKAGES := $(NATIVE_PACKAGES) valgrind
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

# The host groups run tarhost as other users too: their reports go to a
# directory anyone may write in.
VALGRIND_HOST_LOGS := $(VALGRIND_DIR)/memcheck/host

# The decompression suite reads inputs the real tools make, which a CTest
# fixture writes first.
test-valgrind: valgrind
	ctest --test-dir $(VALGRIND_DIR) -R '^host\.decompress\.fixtures$$' --output-on-failure >/dev/null
	fuzz/valgrind-suite $(VALGRIND_SHARDS) $(VALGRIND_DIR)/memcheck \
	  $(VALGRIND_DIR)/tests/tarreader_tests $(VALGRIND_DIR)/tests/tarreader_module_tests \
	  $(VALGRIND_DIR)/tests/host/hostcore_tests $(VALGRIND_DIR)/tests/decompress/decompress_tests
	@rm -rf $(VALGRIND_HOST_LOGS) && mkdir -p $(VALGRIND_HOST_LOGS) && chmod 1777 $(VALGRIND_HOST_LOGS)
	@status=0; \
	  TARHOST_EMULATOR="$(CURDIR)/fuzz/memcheck-host $(CURDIR)/$(VALGRIND_HOST_LOGS)" \
	  ctest --test-dir $(VALGRIND_DIR) -R '^host\.[A-Z]' -j$(JOBS) --output-on-failure || status=$$?; \
	  reports=$$(find $(VALGRIND_HOST_LOGS) -type f -size +0); \
	  if [ -n "$$reports" ]; then \
	    cat $$reports; echo "test-valgrind: memcheck reports in $(VALGRIND_HOST_LOGS)" >&2; status=1; \
	  fi; exit $$status
