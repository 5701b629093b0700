# The benchmarks (bench/README.md).  `make bench` builds the bench preset
# (Release, with the reference host, the floors and the micro-benchmarks)
# and the Win32 tarhost.exe, and runs bench/run, which times whole processes
# against tar, bsdtar, Python's tarfile and cp, and tarhost.exe under Wine
# against tarhost, runs the micro-benchmarks and writes bench/results.md.
# `make test-bench-smoke` does the same on tiny archives in seconds and
# checks only that every timed command does its job.
# igzip (isal, where Debian builds ISA-L) is timed beside a .tar.gz listing:
# the decompression alone.
BENCH_PACKAGES := cmake g++ make libbenchmark-dev hyperfine libarchive-tools tar python3 strace time \
                  $(HOST_LIBRARY_PACKAGES) $(COMPRESSION_TOOLS) \
                  $(if $(filter amd64,$(shell dpkg --print-architecture 2>/dev/null)),isal)

TEST_TARGETS += test-bench-smoke

.PHONY: deps-bench bench-build bench test-bench-smoke

deps-bench:
	@tools/need-packages $(BENCH_PACKAGES)

# Only tarhost.exe and its DLL of the Win32 build: the Wine groups time them.
bench-build: deps-bench deps-win32
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j$(JOBS)
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j$(JOBS) --target tarhost

bench: bench-build
	bench/run

test-bench-smoke: bench-build
	bench/run --smoke
