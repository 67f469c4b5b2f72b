# Decodes every picture the Windows drawing test wrote with zbarimg and
# compares the result with the text beside it, byte for byte.
#   cmake -DZBARIMG=... -DFOLDER=... -P ZbarCheck.cmake
file(GLOB pictures "${FOLDER}/*.pgm")
list(LENGTH pictures found)
if(NOT EXISTS "${FOLDER}/count")
  message(FATAL_ERROR "no pictures in ${FOLDER}: the drawing test did not finish")
endif()
file(READ "${FOLDER}/count" expected)
if(NOT found EQUAL expected)
  message(FATAL_ERROR "${found} pictures in ${FOLDER}, the drawing test wrote ${expected}")
endif()
set(failures 0)
foreach(picture ${pictures})
  get_filename_component(stem "${picture}" NAME_WE)
  string(REGEX REPLACE "-.*$" "" number "${stem}")
  file(READ "${FOLDER}/${number}.txt" want HEX)
  execute_process(
    COMMAND "${ZBARIMG}" --quiet --raw -Sdisable -Sqrcode.enable -Sbinary "${picture}"
    OUTPUT_FILE "${picture}.decoded"
    RESULT_VARIABLE rc)
  file(READ "${picture}.decoded" got HEX)
  # In binary mode zbarimg writes the bytes of the symbol and nothing else.
  if(NOT rc EQUAL 0 OR NOT got STREQUAL "${want}")
    message(SEND_ERROR "${stem}: zbarimg exit ${rc}, decoded ${got}, expected ${want}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${stem}: decoded")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${found} pictures did not decode to their text")
endif()
message(STATUS "all ${found} pictures decoded to their texts")
