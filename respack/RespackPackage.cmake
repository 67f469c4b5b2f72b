# respack_add_package(TARGET name SOURCE dir OUTPUT file [MATCH other_dir]
#                     [BITMAP_DIRS dir ...] [DEPENDS target-or-file ...])
#
# Builds a resource package from a source folder at build time (see
# respack/FORMAT.md). The native tree runs its own `respack` target; the
# Windows trees run the native tool from VOMSA_NATIVE_TOOLS. BITMAP_DIRS are
# searched after SOURCE for the bitmap files that bitmaps.txt names. MATCH
# names the source of the same package in another language, whose texts
# must ask for the same conversions.
# respack_native_tool(NAME PATH_VAR DEP_VAR): how to run a native build tool:
# the target itself in the native tree, VOMSA_NATIVE_TOOLS/NAME in the Windows
# trees. Sets the command path and what a custom command depends on.
function(respack_native_tool name path_var dep_var)
  if(WIN32)
    set(${path_var} ${VOMSA_NATIVE_TOOLS}/${name} PARENT_SCOPE)
    set(${dep_var} ${VOMSA_NATIVE_TOOLS}/${name} PARENT_SCOPE)
  else()
    set(${path_var} $<TARGET_FILE:${name}> PARENT_SCOPE)
    set(${dep_var} ${name} PARENT_SCOPE)
  endif()
endfunction()

function(respack_add_package)
  cmake_parse_arguments(P "" "TARGET;SOURCE;OUTPUT;MATCH" "BITMAP_DIRS;DEPENDS" ${ARGN})

  if(WIN32 AND NOT VOMSA_NATIVE_TOOLS)
    message(STATUS "respack: VOMSA_NATIVE_TOOLS not set, package ${P_TARGET} not built")
    return()
  endif()
  respack_native_tool(respack _tool _tool_dep)
  file(GLOB_RECURSE _inputs CONFIGURE_DEPENDS ${P_SOURCE}/*)
  set(_dirs)
  foreach(_d ${P_BITMAP_DIRS})
    list(APPEND _dirs -I ${_d})
  endforeach()
  set(_match)
  if(P_MATCH)
    set(_match --match ${P_MATCH})
    file(GLOB_RECURSE _match_inputs CONFIGURE_DEPENDS ${P_MATCH}/*)
    list(APPEND _inputs ${_match_inputs})
  endif()
  add_custom_command(OUTPUT ${P_OUTPUT}
    COMMAND ${_tool} build ${P_SOURCE} ${P_OUTPUT} ${_dirs} ${_match}
    DEPENDS ${_tool_dep} ${_inputs} ${P_DEPENDS}
    COMMENT "Building resource package ${P_OUTPUT}"
    VERBATIM)
  add_custom_target(${P_TARGET} ALL DEPENDS ${P_OUTPUT})
endfunction()
