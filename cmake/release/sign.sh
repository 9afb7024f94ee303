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
# Paths may be relative to where the script is started.
#
# It is all or nothing. First it checks that the directory holds exactly the files SHA256SUMS
# lists, each as SHA256SUMS and its .sha256 say, that the OpenPGP key can sign and that the
# certificate is its key's; then it signs copies, in a directory of its own, and only when every
# step has succeeded puts them in place, the old SHA256SUMS.asc gone first. On any failure, and on
# INT, TERM or HUP, it ends what it started, removes its copies and leaves the release as it was,
# with one line on standard error that starts "sign:" and names the step.
#
# usage: cmake/release/sign.sh DIST
set -euo pipefail

fail() { # fail STEP MESSAGE: the one line, then out (the EXIT trap tidies up)
    echo "sign: $1: $2; $dist is as it was" >&2
    exit 1
}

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
for tool in gpg rpmsign rpm osslsigncode openssl zip unzip cmake setsid sha256sum; do
    if ! command -v "$tool" >/dev/null; then
        fail tools "$tool is missing (Debian: gnupg rpm osslsigncode openssl zip unzip cmake" \
            "util-linux coreutils)"
    fi
done
absolute() { # the path, from where the script was started
    case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$PWD" "$1" ;;
    esac
}
certificate=$(absolute "$CIRCLE_AUTHENTICODE_CERT")
key=$(absolute "$CIRCLE_AUTHENTICODE_KEY")
password=""
[[ -z ${CIRCLE_AUTHENTICODE_PASSWORD_FILE:-} ]] ||
    password=$(absolute "$CIRCLE_AUTHENTICODE_PASSWORD_FILE")
checksums=$(cd "$(dirname "$0")" && pwd)/checksums.cmake
# The tools print in the user's language otherwise; zip entries hold local times, and
# repack-archive.cmake made them in UTC; what is written here gets the modes a release has,
# whatever the signer's umask.
export LC_ALL=C TZ=UTC0
umask 022

work=$(mktemp -d)
child=""
finish() {
    if [[ -n $child ]]; then
        kill -TERM -- "-$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT
trap 'fail signal "interrupted"' INT TERM HUP

run() { # run STEP COMMAND...: in a process group of its own, which a signal ends with this one
    local step=$1 status=0
    shift
    setsid "$@" >"$work/said" 2>&1 </dev/null &
    child=$!
    wait "$child" || status=$?
    child=""
    if ((status != 0)); then
        fail "$step" "$(grep -v '^$' "$work/said" | tr '\n' ' ' | sed 's/ *$//')"
    fi
}

# 1. The directory holds exactly what SHA256SUMS lists, as it and each .sha256 say.
listed=()
while read -r sum name; do
    listed+=("$name")
    [[ -f $dist/$name ]] || fail contents "$name is listed in SHA256SUMS and missing"
    [[ $(sha256sum <"$dist/$name") == "$sum  -" ]] ||
        fail contents "$name is not the file SHA256SUMS lists"
    if [[ -f $dist/$name.sha256 && $(<"$dist/$name.sha256") != "$sum  $name" ]]; then
        fail contents "$name.sha256 does not match SHA256SUMS"
    fi
done <"$dist/SHA256SUMS"
((${#listed[@]})) || fail contents "SHA256SUMS lists nothing"
for path in "$dist"/* "$dist"/.[!.]*; do
    [[ -e $path ]] || continue
    name=${path##*/}
    case $name in
    SHA256SUMS | SHA256SUMS.asc) continue ;;
    esac
    known=0
    for entry in "${listed[@]}"; do
        if [[ $name == "$entry" || $name == "$entry.sha256" ]]; then
            known=1
        fi
    done
    ((known)) || fail contents "$name is not listed in SHA256SUMS"
done

# 2. The keys: the OpenPGP key signs, the certificate is its key's, the passphrase file reads.
echo "circle" >"$work/trial"
run "OpenPGP key $CIRCLE_GPG_KEY" gpg --batch --local-user "$CIRCLE_GPG_KEY" --detach-sign \
    --output "$work/trial.sig" "$work/trial"
passin=()
if [[ -n $password ]]; then
    [[ -r $password ]] || fail "passphrase file" "cannot read $password"
    passin=(-passin "file:$password")
fi
run "certificate $certificate" openssl x509 -in "$certificate" -noout -pubkey -out "$work/cert.pub"
run "key $key" openssl pkey -in "$key" "${passin[@]}" -pubout -out "$work/key.pub"
cmp -s "$work/cert.pub" "$work/key.pub" ||
    fail certificate "$certificate is not the certificate of $key"

# 3. Copies, signed where they are: the .rpm files, and circle.exe in each .zip, whose entry keeps
# its name, place, time and mode.
stage=$work/stage
mkdir "$stage"
cp -p "$dist"/* "$stage"/
rm -f "$stage/SHA256SUMS.asc"
signed=()
for rpm in "$stage"/*.rpm; do
    [[ -e $rpm ]] || continue
    # Debian's rpm looks for gpg as gpg2.
    run "rpmsign ${rpm##*/}" rpmsign --addsign --define "_gpg_name $CIRCLE_GPG_KEY" \
        --define "__gpg $(command -v gpg)" "$rpm"
    signed+=("$rpm")
done
authenticode=(-certs "$certificate" -key "$key" -h sha256 -n circle)
[[ -z $password ]] || authenticode+=(-readpass "$password")
[[ -z ${CIRCLE_AUTHENTICODE_TIMESTAMP:-} ]] || authenticode+=(-ts "$CIRCLE_AUTHENTICODE_TIMESTAMP")
for archive in "$stage"/*.zip; do
    [[ -e $archive ]] || continue
    unpacked=$work/zip
    rm -rf "$unpacked"
    mkdir "$unpacked"
    run "unzip ${archive##*/}" unzip -q "$archive" -d "$unpacked"
    while IFS= read -r -d '' exe; do
        run "osslsigncode ${exe#"$unpacked"/}" osslsigncode sign "${authenticode[@]}" \
            -in "$unpacked/$exe" -out "$unpacked/$exe.signed"
        chmod --reference="$unpacked/$exe" "$unpacked/$exe.signed"
        touch -r "$unpacked/$exe" "$unpacked/$exe.signed"
        mv "$unpacked/$exe.signed" "$unpacked/$exe"
        (cd "$unpacked" && zip -q -X -D -9 "$archive" "$exe") ||
            fail "zip ${archive##*/}" "could not put the signed $exe back"
    done < <(cd "$unpacked" && find . -name '*.exe' -printf '%P\0')
    signed+=("$archive")
done
files=$(IFS=';'; echo "${signed[*]}")
run checksums cmake "-DFILE=$files" "-DDIRECTORY=$stage" -P "$checksums"
run "OpenPGP signature" gpg --batch --local-user "$CIRCLE_GPG_KEY" --armor --detach-sign \
    --output "$stage/SHA256SUMS.asc" "$stage/SHA256SUMS"
run "checking the copies" sh -c 'cd "$1" && gpg --batch --verify SHA256SUMS.asc SHA256SUMS &&
    sha256sum --quiet -c SHA256SUMS' sh "$stage"

# 4. In place, with nothing to stop it halfway: first the old signature goes, then the signed files
# and their checksums take the others' modes and places, and the new signature comes last.
trap '' INT TERM HUP
rm -f "$dist/SHA256SUMS.asc"
for path in "${signed[@]}"; do
    for file in "$path" "$path.sha256"; do
        name=${file##*/}
        if [[ -e $dist/$name ]]; then
            chmod --reference="$dist/$name" "$file"
        fi
        mv -f "$file" "$dist/$name"
    done
done
chmod --reference="$dist/SHA256SUMS" "$stage/SHA256SUMS"
mv -f "$stage/SHA256SUMS" "$dist/SHA256SUMS"
mv -f "$stage/SHA256SUMS.asc" "$dist/SHA256SUMS.asc"
trap 'fail signal "interrupted"' INT TERM HUP
echo "sign: SHA256SUMS.asc and ${#signed[@]} packages signed in $dist"
