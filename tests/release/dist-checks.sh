#!/usr/bin/env bash
# The release gathered (cmake/release/dist.cmake): the unsigned release, every file listed in
# SHA256SUMS once, and a build without a maintainer refused.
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

run_table cases
