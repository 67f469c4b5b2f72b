#!/usr/bin/env bash
# pack-nuget.sh SDK_DIR VERSION OUT_NUPKG: the NuGet native package for
# Visual C++ projects, made from a staged SDK folder (its DLLs already
# signed when signing is asked for):
#
#   vomsa.native.nuspec  LICENSE.txt  THIRD-PARTY-NOTICES.txt  README.md
#   build/native/vomsa.native.targets
#   build/native/include/vomsa/VomsaC.h, VomsaCpp.h   (the C interface)
#   build/native/lib/{Win32,x64}/vomsa.lib
#   build/native/bin/{Win32,x64}/vomsa.dll kolvex.dll respack.dat respack-en.dat pub.ini
#   [Content_Types].xml  _rels/.rels  package/services/metadata/core-properties/vomsa.native.psmdcp
#
# Debian's nuget (2.8) cannot pack this: its schema has no <license> and no
# <readme>. The package is zipped here by the layout NuGet documents (an OPC
# container), without folder entries, which that nuget does not read.
set -euo pipefail
sdk=$1 version=$2 out=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
id=vomsa.native

stage=$(mktemp -d "${TMPDIR:-/tmp}/vomsa-nuget.XXXXXX")
trap 'rm -rf "$stage"' EXIT
native=$stage/build/native
mkdir -p "$native/include/vomsa" "$stage/_rels" "$stage/package/services/metadata/core-properties"
sed "s/@VOMSA_VERSION@/$version/g" "$here/$id.manifest.in" >"$stage/$id.nuspec"
cp "$here/LICENSE.txt" "$here/THIRD-PARTY-NOTICES.txt" "$stage/"
cp "$here/nuget-readme.md" "$stage/README.md"
cp "$here/$id.targets" "$native/"
cp "$sdk/include/vomsa/VomsaC.h" "$sdk/include/vomsa/VomsaCpp.h" "$native/include/vomsa/"
for pair in x86:Win32 x64:x64; do
  arch=${pair%%:*} platform=${pair#*:}
  mkdir -p "$native/lib/$platform" "$native/bin/$platform"
  cp "$sdk/$arch/lib/vomsa.lib" "$native/lib/$platform/"
  cp "$sdk/$arch/bin/"{vomsa.dll,kolvex.dll,respack.dat,respack-en.dat,pub.ini} "$native/bin/$platform/"
done

# The parts of the OPC container: a content type for every extension, the
# relation to the manifest and to the core properties.
{
  printf '<?xml version="1.0" encoding="utf-8"?>\n'
  printf '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
  printf '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />'
  printf '<Default Extension="psmdcp" ContentType="application/vnd.openxmlformats-package.core-properties+xml" />'
  (cd "$stage" && find . -type f -name '*.*' | sed 's/.*\.//' | sort -u | grep -vx -e rels -e psmdcp) |
    while read -r ext; do printf '<Default Extension="%s" ContentType="application/octet" />' "$ext"; done
  printf '</Types>\n'
} >"$stage/[Content_Types].xml"
cat >"$stage/_rels/.rels" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/$id.nuspec" Id="R1" /><Relationship Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="/package/services/metadata/core-properties/$id.psmdcp" Id="R2" /></Relationships>
XML
cat >"$stage/package/services/metadata/core-properties/$id.psmdcp" <<XML
<?xml version="1.0" encoding="utf-8"?>
<coreProperties xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"><dc:creator>vomsa developers</dc:creator><dc:identifier>$id</dc:identifier><version>$version</version><keywords>native vomsa account membership</keywords><lastModifiedBy>sdk/pack-nuget.sh</lastModifiedBy></coreProperties>
XML

rm -f "$out"
# -D: no folder entries; -nw: the brackets of [Content_Types].xml are no pattern.
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | zip -q -X -D -nw "$out" -@)
echo "packed $(basename "$out")"
