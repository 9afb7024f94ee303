# Run by cpack after it has made a .tar.gz or a .zip. CPack archives the staged files in the order
# their directories list them and with the owners and modes they have on disk, so two builds of one
# commit could differ in all three; this makes the archive again from the same staged tree, sorted
# by name, owned by root, and every entry stamped with SOURCE_DATE_EPOCH (set by
# CPackProjectConfig.cmake). CMake 3.25 to 3.31 have no setting for any of it: drop this file when
# the minimum CMake's archive generators sort their entries and take a fixed owner.

set(epoch $ENV{SOURCE_DATE_EPOCH})
# The staged modes are the builder's umask's; what ships has no group or world write bits.
execute_process(COMMAND chmod -R go-w ${CPACK_TEMPORARY_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  # Checked before the package goes: deleted, it would be no package at all to whoever looks.
  if(NOT package MATCHES "\\.(tar\\.gz|zip)$")
    message(FATAL_ERROR "cmake/packaging/repack-archive.cmake cannot make ${package} again, "
      "sorted, owned by root and stamped: add the way for its format there, beside .tar.gz's")
  endif()
  file(REMOVE ${package})
  if(package MATCHES "\\.tar\\.gz$")
    find_program(TAR NAMES gtar tar REQUIRED)
    find_program(GZIP gzip REQUIRED)
    execute_process(
      COMMAND ${TAR} --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
        --mtime=@${epoch} ${CPACK_PACKAGE_FILE_NAME}
      COMMAND ${GZIP} -9n
      WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}
      OUTPUT_FILE ${package}
      COMMAND_ERROR_IS_FATAL ANY)
  elseif(package MATCHES "\\.zip$")
    # A zip entry holds its time in the local time of the machine that made it, so the time zone
    # is fixed too; -X leaves out the extra fields that would carry owners and more time stamps.
    find_program(ZIP zip REQUIRED)
    set(ENV{TZ} UTC0)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${CPACK_TOPLEVEL_DIRECTORY}
      ${CPACK_TEMPORARY_DIRECTORY}/*)
    list(APPEND entries ${CPACK_PACKAGE_FILE_NAME})
    list(SORT entries)
    foreach(entry IN LISTS entries)
      execute_process(COMMAND touch -h -d @${epoch} ${entry}
        WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    execute_process(COMMAND ${ZIP} -q -X -D -9 ${package} ${entries}
      WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
