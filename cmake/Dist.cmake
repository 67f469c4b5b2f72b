# build/<tree>/dist: the folder a host developer copies and builds against.
include(${CMAKE_CURRENT_LIST_DIR}/DistDebug.cmake)
set(VOMSA_DIST ${CMAKE_BINARY_DIR}/dist)
set(_dist_deps vomsa kolvex)
set(_dist_cmds
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOMSA_DIST}/include ${VOMSA_DIST}/lib
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VOMSA_ROOT}/include ${VOMSA_DIST}/include
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:vomsa> $<TARGET_LINKER_FILE:kolvex> ${VOMSA_DIST}/lib/
  COMMAND ${CMAKE_COMMAND} -E copy ${VOMSA_ROOT}/package/pub.ini ${VOMSA_DIST}/pub.ini)
vomsa_dist_stripped(_dist_cmds vomsa ${VOMSA_DIST})
vomsa_dist_stripped(_dist_cmds kolvex ${VOMSA_DIST})
# The packages are drawn and built by the native tree's tools: the Chinese
# one and the English one beside it; a host ships the one it wants as
# respack.dat.
if(VOMSA_NATIVE_TOOLS)
  list(APPEND _dist_deps respack_dat respack_en_dat)
  list(APPEND _dist_cmds
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/bin/respack.dat ${CMAKE_BINARY_DIR}/bin/respack-en.dat
            ${VOMSA_DIST}/)
endif()

# Import libraries in the format MSVC's linker reads, for hosts built with
# other compilers: the C interface of vomsa.dll and kolvex.dll's functions.
find_program(VOMSA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_dlltool ${VOMSA_LLVM_DLLTOOL} -m i386 -k)  # -k: @N stays in the symbol, not in the imported name
else()
  set(_dlltool ${VOMSA_LLVM_DLLTOOL} -m i386:x86-64)
endif()
macro(_vomsa_msvc_import_lib name def)
  add_custom_command(OUTPUT ${VOMSA_DIST}/lib/${name}.lib
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VOMSA_DIST}/lib
    COMMAND ${_dlltool} -d ${def} -l ${VOMSA_DIST}/lib/${name}.lib
    DEPENDS ${def} VERBATIM)
  list(APPEND _dist_deps ${VOMSA_DIST}/lib/${name}.lib)
endmacro()
_vomsa_msvc_import_lib(vomsa ${VOMSA_MSVC_DEF})
_vomsa_msvc_import_lib(kolvex ${VOMSA_ROOT}/kolvex/kolvex.def)

add_custom_target(dist ALL ${_dist_cmds} DEPENDS ${_dist_deps} VERBATIM)
