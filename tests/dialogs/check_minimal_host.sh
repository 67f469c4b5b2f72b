#!/usr/bin/env bash
# The minimal hosts of docs/host-guide.md (the C++ one on the classes, the C
# one on the C interface) as a host developer gets them: built with the
# tree's MinGW compilers against the tree's dist folder, then run under Wine
# against the reference server, with a package that names the server's
# ports. Each must load the library, ask for the latest version, and end
# cleanly (exit code 0, no crash in the tear-down) when its window is closed.
#
#   check_minimal_host.sh GUIDE CXX_COMPILER DIST NATIVE_TOOLS WINE_RUN PREFIX MAKE_PACKAGE_EXE
set -euo pipefail
guide=$1 cxx=$2 dist=$3 tools=$4 winerun=$5 prefix=$6 mkpkg=$7
toolchain=${cxx%g++-posix}
. "$(dirname "$0")/../e2e/e2e_common.sh"
host_pid=""
trap '[ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null; cleanup' EXIT

# The code block of a language that follows a marker comment.
extract() {
  local marker=$1 lang=$2 out=$3
  awk -v marker="<!-- $marker" -v fence="^\`\`\`$lang\$" \
    'index($0, marker) == 1 {found=1; next} found && $0 ~ fence {inside=1; next} inside && /^```/ {exit} inside {print}' \
    "$guide" >"$out"
  lines=$(wc -l <"$out")
  [ "$lines" -gt 20 ] || fail "no $marker block found in $guide"
}

[ -f "$dist/include/vomsa/vomsa.h" ] && [ -f "$dist/lib/libvomsa.dll.a" ] || fail "$dist is not a dist folder"

extract minimal-host: cpp "$work/minimal_host.cpp"
"$cxx" -std=c++17 -Wall -Wextra -Werror -municode -mwindows -I "$dist/include" "$work/minimal_host.cpp" \
  -L "$dist/lib" -lvomsa -lws2_32 -static-libgcc -static-libstdc++ -o "$work/minimal_host.exe"
imports=$("${toolchain}objdump" -p "$work/minimal_host.exe")
grep -q "DLL Name: vomsa.dll" <<<"$imports" || fail "the minimal host does not import vomsa.dll"
echo "minimal host ($lines lines) built with $(basename "$cxx") against $dist"

# The C host: the import library names the C interface by its plain exports
# (the 32-bit one imports no Name@N).
extract minimal-c-host: c "$work/minimal_c_host.c"
"${toolchain}gcc-posix" -std=c99 -Wall -Wextra -Werror -municode -mwindows -I "$dist/include" \
  "$work/minimal_c_host.c" -L "$dist/lib" -lvomsa -o "$work/minimal_c_host.exe"
imports=$("${toolchain}objdump" -p "$work/minimal_c_host.exe" | sed -n '/DLL Name: vomsa.dll/,/^$/p')
grep -qE '[[:space:]]VomsaStart$' <<<"$imports" && ! grep -q '@' <<<"$imports" ||
  fail "the minimal C host does not import VomsaStart by its plain name: $imports"
echo "minimal C host ($lines lines) built with $(basename "${toolchain}gcc-posix") against $dist"

cp "$dist/vomsa.dll" "$dist/kolvex.dll" "$work/"
server_log_level=info
# Every version check is counted from the log: no line may be folded into
# the repeat filter's summary.
server_extra_args="--log-repeat-seconds 0"
start_reference_server "$tools"
"$winerun" --prefix="$prefix" "$mkpkg" "$(winpath "$work")" "$account_port" "$version_port" 12 2 5 21 ||
  fail "could not write the package"
admin set-version 12 2.5 2.6 >/dev/null

version_checks() { grep -c version_check "$work/server.log" || true; }

# Started, a host asks for the latest version; then its window is closed as
# a user would close it.
run_host() {
  local exe=$1 asked rc=0
  asked=$(version_checks)
  "$winerun" --prefix="$prefix" "$work/$exe" >"$work/out" 2>&1 &
  host_pid=$!
  for _ in $(seq 1 600); do
    [ "$(version_checks)" -gt "$asked" ] && break
    kill -0 "$host_pid" 2>/dev/null || fail "$exe ended by itself"
    sleep 0.1
  done
  [ "$(version_checks)" -gt "$asked" ] || fail "$exe never asked for the latest version"
  "$winerun" --prefix="$prefix" taskkill /im "$exe" >/dev/null 2>&1 || fail "taskkill could not close $exe"
  for _ in $(seq 1 300); do
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$host_pid" 2>/dev/null && fail "$exe did not end after its window was closed"
  wait "$host_pid" || rc=$?
  host_pid=""
  [ "$rc" -eq 0 ] || fail "$exe ended with exit code $rc"
  echo "$exe asked for the latest version and ended cleanly when its window was closed"
}
run_host minimal_host.exe
run_host minimal_c_host.exe
