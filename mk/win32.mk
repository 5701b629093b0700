# The 32-bit Windows DLL, cross-built with MinGW-w64, and its suites run
# under Wine: the GoogleTest suite, the export check, the end-to-end host,
# the reference host's suite and the warning box on a virtual screen (Xvfb).
# wine32:i386 turns on the i386 architecture on a fresh machine; fonts-wine
# brings Marlett, which draws the windows' title buttons in the screenshots.
# The configure step builds the hosts' other four decompressors from
# Debian's sources (tools/win32-codecs, cached in build/win32-codecs):
# apt-get source unpacks them with dpkg-dev's dpkg-source, and each builds
# with its own make.
WIN32_PACKAGES := cmake make tar python3 googletest g++-mingw-w64-i686 \
                  wine wine32:i386 fonts-wine xvfb xdotool imagemagick x11-apps \
                  libz-mingw-w64-dev dpkg-dev $(COMPRESSION_TOOLS)
WIN32_SESSION := tools/wine-session --prefix build/win32/wineprefix

TEST_TARGETS += test-win32

.PHONY: deps-win32 win32 test-win32

deps-win32:
	@tools/need-packages $(WIN32_PACKAGES)

# build/win32/tarreader.dll and the test programs.
win32: deps-win32
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j$(JOBS)

# The session is ended however the suite went, so no wineserver outlives
# the run.
test-win32: win32
	@status=0; ctest --preset win32 -j$(JOBS) || status=$$?; \
	  $(WIN32_SESSION) stop; exit $$status
