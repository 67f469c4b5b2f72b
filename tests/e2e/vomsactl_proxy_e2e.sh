#!/usr/bin/env bash
# End to end through proxies: vomsactl (under Wine) registers, signs in, reads
# the membership and checks the version against the reference server, whose
# server lists name a host only the proxies can resolve (tests/channel/proxies.sh).
# Each proxy's own log shows the tunnels it carried.
#
#   vomsactl_proxy_e2e.sh NATIVE_TOOLS WIN_BIN MAKE_PACKAGE_EXE WINE_RUN WINE_PREFIX explicit|system
#
# explicit: the proxy key of pub.ini, once for tinyproxy (HTTP CONNECT) and
#           once for dante (SOCKS5).
# system:   no key; the proxy of the user's Internet settings in a Wine prefix
#           of the test's own, with <local> in its bypass list.
set -euo pipefail

tools=$1 bin=$2 mkpkg=$3 winerun=$4 prefix=$5 mode=$6
app_id=12
. "$(dirname "$0")/e2e_common.sh"
. "$(dirname "$0")/../channel/proxies.sh"
trap 'stop_proxies; cleanup' EXIT

cp "$bin/vomsactl.exe" "$bin/vomsa.dll" "$bin/kolvex.dll" "$work/"
start_reference_server "$tools"
admin set-version "$app_id" 2.5 2.5 >/dev/null

ctl() {
  "$winerun" --prefix="$prefix" "$work/vomsactl.exe" --timeout 15 "$@" >"$work/out" 2>"$work/err"
}

# package ACCOUNT_HOSTS VERSION_HOSTS [PROXY]
package() {
  "$winerun" --prefix="$prefix" "$mkpkg" "$(winpath "$work")" "$account_port:$1" "$version_port:$2" "$app_id" 2 5 21 \
    ${3:+"$3"} || fail "could not write the package"
}

# A user's whole round: register, sign in, membership, version check.
round() {
  local user=$1
  ctl register "$user" secret1 login "$user" secret1 vip || fail "vomsactl failed"
  expect '{"event":"reply","kind":1,"code":4098,"result":0}'
  expect '{"event":"reply","kind":2,"code":4098,"result":0}'
  expect '{"event":"reply","kind":4,"code":4097,"result":0}'
  expect "\"event\":\"user\",\"state\":2,\"name\":\"$user\""
  ctl version 1 2 3 4 wait 0.1 || fail "vomsactl failed"
  expect '{"event":"version-reply","kind":1,"code":4097,"result":0}'
}

# through PROXY_NAME USER: a round, and the proxy's log shows a tunnel for each of
# its four connections (register, sign-in, membership, version).
through() {
  local proxy=$1 user=$2 before after
  before=$(proxy_connections "$proxy")
  round "$user"
  sleep 0.5
  after=$(proxy_connections "$proxy")
  [ $((after - before)) -ge 4 ] || fail "$proxy carried $((after - before)) tunnels, not 4 or more"
  echo "$proxy carried $((after - before)) tunnels"
}

case "$mode" in
explicit)
  start_tinyproxy tinyproxy
  echo "== HTTP CONNECT (tinyproxy), from pub.ini"
  package "$proxy_only_name" "$proxy_only_name" "http://127.0.0.1:$tinyproxy_port"
  through tinyproxy httpuser
  start_dante dante none
  echo "== SOCKS5 (dante), from pub.ini"
  package "$proxy_only_name" "$proxy_only_name" "socks5://127.0.0.1:$dante_port"
  through dante socksuser
  ;;
system)
  # A prefix of the test's own: the Internet settings are the user's, for
  # every program of the prefix.
  prefix="$work/prefix"
  trap '"$winerun" --prefix="$prefix" --stop >/dev/null 2>&1 || true; stop_proxies; cleanup' EXIT
  start_tinyproxy tinyproxy
  settings=$(python3 - "127.0.0.1:$tinyproxy_port" "<local>" <<'PY'
import struct, sys
proxy, bypass = sys.argv[1].encode(), sys.argv[2].encode()
# version, change counter, flags (2: a fixed proxy; no script, no auto-detection),
# then the proxy, the bypass list and an empty script address, each with its length.
blob = struct.pack("<III", 0x46, 1, 2) + struct.pack("<I", len(proxy)) + proxy
blob += struct.pack("<I", len(bypass)) + bypass + struct.pack("<I", 0) + bytes(28)
print(blob.hex())
PY
)
  # The first program run makes the prefix (and sets it to direct); then the settings.
  package "$proxy_only_name" "$proxy_only_name"
  WINEPREFIX="$prefix" WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 reg add \
    'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /t REG_BINARY /d "$settings" /f >/dev/null 2>&1 \
    || fail "could not write the Internet settings"
  echo "== the user's proxy (WinHTTP settings), no pub.ini key"
  through tinyproxy systemuser
  echo "== <local> in the bypass list: a name without a dot is reached directly"
  before=$(proxy_connections tinyproxy)
  package localhost localhost
  round localuser
  sleep 0.5
  [ "$(proxy_connections tinyproxy)" = "$before" ] || fail "the proxy carried a bypassed connection"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "PASS"
