# Pads a PE image with zeros to a multiple of 8 bytes, as Authenticode signing pads it before the
# signature, and keeps its checksum right, so that removing a signature again (osslsigncode
# remove-signature) gives back these very bytes. Zeros add nothing to the checksum's sum of
# 16-bit words, only to its last term, the file's length.
#   FILE  the image
file(SIZE ${FILE} size)
math(EXPR pad "(8 - ${size} % 8) % 8")
if(pad EQUAL 0)
  return()
endif()

# read_le(OFFSET LENGTH OUT): the little-endian number at OFFSET in FILE.
function(read_le offset length out)
  file(READ ${FILE} hex OFFSET ${offset} LIMIT ${length} HEX)
  set(value 0)
  math(EXPR last "${length} - 1")
  foreach(i RANGE ${last} 0 -1)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

read_le(60 4 header) # e_lfanew: where the PE header starts
math(EXPR at "${header} + 88") # its optional header's CheckSum
read_le(${at} 4 checksum)
math(EXPR checksum "(${checksum} + ${pad}) & 0xffffffff")
set(octal "")
foreach(i RANGE 3)
  math(EXPR byte "(${checksum} >> (${i} * 8)) & 255")
  math(EXPR digits "((${byte} >> 6) & 7) * 100 + ((${byte} >> 3) & 7) * 10 + (${byte} & 7)")
  string(APPEND octal "\\${digits}")
endforeach()
execute_process(COMMAND truncate -s %8 ${FILE} COMMAND_ERROR_IS_FATAL ANY)
set(write "printf '${octal}' | dd of=\"$1\" bs=1 seek=${at} conv=notrunc status=none")
execute_process(COMMAND sh -c "${write}" sh ${FILE} COMMAND_ERROR_IS_FATAL ANY)
