# Checks on vomsactl's output ($work/out, one JSON object per line), sourced by
# the end-to-end scripts. They define fail(), $work and, for a host run in
# the background, $bg_pid.

winpath() { local p=${1//\//\\}; echo "Z:$p"; }
expect() { grep -qF -- "$1" "$work/out" || fail "expected $1"; }
expect_not() { ! grep -qF -- "$1" "$work/out" || fail "did not expect $1"; }
# The last value of a numeric field of the last line with that event.
field() { grep "\"event\":\"$1\"" "$work/out" | tail -1 | sed -n "s/.*\"$2\":\\(-\\?[0-9]*\\).*/\\1/p"; }
until_out() {  # waits until the background output contains $1
  for _ in $(seq 1 300); do
    grep -qF -- "$1" "$work/out" 2>/dev/null && return 0
    kill -0 "$bg_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "never saw $1"
}
