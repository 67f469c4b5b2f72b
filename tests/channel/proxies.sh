# Sourced by the proxy tests: real proxies from Debian on free loopback ports,
# with configuration, logs and pid files in a folder of the caller's ($work).
# They run in a mount namespace of their own in which /etc/hosts also names
# $proxy_only_name (127.0.0.1), and /etc/passwd and /etc/shadow also hold
# the SOCKS user: a server entry with that name is reachable only through a
# proxy, and nothing on the machine changes.
#
#   start_tinyproxy NAME [CONFIG LINES...]   sets tinyproxy_port; log $work/NAME.log
#   start_dante NAME none|username           sets dante_port; log $work/NAME.log
#   stop_proxies
#   free_port                                prints a port free on 127.0.0.1 now
#   proxy_connections NAME                   connections the proxy's log shows

proxy_only_name=accounts.behind-proxy.test
proxy_user=vproxy
proxy_password=pr0xyPw9
proxy_pids=()

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The namespace's files, made once per work folder.
proxy_files() {
  [ -f "$work/ns/hosts" ] && return 0
  mkdir -p "$work/ns"
  { cat /etc/hosts; echo "127.0.0.1 $proxy_only_name"; } >"$work/ns/hosts"
  { cat /etc/passwd; echo "$proxy_user:x:64999:64999::/nonexistent:/usr/sbin/nologin"; } >"$work/ns/passwd"
  { cat /etc/shadow; echo "$proxy_user:$(openssl passwd -6 "$proxy_password"):19000:0:99999:7:::"; } >"$work/ns/shadow"
  chmod 600 "$work/ns/shadow"
}

# Runs a proxy in the private namespace; the proxy keeps the shell's pid (exec).
in_proxy_namespace() {
  proxy_files
  unshare -m sh -c 'mount --bind "$1/hosts" /etc/hosts && mount --bind "$1/passwd" /etc/passwd &&
    mount --bind "$1/shadow" /etc/shadow && shift && exec "$@"' sh "$work/ns" "$@" </dev/null >/dev/null 2>&1 &
  proxy_pids+=($!)
}

wait_listening() {
  local port=$1
  for _ in $(seq 1 100); do
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),1).close()' "$port" \
      2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAIL: no proxy on port $port" >&2
  return 1
}

start_tinyproxy() {
  local name=$1
  shift
  tinyproxy_port=$(free_port)
  {
    echo "Port $tinyproxy_port"
    echo "Listen 127.0.0.1"
    echo "Timeout 30"
    echo "LogFile \"$work/$name.log\""
    echo "LogLevel Connect"
    echo "MaxClients 20"
    echo "Allow 127.0.0.1"
    echo "User root"
    echo "Group root"
    printf '%s\n' "$@"
  } >"$work/$name.conf"
  in_proxy_namespace tinyproxy -d -c "$work/$name.conf"
  wait_listening "$tinyproxy_port"
}

start_dante() {
  local name=$1 method=$2
  dante_port=$(free_port)
  cat >"$work/$name.conf" <<EOF
logoutput: $work/$name.log
internal: 127.0.0.1 port = $dante_port
external: 127.0.0.1
socksmethod: $method
user.privileged: root
user.unprivileged: nobody
client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect
  log: connect disconnect error
}
EOF
  in_proxy_namespace danted -f "$work/$name.conf" -p "$work/$name.pid" -N 1
  wait_listening "$dante_port"
}

stop_proxies() {
  local pid
  for pid in "${proxy_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  proxy_pids=()
}

# Tunnels the proxy opened, from its own log.
proxy_connections() {
  local log="$work/$1.log"
  [ -f "$log" ] || { echo 0; return; }
  if grep -q 'Dante' "$log"; then
    grep -c 'pass(1): tcp/connect \[' "$log" || true
  else
    grep -c 'Established connection to host' "$log" || true
  fi
}
