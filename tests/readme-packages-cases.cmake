# Checks that README.md's package names are held against the kinds of package both ways: each row
# changes a README that names every kind, replacing its FROM with TO, and gives "ok" or the words
# a problem must hold. The release here is a Windows build, the native one and one cross build.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/readme-packages.cmake)
set(VERSION 1.0.0)
set(ARCHITECTURES amd64 arm64)
set(BUILDS "windows|win32|x86|-" "linux|Linux-x86_64|x86_64|amd64"
  "linux-cross|Linux-aarch64|aarch64|arm64")
set(FILES circle-1.0.0.tar.gz circle-1.0.0.tar.gz.sha256)
string(JOIN "\n" readme
  "| Debian | `circle_<version>_amd64.deb` | `sudo apt install ./circle_<version>_amd64.deb` |"
  "| Fedora | `circle-<version>-1.x86_64.rpm` |"
  "| any Linux on x86-64 | `circle-<version>-Linux-x86_64.tar.gz`, then run"
  "`circle-<version>-Linux-x86_64/bin/circle` | `rm -r circle-<version>-Linux-x86_64` |"
  "| Windows | `circle-<version>-win32.zip` | `circle-<version>-win32\\bin\\circle.exe` |"
  "Debug symbols in `circle-dbgsym_<version>_<arch>.ddeb` and"
  "`circle-debuginfo-<version>-1.x86_64.rpm`. Check `circle_<version>_amd64.deb.sha256`;"
  "the source is circle-<version>.tar.gz. Roots are kept in ~/.cache/circle-roots.")
set(unknown "which no release holds")
set(cases
  "||ok"
  "circle_<version>_amd64.deb`|circle_<version>_arm64.deb`|ok"
  "x86_64.rpm`|x86_64.rmp`|README.md names circle-1.0.0-1.x86_64.rmp, ${unknown}"
  "_amd64.deb.sha256|_amd64.deb.sha265|README.md names circle_1.0.0_amd64.deb.sha265, ${unknown}"
  "-win32.zip`|-win32.zp`|README.md names circle-1.0.0-win32.zp, ${unknown}"
  "_amd64.deb` |_amd46.deb` |README.md names circle_1.0.0_amd46.deb, ${unknown}"
  "circle-<version>-1.x86_64.rpm|circle-<version>-1.aarch64.rpm|circle-1.0.0-1.aarch64.rpm, ${unknown}"
  "circle-<version>-win32.zip|circle-<verison>-win32.zip|names circle-<verison>-win32.zip, ${unknown}"
  "circle-dbgsym_<version>|circle-dbgsyms_<version>|circle-dbgsyms_1.0.0_arm64.ddeb, ${unknown}"
  "circle-<version>-win32.zip|the zip|README.md names no <archive>.zip (ZIP package), such as circle-1.0.0-win32.zip"
  "`circle-debuginfo-<version>-1.x86_64.rpm`|its debug info|names no circle-debuginfo-<version>-<release>.<processor>.rpm (RPM debug)"
  "circle-dbgsym_<version>_<arch>.ddeb|a .ddeb|names no circle-dbgsym_<version>_<arch>.ddeb (DEB debug)")
set(failures "")
foreach(case IN LISTS cases)
  circle_row("${case}" from to wanted)
  set(text "${readme}")
  if(NOT from STREQUAL "")
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the README here has no '${from}'")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
  endif()
  set(problems "")
  circle_readme_packages("${text}")
  if(wanted STREQUAL "ok")
    if(problems)
      string(APPEND failures "  '${from}' as '${to}': refused:\n${problems}")
    endif()
  else()
    string(FIND "${problems}" "${wanted}" at)
    if(at EQUAL -1)
      string(APPEND failures "  '${from}' as '${to}': not refused with '${wanted}':\n${problems}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "README.md's package names are misjudged:\n${failures}")
endif()
