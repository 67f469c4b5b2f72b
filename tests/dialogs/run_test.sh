#!/usr/bin/env bash
# Runs one dialog test program under Wine and checks what it left behind.
#
#   run_test.sh NATIVE_TOOLS WINE_RUN PREFIX TEST_DIR EXE [--server] [--dpi N] [-- GTEST_ARGS...]
#
# With --server the reference server runs on free loopback ports with a
# database of its own; the test finds its ports in VOMSA_TEST_ACCOUNT_PORT
# and VOMSA_TEST_VERSION_PORT and hands operator commands (confirm a QR
# sign-in, pay an order, set versions) to this script through files in
# VOMSA_TEST_ADMIN_DIR. Afterwards every QR code the test saved
# (shots/NAME.qr.bmp) must decode with zbar to the text in NAME.qr.txt, and
# the screenshots are kept as PNG files in TEST_DIR/shots. With --dpi the
# prefix (one of this test's own) is set to N DPI first, and its wineserver
# and display are stopped afterwards.
set -uo pipefail

tools=$1 winerun=$2 prefix=$3 dir=$4 exe=$5
shift 5
server=0
if [ "${1:-}" = "--server" ]; then server=1; shift; fi
dpi=""
if [ "${1:-}" = "--dpi" ]; then dpi=$2; shift 2; fi
[ "${1:-}" = "--" ] && shift

work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-dialogs.XXXXXX")
server_pid="" admin_pid=""
cleanup() {
  [ -n "$dpi" ] && "$winerun" --prefix="$prefix" --stop >/dev/null 2>&1
  [ -n "$admin_pid" ] && kill "$admin_pid" 2>/dev/null && wait "$admin_pid" 2>/dev/null
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

rm -rf "$dir/shots"
mkdir -p "$dir/shots"

if [ "$server" = 1 ]; then
  db=$work/server.db
  "$tools/vomsa-server" --db "$db" --account-port 0 --version-port 0 --port-file "$work/ports" \
    --pwhash-ops 1 --pwhash-mem-kib 8192 --db-sync normal --qr-poll-seconds 1 --pay-poll-seconds 1 \
    --qr-uri "https://login.example.net/qr done?from=vomsa&x=1" --log-level warn 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/ports" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/ports" ]; then
    echo "run_test: the reference server did not start" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  read -r account_port version_port <"$work/ports"
  mkdir -p "$work/admin"
  export VOMSA_TEST_ACCOUNT_PORT=$account_port VOMSA_TEST_VERSION_PORT=$version_port
  export VOMSA_TEST_ADMIN_DIR
  VOMSA_TEST_ADMIN_DIR=$(winpath "$work/admin")
  # Operator commands from the test: cmd-N.txt in, cmd-N.out and cmd-N.done out.
  (
    while :; do
      for cmd in "$work/admin"/cmd-*.txt; do
        [ -e "$cmd" ] || continue
        base=${cmd%.txt}
        read -r -a args <"$cmd"
        rc=0
        "$tools/vomsa-server" --db "$db" admin "${args[@]}" >"$base.out" 2>&1 || rc=$?
        echo "$rc" >"$base.status"
        mv "$base.status" "$base.done"
        rm -f "$cmd"
      done
      sleep 0.05
    done
  ) &
  admin_pid=$!
fi

if [ -n "$dpi" ]; then
  "$winerun" --prefix="$prefix" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1 || { echo "run_test: cannot set the prefix to $dpi DPI" >&2; exit 1; }
fi

rc=0
"$winerun" --prefix="$prefix" "$dir/$exe" "$@" || rc=$?

failed=0
for qr in "$dir"/shots/*.qr.bmp; do
  [ -e "$qr" ] || continue
  name=$(basename "$qr" .qr.bmp)
  expected=$(cat "${qr%.bmp}.txt")
  got=$(zbarimg --quiet --raw "$qr" 2>/dev/null)
  if [ "$got" = "$expected" ]; then
    echo "run_test: QR $name decodes to the expected text"
  else
    echo "run_test: QR $name decodes to '$got', expected '$expected'" >&2
    failed=1
  fi
done
for shot in "$dir"/shots/*.bmp; do
  [ -e "$shot" ] || continue
  convert "$shot" "${shot%.bmp}.png" 2>/dev/null && rm -f "$shot"
done
if [ "$rc" -ne 0 ] && [ "$server" = 1 ]; then
  echo "---- server log" >&2
  tail -20 "$work/server.log" >&2
fi
[ "$rc" -eq 0 ] && [ "$failed" -eq 0 ]
