#!/usr/bin/env bash
# The release gathered (cmake/release/dist.cmake): the unsigned release, every file listed in
# SHA256SUMS once, a build without a maintainer refused, and what README says of its packages.
#
# usage: dist-checks.sh CASE SOURCE WORK PRESETS, as tests/release/lib.sh says, which each case
# here is one call of.
set -euo pipefail

# shellcheck source=tests/release/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
release_env

# The cases, one a row: CASE | needs FIXTURES | SETUP | RESULT | WORDS, as run_table (lib.sh)
# runs them and tests/release/CMakeLists.txt declares them. FIXTURES: those the case requires,
# +NAME one it sets up, -NAME one it cleans up, Nmin its time-out in minutes (else 5).
cases() {
    cat <<'EOF'
dist/gather | needs +unsigned @packages source-release | case_gather | passes |
dist/every-file-listed | needs unsigned | case_every_file_listed | passes |
dist/placeholder-refused | needs checkout source-release | case_placeholder_refused | passes |
dist/buildinfo-read-by-debian-tools | needs unsigned | case_buildinfo_read_by_debian_tools | passes |
dist/same-program | needs unsigned | case_same_program | passes |
dist/rpm-source-named | needs unsigned | case_rpm_source_named | passes |
EOF
}

case_gather() {
    # With the paths relative, as RELEASING.md gives them.
    builds=()
    for preset in "${packaged[@]}"; do
        builds+=("a/build/$preset")
    done
    (cd "$work" && cmake -DDIST=unsigned "-DBUILDS=$(IFS=';' && echo "${builds[*]}")" \
        "-DSOURCE=a/build/release/$(source_release)" -P "$scripts/dist.cmake")
}

case_buildinfo_read_by_debian_tools() {
    # As debrebuild and python-debian read it: whole, each build's paragraph its files' own.
    builds=()
    for preset in "${packaged[@]}"; do
        builds+=("$reference/$preset")
    done
    read_by_debian_tools "$work/unsigned/circle-$(version_of_release).buildinfo" \
        "${builds[@]}"
}

case_every_file_listed() {
    # What every build made, the source release and the buildinfo, each listed once in SHA256SUMS
    # with its own checksum, and beside each .sha256 that matches; nothing else.
    tarball=$(source_release)
    wanted=("$tarball" "${tarball%.tar.gz}.buildinfo")
    for preset in "${packaged[@]}"; do
        while read -r file; do
            [[ $file == *.sha256 ]] || wanted+=("$file")
        done <"$reference/$preset/package-files.txt"
    done
    listed=$(awk '{ print $2 }' "$work/unsigned/SHA256SUMS" | sort)
    expected=$(printf '%s\n' "${wanted[@]}" | sort)
    [[ $listed == "$expected" ]] ||
        fail "SHA256SUMS lists"$'\n'"$listed"$'\n'"and the release is"$'\n'"$expected"
    (cd "$work/unsigned" && sha256sum --quiet -c SHA256SUMS) || fail "a checksum is wrong"
    for name in "${wanted[@]}"; do
        [[ ! -f $work/unsigned/$name.sha256 ]] ||
            grep -qxF "$(cat "$work/unsigned/$name.sha256")" "$work/unsigned/SHA256SUMS" ||
            fail "$name.sha256 does not match SHA256SUMS"
    done
    echo "SHA256SUMS lists the ${#wanted[@]} files of the release, each with its checksum"
}

case_placeholder_refused() {
    # A build that names no maintainer is no release: it is not gathered.
    rm -rf "$work/placeholder" "$work/placeholder-dist"
    cmake -S "$work/a" -B "$work/placeholder" --preset release >"$logs/placeholder" 2>&1 ||
        { cat "$logs/placeholder"; fail "could not configure"; }
    status=0
    (cd "$work" && cmake -DDIST=placeholder-dist -DBUILDS=placeholder \
        "-DSOURCE=a/build/release/$(source_release)" -P "$scripts/dist.cmake") \
        >"$logs/placeholder-dist" 2>&1 || status=$?
    grep -q -- "-DCIRCLE_MAINTAINER=" "$logs/placeholder-dist" ||
        { cat "$logs/placeholder-dist" && fail "it did not say to set CIRCLE_MAINTAINER"; }
    refused "$logs/placeholder-dist" "$((status != 0))" "placeholder maintainer" \
        "the placeholder maintainer"
    [[ ! -e $work/placeholder-dist ]] || fail "it made placeholder-dist all the same"
}

# program_of PACKAGE OUT: the program that PACKAGE installs, /usr/bin/circle (bin/circle of a
# .tar.gz), taken out of it by the package format's own tools.
program_of() {
    local top=${1##*/}
    case $1 in
    *.deb) dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/bin/circle ;;
    *.rpm) rpm2cpio "$1" | cpio -i --quiet --to-stdout ./usr/bin/circle ;;
    *.tar.gz) tar -xzOf "$1" "${top%.tar.gz}/bin/circle" ;;
    esac >"$2"
    [[ -s $2 ]] || fail "${1##*/} holds no program"
}
# debug_file_of PACKAGE DIR: the one debug file that the debug package PACKAGE holds (a regular
# file; the build-id links beside it are links), unpacked in DIR.
debug_file_of() {
    mkdir -p "$2"
    case $1 in
    *.ddeb) dpkg-deb -x "$1" "$2" ;;
    *.rpm) (cd "$2" && rpm2cpio "$1" | cpio -i -d --quiet) ;;
    esac
    local found
    found=$(find "$2" -type f -name '*.debug')
    [[ -n $found && $found != *$'\n'* ]] || fail "${1##*/} holds not one debug file: ${found:-none}"
    printf '%s' "$found"
}
# sections_differing READELF A B: the names of the sections whose headers or bytes differ, or
# where none does, that the rest of the files does.
sections_differing() {
    local readelf=$1 name names found=""
    header() { "$readelf" -S -W "$1" 2>/dev/null | grep -F " $2 " | sed 's/^ *\[ *[0-9]*\]//'; }
    names=$( { "$readelf" -S -W "$2"; "$readelf" -S -W "$3"; } 2>/dev/null |
        sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p' | sort -u)
    for name in $names; do
        cmp -s <(header "$2" "$name") <(header "$3" "$name") &&
            cmp -s <("$readelf" -x "$name" "$2" 2>&1) <("$readelf" -x "$name" "$3" 2>&1) ||
            found+=" $name"
    done
    printf '%s' "${found:- no section: the ELF header or what lies between sections}"
}

case_same_program() {
    # README: the program of each .tar.gz is the .deb's and the .rpm's of its processor, byte for
    # byte, but for the .gnu_debuglink section that each of those two adds, naming its own debug
    # package's file. Both ways, with binutils: the link taken off gives the .tar.gz's program,
    # and the link to the debug package's file put on it gives the package's.
    need dpkg-deb rpm2cpio cpio
    local version tarball processor triple _ architecture tools objcopy readelf package debug
    local compared=() row_processor row_architecture
    version=$(version_of_release)
    tools=$(cmake -P "$work/a/cmake/toolchains/linux-targets.cmake" 2>&1)
    for tarball in "$work/unsigned/circle-$version-Linux-"*.tar.gz; do
        processor=${tarball##*-Linux-}
        processor=${processor%.tar.gz}
        # The native build's processor has no row: this machine's binutils serve it.
        objcopy=objcopy readelf=readelf architecture=$(dpkg --print-architecture)
        while read -r triple row_processor row_architecture _; do
            if [[ $row_processor == "$processor" ]]; then
                objcopy=$triple-objcopy readelf=$triple-readelf architecture=$row_architecture
            fi
        done <<<"$tools"
        need "$objcopy"
        rm -rf "${TMPDIR:?}/$processor" && mkdir "$TMPDIR/$processor"
        cd "$TMPDIR/$processor"
        program_of "$tarball" tar.gz
        ! "$readelf" -S -W tar.gz | grep -qF ' .gnu_debuglink ' ||
            fail "${tarball##*/}: its program has a .gnu_debuglink section"
        for package in "$work/unsigned/circle_${version}_$architecture.deb" \
            "$work/unsigned/circle-$version-1.$processor.rpm"; do
            [[ -f $package || $package == *.rpm ]] || fail "no ${package##*/} beside ${tarball##*/}"
            [[ -f $package ]] || continue
            case $package in
            *.deb) debug="$work/unsigned/circle-dbgsym_${version}_$architecture.ddeb" ;;
            *.rpm) debug="$work/unsigned/circle-debuginfo-$version-1.$processor.rpm" ;;
            esac
            program_of "$package" package
            "$objcopy" --remove-section=.gnu_debuglink package unlinked
            cmp -s unlinked tar.gz || fail "${package##*/} and ${tarball##*/}: their programs," \
                "without .gnu_debuglink, differ in:$(sections_differing "$readelf" unlinked tar.gz)"
            debug=$(debug_file_of "$debug" "debug-${package##*.}")
            "$objcopy" "--add-gnu-debuglink=$debug" tar.gz linked
            cmp -s linked package || fail "${package##*/}: its program is not ${tarball##*/}'s" \
                "with a .gnu_debuglink to ${debug##*/}; they differ in:$(sections_differing \
                "$readelf" linked package)"
            echo "${package##*/}: the program of ${tarball##*/}, with a .gnu_debuglink to" \
                "${debug##*/} ($(wc -c <package) and $(wc -c <tar.gz) bytes)"
            compared+=("${package##*/}")
        done
        cd - >/dev/null
    done
    # Every .deb and .rpm of the program had a .tar.gz of its processor.
    for package in "$work/unsigned/"circle_*.deb "$work/unsigned/"circle-[0-9]*.rpm; do
        [[ " ${compared[*]} " == *" ${package##*/} "* ]] ||
            fail "${package##*/}: no .tar.gz of its processor"
    done
}

case_rpm_source_named() {
    # README: the .rpm's header names the source rpm that rpmbuild would make of it,
    # NAME-VERSION-RELEASE.src.rpm, and none is published; its source is the source release.
    need rpm
    local version rpm named
    version=$(version_of_release)
    for rpm in "$work/unsigned/"circle-*.rpm; do
        named=$(rpm -qp --qf '%{SOURCERPM}' "$rpm")
        [[ $named == "circle-$version-1.src.rpm" ]] ||
            fail "${rpm##*/} names the source rpm '$named', not circle-$version-1.src.rpm"
        echo "${rpm##*/}: its source rpm is $named"
    done
    ! grep -qE '\.src\.rpm$' "$work/unsigned/SHA256SUMS" || fail "SHA256SUMS lists a source rpm"
    grep -qE "  $(source_release)\$" "$work/unsigned/SHA256SUMS" ||
        fail "SHA256SUMS lists no source release $(source_release)"
}

run_table cases
