# The Linux processors that the cross builds know, one row each: the target's GNU triple, the
# processor as uname -m names it, Debian's name for the architecture, qemu-user's, and the
# processor that qemu runs the tests on: the oldest that README.md names for its packages, or - for
# qemu's own choice where it names none. Whether a build has musl for it is the Debian release's
# to say (musl-dev:<architecture> is in its archive or not), not a row's: the presets say which
# builds need it (CMakePresets.json). Each has its presets there; HACKING.md says how to add one.
# Run as a script (cmake -P cmake/toolchains/linux-targets.cmake), it prints the rows, which CI
# installs the tools for.
set(circle_targets
  # The Raspberry Pi 3's.
  "aarch64-linux-gnu|aarch64|arm64|aarch64|cortex-a53"
  # The Raspberry Pi 2's: Debian's armhf is ARMv7, and its musl too, which the Pi 1 and Zero,
  # ARMv6, cannot run.
  "arm-linux-gnueabihf|armv7l|armhf|arm|cortex-a7"
  "powerpc64le-linux-gnu|ppc64le|ppc64el|ppc64le|-"
  "s390x-linux-gnu|s390x|s390x|s390x|-"
  "riscv64-linux-gnu|riscv64|riscv64|riscv64|-"
  "i686-linux-gnu|i686|i386|i386|-"
  "mips64el-linux-gnuabi64|mips64|mips64el|mips64el|-")

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(row IN LISTS circle_targets)
    string(REPLACE "|" " " row "${row}")
    message(NOTICE "${row}")
  endforeach()
endif()
