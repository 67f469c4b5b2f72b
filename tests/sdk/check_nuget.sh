#!/usr/bin/env bash
# check_nuget.sh ROOT SDK_OUT: the NuGet native package make sdk wrote: its
# exact layout and metadata, Debian's nuget installs it from a folder feed,
# and mono's xbuild evaluates its .targets for Win32 and x64 (include
# folder, import library, the files copied to the output folder) and stops
# other platforms. xbuild ignores ItemDefinitionGroup, so what the package
# adds to ClCompile and Link is checked in the XML against the properties
# xbuild evaluated.
set -u
root=$1 out=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-sdk-nuget.XXXXXX")
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
version=$(bash "$root/sdk/version.sh" "$root") || exit 1
nupkg=$out/vomsa.native.$version.nupkg
[ -s "$nupkg" ] || { echo "FAIL: no $nupkg (make sdk)"; exit 1; }

echo "== layout and metadata"
{
  printf '%s\n' '[Content_Types].xml' _rels/.rels vomsa.native.nuspec LICENSE.txt THIRD-PARTY-NOTICES.txt README.md \
    package/services/metadata/core-properties/vomsa.native.psmdcp build/native/vomsa.native.targets \
    build/native/include/vomsa/VomsaC.h build/native/include/vomsa/VomsaCpp.h
  for platform in Win32 x64; do
    echo "build/native/lib/$platform/vomsa.lib"
    for f in vomsa.dll kolvex.dll respack.dat respack-en.dat pub.ini; do echo "build/native/bin/$platform/$f"; done
  done
} | LC_ALL=C sort >"$work/expected"
unzip -Z1 "$nupkg" | LC_ALL=C sort >"$work/listing"
if diff "$work/expected" "$work/listing" >"$work/diff"; then
  pass "the package holds exactly the $(wc -l <"$work/expected") files of its layout"
else
  fail "the package differs from its layout (< missing, > not in it):"
  grep '^[<>]' "$work/diff"
fi
mkdir -p "$work/unpacked"
unzip -q "$nupkg" -d "$work/unpacked"
python3 - "$work/unpacked" "$version" <<'PY' || failures=$((failures + 1))
import os, sys, xml.etree.ElementTree as ET
root, version = sys.argv[1], sys.argv[2]
bad = 0
def check(ok, what):
    global bad
    print(("ok: " if ok else "FAIL: ") + what)
    bad += not ok
meta = ET.parse(os.path.join(root, "vomsa.native.nuspec")).getroot()
ns = meta.tag[: meta.tag.index("}") + 1]
m = meta.find(ns + "metadata")
text = lambda name: (m.findtext(ns + name) or "").strip()
check(text("id") == "vomsa.native", "nuspec id vomsa.native")
check(text("version") == version, "nuspec version " + version)
lic = m.find(ns + "license")
check(lic is not None and lic.get("type") == "file" and os.path.isfile(os.path.join(root, lic.text.strip())),
      "nuspec licence is a file in the package")
check(os.path.isfile(os.path.join(root, text("readme"))), "nuspec readme is a file in the package")
check(len(text("description")) > 40 and text("authors") != "", "nuspec description and authors")
types = ET.parse(os.path.join(root, "[Content_Types].xml")).getroot()
known = {d.get("Extension") for d in types}
exts = {f.rsplit(".", 1)[1] for d, _, fs in os.walk(root) for f in fs if "." in f and f != "[Content_Types].xml"}
check(exts <= known, "a content type for every extension (" + " ".join(sorted(exts - known)) + ")")
rels = ET.parse(os.path.join(root, "_rels", ".rels")).getroot()
check(any(r.get("Target") == "/vomsa.native.nuspec" for r in rels), "_rels/.rels names the manifest")
# What the targets add to every C++ compile and link of the project.
t = ET.parse(os.path.join(root, "build", "native", "vomsa.native.targets")).getroot()
mb = "{http://schemas.microsoft.com/developer/msbuild/2003}"
inc = [e.text for e in t.iter(mb + "AdditionalIncludeDirectories") if e.text]
deps = [e.text for e in t.iter(mb + "AdditionalDependencies") if e.text]
check(inc == ["$(VomsaNativeIncludeDir);%(AdditionalIncludeDirectories)"], "ClCompile gets the include folder")
check(deps == ["$(VomsaNativeLibrary);%(AdditionalDependencies)"], "Link gets the import library")
for group in t.iter(mb + "ItemDefinitionGroup"):
    check(group.find(mb + "ClCompile") is not None and group.find(mb + "Link") is not None,
          "one ItemDefinitionGroup for ClCompile and Link")
sys.exit(bad > 0)
PY

echo "== Debian's nuget installs it from a folder feed"
mkdir -p "$work/feed" "$work/home"
cp "$nupkg" "$work/feed/"
if HOME=$work/home timeout 120 nuget install vomsa.native -Version "$version" -Source "$work/feed" \
    -OutputDirectory "$work/packages" -NonInteractive >"$work/nuget.log" 2>&1 &&
    [ -f "$work/packages/vomsa.native.$version/build/native/vomsa.native.targets" ]; then
  pass "nuget installed vomsa.native $version"
else
  fail "nuget did not install the package:"
  tail -5 "$work/nuget.log"
fi
installed=$work/packages/vomsa.native.$version/build/native

echo "== xbuild evaluates the targets"
# probe PLATFORM OUT_DIR [PROPERTY...]: xbuild's output in $work/xbuild.log
probe() {
  local platform=$1 outdir=$2
  shift 2
  HOME=$work/home timeout 120 xbuild /nologo /p:Platform="$platform" /p:OutDir="$outdir/" \
    /p:VomsaTargets="$installed/vomsa.native.targets" "$@" "$here/nuget_probe.proj" >"$work/xbuild.log" 2>&1
}
value() { sed -n "s/^[[:space:]]*probe $1=//p" "$work/xbuild.log" | head -1; }
for platform in Win32 x64; do
  if [ "$platform" = Win32 ]; then
    imp=__imp__VomsaStart@8 format=pei-i386 objdump=i686-w64-mingw32-objdump package=respack.dat extra=()
  else
    # x64 also takes the host's choice of package: here the English one.
    imp=__imp_VomsaStart format=pei-x86-64 objdump=x86_64-w64-mingw32-objdump package=respack-en.dat
    extra=("/p:VomsaNativePackage=$installed/bin/x64/respack-en.dat")
  fi
  if ! probe "$platform" "$work/out-$platform" "${extra[@]}"; then
    fail "$platform: xbuild failed:"
    tail -15 "$work/xbuild.log"
    continue
  fi
  [ "$(value platform)" = "$platform" ] && pass "$platform: recognised" || fail "$platform: platform '$(value platform)'"
  include=$(value include) library=$(value library)
  if [ "$include" = "$installed/include" ] && [ -f "$include/vomsa/VomsaC.h" ]; then
    pass "$platform: include folder $include"
  else
    fail "$platform: include folder '$include'"
  fi
  if [ "$library" = "$installed/lib/$platform/vomsa.lib" ] && llvm-nm "$library" 2>/dev/null | grep -q " $imp\$"; then
    pass "$platform: library $library with $imp"
  else
    fail "$platform: library '$library'"
  fi
  copied=$(cd "$work/out-$platform" && ls | LC_ALL=C sort | tr '\n' ' ')
  [ "$copied" = "kolvex.dll pub.ini respack.dat vomsa.dll " ] && pass "$platform: copied $copied" || fail "$platform: copied '$copied'"
  for dll in vomsa.dll kolvex.dll; do
    "$objdump" -f "$work/out-$platform/$dll" 2>/dev/null | grep -q "file format $format" || fail "$platform: $dll is not $format"
  done
  cmp -s "$work/out-$platform/respack.dat" "$installed/bin/$platform/$package" &&
    pass "$platform: respack.dat is $package" || fail "$platform: respack.dat is not $package"
  cmp -s "$work/out-$platform/pub.ini" "$installed/bin/$platform/pub.ini" || fail "$platform: pub.ini differs"
done
if probe ARM64 "$work/out-ARM64"; then
  fail "ARM64: the build went through"
elif grep -q "vomsa.native: platform 'ARM64' is not supported" "$work/xbuild.log" && [ ! -e "$work/out-ARM64/vomsa.dll" ]; then
  pass "ARM64: stopped with the message, nothing copied"
else
  fail "ARM64: stopped without the message:"
  tail -10 "$work/xbuild.log"
fi

if [ "$failures" -eq 0 ]; then echo "NuGet package: all passed"; else echo "NuGet package: $failures failed"; fi
exit $((failures > 0))
