#!/bin/sh
# The release zip made from this build (scripts/dist into a folder of its
# own), checked as a Windows user gets it (scripts/check-zip): CR LF in
# every text file, the checksums, and the build named as the DLL's version
# resource names it.
#   sh zip_check.sh SOURCE_ROOT BUILD_DIR
set -eu
root=$1
build=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/nubrik-zip-check.XXXXXX")
trap 'rm -rf "$out"' EXIT
identity=$(sed -n 's/^#define NUBRIK_BUILD_IDENTITY "\(.*\)"$/\1/p' "$build/build_identity.h")
zip=$(SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-315532800} "$root/scripts/dist" "$build" "$out" 2>/dev/null | tail -n 1)
python3 "$root/scripts/check-zip" "$zip" "$identity"
echo "zip_check: $(basename "$zip"): text files in CR LF, checksums pass, the build named"
