#!/usr/bin/env bash
# Runs crash_probe through the Wine runner once per fault and checks the
# exit status and what the run printed.
#
#   check_faults.sh WINE_RUN PREFIX CRASH_PROBE_EXE
set -uo pipefail
winerun=$1 prefix=$2 probe=$3
failures=0
# A way asked for by name must be the way the crashes were met.
way=""
case "${VOMSA_I686:-}" in native | emulated) way="(i686, $VOMSA_I686) " ;; esac
# mode | exit status | a line the run must print
while IFS='|' read -r mode status expected; do
  rc=0
  out=$("$winerun" --prefix="$prefix" "$probe" "$mode" 2>&1) || rc=$?
  [ "$status" = 0 ] || expected="$way$expected"
  if [ "$rc" = "$status" ] && grep -qF -- "$expected" <<<"$out"; then
    echo "ok: $mode: $expected"
  else
    echo "FAIL: $mode: exit status $rc, expected $status and '$expected'; the run printed:"
    echo "$out"
    failures=$((failures + 1))
  fi
done <<'CASES'
caught|0|IsBadReadPtr 1, first chance 0xC0000005
access|5|crashed with exception 0xC0000005 (access violation); exit status 5
divide|148|crashed with exception 0xC0000094 (integer division by zero); exit status 148
CASES
exit $((failures > 0))
