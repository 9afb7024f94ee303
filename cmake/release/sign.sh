#!/usr/bin/env bash
# Signs a release that cmake/release/dist.cmake gathered, with keys named in the environment, and
# writes its checksums again: the .rpm files in RPM's own way, circle.exe in the .zip with
# Authenticode, the release's SLSA provenance (circle-VERSION.intoto.json, made from its buildinfo,
# of every file's final sum) as a DSSE envelope, and SHA256SUMS, which lists it too, with a
# detached, armoured OpenPGP signature, SHA256SUMS.asc.
#   CIRCLE_GPG_KEY                     the OpenPGP key that signs SHA256SUMS and the .rpm files, by
#                                      its fingerprint in gpg's keyring (GNUPGHOME, if set)
#   CIRCLE_GPG_PASSPHRASE_FILE         optional: a file that holds that key's passphrase
#   CIRCLE_AUTHENTICODE_CERT           the code-signing certificate for circle.exe, with its chain,
#                                      in PEM
#   CIRCLE_AUTHENTICODE_KEY            its private key, in PEM
#   CIRCLE_AUTHENTICODE_PASSWORD_FILE  optional: a file that holds that key's passphrase
#   CIRCLE_AUTHENTICODE_TIMESTAMP      optional: an RFC 3161 time-stamp server's URL, so that the
#                                      signature outlives the certificate
#   CIRCLE_AUTHENTICODE_TIMEOUT        how long that server may take, in seconds (60)
#   CIRCLE_SIGN_STOP_AT                for the release checks only: a point (staging, signing,
#                                      journal, rename-N) where the script kills itself, as a
#                                      power cut would stop it
# Paths, GNUPGHOME's too, may be relative to where the script is started.
#
# It is all or nothing. First it checks that the directory holds exactly the files SHA256SUMS
# lists, each a plain file (no link, directory or FIFO) with a plain name and as SHA256SUMS and its
# .sha256 say, that the OpenPGP key can sign and that the certificate is its key's; then it signs
# copies, in a directory of its own inside the release's (so that putting each in place is a
# rename, which cannot run out of room halfway). Only when every step has succeeded does it write
# a journal there of the renames to do, on disk before the first of them, and then make them: the
# old SHA256SUMS.asc gone first, the new one last. On any failure before the journal, and on INT,
# TERM or HUP until then (the renames ignore them), it ends what it started, removes its copies and
# leaves the release as it was, with one line on standard error that starts "sign:", names the
# step and gives the tool's reason. A run that was killed leaves its directory: the next run first
# finishes the renames its journal lists, and stops there, or, with no journal, removes it and
# signs. It writes nothing anywhere else. Two runs on one release do not interleave: the second is
# refused.
#
# usage: cmake/release/sign.sh DIST
set -euo pipefail
# Every entry of the release is looked at, those whose names start with a dot too.
shopt -s nullglob dotglob

dist=""
# What the one line says of the release after the reason: true at the point where it is said.
outcome="nothing was signed"
fail() { # fail STEP REASON: the one line, then out (the EXIT trap tidies up)
    local reason=${2//$'\n'/ } line fitted
    # The paths the tools name are mostly the release's, which the line names once, at its end.
    [[ -z $dist ]] || reason=${reason//"$dist/"/}
    # A long path is shortened in its middle, so that the tool's reason after it stays whole;
    # only OpenSSL's error stacks, thousands of characters whose first say what failed, lose
    # their end (release.py's rule, or that alone should Python fail).
    if ((${#reason} > 200)); then
        fitted=$(fit 200 "$reason") || fitted=""
        reason=${fitted:-${reason:0:200}...}
    fi
    line="sign: $1: $reason${outcome:+; $outcome}"
    # And the release's own path in what the line says of it.
    if ((${#line} > 300)); then
        fitted=$(fit 300 "$line") || fitted=""
        line=${fitted:-$line}
    fi
    echo "$line" >&2
    exit 1
}
fit() { # fit LIMIT WORDS: release.py's fit, with the paths this run was given
    [[ -n ${release_py:-} ]] || return 1
    "$python" -I -B "$release_py" fit "$1" "$2" "$dist" "${GNUPGHOME:-}" "${certificate:-}" \
        "${key:-}" "${password:-}" "${gpg_passphrase:-}" 2>/dev/null
}

# A command that fails unforeseen still ends the run with its one line.
set -E
trap 'fail "line $LINENO" "$BASH_COMMAND failed"' ERR

if (($# != 1)) || [[ ! -d $1 || (! -e $1/SHA256SUMS && ! -L $1/SHA256SUMS) ]]; then
    echo "usage: $0 DIST, a release that cmake/release/dist.cmake gathered" >&2
    exit 2
fi
absolute() { # the path, from where the script was started
    case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$PWD" "$1" ;;
    esac
}
dist=$(cd "$1" && pwd)
# The tools print in the user's language otherwise; zip entries hold local times, and
# repack-archive.cmake made them in UTC; what is written here gets the modes a release has,
# whatever the signer's umask.
export LC_ALL=C TZ=UTC0
umask 022

shown() { # NAME as it is safe to print: with any control or other byte escaped, as bash quotes
    if [[ $1 =~ ^[[:print:]]*$ ]]; then
        printf '%s' "$1"
    else
        printf '%q' "$1"
    fi
}
kind_of() { # what PATH is, when it is not a plain file
    if [[ -L $1 ]]; then
        printf 'a symbolic link'
    elif [[ -d $1 ]]; then
        printf 'a directory'
    elif [[ -p $1 ]]; then
        printf 'a FIFO'
    elif [[ -S $1 ]]; then
        printf 'a socket'
    elif [[ -e $1 && ! -f $1 ]]; then
        printf 'a device'
    fi
}
# not_plain NAME...: true when a NAME is no plain file name a release can hold, the first of them
# then in said, shown; release.py holds the rule, which verify applies too.
not_plain() {
    local status=0
    said=$("$python" -I -B "$release_py" plain-names "$@" 2>&1) || status=$?
    ((status != 0)) || return 1
    # Any other status, or a 1 without its words, is release.py's own failure (a broken
    # interpreter's, say), which no name should be blamed for.
    if ((status != 1)) || [[ $said != "not a plain file name: "* ]]; then
        fail tools "release.py plain-names: ${said:-exit status $status}"
    fi
    said=${said#not a plain file name: }
}
missing_tool() {
    fail tools "$1 is missing (Debian: gnupg rpm osslsigncode openssl zip unzip python3 \
util-linux coreutils)"
}
stop_at() { # stop_at POINT: killed there if CIRCLE_SIGN_STOP_AT names it, as by a power cut,
    # or sent TERM there if it names POINT:TERM, as by a user's ^C
    [[ ${CIRCLE_SIGN_STOP_AT:-} != "$1" ]] || kill -KILL "$$"
    [[ ${CIRCLE_SIGN_STOP_AT:-} != "$1:TERM" ]] || kill -TERM "$$"
}

# One signer at a time: the lock is the release directory's own, and only this process holds it
# (the tools it starts are not given it), so that it goes when this one does, killed or not.
for tool in flock python3; do
    command -v "$tool" >/dev/null || missing_tool "$tool"
done
python=$(command -v python3)
# Beside this script, wherever it is started from; dirname is one of the tools still unchecked.
here=${0%/*}
[[ $here != "$0" ]] || here=.
release_py=$(cd "$here" && pwd)/release.py
exec 9<"$dist"
flock -n 9 || fail lock "another sign.sh is signing $dist"

# The journal: a first line, then one line a rename, the staged file's checksum and its name, in
# the order they are made.
journal_format="circle sign.sh journal 1"
# apply_journal DIR: puts in place what DIR's journal lists, first removing the old
# SHA256SUMS.asc, unless the new one is in place already; a file in place already stays, and
# nothing is removed that the journal needs. Then DIR goes.
apply_journal() {
    local dir=$1 line name i said
    local -a lines names=() checksums=()
    said=$(kind_of "$dir/journal")
    [[ -z $said ]] || fail journal "$dir/journal is $said, not a journal of this script"
    mapfile -t lines <"$dir/journal" ||
        fail journal "cannot read $dir/journal"
    [[ ${lines[0]:-} == "$journal_format" ]] ||
        fail journal "$dir/journal is not a journal of this script; nothing was changed"
    for line in "${lines[@]:1}"; do
        [[ $line =~ ^([0-9a-f]{64})\ \ (.*)$ ]] ||
            fail journal "$dir/journal has a line '$(shown "$line")'"
        checksums+=("${BASH_REMATCH[1]}")
        names+=("${BASH_REMATCH[2]}")
    done
    if ((${#names[@]} == 0)) || not_plain "${names[@]}"; then
        fail journal "$dir/journal names '${said:-nothing}', which is no plain file name"
    fi
    for i in "${!names[@]}"; do
        name=${names[i]}
        if [[ -f $dir/stage/$name && ! -L $dir/stage/$name ]]; then
            [[ $(sha256sum <"$dir/stage/$name") == "${checksums[i]}  -" ]] ||
                fail journal "$dir/stage/$name is not the file the journal lists"
        elif [[ ! -f $dist/$name || -L $dist/$name ||
            $(sha256sum <"$dist/$name") != "${checksums[i]}  -" ]]; then
            fail journal "$name is neither in $dir/stage nor in place"
        fi
    done
    if [[ -e $dir/stage/SHA256SUMS.asc ]]; then
        said=$(rm -f -- "$dist/SHA256SUMS.asc" 2>&1) || fail rename "$said"
    fi
    for i in "${!names[@]}"; do
        name=${names[i]}
        if [[ -e $dir/stage/$name ]]; then
            said=$(mv -T -f -- "$dir/stage/$name" "$dist/$name" 2>&1) || fail rename "$said"
        fi
        stop_at "rename-$((i + 1))"
    done
    said=$(sync -- "$dist" 2>&1) || fail rename "$said"
    said=$(rm -rf -- "$dir" 2>&1) || fail rename "$said"
}

# What a run that was stopped left: its renames finished, or its copies removed.
finished=""
for left in "$dist"/.circle-sign.*; do
    kind=$(kind_of "$left")
    [[ $kind == "a directory" ]] || fail contents \
        "$(shown "${left##*/}") is ${kind:-a plain file}, not a directory sign.sh made"
    if [[ -L $left/journal || -e $left/journal ]]; then
        outcome="$dist is as a stopped run left it, its last renames in $left"
        apply_journal "$left"
        outcome="nothing was signed"
        # Counted in bash: a grep that is missing or fails would count none and sign again.
        finished=0
        while IFS= read -r line; do
            [[ $line != *.rpm && $line != *.zip ]] || finished=$((finished + 1))
        done <"$dist/SHA256SUMS"
    else
        said=$(rm -rf -- "$left" 2>&1) || fail staging "cannot remove $left: $said"
    fi
done
if [[ -n $finished ]]; then
    echo "sign: finished what a stopped run began: SHA256SUMS.asc and its $finished packages \
signed in $dist"
    exit 0
fi

for tool in gpg rpmsign rpm osslsigncode openssl zip unzip setsid sha256sum timeout sync; do
    command -v "$tool" >/dev/null || missing_tool "$tool"
done
missing=()
for variable in CIRCLE_GPG_KEY CIRCLE_AUTHENTICODE_CERT CIRCLE_AUTHENTICODE_KEY; do
    [[ -n ${!variable:-} ]] || missing+=("$variable")
done
if ((${#missing[@]})); then
    echo "sign: no key in ${missing[*]}; nothing was signed" >&2
    exit 1
fi
certificate=$(absolute "$CIRCLE_AUTHENTICODE_CERT")
key=$(absolute "$CIRCLE_AUTHENTICODE_KEY")
password=""
[[ -z ${CIRCLE_AUTHENTICODE_PASSWORD_FILE:-} ]] ||
    password=$(absolute "$CIRCLE_AUTHENTICODE_PASSWORD_FILE")
gpg_passphrase=""
[[ -z ${CIRCLE_GPG_PASSPHRASE_FILE:-} ]] ||
    gpg_passphrase=$(absolute "$CIRCLE_GPG_PASSPHRASE_FILE")
if [[ -n ${GNUPGHOME:-} ]]; then
    GNUPGHOME=$(absolute "$GNUPGHOME")
    export GNUPGHOME
fi
timestamp_timeout=${CIRCLE_AUTHENTICODE_TIMEOUT:-60}
[[ $timestamp_timeout =~ ^[1-9][0-9]*$ ]] ||
    fail settings "CIRCLE_AUTHENTICODE_TIMEOUT is '$(shown "$timestamp_timeout")', not a number \
of seconds"
outcome="$dist is as it was"

# short_of_room: the release's file system full, in words, or false: what tells a tool that ran
# out of room (unzip and osslsigncode do not say so) from one that failed for another reason:
# with less than 64 KiB free, less than a package's size, a step that writes one had no room.
short_of_room() {
    local free
    free=$(stat -f -c '%a %S' -- "$dist" 2>/dev/null) || return 1
    free=$((${free% *} * ${free#* }))
    ((free < 64 * 1024)) || return 1
    printf 'No space left on device (%s KiB free)' $((free / 1024))
}
child=""
work=""
# shellcheck disable=SC2317 # the EXIT trap calls it
finish() {
    if [[ -n $child ]]; then
        # The process too: until it has read its line it is in no group of its own.
        kill -TERM -- "-$child" "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    [[ -z $work ]] || rm -rf -- "$work"
}
trap finish EXIT
trap 'fail signal "interrupted"' INT TERM HUP

# run STEP COMMAND...: in a process group of its own, which a signal ends with this one. What it
# says is kept in memory, in said, never on the disk that may be full; its first 200 characters
# are the reason of a failure. A COMMAND of the form "timeout SECONDS ..." that runs out of time
# says so, and what waiting_for names it waited for.
waiting_for=""
said=""
run() {
    local step=$1 status=0 line room
    shift
    said=""
    # A coprocess, not a process substitution, whose status bash's wait loses now and then under
    # load (-1, though the command succeeded); it waits for a line until its output is held here,
    # as bash forgets a coprocess's descriptors once it has ended.
    coproc running { read -r _ && exec setsid "$@" 2>&1 </dev/null 9<&-; }
    child=$!
    exec 3<&"${running[0]}" 4>&"${running[1]}"
    echo >&4
    exec 4>&-
    while IFS= read -r line <&3 || [[ -n $line ]]; do
        # Enough for any reason, and for the public keys compared below.
        [[ -z $line || ${#said} -gt 16384 ]] || said+=${said:+$'\n'}$line
    done
    exec 3<&-
    wait "$child" || status=$?
    child=""
    ((status != 0)) || return 0
    if ((status == 124)) && [[ $1 == timeout ]]; then
        fail "$step" "no answer within $2 s${waiting_for:+ ($waiting_for)}"
    fi
    [[ -n $said ]] || said="exit status $status, and no word of why"
    said=${said//"$dist/"/}
    said=${said//$'\n'/ }
    if [[ ${said:0:200} != *"No space left on device"* ]] && room=$(short_of_room); then
        said="$room; $said"
    fi
    fail "$step" "$said"
}
# write STEP FILE TEXT: FILE holds TEXT, or the step fails with the reason.
write() {
    run "$1" "$BASH" -c 'printf "%s" "$2" >"$1"' bash "$2" "$3"
}

# 1. The directory holds exactly what SHA256SUMS lists, each a plain file with a plain name, as it
# and each .sha256 say. Nothing is read before it is known to be a plain file.
checked=0
said=$("$python" -I -B "$release_py" check-release "$dist" 2>&1) || checked=$?
# Any status but 1 is release.py's own failure, which the release should not be blamed for.
((checked <= 1)) || fail tools "release.py check-release: ${said:-exit status $checked}"
# A refusal has its words; a status 1 without any is release.py failing, not the release.
[[ $checked == 0 || -n $said ]] || fail tools "release.py check-release: exit status 1"
((checked == 0)) || fail contents "$said"
# SHA256SUMS is sound now: its names and sums in its order, which the new one keeps.
declare -A listed=()
names=()
while read -r sum name; do
    listed[$name]=$sum
    names+=("$name")
done <"$dist/SHA256SUMS"

work=$(mktemp -d "$dist/.circle-sign.XXXXXX" 2>&1) || {
    said=$work
    work=""
    read_only=""
    [[ -w $dist && $said != *"Read-only file system"* ]] || read_only=" (is it read-only?)"
    fail staging "cannot make a directory in $dist, to sign copies in$read_only: ${said##*: }"
}

# 2. The keys: the OpenPGP key signs, the certificate is its key's, the passphrase files read;
# nothing of it is written, so that a full disk cannot make a good key look bad.
gpg_options=(--batch --local-user "$CIRCLE_GPG_KEY")
if [[ -n $gpg_passphrase ]]; then
    [[ -r $gpg_passphrase ]] || fail "passphrase file" "cannot read $gpg_passphrase"
    gpg_options+=(--pinentry-mode loopback --passphrase-file "$gpg_passphrase")
fi
run "OpenPGP key $CIRCLE_GPG_KEY" "$BASH" -c 'echo circle | gpg "$@" --detach-sign >/dev/null' \
    bash "${gpg_options[@]}"
passin=()
if [[ -n $password ]]; then
    [[ -r $password ]] || fail "passphrase file" "cannot read $password"
    passin=(-passin "file:$password")
fi
run "certificate $certificate" openssl x509 -in "$certificate" -noout -pubkey
certificate_key=$said
run "key $key" openssl pkey -in "$key" "${passin[@]}" -pubout
[[ $certificate_key == "$said" ]] ||
    fail certificate "$certificate is not the certificate of $key"

# 3. Copies of what is signed, signed where they are: the .rpm files, and circle.exe in each .zip,
# whose entry keeps its name, place, time and mode.
stop_at staging
stage=$work/stage
run staging mkdir -- "$stage"
signed=()
for name in "${names[@]}"; do
    case $name in
    *.rpm | *.zip) signed+=("$name") ;;
    esac
done
for name in "${signed[@]}"; do
    run "staging $name" cp -p -- "$dist/$name" "$stage/$name"
done
# Debian's rpm looks for gpg as gpg2; the passphrase reaches gpg as for SHA256SUMS, its file's
# path quoted as rpm splits its gpg command (in double quotes, a backslash before \ and ") and
# expands its macros (%% for %), so that a space in it stays.
rpm_gpg=(--define "_gpg_name $CIRCLE_GPG_KEY" --define "__gpg $(command -v gpg)")
if [[ -n $gpg_passphrase ]]; then
    quoted=${gpg_passphrase//\\/\\\\}
    quoted=${quoted//\"/\\\"}
    rpm_gpg+=(--define "_gpg_sign_cmd_extra_args --batch --pinentry-mode loopback \
--passphrase-file \"${quoted//%/%%}\"")
fi
for name in "${signed[@]}"; do
    [[ $name == *.rpm ]] || continue
    run "rpmsign $name" rpmsign --addsign "${rpm_gpg[@]}" "$stage/$name"
done
stop_at signing
authenticode=(-certs "$certificate" -key "$key" -h sha256 -n circle)
[[ -z $password ]] || authenticode+=(-readpass "$password")
[[ -z ${CIRCLE_AUTHENTICODE_TIMESTAMP:-} ]] || authenticode+=(-ts "$CIRCLE_AUTHENTICODE_TIMESTAMP")
for name in "${signed[@]}"; do
    [[ $name == *.zip ]] || continue
    archive=$stage/$name
    unpacked=$work/zip
    run "unzip $name" "$BASH" -c 'rm -rf -- "$1" && mkdir -- "$1" && unzip -q "$2" -d "$1"' bash \
        "$unpacked" "$archive"
    run "unzip $name" find "$unpacked" -name '*.exe' -printf '%P\n'
    mapfile -t exes <<<"$said"
    for exe in "${exes[@]}"; do
        [[ -n $exe ]] || continue
        waiting_for="the time-stamp server ${CIRCLE_AUTHENTICODE_TIMESTAMP:-}; \
CIRCLE_AUTHENTICODE_TIMEOUT sets how long to wait"
        run "osslsigncode $(shown "$exe")" timeout "$timestamp_timeout" osslsigncode sign \
            "${authenticode[@]}" -in "$unpacked/$exe" -out "$unpacked/$exe.signed"
        waiting_for=""
        # osslsigncode 2.5 says it succeeded with an empty file when its disk fills: what it wrote
        # must be the program again once its signature is taken off, else no signature was added;
        # the program as it was before any signature, when a signed release is signed again.
        was=$unpacked/$exe
        ! osslsigncode remove-signature -in "$was" -out "$was.was" >/dev/null 2>&1 </dev/null ||
            was=$was.was
        if ! osslsigncode remove-signature -in "$unpacked/$exe.signed" -out "$unpacked/$exe.bare" \
            >/dev/null 2>&1 </dev/null || ! cmp -s -- "$was" "$unpacked/$exe.bare"; then
            room=$(short_of_room) || room=""
            fail "osslsigncode $(shown "$exe")" "what it wrote is not the program with a \
signature added${room:+ ($room)}"
        fi
        # In its entry's place, with its name, time and mode, as verify puts it back too.
        run "zip $name" "$python" -I -B "$release_py" put-exe "$archive" "$unpacked/$exe.signed"
    done
done
run staging rm -rf -- "$work/zip"
# The checksums: each signed file's .sha256 in the form sha256sum -c reads, and SHA256SUMS as it
# was, but for the signed files' new sums.
declare -A signed_sum=()
for name in "${signed[@]}"; do
    run checksums sha256sum -- "$stage/$name"
    signed_sum[$name]=${said%% *}
    write checksums "$stage/$name.sha256" "${signed_sum[$name]}  $name"$'\n'
done
sums=""
for name in "${names[@]}"; do
    sums+="${signed_sum[$name]:-${listed[$name]}}  $name"$'\n'
done
write checksums "$stage/SHA256SUMS" "$sums"
# The provenance of those sums, but its own (release.py leaves out any provenance listed), signed
# by the same key over DSSE's PAE, then listed last in SHA256SUMS.
run provenance "$python" -I -B "$release_py" provenance "$dist" "$stage/SHA256SUMS" \
    "$work/provenance.json" "$work/provenance.pae"
provenance=$said
if [[ -n $provenance ]] && not_plain "$provenance"; then
    fail provenance "release.py provenance names '$said', which is no plain file name"
fi
if [[ -n $provenance ]]; then
    run "OpenPGP signature" gpg "${gpg_options[@]}" --detach-sign --output "$work/provenance.sig" \
        "$work/provenance.pae"
    run provenance "$python" -I -B "$release_py" envelope "$work/provenance.json" \
        "$work/provenance.sig" "$CIRCLE_GPG_KEY" "$stage/$provenance"
    run provenance sha256sum -- "$stage/$provenance"
    provenance_line="${said%% *}  $provenance"
    sums=""
    for name in "${names[@]}"; do
        [[ $name == "$provenance" ]] || sums+="${signed_sum[$name]:-${listed[$name]}}  $name"$'\n'
    done
    write checksums "$stage/SHA256SUMS" "$sums$provenance_line"$'\n'
fi
run "OpenPGP signature" gpg "${gpg_options[@]}" --armor --detach-sign \
    --output "$stage/SHA256SUMS.asc" "$stage/SHA256SUMS"
run "checking the copies" gpg --batch --verify "$stage/SHA256SUMS.asc" "$stage/SHA256SUMS"
for name in "${signed[@]}"; do
    run "checking the copies" "$BASH" -c 'cd "$1" && sha256sum --quiet -c -- "$2.sha256"' bash \
        "$stage" "$name"
done
if [[ -n $provenance ]]; then
    run "checking the copies" "$BASH" -c 'cd "$1" && printf "%s\n" "$2" | sha256sum --quiet -c' \
        bash "$stage" "$provenance_line"
fi

# 4. The journal, on disk with every copy it names before the first rename: from then on a run
# that is stopped is finished by the next. The copies take the others' modes first, so that the
# renames are all that is left.
renames=()
for name in "${signed[@]}"; do
    for file in "$name" "$name.sha256"; do
        [[ ! -e $dist/$file ]] || run journal chmod --reference="$dist/$file" -- "$stage/$file"
        renames+=("$file")
    done
done
if [[ -n $provenance ]]; then
    [[ ! -e $dist/$provenance ]] ||
        run journal chmod --reference="$dist/$provenance" -- "$stage/$provenance"
    renames+=("$provenance")
fi
run journal chmod --reference="$dist/SHA256SUMS" -- "$stage/SHA256SUMS"
renames+=(SHA256SUMS SHA256SUMS.asc)
entries=$journal_format$'\n'
for file in "${renames[@]}"; do
    run journal sha256sum -- "$stage/$file"
    entries+="${said%% *}  $file"$'\n'
done
write journal "$work/journal.new" "$entries"
run journal sync -- "${renames[@]/#/$stage/}" "$stage" "$work/journal.new"
run journal mv -T -- "$work/journal.new" "$work/journal"
run journal sync -- "$work" "$dist"
stop_at journal

# 5. In place, each a rename within the release's own file system, which takes no room, with
# nothing to stop it halfway but a kill, after which the next run finishes them.
trap '' INT TERM HUP
outcome="$dist is half signed: run sign.sh again, which finishes the renames $work/journal lists"
# The copies are the only signed ones now: they stay until they are in place.
journal_dir=$work
work=""
apply_journal "$journal_dir"
echo "sign: SHA256SUMS.asc and ${#signed[@]} packages signed in $dist"
