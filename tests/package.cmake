# Makes one package with CPack, unpacks it, checks that it holds exactly the files it should, and
# runs the program inside it against the expected figure.
#   CONFIG     the build's CPackConfig.cmake
#   GENERATOR  TGZ, DEB or ZIP
#   FILES      the files the package must hold, relative to where it unpacks
#   PROGRAM    the executable's path among FILES
#   EMULATOR   what runs the executable, if anything
#   VERSION    the version the package must carry
#   EXPECTED   the expected figure
#   WORK       a directory of the test's own

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)

execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${CONFIG} -G ${GENERATOR} -B ${WORK}
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
file(GLOB packages ${WORK}/*.tar.gz ${WORK}/*.deb ${WORK}/*.zip)
list(LENGTH packages count)
if(failed OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G ${GENERATOR} made ${count} packages:\n${log}")
endif()

if(GENERATOR STREQUAL "DEB")
  execute_process(COMMAND dpkg-deb -x ${packages} ${WORK}/unpacked RESULT_VARIABLE failed)
  execute_process(COMMAND dpkg-deb -f ${packages} Package Version OUTPUT_VARIABLE control)
  if(NOT control MATCHES "Package: circle\nVersion: ${VERSION}\n")
    message(FATAL_ERROR "the package's control fields are not circle ${VERSION}:\n${control}")
  endif()
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${packages}
    WORKING_DIRECTORY ${WORK}/unpacked RESULT_VARIABLE failed)
endif()
if(failed)
  message(FATAL_ERROR "could not unpack ${packages}")
endif()

file(GLOB_RECURSE held RELATIVE ${WORK}/unpacked ${WORK}/unpacked/*)
list(SORT held)
list(SORT FILES)
if(NOT held STREQUAL FILES)
  message(FATAL_ERROR "${packages} holds\n  ${held}\nand should hold\n  ${FILES}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} "-DPROGRAM=${EMULATOR};${WORK}/unpacked/${PROGRAM}"
    -DSTATUS=0 -DEXPECTED=${EXPECTED} -DOUTPUT=${WORK}/figure.out
    -P ${CMAKE_CURRENT_LIST_DIR}/run.cmake
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the program in ${packages} did not write the figure")
endif()
