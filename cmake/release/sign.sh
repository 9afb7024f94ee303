#!/usr/bin/env bash
# Signs a release that cmake/release/dist.cmake gathered, with keys named in the environment, and
# writes its checksums again: the .rpm files in RPM's own way, circle.exe in the .zip with
# Authenticode, and SHA256SUMS with a detached, armoured OpenPGP signature, SHA256SUMS.asc.
#   CIRCLE_GPG_KEY                     the OpenPGP key that signs SHA256SUMS and the .rpm files, by
#                                      its fingerprint in gpg's keyring (GNUPGHOME, if set)
#   CIRCLE_GPG_PASSPHRASE_FILE         optional: a file that holds that key's passphrase
#   CIRCLE_AUTHENTICODE_CERT           the code-signing certificate for circle.exe, with its chain,
#                                      in PEM
#   CIRCLE_AUTHENTICODE_KEY            its private key, in PEM
#   CIRCLE_AUTHENTICODE_PASSWORD_FILE  optional: a file that holds that key's passphrase
#   CIRCLE_AUTHENTICODE_TIMESTAMP      optional: an RFC 3161 time-stamp server's URL, so that the
#                                      signature outlives the certificate
#   CIRCLE_AUTHENTICODE_TIMEOUT        how long that server may take, in seconds (60)
# Paths, GNUPGHOME's too, may be relative to where the script is started.
#
# It is all or nothing. First it checks that the directory holds exactly the files SHA256SUMS
# lists, each a plain file name and as SHA256SUMS and its .sha256 say, that the OpenPGP key can
# sign and that the certificate is its key's; then it signs copies, in a directory of its own
# inside the release's (so that putting each in place is a rename, which cannot run out of room
# halfway), and only when every step has succeeded puts them in place, the old SHA256SUMS.asc gone
# first. On any failure, and on INT, TERM or HUP, it ends what it started, removes its copies and
# leaves the release as it was, with one line on standard error that starts "sign:" and names the
# step. It writes nothing anywhere else, and a run that was killed leaves only its directory,
# which the next run removes. Two runs on one release do not interleave: the second is refused.
#
# usage: cmake/release/sign.sh DIST
set -euo pipefail

dist=""
fail() { # fail STEP MESSAGE: the one line, then out (the EXIT trap tidies up)
    echo "sign: $1: $2${dist:+; $dist is as it was}" >&2
    exit 1
}

if (($# != 1)) || [[ ! -f $1/SHA256SUMS ]]; then
    echo "usage: $0 DIST, a release that cmake/release/dist.cmake gathered" >&2
    exit 2
fi
missing=()
for variable in CIRCLE_GPG_KEY CIRCLE_AUTHENTICODE_CERT CIRCLE_AUTHENTICODE_KEY; do
    [[ -n ${!variable:-} ]] || missing+=("$variable")
done
if ((${#missing[@]})); then
    echo "sign: no key in ${missing[*]}; nothing was signed" >&2
    exit 1
fi
for tool in gpg rpmsign rpm osslsigncode openssl zip unzip cmake setsid sha256sum flock timeout; do
    if ! command -v "$tool" >/dev/null; then
        fail tools "$tool is missing (Debian: gnupg rpm osslsigncode openssl zip unzip cmake \
util-linux coreutils); nothing was signed"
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
gpg_passphrase=""
[[ -z ${CIRCLE_GPG_PASSPHRASE_FILE:-} ]] ||
    gpg_passphrase=$(absolute "$CIRCLE_GPG_PASSPHRASE_FILE")
if [[ -n ${GNUPGHOME:-} ]]; then
    GNUPGHOME=$(absolute "$GNUPGHOME")
    export GNUPGHOME
fi
timestamp_timeout=${CIRCLE_AUTHENTICODE_TIMEOUT:-60}
[[ $timestamp_timeout =~ ^[1-9][0-9]*$ ]] ||
    fail settings "CIRCLE_AUTHENTICODE_TIMEOUT is '$timestamp_timeout', not a number of seconds"
checksums=$(cd "$(dirname "$0")" && pwd)/checksums.cmake
dist=$(cd "$1" && pwd)
# The tools print in the user's language otherwise; zip entries hold local times, and
# repack-archive.cmake made them in UTC; what is written here gets the modes a release has,
# whatever the signer's umask.
export LC_ALL=C TZ=UTC0
umask 022

# One signer at a time: the lock is the release directory's own, and only this process holds it
# (the tools it starts are not given it), so that it goes when this one does, killed or not.
exec 9<"$dist"
flock -n 9 || fail lock "another sign.sh is signing $dist"
# What a run that was killed left.
rm -rf "$dist"/.circle-sign.*
work=$(mktemp -d "$dist/.circle-sign.XXXXXX" 2>/dev/null) ||
    fail staging "cannot make a directory in $dist, to sign copies in (is it read-only?)"
child=""
# shellcheck disable=SC2317 # the EXIT trap calls it
finish() {
    if [[ -n $child ]]; then
        kill -TERM -- "-$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT
trap 'fail signal "interrupted"' INT TERM HUP

# run STEP COMMAND...: in a process group of its own, which a signal ends with this one. A
# COMMAND of the form "timeout SECONDS ..." that runs out of time says so, and what waiting_for
# names it waited for.
waiting_for=""
run() {
    local step=$1 status=0
    shift
    setsid "$@" >"$work/said" 2>&1 </dev/null 9<&- &
    child=$!
    wait "$child" || status=$?
    child=""
    if ((status == 124)) && [[ $1 == timeout ]]; then
        fail "$step" "no answer within $2 s${waiting_for:+ ($waiting_for)}"
    elif ((status != 0)); then
        fail "$step" "$(grep -v '^$' "$work/said" | tr '\n' ' ' | sed 's/ *$//')"
    fi
}
# copy FILE DEST: a copy that keeps its time and mode, or the step that ran out of room fails.
copy() {
    cp -p "$1" "$2" 2>"$work/said" ||
        fail staging "cannot copy ${1##*/} into $work: $(tr '\n' ' ' <"$work/said")"
}

# 1. The directory holds exactly what SHA256SUMS lists, each a plain file name, as it and each
# .sha256 say.
grep -q $'\r' "$dist/SHA256SUMS" && fail contents "SHA256SUMS has CR LF line ends"
declare -A listed=()
names=()
while IFS= read -r line; do
    [[ $line =~ ^([0-9a-f]{64})\ \ (.*)$ ]] || fail contents "SHA256SUMS has a line '$line'"
    sum=${BASH_REMATCH[1]}
    name=${BASH_REMATCH[2]}
    [[ $name =~ ^[A-Za-z0-9_+~][A-Za-z0-9._+~-]*$ ]] ||
        fail contents "SHA256SUMS lists '$name', which is no plain file name a release can hold"
    listed[$name]=$sum
    names+=("$name")
    [[ -f $dist/$name ]] || fail contents "$name is listed in SHA256SUMS and missing"
    [[ $(sha256sum <"$dist/$name") == "$sum  -" ]] ||
        fail contents "$name is not the file SHA256SUMS lists"
    if [[ -f $dist/$name.sha256 && $(<"$dist/$name.sha256") != "$sum  $name" ]]; then
        fail contents "$name.sha256 does not match SHA256SUMS"
    fi
done <"$dist/SHA256SUMS"
((${#names[@]})) || fail contents "SHA256SUMS lists nothing"
for path in "$dist"/* "$dist"/.[!.]*; do
    [[ -e $path && $path != "$work" ]] || continue
    name=${path##*/}
    case $name in
    SHA256SUMS | SHA256SUMS.asc) continue ;;
    esac
    [[ -n ${listed[$name]:-} || -n ${listed[${name%.sha256}]:-} ]] ||
        fail contents "$name is not listed in SHA256SUMS"
done

# 2. The keys: the OpenPGP key signs, the certificate is its key's, the passphrase files read.
gpg_options=(--batch --local-user "$CIRCLE_GPG_KEY")
if [[ -n $gpg_passphrase ]]; then
    [[ -r $gpg_passphrase ]] || fail "passphrase file" "cannot read $gpg_passphrase"
    gpg_options+=(--pinentry-mode loopback --passphrase-file "$gpg_passphrase")
fi
echo "circle" >"$work/trial"
run "OpenPGP key $CIRCLE_GPG_KEY" gpg "${gpg_options[@]}" --detach-sign \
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

# 3. Copies of what is signed, signed where they are: the .rpm files, and circle.exe in each .zip,
# whose entry keeps its name, place, time and mode.
stage=$work/stage
mkdir "$stage"
signed=()
for name in "${names[@]}"; do
    case $name in
    *.rpm | *.zip)
        copy "$dist/$name" "$stage/$name"
        signed+=("$name")
        ;;
    esac
done
# Debian's rpm looks for gpg as gpg2; the passphrase reaches gpg as for SHA256SUMS.
rpm_gpg=(--define "_gpg_name $CIRCLE_GPG_KEY" --define "__gpg $(command -v gpg)")
[[ -z $gpg_passphrase ]] || rpm_gpg+=(--define "_gpg_sign_cmd_extra_args --batch \
--pinentry-mode loopback --passphrase-file $gpg_passphrase")
for name in "${signed[@]}"; do
    [[ $name == *.rpm ]] || continue
    run "rpmsign $name" rpmsign --addsign "${rpm_gpg[@]}" "$stage/$name"
done
authenticode=(-certs "$certificate" -key "$key" -h sha256 -n circle)
[[ -z $password ]] || authenticode+=(-readpass "$password")
[[ -z ${CIRCLE_AUTHENTICODE_TIMESTAMP:-} ]] || authenticode+=(-ts "$CIRCLE_AUTHENTICODE_TIMESTAMP")
for name in "${signed[@]}"; do
    [[ $name == *.zip ]] || continue
    archive=$stage/$name
    unpacked=$work/zip
    rm -rf "$unpacked"
    mkdir "$unpacked"
    run "unzip $name" unzip -q "$archive" -d "$unpacked"
    while IFS= read -r -d '' exe; do
        waiting_for="the time-stamp server ${CIRCLE_AUTHENTICODE_TIMESTAMP:-}; \
CIRCLE_AUTHENTICODE_TIMEOUT sets how long to wait"
        run "osslsigncode $exe" timeout "$timestamp_timeout" osslsigncode sign \
            "${authenticode[@]}" -in "$unpacked/$exe" -out "$unpacked/$exe.signed"
        waiting_for=""
        chmod --reference="$unpacked/$exe" "$unpacked/$exe.signed"
        touch -r "$unpacked/$exe" "$unpacked/$exe.signed"
        mv "$unpacked/$exe.signed" "$unpacked/$exe"
        (cd "$unpacked" && zip -q -X -D -9 "$archive" "$exe") 2>"$work/said" ||
            fail "zip $name" "could not put the signed $exe back: $(tr '\n' ' ' <"$work/said")"
    done < <(cd "$unpacked" && find . -name '*.exe' -printf '%P\0')
done
rm -rf "$work/zip"
paths=()
for name in "${signed[@]}"; do
    paths+=("$stage/$name")
done
files=$(IFS=';' && echo "${paths[*]}")
run checksums cmake "-DFILE=$files" -P "$checksums"
# SHA256SUMS as it was, but for the signed files' new sums.
for name in "${names[@]}"; do
    if [[ -f $stage/$name ]]; then
        printf '%s  %s\n' "$(sha256sum <"$stage/$name" | cut -d' ' -f1)" "$name"
    else
        printf '%s  %s\n' "${listed[$name]}" "$name"
    fi
done >"$stage/SHA256SUMS" 2>"$work/said" ||
    fail checksums "cannot write $stage/SHA256SUMS: $(tr '\n' ' ' <"$work/said")"
run "OpenPGP signature" gpg "${gpg_options[@]}" --armor --detach-sign \
    --output "$stage/SHA256SUMS.asc" "$stage/SHA256SUMS"
run "checking the copies" gpg --batch --verify "$stage/SHA256SUMS.asc" "$stage/SHA256SUMS"
for name in "${signed[@]}"; do
    run "checking the copies" sh -c 'cd "$1" && sha256sum --quiet -c "$2.sha256"' sh "$stage" \
        "$name"
done

# 4. In place, each a rename within the release's own file system, which takes no room, with
# nothing to stop it halfway: first the old signature goes, then the signed files and their
# checksums take the others' modes and places, and the new signature comes last.
trap '' INT TERM HUP
rm -f "$dist/SHA256SUMS.asc"
for name in "${signed[@]}"; do
    for file in "$name" "$name.sha256"; do
        if [[ -e $dist/$file ]]; then
            chmod --reference="$dist/$file" "$stage/$file"
        fi
        mv -f "$stage/$file" "$dist/$file"
    done
done
chmod --reference="$dist/SHA256SUMS" "$stage/SHA256SUMS"
mv -f "$stage/SHA256SUMS" "$dist/SHA256SUMS"
mv -f "$stage/SHA256SUMS.asc" "$dist/SHA256SUMS.asc"
trap 'fail signal "interrupted"' INT TERM HUP
echo "sign: SHA256SUMS.asc and ${#signed[@]} packages signed in $dist"
