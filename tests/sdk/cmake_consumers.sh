#!/usr/bin/env bash
# cmake_consumers.sh ARCH ROOT SDK_OUT NATIVE_TOOLS MAKE_PACKAGE_EXE WINE_RUN WINE_PREFIX
#
# The consumer project, configured and built against the unpacked SDK two
# ways for ARCH (i686 or x86_64): MinGW-w64 g++, and clang-cl with lld-link
# for the MSVC ABI. Each takes its import library by compiler, gets the DLLs
# and the package beside its program from the copy step, and its program
# then signs in against the reference server under Wine.
set -euo pipefail
arch=$1 root=$2 out=$3 tools=$4 mkpkg=$5 winerun=$6 prefix=$7
app_id=12
. "$root/tests/e2e/e2e_common.sh"
. "$(dirname "$0")/consumer_common.sh"

case "$arch" in
  i686) sdk_arch=x86 objdump=i686-w64-mingw32-objdump ;;
  x86_64) sdk_arch=x64 objdump=x86_64-w64-mingw32-objdump ;;
  *) fail "unknown architecture $arch" ;;
esac
unpack_sdk "$root" "$out" "$work/unpacked" || fail "cannot unpack the SDK"
bin=$sdk/$sdk_arch/bin

for way in mingw msvc; do
  echo "== $way $arch: configure and build"
  build=$work/$way
  configure_consumer "$way" "$arch" "$sdk" "$build" || { cat "$build.log"; fail "$way: configure failed"; }
  cmake --build "$build" >"$build.build.log" 2>&1 || { cat "$build.build.log"; fail "$way: build failed"; }

  # The import library the package chose for this compiler.
  if [ "$way" = msvc ]; then implib=$sdk_arch/lib/vomsa.lib; else implib=$sdk_arch/lib/libvomsa.dll.a; fi
  # (Whole outputs into variables: grep -q stopping a pipe early would fail it under pipefail.)
  link=$(sed -n '/^build chost.exe:/,/^$/p' "$build/build.ninja")
  grep -qF "$sdk/$implib" <<<"$link" || fail "$way: chost is not linked with $implib"
  echo "ok: $way links $implib"
  headers=$("$objdump" -p "$build/chost.exe")
  grep -qi 'DLL Name: vomsa.dll' <<<"$headers" || fail "$way: chost.exe does not import vomsa.dll"
  # The copy step: the DLLs and the SDK's package and pub.ini beside it.
  for f in vomsa.dll kolvex.dll respack.dat pub.ini; do
    cmp -s "$bin/$f" "$build/$f" || fail "$way: $f beside chost.exe is not the SDK's $sdk_arch/bin/$f"
  done
  echo "ok: $way: vomsa.dll, kolvex.dll, respack.dat and pub.ini beside chost.exe"
  # GNU toolchains also get the class interface.
  if [ "$way" = mingw ]; then
    [ -f "$build/classhost.exe" ] || fail "mingw: no classhost.exe"
    headers=$("$objdump" -p "$build/classhost.exe")
    grep -q '_ZN7AppUser7GetInstEv' <<<"$headers" || fail "mingw: classhost does not import AppUser::GetInst"
    echo "ok: mingw: classhost.exe links vomsa::classes"
  elif [ -e "$build/classhost.exe" ]; then
    fail "msvc: classhost was built"
  fi
done

echo "== $arch: each consumer signs in against the reference server"
start_reference_server "$tools"
mkdir -p "$work/pkg"
"$winerun" --prefix="$prefix" "$mkpkg" "$(winpath "$work/pkg")" "$account_port" "$version_port" "$app_id" 2 5 21 \
  || fail "could not write the package"
for way in mingw msvc; do
  user="sdk${way}${arch%%_*}"
  cp "$work/pkg/respack.dat" "$work/pkg/pub.ini" "$work/$way/"
  "$winerun" --prefix="$prefix" "$work/$way/chost.exe" register "$user" secret1 login "$user" secret1 vip \
    >"$work/out" 2>"$work/err" || fail "$way: chost failed"
  expect "reply command=register kind=1 code=4098 result=0"
  expect "reply command=login kind=2 code=4098 result=0"
  expect "reply command=vip kind=4 code=4097 result=0"
  expect "name=$user"
  echo "ok: $way $arch: $user registered, signed in, membership known"
done
echo "PASS"
