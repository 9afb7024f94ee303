# Sets up the tests' Wine prefix, which Wine does on its first run and says so on standard error,
# and checks that it has the architecture asked for: a win64 prefix runs the .exe under WoW64.
#   WINE        the emulator command, which names the prefix
#   WINESERVER  Wine's server
#   ARCH        win32 or win64
#   PREFIX      the prefix's directory

# One server for the whole suite, which stays a minute after its last client: a server started by
# a test would share its limits, and stdout-limited's file size limit crashes it. The services
# that wineboot starts live as long as the server, so neither gets a pipe of ours to hold open.
set(environment ${WINE})
list(POP_BACK environment)
# The server is Wine too (wine.sh says why TMPDIR is kept from it): with TMPDIR, it leaves an empty
# wine-XXXXXX directory there for each new prefix.
list(INSERT environment 1 -u TMPDIR)
file(MAKE_DIRECTORY ${PREFIX})
execute_process(COMMAND ${environment} ${WINESERVER} --persistent=60
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
execute_process(COMMAND ${WINE} wineboot --init
  INPUT_FILE /dev/null OUTPUT_FILE ${PREFIX}.log ERROR_FILE ${PREFIX}.log RESULT_VARIABLE failed)
if(failed)
  file(READ ${PREFIX}.log log)
  message(FATAL_ERROR "wineboot could not set up ${PREFIX}:\n${log}")
endif()
set(wow64 ${PREFIX}/drive_c/windows/syswow64)
if(ARCH STREQUAL "win64" AND NOT IS_DIRECTORY ${wow64})
  message(FATAL_ERROR "${PREFIX} is not a 64-bit prefix: it has no syswow64")
elseif(ARCH STREQUAL "win32" AND IS_DIRECTORY ${wow64})
  message(FATAL_ERROR "${PREFIX} is not a 32-bit prefix: it has syswow64")
endif()
