#!/usr/bin/env bash
# Runs every benchmark: the native programs under build/native/bench (codecs,
# server), then the Windows ones under Wine from the win64 tree (channel,
# skin).
#   scripts/bench.sh           run them all
#   scripts/bench.sh --list    name the programs it would run, one per line
# VOMSA_NATIVE_BUILD and VOMSA_WIN64_BUILD name other build trees.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
NATIVE="${VOMSA_NATIVE_BUILD:-$ROOT/build/native}"
WIN="${VOMSA_WIN64_BUILD:-$ROOT/build/win64}"
DIR="$NATIVE/bench"
list=0
[ "${1:-}" = "--list" ] && list=1

mapfile -t benches < <(find "$DIR" -type f -perm -u+x -not -path '*/CMakeFiles/*' 2>/dev/null | sort)
if [ ${#benches[@]} -eq 0 ]; then
  echo "bench: no benchmark programs under $DIR (run make native first)" >&2
  exit 1
fi
channel="$WIN/bench/channel/channel_bench.exe"
skin="$WIN/bench/skin/bench_skin.exe"
if [ "$list" = 1 ]; then
  printf '%s\n' "${benches[@]}"
  [ -f "$channel" ] && echo "$channel"
  [ -f "$skin" ] && echo "$skin"
  exit 0
fi

status=0
for bench in "${benches[@]}"; do
  echo "== ${bench#"$ROOT"/}"
  "$bench" || status=$?
done
if [ -x "$ROOT/bench/channel/run.sh" ] && [ -f "$channel" ]; then
  echo "== bench/channel"
  "$ROOT/bench/channel/run.sh" || status=$?
fi
if [ -f "$skin" ]; then
  echo "== bench/skin"
  "$ROOT/scripts/wine-run" --prefix="$WIN/wineprefix" "$skin" || status=$?
fi
"$ROOT/scripts/wine-run" --prefix="$WIN/wineprefix" --stop
exit $status
