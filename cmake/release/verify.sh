#!/usr/bin/env bash
# Verifies a release the way its users can, in one command: run from the unpacked source release
# (or a checkout), with the directory that holds the downloaded release as its one argument.
#
#  1. SHA256SUMS.asc against the user's own gpg keyring: nothing else is trusted without it.
#  2. Every file against SHA256SUMS, and against its .sha256.
#  3. The .rpm signatures, with the key that signed SHA256SUMS, in an rpm database of its own.
#  4. The Authenticode signature of circle.exe in the .zip, against the system's certificates, or
#     the one PEM certificate CIRCLE_AUTHENTICODE_CA names (for a self-signed one).
#  5. Every package rebuilt from the release's source release, in a temporary directory, with the
#     settings circle-VERSION.buildinfo records, and compared with the published one: byte for
#     byte; a signed .rpm by its header digest, which covers its payload's and which signing leaves
#     alone; circle.exe once its signature is removed, and the .zip's other entries byte for byte.
#     Where a rebuild differs, it names the tools this machine has in versions other than the
#     release's, which tells a different toolchain apart from a changed package.
#
# It prints one line per file and exits 0 only when every file holds. A rebuild takes a minute or
# two; it needs what the builds need (README.md and HACKING.md say what that is).
#
# usage: cmake/release/verify.sh RELEASE
set -euo pipefail

if (($# != 1)) || [[ ! -f $1/SHA256SUMS ]]; then
    echo "usage: $0 RELEASE, a directory that holds a release and its SHA256SUMS" >&2
    exit 2
fi
release=$(cd "$1" && pwd)
for tool in gpg sha256sum rpm osslsigncode unzip cmake cpack tar dpkg-query; do
    if ! command -v "$tool" >/dev/null; then
        echo "verify: $tool is missing (Debian: gnupg coreutils rpm osslsigncode unzip cmake tar" \
            "dpkg)" >&2
        exit 2
    fi
done
export LC_ALL=C TZ=UTC0
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

# 1. The list of checksums, and who signed it.
if ! gpg --batch --status-fd 3 --verify "$release/SHA256SUMS.asc" "$release/SHA256SUMS" \
    3>"$work/status" 2>"$work/gpg" || ! grep -q '^\[GNUPG:\] VALIDSIG ' "$work/status"; then
    echo "SHA256SUMS: its signature does not verify: $(tr '\n' ' ' <"$work/gpg")"
    exit 1
fi
signer=$(awk '$2 == "VALIDSIG" { print $NF; exit }' "$work/status")

# Each file's verdict, in the order SHA256SUMS lists them: "" while it holds.
names=()
declare -A problem=()
note() { # note FILE PROBLEM: the first thing found wrong with FILE
    [[ -n ${problem[$1]:-} ]] || problem[$1]=$2
}

# 2. Checksums.
while read -r sum name; do
    names+=("$name")
    problem[$name]=""
    if [[ ! -f $release/$name ]]; then
        note "$name" "missing"
    elif [[ $(sha256sum <"$release/$name") != "$sum  -" ]]; then
        note "$name" "not the file SHA256SUMS lists"
    elif [[ -f $release/$name.sha256 && $(<"$release/$name.sha256") != "$sum  $name" ]]; then
        note "$name" "its .sha256 does not match SHA256SUMS"
    fi
done <"$release/SHA256SUMS"

# 3. RPM's own signatures.
gpg --batch --armor --export "$signer" >"$work/signer.asc"
rpm --dbpath "$work/rpmdb" --import "$work/signer.asc"
for name in "${names[@]}"; do
    if [[ $name == *.rpm && -z ${problem[$name]} ]]; then
        rpm --dbpath "$work/rpmdb" -K "$release/$name" >"$work/rpm-k" 2>&1 || true
        grep -q "digests signatures OK" "$work/rpm-k" ||
            note "$name" "its RPM signature does not verify: $(tr '\n' ' ' <"$work/rpm-k")"
    fi
done

# 4. Authenticode.
trusted=${CIRCLE_AUTHENTICODE_CA:-/etc/ssl/certs/ca-certificates.crt}
for name in "${names[@]}"; do
    if [[ $name == *.zip && -z ${problem[$name]} ]]; then
        mkdir -p "$work/published/$name"
        unzip -q "$release/$name" -d "$work/published/$name"
        while IFS= read -r -d '' exe; do
            osslsigncode verify -CAfile "$trusted" -in "$exe" >"$work/verify" 2>&1 ||
                note "$name" "the signature of ${exe##*/} does not verify"
        done < <(find "$work/published/$name" -name '*.exe' -print0)
    fi
done

# 5. Rebuilds, side by side, as the release records them.
buildinfo=""
source=""
for name in "${names[@]}"; do
    case $name in
    *.buildinfo) buildinfo=$release/$name ;;
    *.tar.gz) [[ $name == *-Linux-* ]] || source=$release/$name ;;
    esac
done
if [[ -z $buildinfo || -z $source ]]; then
    echo "SHA256SUMS: lists no source release or no .buildinfo, so nothing can be rebuilt"
    exit 1
fi
maintainer=$(sed -n 's/^Maintainer: //p' "$buildinfo")
mapfile -t presets < <(sed -n 's/^Build: //p' "$buildinfo")
mkdir "$work/source"
tar -xzf "$source" -C "$work/source"
sources=("$work"/source/*)
tree=${sources[0]}
pids=()
for preset in "${presets[@]}"; do
    (cd "$tree" && env -u SOURCE_DATE_EPOCH sh -c 'cmake -S . -B "$1" --preset "$2" \
        -DCIRCLE_MAINTAINER="$3" && cmake --build "$1" && cd "$1" && cpack' sh \
        "$work/build/$preset" "$preset" "$maintainer") >"$work/$preset.log" 2>&1 &
    pids+=($!)
done
declare -A built=()
for i in "${!presets[@]}"; do
    if wait "${pids[$i]}"; then
        built[${presets[$i]}]=1
    else
        built[${presets[$i]}]=0
    fi
done

# The tools this machine has in other versions than a build recorded.
other_tools() { # other_tools PRESET
    local package version here differ=()
    while read -r package version; do
        here=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo "none")
        [[ $here == "$version" ]] || differ+=("$package $version, here $here")
    done < <(awk -v preset="$1" '/^Build: / { on = ($2 == preset) } on && /^Tool: / {
        print $2, $3 }' "$buildinfo")
    if ((${#differ[@]})); then
        local IFS=';'
        echo "this machine has other tools: ${differ[*]}"
    else
        echo "this machine has the same tools"
    fi
}
same_zip() { # same_zip PUBLISHED REBUILT: the same entries, circle.exe without its signature
    local a=$work/cmp/a b=$work/cmp/b entry
    rm -rf "$work/cmp" && mkdir -p "$a" "$b"
    unzip -q "$1" -d "$a" && unzip -q "$2" -d "$b" || return 1
    [[ $(cd "$a" && find . | sort) == "$(cd "$b" && find . | sort)" ]] || return 1
    while IFS= read -r entry; do
        if [[ $entry == *.exe ]]; then
            osslsigncode remove-signature -in "$a/$entry" -out "$a/$entry.unsigned" \
                >/dev/null 2>&1 || return 1
            mv "$a/$entry.unsigned" "$a/$entry"
        fi
        cmp -s "$a/$entry" "$b/$entry" || return 1
    done < <(cd "$a" && find . -type f)
}
declare -A rebuilt=()
for preset in "${presets[@]}"; do
    [[ -f $work/build/$preset/package-files.txt ]] || continue
    while read -r name; do
        [[ $name != *.sha256 ]] || continue
        rebuilt[$name]=$preset
        [[ -z ${problem[$name]:-} && -f $release/$name ]] || continue
        if ((!built[$preset])); then
            note "$name" "the $preset rebuild failed: $(tail -n 3 "$work/$preset.log" |
                tr '\n' ' ')"
            continue
        fi
        ours=$work/build/$preset/$name
        case $name in
        *.rpm)
            [[ $(rpm -qp --qf '%{SHA256HEADER}' "$release/$name" 2>/dev/null) == \
                "$(rpm -qp --qf '%{SHA256HEADER}' "$ours")" ]] && same=1 || same=0 ;;
        *.zip) same_zip "$release/$name" "$ours" && same=1 || same=0 ;;
        *) cmp -s "$release/$name" "$ours" && same=1 || same=0 ;;
        esac
        ((same)) || note "$name" "differs from its rebuild ($preset; $(other_tools "$preset"))"
    done <"$work/build/$preset/package-files.txt"
done

failed=0
for name in "${names[@]}"; do
    if [[ -n ${problem[$name]} ]]; then
        echo "$name: NOT VERIFIED: ${problem[$name]}"
        failed=1
    elif [[ -n ${rebuilt[$name]:-} ]]; then
        echo "$name: signed and reproduced"
    elif [[ $name == "${source##*/}" || $name == "${buildinfo##*/}" ]]; then
        echo "$name: signed (the rebuilds' source and settings)"
    else
        echo "$name: NOT VERIFIED: no build the release records makes it"
        failed=1
    fi
done
exit "$failed"
