#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests: initdb and pg_ctl in a
# temporary folder, listening on 127.0.0.1 at a free port, trusted logins for
# the role "vomsa". Run as root, the cluster runs as the "postgres" user
# (the server refuses to run as root).
#
#   pg_cluster.sh start STATE_DIR   start one; STATE_DIR/conninfo then holds
#                                   postgresql://vomsa@127.0.0.1:PORT/postgres
#   pg_cluster.sh stop STATE_DIR    stop it and remove its folder
#   pg_cluster.sh halt STATE_DIR    stop it, keep the data (start-again resumes)
#   pg_cluster.sh start-again STATE_DIR
set -euo pipefail

action=${1:-}
state=${2:-}
[ -n "$action" ] && [ -n "$state" ] || { echo "usage: $0 start|stop|halt|start-again STATE_DIR" >&2; exit 2; }

bindir() {
  local d
  d=$(pg_config --bindir 2>/dev/null || true)
  if [ -n "$d" ] && [ -x "$d/initdb" ]; then echo "$d"; return; fi
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [ -x "$d/initdb" ]; then echo "$d"; return; fi
  done
  echo "pg_cluster: no PostgreSQL server found (scripts/setup.sh installs it)" >&2
  exit 1
}

as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

pg_launch() {  # cluster folder, port
  # fsync off: the tests stop the server, they never pull the plug on the
  # machine; commits still wait for the server's own log write.
  as_owner "$(bindir)/pg_ctl" -D "$1/data" -l "$1/log" -w -t 60 \
    -o "-p $2 -k $1/sock -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300" start >/dev/null
}

pg_start() {  # cluster folder; tries ports until one is free
  local dir=$1 port attempt
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_free "$port" || continue
    if pg_launch "$dir" "$port"; then
      echo "$port" >"$dir/port"
      return 0
    fi
  done
  echo "pg_cluster: the server did not start; its log:" >&2
  tail -20 "$dir/log" >&2 || true
  return 1
}

pg_stop() {  # cluster folder, mode
  if [ -f "$1/data/postmaster.pid" ]; then
    as_owner "$(bindir)/pg_ctl" -D "$1/data" -m "$2" -w -t 60 stop >/dev/null 2>&1 || true
  fi
}

cluster_of() { [ -f "$state/cluster" ] && cat "$state/cluster" || true; }

case "$action" in
  start)
    mkdir -p "$state"
    old=$(cluster_of)
    if [ -n "$old" ]; then  # left over from a run that did not stop it
      pg_stop "$old" immediate
      rm -rf "$old"
    fi
    rm -f "$state/conninfo" "$state/cluster"
    dir=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-pg.XXXXXX")
    echo "$dir" >"$state/cluster"
    mkdir -p "$dir/sock"
    chmod 755 "$dir"
    [ "$(id -u)" = 0 ] && chown -R postgres "$dir"
    as_owner "$(bindir)/initdb" -D "$dir/data" -U vomsa --auth=trust --no-sync -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; exit 1; }
    pg_start "$dir"
    echo "postgresql://vomsa@127.0.0.1:$(cat "$dir/port")/postgres" >"$state/conninfo"
    ;;
  halt)
    dir=$(cluster_of)
    [ -n "$dir" ] && pg_stop "$dir" fast
    ;;
  start-again)
    dir=$(cluster_of)
    [ -n "$dir" ] || { echo "pg_cluster: no cluster in $state" >&2; exit 1; }
    pg_launch "$dir" "$(cat "$dir/port")"
    ;;
  stop)
    dir=$(cluster_of)
    if [ -n "$dir" ]; then
      pg_stop "$dir" immediate
      rm -rf "$dir"
    fi
    rm -f "$state/conninfo" "$state/cluster"
    ;;
  *)
    echo "usage: $0 start|stop|halt|start-again STATE_DIR" >&2
    exit 2
    ;;
esac
