# Turns CHANGELOG.md into the changelogs that Debian and RPM packages carry. Each
# "## VERSION (YYYY-MM-DD HH:MM UTC)" section becomes one entry, each "- " item one change; the
# entry's time is the one it gives, so that the output depends on nothing but the file, and two
# releases of one day have times of their own.

# The seconds from 1970-01-01 to the time YYYY-MM-DD HH:MM UTC, by days-from-civil: CMake reads no
# date (string(TIMESTAMP) only writes one), in 3.25 nor in 3.31, the newest tried, from Debian's
# backports; drop this when one does. A date that is no real one (2026-13-45, 2026-02-29, 24:00)
# is refused with LINE, rather than turned into another day.
function(circle_date_epoch date line out)
  set(two "([0-9][0-9])")
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-${two}-${two} ${two}:${two} UTC$" ok "${date}")
  if(NOT ok)
    message(FATAL_ERROR "CHANGELOG.md: '${line}' does not give its time as YYYY-MM-DD HH:MM UTC")
  endif()
  # Each without its leading zeros, which math would read as octal.
  set(fields ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5})
  list(TRANSFORM fields REPLACE "^0+([0-9])" "\\1")
  list(POP_FRONT fields y m d hours minutes)
  set(month_days 31 28 31 30 31 30 31 31 30 31 30 31)
  math(EXPR by4 "${y} % 4")
  math(EXPR by100 "${y} % 100")
  math(EXPR by400 "${y} % 400")
  if(by400 EQUAL 0 OR (by4 EQUAL 0 AND NOT by100 EQUAL 0))
    list(REMOVE_AT month_days 1)
    list(INSERT month_days 1 29)
  endif()
  set(real OFF)
  if(m GREATER_EQUAL 1 AND m LESS_EQUAL 12 AND d GREATER_EQUAL 1 AND hours LESS 24
      AND minutes LESS 60)
    math(EXPR index "${m} - 1")
    list(GET month_days ${index} last_day)
    if(d LESS_EQUAL last_day)
      set(real ON)
    endif()
  endif()
  if(NOT real)
    message(FATAL_ERROR "CHANGELOG.md: '${line}' gives ${date}, which is no real time")
  endif()
  math(EXPR minutes "${hours} * 60 + ${minutes}")
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  math(EXPR seconds "${days} * 86400 + ${minutes} * 60")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# circle_changelog_line(LINE NUMBER): a fatal error naming CHANGELOG.md's line NUMBER if LINE, a
# line of the Debian changelog made from it, is one that lintian refuses
# (debian-changelog-line-too-long): over 80 characters, unless it is one word after its bullet,
# as a long address is.
function(circle_changelog_line line number)
  # Characters, not bytes: each UTF-8 byte 0x80 to 0xBF continues a character.
  string(ASCII 128 first_continuation)
  string(ASCII 191 last_continuation)
  string(REGEX REPLACE "[${first_continuation}-${last_continuation}]" "" characters "${line}")
  string(LENGTH "${characters}" length)
  if(length GREATER 80 AND NOT line MATCHES "^[ \t.o*+-]*([Ss]ee:?[ \t]+)?[^ \t]+$")
    message(FATAL_ERROR "CHANGELOG.md line ${number} makes a line of ${length} characters in the "
      ".deb's changelog, which lintian refuses over 80 (debian-changelog-line-too-long); the "
      "changelog puts 4 before each line's text, so wrap it at 76 after its own indentation:\n"
      "${line}")
  endif()
endfunction()

# circle_changelogs(MARKDOWN DEBIAN_OUT RPM_OUT PACKAGE MAINTAINER RPM_RELEASE EPOCH_VAR): writes
# both changelogs, and sets EPOCH_VAR to the time of the newest entry.
function(circle_changelogs markdown debian_out rpm_out package maintainer rpm_release epoch_var)
  # As UTF-8: read as bytes, a character past ASCII would end its line, and go.
  file(STRINGS ${markdown} lines ENCODING UTF-8)
  set(debian "")
  set(rpm "")
  set(version "")
  set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  # Debian's entry lists its changes before the signature line, so each entry is closed when the
  # next one starts, or at the end.
  set(trailer "")
  set(number 0)
  foreach(line IN LISTS lines ITEMS "## end")
    math(EXPR number "${number} + 1")
    if(line MATCHES "^## ")
      string(APPEND debian "${trailer}")
      if(line STREQUAL "## end")
        break()
      endif()
      if(NOT line MATCHES "^## ([^ ]+) \\(([^)]+)\\)$")
        message(FATAL_ERROR "CHANGELOG.md: '${line}' is not '## VERSION (YYYY-MM-DD HH:MM UTC)'")
      endif()
      set(version ${CMAKE_MATCH_1})
      circle_date_epoch("${CMAKE_MATCH_2}" "${line}" epoch)
      if(NOT DEFINED newest_epoch)
        set(newest_epoch ${epoch})
        if(NOT version STREQUAL PROJECT_VERSION)
          message(FATAL_ERROR "CHANGELOG.md's newest section is ${version}, and project() says "
            "${PROJECT_VERSION}: a release has both")
        endif()
      endif()
      set(ENV{SOURCE_DATE_EPOCH} ${epoch})
      string(TIMESTAMP debian_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
      string(TIMESTAMP rpm_date "%a %b %d %Y" UTC)
      string(APPEND debian "${package} (${version}) unstable; urgency=medium\n\n")
      string(APPEND rpm "* ${rpm_date} ${maintainer} - ${version}-${rpm_release}\n")
      set(trailer "\n -- ${maintainer}  ${debian_date}\n\n")
    elseif(version AND line MATCHES "^- (.*)$")
      set(change "${CMAKE_MATCH_1}")
      circle_changelog_line("  * ${change}" ${number})
      string(APPEND debian "  * ${change}\n")
      string(APPEND rpm "- ${change}\n")
    elseif(version AND line MATCHES "^  +(.*)$")
      set(change "${CMAKE_MATCH_1}")
      circle_changelog_line("    ${change}" ${number})
      string(APPEND debian "    ${change}\n")
      string(APPEND rpm "  ${change}\n")
    endif()
  endforeach()
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
  if(NOT version)
    message(FATAL_ERROR "CHANGELOG.md has no '## VERSION (YYYY-MM-DD HH:MM UTC)' section")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" debian "${debian}")
  file(WRITE ${debian_out} "${debian}")
  file(WRITE ${rpm_out} "${rpm}")
  set(${epoch_var} ${newest_epoch} PARENT_SCOPE)
endfunction()
