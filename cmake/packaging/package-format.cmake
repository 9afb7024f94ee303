# What a package file is, read from its bytes, against what its name says it is: unpacking tells
# no format from another (cmake -E tar reads any compression), and a package must be what its
# name promises to whoever unpacks it with the tool that name calls for.

# The functions keep the policies they are defined under, whoever includes this.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# Each format by its name's ending, then its words: the one place a name's format is known.
set(circle_package_formats
  "\\.tar\\.gz$|gzip-tar|a tar archive in gzip"
  "\\.tar\\.xz$|xz-tar|a tar archive in xz"
  "\\.zip$|zip|a zip archive"
  "\\.d?deb$|deb|a Debian package (ar, debian-binary 2.0 first)"
  "\\.rpm$|rpm|a binary rpm")

# read_hex(FILE OFFSET LENGTH OUT): LENGTH bytes of FILE from OFFSET, in lower-case hex.
function(circle_read_hex file offset length out)
  file(READ ${file} hex OFFSET ${offset} LIMIT ${length} HEX)
  string(TOLOWER "${hex}" hex)
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# circle_has_tar(FILE TOOL WORK OUT): whether the stream in FILE, decompressed by TOOL -dc into
# WORK, holds a tar archive, by the ustar magic of its first header (at 257, GNU's and POSIX's).
function(circle_has_tar file tool work out)
  set(inner ${work}/format-inner)
  file(REMOVE ${inner})
  execute_process(COMMAND ${tool} -dc ${file} OUTPUT_FILE ${inner} ERROR_QUIET
    RESULT_VARIABLE failed)
  set(tar OFF)
  if(NOT failed)
    # "ustar"
    circle_read_hex(${inner} 257 5 magic)
    if(magic STREQUAL "7573746172")
      set(tar ON)
    endif()
  endif()
  file(REMOVE ${inner})
  set(${out} ${tar} PARENT_SCOPE)
endfunction()

# circle_package_format(FILE WORK OUT OUT_WORDS): the format FILE's bytes give (a key of
# circle_package_formats, or "other"), and its words.
function(circle_package_format file work out out_words)
  file(SIZE ${file} size)
  circle_read_hex(${file} 0 8 head)
  set(format other)
  string(REGEX REPLACE "(..)" "\\1 " shown "${head}")
  string(STRIP "${shown}" shown)
  set(words "of no format known here (it starts ${shown})")
  if(size EQUAL 0)
    set(words "empty")
  elseif(head MATCHES "^1f8b")
    find_program(GZIP gzip REQUIRED)
    circle_has_tar(${file} ${GZIP} ${work} tar)
    set(words "a gzip stream that holds no tar archive")
    if(tar)
      set(format gzip-tar)
    endif()
  elseif(head MATCHES "^fd377a585a00")
    find_program(XZ xz REQUIRED)
    circle_has_tar(${file} ${XZ} ${work} tar)
    set(words "an xz stream that holds no tar archive")
    if(tar)
      set(format xz-tar)
    endif()
  elseif(head MATCHES "^504b0304")
    # The end of central directory record is the last 22 bytes, or a comment of up to 64 KiB on.
    set(words "a zip archive's first entry without its end of central directory record")
    set(tail_length 65557)
    if(size LESS tail_length)
      set(tail_length ${size})
    endif()
    math(EXPR from "${size} - ${tail_length}")
    circle_read_hex(${file} ${from} ${tail_length} tail)
    string(REGEX MATCHALL "(..)" bytes "${tail}")
    list(JOIN bytes " " tail)
    if(tail MATCHES "50 4b 05 06")
      set(format zip)
    endif()
  elseif(head STREQUAL "213c617263683e0a")
    # "!<arch>\n", then the first member's 60-byte header: its name, "debian-binary" ended by
    # spaces or "/", its size, "`\n"; then its contents, "2.0\n".
    set(words "an ar archive whose first member is not debian-binary holding 2.0")
    file(READ ${file} member OFFSET 8 LIMIT 64)
    string(LENGTH "${member}" length)
    if(length EQUAL 64)
      string(SUBSTRING "${member}" 0 16 member_name)
      string(SUBSTRING "${member}" 48 12 member_size)
      string(SUBSTRING "${member}" 60 4 contents)
      if(member_name MATCHES "^debian-binary/? *$" AND member_size MATCHES "^4 *`\n$"
          AND contents STREQUAL "2.0\n")
        set(format deb)
      endif()
    endif()
  elseif(head MATCHES "^edabeedb")
    # The lead: magic, major 3, minor, type (0 for a binary package), 96 bytes in all; then the
    # signature header's magic.
    circle_read_hex(${file} 96 4 signature)
    if(NOT head MATCHES "^edabeedb03..")
      set(words "an rpm whose lead is not of format 3")
    elseif(NOT head MATCHES "^edabeedb03..0000")
      set(words "an rpm whose lead is of no binary package")
    elseif(NOT signature STREQUAL "8eade801")
      set(words "an rpm lead with no signature header after it")
    else()
      set(format rpm)
    endif()
  endif()
  foreach(row IN LISTS circle_package_formats)
    circle_row("${row}" ending key key_words)
    if(key STREQUAL format)
      set(words "${key_words}")
    endif()
  endforeach()
  set(${out} ${format} PARENT_SCOPE)
  set(${out_words} "${words}" PARENT_SCOPE)
endfunction()

# circle_check_package_format(FILE WORK): a fatal error unless FILE is in the format its name says,
# naming both.
function(circle_check_package_format file work)
  get_filename_component(name ${file} NAME)
  set(said "")
  foreach(row IN LISTS circle_package_formats)
    circle_row("${row}" ending key key_words)
    if(name MATCHES "${ending}")
      set(said ${key})
      set(said_words "${key_words}")
    endif()
  endforeach()
  if(NOT said)
    message(FATAL_ERROR "${name}'s name says no format that "
      "cmake/packaging/package-format.cmake knows: add its ending and how its bytes tell it to "
      "circle_package_formats there")
  endif()
  circle_package_format(${file} ${work} found found_words)
  if(NOT found STREQUAL said)
    message(FATAL_ERROR "${name} is ${found_words}, and its name says ${said_words}")
  endif()
endfunction()

cmake_policy(POP)
