#!/usr/bin/env bash
# End to end: vomsactl (under Wine) against the reference server on free
# loopback ports with a database of its own: an SQLite file, or, given the
# cluster script, a PostgreSQL database in a throw-away cluster.
#
#   vomsactl_e2e.sh NATIVE_TOOLS WIN_BIN MAKE_PACKAGE_EXE WINE_RUN WINE_PREFIX USER_NAME [PG_CLUSTER_SCRIPT]
set -euo pipefail

tools=$1 bin=$2 mkpkg=$3 winerun=$4 prefix=$5 user=$6 pgcluster=${7:-}
app_id=12
. "$(dirname "$0")/e2e_common.sh"

cp "$bin/vomsactl.exe" "$bin/vomsa.dll" "$bin/kolvex.dll" "$work/"
start_reference_server "$tools" "$pgcluster"

"$winerun" --prefix="$prefix" "$mkpkg" "$(winpath "$work")" "$account_port" "$version_port" "$app_id" 2 5 21 \
  || fail "could not write the package"

# Runs vomsactl with the given commands; its output is in $work/out.
ctl() {
  local rc=0
  "$winerun" --prefix="$prefix" "$work/vomsactl.exe" --timeout 15 "$@" >"$work/out" 2>"$work/err" || rc=$?
  return $rc
}
# Starts vomsactl in the background; wait with ctl_wait.
ctl_bg() {
  "$winerun" --prefix="$prefix" "$work/vomsactl.exe" --timeout 15 "$@" >"$work/out" 2>"$work/err" &
  bg_pid=$!
}
ctl_wait() { wait "$bg_pid"; }

echo "== register, sign in, membership"
ctl register "$user" secret1 login "$user" secret1 vip || fail "vomsactl failed"
expect '{"event":"reply","kind":1,"code":4098,"result":0}'
expect '{"event":"reply","kind":2,"code":4098,"result":0}'
expect '{"event":"reply","kind":4,"code":4097,"result":0}'
expect "\"event\":\"user\",\"state\":2,\"name\":\"$user\""
uid=$(field user uid)
[ -n "$uid" ] && [ "$uid" -gt 0 ] || fail "no user id"
grep -q 'token=' "$work/vomsactl.cfg" || fail "login not remembered"
if grep -qi "token=[A-Za-z0-9]\{32\}$" "$work/vomsactl.cfg"; then fail "token stored in the clear"; fi

echo "== registering the same name again is refused"
ctl register "$user" other12 || fail "vomsactl failed"
expect '{"event":"reply","kind":1,"code":4097,"result":2}'

echo "== wrong password"
ctl login "$user" wrong99 || fail "vomsactl failed"
expect '{"event":"reply","kind":2,"code":4097,"result":4}'

echo "== automatic sign-in from the stored login"
ctl autologin || fail "vomsactl failed"
expect "\"event\":\"user\",\"state\":2,\"name\":\"$user\""

echo "== application configuration"
ctl appcfg || fail "vomsactl failed"
expect '{"event":"reply","kind":6,"code":4097,"result":0}'
expect '"payUrl":"https://127.0.0.1/pay","appay":1'
expect '"qrFormat":"http://127.0.0.1/qrlogin?tag=%s&redirect=%s&state=%s"'

echo "== payment order and payment state until paid"
ctl_bg autologin appcfg order ipn 40 vip
until_out '"payReady":1'
serial=$(field cfg osn)
[ -n "$serial" ] && [ "$serial" -gt 0 ] || fail "no order serial"
admin pay "$serial" --plan 1 >/dev/null || fail "admin pay refused"
ctl_wait || fail "vomsactl failed"
expect '{"event":"reply","kind":6,"code":4101,"result":0}'
expect '"code0":true,"code1":true'
expect '{"event":"message","msg":1997,"wparam":0'
seconds=$(field user seconds)
[ "$seconds" -gt 300000 ] || fail "membership not extended ($seconds s)"
expect '"level":1'

echo "== QR sign-in until confirmed by the operator"
ctl_bg appcfg qr-listen qr-poll 40 vip
until_out '"listenId":'
until_out '{"event":"reply","kind":6,"code":4099,"result":0}'
listen=$(grep '"event":"cfg"' "$work/out" | sed -n 's/.*"listenId":\([0-9]*\).*/\1/p' | grep -v '^0$' | tail -1)
[ -n "$listen" ] || fail "no listen id"
admin confirm "$listen" --user-id "$uid" >/dev/null || fail "admin confirm refused"
ctl_wait || fail "vomsactl failed"
expect '{"event":"reply","kind":6,"code":4098,"result":0}'
expect '{"event":"reply","kind":6,"code":4100,"result":0}'
expect "\"event\":\"user\",\"state\":2,\"name\":\"\",\"uid\":$uid,"

echo "== sign out forgets the stored login"
ctl autologin logout || fail "vomsactl failed"
expect '{"event":"reply","kind":3,"code":4097,"result":0}'
expect '"event":"user","state":0'
ctl autologin || fail "vomsactl failed"
expect '"event":"user","state":0'

echo "== an expired token signs the user out"
ctl login "$user" secret1 || fail "vomsactl failed"
expect '{"event":"reply","kind":2,"code":4098,"result":0}'
sql "UPDATE sessions SET expires_at = 0;" || fail "cannot expire the session"
ctl autologin || fail "vomsactl failed"
expect '{"event":"msgbox","text":"login no longer valid"}'
expect '{"event":"message","msg":1996,"wparam":0,"lparam":0}'
expect '"event":"user","state":0'
ctl autologin || fail "vomsactl failed"
expect '"event":"user","state":0'

echo "== version query"
admin set-version "$app_id" 2.5 2.5 >/dev/null
ctl version 1 2 3 4 wait 0.1 || fail "vomsactl failed"
expect '{"event":"version-reply","kind":1,"code":4097,"result":0}'
admin set-version "$app_id" 2.4 2.6 >/dev/null
ctl version 1 2 3 4 wait 0.1 || fail "vomsactl failed"
expect '{"event":"version-reply","kind":1,"code":4097,"result":0}'
expect '{"event":"step","command":"wait"}'
admin set-version "$app_id" 2.6 2.7 >/dev/null
rc=0
ctl version 1 2 3 4 wait 0.1 || rc=$?
[ "$rc" -eq 0 ] || fail "forced update ended with $rc"
expect_not '"event":"version-reply"'
expect_not '{"event":"step","command":"wait"}'

echo "== no server: the request times out, nothing is reported"
stop_reference_server
"$winerun" --prefix="$prefix" "$work/vomsactl.exe" --timeout 2 appcfg >"$work/out" 2>"$work/err" || fail "vomsactl failed"
expect '{"event":"timeout","command":"appcfg"}'
expect_not '"event":"reply"'

echo "PASS"
