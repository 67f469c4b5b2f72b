#!/usr/bin/env bash
# Compiles and links the minimal host of docs/host-guide.md against the dist
# folders a host developer gets (32-bit product and 64-bit test build).
#
#   check_minimal_host.sh GUIDE DIST_WIN64 [DIST_WIN32]
set -euo pipefail
guide=$1 dist64=$2 dist32=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-minimal-host.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The code block that follows the marker comment.
awk '/<!-- minimal-host/ {found=1; next} found && /^```cpp/ {inside=1; next} inside && /^```/ {exit} inside {print}' \
  "$guide" >"$work/minimal_host.cpp"
lines=$(wc -l <"$work/minimal_host.cpp")
[ "$lines" -gt 20 ] || { echo "no minimal host found in $guide" >&2; exit 1; }

build() {
  local compiler=$1 dist=$2 out=$3
  [ -f "$dist/include/vomsa/vomsa.h" ] && [ -f "$dist/lib/libvomsa.dll.a" ] || {
    echo "$dist is not a dist folder" >&2
    return 1
  }
  "$compiler" -std=c++17 -Wall -Wextra -Werror -municode -mwindows -I "$dist/include" "$work/minimal_host.cpp" \
    -L "$dist/lib" -lvomsa -lws2_32 -static-libgcc -static-libstdc++ -o "$work/$out"
  echo "minimal host ($lines lines) built with $(basename "$compiler") against $dist"
}

build x86_64-w64-mingw32-g++-posix "$dist64" minimal_host64.exe
imports=$(x86_64-w64-mingw32-objdump -p "$work/minimal_host64.exe")
grep -q "DLL Name: vomsa.dll" <<<"$imports" || {
  echo "the 64-bit minimal host does not import vomsa.dll" >&2
  exit 1
}
if [ -n "$dist32" ]; then
  build i686-w64-mingw32-g++-posix "$dist32" minimal_host32.exe
  imports=$(i686-w64-mingw32-objdump -p "$work/minimal_host32.exe")
  grep -q "DLL Name: vomsa.dll" <<<"$imports" || {
    echo "the 32-bit minimal host does not import vomsa.dll" >&2
    exit 1
  }
else
  echo "no 32-bit dist folder given: only the 64-bit build was checked" >&2
fi
