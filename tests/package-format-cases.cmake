# Checks that a package's format is read from its bytes and held against what its name says: each
# row is a file's name, how it is made, and "ok" or the words its refusal must hold.
#   tar.gz, tar.xz, zip  an archive of one file, as cmake -E tar writes it, whatever the name
#   gzip                 a gzip stream of a text, no tar inside
#   ar:NAME:CONTENTS     an ar archive whose one member is NAME, holding CONTENTS and a line end
#   rpm:MAJOR:TYPE:NEXT  an rpm lead of major version MAJOR and package type TYPE (hex), then
#                        NEXT where the signature header's magic belongs
#   hex:BYTES            those bytes
#   text:TEXT            that text
#   PACKAGE_FORMAT  cmake/packaging/package-format.cmake
#   GZIP, XZ        gzip and xz, which the check decompresses with
#   PRINTF          printf(1), which writes the bytes that CMake cannot
#   WORK            a directory of the test's own
cmake_minimum_required(VERSION 3.25)
set(gz circle-1.0.0-Linux-x86_64.tar.gz)
set(xz circle-1.0.0-Linux-x86_64.tar.xz)
set(zip circle-1.0.0-win32.zip)
set(deb circle_1.0.0_amd64.deb)
set(rpm circle-1.0.0-1.x86_64.rpm)
set(gz_says "its name says a tar archive in gzip")
set(xz_says "its name says a tar archive in xz")
set(zip_says "its name says a zip archive")
set(deb_says "its name says a Debian package")
set(rpm_says "its name says a binary rpm")
set(not_deb "is an ar archive whose first member is not debian-binary holding 2.0")
set(cases
  "${gz}|tar.gz|ok"
  "${xz}|tar.gz|${xz} is a tar archive in gzip, and ${xz_says}"
  "${xz}|tar.xz|ok"
  "${gz}|tar.xz|${gz} is a tar archive in xz, and ${gz_says}"
  "${gz}|gzip|${gz} is a gzip stream that holds no tar archive, and ${gz_says}"
  "${gz}|zip|${gz} is a zip archive, and ${gz_says}"
  "${zip}|zip|ok"
  "${zip}|tar.gz|${zip} is a tar archive in gzip, and ${zip_says}"
  "${zip}|hex:504b03040a0000000000|without its end of central directory record, and ${zip_says}"
  "${zip}|text:|${zip} is empty, and ${zip_says}"
  "${deb}|ar:debian-binary:2.0|ok"
  "circle-dbgsym_1.0.0_amd64.ddeb|ar:debian-binary:2.0|ok"
  "${deb}|ar:debian-binary/:2.0|ok"
  "${deb}|ar:debian-binary:3.0|${deb} ${not_deb}, and ${deb_says}"
  "${deb}|ar:control.tar:2.0|${deb} ${not_deb}, and ${deb_says}"
  "${deb}|tar.xz|${deb} is a tar archive in xz, and ${deb_says}"
  "${deb}|rpm:03:0000:8eade801|${deb} is a binary rpm, and ${deb_says}"
  "${rpm}|rpm:03:0000:8eade801|ok"
  "circle-debuginfo-1.0.0-1.x86_64.rpm|rpm:03:0000:8eade801|ok"
  "${rpm}|rpm:03:0001:8eade801|${rpm} is an rpm whose lead is of no binary package"
  "${rpm}|rpm:04:0000:8eade801|${rpm} is an rpm whose lead is not of format 3"
  "${rpm}|rpm:03:0000:00000000|${rpm} is an rpm lead with no signature header after it"
  "${rpm}|ar:debian-binary:2.0|${rpm} is a Debian package (ar, debian-binary 2.0 first), and"
  "${rpm}|text:circle|${rpm} is of no format known here (it starts 63 69 72 63 6c 65)"
  "circle.tar.bz2|tar.gz|circle.tar.bz2's name says no format that cmake/packaging/package-format")
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/common/lists.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/content)
file(WRITE ${WORK}/content/README.md "circle\n")

# write_hex(FILE HEX): FILE holds the bytes HEX gives.
function(write_hex file hex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  execute_process(COMMAND ${PRINTF} "${escaped}" OUTPUT_FILE ${file} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(problems "")
foreach(case IN LISTS cases)
  circle_row("${case}" name how wanted)
  set(file ${WORK}/${name})
  file(REMOVE ${file})
  if(how MATCHES "^(tar\\.gz|tar\\.xz|zip)$")
    set(flags cfz)
    set(format "")
    if(how STREQUAL "tar.xz")
      set(flags cfJ)
    elseif(how STREQUAL "zip")
      set(flags cf)
      set(format --format=zip)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar ${flags} ${file} ${format} content
      WORKING_DIRECTORY ${WORK} COMMAND_ERROR_IS_FATAL ANY)
  elseif(how STREQUAL "gzip")
    execute_process(COMMAND ${GZIP} -cn ${WORK}/content/README.md OUTPUT_FILE ${file}
      COMMAND_ERROR_IS_FATAL ANY)
  elseif(how MATCHES "^ar:([^:]+):(.*)$")
    # An ar member's header: its name in 16 columns, then time, owner, group and mode in 12, 6,
    # 6 and 8, its size in 10, and "`\n".
    set(contents "${CMAKE_MATCH_2}\n")
    string(LENGTH "${contents}" size)
    set(header "")
    foreach(field IN ITEMS "${CMAKE_MATCH_1}|16" "0|12" "0|6" "0|6" "100644|8" "${size}|10")
      circle_row("${field}" value width)
      string(LENGTH "${value}" length)
      math(EXPR padding "${width} - ${length}")
      string(REPEAT " " ${padding} spaces)
      string(APPEND header "${value}${spaces}")
    endforeach()
    file(WRITE ${file} "!<arch>\n${header}`\n${contents}")
  elseif(how MATCHES "^rpm:(..):(....):(........)$")
    # The lead's 96 bytes: magic, major, minor, type, architecture, 66 of name, system, signature
    # type and 16 reserved; the name is "circle", the rest zeros.
    string(HEX "circle" package_name)
    string(REPEAT "00" 60 name_padding)
    string(REPEAT "00" 16 reserved)
    set(lead "edabeedb${CMAKE_MATCH_1}00${CMAKE_MATCH_2}0001${package_name}${name_padding}")
    write_hex(${file} "${lead}00010005${reserved}${CMAKE_MATCH_3}")
  elseif(how MATCHES "^hex:(.*)$")
    write_hex(${file} "${CMAKE_MATCH_1}")
  elseif(how MATCHES "^text:(.*)$")
    file(WRITE ${file} "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "no way to make '${how}'")
  endif()
  file(WRITE ${WORK}/check.cmake "cmake_minimum_required(VERSION 3.25)\n"
    "include(\"${CMAKE_CURRENT_LIST_DIR}/../cmake/common/lists.cmake\")\n"
    "include(\"${PACKAGE_FORMAT}\")\n"
    "circle_check_package_format(\"${file}\" \"${WORK}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DGZIP=${GZIP} -DXZ=${XZ} -P ${WORK}/check.cmake
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE failed)
  # CMake wraps its messages.
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  if(wanted STREQUAL "ok")
    if(failed)
      string(APPEND problems "  ${name} made as ${how}: refused:\n${said}\n")
    endif()
  else()
    string(FIND "${said}" "${wanted}" at)
    if(NOT failed OR at EQUAL -1)
      string(APPEND problems "  ${name} made as ${how}: not refused with '${wanted}':\n${said}\n")
    endif()
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "a package's format is misread:\n${problems}")
endif()
