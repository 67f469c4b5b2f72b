#!/usr/bin/env bash
# check_signing.sh ROOT WINE_RUN WINE_PREFIX HOST_EXE DIST [WIN32_DIST WIN64_DIST]
#
# Authenticode signing with a certificate authority and a code-signing
# certificate made here with openssl (the key under a password read from a
# file): the DLLs of DIST, signed by sdk/sign-dlls.sh, pass osslsigncode's
# verification against that authority and fail it against another one or
# with one byte changed, and HOST_EXE still runs on them under Wine. Given
# both dist folders, the packer signs every DLL of the archive and of the
# NuGet package and leaves the dist folders unsigned.
set -u
root=$1 winerun=$2 prefix=$3 host=$4 dist=$5 dist32=${6:-} dist64=${7:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-sdk-signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 077

echo "== a certificate authority and a code-signing certificate"
pki=$work/pki
mkdir -p "$pki"
openssl rand -hex 16 >"$pki/pass"
ca() {  # ca NAME: a self-signed authority
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/$1.key" -out "$pki/$1.pem" -days 2 -subj "/CN=$1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
ca vomsa-test-ca && ca other-ca || { echo "FAIL: openssl could not make the authorities"; exit 1; }
openssl req -newkey rsa:2048 -keyout "$pki/signer.key" -passout "file:$pki/pass" -out "$pki/signer.csr" \
  -subj "/CN=vomsa test publisher" 2>/dev/null &&
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$pki/ext" &&
  openssl x509 -req -in "$pki/signer.csr" -CA "$pki/vomsa-test-ca.pem" -CAkey "$pki/vomsa-test-ca.key" \
    -CAcreateserial -days 1 -extfile "$pki/ext" -out "$pki/signer.pem" 2>/dev/null ||
  { echo "FAIL: openssl could not make the code-signing certificate"; exit 1; }
export SIGN_CERT=$pki/signer.pem SIGN_KEY=$pki/signer.key SIGN_PASS_FILE=$pki/pass
unset SIGN_TIMESTAMP

verify() {  # verify FILE CA_PEM: osslsigncode's verdict
  osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1
}
check_signed() {  # check_signed FILE LABEL
  if verify "$1" "$pki/vomsa-test-ca.pem"; then pass "$2 verifies"; else fail "$2 does not verify:"; tail -5 "$work/verify.log"; fi
}

echo "== the DLLs of $(basename "$(dirname "$dist")")"
mkdir -p "$work/run"
cp "$dist/vomsa.dll" "$dist/kolvex.dll" "$dist/respack.dat" "$work/run/"
if bash "$root/sdk/sign-dlls.sh" "$work/run/vomsa.dll" "$work/run/kolvex.dll" >"$work/sign.log" 2>&1; then
  pass "sign-dlls.sh signed vomsa.dll and kolvex.dll"
else
  fail "sign-dlls.sh failed:"
  cat "$work/sign.log"
fi
check_signed "$work/run/vomsa.dll" vomsa.dll
check_signed "$work/run/kolvex.dll" kolvex.dll
if verify "$work/run/vomsa.dll" "$pki/other-ca.pem"; then fail "vomsa.dll verifies against another authority"; else pass "another authority refuses vomsa.dll"; fi
if verify "$dist/vomsa.dll" "$pki/vomsa-test-ca.pem"; then fail "the unsigned vomsa.dll verifies"; else pass "the unsigned vomsa.dll does not verify"; fi
# One byte changed in the middle of the code.
cp "$work/run/vomsa.dll" "$work/changed.dll"
offset=$(($(stat -c %s "$work/changed.dll") / 3))
byte=$(od -An -tu1 -j "$offset" -N1 "$work/changed.dll" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$work/changed.dll" bs=1 seek="$offset" conv=notrunc status=none
if cmp -s "$work/run/vomsa.dll" "$work/changed.dll"; then fail "the byte was not changed"; fi
if verify "$work/changed.dll" "$pki/vomsa-test-ca.pem"; then
  fail "vomsa.dll with a changed byte verifies"
elif grep -q 'Calculated message digest.*MISMATCH' "$work/verify.log"; then
  pass "a changed byte fails verification (digest mismatch)"
else
  fail "vomsa.dll with a changed byte failed for another reason:"
  tail -5 "$work/verify.log"
fi
# The signed DLLs still load and run.
if bash "$root/tests/dist/check_dist_runs.sh" "$winerun" "$prefix" "$work/run" "$host"; then
  pass "$(basename "$host") runs on the signed DLLs"
else
  fail "$(basename "$host") does not run on the signed DLLs"
fi

if [ -n "$dist32" ] && [ -n "$dist64" ]; then
  echo "== make sdk with a certificate: every DLL of the archive and of the NuGet package"
  before=$(sha256sum "$dist32"/*.dll "$dist64"/*.dll)
  if bash "$root/sdk/pack-sdk.sh" "$root" "$dist32" "$dist64" "$work/out" >"$work/pack.log" 2>&1; then
    pass "the packer signed and packed"
  else
    fail "the packer failed:"
    tail -10 "$work/pack.log"
  fi
  version=$(bash "$root/sdk/version.sh" "$root")
  mkdir -p "$work/zip" "$work/nupkg"
  unzip -q "$work/out/vomsa-sdk-$version.zip" -d "$work/zip" && unzip -q "$work/out/vomsa.native.$version.nupkg" -d "$work/nupkg"
  for f in "$work/zip/vomsa-sdk-$version"/{x86,x64}/bin/{vomsa,kolvex}.dll "$work/nupkg"/build/native/bin/{Win32,x64}/{vomsa,kolvex}.dll; do
    check_signed "$f" "${f#"$work"/}"
  done
  [ "$(sha256sum "$dist32"/*.dll "$dist64"/*.dll)" = "$before" ] && pass "the dist folders stay unsigned" || fail "the packer changed the dist folders"
fi

if [ "$failures" -eq 0 ]; then echo "signing: all passed"; else echo "signing: $failures failed"; fi
exit $((failures > 0))
