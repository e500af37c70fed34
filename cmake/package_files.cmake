# The files the packages carry besides the tool, made when a package is
# staged (cpack, or cmake --install --component deb|zip), not by the build:
# included by the install code in cmake/packaging.cmake, which calls these
# functions with the sources and a folder of the build tree.

# A copy of a text file with CRLF line ends (for the Windows zip).
function(tembrix_crlf input output)
  file(READ "${input}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${output}" "${text}")
endfunction()

# gzip -9n: best compression, no name and no time stamp in the header, so
# the same input always gives the same bytes.
function(tembrix_gzip input output)
  find_program(TEMBRIX_GZIP gzip REQUIRED)
  execute_process(COMMAND "${TEMBRIX_GZIP}" -9nc INPUT_FILE "${input}" OUTPUT_FILE "${output}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${input}: ${status}")
  endif()
endfunction()

# A program stripped as dh_strip leaves it: no symbols, no compiler notes.
function(tembrix_strip strip program)
  execute_process(COMMAND "${strip}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${program}: ${status}")
  endif()
endfunction()

# The manual page as plain text: groff's ASCII output without overstriking.
function(tembrix_manual_text manual_page output)
  find_program(TEMBRIX_GROFF groff)
  if(NOT TEMBRIX_GROFF)
    message(FATAL_ERROR "The Windows zip carries the manual page as text, made with groff: "
                        "apt-get install groff-base")
  endif()
  execute_process(COMMAND "${TEMBRIX_GROFF}" -t -man -Tascii -P-cbou "${manual_page}"
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff ${manual_page}: ${status} ${warnings}")
  endif()
  string(REGEX REPLACE "^\n+" "" text "${text}")
  file(WRITE "${output}" "${text}")
endfunction()

# Day of the week of a date (0 is Sunday), by Sakamoto's method.
function(tembrix_weekday year month day result)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(${result} ${weekday} PARENT_SCOPE)
endfunction()

# NEWS in the form of a Debian changelog. NEWS holds, newest first, a line
# "VERSION (YYYY-MM-DD)" per release, underlined, and its items, each "- "
# with continuation lines indented by two blanks; the first release must be
# the one being packaged.
function(tembrix_debian_changelog news version maintainer output)
  file(STRINGS "${news}" lines)
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(text "")
  set(trailer "")
  set(first_version "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
      set(release ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      set(day_text ${CMAKE_MATCH_4})
      math(EXPR month "${CMAKE_MATCH_3}")
      math(EXPR day "${CMAKE_MATCH_4}")
      if(first_version STREQUAL "")
        set(first_version ${release})
      endif()
      tembrix_weekday(${year} ${month} ${day} weekday)
      list(GET weekdays ${weekday} weekday_name)
      math(EXPR month_index "${month} - 1")
      list(GET months ${month_index} month_name)
      string(APPEND text "${trailer}tembrix (${release}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${weekday_name}, ${day_text} ${month_name} ${year} 00:00:00 +0000\n\n")
    elseif(first_version STREQUAL "" OR line MATCHES "^-+$" OR line STREQUAL "")
      # the title, an underline, a blank line
    elseif(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    else()
      message(FATAL_ERROR "${news}: neither an item nor its continuation: ${line}")
    endif()
  endforeach()
  if(NOT first_version STREQUAL version)
    message(FATAL_ERROR "${news} begins with release '${first_version}', the package is ${version}")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  file(WRITE "${output}" "${text}${trailer}")
endfunction()

# LICENSE as a machine-readable Debian copyright file.
function(tembrix_debian_copyright license output)
  file(STRINGS "${license}" lines)
  set(copyright "")
  set(text "")
  set(in_text FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
      set(copyright "${CMAKE_MATCH_1}")
      set(in_text TRUE)
      continue()
    endif()
    if(NOT in_text)
      continue()
    endif()
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "^ \\.\n" "" text "${text}")
  if(copyright STREQUAL "")
    message(FATAL_ERROR "${license} has no Copyright (c) line")
  endif()
  file(WRITE "${output}"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: Tembrix\n"
    "\n"
    "Files: *\n"
    "Copyright: ${copyright}\n"
    "License: Expat\n"
    "${text}")
endfunction()

# Installs the made files with the permissions of documentation.
function(tembrix_install_made destination)
  file(INSTALL ${ARGN} DESTINATION "${destination}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
