# Checksums in the form `sha256sum -c` reads. Included, it defines the functions below; run as a
# script, it writes FILE.sha256 for each FILE given (-DFILE=a;b), then DIRECTORY/SHA256SUMS if
# DIRECTORY is given.

# circle_sha256(FILE): writes FILE.sha256 beside FILE, as CPack does for each package.
function(circle_sha256 path)
  file(SHA256 ${path} sum)
  get_filename_component(name ${path} NAME)
  file(WRITE ${path}.sha256 "${sum}  ${name}\n")
endfunction()

# circle_sha256sums(DIRECTORY): writes DIRECTORY/SHA256SUMS over every file in it, by name, but the
# checksum files and signatures themselves.
function(circle_sha256sums directory)
  file(GLOB files RELATIVE ${directory} ${directory}/*)
  list(FILTER files EXCLUDE REGEX "(\\.sha256|^SHA256SUMS(\\.asc)?)$")
  list(SORT files)
  set(sums "")
  foreach(name IN LISTS files)
    file(SHA256 ${directory}/${name} sum)
    string(APPEND sums "${sum}  ${name}\n")
  endforeach()
  file(WRITE ${directory}/SHA256SUMS "${sums}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(path IN LISTS FILE)
    circle_sha256(${path})
  endforeach()
  if(DIRECTORY)
    circle_sha256sums(${DIRECTORY})
  endif()
endif()
