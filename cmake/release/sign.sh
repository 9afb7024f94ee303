#!/usr/bin/env bash
# Signs a release that cmake/release/dist.cmake gathered, with keys named in the environment, and
# writes its checksums again: the .rpm files in RPM's own way, circle.exe in the .zip with
# Authenticode, and SHA256SUMS with a detached, armoured OpenPGP signature, SHA256SUMS.asc.
#   CIRCLE_GPG_KEY                     the OpenPGP key that signs SHA256SUMS and the .rpm files, by
#                                      its fingerprint in gpg's keyring (GNUPGHOME, if set)
#   CIRCLE_AUTHENTICODE_CERT           the code-signing certificate for circle.exe, with its chain,
#                                      in PEM
#   CIRCLE_AUTHENTICODE_KEY            its private key, in PEM
#   CIRCLE_AUTHENTICODE_PASSWORD_FILE  optional: a file that holds that key's passphrase
#   CIRCLE_AUTHENTICODE_TIMESTAMP      optional: an RFC 3161 time-stamp server's URL, so that the
#                                      signature outlives the certificate
# Without the three keys it says which are missing, signs nothing and fails.
#
# usage: cmake/release/sign.sh DIST
set -euo pipefail

if (($# != 1)) || [[ ! -f $1/SHA256SUMS ]]; then
    echo "usage: $0 DIST, a release that cmake/release/dist.cmake gathered" >&2
    exit 2
fi
dist=$(cd "$1" && pwd)
missing=()
for variable in CIRCLE_GPG_KEY CIRCLE_AUTHENTICODE_CERT CIRCLE_AUTHENTICODE_KEY; do
    [[ -n ${!variable:-} ]] || missing+=("$variable")
done
if ((${#missing[@]})); then
    echo "sign: no key in ${missing[*]}; nothing was signed" >&2
    exit 1
fi
for tool in gpg rpmsign osslsigncode zip unzip cmake; do
    if ! command -v "$tool" >/dev/null; then
        echo "sign: $tool is missing (Debian: gnupg rpm osslsigncode zip unzip cmake)" >&2
        exit 1
    fi
done
# The tools print in the user's language otherwise; zip entries hold local times, and
# repack-archive.cmake made them in UTC.
export LC_ALL=C TZ=UTC0
checksums=$(dirname "$0")/checksums.cmake
signed=()

for rpm in "$dist"/*.rpm; do
    [[ -e $rpm ]] || continue
    # Debian's rpm looks for gpg as gpg2.
    rpmsign --addsign --define "_gpg_name $CIRCLE_GPG_KEY" --define "__gpg $(command -v gpg)" \
        "$rpm" >/dev/null 2>&1
    signed+=("$rpm")
done

# circle.exe is signed in place in each .zip: the entry keeps its name, place and time.
authenticode=(-certs "$CIRCLE_AUTHENTICODE_CERT" -key "$CIRCLE_AUTHENTICODE_KEY" -h sha256
    -n circle)
[[ -z ${CIRCLE_AUTHENTICODE_PASSWORD_FILE:-} ]] ||
    authenticode+=(-readpass "$CIRCLE_AUTHENTICODE_PASSWORD_FILE")
[[ -z ${CIRCLE_AUTHENTICODE_TIMESTAMP:-} ]] || authenticode+=(-ts "$CIRCLE_AUTHENTICODE_TIMESTAMP")
for archive in "$dist"/*.zip; do
    [[ -e $archive ]] || continue
    work=$(mktemp -d)
    (
        cd "$work"
        unzip -q "$archive"
        while IFS= read -r -d '' exe; do
            osslsigncode sign "${authenticode[@]}" -in "$exe" -out "$exe.signed" >/dev/null
            touch -r "$exe" "$exe.signed"
            mv "$exe.signed" "$exe"
            zip -q -X -D -9 "$archive" "$exe"
        done < <(find . -name '*.exe' -printf '%P\0')
    )
    rm -rf "$work"
    signed+=("$archive")
done

files=$(IFS=';'; echo "${signed[*]}")
cmake "-DFILE=$files" "-DDIRECTORY=$dist" -P "$checksums"
rm -f "$dist/SHA256SUMS.asc"
gpg --batch --local-user "$CIRCLE_GPG_KEY" --armor --detach-sign \
    --output "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS"
echo "sign: SHA256SUMS.asc and ${#signed[@]} packages signed in $dist"
