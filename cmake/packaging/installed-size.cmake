# The Installed-Size of a .deb, as finish-deb.cmake writes it into the control file.

# installed_size(TREE OUT): what TREE's files take once installed, in KiB, as dpkg-gencontrol
# counts it: each file and symbolic link its size rounded up to a KiB, the tree itself and each
# directory in it one; DEBIAN, the control files, is no part of it.
function(installed_size tree out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/*)
  list(FILTER entries EXCLUDE REGEX "^DEBIAN(/|$)")
  set(kib 1)
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK ${tree}/${entry})
      file(READ_SYMLINK ${tree}/${entry} target)
      string(LENGTH "${target}" size)
    elseif(IS_DIRECTORY ${tree}/${entry})
      set(size 1024)
    else()
      file(SIZE ${tree}/${entry} size)
    endif()
    math(EXPR kib "${kib} + (${size} + 1023) / 1024")
  endforeach()
  set(${out} ${kib} PARENT_SCOPE)
endfunction()
