#!/usr/bin/env bash
# make demo: the demo host under Wine against the reference server
# (build/native) with a database of its own. It runs the product, the i686
# build (build/win32); VOMSA_DEMO_ARCH=x86_64 (make demo DEMO_ARCH=x86_64)
# runs the x86_64 build (build/win64) instead.
#
# With a DISPLAY the demo host opens on it and the server runs until the
# host is closed. Without one, the demo host takes a scripted tour under
# Xvfb: it registers, signs in, becomes a member, signs in by QR code,
# renews, signs out and checks for an update, printing each step and saving
# a screenshot of every dialog; a "phone" beside it confirms the QR sign-in
# and pays the renewals from the codes on those screenshots.
#
# Everything lives under build/demo (or $VOMSA_DEMO_DATA): server.db and
# server.log, the run's certificate, sandbox secret and console password in
# tls/, the application folder app/, the Wine prefix, and one folder per tour
# with its screenshots.
#
# The server's operators' console is on too, on a free loopback port, with
# one operator "admin" (role admin) whose password is made for each run; the
# demo prints the console's address and the file that holds the password.
#
# VOMSA_DEMO_LANG picks the package: zh (the Chinese one, default) or en
# (the English one, run in the C locale). VOMSA_DEMO_DPI sets the display's
# DPI (96 by default; 144 and 192 show the skin at 150 % and 200 %), in a
# Wine prefix of its own. VOMSA_DEMO_LOCALE overrides the locale.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
native=$root/build/native/bin
arch=${VOMSA_DEMO_ARCH:-i686}
case "$arch" in
  i686) tree=win32 ;;
  x86_64) tree=win64 ;;
  *)
    echo "demo: VOMSA_DEMO_ARCH=$arch is neither i686 nor x86_64" >&2
    exit 2
    ;;
esac
win=$root/build/$tree/bin
data=${VOMSA_DEMO_DATA:-$root/build/demo}
app=$data/app
prefix=$data/wineprefix
winerun=$root/scripts/wine-run
app_id=1001
lang=${VOMSA_DEMO_LANG:-zh}
dpi=${VOMSA_DEMO_DPI:-96}
case "$lang" in
  # The Chinese texts render with the CJK fonts in a Chinese locale (code
  # page 936); the English package runs where a Western user's would.
  zh) src=$root/package/src art=$root/build/native/package/art default_locale=zh_CN.UTF-8 ;;
  en) src=$root/package/src-en art=$root/build/native/package/art-en default_locale=C ;;
  *) echo "demo: unknown language '$lang' (zh or en)" >&2; exit 2 ;;
esac
case "$dpi" in
  '' | *[!0-9]*) echo "demo: VOMSA_DEMO_DPI must be a number such as 96, 144 or 192" >&2; exit 2 ;;
esac
locale=${VOMSA_DEMO_LOCALE:-$default_locale}
if [ "$dpi" != 96 ]; then prefix=$data/wineprefix-dpi$dpi; fi

for f in "$native/vomsa-server" "$native/respack" "$win/vomsademo.exe" "$win/vomsa.dll" "$win/kolvex.dll"; do
  [ -e "$f" ] || { echo "demo: $f is missing (make $tree builds it)" >&2; exit 1; }
done
mkdir -p "$data" "$app"
if [ "$arch" = i686 ]; then
  if ! mode=$("$winerun" --prefix="$prefix" --i686-mode); then
    echo "demo: $mode" >&2
    echo "demo: make demo DEMO_ARCH=x86_64 shows the x86_64 build instead" >&2
    exit 1
  fi
  echo "demo: $mode"
else
  echo "demo: the x86_64 build"
fi

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
    echo "demo: server stopped"
  fi
}
cleanup() {
  stop_server
  "$winerun" --prefix="$prefix" --stop >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The reference server on free loopback ports, with its web front, which
# serves HTTPS with a certificate made here for this run: the payment code
# the client shows is https://HOST/PATH?tnox=ORDER, and HOST names the web
# front. --demo confirms QR sign-ins and pays open orders by itself after a
# few seconds. Here a "phone" (headless Chromium) does both on the web front
# instead: it reads each code off the tour's screenshot, confirms the QR
# sign-in on its page and pays the renewal in the sandbox checkout. With
# VOMSA_DEMO_PHONE=0, or with a DISPLAY (no screenshots to read), the server
# confirms and pays by itself, as --demo does without a browser.
phone=${VOMSA_DEMO_PHONE:-1}
if [ -n "${DISPLAY:-}" ]; then phone=0; fi
by_itself=on
if [ "$phone" = 1 ]; then by_itself=off; fi

# The certificate, its key and the sandbox's secret are this run's own,
# readable by this user only. The secret goes in a configuration file, not
# on the command line, where any local user could read it.
tls=$data/tls
rm -rf "$tls"
(
  umask 077
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls/key.pem" -out "$tls/cert.pem" -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 &&
    printf 'pay-sandbox-secret = %s\n' "$(openssl rand -hex 32)" >"$tls/server.conf" &&
    printf '%s\n' "$(openssl rand -base64 24)" >"$tls/console-password"
) || { echo "demo: openssl could not make the run's certificate and secrets" >&2; exit 1; }
# The phone accepts this certificate's key and no other unknown one.
spki=$(openssl x509 -in "$tls/cert.pem" -noout -pubkey | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64)

# The console's operator, with this run's password (read from the file, so
# that it is on no command line). The database outlives runs: an operator of
# an earlier run goes first.
console_operator=admin
"$native/vomsa-server" --db "$data/server.db" admin remove-operator "$console_operator" >/dev/null 2>&1 || true
"$native/vomsa-server" --db "$data/server.db" admin add-operator "$console_operator" --role admin \
  <"$tls/console-password" >/dev/null ||
  { echo "demo: could not add the console's operator" >&2; exit 1; }

# The pay host carries the web front's port, so that port is picked first;
# another program may take it meanwhile, hence a few tries.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
for _ in 1 2 3 4 5; do
  web_port=$(free_port)
  rm -f "$data/ports"
  "$native/vomsa-server" --config "$tls/server.conf" --db "$data/server.db" --account-port 0 --version-port 0 \
    --web-port "$web_port" --web-tls-cert "$tls/cert.pem" --web-tls-key "$tls/key.pem" \
    --pay-host "127.0.0.1:$web_port" --pay-path pay --console-port 0 --port-file "$data/ports" \
    --demo --demo-confirm="$by_itself" --demo-pay="$by_itself" --demo-delay-seconds 3 --db-sync normal \
    --log-level info 2>>"$data/server.log" &
  server_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$data/ports" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$data/ports" ] && break
  stop_server
done
[ -s "$data/ports" ] || { echo "demo: the server did not start (see $data/server.log)" >&2; exit 1; }
# ACCOUNT VERSION WEB CONSOLE, and whatever a later server adds after them.
read -r account_port version_port web_port console_port _ <"$data/ports"
echo "demo: server on 127.0.0.1:$account_port (accounts) and :$version_port (versions), data in $data"
echo "demo: the QR codes lead to the web front at https://127.0.0.1:$web_port/qrlogin"
echo "demo: the payment codes lead to its pay page at https://127.0.0.1:$web_port/pay (sandbox payments)"
echo "demo: the operators' console is at https://127.0.0.1:$console_port/ (operator $console_operator," \
  "password in $tls/console-password)"

# The application: the demo host with the library and a package whose
# server lists name those ports (the default package's source with its two
# server lists changed; the skin comes from the build).
rm -rf "$data/package-src"
cp -r "$src" "$data/package-src"
sed -i -e "/^\[1\]/,/^\[/ s/^0 = .*/0 = $account_port/" -e "/^\[2\]/,/^\[/ s/^0 = .*/0 = $version_port/" \
  "$data/package-src/multitexts.txt"
"$native/respack" build "$data/package-src" "$app/respack.dat" -I "$art" >/dev/null
cp "$win/vomsademo.exe" "$win/vomsa.dll" "$win/kolvex.dll" "$app/"
cp "$root/package/pub.ini" "$app/pub.ini"

# The application is version 1.0; the server offers 1.1 as an optional update.
"$native/vomsa-server" --db "$data/server.db" admin set-version "$app_id" 1.0 1.1 >/dev/null

winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# The display's DPI is a setting of the Wine prefix, read when a program
# starts.
"$winerun" --prefix="$prefix" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
  >/dev/null 2>&1 || { echo "demo: cannot set the display's DPI" >&2; exit 1; }
echo "demo: package $lang, $dpi DPI, locale $locale"

if [ -n "${DISPLAY:-}" ]; then
  echo "demo: starting the demo host on $DISPLAY (close its window to end the demo)"
  LC_ALL=$locale "$winerun" --prefix="$prefix" "$app/vomsademo.exe" --lang "$lang"
  exit 0
fi

tour=$data/tour-$lang-${dpi}dpi-$(date +%Y%m%d-%H%M%S)
mkdir -p "$tour"
echo "demo: no DISPLAY, taking the scripted tour under Xvfb; screenshots in $tour"
rc=0
phone_pid=""
if [ "$phone" = 1 ]; then
  # The tour pays the monthly plan, signs in by QR code as a new user, and
  # renews again from the host's renew button.
  "$root/scripts/demo-phone.py" --timeout 600 --screenshots "$tour" --trust-spki "$spki" "$data" \
    "pay=$tour/*renewal-monthly.bmp" "confirm=$tour/*user-qr.bmp" "pay=$tour/*renewal-direct.bmp" &
  phone_pid=$!
else
  echo "demo: no phone; the server confirms the QR sign-in and pays the renewals itself"
fi
LC_ALL=$locale "$winerun" --prefix="$prefix" "$app/vomsademo.exe" \
  --tour "$(winpath "$tour")" --cfg "$(winpath "$tour/vomsademo.cfg")" --lang "$lang" || rc=$?
if [ -n "$phone_pid" ]; then
  # The phone is done once the tour got past the last payment; a tour that
  # failed before leaves it waiting.
  if [ "$rc" -ne 0 ]; then kill "$phone_pid" 2>/dev/null || true; fi
  wait "$phone_pid" 2>/dev/null || { [ "$rc" -ne 0 ] || rc=1; echo "demo: the phone did not confirm or pay" >&2; }
fi

# PNG copies of the screenshots, and what the QR code on screen says.
for shot in "$tour"/*.bmp; do
  [ -e "$shot" ] || continue
  convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
done
if ls "$tour"/*user-qr.png >/dev/null 2>&1; then
  decoded=$(zbarimg --quiet --raw "$tour"/*user-qr.png 2>/dev/null || true)
  echo "demo: the QR sign-in code on screen reads: ${decoded:-(nothing decoded)}"
fi
for shot in "$tour"/*renewal-monthly.png; do
  [ -e "$shot" ] || continue
  decoded=$(zbarimg --quiet --raw "$shot" 2>/dev/null || true)
  echo "demo: the monthly payment code on screen reads: ${decoded:-(nothing decoded)}"
done
# What paid the renewals, as the server logged it.
grep -h '"event":"\(payment_notice\|demo_pay\)"' "$data/server.log" 2>/dev/null | tail -n 2 |
  sed 's/^/demo: server: /' || true
echo "demo: screenshots:"
ls -1 "$tour"/*.png 2>/dev/null | sed 's/^/  /'
if [ "$rc" -ne 0 ]; then
  echo "demo: the tour failed (exit code $rc); the server log is $data/server.log" >&2
fi
exit "$rc"
