#!/usr/bin/env bash
# Installs the Debian packages the project needs and generates the zh_CN.UTF-8
# locale. Idempotent and quiet: when everything is present it only checks.
set -euo pipefail

PACKAGES=(
  cmake ninja-build make g++ clang libclang-rt-14-dev lld llvm
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine64 wine xvfb xauth imagemagick zbar-tools libzbar-dev
  fonts-wqy-microhei locales libfreetype-dev
  googletest libqrencode-dev libssl-dev libsqlite3-dev sqlite3 libsodium-dev libasio-dev
  postgresql libpq-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# wine32 makes the /usr/bin/wine launcher pick a 32-bit loader this kernel cannot run.
if dpkg-query -W -f='${Status}' wine32 2>/dev/null | grep -q "install ok installed"; then
  echo "setup: warning: wine32 is installed; the project calls /usr/lib/wine/wine64 directly" >&2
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
