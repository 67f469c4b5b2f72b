#!/usr/bin/env bash
# Checks what a host developer with another compiler gets from a dist
# folder: vomsa.dll and kolvex.dll export their C functions by plain name
# (no C++ mangling, no @N), the MSVC import libraries name them as that
# architecture's MSVC compiler does, and the hosts built by clang-cl import
# only system DLLs and vomsa.dll, by plain name.
#
#   check_msvc_abi.sh ARCH DIST EXPORTS_LIST KOLVEX_DEF [HOSTS_DIR]
#
# Without HOSTS_DIR the hosts are built here first.
set -u
arch=$1 dist=$2 exports_list=$3 kolvex_def=$4 hosts=${5:-}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

case "$arch" in
  x86_64) objdump=x86_64-w64-mingw32-objdump format=pei-x86-64 prefix="" ;;
  i686) objdump=i686-w64-mingw32-objdump format=pei-i386 prefix="_" ;;
  *) echo "unknown architecture: $arch" >&2; exit 2 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-msvc-abi.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -z "$hosts" ]; then
  hosts="$work/hosts"
  if bash "$(dirname "$0")/build_msvc_hosts.sh" "$arch" "$dist" "$hosts"; then
    pass "clang-cl and lld-link built the hosts for $arch"
  else
    fail "the hosts do not build for $arch"
  fi
fi

# The C functions, as written for the 32-bit build (Name@N).
mapfile -t decorated < <(grep -E '^[A-Za-z]' "$exports_list")
[ "${#decorated[@]}" -gt 20 ] || fail "no export list in $exports_list"

# Plain names in the export table of a DLL.
exported() { $objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\]/ {print $NF}'; }

vomsa_exports=$(exported "$dist/vomsa.dll")
for d in "${decorated[@]}"; do
  plain=${d%@*}
  if grep -qx "$plain" <<<"$vomsa_exports"; then pass "vomsa.dll exports $plain"; else fail "vomsa.dll does not export $plain"; fi
done
if grep -E '^Vomsa.*@' <<<"$vomsa_exports"; then fail "a C function is exported with @N"; else pass "no C function carries @N"; fi
if grep -q '^_ZN7AppUser7GetInstEv$' <<<"$vomsa_exports"; then pass "the classes are still exported"; else fail "the classes are no longer exported"; fi

# MSVC's names: i686 __stdcall _Name@N, x86_64 the plain name.
lib_symbols=$(llvm-nm "$dist/lib/vomsa.lib" 2>/dev/null)
for d in "${decorated[@]}"; do
  if [ "$arch" = i686 ]; then symbol="__imp__$d"; else symbol="__imp_${d%@*}"; fi
  if grep -q " $symbol\$" <<<"$lib_symbols"; then pass "vomsa.lib has $symbol"; else fail "vomsa.lib lacks $symbol"; fi
done

kolvex_exports=$(exported "$dist/kolvex.dll")
kolvex_symbols=$(llvm-nm "$dist/lib/kolvex.lib" 2>/dev/null)
for name in $(sed -n '/^EXPORTS/,$p' "$kolvex_def" | grep -E '^[[:space:]]+[A-Za-z]' | awk '{print $1}'); do
  if grep -qx "$name" <<<"$kolvex_exports"; then pass "kolvex.dll exports $name"; else fail "kolvex.dll does not export $name"; fi
  if grep -q " __imp_$prefix$name\$" <<<"$kolvex_symbols"; then pass "kolvex.lib has $name"; else fail "kolvex.lib lacks $name"; fi
done

for exe in chost.exe cpphost.exe; do
  headers=$($objdump -p "$hosts/$exe" 2>&1)
  if grep -q "file format $format" <<<"$headers"; then pass "$exe is $format"; else fail "$exe is not $format"; fi
  dlls=$(grep 'DLL Name:' <<<"$headers" | awk '{print tolower($3)}' | sort | tr '\n' ' ')
  unexpected=$(tr ' ' '\n' <<<"$dlls" | grep -vxE 'kernel32.dll|user32.dll|shell32.dll|crypt32.dll|vomsa.dll|' || true)
  if [ -z "$unexpected" ]; then pass "$exe imports only $dlls"; else fail "$exe imports $unexpected"; fi
  imports=$(sed -n '/DLL Name: vomsa.dll/,/^$/p' <<<"$headers" | awk 'NR > 2 && NF >= 3 {print $3}')
  if [ -n "$imports" ] && ! grep -qE '@|^_' <<<"$imports"; then
    pass "$exe imports $(wc -l <<<"$imports") functions of vomsa.dll by plain name"
  else
    fail "$exe imports from vomsa.dll: $imports"
  fi
done

if [ "$failures" -eq 0 ]; then echo "MSVC ABI check ($arch): all passed"; else echo "MSVC ABI check ($arch): $failures failed"; fi
exit $((failures > 0))
