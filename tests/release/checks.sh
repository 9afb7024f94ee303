#!/usr/bin/env bash
# The release's checks, one case a call, as tests/release/CMakeLists.txt declares them: a release
# is built from this checkout every way a packager might, gathered, signed with throwaway keys and
# verified as a user would, and each case proves one thing of it.
#
# usage: checks.sh CASE SOURCE WORK PRESETS
#   CASE     e.g. sign/wrong-key, setup/packages/release
#   SOURCE   the checkout under test: its working tree, committed or not, is what gets built
#   WORK     the directory the cases share; the fixtures leave their results in it
#   PRESETS  the package presets, comma-separated
# Exit status 0 for a pass, 1 for a failure, 77 for a case skipped, with the reason.
set -euo pipefail

if (($# != 4)); then
    echo "usage: $0 CASE SOURCE WORK PRESETS" >&2
    exit 2
fi
check=$1
src=$2
work=$3
IFS=, read -r -a packaged <<<"$4"
# The scripts under test, from the clone of the working tree (setup/checkout): verify.sh compares
# the source release with the signed tag of the checkout it runs in (setup/tag).
scripts=$work/a/cmake/release
logs=$work/logs
mkdir -p "$logs"
# What each case leaves in TMPDIR stays in the build tree; not for Wine, which
# cmake/toolchains/wine.sh keeps it from, and says why.
export TMPDIR=$work/tmp/${check//\//-}
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
export LC_ALL=C
# The clean roots verify.sh rebuilds in, kept in the build tree from one run to the next.
export CIRCLE_ROOT_CACHE=$work/roots

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
skip() {
    echo "skipped: $*"
    exit 77
}
need_root() {
    ((EUID == 0)) || skip "$check needs root: $*"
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
    local -a as
    mapfile -t as < <(git -C "$src" log -1 --format='%an%n%ae%n%aI%n%cn%n%ce%n%cI' HEAD)
    GIT_AUTHOR_NAME=${as[0]} GIT_AUTHOR_EMAIL=${as[1]} GIT_AUTHOR_DATE=${as[2]} \
        GIT_COMMITTER_NAME=${as[3]} GIT_COMMITTER_EMAIL=${as[4]} GIT_COMMITTER_DATE=${as[5]} \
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
# WRAPPER, with no SOURCE_DATE_EPOCH.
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
    "$@" env -u SOURCE_DATE_EPOCH sh -c 'cd "$1" && cmake -S . -B "$2" --preset "$3" \
        -DCIRCLE_MAINTAINER="$4" && cmake --build "$2" && cd "$2" && cpack' sh "$dir" "$binary" \
        "$preset" "$maintainer" >"$log" 2>&1 ||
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
reference=$work/a/build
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
builder() { # the user that builds as someone else
    id circle-builder >/dev/null 2>&1 || useradd --system --no-create-home circle-builder
}

# The throwaway keys: an OpenPGP key, a code-signing certificate and another one. gpg's home is
# short, as its sockets' paths must be.
keys=$work/keys
gpg_home() {
    GNUPGHOME=$(cat "$keys/gnupghome")
    export GNUPGHOME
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

# The signing cases, one a row of sign_cases: CASE | RESULT | WORDS | SETUP (a row may go on, on
# lines that start with spaces). Each signs a copy of
# the unsigned release, work/sign/CASE/dist, once SETUP (shell, run in sign_case) has changed it or
# what sign.sh is run with, and must end as RESULT says:
#   signed       fully signed: every signature and checksum verifies, every file's mode is 644
#   refused      byte for byte as it was, modes too, with one short line that starts "sign:",
#                holds no control character and holds each of WORDS (phrases joined by " && ")
#   killed-old   killed where SETUP stops it, and the release, but for sign.sh's own directory, as
#                it was; then signed as above by the next run, whose line holds WORDS
#   killed-half  killed among its renames, with no SHA256SUMS.asc but one that holds; then signed
#                as above by the next run, which says it finished what the stopped run began
#   failed-half  failed among its renames, saying WORDS in one line, and left as killed-half is;
#                then signed as above by the next run, which says so
# Every case leaves nothing in TMPDIR, nothing of sign.sh in the release, and no process running.
# The full-at rows fill the release's disk, a small tmpfs, at the step they name; full-at-staging
# fills it from the start, so that the key checks, which come first, meet a full disk too, and
# low-room leaves it the 12 KiB at which the certificate once seemed not to be its key's.
sign_cases() {
    cat <<'EOF'
sign/wrong-key | refused | OpenPGP key 0000000000000000000000000000000000000000: && No secret key
    | with CIRCLE_GPG_KEY=0000000000000000000000000000000000000000
sign/certificate-not-the-keys | refused | other.pem is not the certificate of
    | with CIRCLE_AUTHENTICODE_CERT="$keys/other.pem"
sign/missing-file | refused | .deb is listed in SHA256SUMS and missing | rm "$copy"/*.deb
sign/changed-file | refused | _arm64.deb is not the file SHA256SUMS lists
    | for f in "$copy"/*_arm64.deb; do printf x >>"$f"; done
sign/stray-file | refused | notes.txt is not listed in SHA256SUMS | echo notes >"$copy/notes.txt"
sign/dotdot-name | refused | ..notes is not listed in SHA256SUMS | echo notes >"$copy/..notes"
sign/control-characters-in-name | refused | $'notes\E[2K.txt' is not listed in SHA256SUMS
    | echo notes >"$copy/notes"$'\e'"[2K.txt"
sign/symlink | refused | notes.txt is a symbolic link; a release holds plain files only
    | ln -s SHA256SUMS "$copy/notes.txt"
sign/dangling-symlink | refused | notes.txt is a symbolic link; a release holds plain files only
    | ln -s nowhere "$copy/notes.txt"
sign/listed-symlink | refused | _amd64.deb is a symbolic link; a release holds plain files only
    | listed_symlink
sign/directory | refused | notes is a directory; a release holds plain files only
    | mkdir "$copy/notes"
sign/fifo | refused | notes is a FIFO; a release holds plain files only | mkfifo "$copy/notes"
sign/fifo-as-sha256 | refused | _amd64.deb.sha256 is a FIFO; a release holds plain files only
    | fifo_as_sha256
sign/listed-twice | refused | SHA256SUMS lists circle-@VERSION@-1.x86_64.rpm twice | listed_twice
sign/dotfile-stray | refused | .notes is not listed in SHA256SUMS | echo notes >"$copy/.notes"
sign/listed-name-with-suffix | refused | circle_@VERSION@_amd64.deb.txt is not listed in SHA256SUMS
    | echo notes >"$copy/circle_@VERSION@_amd64.deb.txt"
sign/unlisted-sha256 | refused | notes.sha256 is not listed in SHA256SUMS
    | echo notes >"$copy/notes.sha256"
sign/wrong-sha256 | refused | circle_@VERSION@_amd64.deb.sha256 does not match SHA256SUMS
    | sed -i 's/^./0/' "$copy/circle_@VERSION@_amd64.deb.sha256"
sign/crlf | refused | SHA256SUMS has CR LF line ends | sed -i 's/$/\r/' "$copy/SHA256SUMS"
sign/crlf-without-grep | refused | SHA256SUMS has CR LF line ends
    | sed -i 's/$/\r/' "$copy/SHA256SUMS"; missing_tool grep
sign/bad-line | refused | SHA256SUMS has a line 'notes' | echo notes >>"$copy/SHA256SUMS"
sign/sums-symlink | refused | SHA256SUMS is a symbolic link, not a plain file
    | mv "$copy/SHA256SUMS" "$root/"; ln -s "$root/SHA256SUMS" "$copy/SHA256SUMS"
sign/signature-fifo | refused | SHA256SUMS.asc is a FIFO; a release holds plain files only
    | mkfifo "$copy/SHA256SUMS.asc"
sign/work-directory-a-file | refused | .circle-sign.x is a plain file, not a directory sign.sh made
    | echo notes >"$copy/.circle-sign.x"
sign/dotfile-listed | refused | SHA256SUMS lists '.notes', which is no plain file name
    | dotfile_listed
sign/relative-key-paths | signed |
    | from "$keys"; with CIRCLE_AUTHENTICODE_CERT=authenticode.pem
    CIRCLE_AUTHENTICODE_KEY=authenticode.key
sign/relative-gnupghome | signed |
    | from "$(dirname "$GNUPGHOME")"; with GNUPGHOME="${GNUPGHOME##*/}"
sign/passphrase-key | signed |
    | with CIRCLE_GPG_KEY="$(cat "$keys/passphrase.fingerprint")"
    CIRCLE_GPG_PASSPHRASE_FILE="$keys/passphrase"
sign/passphrase-key-without-file | refused | OpenPGP key && signing failed
    | passphrase_key_without_file
sign/umask-077 | signed | | with sh -c 'umask 077 && exec "$@"' sh
sign/resigned-then-failed | refused | other.pem is not the certificate of | resigned_then_failed
sign/exe-named-like-an-option | refused | sign: zip circle-@VERSION@-win32.zip: put-exe: an .exe
    entry whose name is no path inside the archive | exe_at_top -T.exe move
sign/two-exes | refused | sign: zip circle-@VERSION@-win32.zip: put-exe: 2 .exe entries, not one, in
    circle-@VERSION@-win32.zip | exe_at_top other.exe copy
sign/silent-timestamp-server | refused | no answer within 5 s (the time-stamp server
    http://127.0.0.1: | silent_timestamp_server
sign/refusing-timestamp-server | refused | sign: osslsigncode circle-@VERSION@-win32/bin/circle.exe:
    HTTP failure: Failed to get data from http://127.0.0.1: | refusing_timestamp_server
sign/missing-tool | refused | sign: tools: osslsigncode is missing (Debian: gnupg rpm osslsigncode
    openssl zip unzip python3 util-linux coreutils); nothing was signed | missing_tool osslsigncode
sign/read-only-release | refused | (is it read-only?): Read-only file system | read_only_release
sign/full-filesystem | refused | sign: staging && No space left on device | full_filesystem
sign/full-at-staging | refused | sign: staging && No space left on device | small_disk; fill_disk
sign/low-room | refused | sign: staging && No space left on device | small_disk; fill_disk 12
sign/full-at-rpmsign | refused | sign: rpmsign circle-@VERSION@-1.x86_64.rpm: && No space left on
    device | full_at rpmsign before
sign/full-at-unzip | refused | sign: unzip circle-@VERSION@-win32.zip: No space left on device
    | full_at unzip before
sign/full-at-osslsigncode | refused | sign: osslsigncode circle-@VERSION@-win32/bin/circle.exe: No
    space left on device | full_at osslsigncode before
sign/full-at-zip | refused | sign: zip circle-@VERSION@-win32.zip: && No space left on device
    | full_at zip before
sign/full-at-checksums | refused | sign: checksums: && No space left on device
    | full_at sha256sum after --
sign/full-at-signature | refused | sign: OpenPGP signature: && No space left on device
    | full_at gpg before --armor
sign/full-at-journal | refused | sign: journal: && No space left on device
    | full_at gpg after --verify
sign/full-tmpdir | signed | | full_tmpdir
sign/killed-midway | refused | sign: signal: interrupted; | at_work; kill -TERM "$pid"
sign/killed-hard | signed |
    | at_work; kill -KILL "$pid"; wait "$pid" || true; end_gate; without_gate
sign/two-signers | refused | sign: lock: another sign.sh is signing
    | at_work; again; kill -TERM "$pid"
sign/killed-at-staging | killed-old | SHA256SUMS.asc and 3 packages signed in
    | with CIRCLE_SIGN_STOP_AT=staging
sign/killed-at-signing | killed-old | SHA256SUMS.asc and 3 packages signed in
    | with CIRCLE_SIGN_STOP_AT=signing
sign/killed-at-journal | killed-old | finished what a stopped run began: SHA256SUMS.asc and its 3
    packages signed in | with CIRCLE_SIGN_STOP_AT=journal
sign/killed-at-rename-1 | killed-half | finished what a stopped run began
    | with CIRCLE_SIGN_STOP_AT=rename-1
sign/killed-at-rename-2 | killed-half | finished what a stopped run began
    | with CIRCLE_SIGN_STOP_AT=rename-2
sign/killed-at-rename-3 | killed-half | finished what a stopped run began
    | with CIRCLE_SIGN_STOP_AT=rename-3
sign/killed-at-rename-4 | killed-half | finished what a stopped run began
    | with CIRCLE_SIGN_STOP_AT=rename-4
sign/killed-at-rename-5 | killed-half | finished what a stopped run began
    | with CIRCLE_SIGN_STOP_AT=rename-5
sign/killed-at-rename-6 | killed-half | finished what a stopped run began
    | with CIRCLE_SIGN_STOP_AT=rename-6
sign/killed-at-rename-7 | killed-half | finished what a stopped run began
    | with CIRCLE_SIGN_STOP_AT=rename-7
sign/killed-at-rename-8 | killed-half | finished what a stopped run began
    | with CIRCLE_SIGN_STOP_AT=rename-8
sign/term-at-rename-2 | signed | | with CIRCLE_SIGN_STOP_AT=rename-2:TERM
sign/term-at-signing | refused | sign: signal: interrupted; && is as it was
    | with CIRCLE_SIGN_STOP_AT=signing:TERM
sign/sha256sum-lies | refused | sign: checking the copies: && FAILED | lying_sha256sum
sign/killed-while-signing-again | killed-half | finished what a stopped run began
    | signed_once; with CIRCLE_SIGN_STOP_AT=rename-3
sign/killed-again-while-finishing | killed-half | finished what a stopped run began
    | killed_at rename-3; with CIRCLE_SIGN_STOP_AT=rename-5
sign/rename-fails | failed-half | sign: rename: && Device or resource busy && is half signed: run
    sign.sh again, which finishes the renames | at_work; busy_rename
sign/journal-copy-changed | refused | stage/circle-@VERSION@-win32.zip is not the file the journal
    lists; && is as a stopped run left it | killed_at rename-2; staged_zip; printf x >>"$staged"
sign/journal-copy-missing | refused | circle-@VERSION@-win32.zip is neither in && is as a stopped
    run left it | killed_at rename-2; staged_zip; rm "$staged"
sign/journal-names-a-path | refused | journal names '../notes', which is no plain file name && is
    as a stopped run left it | killed_at rename-2; journal_line ../notes
sign/journal-of-another-format | refused | journal is not a journal of this script; nothing was
    changed | killed_at rename-2; journal_first_line "circle sign.sh journal 2"
sign/journal-copy-a-link | refused | circle-@VERSION@-win32.zip is neither in && is as a stopped run
    left it | killed_at rename-2; staged_zip; mv "$staged" "$root/"; ln -s "$root/${staged##*/}"
    "$staged"
sign/release-py-fails | refused | sign: tools: release.py check-release: python3: a broken
    installation; && is as it was | broken_python 3 "python3: a broken installation"
sign/release-py-fails-silently | refused | sign: tools: release.py check-release: exit status 1;
    && is as it was | broken_python 1 ""
sign/path-with-spaces | signed | | spaced_paths
sign/clock-behind | refused | sign: OpenPGP key && in the future | clock_behind
EOF
}
# A listing of a release, names, types, modes, sizes, link targets and checksums, that reads no
# FIFO; but for sign.sh's own directories when "without-sign" is given.
snapshot_of() {
    local skip=(-false)
    [[ ${2:-} != without-sign ]] || skip=(-name '.circle-sign.*' -prune)
    (cd "$1" && find . "${skip[@]}" -o -printf '%p %y %m %s %l\n' | sort &&
        find . "${skip[@]}" -o -type f -exec sha256sum {} + | sort)
}
verified() {
    (cd "$1" && gpg --batch --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null &&
        sha256sum --quiet -c SHA256SUMS && for sum in *.sha256; do
            sha256sum --quiet -c "$sum" || return 1
        done)
}

# The setups the table names, each run in sign_case, whose variables it sets: env, the command
# sign.sh runs under; in, where it starts; copy, the release; root, the case's directory.
with() { env+=("$@"); }
from() { in=$1; }
killed_at() { # a run killed at POINT, before the case's own
    local status=0
    (with CIRCLE_SIGN_STOP_AT="$1" && sign_now) >/dev/null 2>&1 || status=$?
    ((status == 137)) || fail "the run to be killed at $1 ended with status $status"
}
lying_sha256sum() { # a sha256sum whose sums of named files are wrong, but not when it checks them
    mkdir "$root/bin"
    printf '%s\n' '#!/bin/sh' 'real=$(PATH=${PATH#*:} command -v sha256sum)' \
        '[ "$1" = -- ] || exec "$real" "$@"' \
        '"$real" "$@" | sed "s/^0/x/; s/^[1-9a-f]/0/; s/^x/1/"' >"$root/bin/sha256sum"
    chmod +x "$root/bin/sha256sum"
    with PATH="$root/bin:$PATH"
}
journal_first_line() { # journal_first_line LINE: the journal a killed run left starts LINE instead
    local journal=("$copy"/.circle-sign.*/journal)
    sed -i "1c\\$1" "${journal[0]}"
}
journal_line() { # journal_line NAME: the journal a killed run left lists NAME too
    local journal=("$copy"/.circle-sign.*/journal)
    printf '%064d  %s\n' 0 "$1" >>"${journal[0]}"
}
staged_zip() { # the .zip that a run killed early in its renames left staged, in staged
    local zip=("$copy"/.circle-sign.*/stage/*.zip)
    [[ -f ${zip[0]} ]] || fail "no .zip staged"
    staged=${zip[0]}
}
# sign.sh, as the case runs it, in place of the shell that calls this: in a subshell, or in the
# background, where $! is then sign.sh's own PID.
sign_now() { cd "$in" && exec "${env[@]}" "$scripts/sign.sh" "$copy"; }
listed_symlink() { # a listed package a link to its own copy elsewhere
    local package=("$copy"/*_amd64.deb)
    mv "${package[0]}" "$root/"
    ln -s "$root/${package[0]##*/}" "${package[0]}"
}
fifo_as_sha256() { # reading it would hang
    local side=("$copy"/*_amd64.deb.sha256)
    rm "${side[0]}"
    mkfifo "${side[0]}"
}
listed_twice() { # the first line again, last
    local first
    first=$(head -n 1 "$copy/SHA256SUMS")
    echo "$first" >>"$copy/SHA256SUMS"
}
dotfile_listed() { # a name that starts with a dot was left out of what was signed, silently
    echo notes >"$copy/.notes"
    printf '%s  .notes\n' "$(sha256sum <"$copy/.notes" | cut -d' ' -f1)" >>"$copy/SHA256SUMS"
}
passphrase_key_without_file() {
    # No terminal to ask on, and no file: refused, not hung. The keys are a copy, with an agent of
    # their own, which no other case has given the passphrase.
    local home
    home=$(mktemp -d /tmp/circle-gnupg.XXXXXX)
    cleanups+=("GNUPGHOME=$home gpgconf --kill all || true; rm -rf $home")
    find "$GNUPGHOME" -mindepth 1 -maxdepth 1 ! -name 'S.*' -exec cp -a {} "$home/" \;
    with GNUPGHOME="$home" CIRCLE_GPG_KEY="$(cat "$keys/passphrase.fingerprint")"
}
signed_once() { (sign_now) >/dev/null 2>&1 || fail "the first signing failed"; }
resigned_then_failed() { # signed once; the second run, with the wrong certificate, changes nothing
    signed_once
    with CIRCLE_AUTHENTICODE_CERT="$keys/other.pem"
}
exe_at_top() { # exe_at_top NAME move|copy: circle.exe at the .zip's top as NAME, or a copy of it
    local zip=("$copy"/*.zip) unpacked=$root/zip exe
    mkdir "$unpacked"
    unzip -q "${zip[0]}" -d "$unpacked"
    exe=$(cd "$unpacked" && echo */bin/circle.exe)
    cp -p "$unpacked/$exe" "$unpacked/$1"
    (cd "$unpacked" && zip -q -X -D "${zip[0]}" -- "$1")
    [[ $2 == copy ]] || zip -q -d "${zip[0]}" -- "$exe"
    rm -rf "$unpacked"
    cmake "-DFILE=${zip[0]}" "-DDIRECTORY=$copy" -P "$scripts/checksums.cmake"
}
# serve ANSWER: a time-stamp server on a port of its own, which accepts connections and never
# answers (silent) or answers every request with an HTTP error (refusing).
serve() {
    need python3
    python3 -I -c 'import http.server, socket, sys
class Refusing(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.send_error(500)
if sys.argv[1] == "refusing":
    server = http.server.HTTPServer(("127.0.0.1", 0), Refusing)
    print(server.server_address[1], flush=True)
    server.serve_forever()
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
connections = []
while True:
    connections.append(s.accept())' "$1" >"$root/port" 2>/dev/null &
    cleanups+=("kill $!")
    local server=$!
    until [[ -s $root/port ]]; do
        kill -0 "$server" 2>/dev/null || fail "the time-stamp server did not start"
        sleep 0.1
    done
    with CIRCLE_AUTHENTICODE_TIMESTAMP="http://127.0.0.1:$(cat "$root/port")"
}
silent_timestamp_server() {
    serve silent
    with CIRCLE_AUTHENTICODE_TIMEOUT=5
    checks+=(within_a_minute)
}
within_a_minute() { ((SECONDS - started < 60)) || fail "it waited $((SECONDS - started)) s"; }
refusing_timestamp_server() { serve refusing; }
missing_tool() { # everything the script needs but TOOL
    local tool path
    mkdir "$root/bin"
    for tool in bash gpg rpmsign rpm osslsigncode openssl zip unzip python3 setsid sha256sum flock \
        timeout sync; do
        [[ $tool != "$1" ]] || continue
        path=$(command -v "$tool")
        # A python3 that is a version manager's shim needs tools of its own; the system's does not.
        [[ $tool != python3 || ! -x /usr/bin/python3 ]] || path=/usr/bin/python3
        ln -s "$path" "$root/bin/$tool"
    done
    with PATH="$root/bin"
}
broken_python() { # broken_python STATUS WORDS: a python3 that says WORDS (if any) and fails
    missing_tool python3
    printf '#!/bin/sh\n%sexit %s\n' "${2:+echo "$2" >&2$'\n'}" "$1" >"$root/bin/python3"
    chmod +x "$root/bin/python3"
}
spaced_paths() { # the release, gpg's home and the keys each under a directory with a space
    mkdir "$root/a release" "$root/the keys"
    mv "$copy" "$root/a release/dist"
    copy="$root/a release/dist"
    # In /tmp, as the agent's sockets are in gpg's home and their paths must be short.
    local home
    home=$(mktemp -d "/tmp/circle gpg.XXXXXX")
    cleanups+=("rm -rf \"$home\"" "GNUPGHOME=\"$home\" gpgconf --kill all")
    # Its sockets stay behind: the agent that the copy starts makes its own.
    (cd "$GNUPGHOME" && find . -mindepth 1 -maxdepth 1 ! -name 'S.*' -exec cp -a {} "$home/" \;)
    cp "$CIRCLE_AUTHENTICODE_CERT" "$CIRCLE_AUTHENTICODE_KEY" "$root/the keys/"
    with GNUPGHOME="$home" \
        CIRCLE_AUTHENTICODE_CERT="$root/the keys/${CIRCLE_AUTHENTICODE_CERT##*/}" \
        CIRCLE_AUTHENTICODE_KEY="$root/the keys/${CIRCLE_AUTHENTICODE_KEY##*/}"
}
clock_behind() { # a signer's clock a year behind, before the OpenPGP key was made
    need faketime
    env=(faketime -f -365d "${env[@]}")
}
read_only_release() {
    need_root "the release is bind-mounted read-only, which only root may do"
    mount --bind "$copy" "$copy"
    mount -o remount,bind,ro "$copy"
    cleanups+=("umount $copy")
}
full_filesystem() {
    # The release on a file system with a little room left, and a reader holding the .zip open: a
    # copy across file systems once left it 0 bytes, the package lost.
    need_root "the release is put on a small tmpfs, which only root may mount"
    rm -rf "$copy"
    mkdir "$copy"
    local size
    size=$(du -sk "$work/unsigned" | cut -f1)
    mount -t tmpfs -o "size=$((size + 64))k" tmpfs "$copy"
    cleanups+=("exec 7<&-; umount $copy")
    cp -a "$work/unsigned/." "$copy/"
    exec 7<"$(echo "$copy"/*.zip)"
}
full_tmpdir() {
    # It writes nothing in TMPDIR, so a full one does not stop it.
    need_root "its TMPDIR is a full tmpfs, which only root may mount"
    mount -t tmpfs -o size=4k tmpfs "$root/tmp"
    cleanups+=("umount $root/tmp")
    head -c 4096 /dev/zero >"$root/tmp/full" 2>/dev/null || true
    tmpdir_full=1
}
# small_disk: the release on a tmpfs with a megabyte of room; fill_disk leaves it none. Only the
# tmpfs is filled, never the disk under the build tree.
small_disk() {
    need_root "the release is put on a small tmpfs, which only root may mount"
    local size
    size=$(du -sk "$work/unsigned" | cut -f1)
    mkdir "$root/disk"
    mount -t tmpfs -o "size=$((size + 1024))k" tmpfs "$root/disk"
    cleanups+=("umount $root/disk")
    rm -rf "$copy"
    copy=$root/disk/dist
    cp -a "$work/unsigned" "$copy"
}
fill_disk() { # fill_disk [KIB]: but for KIB kibibytes
    [[ $(stat -f -c %T "$root/disk") == tmpfs ]] || fail "$root/disk is no tmpfs"
    cat /dev/zero >>"$root/disk/filler" 2>/dev/null || true
    [[ -z ${1:-} ]] || truncate -s "-${1}K" "$root/disk/filler"
}
# full_at TOOL before|after [ARG]: the release's disk is filled just before TOOL runs, or just after
# it succeeded, when ARG is among its arguments; the next step that writes meets a full disk.
full_at() {
    small_disk
    mkdir -p "$root/bin"
    local real
    real=$(command -v "$1")
    {
        echo '#!/bin/sh'
        printf 'fill() { cat /dev/zero >>"%s" 2>/dev/null || true; }\n' "$root/disk/filler"
        [[ -z ${3:-} ]] ||
            printf 'case " $* " in *" %s "*) ;; *) exec %s "$@" ;; esac\n' "$3" "$real"
        if [[ $2 == before ]]; then
            printf 'fill\nexec %s "$@"\n' "$real"
        else
            printf '%s "$@" || exit\nfill\n' "$real"
        fi
    } >"$root/bin/$1"
    chmod +x "$root/bin/$1"
    with PATH="$root/bin:$PATH"
}
# at_work: sign.sh started in the background, and waited for until it is signing circle.exe,
# where osslsigncode, once it has said its PID, waits on a lock the case holds; the case then
# acts on the signer, pid. again: a second signer meanwhile, whose words are the case's.
at_work() {
    mkdir "$root/slow"
    exec 6>"$root/gate"
    cleanups+=("exec 6>&-")
    flock 6
    printf '#!/bin/sh\necho $$ >"%s"\nexec flock "%s" %s "$@"\n' "$root/slow.pid" "$root/gate" \
        "$(command -v osslsigncode)" >"$root/slow/osslsigncode"
    chmod +x "$root/slow/osslsigncode"
    # No time-stamp timeout to end the waiting osslsigncode: only sign.sh's own ending of what it
    # started lets it end, when it is stopped.
    with PATH="$root/slow:$PATH" CIRCLE_AUTHENTICODE_TIMEOUT=86400
    sign_now 2>"$root/first-said" 6>&- &
    pid=$!
    until [[ -s $root/slow.pid ]]; do
        kill -0 "$pid" 2>/dev/null || { cat "$root/first-said"; fail "the first signer ended"; }
        sleep 0.1
    done
    gated=$(ps -o pgid= -p "$(cat "$root/slow.pid")")
    gated=${gated// /}
    # Should the case fail while the signer waits, neither it nor its osslsigncode stays behind.
    cleanups+=("kill -KILL -- -$gated $pid")
}
again() {
    (sign_now) 2>"$root/said" 6>&- || status=$?
    said_by=second
}
# end_gate: the waiting osslsigncode and its group, which a SIGKILL to sign.sh left, ended.
end_gate() {
    kill -KILL -- "-$gated" 2>/dev/null || true
    local i
    for ((i = 0; i < 100; i++)); do
        kill -0 -- "-$gated" 2>/dev/null || return 0
        sleep 0.1
    done
    fail "the osslsigncode that sign.sh left does not end"
}
# busy_rename: while the signer waits, its .zip's .sha256 in the release becomes a mount point,
# which no rename can replace; then the signer goes on, and the mount goes once it has ended.
busy_rename() {
    local target=("$copy"/*.zip.sha256)
    cp -p "${target[0]}" "$root/busy"
    mount --bind "$root/busy" "${target[0]}"
    cleanups+=("umount ${target[0]}")
    flock -u 6
    wait "$pid" || status=$?
    mv "$root/first-said" "$root/said"
    said_by=first
    umount "${target[0]}"
}
without_gate() { # the next run, with the signing tool as it is
    [[ -z $(ls -A "$root/tmp") ]] || fail "SIGKILL left $(ls -A "$root/tmp") in TMPDIR"
    env=(env TMPDIR="$root/tmp")
    status=0
    (sign_now) 2>"$root/said" || status=$?
    said_by=next
}

# What the setups must undo, last first, the case passed or not: mounts, servers, gpg homes.
cleanups=()
# shellcheck disable=SC2317 # the EXIT trap calls it too
sign_cleanup() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do
        eval "${cleanups[i]}" 2>/dev/null || true
    done
    cleanups=()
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
sign_case() {
    local case=$1 row want words setup
    need gpg rpmsign osslsigncode openssl zip unzip zipinfo python3
    signing_env
    # A line that starts with a space goes on the row above.
    row=$(sign_cases | sed -e :a -e '$!N' -e 's/\n  */ /' -e ta -e 'P;D' |
        grep -F "sign/$case |") || fail "no signing case $case"
    IFS='|' read -r _ want words setup <<<"$row"
    want=${want// /}
    words=${words# }
    words=${words% }
    # The release's version, which every package's name holds.
    words=${words//@VERSION@/$(version_of_release)}
    setup=${setup//@VERSION@/$(version_of_release)}
    local root=$work/sign/$case
    rm -rf "$root"
    mkdir -p "$root/tmp"
    local copy=$root/dist env=(env TMPDIR="$root/tmp") in=$src status=0 started=$SECONDS
    local -a checks=()
    cleanups=()
    # shellcheck disable=SC2034 # staged is the table's setups' own
    local pid="" gated="" said_by="" staged="" tmpdir_full=""
    cp -a "$work/unsigned" "$copy"
    trap sign_cleanup EXIT
    [[ $setup != *busy_rename* ]] ||
        need_root "a file of the release is bind-mounted over, which only root may do"
    # The setup's steps that come before sign.sh starts, and those that act on it once at work.
    local before=${setup%%at_work*} after=""
    [[ $before == "$setup" ]] || after="at_work${setup#*at_work}"
    eval "$before"
    snapshot_of "$copy" >"$root/before"
    if [[ -n $after ]]; then
        eval "$after"
        if [[ -z $said_by ]]; then
            wait "$pid" || status=$?
            mv "$root/first-said" "$root/said"
        else
            wait "$pid" || true
        fi
        if [[ -n $gated && $said_by != next ]] && kill -0 -- "-$gated" 2>/dev/null; then
            fail "a child of sign.sh still runs after it ended"
        fi
    else
        (sign_now) 2>"$root/said" || status=$?
    fi
    local missing said
    if [[ $want == failed-half ]]; then
        said=$(cat "$root/said")
        missing=$(missing_words "$said" "$words")
        if ((status != 1)) || [[ $(wc -l <"$root/said") != 1 || -n $missing ]]; then
            fail "exit $status among the renames, or not one line holding$missing: $said"
        fi
        echo "$case: $said"
        words="finished what a stopped run began"
    fi
    if [[ $want == killed-* || $want == failed-half ]]; then
        [[ $want == failed-half ]] || ((status == 137)) ||
            fail "not killed where $setup stops it: exit $status: $(cat "$root/said")"
        [[ -z $(ls -A "$root/tmp") ]] || fail "SIGKILL left $(ls -A "$root/tmp") in TMPDIR"
        if [[ $want == *-half && -e $copy/SHA256SUMS.asc ]] && ! verified "$copy"; then
            fail "killed among its renames, and SHA256SUMS.asc signs checksums that do not hold"
        fi
        if [[ $want == killed-old ]]; then
            snapshot_of "$copy" without-sign | diff "$root/before" - ||
                fail "killed before its renames, and the release changed"
        fi
        env=(env TMPDIR="$root/tmp")
        status=0
        (sign_now) >"$root/said" 2>&1 || status=$?
    fi
    local i
    for i in "${checks[@]}"; do
        "$i"
    done
    snapshot_of "$copy" >"$root/after"
    sign_cleanup
    [[ -n $tmpdir_full || -z $(ls -A "$root/tmp") ]] || fail "left $(ls -A "$root/tmp") in TMPDIR"
    local leftover=("$copy"/.circle-sign.*)
    said=$(cat "$root/said")
    if [[ $want != refused ]]; then
        [[ ! -e ${leftover[0]} ]] || fail "sign.sh left ${leftover[*]}"
        [[ $copy != "$root/disk/"* ]] || fail "no signed release to look at once unmounted"
        # The listing is read whole: grep -q would stop reading it early, and zipinfo then die of
        # SIGPIPE, which pipefail counts.
        local listing modes
        listing=$(zipinfo "$copy"/*.zip)
        ((status == 0)) || fail "exit $status: $said"
        verified "$copy" || fail "signed, and a signature or a checksum does not verify"
        grep -q '^-rwxr-xr-x .*circle\.exe$' <<<"$listing" ||
            fail "circle.exe is not -rwxr-xr-x in the signed .zip: $listing"
        modes=$(cd "$copy" && find . -mindepth 1 ! -perm 644 -printf '%m %p\n')
        [[ -z $modes ]] || fail "files of the signed release not -rw-r--r--: $modes"
        [[ $want == signed ]] || grep -qF -- "$words" <<<"$said" ||
            fail "the next run did not say '$words': $said"
        (($(wc -l <"$root/said") <= 1)) || fail "signing said more than its one line: $said"
        echo "$case: signed, and every signature and checksum verifies${said:+: $said}"
        return
    fi
    missing=$(missing_words "$said" "$words")
    if ((status != 0)) && cmp -s "$root/before" "$root/after" &&
        [[ $(wc -l <"$root/said") == 1 && $said == sign:* && -z $missing ]] &&
        ((${#said} <= 500)) && [[ $said != *[[:cntrl:]]* ]]; then
        echo "$case: refused, release unchanged: $said"
    else
        cat "$root/said"
        diff "$root/before" "$root/after" || true
        fail "$case: exit $status, and the release changed or the words are off${missing:+ \
(not$missing)}"
    fi
}

# verify RELEASE [ARG...]: verify.sh on RELEASE, trusting the release key, rebuilding with this
# machine's tools (verify_in_root: in a clean root, as a user's verify.sh does by default).
verify() {
    local release=$1
    shift
    "$scripts/verify.sh" --key "$keys/release-key.asc" --here "$@" "$release"
}
verify_in_root() {
    local release=$1
    shift
    need mmdebstrap
    "$scripts/verify.sh" --key "$keys/release-key.asc" "$@" "$release"
}
# must_fail RELEASE FILE [WORDS]: verify.sh fails on RELEASE with status 1, naming FILE (and
# saying WORDS of it).
must_fail() {
    local status=0 log=$logs/${check//\//-}
    verify "$1" >"$log" 2>&1 || status=$?
    if ((status != 1)) || ! grep -q "^$2: NOT VERIFIED: .*${3:-}" "$log"; then
        cat "$log"
        fail "verify.sh gave status $status, or did not name $2${3:+ with '$3'}"
    fi
    grep "^$2: " "$log"
}
# refused LOG STATUS PATTERN WHAT: verify.sh, whose words are in LOG, gave status 1 and a line that
# matches PATTERN; else it failed to refuse WHAT.
refused() {
    cat "$1"
    if (($2 != 1)) || ! grep -q "$3" "$1"; then
        fail "$4 (status $2)"
    fi
}
# all_reproduced LOG: verify.sh's words of the signed release say that all of it holds: the signer,
# named; every file it lists has its line: a package signed and reproduced, the source release the
# same as the commit of the checkout's signed tag, the buildinfo signed.
all_reproduced() {
    local log=$1 tarball commit name verdict
    cat "$log"
    grep -qx "SHA256SUMS: signed by $(fingerprint) (circle throwaway release key)" "$log" ||
        fail "the signer is not named"
    tarball=$(source_release)
    commit=$(commit)
    while read -r _ name; do
        verdict="signed and reproduced"
        [[ $name != "$tarball" ]] || verdict="signed, and the same as commit $commit, the signed \
tag v$(version_of_release) of this checkout"
        [[ $name != "${tarball%.tar.gz}.buildinfo" ]] ||
            verdict="signed (the rebuilds' source and settings)"
        grep -qxF "$name: $verdict" "$log" || fail "no line '$name: $verdict'"
    done <"$work/signed/SHA256SUMS"
}
verify_env() { # what every verify case needs: its tools, the keys, the certificate to trust
    need gpg sqv osslsigncode zip python3
    gpg_home
    export CIRCLE_AUTHENTICODE_CA=$keys/authenticode.pem
}
# copy_signed NAME: a copy of the signed release, work/verify/NAME, to change.
copy_signed() {
    local copy=$work/verify/$1
    rm -rf "$copy"
    mkdir -p "$work/verify"
    cp -a "$work/signed" "$copy"
    printf '%s' "$copy"
}
# sign_again RELEASE [KEY] [FILE...]: each FILE's checksums, SHA256SUMS, and its signature made
# again, by the release key or KEY, as a maintainer (or whoever holds KEY) would make them.
sign_again() {
    local release=$1 key=${2:-$(fingerprint)} files
    shift 2 || shift
    files=$(IFS=';' && echo "$*")
    cmake "-DFILE=$files" "-DDIRECTORY=$release" -P "$scripts/checksums.cmake"
    rm -f "$release/SHA256SUMS.asc"
    gpg --batch --local-user "$key" --armor --detach-sign --output "$release/SHA256SUMS.asc" \
        "$release/SHA256SUMS"
}
version_of_release() {
    local name
    name=$(source_release)
    name=${name#circle-}
    printf '%s' "${name%.tar.gz}"
}
# sign_sums RELEASE: SHA256SUMS's signature made again by the release key, SHA256SUMS as it is.
sign_sums() {
    rm -f "$1/SHA256SUMS.asc"
    gpg --batch --local-user "$(fingerprint)" --armor --detach-sign --output "$1/SHA256SUMS.asc" \
        "$1/SHA256SUMS"
}
# statement_sums STATEMENT: the "SHA256  NAME" lines of a rebuilder's statement's subjects.
statement_sums() {
    python3 -I -c 'import json, sys
for subject in json.load(open(sys.argv[1]))["subject"]:
    print(subject["digest"]["sha256"] + "  " + subject["name"])' "$1"
}
# repack_source RELEASE KIND: the source release, every entry as git exported it but one: a file
# added (added), a file's content changed (changed) or a file's mode changed (mode).
repack_source() {
    python3 -I -c 'import io, sys, tarfile
path, kind = sys.argv[1], sys.argv[2]
with tarfile.open(path) as old:
    members = [(m, old.extractfile(m).read() if m.isfile() else None) for m in old.getmembers()]
    pax = old.pax_headers
with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT, pax_headers=pax) as new:
    top = members[0][0].name.rstrip("/")
    for member, data in members:
        if member.name == top + "/CMakeLists.txt" and kind == "changed":
            data = data + b"message(STATUS changed)\n"
            member.size = len(data)
        if member.name == top + "/CMakeLists.txt" and kind == "mode":
            member.mode = 0o777
        new.addfile(member, io.BytesIO(data) if data is not None else None)
    if kind == "added":
        extra = tarfile.TarInfo(top + "/NOTES")
        extra.size, extra.mode, extra.mtime = 6, 0o664, members[0][0].mtime
        new.addfile(extra, io.BytesIO(b"notes\n"))' "$1/$(source_release)" "$2"
}
# edited_release NAME EDIT: a copy of the signed release, work/verify/NAME, whose source release is
# git's export of a commit that the shell command EDIT makes in a clone of the checkout,
# work/verify/NAME-checkout, tagged and signed there by the release key as RELEASING.md tags a
# release, and its checksums made and signed again: a maintainer's own release of that source.
edited_release() {
    local release clone=$work/verify/$1-checkout version tarball
    local as=(-c "user.name=circle release checks" -c user.email=release-checks@circle.invalid)
    release=$(copy_signed "$1")
    rm -rf "$clone"
    checkout "$clone" >/dev/null
    version=$(version_of_release)
    (cd "$clone" && sh -c "$2") || fail "could not edit the clone: $2"
    git -C "$clone" "${as[@]}" commit -q -a -m "An edited source"
    git -C "$clone" "${as[@]}" -c gpg.program=gpg tag -s -f -u "$(fingerprint)" \
        -m "circle $version" "v$version" >/dev/null
    tarball=$(source_release)
    git -C "$clone" archive --format=tar.gz -9 "--prefix=circle-$version/" \
        -o "$release/$tarball" "v$version"
    sign_again "$release" "" "$release/$tarball" >/dev/null
    printf '%s' "$release"
}
# descendants PID: every process PID started, and theirs, one a line.
descendants() {
    local child
    for child in $(pgrep -P "$1"); do
        echo "$child"
        descendants "$child"
    done
}

case $check in
setup/checkout)
    need git
    [[ -d $src/.git ]] || skip "the release checks build clones of a git checkout, and $src is none"
    snapshot >"$work/commit"
    checkout "$work/a"
    echo "building $(commit) in $work/a"
    ;;
setup/packages/*)
    build_preset "$work/a" "${check#setup/packages/}"
    ;;
setup/source-release)
    (cd "$work/a" && cmake --build --preset release --target source-release) \
        >"$logs/source-release" 2>&1 || { cat "$logs/source-release"; fail "no source release"; }
    source_release
    ;;
setup/keys)
    need gpg openssl
    if [[ -f $keys/gnupghome ]]; then
        GNUPGHOME=$(cat "$keys/gnupghome") gpgconf --kill all 2>/dev/null || true
        rm -rf "$(cat "$keys/gnupghome")"
    fi
    rm -rf "$keys"
    mkdir -p "$keys"
    export GNUPGHOME
    GNUPGHOME=$(mktemp -d /tmp/circle-gnupg.XXXXXX)
    echo "$GNUPGHOME" >"$keys/gnupghome"
    # The release key, and three that verify.sh must not trust: another key of the user's own, one
    # revoked and one expired after they signed (their public keys, as verify.sh is given them, are
    # revoked and expired in a copy of the home, where the signing home keeps them usable).
    for name in release other revoked expired; do
        gpg --batch --quiet --passphrase '' --quick-gen-key "circle throwaway $name key" rsa2048 \
            sign 1d
        gpg --batch --with-colons --list-secret-keys "circle throwaway $name key" |
            awk -F: '$1 == "fpr" { print $10; exit }' >"$keys/$name.fingerprint"
    done
    cp "$keys/release.fingerprint" "$keys/fingerprint"
    # And one with a passphrase, which the agent then forgets.
    echo "a passphrase" >"$keys/passphrase"
    gpg --batch --quiet --pinentry-mode loopback --passphrase-file "$keys/passphrase" \
        --quick-gen-key "circle throwaway passphrase key" rsa2048 sign 1d
    gpg --batch --with-colons --list-secret-keys "circle throwaway passphrase key" |
        awk -F: '$1 == "fpr" { print $10; exit }' >"$keys/passphrase.fingerprint"
    gpgconf --reload gpg-agent
    gpg --batch --armor --export "$(cat "$keys/release.fingerprint")" >"$keys/release-key.asc"
    gpg --batch --armor --export "$(cat "$keys/other.fingerprint")" >"$keys/other-key.asc"
    aged=$(mktemp -d /tmp/circle-gnupg.XXXXXX)
    cp -a "$GNUPGHOME/." "$aged/"
    revoked=$(cat "$keys/revoked.fingerprint")
    sed 's/^:-----/-----/' "$GNUPGHOME/openpgp-revocs.d/$revoked.rev" >"$keys/revocation.asc"
    GNUPGHOME=$aged gpg --batch --quiet --import "$keys/revocation.asc"
    GNUPGHOME=$aged gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
        --quick-set-expire "$(cat "$keys/expired.fingerprint")" seconds=1
    sleep 2
    for name in revoked expired; do
        GNUPGHOME=$aged gpg --batch --armor --export "$(cat "$keys/$name.fingerprint")" \
            >"$keys/$name-key.asc"
    done
    GNUPGHOME=$aged gpgconf --kill all 2>/dev/null || true
    rm -rf "$aged"
    for certificate in authenticode other; do
        openssl req -x509 -newkey rsa:3072 -nodes -days 1 \
            -subj "/CN=circle throwaway $certificate" -addext extendedKeyUsage=codeSigning \
            -addext keyUsage=critical,digitalSignature \
            -keyout "$keys/$certificate.key" -out "$keys/$certificate.pem" 2>/dev/null
    done
    echo "throwaway key $(fingerprint)"
    ;;
cleanup/keys)
    if [[ -f $keys/gnupghome ]]; then
        GNUPGHOME=$(cat "$keys/gnupghome") gpgconf --kill all 2>/dev/null || true
        rm -rf "$(cat "$keys/gnupghome")" "$keys/gnupghome"
    fi
    ;;

setup/tag)
    # The release's signed tag, as RELEASING.md makes it, in the checkout verify runs from: verify
    # compares the source release with it, and trusts it only under its signature.
    need git gpg
    gpg_home
    version=$(version_of_release)
    git -C "$work/a" -c "user.name=circle release checks" \
        -c user.email=release-checks@circle.invalid -c gpg.program=gpg \
        tag -s -f -u "$(fingerprint)" -m "circle $version" "v$version" "$(commit)" >/dev/null
    echo "v$version: tagged $(commit), signed by $(fingerprint)"
    ;;

dist/gather)
    # With the paths relative, as RELEASING.md gives them.
    builds=()
    for preset in "${packaged[@]}"; do
        builds+=("a/build/$preset")
    done
    (cd "$work" && cmake -DDIST=unsigned "-DBUILDS=$(IFS=';' && echo "${builds[*]}")" \
        "-DSOURCE=a/build/release/$(source_release)" -P "$scripts/dist.cmake")
    ;;
dist/every-file-listed)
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
    ;;

dist/placeholder-refused)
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
    ;;
sign/no-keys)
    root=$work/sign/no-keys
    rm -rf "$root"
    mkdir -p "$root"
    cp -a "$work/unsigned" "$root/dist"
    status=0
    env -u CIRCLE_GPG_KEY -u CIRCLE_AUTHENTICODE_CERT -u CIRCLE_AUTHENTICODE_KEY \
        "$scripts/sign.sh" "$root/dist" 2>"$root/said" || status=$?
    cat "$root/said"
    ((status == 1)) || fail "exit $status without keys"
    [[ $(wc -l <"$root/said") == 1 ]] || fail "not one line"
    grep -qxF "sign: no key in CIRCLE_GPG_KEY CIRCLE_AUTHENTICODE_CERT CIRCLE_AUTHENTICODE_KEY; \
nothing was signed" "$root/said" || fail "it did not name the three variables"
    [[ ! -e $root/dist/SHA256SUMS.asc ]] || fail "a signature was written"
    ;;
sign/signed)
    need gpg rpmsign osslsigncode openssl zip unzip python3
    signing_env
    rm -rf "$work/signed"
    cp -a "$work/unsigned" "$work/signed"
    "$scripts/sign.sh" "$work/signed"
    verified "$work/signed" || fail "signed, and a signature or a checksum does not verify"
    ;;
sign/exe-runs-under-wine)
    need wine unzip
    rm -rf "$work/signed-zip"
    mkdir "$work/signed-zip"
    unzip -q "$work"/signed/*.zip -d "$work/signed-zip"
    exe=$(find "$work/signed-zip" -name circle.exe)
    WINEPREFIX=$work/wine "$src/cmake/toolchains/wine.sh" "$exe" >"$work/signed-zip/figure.out" \
        2>/dev/null
    cmp "$work/signed-zip/figure.out" "$reference/windows-x86/figure.txt" ||
        fail "the signed circle.exe does not write the figure"
    echo "the signed circle.exe writes the figure under Wine"
    ;;
sign/*)
    sign_case "${check#sign/}"
    ;;

verify/signed-release)
    verify_env
    # Packages built on this machine, rebuilt in a clean root of the packages they record.
    log=$logs/verify-signed-release
    verify_in_root "$work/signed" >"$log" 2>&1 || { cat "$log"; fail "verify.sh failed"; }
    all_reproduced "$log"
    ;;
verify/changed-package)
    verify_env
    changed=$(copy_signed changed)
    version=$(version_of_release)
    printf x >>"$changed/circle-$version-Linux-aarch64.tar.gz"
    must_fail "$changed" "circle-$version-Linux-aarch64.tar.gz" "not the file SHA256SUMS lists"
    ;;
verify/other-maintainer)
    # The .deb built with another maintainer, its checksums made and signed again by the same
    # key: only the rebuild can tell.
    verify_env
    swapped=$(copy_signed other-maintainer)
    rm -rf "$work/other"
    version=$(version_of_release)
    deb=circle_${version}_amd64.deb
    (cd "$work/a" && cmake -S . -B "$work/other" --preset release \
        "-DCIRCLE_MAINTAINER=Someone Else <someone@invalid>" && cmake --build "$work/other" &&
        cd "$work/other" && cpack -G DEB) >"$logs/other-maintainer-build" 2>&1 ||
        { cat "$logs/other-maintainer-build"; fail "could not build the other .deb"; }
    cp "$work/other/$deb" "$swapped/$deb"
    sign_again "$swapped" "" "$swapped/$deb"
    must_fail "$swapped" "$deb" "differs from its rebuild"
    ;;

verify/without-host-compiler)
    # The clean root needs nothing of this machine's toolchain: here its C++ compilers are hidden.
    need_root "the compilers are hidden by bind mounts in a mount namespace of its own"
    verify_env
    log=$logs/verify-without-host-compiler
    unshare --mount sh -c 'for compiler in /usr/bin/*g++* /usr/bin/clang*; do
            mount --bind /dev/null "$(readlink -f "$compiler")"
        done
        ! g++ --version >/dev/null 2>&1 || exit 3
        exec "$@"' sh "$scripts/verify.sh" --key "$keys/release-key.asc" "$work/signed" \
        >"$log" 2>&1 || { cat "$log"; fail "verify.sh failed without the host's compilers"; }
    all_reproduced "$log"
    ;;
verify/attest)
    # A second rebuilder (the other key, its secret in the user's own keyring) states what it
    # reproduced; verify.sh reports that statement when given the rebuilder's key, and counts it
    # for nothing otherwise.
    verify_env
    attested=$(copy_signed attest)
    other=$(cat "$keys/other.fingerprint")
    verify "$attested" --attest "$other" >"$logs/attest" 2>&1 || { cat "$logs/attest"; fail "no"; }
    statement=$attested/REPRODUCED-BY-$other.json
    [[ -f $statement && -f $statement.asc ]] || { cat "$logs/attest"; fail "no statement written"; }
    gpg --batch --verify "$statement.asc" "$statement" 2>/dev/null ||
        fail "the statement's signature does not hold"
    packages=$(grep -c ': signed and reproduced$' "$logs/attest")
    [[ $(statement_sums "$statement" | wc -l) == "$packages" ]] ||
        fail "the statement lists other than the $packages files reproduced"
    verify "$attested" --rebuilder-key "$keys/other-key.asc" >"$logs/attest-given" 2>&1 ||
        { cat "$logs/attest-given"; fail "verify.sh failed with the statement beside it"; }
    grep -q "^${statement##*/}: reproduced by $other (circle throwaway other key): $packages of" \
        "$logs/attest-given" || { cat "$logs/attest-given"; fail "the statement was not reported"; }
    verify "$attested" >"$logs/attest-not-given" 2>&1 || true
    grep -q "^${statement##*/}: not counted" "$logs/attest-not-given" ||
        { cat "$logs/attest-not-given"; fail "a statement by a key not given was counted"; }
    grep "^REPRODUCED" "$logs/attest" "$logs/attest-given" "$logs/attest-not-given"
    ;;
verify/swapped-source-release)
    # Only the source release replaced, on a mirror, by one whose CMakeLists.txt writes a file when
    # configured: it must not be unpacked, let alone configured.
    verify_env
    swapped=$(copy_signed swapped-source-release)
    tarball=$(source_release)
    marker=$work/verify/swapped-source-release-ran
    rm -f "$marker"
    mkdir "$TMPDIR/source"
    tar -xzf "$swapped/$tarball" -C "$TMPDIR/source"
    printf 'file(WRITE "%s" "configured")\n' "$marker" \
        >>"$TMPDIR/source/${tarball%.tar.gz}/CMakeLists.txt"
    tar -czf "$swapped/$tarball" -C "$TMPDIR/source" "${tarball%.tar.gz}"
    must_fail "$swapped" "$tarball" "not the file SHA256SUMS lists"
    must_fail "$swapped" "circle_$(version_of_release)_amd64.deb" "not rebuilt"
    [[ ! -e $marker ]] || fail "the swapped source release was configured: $marker exists"
    ;;
verify/unsigned-buildinfo-edited)
    verify_env
    edited=$(copy_signed unsigned-buildinfo-edited)
    buildinfo=$(source_release)
    buildinfo=${buildinfo%.tar.gz}.buildinfo
    printf 'Build: release -DCMAKE_CXX_FLAGS=-O0\n' >>"$edited/$buildinfo"
    must_fail "$edited" "$buildinfo" "not the file SHA256SUMS lists"
    must_fail "$edited" "circle_$(version_of_release)_amd64.deb" "not rebuilt"
    ;;
verify/other-key)
    # Signed throughout by an unrelated key the user once imported: not the release's.
    verify_env
    other=$(copy_signed other-key)
    sign_again "$other" "$(cat "$keys/other.fingerprint")"
    must_fail "$other" SHA256SUMS "no good signature"
    ;;
verify/revoked-key | verify/expired-key)
    # Signed before its key was revoked, or expired; verify.sh is given the key as it is now.
    verify_env
    kind=${check#verify/}
    kind=${kind%-key}
    aged=$(copy_signed "$kind-key")
    sign_again "$aged" "$(cat "$keys/$kind.fingerprint")"
    status=0
    "$scripts/verify.sh" --key "$keys/$kind-key.asc" "$aged" >"$logs/$kind" 2>&1 || status=$?
    words="its key was revoked .* on [0-9-]* [0-9:]* UTC"
    [[ $kind == revoked ]] || words="its key expired on [0-9-]* [0-9:]* UTC, before it signed"
    refused "$logs/$kind" "$status" "^SHA256SUMS: NOT VERIFIED: .*$words" "a $kind key's signature"
    ;;
verify/rpm-words-in-path)
    # rpm's own words of a good signature in the directory's name, and .rpm files signed by
    # another key: the verdict is read from rpm's status and the key ID, not its text.
    need rpmsign
    verify_env
    mkdir -p "$work/verify"
    words="$work/verify/digests signatures OK"
    rm -rf "$words"
    cp -a "$work/signed" "$words"
    rpms=("$words"/*.rpm)
    for rpm in "${rpms[@]}"; do
        rpmsign --delsign "$rpm" >/dev/null
        rpmsign --addsign --define "_gpg_name $(cat "$keys/other.fingerprint")" \
            --define "__gpg $(command -v gpg)" "$rpm" >/dev/null
    done
    sign_again "$words" "" "${rpms[@]}"
    must_fail "$words" "${rpms[0]##*/}" "RPM signature"
    ;;
verify/zip-entry-symlink|verify/zip-entry-mode)
    # The .zip changed entry by entry, its checksums and signature made again by the release key:
    # LICENSE a symlink, or circle.exe setuid and dated 1999, with an archive comment.
    need zip
    verify_env
    changed=$(copy_signed "${check#verify/}")
    zips=("$changed"/*.zip)
    rm -rf "$TMPDIR/zip"
    mkdir "$TMPDIR/zip"
    (cd "$TMPDIR/zip" && unzip -q "${zips[0]}")
    top=$(cd "$TMPDIR/zip" && echo circle-*)
    if [[ $check == verify/zip-entry-symlink ]]; then
        ln -sf /etc/passwd "$TMPDIR/zip/$top/LICENSE"
        (cd "$TMPDIR/zip" && zip -q --symlinks "${zips[0]}" "$top/LICENSE")
    else
        chmod 4777 "$TMPDIR/zip/$top/bin/circle.exe"
        touch -d '1999-01-01 00:00' "$TMPDIR/zip/$top/bin/circle.exe"
        (cd "$TMPDIR/zip" && zip -q "${zips[0]}" "$top/bin/circle.exe" &&
            echo "a comment" | zip -q -z "${zips[0]}")
    fi
    sign_again "$changed" "" "${zips[0]}"
    must_fail "$changed" "${zips[0]##*/}" "differs from its rebuild"
    ;;
verify/extra-file-in-source-release)
    # A source release with one file more, the packages unchanged, signed by the release key: it
    # is not the checkout's commit.
    verify_env
    extra=$(copy_signed extra-file-in-source-release)
    tarball=$(source_release)
    mkdir "$TMPDIR/source"
    tar -xzf "$extra/$tarball" -C "$TMPDIR/source"
    echo "notes" >"$TMPDIR/source/${tarball%.tar.gz}/NOTES"
    tar -czf "$extra/$tarball" -C "$TMPDIR/source" "${tarball%.tar.gz}"
    sign_again "$extra" "" "$extra/$tarball"
    must_fail "$extra" "$tarball" "not the source of commit"
    ;;
verify/user-environment)
    # The user's own settings do not reach the rebuilds.
    verify_env
    log=$logs/verify-user-environment
    CXXFLAGS=-O1 CFLAGS=-O1 LDFLAGS=-s CMAKE_GENERATOR=Ninja SOURCE_DATE_EPOCH=1 \
        verify "$work/signed" >"$log" 2>&1 || { cat "$log"; fail "verify.sh failed"; }
    all_reproduced "$log"
    echo "every file verifies with CXXFLAGS, LDFLAGS, CMAKE_GENERATOR and SOURCE_DATE_EPOCH set"
    ;;
verify/crlf|verify/missing-source-release|verify/stray-file)
    verify_env
    broken=$(copy_signed "${check#verify/}")
    tarball=$(source_release)
    case $check in
    verify/crlf)
        sed -i 's/$/\r/' "$broken/SHA256SUMS"
        must_fail "$broken" SHA256SUMS "CR LF"
        ;;
    verify/missing-source-release)
        rm "$broken/$tarball"
        must_fail "$broken" "$tarball" "missing"
        must_fail "$broken" "circle_$(version_of_release)_amd64.deb" "not rebuilt"
        ;;
    verify/stray-file)
        echo "notes" >"$broken/notes.txt"
        must_fail "$broken" notes.txt "SHA256SUMS does not list it"
        ;;
    esac
    ;;
verify/full-tmpdir)
    need_root "its TMPDIR is a small tmpfs, which only root may mount"
    verify_env
    small=$work/verify/small-tmpdir
    mkdir -p "$small"
    mount -t tmpfs -o size=512k tmpfs "$small"
    status=0
    TMPDIR=$small verify "$work/signed" >"$logs/full-tmpdir" 2>&1 || status=$?
    left=$(ls -A "$small")
    umount "$small"
    refused "$logs/full-tmpdir" "$status" "TMPDIR ($small) has no room" "a full TMPDIR, in words"
    [[ -z $left ]] || fail "left in TMPDIR: $left"
    ;;
verify/term-mid-rebuild | verify/int-mid-rebuild | verify/hup-mid-rebuild | \
    verify/term-ignored-mid-rebuild)
    # TERM, INT or HUP to verify.sh alone while it rebuilds with this machine's tools, or TERM
    # while the build runs a process that ignores it: every process it started ends within a
    # second, and its files go.
    verify_env
    signal=${check#verify/}
    signal=${signal%-mid-rebuild}
    signal=${signal%-ignored}
    signal=${signal^^}
    release=$work/signed
    verify_sh=$scripts/verify.sh
    # The sandbox a build runs in, or a cmake run, which lives as long as a preset's build.
    waited='^[^ ]*(bwrap|cmake) '
    if [[ $check == verify/term-ignored-mid-rebuild ]]; then
        need git
        # Configuring it starts a process that ignores the signals and would run for ten minutes.
        cat >"$TMPDIR/ignores-term.cmake" <<'CMAKE'
execute_process(COMMAND sh -c "trap '' TERM INT HUP; exec sleep 600")
CMAKE
        release=$(edited_release term-ignored "cat '$TMPDIR/ignores-term.cmake' >>CMakeLists.txt")
        verify_sh=$work/verify/term-ignored-checkout/cmake/release/verify.sh
        waited='^sleep 600'
    fi
    mkdir -p "$TMPDIR/verify"
    TMPDIR=$TMPDIR/verify "$verify_sh" --key "$keys/release-key.asc" --here "$release" \
        >"$logs/${check#verify/}" 2>&1 &
    pid=$!
    # A rebuild's sandbox or cmake (or the process that ignores TERM) among verify's processes,
    # seen once, up to a minute on a busy machine.
    started=0
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || { cat "$logs/${check#verify/}"; fail "verify ended first"; }
        mapfile -t running < <(descendants "$pid")
        if ((${#running[@]})) && ps -o args= -p "$(IFS=, && echo "${running[*]}")" |
            grep -Eq "$waited"; then
            started=1
            break
        fi
        sleep 0.1
    done
    if ((!started)); then
        kill -TERM "$pid" || true
        fail "no rebuild started"
    fi
    mapfile -t running < <(descendants "$pid")
    kill "-$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    sleep 1
    if pgrep -af "$TMPDIR/verify/"; then
        fail "processes of verify.sh still run after $signal"
    fi
    for process in "${running[@]}"; do
        # A zombie has ended; only its parent's reaping is left.
        ! ps -o stat=,pid=,args= -p "$process" | grep -v '^Z' ||
            fail "process $process still runs after $signal"
    done
    [[ -z $(ls -A "$TMPDIR/verify") ]] || fail "left in TMPDIR: $(ls -A "$TMPDIR/verify")"
    ((status != 0)) || fail "verify.sh exited 0 after $signal"
    echo "$signal mid-rebuild: exit $status, none of its ${#running[@]} processes and no file left"
    ;;
verify/stray-names)
    # What lies beside the release and is no file of it: each thing named for what it is, its name
    # shown with no control character that could rewrite another line on a terminal; the files
    # of the release still verify.
    verify_env
    strays=$(copy_signed stray-names)
    deb=circle_$(version_of_release)_amd64.deb
    escape=$'\e[2K\r'$deb
    ln -s nowhere "$strays/dangling.deb"
    mkdir "$strays/directory.deb"
    echo notes >"$strays/..name"
    echo notes >"$strays/.notes"
    echo notes >"$strays/$deb.txt"
    rm "$strays/$deb.sha256"
    mkfifo "$strays/$deb.sha256"
    echo notes >"$strays/$escape"
    status=0
    verify "$strays" >"$logs/stray-names" 2>&1 || status=$?
    cat "$logs/stray-names"
    ((status == 1)) || fail "exit $status with strays beside the release"
    while IFS='|' read -r shown words; do
        grep -qxF "$shown: NOT VERIFIED: $words" "$logs/stray-names" ||
            fail "no line '$shown: NOT VERIFIED: $words'"
    done <<TABLE
dangling.deb|a stray: a symbolic link, not a file
directory.deb|a stray: a directory, not a file
..name|a stray: no plain file name
.notes|a stray: no plain file name
$deb.sha256|a stray: a FIFO, not a file
\\x1b[2K\\x0d$deb|a stray: no plain file name
$deb.txt|SHA256SUMS does not list it
TABLE
    ! grep -q $'[\e\r]' "$logs/stray-names" || fail "a control character reached the terminal"
    grep -qxF "$deb: signed and reproduced" "$logs/stray-names" || fail "$deb no longer verifies"
    ;;
verify/duplicate-name)
    # A name listed twice, the wrong sum first and the right one last, signed by the release key:
    # refused whole, whatever the order of its sums.
    verify_env
    twice=$(copy_signed duplicate-name)
    deb=circle_$(version_of_release)_amd64.deb
    { printf '%064d  %s\n' 0 "$deb" && cat "$work/signed/SHA256SUMS"; } >"$twice/SHA256SUMS"
    sign_sums "$twice"
    must_fail "$twice" SHA256SUMS "it lists $deb twice"
    ;;
verify/other-maintainer-kinds)
    # Each kind of package that records its maintainer, built with another one, the .rpm files
    # signed again by the release key and the checksums made and signed again: only the rebuild
    # tells, and it names each one, while the others still verify.
    need rpmsign
    verify_env
    swapped=$(copy_signed other-maintainer-kinds)
    other=$work/other-kinds
    rm -rf "$other"
    (cd "$work/a" && cmake -S . -B "$other" --preset release \
        "-DCIRCLE_MAINTAINER=Someone Else <someone@invalid>" && cmake --build "$other" &&
        cd "$other" && cpack) >"$logs/other-maintainer-kinds-build" 2>&1 ||
        { cat "$logs/other-maintainer-kinds-build"; fail "could not build the other packages"; }
    version=$(version_of_release)
    kinds=("circle-dbgsym_${version}_amd64.ddeb" "circle-$version-1.x86_64.rpm"
        "circle-debuginfo-$version-1.x86_64.rpm")
    paths=()
    for name in "${kinds[@]}"; do
        cp "$other/$name" "$swapped/$name"
        [[ $name != *.rpm ]] || rpmsign --addsign --define "_gpg_name $(fingerprint)" \
            --define "__gpg $(command -v gpg)" "$swapped/$name" >/dev/null
        paths+=("$swapped/$name")
    done
    sign_again "$swapped" "" "${paths[@]}"
    status=0
    verify "$swapped" >"$logs/other-maintainer-kinds" 2>&1 || status=$?
    cat "$logs/other-maintainer-kinds"
    ((status == 1)) || fail "exit $status with packages of another maintainer"
    for name in "${kinds[@]}"; do
        grep -q "^$name: NOT VERIFIED: differs from its rebuild" "$logs/other-maintainer-kinds" ||
            fail "$name is not said to differ from its rebuild"
    done
    grep -qxF "circle_${version}_amd64.deb: signed and reproduced" \
        "$logs/other-maintainer-kinds" || fail "the .deb, unchanged, no longer verifies"
    ;;
verify/source-release-edited)
    # A source release with a file added, one changed, or one's mode changed, every other entry as
    # git exported it, signed by the release key: not the tag's, and what differs is named.
    verify_env
    tarball=$(source_release)
    top=${tarball%.tar.gz}
    while IFS='|' read -r kind words; do
        edited=$(copy_signed "source-release-$kind")
        repack_source "$edited" "$kind"
        sign_again "$edited" "" "$edited/$tarball"
        must_fail "$edited" "$tarball" \
            "not the source of commit $(commit), the signed tag.*: $words"
    done <<TABLE
added|$top/NOTES added
changed|$top/CMakeLists.txt: changed
mode|$top/CMakeLists.txt: its mode is 777, in the tag 664
TABLE
    ;;
verify/failed-rebuild)
    # A signed tag whose source does not build, released and signed by the release key: each
    # package could not be rebuilt, in those words, with the end of its build's log, which is
    # kept; none is said to differ.
    need git
    verify_env
    broken=$(edited_release failed-rebuild "echo '#error planted in the release' >>src/main.cpp")
    clone=$work/verify/failed-rebuild-checkout
    tarball=$(source_release)
    status=0
    "$clone/cmake/release/verify.sh" --key "$keys/release-key.asc" --here "$broken" \
        >"$logs/failed-rebuild" 2>&1 || status=$?
    cat "$logs/failed-rebuild"
    ((status == 1)) || fail "exit $status for a release whose source does not build"
    ! grep -q "differs" "$logs/failed-rebuild" || fail "a failed rebuild was called a difference"
    grep -qF "$tarball: signed, and the same as commit" "$logs/failed-rebuild" ||
        fail "the source release is not the same as its tag"
    while read -r _ name; do
        [[ $name != "$tarball" && $name != *.buildinfo ]] || continue
        line=$(grep "^$name: " "$logs/failed-rebuild") || fail "no line for $name"
        failed="could not rebuild [a-z0-9-]+: .*error planted.*\(log kept at (.*)\)"
        [[ $line =~ ^$name:\ NOT\ VERIFIED:\ $failed$ ]] ||
            fail "not a failed rebuild, with its log's last lines: $line"
        grep -q "error planted" "${BASH_REMATCH[1]}" || fail "no log kept at ${BASH_REMATCH[1]}"
    done <"$broken/SHA256SUMS"
    ;;
verify/swap-mid-rebuild)
    # A writer who replaces the source release and every package in the release's directory while
    # the rebuild runs changes nothing verify says, nor what --attest signs: the checked copies.
    verify_env
    swapped=$(copy_signed swap-mid-rebuild)
    other=$(cat "$keys/other.fingerprint")
    marker=$TMPDIR/swapped
    rm -f "$marker"
    (
        for _ in $(seq 600); do
            if pgrep -f "root.sh build .*$TMPDIR/circle-verify\." >/dev/null; then
                for path in "$swapped"/*; do
                    [[ ${path##*/} == SHA256SUMS* ]] || printf 'swapped' >>"$path"
                done
                touch "$marker"
                exit 0
            fi
            sleep 0.05
        done
    ) &
    writer=$!
    status=0
    verify "$swapped" --attest "$other" >"$logs/swap-mid-rebuild" 2>&1 || status=$?
    wait "$writer" || true
    [[ -f $marker ]] || { cat "$logs/swap-mid-rebuild"; fail "the writer never saw the rebuild"; }
    ((status == 0)) || { cat "$logs/swap-mid-rebuild"; fail "exit $status"; }
    grep -v '^REPRODUCED-BY-' "$logs/swap-mid-rebuild" >"$logs/swap-mid-rebuild-files"
    all_reproduced "$logs/swap-mid-rebuild-files"
    statement=$swapped/REPRODUCED-BY-$other.json
    while read -r line; do
        grep -qxF "$line" "$work/signed/SHA256SUMS" || fail "the statement signs '$line'"
    done < <(statement_sums "$statement")
    (cd "$swapped" && ! sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1) ||
        fail "the writer changed nothing"
    echo "swapped mid-rebuild: verify's words and its statement are the checked copies'"
    ;;
verify/refused-checkout)
    # A checkout that git refuses to read (another user's) is an error, and not taken for an
    # unpacked source release, whose source would be compared with nothing.
    need_root "the checkout is given to another user, made with useradd"
    need git
    verify_env
    builder
    foreign=$work/verify/refused-checkout
    rm -rf "$foreign"
    checkout "$foreign"
    chown -R circle-builder "$foreign"
    status=0
    GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 "$foreign/cmake/release/verify.sh" \
        --key "$keys/release-key.asc" --here "$work/signed" >"$logs/refused-checkout" 2>&1 ||
        status=$?
    chown -R "$EUID" "$foreign"
    cat "$logs/refused-checkout"
    ((status == 2)) || fail "exit $status in a checkout that git refuses"
    grep -q "^verify: git refuses to read the checkout" "$logs/refused-checkout" ||
        fail "it did not say that git refuses the checkout"
    ! grep -q "not compared" "$logs/refused-checkout" || fail "taken for an unpacked source release"
    ;;
verify/unpacked-source-release)
    # Run from the unpacked source release, verify trusts no key that came with it: a release
    # signed by another key, which the download's own keys file holds, is refused without --key;
    # with the release key given, the release verifies and its source is said to be compared with
    # nothing.
    verify_env
    unpacked=$work/verify/unpacked-source-release
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    tarball=$(source_release)
    tar -xzf "$work/signed/$tarball" -C "$unpacked"
    tree=$unpacked/${tarball%.tar.gz}
    cat "$keys/other-key.asc" >>"$tree/cmake/release/release-keys.asc"
    other=$(copy_signed unpacked-other-key)
    sign_again "$other" "$(cat "$keys/other.fingerprint")"
    status=0
    "$tree/cmake/release/verify.sh" --here "$other" >"$logs/unpacked-no-key" 2>&1 || status=$?
    cat "$logs/unpacked-no-key"
    ((status == 2)) || fail "exit $status without --key in an unpacked source release"
    grep -q "only keys given with --key are trusted" "$logs/unpacked-no-key" ||
        fail "it did not say that only --key is trusted"
    "$tree/cmake/release/verify.sh" --key "$keys/release-key.asc" --here "$work/signed" \
        >"$logs/unpacked-key" 2>&1 || { cat "$logs/unpacked-key"; fail "exit $? with --key"; }
    cat "$logs/unpacked-key"
    grep -qxF "$tarball: signed, and not compared with a commit: verify runs in an unpacked \
source release" "$logs/unpacked-key" || fail "the source release's line does not say so"
    grep -q ': signed and reproduced$' "$logs/unpacked-key" || fail "nothing reproduced"
    ;;
verify/side-files)
    # A .sha256 beside a file that says another sum, or names another file: the file's line says
    # that its .sha256 does not match SHA256SUMS.
    verify_env
    version=$(version_of_release)
    while IFS='|' read -r name side; do
        sided=$(copy_signed "side-files-$name")
        printf '%s\n' "$side" >"$sided/$name.sha256"
        must_fail "$sided" "$name" "its .sha256 does not match SHA256SUMS"
    done <<TABLE
circle_${version}_amd64.deb|$(printf '%064d' 0)  circle_${version}_amd64.deb
circle-$version-win32.zip|$(awk '$2 ~ /amd64.deb$/ { print $1 }' "$work/signed/SHA256SUMS" |
        head -n 1)  circle_${version}_amd64.deb
TABLE
    ;;
verify/attest-refused)
    # --attest over a release that does not hold writes no statement, and says so.
    verify_env
    failing=$(copy_signed attest-refused)
    other=$(cat "$keys/other.fingerprint")
    printf x >>"$failing/circle_$(version_of_release)_amd64.deb"
    status=0
    verify "$failing" --attest "$other" >"$logs/attest-refused" 2>&1 || status=$?
    refused "$logs/attest-refused" "$status" \
        "^verify: no attestation written: not every file holds" \
        "an attestation of a release that does not hold"
    ! compgen -G "$failing/REPRODUCED-BY-*" >/dev/null || fail "a statement was written"
    ;;
verify/tag-not-trusted)
    # The checkout verify runs from holds no tag of the release, a tag that is not signed, or one
    # signed by a key that is no release key: the source release is not verified, and its line
    # says why (and how to fetch a missing tag).
    need git
    verify_env
    version=$(version_of_release)
    tarball=$(source_release)
    as=(-c "user.name=circle release checks" -c user.email=release-checks@circle.invalid)
    while IFS='|' read -r kind words; do
        clone=$work/verify/tag-$kind-checkout
        rm -rf "$clone"
        checkout "$clone" >/dev/null
        git -C "$clone" tag -d "v$version" >/dev/null 2>&1 || true
        case $kind in
        lightweight) git -C "$clone" tag "v$version" ;;
        other-key)
            git -C "$clone" "${as[@]}" -c gpg.program=gpg tag -s \
                -u "$(cat "$keys/other.fingerprint")" -m "circle $version" "v$version" >/dev/null
            ;;
        esac
        status=0
        "$clone/cmake/release/verify.sh" --key "$keys/release-key.asc" --here "$work/signed" \
            >"$logs/tag-$kind" 2>&1 || status=$?
        refused "$logs/tag-$kind" "$status" "^$tarball: NOT VERIFIED: $words" "a $kind tag"
        grep -q "^circle_${version}_amd64.deb: NOT VERIFIED: signed, and not rebuilt" \
            "$logs/tag-$kind" || fail "the packages were rebuilt from a source not verified"
    done <<TABLE
missing|this checkout has no tag v$version .*git fetch origin tag v$version
lightweight|the tag v$version of this checkout is no signed tag
other-key|the tag v$version of this checkout is signed by no release key
TABLE
    ;;
verify/here-other-tools)
    # A .deb that differs from its rebuild with this machine's tools, in a release whose buildinfo
    # records another cmake, both signed again: the line names the tool and both its versions.
    verify_env
    other=$(copy_signed here-other-tools)
    version=$(version_of_release)
    deb=circle_${version}_amd64.deb
    buildinfo=${other}/circle-$version.buildinfo
    printf x >>"$other/$deb"
    sed -i '0,/^Tool: cmake /s/^Tool: cmake .*/Tool: cmake 0.0-0/' "$buildinfo"
    sign_again "$other" "" "$other/$deb" "$buildinfo"
    here=$(dpkg-query -W -f='${Version}' cmake)
    must_fail "$other" "$deb" \
        "differs from its rebuild (release; this machine has other tools: cmake 0.0-0, here $here)"
    ;;
verify/rpm-signature-corrupted)
    # The .rpm's signature header damaged, its checksums made and signed again: a line says so.
    verify_env
    corrupted=$(copy_signed rpm-signature-corrupted)
    rpm=$corrupted/circle-$(version_of_release)-1.x86_64.rpm
    printf 'JUNK' | dd of="$rpm" bs=1 seek=96 conv=notrunc status=none
    sign_again "$corrupted" "" "$rpm"
    must_fail "$corrupted" "${rpm##*/}" "its RPM signature does not verify: .*not a readable .rpm"
    ;;
reproducible/reprotest)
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
        env -u SOURCE_DATE_EPOCH sh -c \"cmake --preset \$preset \\
            '-DCIRCLE_MAINTAINER=$maintainer' && cmake --build --preset \$preset &&
            cpack --preset \$preset\" >/dev/null || exit 1
        mkdir -p dist && (cd build/\$preset && cp \$(cat package-files.txt) ../../dist/)
    done"
    (cd "$copy" && reprotest --variations=+all,-user_group,-domain_host \
        --vary=locales.locale=fr_CH.UTF-8 --min-cpus=99999 --store-dir="$work/reprotest.out" \
        "$build" 'dist/*')
    ;;
reproducible/elsewhere)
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
    chown -R circle-builder "$other"
    chmod a+rx "$work"
    OUTSIDE="$other/outside" build_packages "$other/circle" unshare --uts sh -c \
        'hostname circle-other && domainname circle-other && exec "$@"' sh \
        runuser -u circle-builder -- env HOME="$other/home" TMPDIR="$other/tmp" \
        CMAKE_BUILD_PARALLEL_LEVEL=1
    compare_packages "$reference" "$other/outside" \
        "a path with a space, a build directory outside, another user, host and domain, one CPU"
    # The .rpm is made there through a link in /tmp (TMPDIR has a space too), which is gone once
    # cpack is done; nothing is left in TMPDIR either.
    sleep 1
    [[ -z $(ls -A "$other/tmp") ]] || fail "left in TMPDIR: $(ls -A "$other/tmp")"
    left=$(find /tmp -maxdepth 1 -name 'circle-rpm-*' -lname "$other/*")
    [[ -z $left ]] || fail "left in /tmp: $left"
    ;;
reproducible/refused-checkout)
    # Owned by another user: its packages must not be dated from anything but the commit,
    # silently. The user's own git settings, which might trust any directory, are left out.
    need_root "the checkout is given to another user, made with useradd"
    builder
    foreign=$work/foreign
    rm -rf "$foreign"
    checkout "$foreign"
    (cd "$foreign" && cmake --preset release && cmake --build --preset release) \
        >"$logs/foreign-build" 2>&1 || { cat "$logs/foreign-build"; fail "could not build"; }
    chown -R circle-builder "$foreign"
    status=0
    (cd "$foreign/build/release" && env -u SOURCE_DATE_EPOCH GIT_CONFIG_GLOBAL=/dev/null \
        GIT_CONFIG_NOSYSTEM=1 cpack -G TGZ) >"$logs/foreign" 2>&1 || status=$?
    chown -R "$EUID" "$foreign"
    if ((status == 0)) || ! grep -q "git cannot give the commit's time" "$logs/foreign"; then
        cat "$logs/foreign"
        fail "cpack in a checkout that git refuses: exit $status, and no word of it"
    fi
    grep -A3 "git cannot give" "$logs/foreign"
    ;;
reproducible/clock-behind)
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
        sleep 2
    done
    while read -r file; do
        cmp "$work/future-1/$file" "$work/future-2/$file" || fail "$file differs"
    done <"$future/build/release/package-files.txt"
    echo "release: every package identical, packed twice with the clock a year behind the commit"
    ;;
reproducible/source-release-two-clones)
    second=$work/b
    checkout "$second"
    (cd "$second" && cmake --preset release && cmake --build --preset release \
        --target source-release) >"$logs/b" 2>&1 || { cat "$logs/b"; fail "no source release"; }
    tarball=$(source_release)
    cmp "$reference/release/$tarball" "$second/build/release/$tarball" ||
        fail "$tarball differs between two clones"
    echo "$tarball: identical from two clones"
    ;;
reproducible/clean-root)
    # The packages built as RELEASING.md builds a release, in a clean root of what the presets
    # need at the apt sources' versions, are those built here.
    need mmdebstrap
    rm -rf "$work/clean-root"
    "$scripts/root.sh" release "$reference/release/$(source_release)" "$work/clean-root" \
        "$maintainer" "${packaged[@]}" || fail "the build in a clean root failed"
    compare_packages "$reference" "$work/clean-root" "built in a clean root, as RELEASING.md does"
    grep -q '^Root: ' "$work/clean-root/release/buildinfo.txt" ||
        fail "the clean root's buildinfo.txt lists none of its packages"
    ;;
reproducible/tmpfs)
    # Against the reference, whose build tree is on the disk's file system: every package preset's
    # packages built in build directories on a tmpfs, which gives the same files other blocks.
    if ((EUID != 0)); then
        [[ ${CI:-} == true ]] && fail "$check mounts a tmpfs, which needs root; CI runs every case"
        skip "$check needs root: only root may mount a tmpfs"
    fi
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
        build=$1 checkout=$2 maintainer=$3 packages=$4
        shift 4
        for preset; do
            (cd "$checkout" && cmake -S . -B "$build/$preset" --preset "$preset" \
                -DCIRCLE_MAINTAINER="$maintainer" && cmake --build "$build/$preset" &&
                cd "$build/$preset" && cpack && mkdir "$packages/$preset" &&
                cp package-files.txt $(cat package-files.txt) "$packages/$preset/") || exit
        done' sh "$tmpfs/build" "$tmpfs/circle" "$maintainer" "$tmpfs/packages" "${packaged[@]}" \
        >"$logs/tmpfs" 2>&1 || { cat "$logs/tmpfs"; fail "the packages could not be built there"; }
    compare_packages "$reference" "$tmpfs/packages" "built in build directories on a tmpfs"
    ;;
reproducible/from-source-release)
    tarball=$(source_release)
    unpacked=$work/unpacked
    rm -rf "$unpacked"
    mkdir "$unpacked"
    tar -xzf "$reference/release/$tarball" -C "$unpacked"
    tree=("$unpacked"/*)
    [[ ! -e ${tree[0]}/.git ]] || fail "the source release holds .git"
    build_packages "${tree[0]}"
    compare_packages "$reference" "${tree[0]}/build" "built from $tarball, without git"
    ;;
build/writes-nothing-outside)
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
    ;;
*)
    fail "no case $check"
    ;;
esac
