# build/<tree>/dist: the folder a host developer copies and builds against.
include(${CMAKE_CURRENT_LIST_DIR}/DistDebug.cmake)
set(VOMSA_DIST ${CMAKE_BINARY_DIR}/dist)
set(_dist_deps vomsa)
set(_dist_cmds
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOMSA_DIST}/include ${VOMSA_DIST}/lib
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VOMSA_ROOT}/include ${VOMSA_DIST}/include
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:vomsa> ${VOMSA_DIST}/lib/)
vomsa_dist_stripped(_dist_cmds vomsa ${VOMSA_DIST})
if(TARGET kolvex)
  list(APPEND _dist_deps kolvex)
  list(APPEND _dist_cmds COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:kolvex> ${VOMSA_DIST}/lib/)
  vomsa_dist_stripped(_dist_cmds kolvex ${VOMSA_DIST})
endif()
if(TARGET respack_dat)
  list(APPEND _dist_deps respack_dat)
  list(APPEND _dist_cmds COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/bin/respack.dat ${VOMSA_DIST}/)
endif()
if(EXISTS ${VOMSA_ROOT}/package/pub.ini)
  list(APPEND _dist_cmds COMMAND ${CMAKE_COMMAND} -E copy ${VOMSA_ROOT}/package/pub.ini ${VOMSA_DIST}/pub.ini)
endif()
add_custom_target(dist ALL ${_dist_cmds} DEPENDS ${_dist_deps} VERBATIM)
