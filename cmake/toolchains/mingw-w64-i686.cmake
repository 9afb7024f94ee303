# 32-bit Windows console build with Debian's mingw-w64 cross compiler, tested under Wine.
# CIRCLE_COMPILER picks the compiler: gcc, mingw-w64's own, or clang, with mingw-w64's headers,
# runtime and linker; the windres and binutils are mingw-w64's either way.
#
# The win32 thread flavour is used: the program has no threads, and this flavour needs no
# winpthreads library, so the static executable imports nothing beyond KERNEL32.dll and msvcrt.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

include(${CMAKE_CURRENT_LIST_DIR}/cross-compiler.cmake)

set(triple i686-w64-mingw32)
find_program(circle_mingw_gxx NAMES ${triple}-g++-win32)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)
if(NOT circle_mingw_gxx OR NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR
    "The 32-bit Windows build needs the mingw-w64 cross compiler for i686 (win32 flavour).\n"
    "On Debian: apt-get install g++-mingw-w64-i686-win32")
endif()
circle_cross_compiler(${triple} ${circle_mingw_gxx})
set(circle_link_init "")
if(CIRCLE_COMPILER STREQUAL "clang")
  # Debian's Clang does not find the C++ library of mingw-w64's GCC, which lives in a directory
  # named for the thread flavour (12-win32), so it is pointed there: the one libstdc++ both use.
  execute_process(COMMAND ${circle_mingw_gxx} -print-file-name=libstdc++.a
    OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(gcc_dir ${libstdcxx} DIRECTORY)
  set(cxx_headers ${gcc_dir}/include/c++)
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${cxx_headers} -isystem ${cxx_headers}/${triple} \
-isystem ${cxx_headers}/backward")
  set(circle_link_init "-L${gcc_dir} ")
endif()

# The C++ and GCC runtimes are linked in, so the .exe runs on a clean Windows; ASLR and DEP on.
set(CMAKE_EXE_LINKER_FLAGS_INIT "${circle_link_init}-static -Wl,--dynamicbase,--nxcompat")

# Tests run the .exe under Wine (wine.sh says how), in a prefix of the build's own. In a win64
# prefix it runs as most 32-bit programs run today, under WoW64 on 64-bit Windows.
set(CIRCLE_WINE_ARCH win32 CACHE STRING
  "Architecture of the tests' Wine prefix: win32, or win64 to run the .exe under WoW64")
set_property(CACHE CIRCLE_WINE_ARCH PROPERTY STRINGS win32 win64)
find_program(WINE wine)
find_program(CIRCLE_ENV env)
if(WINE AND CIRCLE_ENV)
  # env(1), not cmake -E env, which starts its child with every signal reset, so that the tests can
  # ignore a signal for the program.
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CIRCLE_ENV}
      # Quiet whatever the caller's WINEDEBUG says, so that standard error holds the program's own.
      WINEDEBUG=-all
      # Windows words its messages in the language that Wine takes from the locale; the cases
      # expect its English ones.
      LC_ALL=C
      WINEARCH=${CIRCLE_WINE_ARCH}
      WINEPREFIX=${CMAKE_BINARY_DIR}/wine-${CIRCLE_WINE_ARCH}
      ${CMAKE_CURRENT_LIST_DIR}/wine.sh)
endif()
