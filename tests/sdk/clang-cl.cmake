# Cross toolchain for the MSVC ABI on Linux: clang-cl, lld-link and
# llvm-lib. No Visual C++ runtime and no Windows SDK exist here: programs
# built with it carry no C runtime, and the system DLLs' import libraries
# are MinGW-w64's (lld-link reads them).
#
#   -DCMAKE_TOOLCHAIN_FILE=clang-cl.cmake -DVOMSA_MSVC_ARCH=x86|x64
set(CMAKE_SYSTEM_NAME Windows)
set(VOMSA_MSVC_ARCH x64 CACHE STRING "x86 or x64")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOMSA_MSVC_ARCH)
if(VOMSA_MSVC_ARCH STREQUAL "x86")
  set(CMAKE_SYSTEM_PROCESSOR X86)
  set(_triple i686-pc-windows-msvc)
  set(_mingw i686-w64-mingw32)
elseif(VOMSA_MSVC_ARCH STREQUAL "x64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(_triple x86_64-pc-windows-msvc)
  set(_mingw x86_64-w64-mingw32)
else()
  message(FATAL_ERROR "VOMSA_MSVC_ARCH must be x86 or x64, not '${VOMSA_MSVC_ARCH}'")
endif()

file(GLOB _llvm_bins /usr/lib/llvm-*/bin)
find_program(VOMSA_CLANG_CL NAMES clang-cl PATHS ${_llvm_bins} REQUIRED)
get_filename_component(_llvm_bin "${VOMSA_CLANG_CL}" DIRECTORY)
find_program(VOMSA_LLD_LINK NAMES lld-link HINTS "${_llvm_bin}" REQUIRED)
find_program(VOMSA_LLVM_LIB NAMES llvm-lib HINTS "${_llvm_bin}" REQUIRED)
find_program(VOMSA_LLVM_RC NAMES llvm-rc HINTS "${_llvm_bin}" REQUIRED)
find_program(VOMSA_LLVM_MT NAMES llvm-mt HINTS "${_llvm_bin}" REQUIRED)

set(CMAKE_C_COMPILER "${VOMSA_CLANG_CL}")
set(CMAKE_CXX_COMPILER "${VOMSA_CLANG_CL}")
set(CMAKE_C_COMPILER_TARGET ${_triple})
set(CMAKE_CXX_COMPILER_TARGET ${_triple})
set(CMAKE_LINKER "${VOMSA_LLD_LINK}")
set(CMAKE_AR "${VOMSA_LLVM_LIB}")
set(CMAKE_RC_COMPILER "${VOMSA_LLVM_RC}")
set(CMAKE_MT "${VOMSA_LLVM_MT}")

# Without a C runtime no test program links: the compiler checks build a
# static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No manifest to merge (llvm-mt needs libxml2 support to do it).
set(CMAKE_EXE_LINKER_FLAGS_INIT "/manifest:no")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "/manifest:no")
set(_system_libs "")
foreach(_lib kernel32 user32 shell32 crypt32)
  string(APPEND _system_libs " /usr/${_mingw}/lib/lib${_lib}.a")
endforeach()
set(CMAKE_C_STANDARD_LIBRARIES "${_system_libs}" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "${_system_libs}" CACHE STRING "" FORCE)
# x86: MinGW's import libraries carry no safe exception handler tables.
if(VOMSA_MSVC_ARCH STREQUAL "x86")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " /safeseh:no")
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
