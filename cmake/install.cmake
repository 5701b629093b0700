# install.cmake - what `cmake --install` puts where, and so what the packages
# hold: the module, the public header, tarhost with its man page (and on
# Windows tarview, whose install rule is in host/tarview/), the README
# and the licence, and for host authors on POSIX a pkg-config file and a
# CMake package.  Nothing of the tests, the fuzzer or the benchmarks.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  # Beside tarhost.exe, where a Windows host looks first; no import library,
  # since hosts load the module at run time.
  install(FILES $<TARGET_FILE:tarreader> DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(TARREADER_INSTALL_DOCDIR .)
else()
  # The file a host loads is the soname, libtarreader.so.<major>; without a
  # namelink, since nothing links against the module.
  install(TARGETS tarreader LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
  set(TARREADER_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/tarreader.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Who answers for the packages; the Debian package's maintainer field.
set(TARREADER_MAINTAINER "tarreader authors <tarreader@users.noreply.example.org>")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${TARREADER_INSTALL_DOCDIR})
# The README links to the pages under docs/; they travel with it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${TARREADER_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md")

if(NOT WIN32)
  # Hosts include the header and load the module themselves: the interface
  # target carries the include directory and nothing to link.
  add_library(tarreader_headers INTERFACE)
  add_library(tarreader::tarreader ALIAS tarreader_headers)
  set_target_properties(tarreader_headers PROPERTIES EXPORT_NAME tarreader)
  target_include_directories(tarreader_headers INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS tarreader_headers EXPORT tarreader-targets)

  set(TARREADER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarreader)
  install(EXPORT tarreader-targets NAMESPACE tarreader:: DESTINATION ${TARREADER_CMAKE_DIR})
  # The module's file name as a host passes it to dlopen.
  set(TARREADER_MODULE_NAME libtarreader.so.${PROJECT_VERSION_MAJOR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarreader-config.cmake.in
    ${PROJECT_BINARY_DIR}/generated/tarreader-config.cmake
    INSTALL_DESTINATION ${TARREADER_CMAKE_DIR}
    PATH_VARS CMAKE_INSTALL_LIBDIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/tarreader-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  install(FILES ${PROJECT_BINARY_DIR}/generated/tarreader-config.cmake
                ${PROJECT_BINARY_DIR}/generated/tarreader-config-version.cmake
          DESTINATION ${TARREADER_CMAKE_DIR})

  # pkg-config finds the prefix from where the file lies, so an unpacked
  # archive works wherever it was unpacked.
  file(RELATIVE_PATH TARREADER_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" TARREADER_PC_TO_PREFIX ${TARREADER_PC_TO_PREFIX})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tarreader.pc.in ${PROJECT_BINARY_DIR}/generated/tarreader.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/generated/tarreader.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  # Where Debian looks for a package's licence and history; a plain install
  # keeps them beside the README too.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TARREADER_INSTALL_DOCDIR} RENAME copyright)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/generated/changelog @ONLY)
  set(TARREADER_CHANGELOG ${PROJECT_BINARY_DIR}/generated/changelog.gz)
  add_custom_command(OUTPUT ${TARREADER_CHANGELOG}
    COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/generated/changelog > ${TARREADER_CHANGELOG}
    DEPENDS ${PROJECT_BINARY_DIR}/generated/changelog
    VERBATIM)
  add_custom_target(tarreader_changelog ALL DEPENDS ${TARREADER_CHANGELOG})
  install(FILES ${TARREADER_CHANGELOG} DESTINATION ${TARREADER_INSTALL_DOCDIR})

  # The page carries the version; Debian's packages ship man pages
  # compressed, and so does the tarball.
  configure_file(${PROJECT_SOURCE_DIR}/host/tarhost/tarhost.1.in ${PROJECT_BINARY_DIR}/generated/tarhost.1 @ONLY)
  set(TARREADER_MAN_PAGE ${PROJECT_BINARY_DIR}/generated/tarhost.1.gz)
  add_custom_command(OUTPUT ${TARREADER_MAN_PAGE}
    COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/generated/tarhost.1 > ${TARREADER_MAN_PAGE}
    DEPENDS ${PROJECT_BINARY_DIR}/generated/tarhost.1
    VERBATIM)
  add_custom_target(tarreader_man_page ALL DEPENDS ${TARREADER_MAN_PAGE})
  install(FILES ${TARREADER_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
