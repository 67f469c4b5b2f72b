#!/usr/bin/env bash
# check_dist_runs.sh WINE_RUN PREFIX DIST_DIR HOST_EXE: a host runs on the
# stripped DLLs of a dist folder (the 64-bit one, which Wine runs here).
set -u
winerun="$1" prefix="$2" dist="$3" host="$4"
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-dist-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$dist/vomsa.dll" "$dist/kolvex.dll" "$dist/respack.dat" "$host" "$work/"
out=$("$winerun" --prefix="$prefix" "$work/$(basename "$host")" --cfg "$work/none.cfg" tick 2>&1)
rc=$?
if [ "$rc" -eq 0 ] && grep -q '"event":"user"' <<<"$out"; then
  echo "ok: $(basename "$host") runs on the dist DLLs"
  exit 0
fi
echo "FAIL: $(basename "$host") on the dist DLLs (exit $rc):"
echo "$out" | tail -20
exit 1
