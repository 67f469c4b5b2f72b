#!/usr/bin/env bash
# pack-sdk.sh ROOT WIN32_DIST WIN64_DIST OUT_DIR: the host developer's SDK
# from the two dist folders (i686 and x86_64 builds) and the source tree:
#
#   OUT_DIR/vomsa-sdk-VERSION.zip        one folder vomsa-sdk-VERSION/ holding
#     include/vomsa/       the C header, the C++ layer, the class headers (MinGW only)
#     x86/bin/             vomsa.dll kolvex.dll respack.dat respack-en.dat pub.ini
#     x86/lib/             vomsa.lib kolvex.lib (MSVC, clang-cl), libvomsa.dll.a libkolvex.dll.a (MinGW)
#     x86/debug/           vomsa.dll.debug kolvex.dll.debug
#     x64/...              the same for the x86_64 build
#     cmake/               vomsaConfig.cmake vomsaConfigVersion.cmake
#     docs/                host-guide.md package-format.md LICENSE.txt THIRD-PARTY-NOTICES.txt
#   OUT_DIR/vomsa.native.VERSION.nupkg   the NuGet native package (pack-nuget.sh)
#
# Each file is named here: nothing else of the build trees gets in. With
# SIGN_CERT and SIGN_KEY in the environment every DLL is signed first (see
# sign-dlls.sh for the other settings); the dist folders stay as they are.
set -euo pipefail
root=$(realpath "$1") dist32=$(realpath "$2") dist64=$(realpath "$3") out=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
version=$("$here/version.sh" "$root")
name=vomsa-sdk-$version

mkdir -p "$out"
stage=$(mktemp -d "$out/.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
sdk=$stage/$name

# copy FROM_DIR TO_DIR FILE...: each named file, which must exist.
copy() {
  local from=$1 to=$2
  shift 2
  mkdir -p "$to"
  for f in "$@"; do
    [ -f "$from/$f" ] || { echo "pack-sdk.sh: $from/$f is missing (build both trees first)" >&2; exit 1; }
    cp "$from/$f" "$to/"
  done
}

headers=()
for h in "$root"/include/vomsa/*.h; do headers+=("$(basename "$h")"); done
copy "$root/include/vomsa" "$sdk/include/vomsa" "${headers[@]}"
for pair in "x86:$dist32" "x64:$dist64"; do
  arch=${pair%%:*} dist=${pair#*:}
  copy "$dist" "$sdk/$arch/bin" vomsa.dll kolvex.dll respack.dat respack-en.dat pub.ini
  copy "$dist/lib" "$sdk/$arch/lib" vomsa.lib kolvex.lib libvomsa.dll.a libkolvex.dll.a
  copy "$dist" "$sdk/$arch/debug" vomsa.dll.debug kolvex.dll.debug
done
copy "$here" "$sdk/cmake" vomsaConfig.cmake
sed "s/@VOMSA_VERSION@/$version/g" "$here/vomsaConfigVersion.cmake.in" >"$sdk/cmake/vomsaConfigVersion.cmake"
copy "$root/docs" "$sdk/docs" host-guide.md
copy "$here" "$sdk/docs" LICENSE.txt THIRD-PARTY-NOTICES.txt
cp "$root/respack/FORMAT.md" "$sdk/docs/package-format.md"

if [ -n "${SIGN_CERT:-}" ] || [ -n "${SIGN_KEY:-}" ]; then
  "$here/sign-dlls.sh" "$sdk"/x86/bin/*.dll "$sdk"/x64/bin/*.dll
fi

rm -f "$out"/vomsa-sdk-*.zip "$out"/vomsa.native.*.nupkg
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | zip -q -X -D "$out/$name.zip" -@)
echo "packed $name.zip"
"$here/pack-nuget.sh" "$sdk" "$version" "$out/vomsa.native.$version.nupkg"
