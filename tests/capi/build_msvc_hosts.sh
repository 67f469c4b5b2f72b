#!/usr/bin/env bash
# Builds the test hosts of the C interface the way a host developer with
# another compiler would: clang-cl for the MSVC ABI, lld-link against
# DIST/lib/vomsa.lib and the system DLLs' import libraries, no C or C++
# runtime and nothing of MinGW's own.
#
#   build_msvc_hosts.sh ARCH DIST OUT_DIR       ARCH: x86_64 or i686
#
# OUT_DIR receives chost.exe (C89) and cpphost.exe (C++ on vomsa/VomsaCpp.h).
set -euo pipefail
arch=$1 dist=$2 out=$3
src=$(cd "$(dirname "$0")" && pwd)

clang_cl=$(command -v clang-cl || ls -d /usr/lib/llvm-*/bin/clang-cl 2>/dev/null | sort -V | tail -1 || true)
[ -n "$clang_cl" ] && [ -x "$clang_cl" ] || { echo "clang-cl not found (Debian package clang)" >&2; exit 1; }
command -v lld-link >/dev/null || { echo "lld-link not found (Debian package lld)" >&2; exit 1; }
case "$arch" in
  x86_64) machine=x64 link_extra=() ;;
  # The system import libraries carry no safe exception handler tables.
  i686) machine=x86 link_extra=(/safeseh:no) ;;
  *) echo "unknown architecture: $arch" >&2; exit 2 ;;
esac
system_libs=/usr/$arch-w64-mingw32/lib
[ -f "$dist/lib/vomsa.lib" ] || { echo "$dist has no lib/vomsa.lib" >&2; exit 1; }

obj="$out/obj"
mkdir -p "$obj"
compile=("$clang_cl" "--target=$arch-pc-windows-msvc" /nologo /c /GS- /O1 /W4 /WX /Zl -I "$dist/include")
"${compile[@]}" /clang:-std=c89 /clang:-pedantic "/Fo$obj/CHost.obj" -- "$src/CHost.c"
"${compile[@]}" /clang:-std=c89 /clang:-pedantic "/Fo$obj/HostRuntime.obj" -- "$src/HostRuntime.c"
"${compile[@]}" /GR- /Zc:threadSafeInit- "/Fo$obj/CppHost.obj" -- "$src/CppHost.cpp"
"${compile[@]}" /GR- "/Fo$obj/CppRuntime.obj" -- "$src/CppRuntime.cpp"

link() {
  local exe=$1
  shift
  lld-link /nologo /nodefaultlib /entry:HostMain /subsystem:console "/machine:$machine" "${link_extra[@]}" \
    "/out:$out/$exe" "$@" "$dist/lib/vomsa.lib" "$system_libs/libkernel32.a" "$system_libs/libuser32.a" \
    "$system_libs/libshell32.a" "$system_libs/libcrypt32.a"
}
link chost.exe "$obj/CHost.obj" "$obj/HostRuntime.obj"
link cpphost.exe "$obj/CppHost.obj" "$obj/CppRuntime.obj" "$obj/HostRuntime.obj"
