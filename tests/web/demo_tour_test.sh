#!/usr/bin/env bash
# End to end under Wine: make demo's scripted tour (the product's user and
# renewal dialogs in the demo host) against a server that neither confirms QR
# sign-ins nor pays orders itself. The phone beside the tour reads each code
# off the tour's screenshots with zbar and opens it in headless Chromium: it
# pays the monthly renewal in the sandbox checkout, confirms the QR sign-in
# on the web front, and pays the renewal of the user it signed in. Each
# dialog then closes and the tour goes on, with the plan's days of
# membership.
#
#   demo_tour_test.sh ROOT ARCH DATA_DIR
set -uo pipefail
root=$1 arch=$2 data=$3
rm -rf "$data"
mkdir -p "$data"
out=$data/tour.out
# No DISPLAY: the tour runs under Xvfb and takes screenshots for the phone.
env -u DISPLAY VOMSA_DEMO_ARCH="$arch" VOMSA_DEMO_DATA="$data" VOMSA_DEMO_LANG=en "$root/scripts/demo.sh" \
  2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
log=$data/server.log
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$rc" -eq 0 ] || fail "the tour failed ($rc)"

# The QR sign-in, confirmed by the phone.
grep -q '^phone: read the QR sign-in code on .*user-qr.bmp: https://127.0.0.1:[0-9]*/qrlogin?tag=' "$out" ||
  fail "the phone did not read the sign-in code off the screen"
grep -q '^phone: chose to continue without an account; the page says: Signed in on your computer' "$out" ||
  fail "the phone did not confirm on the page"
grep -q 'signed in by QR code: state [1-9]' "$out" || fail "the tour was not signed in by the QR code"
grep -q '"event":"demo_confirm"' "$log" && fail "the server confirmed by itself"
grep -q '"event":"web_login".*"result":"confirmed"' "$log" || fail "no confirmation on the web front"

# The two renewals, paid by the phone in the sandbox from the codes on screen.
grep -q '"event":"demo_pay"' "$log" && fail "the server paid by itself"
for shot in renewal-monthly renewal-direct; do
  grep -q "^phone: read the payment code on [0-9]*-$shot.bmp: https://127.0.0.1:[0-9]*/pay?tnox=" "$out" ||
    fail "the phone did not read the payment code off $shot"
done
[ "$(grep -c '^phone: paid in the sandbox; the page says: Payment received (HTTP 200)' "$out")" -eq 2 ] ||
  fail "the phone did not pay both renewals"
[ "$(grep -c '"event":"payment_notice".*"provider":"sandbox".*"outcome":"paid"' "$log")" -eq 2 ] ||
  fail "the server did not take two sandbox payments"
# Each renewal closed its dialog, and the membership is the plan's: a month
# (28 to 31 days) for the monthly plan, a year (365 or 366) for the yearly.
mapfile -t plans < <(sed -n 's/^phone: opened the pay page: .*; plan \([A-Za-z]*\), .*/\1/p' "$out")
mapfile -t days < <(sed -n 's/^\[tour\] member: .* membership \([0-9.]*\) days.*/\1/p' "$out")
[ "${#plans[@]}" -eq 2 ] && [ "${#days[@]}" -eq 2 ] || fail "expected two payments and two memberships"
[ "${plans[0]}" = Monthly ] || fail "the tour's first renewal is monthly, the phone paid ${plans[0]}"
for i in 0 1; do
  case "${plans[$i]}" in
    Monthly) lo=27.9 hi=31.0 ;;
    Yearly) lo=364.9 hi=366.0 ;;
    *) fail "unknown plan ${plans[$i]}" ;;
  esac
  awk -v d="${days[$i]}" -v lo="$lo" -v hi="$hi" 'BEGIN { exit !(d >= lo && d <= hi) }' ||
    fail "after paying ${plans[$i]} the membership is ${days[$i]} days"
done

# The operators' console: on while the demo ran, on the port it printed, with
# the password of this run in a file only this user reads, and in no log.
line=$(grep "^demo: the operators' console is at " "$out") || fail "the demo did not print the console's address"
console_port=$(sed -n 's|.*at https://127.0.0.1:\([0-9]*\)/ .*|\1|p' <<<"$line")
password_file=$(sed -n 's|.*password in \(/[^)]*\)).*|\1|p' <<<"$line")
[ -n "$console_port" ] && [ -n "$password_file" ] || fail "cannot read the console's line: $line"
grep -q "\"event\":\"listening\".*\"console_port\":$console_port," "$log" || fail "no console listened on $console_port"
[ "$(stat -c %a "$password_file")" = 600 ] || fail "the console's password file is not 0600"
password=$(cat "$password_file")
[ "${#password}" -ge 16 ] || fail "the console's password is too short"
grep -qF -- "$password" "$out" "$log" && fail "the console's password is in the output or the log"
# The operator signs in with it: the demo's database served again, console only.
python3 "$(dirname "$0")/demo_console_signin.py" "$root/build/native/bin/vomsa-server" "$data/server.db" admin "$password_file" ||
  fail "the console's operator cannot sign in with the password of the run"

echo "ok: the phone confirmed the QR sign-in and paid both renewals from the codes on screen; the console took its operator"
