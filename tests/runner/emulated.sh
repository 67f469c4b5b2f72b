#!/usr/bin/env bash
# Runs a test command with i686 programs taken the emulated way (qemu-i386
# in a private namespace), so that a machine which runs 32-bit code natively
# tries the other way too in every run. Where emulation cannot work here the
# test is skipped (77) with the reason: the product itself is still run, the
# native way.
#
#   emulated.sh WINE_RUN PREFIX COMMAND [ARGS...]
set -uo pipefail
winerun=$1 prefix=$2
shift 2
if ! mode=$(VOMSA_I686=emulated "$winerun" --prefix="$prefix" --i686-mode); then
  echo "skipped: the emulated way is not available here: ${mode#i686 build: cannot run here: }"
  exit 77
fi
echo "$mode"
export VOMSA_I686=emulated
exec "$@"
