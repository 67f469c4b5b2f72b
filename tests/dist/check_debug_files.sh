#!/usr/bin/env bash
# check_debug_files.sh DIST_DIR OBJDUMP OBJCOPY: the dist DLLs are stripped
# and name their debug files, which lie beside them, hold the debug
# information and match the CRC the DLL carries.
set -u
dist="$1" objdump="$2" objcopy="$3"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-debuglink.XXXXXX")
trap 'rm -rf "$work"' EXIT

for dll in vomsa.dll kolvex.dll; do
  sections="$($objdump -h "$dist/$dll" 2>&1)"
  if grep -q '\.debug_' <<<"$sections"; then fail "$dll carries debug sections"; else pass "$dll carries no debug sections"; fi
  if ! grep -q '\.gnu_debuglink' <<<"$sections"; then
    fail "$dll has no .gnu_debuglink"
    continue
  fi
  # The link: the file name, NUL padding to a multiple of 4, the CRC-32.
  $objcopy --dump-section .gnu_debuglink="$work/link" "$dist/$dll" "$work/discard"
  name=$(head -c "$(($(stat -c %s "$work/link") - 4))" "$work/link" | tr -d '\000')
  if [ "$name" = "$dll.debug" ]; then pass "$dll names $name"; else fail "$dll names '$name', not $dll.debug"; continue; fi
  debug="$dist/$name"
  if [ -s "$debug" ]; then pass "$name lies beside it"; else fail "$name is missing"; continue; fi
  if $objdump -h "$debug" | grep -q '\.debug_info'; then pass "$name holds .debug_info"; else fail "$name holds no .debug_info"; fi
  # CRC-32 of the debug file, as gzip's trailer carries it, against the link's.
  want=$(tail -c 4 "$work/link" | od -An -tx4 | tr -d ' \n')
  got=$(gzip -c "$debug" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n')
  if [ "$want" = "$got" ]; then pass "$name matches the CRC in $dll"; else fail "$name CRC $got, $dll wants $want"; fi
done
[ "$failures" -eq 0 ] && echo "debug files: all passed" || echo "debug files: $failures failed"
exit $((failures > 0))
