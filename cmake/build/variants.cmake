# The builds of the program: circle itself, and the variants that the tests and the benchmark set
# beside it. Each is src/main.cpp with the options that every build shares, and its one difference.

include(CheckLinkerFlag)
include(CheckSourceCompiles)

# The compiler, told the target, for asking where its own files are: Clang answers for its host
# unless it is told the target.
set(CIRCLE_CXX_QUERY ${CMAKE_CXX_COMPILER})
if(CMAKE_CXX_COMPILER_TARGET)
  list(APPEND CIRCLE_CXX_QUERY ${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET})
endif()

add_library(circle_options INTERFACE)
target_compile_features(circle_options INTERFACE cxx_std_17)
target_compile_options(circle_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wconversion -Wshadow>
  $<$<CXX_COMPILER_ID:MSVC>:/W4>)

# On 32-bit x86 a build can choose between two floating-point units; circle_variant picks one (see
# X87 there).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(CIRCLE_FPU_CHOICE ON)
endif()

# How a variant is linked: circle_linkage as the program ships, which a Linux release sets to
# CIRCLE_LINKAGE (static-pie or static) against CIRCLE_LIBC, and other builds leave to the
# toolchain (dynamic); circle_glibc_linkage the same against glibc, for the benchmark;
# circle_dynamic_linkage dynamically against glibc, which a Linux release makes a PIE.
add_library(circle_linkage INTERFACE)
add_library(circle_glibc_linkage INTERFACE)
add_library(circle_dynamic_linkage INTERFACE)
set(CIRCLE_LIBC glibc CACHE STRING
  "The C library that a Linux release links in: glibc, musl, or auto (musl where it is installed)")
set_property(CACHE CIRCLE_LIBC PROPERTY STRINGS glibc musl auto)

if(CIRCLE_RELEASE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # No build path may reach the binary, so that any two checkouts, and build directories inside or
  # outside them, build the same bytes: sources are named from the checkout, and the directory
  # they were compiled in (DW_AT_comp_dir) as "."; the later map wins where both match. The debug
  # info changes no instruction; it is split off into files of its own before anything ships.
  target_compile_options(circle_options INTERFACE -g -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  if(MINGW)
    target_link_options(circle_options INTERFACE -Wl,--no-insert-timestamp)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # -all rather than -strong: main has no array on its stack, so -strong would give it no canary.
    # _FORTIFY_SOURCE is left out: it checks nothing in constant formats, and it turns the
    # printf calls into __printf_chk, which the compiler cannot reduce to putchar and puts.
    target_compile_options(circle_options INTERFACE -fPIE -fstack-protector-all)
    # The build-id names the debug info in the dbgsym and debuginfo packages.
    target_link_options(circle_options INTERFACE -Wl,-z,relro,-z,now,-z,noexecstack
      -Wl,--build-id=sha1)
    # Whether the program claims RELRO: the C library's start-up must apply it (musl.cmake).
    set(CIRCLE_RELRO ON)
    # What nothing reaches is dropped: most of it comes from the C library's own objects.
    target_compile_options(circle_options INTERFACE -ffunction-sections -fdata-sections)
    target_link_options(circle_options INTERFACE -Wl,--gc-sections)

    # Packed relative relocations are quicker to apply when the binary relocates itself, where
    # both the linker and the C library's start-up code know them: glibc since 2.36, musl since
    # 1.2.4. A linker that cannot pack them for the target (as for ARM) only warns that it
    # ignores the flag, so the check looks for that warning.
    set(CMAKE_REQUIRED_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
    check_source_compiles(CXX "int main() { return 0; }" CIRCLE_HAVE_RELR
      FAIL_REGEX "pack-relative-relocs ignored")
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    set(relr "")
    if(CIRCLE_HAVE_RELR)
      set(relr -Wl,-z,pack-relative-relocs)
    endif()
    target_link_options(circle_glibc_linkage INTERFACE ${relr})
    target_link_options(circle_dynamic_linkage INTERFACE -pie ${relr})

    # Statically linked, the process skips the dynamic loader, most of what starting it costs,
    # and the .tar.gz runs on any distribution. Against glibc, position-independent where it can
    # start such a program (it ships rcrt1.o: x86 and aarch64 in Debian), plain static elsewhere;
    # musl starts a static-pie everywhere, with far less start-up work than glibc's.
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    check_linker_flag(CXX -static-pie CIRCLE_HAVE_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    if(CIRCLE_HAVE_STATIC_PIE)
      set(glibc_linkage static-pie)
    else()
      set(glibc_linkage static)
    endif()
    target_link_options(circle_glibc_linkage INTERFACE -${glibc_linkage})
    # auto: musl where the target's musl-dev is installed, which CI installs wherever the Debian
    # release has it, and glibc elsewhere; the choice shadows the cache entry from here on.
    if(CIRCLE_LIBC STREQUAL "auto")
      set(package "musl-dev:${CIRCLE_DEBIAN_ARCHITECTURE}")
      execute_process(COMMAND dpkg-query -W -f=\${db:Status-Status} ${package}
        OUTPUT_VARIABLE status ERROR_QUIET)
      if(status STREQUAL "installed")
        set(CIRCLE_LIBC musl)
        message(STATUS "CIRCLE_LIBC=auto: musl, as ${package} is installed")
      else()
        set(CIRCLE_LIBC glibc)
        message(STATUS "CIRCLE_LIBC=auto: glibc, as ${package} is not installed")
      endif()
    endif()
    if(CIRCLE_LIBC STREQUAL "musl")
      include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
      set(CIRCLE_LINKAGE static-pie)
      target_link_libraries(circle_linkage INTERFACE circle_musl)
      if(CIRCLE_MUSL_VERSION VERSION_GREATER_EQUAL 1.2.4)
        target_link_options(circle_linkage INTERFACE ${relr})
      endif()
    elseif(CIRCLE_LIBC STREQUAL "glibc")
      set(CIRCLE_LINKAGE ${glibc_linkage})
      target_link_libraries(circle_linkage INTERFACE circle_glibc_linkage)
    else()
      message(FATAL_ERROR "CIRCLE_LIBC is '${CIRCLE_LIBC}'; set it to glibc, musl or auto")
    endif()
  endif()
endif()

# circle_variant(NAME [EXCLUDE_FROM_ALL] [DYNAMIC|GLIBC] [X87] [LINK_LIBRARIES library...]
#                [SOURCE file])
# DYNAMIC links it dynamically, GLIBC as it ships but against glibc; X87 has it compute with the
# x87 unit on 32-bit x86. SOURCE builds another program than circle the same way.
function(circle_variant name)
  cmake_parse_arguments(PARSE_ARGV 1 variant "EXCLUDE_FROM_ALL;DYNAMIC;GLIBC;X87" "SOURCE"
    "LINK_LIBRARIES")
  if(NOT variant_SOURCE)
    set(variant_SOURCE ${PROJECT_SOURCE_DIR}/src/main.cpp)
  endif()
  set(exclude "")
  if(variant_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  set(linkage circle_linkage)
  if(variant_DYNAMIC)
    set(linkage circle_dynamic_linkage)
  elseif(variant_GLIBC)
    set(linkage circle_glibc_linkage)
  endif()
  add_executable(${name} ${exclude} ${variant_SOURCE})
  target_link_libraries(${name} PRIVATE circle_options ${linkage} ${variant_LINK_LIBRARIES})
  if(CIRCLE_RELEASE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The version strings of the compilers that built it and its libraries, which Debian's own
    # strip removes too (lintian: binary-has-unneeded-section).
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${name}> VERBATIM)
  endif()
  if(CIRCLE_FPU_CHOICE)
    # The x87 unit rounds to whatever precision the runtime's start-up code chose (64 bits under
    # MinGW, glibc and musl); SSE2 computes in IEEE double whatever that choice was.
    if(variant_X87)
      target_compile_options(${name} PRIVATE -mfpmath=387)
    else()
      target_compile_options(${name} PRIVATE -msse2 -mfpmath=sse)
    endif()
  endif()
endfunction()
