# vomsa_test(NAME SOURCES a.cpp ... [LIBS x ...] [DLLS kolvex vomsa ...]
#            [ENV K=V ...] [LABELS l ...] [ARGS ...] [TIMEOUT s] [DESKTOP])
#
# One executable, one CTest entry. Each test gets a folder of its own
# (build/<tree>/tests/NAME/) with copies of the DLLs it names, so that a test
# can write its own respack.dat and pub.ini beside its executable without
# disturbing tests that run in parallel. On the Windows trees CTest runs it
# through the Wine runner (CMAKE_CROSSCOMPILING_EMULATOR). DESKTOP: the test
# shows windows and works them (see vomsa_desktop_test).
function(vomsa_test name)
  cmake_parse_arguments(T "DESKTOP" "TIMEOUT" "SOURCES;LIBS;DLLS;ENV;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest)
  target_include_directories(${name} PRIVATE ${VOMSA_ROOT})  # tests see the whole tree
  set(_dir ${CMAKE_BINARY_DIR}/tests/${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_dir})
  foreach(_dll ${T_DLLS})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${_dll}> ${_dir}/
      VERBATIM)
  endforeach()
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS} WORKING_DIRECTORY ${_dir})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_DESKTOP)
    vomsa_desktop_test(${name})
  endif()
endfunction()

# The tests of a tree share one desktop (its prefix's wineserver and display).
# A test that shows windows (dialogs, message boxes) runs alone on it: a
# window another test brings up takes the activation, the focus and the mouse
# capture, covers what a test reads from the screen, and a click in progress
# is lost.
function(vomsa_desktop_test)
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK desktop)
endfunction()
