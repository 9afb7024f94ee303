# 32-bit Windows console build with Debian's mingw-w64 cross compiler, tested under Wine.
#
# The win32 thread flavour is used: the program has no threads, and this flavour needs no
# winpthreads library, so the static executable imports nothing beyond KERNEL32.dll and msvcrt.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(triple i686-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-win32)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR
    "The 32-bit Windows build needs the mingw-w64 cross compiler for i686 (win32 flavour).\n"
    "On Debian: apt-get install g++-mingw-w64-i686-win32")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The C++ and GCC runtimes are linked in, so the .exe runs on a clean Windows; ASLR and DEP on.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--dynamicbase,--nxcompat")

# Tests run the .exe under Wine, quietly and in a prefix of the build's own.
find_program(WINE wine)
if(WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env
      WINEDEBUG=-all
      WINEARCH=win32
      WINEPREFIX=${CMAKE_BINARY_DIR}/wine
      WINEDLLOVERRIDES=mscoree,mshtml=
      ${WINE})
endif()
