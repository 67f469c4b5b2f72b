#!/usr/bin/env bash
# check_dist.sh DIST_DIR RESPACK_TOOL: checks the i686 dist folder.
set -u
dist="$1"
respack="$2"
objdump=i686-w64-mingw32-objdump
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for f in vomsa.dll kolvex.dll respack.dat respack-en.dat pub.ini lib/libvomsa.dll.a lib/libkolvex.dll.a lib/vomsa.lib \
         lib/kolvex.lib include/vomsa/Export.h include/vomsa/HostEnv.h include/vomsa/VomsaC.h include/vomsa/VomsaCpp.h; do
  if [ -s "$dist/$f" ]; then pass "dist holds $f"; else fail "dist lacks $f"; fi
done

check_pe32() {
  local dll="$1" headers
  headers="$($objdump -p "$dist/$dll" 2>&1)"
  if grep -q 'file format pei-i386' <<<"$headers" && grep -Eq '^Magic[[:space:]]+010b' <<<"$headers"; then
    pass "$dll is PE32 i386"
  else
    fail "$dll is not PE32 i386"
  fi
  # Static runtime: no MinGW runtime DLL may be needed beside the product.
  if grep -Ei 'DLL Name: (libstdc|libgcc|libwinpthread)' <<<"$headers"; then
    fail "$dll needs a MinGW runtime DLL"
  else
    pass "$dll needs no MinGW runtime DLL"
  fi
}
check_pe32 vomsa.dll
check_pe32 kolvex.dll

exports="$($objdump -p "$dist/vomsa.dll")"
for symbol in _Z9GetExeDirPw \
    _ZN13CComponentMgr7GetInstEv _ZN13CComponentMgr7DestroyEv _ZN13CComponentMgr10CreateInstE5_GUIDS0_PPv \
    _ZN9KerAssist7GetInstEv _ZN9KerAssist8GetAppIdEv _ZN9KerAssist9GetAppVerERi _ZN9KerAssist6GetKDBEPPh \
    _ZN9PubAssist7GetInstEv _ZN9PubAssist9GetAppSrcEv _ZN9PubAssist8GetiCodeEPwi \
    _ZN9ResAssist7GetInstEv _ZN9ResAssist6GetTxtEl _ZN9ResAssist11GetMTxtItemEllPwl _ZN9ResAssist7LoadResEl; do
  if grep -q "\] $symbol\$" <<<"$exports"; then pass "vomsa.dll exports $symbol"; else fail "vomsa.dll does not export $symbol"; fi
done
if grep -q 'DLL Name: kolvex.dll' <<<"$exports"; then pass "vomsa.dll imports kolvex.dll"; else fail "vomsa.dll does not import kolvex.dll"; fi

loader="$($objdump -p "$dist/kolvex.dll")"
for symbol in ComMgrInit ComRegSvr ComCreateInst ComGetModuleHandle ComUnregSvr ComMgrUninit; do
  if grep -q "\] $symbol\$" <<<"$loader"; then pass "kolvex.dll exports $symbol"; else fail "kolvex.dll does not export $symbol"; fi
done

# The shipped package: readable, every id the library reads present, no rule broken.
check="$("$respack" check "$dist/respack.dat" 2>&1)"
if [ $? -eq 0 ] && ! grep -q warning <<<"$check"; then
  pass "respack.dat passes check with every id present"
else
  fail "respack check: $check"
fi
dump="$("$respack" dump "$dist/respack.dat" 2>&1)"
for line in 'text 0x10001002 = ' 'text 0x10000003 = "http://127.0.0.1/' 'multi-text 3 (7 items)' \
    '  4 = "天"' 'bitmap 0x1000100C 600x150' 'app id 1001, type 1, number 1, version 1.0'; do
  if grep -qF -- "$line" <<<"$dump"; then pass "dump lists '$line'"; else fail "dump lacks '$line'"; fi
done
# The English package: the same checks, its own words, the skin at 150 %.
check="$("$respack" check "$dist/respack-en.dat" 2>&1)"
if [ $? -eq 0 ] && ! grep -q warning <<<"$check"; then
  pass "respack-en.dat passes check with every id present"
else
  fail "respack check respack-en.dat: $check"
fi
dump="$("$respack" dump "$dist/respack-en.dat" 2>&1)"
for line in '  4 = " days"' 'bitmap 0x1000100C 600x150' 'bitmap 0x1096100C 900x225' \
    'app id 1001, type 1, number 1, version 1.0'; do
  if grep -qF -- "$line" <<<"$dump"; then pass "English dump lists '$line'"; else fail "English dump lacks '$line'"; fi
done
if grep -q '^\[PubInfo\]' "$dist/pub.ini"; then pass "pub.ini has [PubInfo]"; else fail "pub.ini has no [PubInfo]"; fi

if [ "$failures" -eq 0 ]; then echo "dist check: all passed"; else echo "dist check: $failures failed"; fi
exit $((failures > 0))
