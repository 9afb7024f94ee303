#!/usr/bin/env bash
# Verifies a release the way its users can, in one command: run from a checkout of the release's
# tag (or its unpacked source release), with the directory that holds the downloaded release as
# its argument. Nothing of the release is unpacked, read as settings or built before its checksum
# holds under a good signature by a trusted key.
#
#  1. SHA256SUMS.asc, by a key of cmake/release/release-keys.asc (or of the one file --key names)
#     and by no other: not by a key of the user's own keyring, not by a revoked one, not by one
#     that has expired. It names the signer's fingerprint and user ID.
#  2. Every file against SHA256SUMS, and against its .sha256; a file that SHA256SUMS does not list
#     is named too.
#  3. The .rpm signatures, by rpm's exit status and the key ID in the header, with the same keys,
#     in an rpm database of its own.
#  4. The Authenticode signature of circle.exe in the .zip, against the system's certificates, or
#     the one PEM certificate CIRCLE_AUTHENTICODE_CA names (for a self-signed one).
#  5. The source release against the checkout it runs in: the tar that git exports of HEAD must be
#     the one inside the published one (gzip's bytes depend on its version; the tar does not).
#  6. Every package rebuilt from the source release, with the settings circle-VERSION.buildinfo
#     records, in an empty environment and, unless --here asks for this machine's own tools, in a
#     clean root of the packages that buildinfo records, made with mmdebstrap (root.sh), and
#     compared with the published one: byte for byte; a signed .rpm by its header digest, which
#     covers its payload's and which signing leaves alone; the .zip once the published
#     circle.exe's signature is put on the rebuilt one and the .zip updated as sign.sh updates it,
#     byte for byte, or else entry by entry (names, order, types, modes, times, sizes, comments).
#     Where a rebuild here differs, it names the tools this machine has in versions other than the
#     release's.
#
# It prints one line per file and exits 0 when every file holds, 1 when one does not (or it could
# not find out, as when TMPDIR is full), 2 for a wrong usage or a missing tool. INT, TERM and HUP
# end every process it started and remove its files.
#
# With --attest KEY (a secret key of the user's own keyring), once every file holds, it writes
# REPRODUCED-BY-FINGERPRINT.asc beside the release: the checksums of the files it reproduced,
# clear-signed. It reports each such statement it finds, by a key it is given (--key, which may be
# given more than once), and what it covers.
#
# usage: cmake/release/verify.sh [--key FILE]... [--here] [--attest KEY] RELEASE
set -euo pipefail

# Each process it starts runs in a process group of its own, which a signal ends with it.
groups=()
work=""
# shellcheck disable=SC2317 # the EXIT trap calls it
finish() {
    local group
    for group in "${groups[@]}"; do
        kill -TERM -- "-$group" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    [[ -z $work ]] || rm -rf "$work"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP
here=$(cd "$(dirname "$0")" && pwd)
usage() {
    echo "usage: $0 [--key FILE]... [--here] [--attest KEY] RELEASE, a directory that holds a" \
        "release and its SHA256SUMS" >&2
    exit 2
}
keys=()
where=root
attest=""
while (($#)); do
    case $1 in
    --here)
        where=here
        shift
        ;;
    --key)
        (($# >= 2)) || usage
        [[ -f $2 ]] || { echo "verify: no key file $2" >&2 && exit 2; }
        keys+=("$(cd "$(dirname "$2")" && pwd)/${2##*/}")
        shift 2
        ;;
    --attest)
        (($# >= 2)) || usage
        attest=$2
        shift 2
        ;;
    --) shift && break ;;
    -*) usage ;;
    *) break ;;
    esac
done
(($# == 1)) || usage
[[ -d $1 ]] || usage
release=$(cd "$1" && pwd)
((${#keys[@]})) || keys=("$here/release-keys.asc")
# The user's own keyring signs an attestation; it is trusted for nothing.
own_gnupghome=${GNUPGHOME:-$HOME/.gnupg}
tools=(gpg sha256sum rpm osslsigncode unzip zip zipinfo cmake cpack tar gzip setsid dpkg-query)
[[ $where != root ]] || tools+=(mmdebstrap unshare)
for tool in "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
        echo "verify: $tool is missing (Debian: gnupg coreutils rpm osslsigncode unzip zip cmake" \
            "tar gzip util-linux dpkg mmdebstrap; --here rebuilds without mmdebstrap)" >&2
        exit 2
    fi
done
export LC_ALL=C TZ=UTC0

work=$(mktemp -d 2>/dev/null) || {
    echo "verify: TMPDIR (${TMPDIR:-/tmp}) has no room for a directory of its own"
    exit 1
}
# A full TMPDIR would otherwise show as a signature that does not verify, with no reason.
if ! head -c 1048576 /dev/zero >"$work/room" 2>/dev/null; then
    echo "verify: TMPDIR (${TMPDIR:-/tmp}) has no room: $(df -h "$work" | tail -n 1)"
    exit 1
fi
rm -f "$work/room"

# 1. The list of checksums, by a trusted key: gpg's home is a throwaway one that holds those keys
# alone, so that none of the user's own counts. Public keys need no agent, which could not start
# in a home whose path is too long for its socket.
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
gpg() { command gpg --batch --no-autostart "$@"; }
gpg --quiet --import "${keys[@]}" 2>"$work/gpg" || true
if ! gpg --with-colons --list-keys 2>/dev/null | grep -q '^pub:'; then
    echo "verify: ${keys[*]} hold no release key ($(tr '\n' ' ' <"$work/gpg")); name one with" \
        "--key" >&2
    exit 2
fi
if [[ ! -f $release/SHA256SUMS ]]; then
    echo "SHA256SUMS: NOT VERIFIED: missing, so nothing in $release can be"
    exit 1
fi
if [[ ! -f $release/SHA256SUMS.asc ]]; then
    echo "SHA256SUMS: NOT VERIFIED: SHA256SUMS.asc, its signature, is missing"
    exit 1
fi
# Line ends changed on the way (a transfer in text mode) would show as a bad signature alone.
if grep -q $'\r' "$release/SHA256SUMS"; then
    echo "SHA256SUMS: NOT VERIFIED: its lines end in CR LF, so it was changed on its way (a copy" \
        "in text mode?) and its signature cannot hold"
    exit 1
fi
gpg --trust-model always --status-fd 3 --verify "$release/SHA256SUMS.asc" \
    "$release/SHA256SUMS" 3>"$work/status" 2>"$work/gpg" || true
status_line() { sed -n "s/^\[GNUPG:\] $1 //p" "$work/status" | head -n 1; }
validsig=$(status_line VALIDSIG)
signer=${validsig##* }
if [[ -n $(status_line REVKEYSIG) ]]; then
    echo "SHA256SUMS: NOT VERIFIED: signed by a revoked key, $signer ($(status_line REVKEYSIG |
        cut -d' ' -f2-))"
    exit 1
elif [[ -n $(status_line EXPKEYSIG) ]]; then
    echo "SHA256SUMS: NOT VERIFIED: signed by a key that has expired, $signer ($(status_line \
        EXPKEYSIG | cut -d' ' -f2-))"
    exit 1
elif [[ -z $(status_line GOODSIG) || -z $validsig ]] ||
    (($(grep -c '^\[GNUPG:\] \(GOODSIG\|BADSIG\|ERRSIG\)' "$work/status") != 1)); then
    echo "SHA256SUMS: NOT VERIFIED: no good signature by a key of ${keys[*]}:" \
        "$(grep -v '^$' "$work/gpg" | tr '\n' ' ')"
    exit 1
fi
echo "SHA256SUMS: signed by $signer ($(status_line GOODSIG | cut -d' ' -f2-))"
mapfile -t trusted < <(gpg --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10 }')

# Each file's verdict, in the order SHA256SUMS lists them: "" while it holds.
names=()
declare -A problem=()
note() { # note FILE PROBLEM...: the first thing found wrong with FILE
    local file=$1
    shift
    [[ -n ${problem[$file]:-} ]] || problem[$file]=$*
}

# 2. Checksums. A name is a plain file name: no directory, no leading dot, no line end of another
# system.
while IFS= read -r line; do
    if [[ ! $line =~ ^([0-9a-f]{64})\ \ ([A-Za-z0-9_+~][A-Za-z0-9._+~-]*)$ ]]; then
        echo "SHA256SUMS: NOT VERIFIED: a line is not a checksum and a plain file name: $line"
        exit 1
    fi
    sum=${BASH_REMATCH[1]}
    name=${BASH_REMATCH[2]}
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
extra=()
for path in "$release"/* "$release"/.[!.]*; do
    [[ -e $path ]] || continue
    name=${path##*/}
    case $name in
    SHA256SUMS | SHA256SUMS.asc | REPRODUCED-BY-*.asc) continue ;;
    esac
    [[ -n ${problem[$name]+listed} || -n ${problem[${name%.sha256}]+listed} ]] || extra+=("$name")
done
holds() { [[ -n ${problem[$1]+listed} && -z ${problem[$1]} ]]; }

# 3. RPM's own signatures, by the trusted keys alone.
for fingerprint in "${trusted[@]}"; do
    gpg --armor --export "$fingerprint" >"$work/key.asc"
    rpm --dbpath "$work/rpmdb" --import "$work/key.asc"
done
for name in "${names[@]}"; do
    if [[ $name == *.rpm ]] && holds "$name"; then
        key=$(rpm --dbpath "$work/rpmdb" -qp --qf '%{RSAHEADER:pgpsig}' "$release/$name" \
            2>/dev/null | sed -n 's/.*Key ID \([0-9a-f]*\)$/\1/p' | tr a-f A-F)
        if ! rpm --dbpath "$work/rpmdb" -K "$release/$name" >"$work/rpm-k" 2>&1; then
            note "$name" "its RPM signature does not verify: $(tr '\n' ' ' <"$work/rpm-k")"
        elif [[ -z $key ]] || ! printf '%s\n' "${trusted[@]}" | grep -q "$key\$"; then
            note "$name" "its RPM signature is by no release key (key ID ${key:-none})"
        fi
    fi
done

# 4. Authenticode.
trusted_ca=${CIRCLE_AUTHENTICODE_CA:-/etc/ssl/certs/ca-certificates.crt}
for name in "${names[@]}"; do
    if [[ $name == *.zip ]] && holds "$name"; then
        mkdir -p "$work/published/$name"
        if ! unzip -q "$release/$name" -d "$work/published/$name" 2>"$work/unzip"; then
            note "$name" "does not unpack: $(tr '\n' ' ' <"$work/unzip")"
            continue
        fi
        while IFS= read -r -d '' exe; do
            osslsigncode verify -CAfile "$trusted_ca" -in "$exe" >"$work/verify" 2>&1 ||
                note "$name" "the signature of ${exe##*/} does not verify"
        done < <(find "$work/published/$name" -name '*.exe' -print0)
    fi
done

# 5. The source release and the settings, which the rebuilds use once they hold.
buildinfo=""
source=""
for name in "${names[@]}"; do
    case $name in
    *.buildinfo) buildinfo=$name ;;
    circle-[0-9]*.tar.gz) [[ $name == *-Linux-* ]] || source=$name ;;
    esac
done
rebuild=""
if [[ -z $source || -z $buildinfo ]]; then
    rebuild="SHA256SUMS lists no source release or no .buildinfo"
elif ! holds "$source"; then
    rebuild="its source release, $source, does not verify"
elif ! holds "$buildinfo"; then
    rebuild="its settings, $buildinfo, do not verify"
fi
top=$(cd "$here/../.." && pwd)
compared=""
if [[ -z $rebuild ]]; then
    version=${source#circle-}
    version=${version%.tar.gz}
    if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        commit=$(git -C "$top" rev-parse HEAD)
        git -C "$top" archive --format=tar "--prefix=circle-$version/" HEAD >"$work/ours.tar"
        gzip -dc "$release/$source" >"$work/theirs.tar" 2>/dev/null || true
        if cmp -s "$work/ours.tar" "$work/theirs.tar"; then
            compared="the same as commit $commit of this checkout"
        else
            note "$source" "not the source of commit $commit of this checkout, which verify.sh" \
                "runs in"
            rebuild="its source release is not this checkout's commit"
        fi
    else
        compared="not compared with a commit: verify.sh runs in an unpacked source release"
    fi
fi

# 6. Rebuilds, as the verified buildinfo records them: by default in a clean root of the packages
# it records (root.sh), made from this machine's apt sources or CIRCLE_APT_SOURCES and cached;
# with --here, with this machine's own tools. Either way in an empty environment, side by side.
declare -A built=()
presets=()
if [[ -z $rebuild ]]; then
    maintainer=$(sed -n 's/^Maintainer: //p' "$release/$buildinfo")
    mapfile -t presets < <(sed -n 's/^Build: //p' "$release/$buildinfo")
    for preset in "${presets[@]}"; do
        if [[ ! $preset =~ ^[a-z0-9][a-z0-9-]*$ ]]; then
            rebuild="its .buildinfo names a build '$preset'"
            break
        fi
    done
fi
log_of() { printf '%s' "$work/build/$1/build.log"; }
if [[ -z $rebuild && $where == root ]]; then
    # The root's packages: every one a build in a clean root recorded (Root:), else its tools at
    # their versions (Tool:) and what its preset needs besides.
    {
        awk 'NR == FNR { if (/^Build: /) build = $2; if (/^Root: /) whole[build] = 1; next }
            /^Build: / { build = $2 }
            /^Root: / { print $2, $3 }
            /^Tool: [^(]/ && !(build in whole) { print $2, $3, "soft" }' \
            "$release/$buildinfo" "$release/$buildinfo"
        "$here/root.sh" needs "${presets[@]}"
    } | awk 'NF >= 2 { versioned[$1] = $2 (NF == 3 ? " " $3 : ""); next } { names[$1] = 1 }
        END { for (n in versioned) print n, versioned[n]
              for (n in names) if (!(n in versioned)) print n }' | sort >"$work/root-packages"
    echo "rebuilding in a clean root of $(wc -l <"$work/root-packages") packages" \
        "(made with mmdebstrap, or found in the cache)" >&2
    if ! root=$("$here/root.sh" make "$work/root-packages" 2>"$work/root.log"); then
        rebuild="no clean root could be made: $(tail -n 2 "$work/root.log" | tr '\n' ' ')"
    else
        # What the root has in other versions than the builds recorded, said before the verdicts.
        sed -n 's/^root: //p' "$work/root.log" >&2
        setsid "$here/root.sh" build "$root" "$release/$source" "$work/build" "$maintainer" \
            "${presets[@]}" >"$work/root-build.log" 2>&1 &
        groups+=($!)
        wait $! || true
        for preset in "${presets[@]}"; do
            built[$preset]=0
            [[ ! -f $work/build/$preset/package-files.txt ]] || built[$preset]=1
        done
    fi
elif [[ -z $rebuild ]]; then
    mkdir "$work/source"
    tar -xzf "$release/$source" -C "$work/source"
    tree=$work/source/circle-$version
    clean_env=(env -i "PATH=/usr/sbin:/usr/bin:/sbin:/bin" "HOME=$work/home" "TMPDIR=$work/tmp"
        LC_ALL=C)
    [[ -z ${CMAKE_BUILD_PARALLEL_LEVEL:-} ]] ||
        clean_env+=("CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL")
    mkdir -p "$work/home" "$work/tmp"
    pids=()
    for preset in "${presets[@]}"; do
        mkdir -p "$work/build/$preset"
        (cd "$tree" && exec setsid "${clean_env[@]}" sh -c 'cmake -S . -B "$1" --preset "$2" \
            -DCIRCLE_MAINTAINER="$3" && cmake --build "$1" && cd "$1" && cpack' sh \
            "$work/build/$preset" "$preset" "$maintainer") >"$work/$preset.log" 2>&1 &
        pids+=($!)
        groups+=($!)
    done
    for i in "${!presets[@]}"; do
        if wait "${pids[$i]}"; then
            built[${presets[$i]}]=1
        else
            built[${presets[$i]}]=0
        fi
        mv "$work/${presets[$i]}.log" "$(log_of "${presets[$i]}")"
    done
fi

# The tools this machine has in other versions than a build recorded.
other_tools() { # other_tools PRESET
    local package version here differ=()
    while read -r package version; do
        here=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo "none")
        [[ $here == "$version" ]] || differ+=("$package $version, here $here")
    done < <(awk -v preset="$1" '/^Build: / { on = ($2 == preset) } on && /^Tool: / {
        print $2, $3 }' "$release/$buildinfo")
    if ((${#differ[@]})); then
        local IFS=';'
        echo "this machine has other tools: ${differ[*]}"
    else
        echo "this machine has the same tools"
    fi
}
# same_zip PUBLISHED REBUILT: the rebuilt .zip, its circle.exe given the published one's signature
# and put back as sign.sh puts it, must be the published one's bytes; where it is not, what
# differs is named, entry by entry.
same_zip() {
    local a=$work/cmp/a b=$work/cmp/b ours=$work/cmp/rebuilt.zip exe
    rm -rf "$work/cmp" && mkdir -p "$a" "$b"
    cp "$2" "$ours"
    unzip -q "$1" -d "$a" && unzip -q "$ours" -d "$b" || return 1
    while IFS= read -r -d '' exe; do
        [[ -f $b/$exe ]] || continue
        if ! osslsigncode extract-signature -in "$a/$exe" -out "$work/cmp/signature" \
            >/dev/null 2>&1 || ! osslsigncode attach-signature -CAfile "$trusted_ca" \
            -sigin "$work/cmp/signature" -in "$b/$exe" -out "$b/$exe.signed" >/dev/null 2>&1; then
            zip_difference="the published ${exe##*/}'s signature does not fit the rebuilt one"
            return 1
        fi
        chmod --reference="$b/$exe" "$b/$exe.signed"
        touch -r "$b/$exe" "$b/$exe.signed"
        mv "$b/$exe.signed" "$b/$exe"
        (cd "$b" && zip -q -X -D -9 "$ours" "$exe") || return 1
    done < <(cd "$a" && find . -name '*.exe' -printf '%P\0')
    cmp -s "$1" "$ours" && return 0
    zip_difference=$(diff <(zipinfo -v "$1" | tail -n +2) <(zipinfo -v "$ours" | tail -n +2) |
        sed -n 's/^[<>] *//p' | head -n 4 | tr '\n' ';')
    return 1
}
declare -A rebuilt=()
for preset in "${presets[@]}"; do
    [[ -f $work/build/$preset/package-files.txt ]] || continue
    while read -r name; do
        [[ $name != *.sha256 ]] || continue
        rebuilt[$name]=$preset
        holds "$name" || continue
        if ((!built[$preset])); then
            note "$name" "the $preset rebuild failed: $(tail -n 3 "$(log_of "$preset")" \
                2>/dev/null | tr '\n' ' ')"
            continue
        fi
        ours=$work/build/$preset/$name
        zip_difference=""
        case $name in
        *.rpm)
            [[ $(rpm -qp --qf '%{SHA256HEADER}' "$release/$name" 2>/dev/null) == \
                "$(rpm -qp --qf '%{SHA256HEADER}' "$ours")" ]] && same=1 || same=0 ;;
        *.zip) same_zip "$release/$name" "$ours" && same=1 || same=0 ;;
        *) cmp -s "$release/$name" "$ours" && same=1 || same=0 ;;
        esac
        if ((!same)) && [[ $where == root ]]; then
            note "$name" "differs from its rebuild (${zip_difference:+$zip_difference; }$preset," \
                "in a clean root of the packages its build recorded)"
        elif ((!same)); then
            note "$name" "differs from its rebuild (${zip_difference:+$zip_difference; }$preset;" \
                "$(other_tools "$preset"))"
        fi
    done <"$work/build/$preset/package-files.txt"
done

failed=0
for name in "${names[@]}"; do
    if [[ -n ${problem[$name]} ]]; then
        echo "$name: NOT VERIFIED: ${problem[$name]}"
        failed=1
    elif [[ $name == "$source" && -n $compared ]]; then
        echo "$name: signed, and $compared"
    elif [[ $name == "$source" || $name == "$buildinfo" ]]; then
        echo "$name: signed (the rebuilds' source and settings)"
    elif [[ -n $rebuild ]]; then
        echo "$name: NOT VERIFIED: signed, and not rebuilt: $rebuild"
        failed=1
    elif [[ -n ${rebuilt[$name]:-} ]]; then
        echo "$name: signed and reproduced"
    else
        echo "$name: NOT VERIFIED: no build the release records makes it"
        failed=1
    fi
done
for name in "${extra[@]}"; do
    echo "$name: NOT VERIFIED: SHA256SUMS does not list it"
    failed=1
done

# Independent rebuilders' statements: each one's files, signed by a key it is given, counted where
# they are the files SHA256SUMS lists.
for path in "$release"/REPRODUCED-BY-*.asc; do
    [[ -f $path ]] || continue
    name=${path##*/}
    gpg --trust-model always --status-fd 3 --output "$work/attested" --decrypt "$path" \
        3>"$work/status" 2>/dev/null || true
    by=$(status_line VALIDSIG)
    if [[ -z $(status_line GOODSIG) || -z $by ]]; then
        echo "$name: not counted: not signed by a key it was given"
        continue
    fi
    count=0
    mismatch=0
    while read -r sum file; do
        [[ $sum =~ ^[0-9a-f]{64}$ ]] || continue
        if [[ ${problem[$file]+listed} && $(awk -v name="$file" '$2 == name { print $1 }' \
            "$release/SHA256SUMS") == "$sum" ]]; then
            count=$((count + 1))
        else
            mismatch=1
        fi
    done <"$work/attested"
    if ((mismatch)); then
        echo "$name: by ${by##* } ($(status_line GOODSIG | cut -d' ' -f2-)), of other files than" \
            "SHA256SUMS lists: not counted"
    else
        echo "$name: reproduced by ${by##* } ($(status_line GOODSIG | cut -d' ' -f2-)): $count" \
            "files, as SHA256SUMS lists them"
    fi
done

# This rebuild's own statement, once every file holds.
if [[ -n $attest ]]; then
    if ((failed)); then
        echo "verify: no attestation written: not every file holds"
        exit 1
    fi
    fingerprint=$(GNUPGHOME=$own_gnupghome command gpg --batch --with-colons --list-secret-keys \
        "$attest" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
    [[ -n $fingerprint ]] || { echo "verify: no secret key $attest to attest with" >&2 && exit 2; }
    for name in "${names[@]}"; do
        [[ -z ${rebuilt[$name]:-} ]] || awk -v name="$name" '$2 == name' "$release/SHA256SUMS"
    done >"$work/statement"
    statement=$release/REPRODUCED-BY-$fingerprint.asc
    if GNUPGHOME=$own_gnupghome command gpg --batch --yes --local-user "$fingerprint" --clearsign \
        --output "$statement.part" "$work/statement" 2>"$work/gpg" &&
        mv "$statement.part" "$statement"; then
        echo "${statement##*/}: written, by $fingerprint: $(wc -l <"$work/statement") files" \
            "reproduced"
    else
        rm -f "$statement.part"
        echo "verify: no attestation written: $(tr '\n' ' ' <"$work/gpg")"
        exit 1
    fi
fi
exit "$failed"
