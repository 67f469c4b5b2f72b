# respack_add_package(TARGET name SOURCE dir OUTPUT file
#                     [BITMAP_DIRS dir ...] [DEPENDS target-or-file ...])
#
# Builds a resource package from a source folder at build time (see
# respack/FORMAT.md). The native tree runs its own `respack` target; the
# Windows trees run the native tool from VOMSA_NATIVE_TOOLS. BITMAP_DIRS are
# searched after SOURCE for the bitmap files that bitmaps.txt names.
function(respack_add_package)
  cmake_parse_arguments(P "" "TARGET;SOURCE;OUTPUT" "BITMAP_DIRS;DEPENDS" ${ARGN})
  if(WIN32)
    if(NOT VOMSA_NATIVE_TOOLS)
      message(STATUS "respack: VOMSA_NATIVE_TOOLS not set, package ${P_TARGET} not built")
      return()
    endif()
    set(_tool ${VOMSA_NATIVE_TOOLS}/respack)
    set(_tool_dep ${_tool})
  else()
    set(_tool $<TARGET_FILE:respack>)
    set(_tool_dep respack)
  endif()
  file(GLOB_RECURSE _inputs CONFIGURE_DEPENDS ${P_SOURCE}/*)
  set(_dirs)
  foreach(_d ${P_BITMAP_DIRS})
    list(APPEND _dirs -I ${_d})
  endforeach()
  add_custom_command(OUTPUT ${P_OUTPUT}
    COMMAND ${_tool} build ${P_SOURCE} ${P_OUTPUT} ${_dirs}
    DEPENDS ${_tool_dep} ${_inputs} ${P_DEPENDS}
    COMMENT "Building resource package ${P_OUTPUT}"
    VERBATIM)
  add_custom_target(${P_TARGET} ALL DEPENDS ${P_OUTPUT})
endfunction()
