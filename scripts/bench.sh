#!/usr/bin/env bash
# Runs every benchmark: the native programs under build/native/bench (codecs,
# server), then the Windows ones under Wine (channel, skin) from the win64
# tree and from the i686 tree (the product), saying how the i686 build ran
# here: natively or emulated, or why not at all.
#   scripts/bench.sh           run them all
#   scripts/bench.sh --list    name the programs it would run, one per line
# VOMSA_NATIVE_BUILD, VOMSA_WIN64_BUILD and VOMSA_WIN32_BUILD name other build trees.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
NATIVE="${VOMSA_NATIVE_BUILD:-$ROOT/build/native}"
WIN="${VOMSA_WIN64_BUILD:-$ROOT/build/win64}"
WIN32="${VOMSA_WIN32_BUILD:-$ROOT/build/win32}"
DIR="$NATIVE/bench"
list=0
[ "${1:-}" = "--list" ] && list=1

mapfile -t benches < <(find "$DIR" -type f -perm -u+x -not -path '*/CMakeFiles/*' 2>/dev/null | sort)
if [ ${#benches[@]} -eq 0 ]; then
  echo "bench: no benchmark programs under $DIR (run make native first)" >&2
  exit 1
fi
if [ "$list" = 1 ]; then
  printf '%s\n' "${benches[@]}"
  for tree in "$WIN" "$WIN32"; do
    [ -f "$tree/bench/channel/channel_bench.exe" ] && echo "$tree/bench/channel/channel_bench.exe"
    [ -f "$tree/bench/skin/bench_skin.exe" ] && echo "$tree/bench/skin/bench_skin.exe"
  done
  exit 0
fi

status=0
for bench in "${benches[@]}"; do
  echo "== ${bench#"$ROOT"/}"
  "$bench" || status=$?
done
# The Windows benchmarks of one tree.
windows_benches() {
  local tree=$1 label=$2
  local channel="$tree/bench/channel/channel_bench.exe" skin="$tree/bench/skin/bench_skin.exe"
  if [ -f "$channel" ]; then
    echo "== bench/channel ($label)"
    VOMSA_WIN_BUILD="$tree" "$ROOT/bench/channel/run.sh" || status=$?
  fi
  if [ -f "$skin" ]; then
    echo "== bench/skin ($label)"
    "$ROOT/scripts/wine-run" --prefix="$tree/wineprefix" "$skin" || status=$?
  fi
  "$ROOT/scripts/wine-run" --prefix="$tree/wineprefix" --stop
}
windows_benches "$WIN" "x86_64 build"
if [ -f "$WIN32/bench/channel/channel_bench.exe" ] || [ -f "$WIN32/bench/skin/bench_skin.exe" ]; then
  if mode=$("$ROOT/scripts/wine-run" --prefix="$WIN32/wineprefix" --i686-mode); then
    echo "== $mode"
    windows_benches "$WIN32" "${mode#i686 build: }"
  else
    echo "== i686 build: benchmarks NOT RUN: $mode"
    "$ROOT/scripts/wine-run" --prefix="$WIN32/wineprefix" --stop
  fi
else
  echo "== i686 build: no benchmark programs under $WIN32 (run make win32 first)"
fi
exit $status
