#!/usr/bin/env bash
# The release checks' fixtures, which the other groups' cases build on, and the one case of the
# release workflow itself: the clone of the working tree, each preset's packages built in it, its
# source release, the throwaway keys and the release's signed tag; then the cleanups that fail
# should a case have left a throwaway user or group behind, or written in the checkout.
#
# usage: fixture-checks.sh CASE SOURCE WORK PRESETS, as tests/release/lib.sh says, which each case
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
setup/checkout | needs +checkout | case_setup_checkout | passes |
setup/packages/@PRESET@ | needs +packages-@PRESET@ checkout 20min | case_setup_packages | passes |
setup/source-release | needs +source-release checkout packages-release | case_setup_source_release | passes |
setup/keys | needs +keys | case_setup_keys | passes |
setup/archive | needs +archive keys 20min | case_setup_archive | passes |
cleanup/keys | needs -keys | case_cleanup_keys | passes |
setup/tag | needs +tag checkout source-release keys | case_setup_tag | passes |
build/writes-nothing-outside | needs checkout 20min | case_writes_nothing_outside | passes |
cleanup/users | needs -users | case_no_user_left | passes |
setup/source-tree | needs +source-tree | case_setup_source_tree | passes |
cleanup/source-tree | needs -source-tree | case_source_tree_unchanged | passes |
EOF
}

case_setup_checkout() {
    need git
    [[ -d $src/.git ]] || skip "the release checks build clones of a git checkout, and $src is none"
    snapshot >"$work/commit"
    checkout "$work/a"
    echo "building $(commit) in $work/a"
}

case_setup_packages() {
    build_preset "$work/a" "${check#setup/packages/}"
}

case_setup_source_release() {
    (cd "$work/a" && cmake --build --preset release --target source-release) \
        >"$logs/source-release" 2>&1 || { cat "$logs/source-release"; fail "no source release"; }
    source_release
}

case_setup_archive() {
    # The archive the release checks make their clean roots from, signed by the throwaway release
    # key: the .debs of a root of what the package presets need, made from this machine's apt
    # sources once, and kept while the presets need the same packages, so that the cases'
    # outcome does not depend on what the mirror does on the day.
    need mmdebstrap apt-ftparchive gpg
    local dir=$work/archive suite needs entry
    suite=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
    needs=$("$src/cmake/release/root.sh" needs "${packaged[@]}")
    if [[ -f $dir/sources.list && $(cat "$dir/needs" 2>/dev/null) == "$suite $needs" ]]; then
        # Its key is made again with the other keys.
        archive_signed "$dir/debian" "$suite"
        echo "the archive of $(find "$dir/debian/pool" -name '*.deb' | wc -l) .debs is kept"
        return
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    entry=$(env -u CIRCLE_APT_SOURCES CIRCLE_ROOT_CACHE="$dir/cache" \
        "$src/cmake/release/root.sh" make <(echo "$needs") "$suite") ||
        fail "no root of what the presets need could be made from this machine's apt sources"
    env -u CIRCLE_APT_SOURCES "$src/cmake/release/root.sh" fetch "${entry%/root}/debs" \
        "$dir/fetched" >/dev/null || fail "the root's .debs could not be fetched"
    archive "$dir/debian" "$suite" "$dir/fetched/pool"/*.deb
    chmod -R a+rX "$dir/debian"
    rm -rf "$dir/cache" "$dir/fetched"
    printf 'deb [signed-by=%s] copy:%s %s main\n' "$keys/release-key.asc" "$dir/debian" "$suite" \
        >"$dir/sources.list"
    echo "$suite $needs" >"$dir/needs"
    echo "an archive of $(find "$dir/debian/pool" -name '*.deb' | wc -l) .debs of $suite"
}

case_setup_keys() {
    need gpg openssl
    if [[ -f $keys/gnupghome ]]; then
        GNUPGHOME=$(cat "$keys/gnupghome") gpgconf --kill all 2>/dev/null || true
        rm -rf "$(cat "$keys/gnupghome")"
    fi
    rm -rf "$keys"
    # The OpenPGP keys, made where the unit tests' are; the expired one's signatures, made once
    # its expiry has passed, are made after it.
    expires=$(/usr/bin/python3 -B -I "$lib_dir/unit/keys.py" fixture "$keys") ||
        fail "the throwaway keys were not made"
    awaits clock "$expires"
    for certificate in authenticode other; do
        openssl req -x509 -newkey rsa:3072 -nodes -days 1 \
            -subj "/CN=circle throwaway $certificate" -addext extendedKeyUsage=codeSigning \
            -addext keyUsage=critical,digitalSignature \
            -keyout "$keys/$certificate.key" -out "$keys/$certificate.pem" 2>/dev/null
    done
    echo "throwaway key $(fingerprint)"
}

case_cleanup_keys() {
    if [[ -f $keys/gnupghome ]]; then
        GNUPGHOME=$(cat "$keys/gnupghome") gpgconf --kill all 2>/dev/null || true
        rm -rf "$(cat "$keys/gnupghome")" "$keys/gnupghome"
    fi
}

case_setup_tag() {
    # The release's signed tag, as RELEASING.md makes it, in the checkout verify runs from: verify
    # compares the source release with it, and trusts it only under its signature.
    need git gpg
    gpg_home
    version=$(version_of_release)
    git -C "$work/a" -c "user.name=circle release checks" \
        -c user.email=release-checks@circle.invalid -c gpg.program=gpg \
        tag -s -f -u "$(fingerprint)" -m "circle $version" "v$version" "$(commit)" >/dev/null
    echo "v$version: tagged $(commit), signed by $(fingerprint)"
}

case_writes_nothing_outside() {
    # The release workflow, its suite and its packages, in a clone of its own with a TMPDIR and a
    # HOME of their own, which it must leave as empty as it found them.
    copy=$work/outside-nothing
    home=$work/outside-nothing-home
    rm -rf "$copy" "$home"
    mkdir "$home"
    checkout "$copy"
    (cd "$copy" && env HOME="$home" cmake --workflow --preset release) \
        >"$logs/outside-nothing" 2>&1 || { cat "$logs/outside-nothing"; fail "the release failed"; }
    left=$(find "$TMPDIR" "$home" -mindepth 1)
    [[ -z $left ]] || fail "written outside the build tree:"$'\n'"$left"
    echo "the release workflow wrote nothing in TMPDIR or HOME"
}

case_no_user_left() {
    # The throwaway users the cases add (lib.sh's throwaway_user) go when their case ends, and
    # their groups with them; one of this build tree's still here, or a circle- group whose user
    # has gone, was left by a case, which its name tells.
    local left
    left=$(getent passwd | awk -F: -v comment="$users_comment" '$5 == comment { print "user " $1 }'
        getent group | awk -F: '$1 ~ /^circle-/ { print $1 }' | while read -r group; do
            id "$group" >/dev/null 2>&1 || echo "group $group"
        done)
    [[ -z $left ]] || fail "left by the release checks:"$'\n'"$left"
    echo "no throwaway user or group is left"
}

# The checkout's files as git lists them, ignored ones too (a __pycache__, say): the release checks
# write nothing but their build tree, so cleanup/source-tree, which follows every case, finds the
# same list.
source_tree() {
    git -C "$src" --no-optional-locks status --porcelain --ignored
}
case_setup_source_tree() {
    need git
    [[ -d $src/.git ]] || skip "$src is no git checkout, whose files git could list"
    source_tree >"$work/source-tree"
    echo "the checkout's files: $(wc -l <"$work/source-tree") changed, untracked or ignored"
}
case_source_tree_unchanged() {
    [[ -f $work/source-tree ]] || skip "setup/source-tree listed no files"
    diff "$work/source-tree" <(source_tree) || fail "the release checks wrote in the checkout $src"
    echo "the checkout's files are as they were"
}

run_table cases
