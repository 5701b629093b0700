# hostcore_manifest(TARGET [WINDOWED]) - the application manifest of a Win32
# host of ours, one file for all of them so that they ask Windows for the
# same things.
#
# Every host gets the UTF-8 ANSI code page (activeCodePage, Windows 10 1903
# and later): archive names are bytes, and the hosts pass them on through
# the ANSI calls as the module does, so a UTF-8 name means the same file to
# the system as it does to the archive's writer.  A WINDOWED host also gets
# common controls 6 (the visual styles, header sort arrows) and per-monitor
# DPI awareness, so that the system does not stretch its window into a blur
# on a second monitor with another scale.
function(hostcore_manifest target)
  cmake_parse_arguments(PARSE_ARGV 1 manifest "WINDOWED" "" "")
  set(HOSTCORE_MANIFEST_NAME ${target})
  set(HOSTCORE_MANIFEST_DEPENDENCY "")
  set(HOSTCORE_MANIFEST_WINDOW_SETTINGS "")
  if(manifest_WINDOWED)
    string(CONCAT HOSTCORE_MANIFEST_DEPENDENCY "\n"
      "  <dependency>\n"
      "    <dependentAssembly>\n"
      "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
      "                        processorArchitecture=\"x86\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
      "    </dependentAssembly>\n"
      "  </dependency>")
    # dpiAware for Windows 8.1 to 10 1607, dpiAwareness from 1607 on, which
    # takes the first value it knows.
    string(CONCAT HOSTCORE_MANIFEST_WINDOW_SETTINGS "\n"
      "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>\n"
      "      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>")
  endif()
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host.manifest.in ${manifest} @ONLY)
  # 1 is CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 RT_MANIFEST.
  file(CONFIGURE OUTPUT ${script} CONTENT "1 24 \"${manifest}\"\n")
  target_sources(${target} PRIVATE ${script})
  set_property(SOURCE ${script} APPEND PROPERTY OBJECT_DEPENDS ${manifest})
endfunction()
