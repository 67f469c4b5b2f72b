# Sourced by the end-to-end scripts: a work folder that goes when the script
# ends, the reference server on free loopback ports with a database of its
# own in it, and checks on the output of the host under test ($work/out).
#
#   start_reference_server TOOLS   sets db, account_port, version_port, server_pid
#   stop_reference_server
#   admin ARGS...                  the server's operator commands on $db
#   fail MESSAGE                   MESSAGE, the last output and the server log; exit 1
#   winpath PATH                   the Wine path of a Linux path
#   expect TEXT, expect_not TEXT   whether the output holds TEXT
#   until_out TEXT                 waits until the output of the host in the
#                                  background (process $bg_pid) holds TEXT

work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-e2e.XXXXXX")
server_pid=""
server_tools=""

stop_reference_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}

cleanup() {
  stop_reference_server
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- last output" >&2
  cat "$work/out" >&2 2>/dev/null || true
  echo "---- server log" >&2
  tail -20 "$work/server.log" >&2 2>/dev/null || true
  exit 1
}

winpath() { local p=${1//\//\\}; echo "Z:$p"; }

start_reference_server() {
  server_tools=$1
  db="$work/server.db"
  "$server_tools/vomsa-server" --db "$db" --account-port 0 --version-port 0 --port-file "$work/ports" \
    --pwhash-ops 1 --pwhash-mem-kib 8192 --db-sync normal --qr-poll-seconds 1 --pay-poll-seconds 1 \
    --log-level warn 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/ports" ] && break
    sleep 0.1
  done
  [ -s "$work/ports" ] || fail "server did not start"
  read -r account_port version_port <"$work/ports"
}

admin() { "$server_tools/vomsa-server" --db "$db" admin "$@"; }

expect() { grep -qF -- "$1" "$work/out" || fail "expected $1"; }
expect_not() { ! grep -qF -- "$1" "$work/out" || fail "did not expect $1"; }

bg_pid=""
until_out() {
  for _ in $(seq 1 300); do
    grep -qF -- "$1" "$work/out" 2>/dev/null && return 0
    kill -0 "$bg_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "never saw $1"
}
