#!/usr/bin/env bash
# check_refusals.sh ROOT SDK_OUT: what the SDK refuses, each with its
# message: a package without a build of the project's bitness (and, given a
# second SDK, find_package takes the one that fits), the class interface
# with the MSVC ABI (asked for as a component, or linked), and the class
# headers under clang-cl.
set -u
root=$1 out=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-sdk-refusals.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/consumer_common.sh"
unpack_sdk "$root" "$out" "$work" || exit 1

# Two trimmed copies: a host developer who kept one build only.
for arch in x86 x64; do
  mkdir -p "$work/only-$arch"
  cp -r "$sdk/include" "$sdk/cmake" "$sdk/$arch" "$work/only-$arch/"
done

# name; way; arch; prefix path; extra definition; what the configure run must print ("" = it succeeds)
cases=(
  "64-bit project, x86-only SDK;mingw;x86_64;$work/only-x86;;this SDK has no x64/ build for a 64-bit project"
  "32-bit project, x64-only SDK;mingw;i686;$work/only-x64;;this SDK has no x86/ build for a 32-bit project"
  "MSVC ABI, classes component;msvc;x86_64;$sdk;-DVOMSA_CONSUMER_CLASSES=component;vomsa::classes (component classes) is for MinGW-w64 hosts only"
  "MSVC ABI, vomsa::classes linked;msvc;x86_64;$sdk;-DVOMSA_CONSUMER_CLASSES=link;target classhost links vomsa::classes, which is for MinGW-w64 hosts only"
)
n=0
for c in "${cases[@]}"; do
  IFS=';' read -r name way arch prefix define message <<<"$c"
  n=$((n + 1))
  args=()
  [ -n "$define" ] && args+=("$define")
  if configure_consumer "$way" "$arch" "$prefix" "$work/case$n" "${args[@]}"; then
    fail "$name: configured"
  elif grep -qF -- "$message" <(tr -s ' \n' ' ' <"$work/case$n.log"); then
    pass "$name: refused ($message)"
  else
    fail "$name: refused without the message"
    tail -25 "$work/case$n.log"
  fi
done

# With both trimmed SDKs on the prefix path, the 64-bit project passes over
# the x86-only one and takes the other.
if configure_consumer mingw x86_64 "$work/only-x86;$work/only-x64" "$work/pick"; then
  found=$(sed -n 's/^vomsa_DIR:PATH=//p' "$work/pick/CMakeCache.txt")
  if [ "$found" = "$work/only-x64/cmake" ]; then pass "the 64-bit project takes the x64 SDK"; else fail "the 64-bit project took $found"; fi
else
  fail "the 64-bit project found no SDK among two"
  tail -25 "$work/pick.log"
fi

# The class headers carry their mark: clang-cl stops at it; the C++ layer compiles.
clang_cl=$(command -v clang-cl || ls -d /usr/lib/llvm-*/bin/clang-cl 2>/dev/null | sort -V | tail -1)
printf '#include "vomsa/vomsa.h"\n' >"$work/classes.cpp"
printf '#include "vomsa/VomsaCpp.h"\nint f(const vomsa::Reply& r) { return r.Answered() ? 1 : 0; }\n' >"$work/layer.cpp"
if "$clang_cl" --target=x86_64-pc-windows-msvc /nologo /Zs -I "$sdk/include" -- "$work/classes.cpp" >"$work/classes.log" 2>&1; then
  fail "clang-cl compiled vomsa/vomsa.h"
elif grep -q 'the class interface is for MinGW hosts only' "$work/classes.log"; then
  pass "clang-cl stops at the class headers with their message"
else
  fail "clang-cl refused vomsa/vomsa.h for another reason:"
  head -5 "$work/classes.log"
fi
if "$clang_cl" --target=x86_64-pc-windows-msvc /nologo /Zs /Zl -I "$sdk/include" -- "$work/layer.cpp" >"$work/layer.log" 2>&1; then
  pass "clang-cl compiles vomsa/VomsaCpp.h"
else
  fail "clang-cl does not compile vomsa/VomsaCpp.h:"
  head -5 "$work/layer.log"
fi

if [ "$failures" -eq 0 ]; then echo "SDK refusals: all passed"; else echo "SDK refusals: $failures failed"; fi
exit $((failures > 0))
