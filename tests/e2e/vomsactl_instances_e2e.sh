#!/usr/bin/env bash
# End to end: vomsactl (under Wine) against two instances of the reference
# server that share one PostgreSQL database (a throw-away cluster of this
# test's own). Both instances run in demo mode, so both try to confirm every
# QR listen and to pay every order.
#
#   vomsactl_instances_e2e.sh NATIVE_TOOLS WIN_BIN MAKE_PACKAGE_EXE WINE_RUN WINE_PREFIX PG_CLUSTER_SCRIPT
set -euo pipefail

tools=$1 bin=$2 mkpkg=$3 winerun=$4 prefix=$5 pgcluster=$6
user=multiuser
app_id=12
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-e2e-instances.XXXXXX")
declare -A pid
cleanup() {
  for name in "${!pid[@]}"; do
    kill "${pid[$name]}" 2>/dev/null || true
    wait "${pid[$name]}" 2>/dev/null || true
  done
  bash "$pgcluster" stop "$work/pg" || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- last output" >&2
  cat "$work/out" >&2 2>/dev/null || true
  for name in a b; do
    echo "---- server $name log" >&2
    grep -v '"event":"membership"' "$work/$name.log" 2>/dev/null | tail -15 >&2 || true
  done
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/output.sh"

bash "$pgcluster" start "$work/pg" || fail "no PostgreSQL cluster"
base=$(sed 's#/postgres$#/#' "$work/pg/conninfo")
psql -q "${base}postgres" -c "CREATE DATABASE vomsa" || fail "cannot create the database"
db="${base}vomsa"

# The library's server list gives every server the same port, so the two
# instances take the same ports on two loopback addresses, as two machines
# would on theirs.
start_instance() {  # NAME ADDRESS ACCOUNT_PORT VERSION_PORT
  rm -f "$work/$1.ports"
  "$tools/vomsa-server" --db "$db" --bind "$2" --account-port "$3" --version-port "$4" --port-file "$work/$1.ports" \
    --pwhash-ops 1 --pwhash-mem-kib 8192 --qr-poll-seconds 1 --pay-poll-seconds 1 \
    --demo --demo-delay-seconds 2 --log-level debug 2>>"$work/$1.log" &
  pid[$1]=$!
  for _ in $(seq 1 100); do
    [ -s "$work/$1.ports" ] && return 0
    sleep 0.1
  done
  fail "instance $1 did not start"
}
account_port() { cut -d' ' -f1 "$work/$1.ports"; }
version_port() { cut -d' ' -f2 "$work/$1.ports"; }

start_instance a 127.0.0.1 0 0
start_instance b 127.0.0.2 "$(account_port a)" "$(version_port a)"

# Three installations of the host: one that knows only instance a, one that
# knows only b, and one whose server list names a first and b second. They
# share one remembered login.
make_client() {  # FOLDER ADDRESSES
  mkdir -p "$work/$1"
  cp "$bin/vomsactl.exe" "$bin/vomsa.dll" "$bin/kolvex.dll" "$work/$1/"
  "$winerun" --prefix="$prefix" "$mkpkg" "$(winpath "$work/$1")" "$(account_port a):$2" "$(version_port a):$2" \
    "$app_id" 2 5 21 \
    || fail "could not write the package of $1"
}
make_client only-a 127.0.0.1
make_client only-b 127.0.0.2
make_client a-then-b 127.0.0.1,127.0.0.2
cfg=$(winpath "$work/shared.cfg")

ctl() {  # FOLDER COMMANDS...
  local folder=$1
  shift
  "$winerun" --prefix="$prefix" "$work/$folder/vomsactl.exe" --cfg "$cfg" --timeout 15 "$@" >"$work/out" 2>"$work/err"
}
ctl_bg() {
  local folder=$1
  shift
  "$winerun" --prefix="$prefix" "$work/$folder/vomsactl.exe" --cfg "$cfg" --timeout 15 "$@" >"$work/out" 2>"$work/err" &
  bg_pid=$!
}
count() { grep -cF -- "$1" "$2" || true; }

echo "== signed in on a, membership read on b"
ctl only-a register "$user" secret1 login "$user" secret1 || fail "vomsactl failed"
expect '{"event":"reply","kind":1,"code":4098,"result":0}'
expect '{"event":"reply","kind":2,"code":4098,"result":0}'
uid=$(field user uid)
[ -n "$uid" ] && [ "$uid" -gt 0 ] || fail "no user id"
ctl only-b autologin vip || fail "vomsactl failed"
expect '{"event":"reply","kind":4,"code":4097,"result":0}'
expect "\"event\":\"user\",\"state\":2,\"name\":\"$user\",\"uid\":$uid,"
grep -q "\"event\":\"membership\".*\"user_id\":$uid,\"seconds\":0" "$work/b.log" || fail "b did not answer the membership"

echo "== one order, two paying instances: paid once"
ctl only-b autologin appcfg order ipn 40 vip || fail "vomsactl failed"
expect '{"event":"message","msg":1997,"wparam":0'
seconds=$(field user seconds)
# One month is 28 to 31 days; two would be 59 or more.
[ "$seconds" -ge $((27 * 86400)) ] && [ "$seconds" -le $((32 * 86400)) ] || fail "membership of $seconds s"
sleep 3  # both demo loops have had their turn at the order by now
paid=$(( $(count '"event":"demo_pay"' "$work/a.log") + $(count '"event":"demo_pay"' "$work/b.log") ))
[ "$paid" -eq 1 ] || fail "the order was paid $paid times"

echo "== one QR listen, two confirming instances: one login"
ctl only-a appcfg qr-listen qr-poll 40 vip || fail "vomsactl failed"
expect '{"event":"reply","kind":6,"code":4100,"result":0}'
[ "$(count '"code":4100' "$work/out")" -eq 1 ] || fail "more than one QR login"
sleep 3
confirmed=$(( $(count '"event":"demo_confirm"' "$work/a.log") + $(count '"event":"demo_confirm"' "$work/b.log") ))
[ "$confirmed" -eq 1 ] || fail "the listen was confirmed $confirmed times"

echo "== signed out on b, the login is gone on a too"
ctl only-a login "$user" secret1 || fail "vomsactl failed"
expect '{"event":"reply","kind":2,"code":4098,"result":0}'
cp "$work/shared.cfg" "$work/saved.cfg"
ctl only-b autologin logout || fail "vomsactl failed"
expect '{"event":"reply","kind":3,"code":4097,"result":0}'
cp "$work/saved.cfg" "$work/shared.cfg"  # the same login, presented to a
ctl only-a autologin || fail "vomsactl failed"
expect '{"event":"msgbox","text":"login no longer valid"}'
expect '{"event":"message","msg":1996,"wparam":0,"lparam":0}'

echo "== instance a killed mid-run: the client goes on with b and loses nothing"
ctl_bg a-then-b login "$user" secret1 vip wait 4 vip register "${user}2" secret2 login "${user}2" secret2 vip
until_out '{"event":"step","command":"wait"}'
grep -q "\"event\":\"login\".*\"name\":\"$user\"" "$work/a.log" || fail "the first sign-in did not go to a"
kill -9 "${pid[a]}"
wait "${pid[a]}" 2>/dev/null || true
unset 'pid[a]'
wait "$bg_pid" || fail "vomsactl failed"
[ "$(count '{"event":"reply","kind":4,"code":4097,"result":0}' "$work/out")" -eq 3 ] || fail "a membership reply is missing"
[ "$(count '"kind":2,"code":4098,"result":0}' "$work/out")" -eq 2 ] || fail "a sign-in reply is missing"
expect '{"event":"reply","kind":1,"code":4098,"result":0}'
expect "\"event\":\"user\",\"state\":2,\"name\":\"${user}2\""
grep -q "\"event\":\"register\".*\"name\":\"${user}2\"" "$work/b.log" || fail "b did not take over"
after=$(grep "\"event\":\"user\",\"state\":2,\"name\":\"$user\"" "$work/out" | tail -1 | sed -n 's/.*"seconds":\([0-9]*\).*/\1/p')
[ -n "$after" ] && [ "$after" -ge $((seconds - 600)) ] || fail "the membership was lost after failover ($after s)"

echo "PASS"
