# The release packages (cmake/package.cmake): `make dist` builds the POSIX
# .tar.gz and .deb from the package preset and the Win32 zip from the win32
# preset into build/dist/; `make test-dist` (part of `make test`) tries each
# as its users would (tests/dist/check-dist).
DIST_DIR := build/dist
DIST_PACKAGES := cmake g++ make dpkg-dev file binutils lintian pkgconf man-db groff-base bsdextrautils \
                 unzip tar python3 $(HOST_LIBRARY_PACKAGES) $(COMPRESSION_TOOLS)

TEST_TARGETS += test-dist

.PHONY: deps-dist dist test-dist

deps-dist:
	@tools/need-packages $(DIST_PACKAGES)

dist: deps-dist win32
	cmake --preset package >/dev/null
	cmake --build --preset package -j$(JOBS)
	rm -rf $(DIST_DIR)
	cd build/package && cpack -B $(CURDIR)/$(DIST_DIR)
	cd build/win32 && cpack -B $(CURDIR)/$(DIST_DIR)
	rm -rf $(DIST_DIR)/_CPack_Packages
	@ls -l $(DIST_DIR)

# Like the Win32 suites, it ends the Wine session however it went.
test-dist: dist
	@status=0; tests/dist/check-dist $(DIST_DIR) build/win32/wineprefix || status=$$?; \
	  $(WIN32_SESSION) stop; exit $$status
