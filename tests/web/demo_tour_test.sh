#!/usr/bin/env bash
# End to end under Wine: make demo's scripted tour (the product's user dialog
# in the demo host) against a server that does not confirm QR sign-ins
# itself. The phone beside the tour reads the code off the tour's screenshot
# with zbar, opens it in headless Chromium and confirms on the web front; the
# dialog then closes signed in and the tour goes on.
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
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$rc" -eq 0 ] || fail "the tour failed ($rc)"
grep -q '^phone: read the code on .*user-qr.bmp: http://127.0.0.1:[0-9]*/qrlogin?tag=' "$out" ||
  fail "the phone did not read the sign-in code off the screen"
grep -q '^phone: chose to continue without an account; the page says: Signed in on your computer' "$out" ||
  fail "the phone did not confirm on the page"
grep -q 'signed in by QR code: state [1-9]' "$out" || fail "the tour was not signed in by the QR code"
grep -q '"event":"demo_confirm"' "$data/server.log" && fail "the server confirmed by itself"
grep -q '"event":"web_login".*"result":"confirmed"' "$data/server.log" || fail "no confirmation on the web front"
echo "ok: the QR sign-in was confirmed by the phone on the web front"
