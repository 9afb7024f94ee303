#!/usr/bin/env bash
# Clean roots for the release's builds, so that the maintainer's builds and a user's rebuilds are
# the same process on any Linux: a Debian root made with mmdebstrap from a list of packages (each
# at a version, where one is given), cached by that list, and builds run in it with an empty
# environment and no network, as root or, through a user namespace, as a plain user.
#
#   root.sh needs PRESET...       the Debian packages that those package presets' builds need
#   root.sh make LIST             makes the root of LIST's packages, one "NAME [VERSION [soft]]" a
#                                 line, or finds it in the cache, and prints the tarball's path; a
#                                 soft version the apt sources no longer have is said and let go,
#                                 any other is an error
#   root.sh build ROOT SOURCE OUT MAINTAINER PRESET...
#                                 builds each preset's packages from the source release SOURCE in
#                                 the root tarball ROOT, into OUT/PRESET: its package files,
#                                 package-files.txt, buildinfo.txt (with the root's every package)
#                                 and build.log
#   root.sh release SOURCE OUT MAINTAINER PRESET...
#                                 a root of what the presets need at the mirror's versions, then
#                                 build, as RELEASING.md makes a release
#
#   CIRCLE_APT_SOURCES   an apt sources file to make roots from (e.g. a snapshot archive's, once
#                        a release's versions have left the mirror); else this machine's own
#   CIRCLE_ROOT_CACHE    where roots are kept (default ~/.cache/circle-roots)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C
fail() {
    echo "root: $*" >&2
    exit 1
}
usage() {
    sed -n 's/^#   root.sh /usage: root.sh /p' "$0" >&2
    exit 2
}
(($#)) || usage
command=$1
shift

# needs PRESET...: each package preset's compiler and C library, and what every build needs.
needs() {
    local preset triple architecture musl
    printf '%s\n' cmake make binutils file gzip xz-utils tar zip rpm debugedit elfutils
    for preset in "$@"; do
        case $preset in
        release) printf '%s\n' g++ musl-dev ;;
        windows-*) printf '%s\n' g++-mingw-w64-i686-win32 ;;
        linux-*)
            while read -r triple _ architecture _ musl _; do
                [[ linux-$architecture == "$preset" ]] || continue
                printf '%s\n' "g++-$triple"
                [[ $musl != musl ]] || printf '%s\n' "musl-dev:$architecture"
            done < <(cmake -P "$here/../toolchains/linux-targets.cmake" 2>&1)
            ;;
        *) fail "no packages known for the preset $preset" ;;
        esac
    done
}

# sources: the apt sources the roots are made from.
sources() {
    if [[ -n ${CIRCLE_APT_SOURCES:-} ]]; then
        printf '%s\n' "$CIRCLE_APT_SOURCES"
        return
    fi
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources; do
        [[ ! -f $file ]] || printf '%s\n' "$file"
    done
}

make_root() { # make_root LIST
    command -v mmdebstrap >/dev/null || fail "mmdebstrap is missing (Debian: mmdebstrap)"
    local list=$1 cache key tarball native
    cache=${CIRCLE_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/circle-roots}
    mkdir -p "$cache"
    [[ -z ${CIRCLE_APT_SOURCES:-} || -f $CIRCLE_APT_SOURCES ]] ||
        fail "CIRCLE_APT_SOURCES names no file: $CIRCLE_APT_SOURCES"
    mapfile -t files < <(sources)
    ((${#files[@]})) || fail "no apt sources here: set CIRCLE_APT_SOURCES"
    native=$(dpkg --print-architecture 2>/dev/null || echo amd64)
    # The root is named by what it is made of: the list, the sources and the architecture.
    key=$( (sort -u "$list" && cat "${files[@]}" && echo "$native") | sha256sum | cut -c1-32)
    tarball=$cache/$key.tar
    exec 8>"$cache/$key.lock"
    flock 8
    if [[ ! -f $tarball ]]; then
        local name version soft pins=() loose=() architectures=("$native")
        while read -r name version soft; do
            [[ -n $name ]] || continue
            # The native architecture is no qualifier of its own.
            name=${name%:"$native"}
            pins+=("$name${version:+=$version}")
            [[ $soft != soft ]] || loose+=("$name")
            [[ $name != *:* ]] || architectures+=("${name#*:}")
        done < <(sort -u "$list")
        mapfile -t architectures < <(printf '%s\n' "${architectures[@]}" | awk '!seen[$0]++')
        local mode=unshare suite
        ((EUID != 0)) || mode=root
        suite=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release 2>/dev/null || true)
        suite=${suite:-stable}
        [[ -z ${CIRCLE_APT_SOURCES:-} ]] ||
            suite=$(sed -n 's/^Suites: *\([^ ]*\).*/\1/p; s/^deb [^ ]* \([^ ]*\).*/\1/p' \
                "$CIRCLE_APT_SOURCES" | head -n 1)
        local log=$cache/$key.log try
        for try in 1 2; do
            if mmdebstrap --mode="$mode" --variant=apt \
                --architectures="$(IFS=, && echo "${architectures[*]}")" \
                --include="$(IFS=, && echo "${pins[*]}")" \
                "$suite" "$cache/$key.part.tar" "${files[@]}" >"$log" 2>&1; then
                break
            fi
            rm -rf "$cache/$key.part.tar"
            local gone=() pin let_go=0
            mapfile -t gone < <(sed -n \
                "s/^E: Version '\([^']*\)' for '\([^']*\)' was not found/\2 \1/p" "$log")
            ((${#gone[@]})) || fail "mmdebstrap could not make the root: $(grep '^E:' "$log" |
                head -n 2 | tr '\n' ' ')"
            for pin in "${gone[@]}"; do
                if ((try == 2)) || ! printf '%s\n' "${loose[@]}" | grep -qx "${pin%% *}"; then
                    fail "the apt sources no longer have ${pin% *} ${pin#* }: set" \
                        "CIRCLE_APT_SOURCES to a sources file of an archive that has it" \
                        "(a snapshot's)"
                fi
                echo "root: the apt sources no longer have ${pin%% *} ${pin#* }; the root has" \
                    "theirs" >&2
                pins=("${pins[@]/#"${pin%% *}="*/${pin%% *}}")
                let_go=1
            done
            ((let_go)) || break
        done
        [[ -f $cache/$key.part.tar ]] || fail "mmdebstrap made no root: $(tail -n 2 "$log")"
        mv "$cache/$key.part.tar" "$tarball"
    fi
    exec 8>&-
    printf '%s\n' "$tarball"
}

# build_in ROOT SOURCE OUT MAINTAINER PRESET...
build_in() {
    local tarball=$1 source=$2 out=$3 maintainer=$4
    shift 4
    local dir version
    [[ -f $tarball && -f $source ]] || fail "no root $tarball or no source release $source"
    version=${source##*/circle-}
    version=${version%.tar.gz}
    dir=$(mktemp -d)
    # shellcheck disable=SC2064 # the directory is known now
    trap "rm -rf '$dir'" EXIT
    trap 'exit 1' INT TERM HUP
    if ((EUID == 0)); then
        tar -xf "$tarball" -C "$dir"
    else
        # A plain user makes no device: the host's are bound onto empty files in their place.
        tar -xf "$tarball" -C "$dir" --no-same-owner --exclude='./dev/*'
        local device
        for device in null zero full random urandom tty; do
            : >"$dir/dev/$device"
        done
    fi
    mkdir -p "$dir/src" "$dir/build" "$dir/home"
    tar -xzf "$source" -C "$dir/src"
    local preset
    {
        echo 'status=0'
        for preset in "$@"; do
            # The suite, which needs emulators the root does not hold, makes no part of a package.
            printf '(cmake -S /src/circle-%s -B /build/%s --preset %s -DBUILD_TESTING=OFF' \
                "$version" "$preset" "$preset"
            printf ' -DCIRCLE_MAINTAINER=%q &&' "$maintainer"
            printf ' cmake --build /build/%s && cd /build/%s && cpack) >/build/%s.log 2>&1 &\n' \
                "$preset" "$preset" "$preset"
        done
        echo 'for pid in $(jobs -p); do wait "$pid" || status=1; done'
        echo 'exit "$status"'
    } >"$dir/build/run.sh"
    local inside=(chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/home
        TMPDIR=/tmp LC_ALL=C CIRCLE_CLEAN_ROOT=1
        "CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" bash /build/run.sh)
    local status=0
    if ((EUID == 0)); then
        unshare --mount --pid --fork --net --mount-proc="$dir/proc" "${inside[@]}" || status=$?
    else
        unshare --map-root-user --mount --pid --fork --net sh -c '
            dir=$1
            shift
            for device in null zero full random urandom tty; do
                mount --bind "/dev/$device" "$dir/dev/$device"
            done
            mount -t proc proc "$dir/proc"
            exec "$@"' sh "$dir" "${inside[@]}" || status=$?
    fi
    for preset in "$@"; do
        mkdir -p "$out/$preset"
        cp "$dir/build/$preset.log" "$out/$preset/build.log"
        [[ -f $dir/build/$preset/package-files.txt ]] || continue
        cp "$dir/build/$preset/package-files.txt" "$dir/build/$preset/buildinfo.txt" "$out/$preset/"
        while read -r file; do
            [[ ! -f $dir/build/$preset/$file ]] || cp "$dir/build/$preset/$file" "$out/$preset/"
        done <"$dir/build/$preset/package-files.txt"
    done
    rm -rf "$dir"
    trap - EXIT
    return "$status"
}

case $command in
needs)
    (($#)) || usage
    needs "$@" | sort -u
    ;;
make)
    (($# == 1)) || usage
    make_root "$1"
    ;;
build)
    (($# >= 5)) || usage
    build_in "$@"
    ;;
release)
    (($# >= 4)) || usage
    source=$1 out=$2 maintainer=$3
    shift 3
    list=$(mktemp)
    needs "$@" | sort -u >"$list"
    tarball=$(make_root "$list")
    rm -f "$list"
    build_in "$tarball" "$source" "$out" "$maintainer" "$@" ||
        fail "a build failed; its log is in $out/PRESET/build.log"
    ;;
*) usage ;;
esac
