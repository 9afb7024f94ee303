# What both cross toolchain files share: the choice between a cross GCC and Clang, the target's
# binutils, and where the target's headers and libraries live.

set(CIRCLE_COMPILER gcc CACHE STRING "The compiler for the target: gcc or clang")
set_property(CACHE CIRCLE_COMPILER PROPERTY STRINGS gcc clang)
# try_compile reads the toolchain file again, in a project of its own that needs the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CIRCLE_COMPILER CIRCLE_TARGET)

# circle_cross_compiler(TRIPLE GXX): the C++ compiler is GXX, the target's GCC, or Clang for
# TRIPLE, which uses that GCC's headers, libraries and linker.
macro(circle_cross_compiler triple gxx)
  if(CIRCLE_COMPILER STREQUAL "clang")
    find_program(CMAKE_CXX_COMPILER NAMES clang++)
    if(NOT CMAKE_CXX_COMPILER)
      message(FATAL_ERROR "CIRCLE_COMPILER=clang needs Clang. On Debian: apt-get install clang")
    endif()
    set(CMAKE_CXX_COMPILER_TARGET ${triple})
  else()
    set(CMAKE_CXX_COMPILER ${gxx})
  endif()
  foreach(tool IN ITEMS objdump objcopy readelf strip ar ranlib)
    string(TOUPPER ${tool} variable)
    find_program(CMAKE_${variable} NAMES ${triple}-${tool})
  endforeach()

  set(CMAKE_FIND_ROOT_PATH /usr/${triple})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
endmacro()
