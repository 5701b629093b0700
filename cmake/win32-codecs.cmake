# win32-codecs.cmake - liblzma, libzstd, libbz2 and liblz4 for the Win32
# hosts, which Debian packages for MinGW only as sources: tools/win32-codecs
# builds them with this build's cross compiler into a cache of its own,
# kept across builds and keyed by each package's version, and this file
# makes them the target win32_codecs.  Where the sources cannot be had, one
# line says so and the hosts read gzip only (zlib, libz-mingw-w64-dev).
# Included from win32.cmake; the DLL links none of them.
option(TARREADER_WIN32_CODECS "Build the Win32 hosts with xz, zstd, bzip2 and lz4 from Debian's sources" ON)
set(TARREADER_WIN32_CODECS_DIR ${PROJECT_SOURCE_DIR}/build/win32-codecs CACHE PATH
    "Where tools/win32-codecs keeps the libraries it builds")

if(NOT TARREADER_WIN32_CODECS)
  message(NOTICE "TARREADER_WIN32_CODECS is OFF: the Win32 tarhost.exe and tarview.exe read gzip only")
  return()
endif()

set(win32_codecs_tool ${PROJECT_SOURCE_DIR}/tools/win32-codecs)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${win32_codecs_tool})
cmake_host_system_information(RESULT win32_codecs_cores QUERY NUMBER_OF_LOGICAL_CORES)
# At most six compilers, as the rest of the build asks of a shared machine.
if(win32_codecs_cores GREATER 6)
  set(win32_codecs_cores 6)
endif()
# The triplet the libraries' own build systems are told, from the compiler.
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine OUTPUT_VARIABLE win32_codecs_host
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env JOBS=${win32_codecs_cores}
          ${win32_codecs_tool} --cc ${CMAKE_C_COMPILER} --ar ${CMAKE_AR} --ranlib ${CMAKE_RANLIB}
          --host ${win32_codecs_host} ${TARREADER_WIN32_CODECS_DIR}
  RESULT_VARIABLE win32_codecs_result)
if(NOT win32_codecs_result EQUAL 0)
  message(FATAL_ERROR "tools/win32-codecs failed (see above); TARREADER_WIN32_CODECS=OFF builds gzip only")
endif()
include(${TARREADER_WIN32_CODECS_DIR}/codecs.cmake)
# The tool's one line has said why.
if(NOT TARREADER_WIN32_CODECS_FOUND)
  return()
endif()

list(JOIN TARREADER_WIN32_CODECS_VERSIONS ", " win32_codecs_versions)
message(STATUS "Win32 hosts decode through ${win32_codecs_versions}")
add_library(win32_codecs INTERFACE IMPORTED)
# Static libraries: liblzma's header would otherwise import from its DLL,
# and bzlib.h would declare pointers for a loader to fill.
set_target_properties(win32_codecs PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TARREADER_WIN32_CODECS_INCLUDE_DIRS}"
  INTERFACE_LINK_LIBRARIES "${TARREADER_WIN32_CODECS_LIBRARIES}"
  INTERFACE_COMPILE_DEFINITIONS "HOSTCORE_ALL_COMPRESSIONS;LZMA_API_STATIC;BZ_EXPORT")
# Each library's version and licence, at the top of the zip beside README.md
# and LICENSE (install.cmake).
install(FILES ${TARREADER_WIN32_CODECS_THIRD_PARTY} DESTINATION .)
