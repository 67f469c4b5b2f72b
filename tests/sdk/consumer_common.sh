# Sourced by the SDK tests: unpacking the archive make sdk wrote, and
# configuring the consumer project (consumer/) against an SDK folder with
# one of the three toolchains a host developer may use.
#
#   unpack_sdk ROOT SDK_OUT DIR      unpacks into DIR; sets sdk (the SDK's folder)
#   configure_consumer WAY ARCH PREFIX BUILD_DIR [-DVAR=VALUE ...]
#       WAY mingw (MinGW-w64 g++) or msvc (clang-cl and lld-link), ARCH i686
#       or x86_64, PREFIX the CMAKE_PREFIX_PATH; output in BUILD_DIR.log

# The consumer is built the way a host developer builds it, without this
# project's compiler cache.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER

unpack_sdk() {
  local root=$1 out=$2 dir=$3 version
  version=$(bash "$root/sdk/version.sh" "$root") || return 1
  [ -s "$out/vomsa-sdk-$version.zip" ] || { echo "no $out/vomsa-sdk-$version.zip (make sdk)" >&2; return 1; }
  unzip -q "$out/vomsa-sdk-$version.zip" -d "$dir" || return 1
  sdk=$dir/vomsa-sdk-$version
}

configure_consumer() {
  local way=$1 arch=$2 prefix=$3 build=$4 here
  shift 4
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  local root=$here/../..
  local toolchain
  case "$way:$arch" in
    mingw:i686 | mingw:x86_64) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake") ;;
    msvc:i686) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$here/clang-cl.cmake" -DVOMSA_MSVC_ARCH=x86) ;;
    msvc:x86_64) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$here/clang-cl.cmake" -DVOMSA_MSVC_ARCH=x64) ;;
    *) echo "unknown way $way:$arch" >&2; return 2 ;;
  esac
  cmake -S "$here/consumer" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DVOMSA_CAPI_HOST_DIR="$root/tests/capi" "$@" >"$build.log" 2>&1
}
