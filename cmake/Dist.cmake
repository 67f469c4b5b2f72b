# build/<tree>/dist: the folder a host developer copies and builds against.
set(VOMSA_DIST ${CMAKE_BINARY_DIR}/dist)
set(_dist_deps vomsa kolvex)
set(_dist_cmds
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOMSA_DIST}/include ${VOMSA_DIST}/lib
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VOMSA_ROOT}/include ${VOMSA_DIST}/include
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vomsa> $<TARGET_FILE:kolvex> ${VOMSA_DIST}/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:vomsa> $<TARGET_LINKER_FILE:kolvex> ${VOMSA_DIST}/lib/
  COMMAND ${CMAKE_COMMAND} -E copy ${VOMSA_ROOT}/package/pub.ini ${VOMSA_DIST}/pub.ini)
# The package is drawn and built by the native tree's tools.
if(VOMSA_NATIVE_TOOLS)
  list(APPEND _dist_deps respack_dat)
  list(APPEND _dist_cmds COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/bin/respack.dat ${VOMSA_DIST}/)
endif()
add_custom_target(dist ALL ${_dist_cmds} DEPENDS ${_dist_deps} VERBATIM)
