#!/usr/bin/env bash
# version.sh ROOT: prints the project's one version (version.h), which the
# SDK archive, its CMake package and the NuGet package carry.
set -euo pipefail
version=$(sed -n 's/^#define VOMSA_VERSION_TEXT "\([^"]*\)"$/\1/p' "$1/version.h")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "version.sh: no VOMSA_VERSION_TEXT in $1/version.h" >&2; exit 1; }
echo "$version"
