# circle_musl: an interface library that compiles C++ against musl's C headers and links the
# program statically, as a static-pie, against musl's libc.a (Debian's musl-dev for the target).
# Debian's musl-gcc wrapper knows only C, and libstdc++'s headers are configured for glibc; the
# program uses no part of libstdc++ at link time, only C functions through the C++ headers, so
# those headers are kept and only the C library beneath them is swapped.
# Sets CIRCLE_MUSL_VERSION, the version of Debian's musl source package.

# Where the target's musl-dev put musl's libc.a and headers, as dpkg lists its files: Debian's
# names for them follow no one rule from glibc's (mips64el-linux-gnuabi64's musl is
# mips64el-linux-musl, armhf's arm-linux-musleabihf).
set(package "musl-dev:${CIRCLE_DEBIAN_ARCHITECTURE}")
execute_process(COMMAND dpkg-query -L ${package} OUTPUT_VARIABLE musl_files ERROR_QUIET)
string(REGEX MATCH "\n(/usr/lib/[^/\n]+)/libc\\.a\n" found "\n${musl_files}")
set(musl_lib "${CMAKE_MATCH_1}")
get_filename_component(musl_multiarch "${musl_lib}" NAME)
set(musl_include /usr/include/${musl_multiarch})
if(NOT musl_lib OR NOT EXISTS ${musl_lib}/rcrt1.o OR NOT EXISTS ${musl_include})
  # Only another architecture than dpkg's own needs adding first.
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(steps "")
  if(NOT native STREQUAL CIRCLE_DEBIAN_ARCHITECTURE)
    set(steps "dpkg --add-architecture ${CIRCLE_DEBIAN_ARCHITECTURE}, apt-get update, ")
  endif()
  message(FATAL_ERROR "CIRCLE_LIBC=musl needs musl for ${CIRCLE_DEBIAN_ARCHITECTURE}, which dpkg "
    "does not list.\nOn Debian: ${steps}apt-get install ${package} "
    "(or configure with -DCIRCLE_LIBC=glibc)")
endif()
execute_process(COMMAND dpkg-query -W -f=\${source:Version} musl-dev:${CIRCLE_DEBIAN_ARCHITECTURE}
  OUTPUT_VARIABLE CIRCLE_MUSL_VERSION ERROR_QUIET)

# The compiler's own search list, whose C++ directories (libstdc++'s) stay in front; musl's
# headers then stand where glibc's stood, and GCC's own (stddef.h, stdarg.h) come last.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CIRCLE_CXX_QUERY} -xc++ -E -v -
  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "search starts here:\n(.*)\nEnd of search list" search "${search}")
string(REGEX MATCHALL "[^\n ]+/c\\+\\+/[^\n]+" cxx_include "${CMAKE_MATCH_1}")
execute_process(COMMAND ${CIRCLE_CXX_QUERY} -print-file-name=include
  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# SHELL: keeps each -isystem with its directory, which CMake's de-duplication of options would not.
set(include_options -nostdinc)
foreach(directory IN LISTS cxx_include ITEMS ${musl_include} ${gcc_include})
  list(APPEND include_options "SHELL:-isystem ${directory}")
endforeach()

foreach(file IN ITEMS crtbeginS crtendS)
  execute_process(COMMAND ${CIRCLE_CXX_QUERY} -print-file-name=${file}.o
    OUTPUT_VARIABLE ${file} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND ${CIRCLE_CXX_QUERY} -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

add_library(circle_musl INTERFACE)
target_compile_options(circle_musl INTERFACE ${include_options}
  # libstdc++'s configuration asks which glibc it stands on; musl is none, so the answer is no.
  "-D__GLIBC_PREREQ(major,minor)=0"
  # Nothing throws, and an exception table would need libgcc_eh's unwinder (ARM names it).
  -fno-exceptions)
target_link_options(circle_musl INTERFACE
  # Only musl's start files and libraries, none of glibc's that the compiler would add.
  -static -nostdlib -nostartfiles
  # A static-pie as the linker makes it itself: GCC 12 ignores -static-pie on some targets (ARM).
  -Wl,-pie,--no-dynamic-linker,-z,text
  # rcrt1.o starts a static-pie: it relocates the program before anything else runs.
  ${musl_lib}/rcrt1.o ${musl_lib}/crti.o ${crtbeginS}
  # musl's start-up never makes a static-pie's RELRO range read-only (no mprotect: the pages are
  # still writable at the first write), so the program is linked without one rather than claim it.
  # On processors with 64 KiB pages the range's alignment was also most of the file's bytes.
  -Wl,-z,norelro)
set(CIRCLE_RELRO OFF)
# After the program's objects, in this order; libc and libgcc each need something of the other.
target_link_libraries(circle_musl INTERFACE
  -Wl,--start-group ${musl_lib}/libc.a ${libgcc} -Wl,--end-group ${crtendS} ${musl_lib}/crtn.o)
