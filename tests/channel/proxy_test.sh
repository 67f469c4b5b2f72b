#!/usr/bin/env bash
# Starts the proxies the engine's proxy test needs, runs the test, stops them:
#   proxy_test.sh COMMAND...     (the test program, through the Wine runner)
# and checks from the proxies' own logs that the tunnels went through them.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-proxy.XXXXXX")
. "$(dirname "$0")/proxies.sh"
trap 'stop_proxies; rm -rf "$work"' EXIT

start_tinyproxy http
export VOMSA_PROXY_HTTP=$tinyproxy_port
start_tinyproxy http_auth "BasicAuth $proxy_user $proxy_password"
export VOMSA_PROXY_HTTP_AUTH=$tinyproxy_port
VOMSA_PROXY_NARROW_ALLOWED=$(free_port)
export VOMSA_PROXY_NARROW_ALLOWED
start_tinyproxy http_narrow "ConnectPort $VOMSA_PROXY_NARROW_ALLOWED"
export VOMSA_PROXY_HTTP_NARROW=$tinyproxy_port
start_dante socks none
export VOMSA_PROXY_SOCKS=$dante_port
start_dante socks_auth username
export VOMSA_PROXY_SOCKS_AUTH=$dante_port
export VOMSA_PROXY_ONLY_NAME=$proxy_only_name VOMSA_PROXY_USER=$proxy_user VOMSA_PROXY_PASSWORD=$proxy_password

"$@"

# Each proxy that should have carried a connection shows it in its log.
sleep 0.5
for proxy in http http_auth http_narrow socks socks_auth; do
  n=$(proxy_connections "$proxy")
  echo "$proxy: $n tunnel(s) in its log"
  [ "$n" -gt 0 ] || { echo "FAIL: no tunnel through $proxy" >&2; tail -20 "$work/$proxy.log" >&2; exit 1; }
done
