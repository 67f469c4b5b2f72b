#!/usr/bin/env bash
# Compiles and links the minimal hosts of docs/host-guide.md (the C++ one on
# the classes, the C one on the C interface) against the dist folders a host
# developer gets (32-bit product and 64-bit test build).
#
#   check_minimal_host.sh GUIDE DIST_WIN64 [DIST_WIN32]
set -euo pipefail
guide=$1 dist64=$2 dist32=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-minimal-host.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The code block of a language that follows a marker comment.
extract() {
  local marker=$1 lang=$2 out=$3
  awk -v marker="<!-- $marker" -v fence="^\`\`\`$lang\$" \
    'index($0, marker) == 1 {found=1; next} found && $0 ~ fence {inside=1; next} inside && /^```/ {exit} inside {print}' \
    "$guide" >"$out"
  lines=$(wc -l <"$out")
  [ "$lines" -gt 20 ] || { echo "no $marker block found in $guide" >&2; exit 1; }
}
extract minimal-host: cpp "$work/minimal_host.cpp"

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

# The C host: a MinGW C compiler against the C interface, which the import
# library names by the plain exports (the 32-bit one imports no Name@N).
extract minimal-c-host: c "$work/minimal_c_host.c"
build_c() {
  local compiler=$1 objdump=$2 dist=$3 out=$4
  "$compiler" -std=c99 -Wall -Wextra -Werror -municode -mwindows -I "$dist/include" "$work/minimal_c_host.c" \
    -L "$dist/lib" -lvomsa -o "$work/$out"
  imports=$("$objdump" -p "$work/$out" | sed -n '/DLL Name: vomsa.dll/,/^$/p')
  grep -qE '[[:space:]]VomsaStart$' <<<"$imports" && ! grep -q '@' <<<"$imports" || {
    echo "$out does not import VomsaStart by its plain name:" >&2
    echo "$imports" >&2
    exit 1
  }
  echo "minimal C host ($lines lines) built with $(basename "$compiler") against $dist"
}
build_c x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-objdump "$dist64" minimal_c_host64.exe
if [ -n "$dist32" ]; then
  build_c i686-w64-mingw32-gcc-posix i686-w64-mingw32-objdump "$dist32" minimal_c_host32.exe
fi
