#!/usr/bin/env bash
# Installs the Debian packages the project needs, generates the zh_CN.UTF-8
# locale and prepares what the i686 build needs to run on either kind of
# kernel (see scripts/wine-run): wine32:i386 for kernels that execute 32-bit
# code, and for those that cannot, qemu-i386 from the backports suite and the
# trap-number shim, both in build/wine32. Idempotent and quiet: when
# everything is present it only checks.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
emulation=${VOMSA_WINE32_DIR:-$root/build/wine32}

PACKAGES=(
  cmake ninja-build make g++ clang clang-format libclang-rt-14-dev lld llvm
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine64 wine wine32:i386 xvfb xauth imagemagick zbar-tools libzbar-dev
  fonts-wqy-microhei locales libfreetype-dev
  googletest libqrencode-dev libssl-dev libsqlite3-dev sqlite3 libsodium-dev libasio-dev
  postgresql libpq-dev
  # the web front parses HTTP/1.1 with http-parser and serves its own sockets and TLS (Asio, OpenSSL)
  libhttp-parser-dev libkainjow-mustache-dev
  prometheus-cpp-dev python3-prometheus-client
  chromium chromium-driver python3-selenium nginx
  tinyproxy dante-server openssl python3
  faketime  # wall-clock jumps under a running server (tests: clock faults)
  # make sdk: the archive (zip), Authenticode signing (osslsigncode); its
  # tests unpack it (unzip), install the NuGet package (nuget) and evaluate
  # its .targets with mono's msbuild (mono-xbuild)
  zip unzip osslsigncode nuget mono-xbuild
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The apt sources files that are in use (one-line and deb822 style).
apt_sources() {
  find /etc/apt -maxdepth 2 \( -name sources.list -o -path '*/sources.list.d/*.list' \
    -o -path '*/sources.list.d/*.sources' \) -type f 2>/dev/null
}

# The mirror the machine takes bookworm from, for the backports suite.
debian_mirror() {
  local uri
  uri=$(apt_sources | xargs -r awk '
    function stanza_end() { if (hit && uris != "") print uris; uris = ""; hit = 0 }
    FNR == 1 { stanza_end() }
    /^deb[[:space:]]/ {
      for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) { if ($(i + 1) == "bookworm") print $i; break }
    }
    /^URIs:/ { uris = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") hit = 1 }
    /^[[:space:]]*$/ { stanza_end() }
    END { stanza_end() }' 2>/dev/null | head -1)
  echo "${uri:-http://deb.debian.org/debian}"
}

apt_update_needed=0

# wine32:i386 needs the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture (for wine32:i386)"
  $SUDO dpkg --add-architecture i386
  apt_update_needed=1
fi

# qemu-i386 from bookworm's own qemu (7.2) cannot run Wine; the backports
# suite has a working one. Backports are never picked unless asked for.
if ! apt_sources | xargs -r grep -q -E '(^deb .*|^Suites:.*)[[:space:]]bookworm-backports' 2>/dev/null; then
  echo "setup: adding the bookworm-backports suite (qemu-i386 for kernels without 32-bit support)"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$(debian_mirror)" | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  apt_update_needed=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ "$apt_update_needed" = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  echo "setup: generating zh_CN.UTF-8"
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  else
    $SUDO localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
  fi
fi

# The emulated way: the static qemu-i386 of qemu-user from the backports
# suite, extracted rather than installed (installing it would register it
# with the machine's binfmt_misc), and the trap-number shim.
mkdir -p "$emulation"
qemu_ok() { "$emulation/qemu-i386" --version 2>/dev/null | grep -q -E 'version ([89]|[1-9][0-9])\.'; }
if ! qemu_ok; then
  echo "setup: extracting qemu-i386 from qemu-user (bookworm-backports) into $emulation"
  work=$(mktemp -d)
  chmod 777 "$work" # apt fetches as its own user (_apt)
  (cd "$work" && apt-get download -qq qemu-user/bookworm-backports && dpkg-deb -x qemu-user_*.deb x)
  install -m 755 "$work/x/usr/bin/qemu-i386" "$emulation/qemu-i386"
  rm -rf "$work"
  qemu_ok || { echo "setup: the extracted qemu-i386 does not run" >&2; exit 1; }
fi
# LD_PRELOAD names the shim by $LIB: the i386 one does the work, the x86_64
# twin is empty so that 64-bit Wine processes that inherit the variable load
# it quietly.
shim_src=$root/scripts/wine32/TrapNumberShim.c
shim32=$emulation/shim/lib/i386-linux-gnu/vomsa-trapfix.so
shim64=$emulation/shim/lib/x86_64-linux-gnu/vomsa-trapfix.so
if [ ! -f "$shim32" ] || [ "$shim_src" -nt "$shim32" ] || [ ! -f "$shim64" ]; then
  mkdir -p "$(dirname "$shim32")" "$(dirname "$shim64")"
  gcc -m32 -O2 -fPIC -shared -nostdlib -ffreestanding -fno-stack-protector -o "$shim32" \
    "$shim_src" /lib/i386-linux-gnu/libc.so.6
  gcc -O2 -fPIC -shared -nostdlib -o "$shim64" -x c /dev/null
fi
