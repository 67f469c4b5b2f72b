#!/usr/bin/env bash
# Runs the channel benchmark: the reference server on free loopback ports with
# a database of its own, a package beside the benchmark pointing at it.
#   bench/channel/run.sh [COUNT]      (after make native win64)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=$root/build/native/bin
win=$root/build/win64
dir=$win/bench/channel
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-bench.XXXXXX")
"$native/vomsa-server" --db "$work/db" --account-port 0 --version-port 0 --port-file "$work/ports" \
  --db-sync normal --log-level off &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
read -r account version <"$work/ports"
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
"$root/scripts/wine-run" --prefix="$win/wineprefix" "$win/bin/e2e_make_package.exe" "$(winpath "$dir")" \
  "$account" "$version" 12 2 5 21
"$root/scripts/wine-run" --prefix="$win/wineprefix" "$dir/channel_bench.exe" "$account" "${1:-2000}"
