# package.cmake - CPack turns the install rules into the release packages:
# a ZIP for Win32 (tarreader-<version>-win32.zip, with tarhost.exe and
# tarview.exe beside the DLL), a .tar.gz and a Debian
# package for POSIX.  `make dist` runs it for both builds into build/dist/.
set(CPACK_PACKAGE_NAME tarreader)
set(CPACK_PACKAGE_VENDOR "the tarreader authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TAR archive reader module and its reference host, tarhost")
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TAR archive reader module, its reference host tarhost and the archive browser tarview")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tarreader-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  string(TOLOWER ${CMAKE_SYSTEM_NAME} tarreader_system)
  set(CPACK_PACKAGE_FILE_NAME tarreader-${PROJECT_VERSION}-${tarreader_system}-${CMAKE_SYSTEM_PROCESSOR})

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARREADER_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # tarhost loads its compression libraries when an input needs one, so
  # shlibdeps does not see them: their packages are named here, found by
  # the files the build loads.
  set(tarreader_loaded_packages)
  foreach(file ${HOSTCORE_RUNTIME_FILES})
    # By its directory's last part and its name: with /lib merged into
    # /usr/lib, dpkg knows some of them under the one and some the other.
    get_filename_component(name ${file} NAME)
    get_filename_component(directory ${file} DIRECTORY)
    get_filename_component(directory ${directory} NAME)
    execute_process(COMMAND dpkg-query -S "*/${directory}/${name}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                    ERROR_QUIET)
    if(NOT failed AND owner MATCHES "^([^:, ]+)")
      list(APPEND tarreader_loaded_packages ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(JOIN tarreader_loaded_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The library directory is in ld.so's cache, which dpkg's trigger renews.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  # CPack indents each line and turns the empty one into a paragraph break.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"libtarreader is a module that host programs load at run time to list the
members of TAR archives (name, size, local date) and extract single members
into files. The host hands it the archive as a stream of its own; the module
never crashes or hangs on a bad archive, never writes outside the directory
it was given and never leaves a half-written file behind.

tarhost lists and extracts archives from the command line through the
module. The package also holds the header tarreader.h, a pkg-config file and
a CMake package for host authors.")
endif()

include(CPack)
