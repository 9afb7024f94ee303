# Sets up the tests' Wine prefix, which Wine does on its first run and says so on standard error,
# and checks that it has the architecture asked for: a win64 prefix runs the .exe under WoW64.
#   WINE    the emulator command, which names the prefix
#   ARCH    win32 or win64
#   PREFIX  the prefix's directory

execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "wineboot could not set up ${PREFIX}")
endif()
set(wow64 ${PREFIX}/drive_c/windows/syswow64)
if(ARCH STREQUAL "win64" AND NOT IS_DIRECTORY ${wow64})
  message(FATAL_ERROR "${PREFIX} is not a 64-bit prefix: it has no syswow64")
elseif(ARCH STREQUAL "win32" AND IS_DIRECTORY ${wow64})
  message(FATAL_ERROR "${PREFIX} is not a 32-bit prefix: it has syswow64")
endif()
