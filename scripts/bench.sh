#!/usr/bin/env bash
# Runs every benchmark: the native programs under build/native/bench (codecs,
# server), then the Windows ones under Wine from the win64 tree (channel, skin).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="$ROOT/build/native/bench"
WIN="$ROOT/build/win64"

mapfile -t benches < <(find "$DIR" -type f -perm -u+x -not -path '*/CMakeFiles/*' 2>/dev/null | sort)
if [ ${#benches[@]} -eq 0 ]; then
  echo "bench: no benchmark programs under $DIR (run make native first)" >&2
  exit 1
fi
status=0
for bench in "${benches[@]}"; do
  echo "== ${bench#"$ROOT"/}"
  "$bench" || status=$?
done

if [ -x "$ROOT/bench/channel/run.sh" ] && [ -f "$WIN/bench/channel/channel_bench.exe" ]; then
  echo "== bench/channel"
  "$ROOT/bench/channel/run.sh" || status=$?
fi
if [ -f "$WIN/bench/skin/bench_skin.exe" ]; then
  echo "== bench/skin"
  "$ROOT/scripts/wine-run" --prefix="$WIN/wineprefix" "$WIN/bench/skin/bench_skin.exe" || status=$?
fi
"$ROOT/scripts/wine-run" --prefix="$WIN/wineprefix" --stop
exit $status
