# Makes one package with CPack, unpacks it, checks that it holds exactly the files it should, runs
# the program inside it against the expected figure, finds the program's debug info where the
# package's debug package (or file) puts it, and runs the package's own ecosystem checker.
#   CONFIG       the build's CPackConfig.cmake
#   GENERATOR    TGZ, DEB, RPM or ZIP
#   PACKAGES     the files cpack must make, each FILE|ROLE, as package-names.cmake names them
#   FILES        the files the package must hold, relative to where it unpacks, a build-id as
#                .build-id/XX/ID
#   DEBUG_FILES  the same for its debug package (.ddeb, debuginfo .rpm), if it has one
#   DEBUG_LINK   for an archive, the separate debug file that belongs beside the program
#   PROGRAM      the executable's path among FILES
#   EMULATOR     what runs the executable, if anything
#   VERSION      the version the package must carry
#   RPM_RELEASE  the .rpm's release
#   EXPECTED     the expected figure
#   OBJDUMP      the toolchain's objdump, to see that the program is stripped
#   GDB          gdb, to look the debug info up as a debugger would; empty to leave that out
#   CHECKER      the checker's command line (lintian, rpmlint), empty if it is not installed
#   UNUSED_OVERRIDES  the tags whose overrides the package holds for other versions of lintian,
#                which this one may call unused
#   NOTICES      the notices of what is linked in, each WHERE|NAME|TEXT: the file in the package
#                that holds notice NAME, and the file that holds its text as its Debian package
#                carries it. A .deb holds each in its copyright file, as a License paragraph.
#   WORK         a directory of the test's own

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/common/lists.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/packaging/package-format.cmake)

# The tools whose output is read here print in the user's language otherwise.
set(ENV{LC_ALL} C)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked ${WORK}/debug ${WORK}/home ${WORK}/tmp)
# rpm, rpmlint and lintian keep databases and caches in HOME, and lintian leaves files in TMPDIR:
# this test's own, in the build tree.
set(ENV{HOME} ${WORK}/home)
# Not for Wine, which cmake/toolchains/wine.sh keeps it from, and says why.
set(ENV{TMPDIR} ${WORK}/tmp)
unset(ENV{XDG_CACHE_HOME})
unset(ENV{XDG_CONFIG_HOME})

execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${CONFIG} -G ${GENERATOR} -B ${WORK}
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cpack -G ${GENERATOR} failed:\n${log}")
endif()
# Whatever cpack left beside its own directories, by name, whatever its ending.
file(GLOB made LIST_DIRECTORIES false RELATIVE ${WORK} ${WORK}/*)
list(FILTER made EXCLUDE REGEX "\\.sha256$")
set(wanted "")
set(debug_names "")
foreach(row IN LISTS PACKAGES)
  circle_row("${row}" name role)
  list(APPEND wanted ${name})
  if(role STREQUAL "debug")
    list(APPEND debug_names ${name})
  endif()
endforeach()
list(SORT made)
list(SORT wanted)
if(NOT made STREQUAL wanted)
  list(JOIN made ", " made)
  list(JOIN wanted ", " wanted)
  if(made STREQUAL "")
    set(made nothing)
  endif()
  message(FATAL_ERROR "cpack -G ${GENERATOR} made ${made}, and cmake/packaging/package-names.cmake "
    "says it makes ${wanted}: every file cpack makes is a row of CIRCLE_PACKAGE_KINDS there, "
    "named as cpack names it. cpack said:\n${log}")
endif()
set(package "")
set(debug_package "")
list(TRANSFORM made PREPEND ${WORK}/)
foreach(file IN LISTS made)
  get_filename_component(name ${file} NAME)
  list(FIND debug_names ${name} debug)
  if(NOT debug EQUAL -1)
    set(debug_package ${file})
  else()
    set(package ${file})
  endif()
  # What the file is, by its bytes, before anything reads it by its name.
  circle_check_package_format(${file} ${WORK})
  # Each package comes with its SHA-256 checksum, in the form sha256sum -c reads.
  file(READ ${file}.sha256 sum_line)
  file(SHA256 ${file} sum)
  if(NOT sum_line STREQUAL "${sum}  ${name}\n")
    message(FATAL_ERROR "${name}.sha256 does not hold '${sum}  ${name}':\n${sum_line}")
  endif()
endforeach()

function(unpack archive into)
  if(GENERATOR STREQUAL "DEB")
    execute_process(COMMAND dpkg-deb -x ${archive} ${into} RESULT_VARIABLE failed)
  elseif(GENERATOR STREQUAL "RPM")
    execute_process(COMMAND rpm2cpio ${archive} COMMAND cpio -idm --quiet
      WORKING_DIRECTORY ${into} RESULT_VARIABLE failed)
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archive}
      WORKING_DIRECTORY ${into} RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "could not unpack ${archive}")
  endif()
endfunction()

function(check_files directory wanted)
  file(GLOB_RECURSE held RELATIVE ${directory} ${directory}/*)
  list(TRANSFORM held REPLACE "\\.build-id/[0-9a-f][0-9a-f]/[0-9a-f]+" ".build-id/XX/ID")
  circle_require_same("the package holds" "${held}" "and should hold" "${wanted}")
endfunction()

unpack(${package} ${WORK}/unpacked)
check_files(${WORK}/unpacked "${FILES}")
if(debug_package)
  unpack(${debug_package} ${WORK}/debug)
  check_files(${WORK}/debug "${DEBUG_FILES}")
endif()

if(GENERATOR STREQUAL "DEB")
  execute_process(COMMAND dpkg-deb -f ${package} Package Version OUTPUT_VARIABLE control)
  if(NOT control MATCHES "Package: circle\nVersion: ${VERSION}\n")
    message(FATAL_ERROR "the package's control fields are not circle ${VERSION}:\n${control}")
  endif()
elseif(GENERATOR STREQUAL "RPM")
  execute_process(COMMAND rpm -qp --qf "%{NAME} %{VERSION}-%{RELEASE} %{LICENSE}" ${package}
    OUTPUT_VARIABLE header)
  set(wanted "circle ${VERSION}-${RPM_RELEASE} MIT")
  if(NOT header STREQUAL wanted)
    message(FATAL_ERROR "the package's header says '${header}', not '${wanted}'")
  endif()
  execute_process(COMMAND rpm -qp --licensefiles ${package} OUTPUT_VARIABLE licences)
  set(wanted /usr/share/doc/circle/LICENSE)
  foreach(notice IN LISTS NOTICES)
    circle_row("${notice}" where)
    list(APPEND wanted /${where})
  endforeach()
  string(REGEX REPLACE "\n$" "" licences "${licences}")
  string(REPLACE "\n" ";" licences "${licences}")
  circle_require_same("the package marks as its licences" "${licences}" "and should mark"
    "${wanted}")
endif()

# Every notice, whole.
foreach(notice IN LISTS NOTICES)
  circle_row("${notice}" where name text_file)
  file(READ ${WORK}/unpacked/${where} held)
  file(READ ${text_file} text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  if(GENERATOR STREQUAL "DEB")
    # The paragraph's lines, each without its first space, and "." for a blank line, up to the
    # next paragraph.
    string(FIND "${held}" "\nLicense: ${name}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${where} has no License paragraph ${name}")
    endif()
    string(LENGTH "\nLicense: ${name}\n" skip)
    math(EXPR at "${at} + ${skip}")
    string(SUBSTRING "${held}" ${at} -1 held)
    string(REGEX REPLACE "\n\n.*" "" held "${held}")
    # (CMake's ^ would match again after each replacement: the texts are put after a line end.)
    string(REPLACE "\n " "\n" held "\n${held}")
    string(REGEX REPLACE "\n\\.(\n|$)" "\n\\1" held "${held}")
    string(REGEX REPLACE "\n\\.(\n|$)" "\n\\1" held "${held}")
    string(SUBSTRING "${held}" 1 -1 held)
    string(REGEX REPLACE "\n[ \t]+(\n|$)" "\n\\1" text "\n${text}")
    string(REGEX REPLACE "\n[ \t]+(\n|$)" "\n\\1" text "${text}")
    string(SUBSTRING "${text}" 1 -1 text)
  endif()
  string(REGEX REPLACE "\n+$" "" held "${held}")
  if(NOT held STREQUAL text)
    message(FATAL_ERROR "${where} does not hold the notice of ${name} as ${text_file} has it")
  endif()
endforeach()

set(program ${WORK}/unpacked/${PROGRAM})
execute_process(COMMAND ${CMAKE_COMMAND} "-DPROGRAM=${EMULATOR};${program}"
    -DSTATUS=0 -DEXPECTED=${EXPECTED} -DOUTPUT=${WORK}/figure.out
    -P ${CMAKE_CURRENT_LIST_DIR}/run.cmake
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the program in ${package} did not write the figure")
endif()

# What ships is stripped, and a debugger finds its debug info where CMakeLists.txt puts it.
execute_process(COMMAND ${OBJDUMP} -h ${program} OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.debug_info")
  set(cause "")
  if(NOT GENERATOR MATCHES "^(DEB|RPM)$")
    string(CONCAT cause ": an archive's generator is told to strip in "
      "cmake/packaging/cpack-project-config.cmake.in, beside TGZ")
  endif()
  message(FATAL_ERROR "${PROGRAM} in ${package} is not stripped${cause}")
endif()
if(DEBUG_LINK)
  get_filename_component(link_name ${DEBUG_LINK} NAME)
  # The section holds the file's name, then padding and a checksum; objdump shows it in hex.
  execute_process(COMMAND ${OBJDUMP} -s -j .gnu_debuglink ${program} OUTPUT_VARIABLE dump)
  string(REGEX MATCHALL "\n [0-9a-f]+ [0-9a-f ]+  " rows "${dump}")
  string(REGEX REPLACE "\n [0-9a-f]+ |[ ;]" "" link "${rows}")
  string(HEX "${link_name}" wanted)
  string(FIND "${link}" "${wanted}00" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} in ${package} has no debug link to ${link_name}:\n${dump}")
  endif()
endif()
if(GDB AND (debug_package OR DEBUG_LINK))
  set(where "")
  if(debug_package)
    set(where -iex "set debug-file-directory ${WORK}/debug/usr/lib/debug")
  else()
    get_filename_component(beside ${program} DIRECTORY)
    file(COPY ${DEBUG_LINK} DESTINATION ${beside})
  endif()
  execute_process(COMMAND ${GDB} -nx -batch ${where} -ex "info line main" ${program}
    OUTPUT_VARIABLE found ERROR_VARIABLE found)
  # Clang names the file from its compile directory, "./src/main.cpp".
  if(NOT found MATCHES "Line [0-9]+ of \"(\\./)?src/main.cpp\"")
    message(FATAL_ERROR "gdb found no debug info for ${PROGRAM} in ${package}:\n${found}")
  endif()
endif()

if(CHECKER)
  execute_process(COMMAND ${CHECKER} ${package} ${debug_package}
    OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE failed)
  # Both checkers print one line per finding, with its kind before a colon: E, W, I
  # (information), P (pedantic) or X (experimental), first on lintian's lines and after the
  # package's name on rpmlint's; overrides (O) and notes (N) are no findings.
  foreach(tag IN LISTS UNUSED_OVERRIDES)
    string(REGEX REPLACE "(^|\n)I: [^ ]+ unused-override ${tag} [^\n]*" "" report "${report}")
  endforeach()
  if(failed OR report MATCHES "(^|\n)[^\n]*[EWIPX]: ")
    message(FATAL_ERROR "${CHECKER} finds fault with the package:\n${report}")
  endif()
elseif(GENERATOR MATCHES "DEB|RPM")
  message("the ${GENERATOR} package's checker is not installed: the package is not checked")
endif()
