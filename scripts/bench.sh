#!/usr/bin/env bash
# Runs every benchmark program built in the native tree, that is every
# executable file under build/native/bench (outside CMake's own folders).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="$ROOT/build/native/bench"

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
exit $status
