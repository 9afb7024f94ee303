# Linux on another processor, with one of Debian's cross compilers, tested under qemu-user.
# CIRCLE_TARGET names the target by its GNU triple, one of those in linux-targets.cmake;
# CIRCLE_COMPILER picks gcc (g++-<triple>) or clang (with that GCC's headers, libraries and
# linker).
set(CMAKE_SYSTEM_NAME Linux)

set(CIRCLE_TARGET "" CACHE STRING "The GNU triple of the Linux target, e.g. aarch64-linux-gnu")
include(${CMAKE_CURRENT_LIST_DIR}/cross-compiler.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/linux-targets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../common/lists.cmake)
set(circle_known "")
set(qemu_arch "")
foreach(entry IN LISTS circle_targets)
  circle_row("${entry}" triple processor architecture arch cpu)
  list(APPEND circle_known ${triple})
  if(triple STREQUAL CIRCLE_TARGET)
    set(CMAKE_SYSTEM_PROCESSOR ${processor})
    set(CIRCLE_DEBIAN_ARCHITECTURE ${architecture})
    set(qemu_arch ${arch})
    set(qemu_cpu ${cpu})
  endif()
endforeach()
if(NOT qemu_arch)
  list(JOIN circle_known ", " circle_known)
  message(FATAL_ERROR "CIRCLE_TARGET is '${CIRCLE_TARGET}'; set it to one of ${circle_known}")
endif()

find_program(circle_cross_gxx NAMES ${CIRCLE_TARGET}-g++)
if(NOT circle_cross_gxx)
  message(FATAL_ERROR "The build for ${CIRCLE_TARGET} needs Debian's cross compiler.\n"
    "On Debian: apt-get install g++-${CIRCLE_TARGET}")
endif()
circle_cross_compiler(${CIRCLE_TARGET} ${circle_cross_gxx})

# Tests run each program under qemu-user, which finds the target's dynamic loader and libraries
# in the cross C library's directory.
find_program(CIRCLE_QEMU qemu-${qemu_arch})
if(CIRCLE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CIRCLE_QEMU} -L /usr/${CIRCLE_TARGET})
  if(NOT qemu_cpu STREQUAL "-")
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${qemu_cpu})
  endif()
endif()
