# Packages for users, made by CPack from a build folder:
#   a host build:  cd build && cpack -G DEB        -> tembrix_VERSION_ARCH.deb
#   a cross build: cd build-windows && cpack -G ZIP -> tembrix-VERSION-windows-x86_64.zip
# Each package stages one install component of its own ("deb", "zip"),
# left out of a plain cmake --install, which keeps its own layout (bin/,
# share/man/). The files made from the sources (compressed manual page and
# README, changelog, copyright file, CRLF texts, the manual page as text) are
# made while the package is staged, by cmake/package_files.cmake.

set(TEMBRIX_PACKAGE_MAINTAINER "Tembrix developers <tembrix@users.noreply.github.com>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

set(tembrix_made_dir ${PROJECT_BINARY_DIR}/package-files)
set(tembrix_package_code "
  file(MAKE_DIRECTORY \"${tembrix_made_dir}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/package_files.cmake\")
")

set(CPACK_VERBATIM_VARIABLES TRUE)
set(CPACK_PACKAGE_NAME tembrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Tembrix developers")
set(CPACK_PACKAGE_CONTACT "${TEMBRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert Gravis UltraSound patches into FastTracker 2 instruments")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES TRUE)
# (make package_source: the sources without git data, build folders or fuzz output)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)" "/build[^/]*/" "/fuzz/corpus/" "/fuzz/findings/" "/fuzz-[^/]*\\.log$")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The zip: one folder with tembrix.exe and the texts, CRLF line ends.
  install(TARGETS tembrix RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(CODE "${tembrix_package_code}
    tembrix_crlf(\"${PROJECT_SOURCE_DIR}/README.md\" \"${tembrix_made_dir}/README.txt\")
    tembrix_crlf(\"${PROJECT_SOURCE_DIR}/LICENSE\" \"${tembrix_made_dir}/LICENSE.txt\")
    tembrix_crlf(\"${PROJECT_SOURCE_DIR}/NEWS\" \"${tembrix_made_dir}/NEWS.txt\")
    tembrix_manual_text(\"${PROJECT_SOURCE_DIR}/doc/tembrix.1\" \"${tembrix_made_dir}/manual.lf\")
    tembrix_crlf(\"${tembrix_made_dir}/manual.lf\" \"${tembrix_made_dir}/tembrix-manual.txt\")
    tembrix_install_made(\"\${CMAKE_INSTALL_PREFIX}\"
      \"${tembrix_made_dir}/README.txt\" \"${tembrix_made_dir}/LICENSE.txt\"
      \"${tembrix_made_dir}/NEWS.txt\" \"${tembrix_made_dir}/tembrix-manual.txt\")
  " COMPONENT zip EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};tembrix;zip;/")
  set(CPACK_PACKAGE_FILE_NAME tembrix-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # The Debian package, installed under /usr.
  install(TARGETS tembrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT deb EXCLUDE_FROM_ALL)
  install(CODE "${tembrix_package_code}
    tembrix_strip(\"${CMAKE_STRIP}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tembrix\")
    set(doc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/tembrix\")
    tembrix_gzip(\"${PROJECT_SOURCE_DIR}/doc/tembrix.1\" \"${tembrix_made_dir}/tembrix.1.gz\")
    tembrix_gzip(\"${PROJECT_SOURCE_DIR}/README.md\" \"${tembrix_made_dir}/README.md.gz\")
    tembrix_debian_changelog(\"${PROJECT_SOURCE_DIR}/NEWS\" \"${PROJECT_VERSION}\"
      \"${TEMBRIX_PACKAGE_MAINTAINER}\" \"${tembrix_made_dir}/changelog\")
    tembrix_gzip(\"${tembrix_made_dir}/changelog\" \"${tembrix_made_dir}/changelog.gz\")
    tembrix_debian_copyright(\"${PROJECT_SOURCE_DIR}/LICENSE\" \"${tembrix_made_dir}/copyright\")
    tembrix_install_made(\"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\"
      \"${tembrix_made_dir}/tembrix.1.gz\")
    tembrix_install_made(\"\${doc}\" \"${tembrix_made_dir}/README.md.gz\"
      \"${tembrix_made_dir}/changelog.gz\" \"${tembrix_made_dir}/copyright\")
  " COMPONENT deb EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR DEB)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};tembrix;deb;/")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TEMBRIX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Tembrix turns Gravis UltraSound (GUS) instrument patches, the .pat files of
old GUS sound banks and of MIDI patch collections such as freepats and
eawpats, into FastTracker 2 extended instruments (.xi) that trackers load:
MilkyTracker, OpenMPT, Schism Tracker, FastTracker 2.

It converts a single patch, every patch that an ultrasnd.ini or a timidity
configuration assigns, and lists InterWave .fff patch-set files. With
--faithful the instruments are built to sound like the patch as timidity
plays it (envelope, vibrato, tuning).")
  # Debian's hardening of a packaged program: fortified libc calls where the
  # build optimises, and a Global Offset Table that is read-only once loaded.
  if(NOT TEMBRIX_SANITIZE)
    set(optimised $<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>)
    target_compile_options(tembrix_core PRIVATE "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    target_compile_options(tembrix PRIVATE "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    target_link_options(tembrix PRIVATE LINKER:-z,relro,-z,now)
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "86")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
    set(CPACK_TEMBRIX_PROGRAM ${PROJECT_BINARY_DIR}/tembrix)
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_i386_depends.cmake)
  endif()
endif()

include(CPack)
