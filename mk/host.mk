# The reference host (host/, tests/host/).  `make demo` builds the release
# preset, the module and tarhost, then lists and extracts a sample archive
# made in build/demo.  The host's tests are CTest tests of the native build
# (host.*), so `make test` runs them with the native suite; `make test-host`
# runs only them.
DEMO_DIR := build/demo

.PHONY: demo test-host

demo: release
	@bash host/demo.sh build/release $(DEMO_DIR)

test-host: native
	ctest --preset native -R '^host\.' -j$(JOBS)
