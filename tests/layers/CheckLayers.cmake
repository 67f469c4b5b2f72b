# cmake -DBUILD_DIR=... -DROOT=... -DCASES_FILE=... -P CheckLayers.cmake
# CASES_FILE: one "expect:target:header" per line. Builds each probe target
# and checks the outcome: "compiles" must build; "refused" must fail because
# the header, which exists in the tree, is not found on the layer's include
# path.
file(STRINGS ${CASES_FILE} cases)
set(failures 0)
macro(fail text)
  message(STATUS "FAIL: ${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

foreach(case ${cases})
  string(REPLACE ":" ";" parts "${case}")
  list(GET parts 0 expect)
  list(GET parts 1 target)
  list(GET parts 2 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "compiles")
    if(rc EQUAL 0)
      message(STATUS "ok: ${target} compiles")
    else()
      fail("${target} should compile:\n${out}")
    endif()
  elseif(NOT EXISTS ${ROOT}/${header} AND NOT EXISTS ${ROOT}/include/${header})
    fail("${header} is not in the tree, so ${target} proves nothing")
  elseif(rc EQUAL 0)
    fail("${target} compiled: the layer can reach ${header}")
  elseif(NOT out MATCHES "${header}: No such file or directory")
    fail("${target} failed for another reason:\n${out}")
  else()
    message(STATUS "ok: ${target} cannot find ${header}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer probes failed")
endif()
