#!/usr/bin/env bash
# End to end: the hosts built by clang-cl for the MSVC ABI on the C interface
# (chost in C, cpphost on the C++ layer), under Wine against the reference
# server.
#
#   capi_e2e.sh NATIVE_TOOLS HOSTS_DIR DIST_DIR MAKE_PACKAGE_EXE WINE_RUN WINE_PREFIX USER_NAME
set -euo pipefail

tools=$1 hosts=$2 dist=$3 mkpkg=$4 winerun=$5 prefix=$6 user=$7
app_id=12
. "$(dirname "$0")/../e2e/e2e_common.sh"

cp "$hosts/chost.exe" "$hosts/cpphost.exe" "$dist/vomsa.dll" "$dist/kolvex.dll" "$work/"
start_reference_server "$tools"
"$winerun" --prefix="$prefix" "$mkpkg" "$(winpath "$work")" "$account_port" "$version_port" "$app_id" 2 5 21 \
  || fail "could not write the package"

host() {
  local rc=0
  "$winerun" --prefix="$prefix" "$work/chost.exe" "$@" >"$work/out" 2>"$work/err" || rc=$?
  return $rc
}
host_bg() {
  "$winerun" --prefix="$prefix" "$work/chost.exe" "$@" >"$work/out" 2>"$work/err" &
  bg_pid=$!
}
# A number after key= on the last line that starts with the word.
field() { grep "^$1 " "$work/out" | tail -1 | sed -n "s/.* $2=\\(-\\?[0-9]*\\).*/\\1/p"; }

echo "== register, sign in, membership"
host register "$user" secret1 login "$user" secret1 vip || fail "chost failed"
expect "reply command=register kind=1 code=4098 result=0"
expect "reply command=login kind=2 code=4098 result=0"
expect "reply command=vip kind=4 code=4097 result=0"
expect "event user-changed state=2"
expect "name=$user"
uid=$(field user uid)
[ -n "$uid" ] && [ "$uid" -gt 0 ] || fail "no user id"
[ -s "$work/chost.login" ] || fail "login not remembered"
if tr -d '\0' <"$work/chost.login" | grep -aqE '[A-Za-z0-9]{32}'; then fail "token stored in the clear"; fi

echo "== registering the same name again is refused, and a wrong password"
host register "$user" other12 login "$user" wrong99 || fail "chost failed"
expect "reply command=register kind=1 code=4097 result=2"
expect "reply command=login kind=2 code=4097 result=4"

echo "== what the wire cannot carry is refused before anything is sent"
host login ab secret1 login "$user" 12345 register "$user" secret1 xy || fail "chost failed"
expect "status command=login value=-7"
expect "status command=login value=-8"
expect "status command=register value=-9"
expect_not "reply command="

echo "== automatic sign-in on a second start"
host autologin || fail "chost failed"
expect "autologin started=1"
expect "reply command=autologin kind=4 code=4097 result=0"
expect "user state=2 uid=$uid "

echo "== application configuration and version check"
admin set-version "$app_id" 2.5 2.5 >/dev/null
host appcfg version 1 2 3 4 || fail "chost failed"
expect "reply command=appcfg kind=6 code=4097 result=0"
expect "reply command=version kind=1 code=4097 result=0"
expect_not "dialog title="

echo "== payment order and payment events until paid"
host_bg autologin order ipn 40 vip
until_out "order ready=1"
serial=$(field order serial)
[ -n "$serial" ] && [ "$serial" -gt 0 ] || fail "no order serial"
until_out "event payment state="
admin pay "$serial" --plan 1 >/dev/null || fail "admin pay refused"
wait "$bg_pid" || fail "chost failed"
expect "reply command=order kind=6 code=4101 result=0"
expect "event payment state=0 next=0"
seconds=$(field user seconds)
[ "$seconds" -gt 300000 ] || fail "membership not extended ($seconds s)"
expect "level=1"

echo "== the C++ host on the header-only layer"
"$winerun" --prefix="$prefix" "$work/cpphost.exe" "$user" secret1 >"$work/out" 2>"$work/err" || fail "cpphost failed"
expect "reply command=login kind=2 code=4098 result=0"
expect "reply command=vip kind=4 code=4097 result=0"
expect "user state=2 uid=$uid name=$user stored=1"
expect "reply command=appcfg kind=6 code=4097 result=0"
expect "reply command=version kind=1 code=4097 result=0"
expect "reply command=logout kind=3 code=4097 result=0"
expect "store cleared=1"
expect "status command=short-name value=-7"
expect "stopped status=-2"

echo "== sign-out forgets the stored login"
host autologin logout || fail "chost failed"
expect "reply command=logout kind=3 code=4097 result=0"
expect "event user-changed state=0"
[ ! -e "$work/chost.login" ] || fail "login still remembered"
host autologin || fail "chost failed"
expect "autologin started=0"
expect_not "reply command="

echo "== a refused token signs the user out with an event"
host login "$user" secret1 || fail "chost failed"
expect "reply command=login kind=2 code=4098 result=0"
sqlite3 "$db" "UPDATE sessions SET expires_at = 0;" || fail "cannot expire the session"
host autologin wait 1 || fail "chost failed"
expect "msgbox text=login no longer valid"
expect "reply command=autologin kind=4 code=4097 result=0"
expect "event signed-out"
expect "user state=0"
host autologin || fail "chost failed"
expect "autologin started=0"

echo "== optional and forced updates"
admin set-version "$app_id" 2.4 2.6 >/dev/null
host version 1 2 3 4 || fail "chost failed"
expect "dialog title="
expect "reply command=version kind=1 code=4097 result=0"
admin set-version "$app_id" 2.6 2.7 >/dev/null
rc=0
host version 1 2 3 4 tick || rc=$?
[ "$rc" -eq 0 ] || fail "forced update ended with $rc"
expect_not "reply command=version"
expect_not "status command=tick"

echo "== no server: every request is answered as undelivered"
stop_reference_server
host appcfg version 1 2 3 4 || fail "chost failed"
expect "reply command=appcfg kind=6 code=0 result=-1"
expect "reply command=version kind=1 code=0 result=-1"

echo "PASS"
