# Read by cpack in the 32-bit build (CPACK_PROJECT_CONFIG_FILE): the
# package's dependencies for an i386 system. dpkg-shlibdeps on a 64-bit host
# finds the 32-bit runtime in the host's lib32 packages (libc6-i386,
# lib32stdc++6, lib32gcc-s1), which an i386 system does not have; their i386
# counterparts come from the same sources with the same versions, so the
# computed versions hold for them.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT EXISTS "${CPACK_TEMBRIX_PROGRAM}")
  message(FATAL_ERROR "Build the tool before packaging it: ${CPACK_TEMBRIX_PROGRAM}")
endif()
set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/i386-depends")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "Source: tembrix\n\nPackage: tembrix\nArchitecture: i386\n")
execute_process(COMMAND dpkg-shlibdeps -O "-e${CPACK_TEMBRIX_PROGRAM}"
                WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE output ERROR_VARIABLE errors
                RESULT_VARIABLE status)
# (it warns that the program is not yet where the package puts it)
if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps ${CPACK_TEMBRIX_PROGRAM}: ${status} ${output} ${errors}")
endif()
set(depends "${CMAKE_MATCH_1}")
string(REGEX REPLACE "(^|, )libc6-i386( |,|$)" "\\1libc6\\2" depends "${depends}")
string(REGEX REPLACE "(^|, )lib32([a-z+-]+[0-9]+)( |,|$)" "\\1lib\\2\\3" depends "${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
