# Run by cpack once it has staged the files of a package, before it packs them: every staged entry
# gets the package date (SOURCE_DATE_EPOCH, from CPackProjectConfig.cmake) outright. The packers
# only pull later times down to it, so on a machine whose clock is behind that date, files made
# while packaging would keep times of their own, and two builds would differ.
execute_process(
  COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
  COMMAND_ERROR_IS_FATAL ANY)

# The .rpm's build-id links are made before rpmbuild lists them (stamp-rpm-buildroot.sh says why),
# and so is their directory, which rpmbuild lists only where it made it: it is listed here.
if(CPACK_GENERATOR STREQUAL "RPM")
  file(GLOB programs ${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*)
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C readelf -n ${program}
      OUTPUT_VARIABLE notes ERROR_QUIET)
    if(notes MATCHES "Build ID: ([0-9a-f][0-9a-f])")
      list(APPEND CPACK_RPM_USER_FILELIST "%dir /usr/lib/.build-id/${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
