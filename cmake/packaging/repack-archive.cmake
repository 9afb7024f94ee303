# Run by cpack after it has made a .tar.gz or a .zip, to make it again from the same staged tree with
# GNU tar or zip: CMake 3.25 to 3.31's archive generators keep the order in which the directories
# list the staged files and the owners and modes those have on disk, with no setting for either
# (only their times come from SOURCE_DATE_EPOCH). Drop this file when the minimum CMake's archive
# generators sort their entries and take a fixed owner.

set(epoch $ENV{SOURCE_DATE_EPOCH})
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    find_program(TAR NAMES gtar tar REQUIRED)
    find_program(GZIP gzip REQUIRED)
    # The staged directories' modes are the builder's umask's (0700 under umask 0077): what ships
    # can be read by all, and written by its owner alone.
    execute_process(
      COMMAND ${TAR} --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
        --mtime=@${epoch} --mode=go=rX ${CPACK_PACKAGE_FILE_NAME}
      COMMAND ${GZIP} -9n
      WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}
      OUTPUT_FILE ${package}
      COMMAND_ERROR_IS_FATAL ANY)
  elseif(package MATCHES "\\.zip$")
    # zip has no setting for the modes and times of its entries: they are set on the staged tree.
    find_program(ZIP zip REQUIRED)
    execute_process(COMMAND find ${CPACK_PACKAGE_FILE_NAME} -exec touch -h -d @${epoch} {} +
      -exec chmod go=rX {} + WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${CPACK_TOPLEVEL_DIRECTORY}
      ${CPACK_TEMPORARY_DIRECTORY}/*)
    list(APPEND entries ${CPACK_PACKAGE_FILE_NAME})
    list(SORT entries)
    # A zip entry holds its time in the local time of the machine that made it, so the time zone
    # is fixed too; -X leaves out the extra fields that would carry owners and more time stamps.
    file(REMOVE ${package})
    set(ENV{TZ} UTC0)
    execute_process(COMMAND ${ZIP} -q -X -D -9 ${package} ${entries}
      WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
  else()
    message(FATAL_ERROR "repack-archive.cmake makes .tar.gz and .zip archives, not ${package}: "
      "add its kind there")
  endif()
endforeach()
