# The CMake package of the vomsa SDK, for Windows hosts built with MinGW-w64
# (g++ or clang), MSVC or clang-cl:
#
#   find_package(vomsa CONFIG REQUIRED)      # CMAKE_PREFIX_PATH or vomsa_DIR names the SDK
#   target_link_libraries(app PRIVATE vomsa::vomsa)
#   vomsa_copy_runtime(app)                  # the DLLs and the package beside app.exe
#
# Targets
#   vomsa::vomsa    the C interface (vomsa/VomsaC.h, vomsa/VomsaCpp.h): vomsa.dll
#                   with the import library the compiler reads
#   vomsa::kolvex   kolvex.dll, which vomsa.dll loads its package with; linked
#                   through vomsa::vomsa, so that TARGET_RUNTIME_DLLS names it
#   vomsa::classes  the class interface (vomsa/vomsa.h), for GNU toolchains only:
#                   the classes follow MinGW-w64's C++ ABI
# Components
#   classes         ask for vomsa::classes; refused with MSVC and clang-cl
# Variables
#   vomsa_ARCH      x86 or x64, by the project's pointer size
#   vomsa_BIN_DIR   that build's DLLs, packages and pub.ini
#   vomsa_MSVC_ABI  whether the project's compiler reads MSVC import libraries
#
# The version file (vomsaConfigVersion.cmake) has already refused an SDK
# without a build of the project's bitness.

if(CMAKE_VERSION VERSION_LESS 3.16)
  message(FATAL_ERROR "vomsa: the CMake package needs CMake 3.16 or later")
endif()
cmake_policy(PUSH)
cmake_policy(VERSION 3.16...3.28)

get_filename_component(_vomsa_prefix "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(vomsa_ARCH x64)
else()
  set(vomsa_ARCH x86)
endif()
set(vomsa_BIN_DIR "${_vomsa_prefix}/${vomsa_ARCH}/bin")
set(_vomsa_lib_dir "${_vomsa_prefix}/${vomsa_ARCH}/lib")

# MSVC's link.exe and lld-link in its mode read vomsa.lib; the GNU linkers
# take MinGW's libvomsa.dll.a. clang-cl simulates MSVC.
set(vomsa_MSVC_ABI FALSE)
if(MSVC)
  set(vomsa_MSVC_ABI TRUE)
endif()
foreach(_vomsa_lang C CXX)
  if(CMAKE_${_vomsa_lang}_COMPILER_ID STREQUAL "MSVC" OR CMAKE_${_vomsa_lang}_SIMULATE_ID STREQUAL "MSVC")
    set(vomsa_MSVC_ABI TRUE)
  endif()
endforeach()
if(vomsa_MSVC_ABI)
  set(_vomsa_implib "${_vomsa_lib_dir}/vomsa.lib")
  set(_vomsa_kolvex_implib "${_vomsa_lib_dir}/kolvex.lib")
else()
  set(_vomsa_implib "${_vomsa_lib_dir}/libvomsa.dll.a")
  set(_vomsa_kolvex_implib "${_vomsa_lib_dir}/libkolvex.dll.a")
endif()

set(vomsa_FOUND TRUE)
foreach(_vomsa_component IN LISTS vomsa_FIND_COMPONENTS)
  if(_vomsa_component STREQUAL "classes")
    if(vomsa_MSVC_ABI)
      set(vomsa_FOUND FALSE)
      set(vomsa_NOT_FOUND_MESSAGE
          "vomsa::classes (component classes) is for MinGW-w64 hosts only: the classes follow the C++ ABI of "
          "MinGW-w64's g++, which MSVC and clang-cl cannot link. Use vomsa::vomsa with vomsa/VomsaC.h or the "
          "header-only C++ layer vomsa/VomsaCpp.h.")
    endif()
  else()
    set(vomsa_FOUND FALSE)
    set(vomsa_NOT_FOUND_MESSAGE "vomsa has no component '${_vomsa_component}' (it has: classes)")
  endif()
endforeach()

if(vomsa_FOUND AND NOT TARGET vomsa::vomsa)
  foreach(_vomsa_file "${vomsa_BIN_DIR}/vomsa.dll" "${vomsa_BIN_DIR}/kolvex.dll" "${_vomsa_implib}"
                      "${_vomsa_kolvex_implib}" "${_vomsa_prefix}/include/vomsa/VomsaC.h")
    if(NOT EXISTS "${_vomsa_file}")
      set(vomsa_FOUND FALSE)
      set(vomsa_NOT_FOUND_MESSAGE "vomsa: the SDK at ${_vomsa_prefix} lacks ${_vomsa_file}")
    endif()
  endforeach()
endif()

if(vomsa_FOUND AND NOT TARGET vomsa::vomsa)
  add_library(vomsa::kolvex SHARED IMPORTED)
  set_target_properties(vomsa::kolvex PROPERTIES IMPORTED_LOCATION "${vomsa_BIN_DIR}/kolvex.dll"
                                                 IMPORTED_IMPLIB "${_vomsa_kolvex_implib}")
  add_library(vomsa::vomsa SHARED IMPORTED)
  set_target_properties(vomsa::vomsa PROPERTIES
    IMPORTED_LOCATION "${vomsa_BIN_DIR}/vomsa.dll"
    IMPORTED_IMPLIB "${_vomsa_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_vomsa_prefix}/include"
    INTERFACE_LINK_LIBRARIES vomsa::kolvex)

  if(NOT vomsa_MSVC_ABI)
    # The classes live in the same DLL; hosts of them start Windows Sockets
    # themselves (WSAStartup) and compile as C++17 or later (inline variables).
    add_library(vomsa::classes INTERFACE IMPORTED)
    set_target_properties(vomsa::classes PROPERTIES INTERFACE_LINK_LIBRARIES "vomsa::vomsa;ws2_32"
                                                    INTERFACE_COMPILE_FEATURES cxx_std_17)
  elseif(NOT CMAKE_VERSION VERSION_LESS 3.19)
    # Linking vomsa::classes without asking for the component would end in
    # CMake's "target was not found"; say why instead, once the whole
    # project is read.
    get_property(_vomsa_check_set GLOBAL PROPERTY _vomsa_classes_check)
    if(NOT _vomsa_check_set)
      set_property(GLOBAL PROPERTY _vomsa_classes_check TRUE)
      cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _vomsa_refuse_classes "${CMAKE_SOURCE_DIR}")
    endif()
  endif()
endif()

# Walks the targets of dir and its subdirectories; stops the configuration
# at the first that links vomsa::classes.
function(_vomsa_refuse_classes dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      if(link MATCHES "vomsa::classes")
        message(FATAL_ERROR
                "vomsa: target ${target} links vomsa::classes, which is for MinGW-w64 hosts only: the classes "
                "follow the C++ ABI of MinGW-w64's g++, which MSVC and clang-cl cannot link. Use vomsa::vomsa with "
                "vomsa/VomsaC.h or the header-only C++ layer vomsa/VomsaCpp.h.")
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _vomsa_refuse_classes("${subdir}")
  endforeach()
endfunction()

#   vomsa_copy_runtime(TARGET [PACKAGE zh|en|FILE] [PUB_INI FILE])
# After each build of TARGET, puts vomsa.dll, kolvex.dll, the package (as
# respack.dat: the SDK's Chinese one, its English one, or the host's own)
# and pub.ini (the SDK's or the host's) beside its executable.
function(vomsa_copy_runtime target)
  cmake_parse_arguments(arg "" "PACKAGE;PUB_INI" "" ${ARGN})
  if(NOT arg_PACKAGE OR arg_PACKAGE STREQUAL "zh")
    set(package "${vomsa_BIN_DIR}/respack.dat")
  elseif(arg_PACKAGE STREQUAL "en")
    set(package "${vomsa_BIN_DIR}/respack-en.dat")
  else()
    get_filename_component(package "${arg_PACKAGE}" ABSOLUTE)
  endif()
  if(arg_PUB_INI)
    get_filename_component(pub_ini "${arg_PUB_INI}" ABSOLUTE)
  else()
    set(pub_ini "${vomsa_BIN_DIR}/pub.ini")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:vomsa::vomsa>" "$<TARGET_FILE:vomsa::kolvex>"
            "$<TARGET_FILE_DIR:${target}>"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${package}" "$<TARGET_FILE_DIR:${target}>/respack.dat"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${pub_ini}" "$<TARGET_FILE_DIR:${target}>/pub.ini"
    VERBATIM)
endfunction()

unset(_vomsa_prefix)
unset(_vomsa_lib_dir)
unset(_vomsa_implib)
unset(_vomsa_kolvex_implib)
unset(_vomsa_lang)
unset(_vomsa_component)
unset(_vomsa_file)
unset(_vomsa_check_set)
cmake_policy(POP)
