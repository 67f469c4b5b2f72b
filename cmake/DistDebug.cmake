# The DLLs go into dist stripped; their debug information goes into
# NAME.dll.debug beside them, linked by a .gnu_debuglink section (file name
# and CRC) so that a debugger given the DLL finds it.
#
#   vomsa_dist_stripped(OUT_VAR TARGET DIST_DIR)
# appends to OUT_VAR the commands that put TARGET's DLL into DIST_DIR.
function(vomsa_dist_stripped out target dir)
  set(_in $<TARGET_FILE:${target}>)
  set(_dll ${dir}/$<TARGET_FILE_NAME:${target}>)
  if(CMAKE_OBJCOPY)
    list(APPEND ${out}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${_in} ${_dll}.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${_dll}.debug ${_in} ${_dll})
  else()
    list(APPEND ${out} COMMAND ${CMAKE_COMMAND} -E copy ${_in} ${dir}/)
  endif()
  set(${out} ${${out}} PARENT_SCOPE)
endfunction()
