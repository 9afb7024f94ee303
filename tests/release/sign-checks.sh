#!/usr/bin/env bash
# The signing checks (cmake/release/sign.sh): the release signed with the throwaway keys, and
# each way signing can go wrong, one a row of sign_cases.
#
# usage: sign-checks.sh CASE SOURCE WORK PRESETS, as tests/release/lib.sh says, which each case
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
sign/no-keys | needs unsigned | case_no_keys | passes |
sign/signed | needs +signed unsigned keys | case_signed | passes |
sign/exe-runs-under-wine | needs signed packages-windows-x86 | case_exe_runs_under_wine | passes |
EOF
}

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
# WORDS are sign.sh's own and the system's reason, errno's words as the C library gives them (or
# libgpg-error's, for gpg's codes), never a signing tool's own phrasing, which no version pins;
# tried with gpg 2.2.40 and osslsigncode 2.5 (Debian 12) and gpg 2.4.7 and osslsigncode 2.9
# (Debian 13).
# wrong-key: "No secret key" is GPG_ERR_NO_SECKEY's, in both gpg. passphrase-key-without-file:
# ENOTTY's, no terminal to ask on, in both. clock-behind: the key step's words alone, as gpg 2.2
# says "Unusable secret key" and 2.4 "Time conflict". refusing-timestamp-server: the step's words,
# and the server's record that it refused a request, as osslsigncode 2.9 says "HTTP failure: Failed
# to get data from" and 2.5 "Failed to convert timestamp reply from". full-at-osslsigncode: ENOSPC's
# words and the outcome, as 2.9 fails on the full disk and sign.sh adds the room left, while 2.5
# says "Succeeded" over a 0-byte output and the zip step that puts it back meets the full disk.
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
    | sed -i 's/^0/x/; s/^[1-9a-f]/0/; s/^x/1/' "$copy/circle_@VERSION@_amd64.deb.sha256"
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
sign/passphrase-key-without-file | refused | sign: OpenPGP key && Inappropriate ioctl for device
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
    && is as it was | refusing_timestamp_server
sign/empty-signed-exe | refused | sign: osslsigncode circle-@VERSION@-win32/bin/circle.exe: what it
    wrote is not the program with a signature added && is as it was | empty_signed_exe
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
sign/full-at-osslsigncode | refused | No space left on device && is as it was
    | full_at osslsigncode before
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
sign/clock-behind | refused | sign: OpenPGP key && is as it was | clock_behind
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
# answers (silent) or answers every request with an HTTP error (refusing), a line in
# $root/refused for each.
serve() {
    need python3
    mkfifo "$root/port"
    python3 -I -c 'import http.server, socket, sys
class Refusing(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        with open(sys.argv[2], "a") as refused:
            print(self.path, file=refused)
        self.send_error(500)
if sys.argv[1] == "refusing":
    server = http.server.HTTPServer(("127.0.0.1", 0), Refusing)
    print(server.server_address[1], flush=True)
    server.serve_forever()
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
connections = []
while True:
    connections.append(s.accept())' "$1" "$root/refused" >"$root/port" 2>/dev/null &
    cleanups+=("kill $!")
    # The port, read as the server says it: a server that ends first closes the FIFO, unread.
    local port
    read -r port <"$root/port" || fail "the time-stamp server did not start"
    with CIRCLE_AUTHENTICODE_TIMESTAMP="http://127.0.0.1:$port"
}
silent_timestamp_server() {
    serve silent
    with CIRCLE_AUTHENTICODE_TIMEOUT=5
    checks+=(within_a_minute)
}
within_a_minute() { ((SECONDS - started < 60)) || fail "it waited $((SECONDS - started)) s"; }
refusing_timestamp_server() {
    serve refusing
    checks+=(refused_a_request)
}
# The refusal that sign.sh reports is the server's: osslsigncode asked it, and was answered 500.
refused_a_request() { [[ -s $root/refused ]] || fail "the time-stamp server was never asked"; }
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
empty_signed_exe() { # an osslsigncode that signs into an empty file and says it succeeded
    mkdir "$root/bin"
    # As osslsigncode 2.5 does when its disk fills; every other command is the real one's.
    cat >"$root/bin/osslsigncode" <<EOF
#!/bin/bash
if [[ \$1 == sign ]]; then
    while ((\$#)) && [[ \$1 != -out ]]; do shift; done
    : >"\$2" && echo Succeeded && exit 0
fi
exec $(command -v osslsigncode) "\$@"
EOF
    chmod +x "$root/bin/osslsigncode"
    with PATH="$root/bin:$PATH"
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
    cleanups+=("umount ${copy@Q}")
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
    cleanups+=("exec 7<&-; umount ${copy@Q}")
    cp -a "$work/unsigned/." "$copy/"
    exec 7<"$(echo "$copy"/*.zip)"
}
full_tmpdir() {
    # It writes nothing in TMPDIR, so a full one does not stop it.
    need_root "its TMPDIR is a full tmpfs, which only root may mount"
    mount -t tmpfs -o size=4k tmpfs "$root/tmp"
    cleanups+=("umount ${root@Q}/tmp")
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
    cleanups+=("umount ${root@Q}/disk")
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
    # Its signing alone waits at the gate and says so: sign.sh's check of what it wrote, a call
    # of its own, goes straight through.
    printf '#!/bin/sh\n[ "$1" = sign ] || exec %s "$@"\necho $$ >"%s"\nexec flock "%s" %s "$@"\n' \
        "$(command -v osslsigncode)" "$root/slow.pid" "$root/gate" "$(command -v osslsigncode)" \
        >"$root/slow/osslsigncode"
    chmod +x "$root/slow/osslsigncode"
    # No time-stamp timeout to end the waiting osslsigncode: only sign.sh's own ending of what it
    # started lets it end, when it is stopped.
    with PATH="$root/slow:$PATH" CIRCLE_AUTHENTICODE_TIMEOUT=86400
    mkfifo "$root/slow.pid"
    sign_now 2>"$root/first-said" 6>&- &
    pid=$!
    # The slow osslsigncode's PID, read from the FIFO it writes to, unless the signer ends first.
    local slow
    heard "$root/slow.pid" "$pid" slow 6>&- ||
        { cat "$root/first-said"; fail "the first signer ended"; }
    gated=$(ps -o pgid= -p "$slow")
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
    local group
    mapfile -t group < <(pgrep -g "$gated")
    kill -KILL -- "-$gated" 2>/dev/null || true
    ((${#group[@]} == 0)) || awaits gone 10 "${group[@]}" >/dev/null ||
        fail "the osslsigncode that sign.sh left does not end"
}
# busy_rename: while the signer waits, its .zip's .sha256 in the release becomes a mount point,
# which no rename can replace; then the signer goes on, and the mount goes once it has ended.
busy_rename() {
    local target=("$copy"/*.zip.sha256)
    cp -p "${target[0]}" "$root/busy"
    mount --bind "$root/busy" "${target[0]}"
    cleanups+=("umount ${target[0]@Q}")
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

# What the setups must undo, last first, the case passed or not: mounts, servers, gpg homes; a
# path in them quoted (${path@Q}), as the build tree's may hold a space.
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
sign_case() {
    local case=$1 row want words setup
    need gpg rpmsign osslsigncode openssl zip unzip zipinfo python3
    signing_env
    # A line that starts with a space goes on the row above.
    row=$(table_rows sign_cases | grep -F "sign/$case |") || fail "no signing case $case"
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

case_no_keys() {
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
}

case_signed() {
    need gpg rpmsign osslsigncode openssl zip unzip python3 sqv
    signing_env
    rm -rf "$work/signed"
    cp -a "$work/unsigned" "$work/signed"
    "$scripts/sign.sh" "$work/signed"
    verified "$work/signed" || fail "signed, and a signature or a checksum does not verify"
    # The release's provenance, listed last, its envelope's signature over DSSE's PAE, which
    # printf builds here from the format's rule, held by sqv with the release key.
    local provenance kind scratch=$work/signed-provenance
    rm -rf "$scratch" && mkdir "$scratch"
    provenance=$(tail -n 1 "$work/signed/SHA256SUMS")
    provenance=${provenance#*  }
    [[ $provenance == circle-*.intoto.json ]] || fail "SHA256SUMS lists no provenance last"
    kind=$(envelope_part "$work/signed/$provenance" payloadType) ||
        fail "$provenance is no DSSE envelope"
    envelope_part "$work/signed/$provenance" payload >"$scratch/payload"
    envelope_part "$work/signed/$provenance" sig >"$scratch/sig"
    grep -qF '"predicateType": "https://slsa.dev/provenance/v1"' "$scratch/payload" ||
        fail "$provenance holds no SLSA provenance"
    printf 'DSSEv1 %d %s %d ' "${#kind}" "$kind" "$(wc -c <"$scratch/payload")" |
        cat - "$scratch/payload" >"$scratch/pae"
    [[ $(sqv --keyring "$keys/release-key.asc" "$scratch/sig" "$scratch/pae") == \
        "$(fingerprint)" ]] || fail "sqv finds no release key's signature of the provenance's PAE"
}

case_exe_runs_under_wine() {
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
}

if table_rows cases | grep -qF "$check | needs"; then
    run_table cases
else
    sign_case "${check#sign/}"
fi
