# Checks the package names of README.md against the kinds of package
# (cmake/packaging/package-names.cmake), both ways: every name it gives a release's file is one, and
# it names every kind there is.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/packaging/package-names.cmake)

# circle_readme_packages(README): appends to the caller's "problems" a line for each fault in the
# text README, where <version> stands for VERSION and <arch> for each of ARCHITECTURES; BUILDS
# and FILES are the caller's, as tests/docs.cmake takes them.
function(circle_readme_packages readme)
  # The release's files: FILES, and every kind of package's file from each build that makes it.
  set(release_files ${FILES})
  set(archives "")
  set(kind_files "")
  foreach(kind IN LISTS CIRCLE_PACKAGE_KINDS)
    set(files "")
    foreach(build IN LISTS BUILDS)
      circle_row("${build}" where system processor architecture)
      circle_package_made_in(made "${kind}" ${where})
      if(made)
        circle_package_kind_file(file "${kind}" ${VERSION} ${system} ${processor} ${architecture})
        list(APPEND files ${file})
        list(APPEND release_files ${file} ${file}.sha256)
        circle_archive_name(archive ${VERSION} ${system})
        list(APPEND archives ${archive})
      endif()
    endforeach()
    string(REPLACE ";" "," files "${files}")
    list(APPEND kind_files "${kind}|${files}")
  endforeach()

  # Every name README.md gives a release's file, once <version> is the version and <arch> each
  # architecture, is one (or an archive's top directory, before a path in it), whatever its ending:
  # each name that starts "circle-" or "circle_" and holds a "<" or a ".".
  string(REGEX MATCHALL "circle[-_][-_.<>a-zA-Z0-9]*" named "${readme}")
  list(TRANSFORM named REPLACE "\\.$" "")
  list(FILTER named INCLUDE REGEX "[<.]")
  list(REMOVE_DUPLICATES named)
  set(found "")
  foreach(name IN LISTS named)
    string(REPLACE "<version>" "${VERSION}" name "${name}")
    set(candidates "${name}")
    if(name MATCHES "<arch>")
      set(candidates "")
      foreach(architecture IN LISTS ARCHITECTURES)
        string(REPLACE "<arch>" "${architecture}" candidate "${name}")
        list(APPEND candidates "${candidate}")
      endforeach()
    endif()
    foreach(candidate IN LISTS candidates)
      if(candidate IN_LIST release_files)
        list(APPEND found "${candidate}")
      elseif(NOT candidate IN_LIST archives)
        string(APPEND problems "  README.md names ${candidate}, which no release holds: "
          "mistyped, or a kind of package that cmake/packaging/package-names.cmake lacks\n")
      endif()
    endforeach()
  endforeach()

  # Every kind of package a release holds, README.md names, for one build at least.
  foreach(row IN LISTS kind_files)
    circle_row("${row}" generator role where tool pattern files)
    string(REPLACE "," ";" files "${files}")
    set(named_one OFF)
    foreach(file IN LISTS files)
      if(file IN_LIST found)
        set(named_one ON)
      endif()
    endforeach()
    if(NOT named_one)
      list(GET files 0 example)
      string(APPEND problems "  README.md names no ${pattern} (${generator} ${role}), such as "
        "${example}, which cmake/packaging/package-names.cmake says a release holds: add it to "
        "README.md's Install section\n")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

cmake_policy(POP)
