#!/usr/bin/env bash
# Runs the channel benchmark: the reference server on free loopback ports with
# a database of its own, a package beside the benchmark pointing at it, and a
# local tinyproxy (HTTP CONNECT) and dante (SOCKS5) for the proxy ratios.
#   bench/channel/run.sh [COUNT]      (after make native win64)
# VOMSA_WIN_BUILD names another Windows tree (build/win32: the i686 build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=$root/build/native/bin
win=${VOMSA_WIN_BUILD:-$root/build/win64}
dir=$win/bench/channel
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-bench.XXXXXX")
. "$root/tests/channel/proxies.sh"
"$native/vomsa-server" --db "$work/db" --account-port 0 --version-port 0 --port-file "$work/ports" \
  --db-sync normal --log-level off &
pid=$!
trap 'stop_proxies; kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
read -r account version <"$work/ports"
proxies=()
if command -v tinyproxy >/dev/null && command -v danted >/dev/null; then
  start_tinyproxy bench_http && start_dante bench_socks none && proxies=("$tinyproxy_port" "$dante_port")
fi
[ ${#proxies[@]} -eq 2 ] || echo "channel bench: no local proxies, the proxy ratios are left out"
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
"$root/scripts/wine-run" --prefix="$win/wineprefix" "$win/bin/e2e_make_package.exe" "$(winpath "$dir")" \
  "$account" "$version" 12 2 5 21
"$root/scripts/wine-run" --prefix="$win/wineprefix" "$dir/channel_bench.exe" "$account" "${1:-2000}" "${proxies[@]}"
