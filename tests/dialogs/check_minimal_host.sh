#!/usr/bin/env bash
# The minimal host of docs/host-guide.md as a host developer gets it: built
# with the tree's MinGW compiler against the tree's dist folder, then run
# under Wine against the reference server, with a package that names the
# server's ports. It must load the library, ask for the latest version, and
# end cleanly (exit code 0, no crash in the tear-down) when its window is
# closed.
#
#   check_minimal_host.sh GUIDE COMPILER DIST NATIVE_TOOLS WINE_RUN PREFIX MAKE_PACKAGE_EXE
set -euo pipefail
guide=$1 compiler=$2 dist=$3 tools=$4 winerun=$5 prefix=$6 mkpkg=$7
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-minimal-host.XXXXXX")
server_pid="" host_pid=""
cleanup() {
  [ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "---- host output" >&2
  cat "$work/host.log" >&2 2>/dev/null || true
  echo "---- server log" >&2
  tail -20 "$work/server.log" >&2 2>/dev/null || true
  exit 1
}
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# The code block that follows the marker comment.
awk '/<!-- minimal-host/ {found=1; next} found && /^```cpp/ {inside=1; next} inside && /^```/ {exit} inside {print}' \
  "$guide" >"$work/minimal_host.cpp"
lines=$(wc -l <"$work/minimal_host.cpp")
[ "$lines" -gt 20 ] || fail "no minimal host found in $guide"

[ -f "$dist/include/vomsa/vomsa.h" ] && [ -f "$dist/lib/libvomsa.dll.a" ] || fail "$dist is not a dist folder"
"$compiler" -std=c++17 -Wall -Wextra -Werror -municode -mwindows -I "$dist/include" "$work/minimal_host.cpp" \
  -L "$dist/lib" -lvomsa -lws2_32 -static-libgcc -static-libstdc++ -o "$work/minimal_host.exe"
echo "minimal host ($lines lines) built with $(basename "$compiler") against $dist"
imports=$("${compiler%g++-posix}objdump" -p "$work/minimal_host.exe")
grep -q "DLL Name: vomsa.dll" <<<"$imports" || fail "the minimal host does not import vomsa.dll"

cp "$dist/vomsa.dll" "$dist/kolvex.dll" "$work/"
"$tools/vomsa-server" --db "$work/server.db" --account-port 0 --version-port 0 --port-file "$work/ports" \
  --pwhash-ops 1 --pwhash-mem-kib 8192 --db-sync normal --log-level info 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/ports" ] && break
  sleep 0.1
done
[ -s "$work/ports" ] || fail "the server did not start"
read -r account_port version_port <"$work/ports"
"$winerun" --prefix="$prefix" "$mkpkg" "$(winpath "$work")" "$account_port" "$version_port" 12 2 5 21 ||
  fail "could not write the package"
"$tools/vomsa-server" --db "$work/server.db" admin set-version 12 2.5 2.6 >/dev/null

"$winerun" --prefix="$prefix" "$work/minimal_host.exe" >"$work/host.log" 2>&1 &
host_pid=$!
# Started, it asks for the latest version; then its window is closed as a
# user would close it.
for _ in $(seq 1 600); do
  grep -q version_check "$work/server.log" && break
  kill -0 "$host_pid" 2>/dev/null || fail "the minimal host ended by itself"
  sleep 0.1
done
grep -q version_check "$work/server.log" || fail "the minimal host never asked for the latest version"
echo "minimal host asked the server for the latest version"
"$winerun" --prefix="$prefix" taskkill /im minimal_host.exe >/dev/null 2>&1 || fail "taskkill could not close the window"
for _ in $(seq 1 300); do
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$host_pid" 2>/dev/null && fail "the minimal host did not end after its window was closed"
rc=0
wait "$host_pid" || rc=$?
host_pid=""
[ "$rc" -eq 0 ] || fail "the minimal host ended with exit code $rc"
echo "minimal host ended cleanly after its window was closed"
