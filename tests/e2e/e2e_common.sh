# Sourced by the end-to-end scripts: a work folder that goes when the script
# ends, the reference server on free loopback ports with a database of its
# own in it, and checks on the output of the host under test ($work/out).
#
#   start_reference_server TOOLS [PG_CLUSTER_SCRIPT]
#                                  sets db, account_port, version_port, server_pid;
#                                  with the cluster script the database is a
#                                  PostgreSQL one in a throw-away cluster; the
#                                  log ($work/server.log) at $server_log_level
#   sql STATEMENT                  runs STATEMENT on $db
#   stop_reference_server
#   admin ARGS...                  the server's operator commands on $db
#   fail MESSAGE                   MESSAGE, the last output and the server log; exit 1
#   and the checks of output.sh (winpath, expect, expect_not, field, until_out)

work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-e2e.XXXXXX")
server_pid=""
server_tools=""
pg_cluster=""

stop_reference_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}

cleanup() {
  stop_reference_server
  if [ -n "$pg_cluster" ]; then bash "$pg_cluster" stop "$work/pg" || true; fi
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

bg_pid=""
source "$(dirname "${BASH_SOURCE[0]}")/output.sh"

start_reference_server() {
  server_tools=$1
  pg_cluster=${2:-}
  if [ -n "$pg_cluster" ]; then
    bash "$pg_cluster" start "$work/pg" || fail "no PostgreSQL cluster"
    db=$(cat "$work/pg/conninfo")
  else
    db="$work/server.db"
  fi
  "$server_tools/vomsa-server" --db "$db" --account-port 0 --version-port 0 --port-file "$work/ports" \
    --pwhash-ops 1 --pwhash-mem-kib 8192 --db-sync normal --qr-poll-seconds 1 --pay-poll-seconds 1 \
    --log-level "${server_log_level:-warn}" ${server_extra_args:-} 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/ports" ] && break
    sleep 0.1
  done
  [ -s "$work/ports" ] || fail "server did not start"
  read -r account_port version_port <"$work/ports"
}

admin() { "$server_tools/vomsa-server" --db "$db" admin "$@"; }

sql() {
  if [ -n "$pg_cluster" ]; then psql -q "$db" -c "$1"; else sqlite3 "$db" "$1"; fi
}
