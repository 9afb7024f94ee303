# shellcheck shell=bash
# What the release checks' files share, sourced by each of them: the case's arguments, its verdicts
# (fail, skip, need, need_root, says), the run of a case from its group's table, and the pieces
# every group builds on: the snapshot of the working tree, its clones, the packages built in them,
# the throwaway builder users, the throwaway keys and the signing environment.
#
# usage (of every file that sources it): FILE CASE SOURCE WORK PRESETS
#   CASE     e.g. sign/wrong-key, setup/packages/release
#   SOURCE   the checkout under test: its working tree, committed or not, is what gets built
#   WORK     the directory the cases share; the fixtures leave their results in it
#   PRESETS  the package presets, comma-separated
# Exit status 0 for a pass, 1 for a failure, 77 for a case skipped, with the reason.

if (($# != 4)); then
    echo "usage: $0 CASE SOURCE WORK PRESETS" >&2
    exit 2
fi
check=$1
src=$2
work=$3
IFS=, read -r -a packaged <<<"$4"
export LC_ALL=C
lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
skip() {
    echo "skipped: $*"
    exit 77
}
need_root() {
    if ((EUID != 0)); then
        [[ ${CI:-} == true ]] && fail "$check needs root, and CI runs every case as root"
        skip "$check needs root: $*"
    fi
}
need() { # need TOOL...: skip without one, but not in CI, which installs them all
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            [[ ${CI:-} == true ]] && fail "$tool is not installed, and CI runs every case"
            skip "$tool is not installed"
        fi
    done
}
# says LOG PATTERN WHAT: LOG has a line matching PATTERN (grep -E), else WHAT failed.
says() {
    grep -qE -- "$2" "$1" || { cat "$1"; fail "$3: no line like '$2'"; }
}
# refused LOG STATUS PATTERN WHAT: the tool under test, whose words are in LOG, gave status 1 and a
# line that matches PATTERN; else it failed to refuse WHAT.
refused() {
    cat "$1"
    if (($2 != 1)) || ! grep -q "$3" "$1"; then
        fail "$4 (status $2)"
    fi
}
# awaits EVENT ARG...: await.py, which waits on processes' ends, their starts and the clock.
awaits() {
    /usr/bin/python3 -I "$lib_dir/await.py" "$@"
}

# heard FIFO PID VAR: VAR set to the first line the process PID writes to FIFO (or all it wrote,
# once it closes it), as soon as it is written; status 1 should PID end first. PID must be a child
# of this shell, so heard runs in it, never in a $(...).
heard() {
    local reader ended
    head -n 1 "$1" >"$1.heard" &
    reader=$!
    wait -n -p ended "$reader" "$2" || true
    if [[ $ended != "$reader" ]]; then
        kill "$reader" 2>/dev/null || true
        return 1
    fi
    printf -v "$3" '%s' "$(cat "$1.heard")"
}

# The rows of a group's table, one a line: a line that starts with spaces goes on the row above.
table_rows() {
    "$1" | sed -e :a -e '$!N' -e 's/\n  */ /' -e ta -e 'P;D'
}
# missing_words SAID WORDS: each phrase of WORDS (joined by " && ") that SAID does not hold, quoted.
missing_words() {
    local said=$1 words=$2 phrase
    while [[ -n $words ]]; do
        phrase=${words%% && *}
        [[ $words == *" && "* ]] && words=${words#* && } || words=""
        [[ $said == *"$phrase"* ]] || printf " '%s'" "$phrase"
    done
}
# run_table TABLE: the case's row of the group's table TABLE (CASE | needs FIXTURES | SETUP |
# RESULT | WORDS) run: SETUP, shell, then the group's result_RESULT WORDS, which checks what the
# setup left against the row's words; a RESULT of "passes" is the setup's own assertions. Its
# names are its own, as the setups set what names they like.
run_table() {
    local table_row table_setup table_result table_words
    # A row for each preset's case names it CASE/@PRESET@.
    table_row=$(table_rows "$1" | grep -F -e "$check | needs" -e "${check%/*}/@PRESET@ | needs") ||
        fail "no case $check"
    IFS='|' read -r _ _ table_setup table_result table_words <<<"$table_row"
    table_result=${table_result// /}
    table_words=${table_words# }
    table_words=${table_words% }
    eval "$table_setup"
    [[ $table_result == passes ]] || "result_$table_result" "$table_words"
}

# archive DIR SUITE DEB...: a signed apt archive of SUITE's main in DIR, of these .debs alone,
# signed as an archive of Debian's is, by the throwaway release key (setup/keys), whose
# release-key.asc its sources' signed-by names.
archive() {
    local dir=$1 suite=$2
    shift 2
    mkdir -p "$dir/pool"
    cp -- "$@" "$dir/pool/"
    bash "$src/cmake/release/root.sh" index "$dir" "$suite"
    archive_signed "$dir" "$suite"
}
# archive_signed DIR SUITE: the archive in DIR signed again, by the release key of today's keys.
archive_signed() {
    rm -f "$1/dists/$2/InRelease"
    GNUPGHOME=$(cat "$keys/gnupghome") gpg --batch --quiet \
        --local-user "$(cat "$keys/fingerprint")" --clearsign -o "$1/dists/$2/InRelease" \
        "$1/dists/$2/Release"
}
# repacked DEB VERSION OUT SCRATCH: DEB as another build would make it, at VERSION.
repacked() {
    rm -rf "$4"
    dpkg-deb -R "$1" "$4"
    sed -i "s/^Version: .*/Version: $2/" "$4/DEBIAN/control"
    echo "built again" >"$4/DEBIAN/rebuilt"
    dpkg-deb --root-owner-group -b "$4" "$3" >/dev/null
}

# The release checks' own environment, which every group but the clean roots' cases runs in.
# shellcheck disable=SC2034 # the groups' files use what it sets
release_env() {
    # The scripts under test, from the clone of the working tree (setup/checkout): verify.sh
    # compares the source release with the signed tag of the checkout it runs in (setup/tag).
    scripts=$work/a/cmake/release
    logs=$work/logs
    mkdir -p "$logs"
    # What each case leaves in TMPDIR stays in the build tree; not for Wine, which
    # cmake/toolchains/wine.sh keeps it from, and says why.
    export TMPDIR=$work/tmp/${check//\//-}
    rm -rf "$TMPDIR"
    mkdir -p "$TMPDIR"
    # The clean roots verify.sh rebuilds in, kept in the build tree from one run to the next.
    export CIRCLE_ROOT_CACHE=$work/roots
    # And made from an archive of their own (setup/archive), so that what the mirror does on the
    # day plays no part once it is made.
    [[ ! -f $work/archive/sources.list ]] || export CIRCLE_APT_SOURCES=$work/archive/sources.list
    reference=$work/a/build
    keys=$work/keys
}

# The commit the cases build: HEAD, or where the working tree differs from it, a commit of the
# working tree on top of HEAD, with HEAD's author, committer and times, so that every clone and
# every run makes the same one. It is made in the checkout's object store alone: no ref, no index
# and no file of the checkout changes.
snapshot() {
    local index tree
    index=$(mktemp)
    GIT_INDEX_FILE=$index git -C "$src" read-tree HEAD
    GIT_INDEX_FILE=$index git -C "$src" add -A
    tree=$(GIT_INDEX_FILE=$index git -C "$src" write-tree)
    rm -f "$index"
    if [[ $tree == "$(git -C "$src" rev-parse 'HEAD^{tree}')" ]]; then
        git -C "$src" rev-parse HEAD
        return
    fi
    local -a head
    mapfile -t head < <(git -C "$src" log -1 --format='%an%n%ae%n%aI%n%cn%n%ce%n%cI' HEAD)
    GIT_AUTHOR_NAME=${head[0]} GIT_AUTHOR_EMAIL=${head[1]} GIT_AUTHOR_DATE=${head[2]} \
        GIT_COMMITTER_NAME=${head[3]} GIT_COMMITTER_EMAIL=${head[4]} GIT_COMMITTER_DATE=${head[5]} \
        git -C "$src" commit-tree "$tree" -p HEAD -m "The working tree, uncommitted"
}
commit() {
    cat "$work/commit"
}
# checkout DEST: DEST, a clone of the checkout, holds the commit the cases build. An existing one
# is brought to it, so that only what changed is built again.
checkout() {
    local dest=$1
    [[ -d $dest/.git ]] || git clone -q --no-checkout "$src" "$dest"
    # The commit may have no ref; a local fetch by its name is allowed with this.
    git -C "$dest" -c uploadpack.allowAnySHA1InWant=true fetch -q "$src" "$(commit)"
    git -C "$dest" checkout -q --force --detach "$(commit)"
    git -C "$dest" clean -q -fdx -e /build/
}

# Who answers for the packages of these releases, as a release must say (dist.cmake refuses the
# placeholder).
maintainer="circle release checks <release-checks@circle.invalid>"

# build_packages DIR [WRAPPER...]: every package preset's packages, built in the checkout or
# source release DIR, in DIR/build/PRESET or, with OUTSIDE set, in OUTSIDE/PRESET, through
# WRAPPER (package.sh).
build_packages() {
    local dir=$1 preset
    shift
    for preset in "${packaged[@]}"; do
        build_preset "$dir" "$preset" "$@"
    done
}
build_preset() { # build_preset DIR PRESET [WRAPPER...]
    local dir=$1 preset=$2 binary log
    shift 2
    binary=${OUTSIDE:-$dir/build}/$preset
    log=$logs/${check//\//-}-$preset
    "$@" sh "$lib_dir/package.sh" "$dir" "$binary" "$preset" "$maintainer" >"$log" 2>&1 ||
        { cat "$log"; fail "the $preset packages could not be built in $dir"; }
}
# compare_packages REFERENCE OTHER WHAT: the two trees of builds, file by file.
compare_packages() {
    local preset file a b different=0
    for preset in "${packaged[@]}"; do
        while read -r file; do
            a=$1/$preset/$file
            b=$2/$preset/$file
            if [[ ! -f $a || ! -f $b ]]; then
                echo "$preset/$file: NOT MADE ($3)"
                different=1
            elif ! cmp -s "$a" "$b"; then
                echo "$preset/$file: DIFFERENT ($3)"
                different=1
                diffoscope "$a" "$b" || true
            fi
        done <"$1/$preset/package-files.txt"
    done
    ((different == 0)) || fail "packages differ: $3"
    echo "${packaged[*]}: every package identical ($3)"
}
source_release() { # the source release's name, circle-VERSION.tar.gz, as the release build makes it
    local path
    for path in "$reference"/release/circle-*.tar.gz; do
        if [[ ${path##*/} =~ ^circle-[0-9.]+\.tar\.gz$ ]]; then
            printf '%s' "${path##*/}"
            return
        fi
    done
    fail "no source release in $reference/release"
}
version_of_release() {
    local name
    name=$(source_release)
    name=${name#circle-}
    printf '%s' "${name%.tar.gz}"
}
# read_by_debian_tools [--clean-root] BUILDINFO BUILD...: the buildinfo read whole by
# python3-debian and Dpkg::Control, as deb822-readers.py checks it against the builds it records.
read_by_debian_tools() {
    local status=0 clean=()
    [[ $1 != --clean-root ]] || { clean=("$1") && shift; }
    /usr/bin/python3 -I "$lib_dir/deb822-readers.py" "${clean[@]}" "$(version_of_release)" \
        "$maintainer" "$@" || status=$?
    if ((status == 77)); then
        [[ ${CI:-} != true ]] || fail "a deb822 reader is not installed, and CI runs every case"
        skip "a deb822 reader is not installed (Debian: python3-debian, libdpkg-perl)"
    fi
    ((status == 0)) || fail "${1##*/} is not read whole by Debian's deb822 readers"
}

# throwaway_user KIND: the name of this case's throwaway user, circle-KIND-N, N of this build tree
# and case, so that no other case, nor the same case of another build tree, shares it; the
# comment its useradd gives it tells cleanup/users which users are this build tree's.
throwaway_user() {
    printf 'circle-%s-%s' "$1" "$(printf '%s %s' "$work" "$check" | cksum | cut -d ' ' -f 1)"
}
# A comment holds no colon, which a path might.
users_comment="circle release checks $(printf '%s' "$work" | cksum | cut -d ' ' -f 1)"
# builder: the throwaway user that builds as someone else, one for each case, named in
# builder_user; it and its group are removed when the case ends, passed or failed, and
# cleanup/users fails should one be left.
builder() {
    builder_user=$(throwaway_user build)
    id "$builder_user" >/dev/null 2>&1 && userdel "$builder_user"
    useradd --system --no-create-home --user-group --comment "$users_comment" "$builder_user"
    trap 'userdel "$builder_user" 2>/dev/null || true' EXIT
}

# The throwaway keys: an OpenPGP key, a code-signing certificate and another one. gpg's home is
# short, as its sockets' paths must be.
gpg_home() {
    GNUPGHOME=$(cat "$keys/gnupghome")
    export GNUPGHOME
}
# envelope_part ENVELOPE FIELD: a DSSE envelope's payloadType, or its payload or first signature
# (FIELD payload or sig) decoded from base64, as the envelope's format says, by Python's stdlib.
envelope_part() {
    python3 -I -c 'import base64, json, sys
envelope = json.load(open(sys.argv[1]))
if sys.argv[2] == "payloadType":
    sys.stdout.write(envelope["payloadType"])
else:
    part = envelope["payload"] if sys.argv[2] == "payload" else envelope["signatures"][0]["sig"]
    sys.stdout.buffer.write(base64.b64decode(part))' "$1" "$2"
}
fingerprint() {
    cat "$keys/fingerprint"
}
signing_env() { # the environment that signs with the throwaway keys
    gpg_home
    export CIRCLE_GPG_KEY
    CIRCLE_GPG_KEY=$(fingerprint)
    export CIRCLE_AUTHENTICODE_CERT=$keys/authenticode.pem
    export CIRCLE_AUTHENTICODE_KEY=$keys/authenticode.key
}
