# Cross-compile the 32-bit Windows DLL and its tests on Debian with MinGW-w64.
# Use: cmake --preset win32 (build/win32), or for a directory of your own
#      cmake -S . -B DIR -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_PREFIX i686-w64-mingw32)

# The -posix variants give std::thread/std::mutex (via winpthreads); the
# default -win32 variants on Debian lack them.
set(CMAKE_C_COMPILER   ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${MINGW_PREFIX}-windres)

# Look for libraries/headers only in the MinGW sysroot, never in the host's
# /usr (a host libfoo.so would link-fail or, worse, silently mismatch);
# programs (code generators etc.) still come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets ctest (and gtest_discover_tests) run the .exe test binaries on Linux.
# Debian's /usr/bin/wine picks the 32-bit loader from wine32:i386.  The
# project's own build replaces this with tools/wine-session (cmake/win32.cmake),
# which runs every program in one Wine session of the build's own.
find_program(WINE_EXECUTABLE NAMES wine wine-stable PATHS /usr/bin /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_EXECUTABLE})
endif()
