# The reference host (host/, tests/host/).  `make demo` builds in the
# release preset only what the demo runs (the module, tarhost and the sample
# maker), then lists and extracts a sample archive made in build/demo.  The
# build's own output goes to a log that is shown only when the build fails,
# so that what the demo prints is all a newcomer sees.  The host's tests are
# CTest tests of the native build (host.*), so `make test` runs them with
# the native suite; `make test-host` runs only them.
DEMO_DIR := build/demo
DEMO_LOG := build/release/demo-build.log
DEMO_TARGETS := tarreader tarhost make-extended-sample

.PHONY: demo test-host

demo: deps-native
	@cmake --preset release >/dev/null
	@echo "building the module, tarhost and the sample maker in build/release ..."
	@cmake --build --preset release --target $(DEMO_TARGETS) -j$(JOBS) >$(DEMO_LOG) 2>&1 || \
	  { cat $(DEMO_LOG); exit 1; }
	@bash host/tarhost/demo.sh build/release $(DEMO_DIR)

test-host: native
	ctest --preset native -R '^host\.' -j$(JOBS)
