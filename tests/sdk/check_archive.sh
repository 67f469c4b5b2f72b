#!/usr/bin/env bash
# check_archive.sh ROOT SDK_OUT: the SDK archive that make sdk wrote holds
# exactly the files of its layout (the expected list is written here from
# the layout, never read off the archive), each build's DLLs are of their
# architecture and carry the project's version resource, the import
# libraries are of their architecture and linker, and the debug files
# match their DLLs.
set -u
root=$1 out=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-sdk-archive.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The one version, read from version.h here rather than by the packer's script.
define() { sed -n "s/^#define $1 \"\\{0,1\\}\\([^\"]*\\)\"\\{0,1\\}\$/\\1/p" "$root/version.h"; }
major=$(define VOMSA_VERSION_MAJOR) minor=$(define VOMSA_VERSION_MINOR) patch=$(define VOMSA_VERSION_PATCH)
version=$(define VOMSA_VERSION_TEXT)
[ "$version" = "$major.$minor.$patch" ] || fail "version.h: text $version, numbers $major.$minor.$patch"
name=vomsa-sdk-$version
zip=$out/$name.zip
[ -s "$zip" ] || { echo "FAIL: no $zip (make sdk)"; exit 1; }

echo "== the listing"
{
  for h in "$root"/include/vomsa/*.h; do echo "include/vomsa/$(basename "$h")"; done
  for arch in x86 x64; do
    for f in bin/vomsa.dll bin/kolvex.dll bin/respack.dat bin/respack-en.dat bin/pub.ini \
        lib/vomsa.lib lib/kolvex.lib lib/libvomsa.dll.a lib/libkolvex.dll.a \
        debug/vomsa.dll.debug debug/kolvex.dll.debug; do
      echo "$arch/$f"
    done
  done
  echo cmake/vomsaConfig.cmake
  echo cmake/vomsaConfigVersion.cmake
  for f in host-guide.md package-format.md LICENSE.txt THIRD-PARTY-NOTICES.txt; do echo "docs/$f"; done
} | sed "s|^|$name/|" | LC_ALL=C sort >"$work/expected"
unzip -Z1 "$zip" | LC_ALL=C sort >"$work/listing"
if diff "$work/expected" "$work/listing" >"$work/diff"; then
  pass "the archive holds exactly the $(wc -l <"$work/expected") files of the layout"
else
  fail "the archive differs from the layout (< missing, > not in the layout):"
  grep '^[<>]' "$work/diff"
fi
for h in VomsaC.h VomsaCpp.h vomsa.h; do
  grep -qx "$name/include/vomsa/$h" "$work/listing" && pass "include/vomsa/$h" || fail "no include/vomsa/$h"
done

unzip -q "$zip" -d "$work"
sdk=$work/$name

echo "== each build's DLLs and import libraries"
for arch in x86 x64; do
  if [ "$arch" = x86 ]; then
    tool=i686-w64-mingw32 format=pei-i386 objformat=pe-i386 imp=__imp__VomsaStart@8
  else
    tool=x86_64-w64-mingw32 format=pei-x86-64 objformat=pe-x86-64 imp=__imp_VomsaStart
  fi
  for dll in vomsa.dll kolvex.dll; do
    f=$sdk/$arch/bin/$dll
    if $tool-objdump -f "$f" 2>/dev/null | grep -q "file format $format"; then pass "$arch/bin/$dll is $format"; else fail "$arch/bin/$dll is not $format"; fi
    # The version resource: numbers and texts both of version.h.
    rc=$($tool-windres -i "$f" -O rc 2>&1 | sed -n '/VERSIONINFO/,/^END/p')
    for want in "FILEVERSION $major, $minor, $patch, 0" "PRODUCTVERSION $major, $minor, $patch, 0" \
        "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
        "VALUE \"OriginalFilename\", \"$dll\""; do
      if grep -qF -- "$want" <<<"$rc"; then pass "$arch/bin/$dll: $want"; else fail "$arch/bin/$dll lacks $want"; fi
    done
  done
  if llvm-nm "$sdk/$arch/lib/vomsa.lib" 2>/dev/null | grep -q " $imp\$"; then
    pass "$arch/lib/vomsa.lib names $imp (MSVC)"
  else
    fail "$arch/lib/vomsa.lib lacks $imp"
  fi
  if llvm-nm "$sdk/$arch/lib/kolvex.lib" 2>/dev/null | grep -q "ComMgrInit"; then pass "$arch/lib/kolvex.lib"; else fail "$arch/lib/kolvex.lib lacks ComMgrInit"; fi
  for lib in libvomsa.dll.a libkolvex.dll.a; do
    if $tool-objdump -f "$sdk/$arch/lib/$lib" 2>/dev/null | grep -q "file format $objformat"; then
      pass "$arch/lib/$lib is $objformat"
    else
      fail "$arch/lib/$lib is not $objformat"
    fi
  done
  # The MinGW import library also carries the classes.
  if $tool-nm "$sdk/$arch/lib/libvomsa.dll.a" 2>/dev/null | grep -q '_ZN7AppUser7GetInstEv'; then
    pass "$arch/lib/libvomsa.dll.a names the classes"
  else
    fail "$arch/lib/libvomsa.dll.a lacks AppUser::GetInst"
  fi
  # The debug files, put back beside their DLLs, match them.
  mkdir -p "$work/debug-$arch"
  cp "$sdk/$arch/bin/"*.dll "$sdk/$arch/debug/"*.debug "$work/debug-$arch/"
  if bash "$root/tests/dist/check_debug_files.sh" "$work/debug-$arch" $tool-objdump $tool-objcopy >"$work/debug.log"; then
    pass "$arch/debug matches $arch/bin"
  else
    fail "$arch/debug:"
    grep FAIL "$work/debug.log"
  fi
done

echo "== the CMake package and the documents"
if grep -qF "set(PACKAGE_VERSION \"$version\")" "$sdk/cmake/vomsaConfigVersion.cmake"; then pass "the version file says $version"; else fail "the version file does not say $version"; fi
if grep -q '^## Using the SDK' "$sdk/docs/host-guide.md"; then pass "the host guide opens with Using the SDK"; else fail "the host guide has no Using the SDK"; fi
if grep -q 'winpthreads' "$sdk/docs/THIRD-PARTY-NOTICES.txt"; then pass "the notices name winpthreads"; else fail "the notices lack winpthreads"; fi

if [ "$failures" -eq 0 ]; then echo "SDK archive: all passed"; else echo "SDK archive: $failures failed"; fi
exit $((failures > 0))
