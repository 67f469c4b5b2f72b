#!/usr/bin/env bash
# check_bench_list.sh ROOT NATIVE_BUILD WIN64_BUILD: every benchmark program
# the build defines (an add_executable under bench/) and a tree has built is
# one that scripts/bench.sh runs.
set -u
root="$1" native="$2" win64="$3"
listed=$(VOMSA_NATIVE_BUILD="$native" VOMSA_WIN64_BUILD="$win64" "$root/scripts/bench.sh" --list) || {
  echo "FAIL: bench.sh --list failed"
  exit 1
}
failures=0 found=0
while read -r name; do
  for tree in "$native" "$win64"; do
    built=$(find "$tree" -type f \( -name "$name" -o -name "$name.exe" \) -not -path '*/CMakeFiles/*' | head -1)
    [ -n "$built" ] || continue
    found=$((found + 1))
    if grep -qxF "$built" <<<"$listed"; then
      echo "ok: $name is run ($built)"
    else
      echo "FAIL: $name is built ($built) but bench.sh does not run it"
      failures=$((failures + 1))
    fi
  done
done < <(grep -rhoE 'add_executable\([A-Za-z0-9_]+' "$root/bench" --include=CMakeLists.txt | sed 's/add_executable(//' | sort -u)
[ "$found" -gt 0 ] || { echo "FAIL: no benchmark program found in the trees"; exit 1; }
exit $((failures > 0))
