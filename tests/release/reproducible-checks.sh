#!/usr/bin/env bash
# The reproducibility checks: the packages built every other way a packager might, each compared
# with the reference, the packages the fixtures built.
#
# usage: reproducible-checks.sh CASE SOURCE WORK PRESETS, as tests/release/lib.sh says, which each case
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
reproducible/reprotest | needs checkout 40min | case_reprotest | passes |
reproducible/elsewhere | needs @packages source-release 40min | case_elsewhere | passes |
reproducible/refused-checkout | needs checkout 20min | case_refused_checkout | passes |
reproducible/clock-behind | needs checkout 20min | case_clock_behind | passes |
reproducible/source-release-two-clones | needs @packages source-release | case_source_release_two_clones | passes |
reproducible/clean-root | needs +clean-root @packages source-release 40min | case_clean_root | passes |
reproducible/clean-root-buildinfo | needs clean-root source-release | case_clean_root_buildinfo | passes |
reproducible/checked-by-hand | needs clean-root source-release keys tag 30min | case_checked_by_hand | passes |
reproducible/tmpfs | needs @packages source-release 20min | case_tmpfs | passes |
reproducible/from-source-release | needs @packages source-release 40min | case_from_source_release | passes |
EOF
}

case_reprotest() {
    # It varies the build path, time (faketime), file order (disorderfs), HOME, locale, time
    # zone, umask, PATH and environment between two builds. Its user_group and domain_host
    # variations need sudo, and user_group cannot be combined with disorderfs: the elsewhere case
    # applies those by hand.
    need reprotest disorderfs faketime diffoscope
    need_root "disorderfs needs /dev/fuse, which only root may open here"
    copy=$work/reprotest
    rm -rf "$copy" "$work/reprotest.out"
    checkout "$copy"
    # Each preset's packages, built and copied into dist/, which reprotest compares.
    build="for preset in ${packaged[*]}; do
        sh '$lib_dir/package.sh' . build/\$preset \$preset '$maintainer' >/dev/null || exit 1
        mkdir -p dist && (cd build/\$preset && cp \$(cat package-files.txt) ../../dist/)
    done"
    (cd "$copy" && reprotest --variations=+all,-user_group,-domain_host \
        --vary=locales.locale=fr_CH.UTF-8 --min-cpus=99999 --store-dir="$work/reprotest.out" \
        "$build" 'dist/*')
}

case_elsewhere() {
    # Against the reference: a clone in a path with a space, built in a directory outside the
    # checkout, as another user, with a HOME and a TMPDIR of its own, in another host and domain
    # name, on one CPU at a time.
    need diffoscope
    need_root "it builds as another user, made with useradd, and in a UTS namespace of its own"
    builder
    other="$work/with space"
    rm -rf "$other"
    mkdir -p "$other/home" "$other/tmp"
    checkout "$other/circle"
    chown -R "$builder_user" "$other"
    chmod a+rx "$work"
    OUTSIDE="$other/outside" build_packages "$other/circle" unshare --uts sh -c \
        'hostname circle-other && domainname circle-other && exec "$@"' sh \
        runuser -u "$builder_user" -- env HOME="$other/home" TMPDIR="$other/tmp" \
        CMAKE_BUILD_PARALLEL_LEVEL=1
    compare_packages "$reference" "$other/outside" \
        "a path with a space, a build directory outside, another user, host and domain, one CPU"
    # The .rpm is made there through a link in /tmp (TMPDIR has a space too), which is gone once
    # cpack is done, when the detached process that removes it ends; nothing is left in TMPDIR
    # either.
    mapfile -t watchers < <(pgrep -f -- "circle-rpm-" || true)
    ((${#watchers[@]} == 0)) || awaits gone 10 "${watchers[@]}" >/dev/null ||
        fail "what removes the link to the build directory still runs"
    [[ -z $(ls -A "$other/tmp") ]] || fail "left in TMPDIR: $(ls -A "$other/tmp")"
    left=$(find /tmp -maxdepth 1 -name 'circle-rpm-*' -lname "$other/*")
    [[ -z $left ]] || fail "left in /tmp: $left"
}

case_refused_checkout() {
    # Owned by another user: its packages must not be dated from anything but the commit,
    # silently. The user's own git settings, which might trust any directory, are left out.
    need_root "the checkout is given to another user, made with useradd"
    builder
    foreign=$work/foreign
    rm -rf "$foreign"
    checkout "$foreign"
    (cd "$foreign" && cmake --preset release && cmake --build --preset release) \
        >"$logs/foreign-build" 2>&1 || { cat "$logs/foreign-build"; fail "could not build"; }
    chown -R "$builder_user" "$foreign"
    status=0
    (cd "$foreign/build/release" && env -u SOURCE_DATE_EPOCH GIT_CONFIG_GLOBAL=/dev/null \
        GIT_CONFIG_NOSYSTEM=1 cpack -G TGZ) >"$logs/foreign" 2>&1 || status=$?
    chown -R "$EUID" "$foreign"
    if ((status == 0)) || ! grep -q "git cannot give the commit's time" "$logs/foreign"; then
        cat "$logs/foreign"
        fail "cpack in a checkout that git refuses: exit $status, and no word of it"
    fi
    grep -A3 "git cannot give" "$logs/foreign"
}

case_clock_behind() {
    # Entries made while packaging would keep their own, earlier times if times were only pulled
    # down to the package date: two packings a few seconds apart must be the same.
    future=$work/future
    rm -rf "$future" "$work/future-1" "$work/future-2"
    checkout "$future"
    (cd "$future" &&
        GIT_COMMITTER_DATE="@$(($(date +%s) + 365 * 86400)) +0000" git -c user.name=circle \
            -c user.email=circle@invalid commit -q --allow-empty -m "A commit dated a year ahead" &&
        cmake --preset release && cmake --build --preset release) >"$logs/future-build" 2>&1 ||
        { cat "$logs/future-build"; fail "could not build"; }
    for run in 1 2; do
        (cd "$future/build/release" && env -u SOURCE_DATE_EPOCH cpack -B "$work/future-$run") \
            >"$logs/future-$run" 2>&1 || { cat "$logs/future-$run"; fail "could not pack"; }
        # The second packing's files are made two seconds of the clock after the first's.
        ((run == 2)) || awaits clock "$(($(date +%s) + 2))"
    done
    while read -r file; do
        cmp "$work/future-1/$file" "$work/future-2/$file" || fail "$file differs"
    done <"$future/build/release/package-files.txt"
    echo "release: every package identical, packed twice with the clock a year behind the commit"
}

case_source_release_two_clones() {
    second=$work/b
    checkout "$second"
    (cd "$second" && cmake --preset release && cmake --build --preset release \
        --target source-release) >"$logs/b" 2>&1 || { cat "$logs/b"; fail "no source release"; }
    tarball=$(source_release)
    cmp "$reference/release/$tarball" "$second/build/release/$tarball" ||
        fail "$tarball differs between two clones"
    echo "$tarball: identical from two clones"
}

case_clean_root() {
    # The packages built as RELEASING.md builds a release, in a clean root of what the presets
    # need at the apt sources' versions, are those built here.
    need mmdebstrap
    rm -rf "$work/clean-root"
    "$scripts/root.sh" release "$reference/release/$(source_release)" "$work/clean-root" \
        "$maintainer" "${packaged[@]}" || fail "the build in a clean root failed"
    compare_packages "$reference" "$work/clean-root" "built in a clean root, as RELEASING.md does"
    grep -q '^Installed-Build-Depends:' "$work/clean-root/release/buildinfo.txt" ||
        fail "the clean root's buildinfo.txt lists none of its packages"
}

# gather_clean_root DIST: the clean root's builds gathered into DIST, as RELEASING.md gathers a
# release.
gather_clean_root() {
    local builds=() preset
    for preset in "${packaged[@]}"; do
        builds+=("$work/clean-root/$preset")
    done
    cmake "-DDIST=$1" "-DBUILDS=$(IFS=';' && echo "${builds[*]}")" \
        "-DSOURCE=$reference/release/$(source_release)" -P "$scripts/dist.cmake" \
        >"$logs/${check//\//-}-dist" 2>&1 ||
        { cat "$logs/${check//\//-}-dist"; fail "the clean root's builds could not be gathered"; }
}

case_clean_root_buildinfo() {
    # The clean root's builds gathered: their buildinfo, as debrebuild and python-debian read it,
    # gives the root's packages once, and each build's commands as root.sh ran them.
    local builds=() preset dist=$work/clean-root-dist
    for preset in "${packaged[@]}"; do
        builds+=("$work/clean-root/$preset")
    done
    gather_clean_root "$dist"
    read_by_debian_tools --clean-root "$dist/circle-$(version_of_release).buildinfo" "${builds[@]}"
}

case_checked_by_hand() {
    # The clean root's release, signed with the throwaway keys, checked by the commands of
    # README's "Checking without verify.sh" alone, taken from README (or the file CIRCLE_README
    # names) as they stand, in the signed tag's checkout, with only the variables it says a user
    # sets, and none of the release's own scripts.
    need sqv gpg gpgv rpmkeys osslsigncode unzip zip jq mmdebstrap bwrap
    local readme=${CIRCLE_README:-$work/a/README.md} private
    # In /tmp, as the gpg home README's commands make in it must have a short path for its socket.
    private=$(mktemp -d /tmp/circle-by-hand.XXXXXX)
    # shellcheck disable=SC2064 # the directory is known now
    trap "rm -rf '$private'" EXIT
    mkdir "$private/home" "$private/tmp"
    gather_clean_root "$private/release"
    (signing_env && "$scripts/sign.sh" "$private/release") >"$logs/checked-by-hand-sign" 2>&1 ||
        { cat "$logs/checked-by-hand-sign"; fail "the clean root's release could not be signed"; }
    # The section's first code block, what a user sets, and the others, its commands.
    sed -n '/^## Checking without verify\.sh$/,/^## [^C]/p' "$readme" |
        awk -v to="$private" '/^```sh$/ { on = 1; n++; next } /^```$/ { on = 0 }
            on { print >(to "/" (n == 1 ? "settings" : "commands")) }'
    [[ -f $private/commands ]] ||
        fail "${readme##*/} has no section 'Checking without verify.sh' with commands"
    local names
    names=$(sed -n 's/^\([a-z]*\)=.*/\1/p' "$private/settings" | paste -sd ' ')
    [[ $names == "release version keys ca" && $(grep -cv '^[a-z]*=' "$private/settings") == 0 ]] ||
        fail "README's section sets '$names' first, not the release, version, keys and ca alone"
    local status=0 log=$logs/checked-by-hand
    (cd "$work/a" && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$private/home" \
        TMPDIR="$private/tmp" LC_ALL=C bash -e -c \
        "$(printf 'release=%q version=%q keys=%q ca=%q\n' "$private/release" \
            "$(version_of_release)" "$keys/release-key.asc" "$keys/authenticode.pem")
        $(cat "$private/commands")") \
        >"$log" 2>&1 || status=$?
    ((status == 0)) || { tail -n 40 "$log"; fail "README's commands failed (status $status)"; }
    # Every package was held to SHA256SUMS, to its .sha256 and to its rebuild's sums, and found
    # the same as its rebuild; each .rpm's signatures were checked; and nothing was left behind.
    local name
    while read -r _ name; do
        case $name in
        circle-*.buildinfo | circle-*.intoto.json | "$(source_release)") ;;
        *)
            (($(grep -cxF "$name: OK" "$log") == 3)) ||
                { cat "$log"; fail "README's commands did not check $name against all three sums"; }
            grep -qxF "$name: the same as the published one" "$log" ||
                { cat "$log"; fail "README's commands did not compare $name with its rebuild"; }
            [[ $name != *.rpm ]] || grep -qxF "$private/release/$name: digests signatures OK" \
                "$log" || { cat "$log"; fail "README's commands did not check $name's signatures"; }
            ;;
        esac
    done <"$private/release/SHA256SUMS"
    [[ -z $(ls -A "$private/tmp") ]] || fail "README's commands left $(ls "$private/tmp") behind"
    echo "README's commands alone: every file of the release checked and reproduced"
}

case_tmpfs() {
    # Against the reference, whose build tree is on the disk's file system: every package preset's
    # packages built in build directories on a tmpfs, which gives the same files other blocks.
    need_root "only root may mount a tmpfs"
    need unshare mount diffoscope
    # Two builds on tmpfs prove nothing of another file system.
    [[ $(stat -f -c %T "$reference") != tmpfs ]] || skip "the reference packages are on a tmpfs too"
    tmpfs=$work/tmpfs
    rm -rf "$tmpfs"
    mkdir -p "$tmpfs/build" "$tmpfs/packages"
    checkout "$tmpfs/circle"
    # The mount lives as long as the namespace: the packages are copied out before it ends.
    unshare -m env -u SOURCE_DATE_EPOCH sh -c 'mount -t tmpfs -o size=512m circle-tmpfs "$1" &&
        [ "$(stat -f -c %T "$1")" = tmpfs ] || exit
        build=$1 checkout=$2 maintainer=$3 packages=$4 package=$5
        shift 5
        for preset; do
            (sh "$package" "$checkout" "$build/$preset" "$preset" "$maintainer" &&
                cd "$build/$preset" && mkdir "$packages/$preset" &&
                cp package-files.txt $(cat package-files.txt) "$packages/$preset/") || exit
        done' sh "$tmpfs/build" "$tmpfs/circle" "$maintainer" "$tmpfs/packages" \
        "$lib_dir/package.sh" "${packaged[@]}" \
        >"$logs/tmpfs" 2>&1 || { cat "$logs/tmpfs"; fail "the packages could not be built there"; }
    compare_packages "$reference" "$tmpfs/packages" "built in build directories on a tmpfs"
}

case_from_source_release() {
    tarball=$(source_release)
    unpacked=$work/unpacked
    rm -rf "$unpacked"
    mkdir "$unpacked"
    tar -xzf "$reference/release/$tarball" -C "$unpacked"
    tree=("$unpacked"/*)
    [[ ! -e ${tree[0]}/.git ]] || fail "the source release holds .git"
    build_packages "${tree[0]}"
    compare_packages "$reference" "${tree[0]}/build" "built from $tarball, without git"
}

run_table cases
