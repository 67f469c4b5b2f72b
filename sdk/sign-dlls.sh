#!/usr/bin/env bash
# sign-dlls.sh FILE...: Authenticode signatures (SHA-256) on each FILE, in
# place, with osslsigncode. From the environment:
#   SIGN_CERT       the code-signing certificate and its chain (PEM or DER)
#   SIGN_KEY        its private key (PEM or DER)
#   SIGN_PASS_FILE  a file holding the key's password (optional; read from
#                   the file so that it shows on no command line)
#   SIGN_TIMESTAMP  an RFC 3161 timestamp server's URL (optional; without
#                   one a signature lasts only as long as the certificate)
set -euo pipefail
: "${SIGN_CERT:?signing needs SIGN_CERT and SIGN_KEY}" "${SIGN_KEY:?signing needs SIGN_CERT and SIGN_KEY}"
command -v osslsigncode >/dev/null || { echo "sign-dlls.sh: osslsigncode not found (Debian package osslsigncode)" >&2; exit 1; }
for f in "$SIGN_CERT" "$SIGN_KEY" ${SIGN_PASS_FILE:+"$SIGN_PASS_FILE"}; do
  [ -r "$f" ] || { echo "sign-dlls.sh: cannot read $f" >&2; exit 1; }
done
args=(-certs "$SIGN_CERT" -key "$SIGN_KEY" -h sha256 -n vomsa)
if [ -n "${SIGN_PASS_FILE:-}" ]; then args+=(-readpass "$SIGN_PASS_FILE"); fi
if [ -n "${SIGN_TIMESTAMP:-}" ]; then args+=(-ts "$SIGN_TIMESTAMP"); fi
for file in "$@"; do
  osslsigncode sign "${args[@]}" -in "$file" -out "$file.signed" >/dev/null || {
    rm -f "$file.signed"
    echo "sign-dlls.sh: signing $file failed" >&2
    exit 1
  }
  mv "$file.signed" "$file"
  echo "signed $(basename "$file")"
done
