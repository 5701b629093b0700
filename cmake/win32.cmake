# win32.cmake - the Windows side of the build: tarreader.dll with its export
# definition, string table and version resource, and the Win32 tests (the
# export check, the end-to-end host and the window test) run under Wine.
# Included from the top-level CMakeLists.txt when WIN32.

enable_language(RC)

# The version resource takes its numbers from project(); the resource
# compiler includes the generated header like any other.
configure_file(${PROJECT_SOURCE_DIR}/resources/version.h.in
               ${PROJECT_BINARY_DIR}/generated/resources/version.h @ONLY)

target_sources(tarreader PRIVATE
  ${PROJECT_SOURCE_DIR}/resources/tarreader.def
  ${PROJECT_SOURCE_DIR}/resources/tarreader.rc)
target_include_directories(tarreader PRIVATE ${PROJECT_BINARY_DIR}/generated)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/resources/tarreader.rc APPEND PROPERTY OBJECT_DEPENDS
  ${PROJECT_SOURCE_DIR}/resources/strings.h ${PROJECT_BINARY_DIR}/generated/resources/version.h)
# tarreader.dll, not libtarreader.dll.
set_target_properties(tarreader PROPERTIES PREFIX "")
# -static: the compiler runtime (libgcc, libstdc++, winpthreads) goes inside
# the DLL, so it imports only system DLLs and shares no runtime state with
# its host.  The .def names the undecorated GetInterface; the stdcall fixup
# binds it to _GetInterface@4 without a warning.
target_link_options(tarreader PRIVATE -static -Wl,--enable-stdcall-fixup)
# The static runtime brings its DWARF sections along; a release DLL ships
# without them.
target_link_options(tarreader PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

# What the hosts decompress with beyond zlib: the target win32_codecs.
include(${CMAKE_CURRENT_LIST_DIR}/win32-codecs.cmake)

# Every program built from here on is a single .exe that Wine runs as is.
add_link_options(-static)

# Tests and gtest_discover_tests run the .exe files through one Wine
# session in a prefix of this build's own (see tools/wine-session).
set(TARREADER_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(TARREADER_WINE_SESSION ${PROJECT_SOURCE_DIR}/tools/wine-session)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARREADER_WINE_SESSION} --prefix ${TARREADER_WINEPREFIX} run)

if(TARREADER_TESTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win32 ${PROJECT_BINARY_DIR}/tests/win32)
endif()
