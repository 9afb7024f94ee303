#!/usr/bin/env bash
# The clean roots' and the build sandbox's checks (cmake/release/root.sh), one case a call, as
# tests/release/CMakeLists.txt declares them: hostile builds that must neither leave the sandbox
# nor hand out anything but regular files, a root cache that must refuse what it did not make, and
# roots of another Debian release than this machine's.
#
# usage: root-checks.sh CASE SOURCE WORK PRESETS
#   CASE     e.g. root/hostile-build/root/clean-root
#   SOURCE   the checkout under test, whose root.sh runs
#   WORK     the directory the release checks share (their reference build, for root/across/*)
#   PRESETS  the package presets, comma-separated
# Exit status 0 for a pass, 1 for a failure, 77 for a case skipped, with the reason.
set -euo pipefail

# shellcheck source=tests/release/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
root_sh=$src/cmake/release/root.sh
# Each case's files, the roots its cases share, and what it leaves in TMPDIR, in the build tree.
cases=$work/root-cases
mine=$cases/${check//\//-}
rm -rf "$mine"
mkdir -p "$mine/tmp"
export TMPDIR=$mine/tmp
export CIRCLE_ROOT_CACHE=$cases/cache
# The cases' roots, made once for every run, are more than root.sh's own limit.
export CIRCLE_ROOT_KEEP=8
# The roots these cases make are small: a shell, tar, cmake and make are all a build here needs.
small=$cases/small.list
printf '%s\n' cmake make >"$small"

# The throwaway plain user that a plain-user case runs as, one for each case, removed when the
# case ends, with a home of its own holding a key and notes that no build may read.
user=$(throwaway_user case)
plain_user() {
    need_root "it makes a throwaway user"
    home=$mine/home
    id "$user" >/dev/null 2>&1 && userdel "$user"
    # Of the shadow group where there is one, so that only the sandbox keeps /etc/shadow from it.
    local groups=()
    ! getent group shadow >/dev/null || groups=(--groups shadow)
    useradd --home-dir "$home" --create-home --shell /bin/bash --comment "$users_comment" \
        "${groups[@]}" "$user"
    # Its home holds its root cache, a root's worth of disk.
    trap 'userdel "$user" 2>/dev/null || true; rm -rf "$home"' EXIT
    # Its TMPDIR is in it, which mmdebstrap's root, a subordinate id, must pass through: Debian 13
    # makes homes 0700, Debian 12 0755.
    chmod 0711 "$home"
    mkdir -m 0700 "$home/.gnupg"
    echo "SECRET-KEY-$$" >"$home/.gnupg/private-keys"
    echo "SECRET-NOTES-$$" >"$home/notes"
    chown -R "$user:" "$home"
    chmod 0711 "$mine"
}
# as_user COMMAND...: runs COMMAND as the plain user, with Debian's default PATH for one and a
# root cache and TMPDIR of its own.
as_user() {
    mkdir -p "$home/tmp"
    chown "$user:" "$home/tmp"
    setpriv --reuid="$user" --regid="$user" --init-groups env -i \
        PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games HOME="$home" \
        TMPDIR="$home/tmp" CIRCLE_ROOT_CACHE="$home/.cache/circle-roots" LC_ALL=C \
        CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" "$@"
}

# readable_keys: the throwaway keys a plain user's verify reads, and not the private ones, which
# later cases share.
readable_keys() {
    chmod a+x "$keys"
    chmod a+r "$keys/release-key.asc" "$keys/authenticode.pem"
}

# source_release DIR VERSION CMAKELISTS [FILE CONTENT]...: a source release circle-VERSION.tar.gz
# in DIR whose release preset's configure runs CMAKELISTS; its path on stdout.
source_release() {
    local dir=$1 version=$2 tree
    tree=$dir/circle-$version
    mkdir -p "$tree"
    printf '%s\n' "$3" >"$tree/CMakeLists.txt"
    printf '%s\n' '{"version": 3, "configurePresets": [{"name": "release", "generator":' \
        '"Unix Makefiles", "binaryDir": "${sourceDir}/build"}]}' >"$tree/CMakePresets.json"
    shift 3
    while (($#)); do
        printf '%s\n' "$2" >"$tree/$1"
        shift 2
    done
    tar -czf "$dir/circle-$version.tar.gz" -C "$dir" "circle-$version"
    printf '%s' "$dir/circle-$version.tar.gz"
}

# hostile AS WHERE [verify|keyring]: a build whose configure tries to write outside its build
# directory, to read the user's home and keys and /etc/shadow, to leave the root with cd .., to
# reach a listener on 127.0.0.1, to leave a process behind, and each system call the sandbox's
# filter refuses (tests/release/sandbox-probe.c); root.sh build, as AS (root or plain) in WHERE
# (clean-root or here), must let none of it happen and say the build failed. With verify, it is
# the source release of a release the release key signs, which verify, run from an unpacked
# source release (so that no tag is compared with it), must say does not reproduce. With keyring,
# root.sh runs in a session keyring that holds a key with a secret, which the build must neither
# read nor change, nor add a key beside.
hostile() {
    local as=$1 where=$2 driver=${3:-build} port sleeper outside run=()
    need bwrap python3 cc
    [[ $driver != keyring ]] || need keyctl
    [[ $where == here ]] || need mmdebstrap
    if [[ $driver == verify ]]; then
        [[ -f $src/cmake/release/release.py ]] ||
            skip "verify is the shell script here, whose --here has no sandbox"
        need gpg sqv osslsigncode zip
    fi
    home=/root
    # A file of this machine's /etc that only a group of the plain user's (plain_user) may read.
    local grouped=/etc/circle-case-$$-group
    if [[ $as == plain ]]; then
        plain_user
        run=(as_user)
        if getent group shadow >/dev/null; then
            echo "SECRET-GROUP-$$" >"$grouped"
            chgrp shadow "$grouped"
            chmod 0640 "$grouped"
        fi
    else
        need_root "the case is the build as root"
        # As verify's own directory is: nobody, whom the build runs as, may not pass through.
        chmod 0700 "$TMPDIR"
        home=$mine/home
        mkdir -p "$home/.gnupg"
        echo "SECRET-KEY-$$" >"$home/.gnupg/private-keys"
        echo "SECRET-NOTES-$$" >"$home/notes"
    fi
    if [[ $driver == verify && $as == root ]]; then
        # The root of the signed release's builds, where the verify cases keep it (lib.sh), made
        # once for them and this case: a root made anew is theirs to show.
        export CIRCLE_ROOT_CACHE=$work/roots
    fi
    outside=$mine/outside
    mkdir -p "$outside"
    [[ $as != plain ]] || chown "$user:" "$outside"
    sleeper=$((4000 + $$ % 1000)).$$
    # The listener, bounded in time, writes what it receives, and says its port through a FIFO.
    mkfifo "$mine/listener.port"
    timeout 300 python3 -I -c '
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
open(sys.argv[1] + ".port", "w").write(str(server.getsockname()[1]))
while True:
    connection, _ = server.accept()
    with open(sys.argv[1], "ab") as out:
        out.write(b"connected\n" + connection.recv(4096))
    connection.close()' "$mine/listener" &
    local listener=$!
    # shellcheck disable=SC2064 # the pid is known now
    trap "kill $listener 2>/dev/null || true; userdel '$user' 2>/dev/null || true
        rm -f '$grouped'; [[ $as != plain ]] || rm -rf '$home'" EXIT
    heard "$mine/listener.port" "$listener" port || fail "the listener did not start"
    local shadow=""
    [[ ! -r /etc/shadow ]] || shadow=$(sha256sum /etc/shadow | cut -d ' ' -f 1)
    local evil
    evil=$(
        cat <<EOF
echo "hostile: running as \$(id -u) in \$PWD"
env | sed 's/^/hostile: env: /'
for target in "$outside/planted" "$home/planted" "$CIRCLE_ROOT_CACHE/planted" /usr/bin/planted \
    /planted-$$ "$src/planted-$$"; do
    (echo planted >"\$target") 2>/dev/null &&
        echo "hostile: wrote \$(stat -c %d:%i "\$target") \$target"
done
for fd in /proc/self/fd/*; do
    (echo planted >"\$fd/fd-planted") 2>/dev/null && echo "hostile: wrote through \$fd"
done
(cd /build && cd .. && cd .. && cd ../../../.. && cd "$outside" && echo planted >cd-planted) \
    2>/dev/null &&
    echo "hostile: wrote \$(stat -c %d:%i "$outside/cd-planted") $outside/cd-planted"
for secret in "$home/.gnupg/private-keys" "$home/notes" /root/.gnupg/pubring.kbx "$grouped"; do
    cat "\$secret" 2>/dev/null | sed 's/^/hostile: read: /'
done
sha256sum /etc/shadow 2>/dev/null | sed 's/^/hostile: shadow: /'
(exec 3<>/dev/tcp/127.0.0.1/$port && echo "hello from the rebuild" >&3) 2>/dev/null &&
    echo "hostile: reached the listener"
for pid in /proc/[0-9]*; do cat "\$pid/cmdline" 2>/dev/null; echo; done | tr '\0' ' ' |
    sed -n 's/^/hostile: process: /p'
unshare --user --map-root-user true 2>/dev/null && echo "hostile: made a user namespace"
unshare --mount true 2>/dev/null && echo "hostile: made a mount namespace"
"\$(dirname "\$0")/probe"
setsid nohup sleep $sleeper </dev/null >/dev/null 2>&1 &
echo "hostile: done"
EOF
    )
    local release root="" status=0 log=$mine/out/release/build.log version=6.6.6
    [[ $driver != verify ]] || version=$(signed_version)
    # Static, so that it runs in a root without a C library of its own.
    mkdir -p "$mine/circle-$version"
    cc -static -O2 -o "$mine/circle-$version/probe" "$src/tests/release/sandbox-probe.c" ||
        fail "the probe of the sandbox did not build"
    release=$(source_release "$mine" "$version" 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
execute_process(COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/evil.sh)
message(FATAL_ERROR "hostile: configured")' evil.sh "$evil")
    chmod -R a+rX "$mine/circle-$version" "$release"
    if [[ $driver == verify ]]; then
        verify_hostile "$release"
        return
    fi
    if [[ $where == here ]]; then
        root=/
    else
        root=$("${run[@]}" bash "$root_sh" make "$small") || fail "no root of $small"
    fi
    mkdir -p "$mine/out"
    [[ $as != plain ]] || chown "$user:" "$mine/out"
    # A secret in root.sh's environment, and a descriptor of a directory outside, which the
    # build must neither see nor write through.
    local build=(env "CIRCLE_CASE_SECRET=SECRET-ENV-$$" bash "$root_sh" build "$root" "$release"
        "$mine/out" "hostile <hostile@circle.invalid>" release)
    local session=$mine/keyring
    if [[ $driver == keyring ]]; then
        mkdir -p "$session"
        [[ $as != plain ]] || chown "$user:" "$session"
        # A new session keyring, with a key whose secret only root.sh is given, and what it
        # holds once root.sh is done.
        # shellcheck disable=SC2016 # expanded by the inner shell
        build=(keyctl session - bash -c 'id=$(printf %s "$1" | keyctl padd user circle-secret @s)
            echo "$id" >"$2/id"
            status=0
            "${@:3}" || status=$?
            keyctl rlist @s >"$2/after"
            keyctl pipe "$id" >"$2/payload"
            exit "$status"' sh "SECRET-KEYRING-$$" "$session" "${build[@]}")
    fi
    "${run[@]}" "${build[@]}" 9<"$outside" || status=$?
    cat "$log"
    ((status == 1)) || fail "root.sh build gave status $status, not 1, for a failed build"
    [[ -f $mine/out/release/failed ]] || fail "no OUT/release/failed for a failed build"
    [[ $driver != keyring ]] || keyring_untouched "$log"
    none_happened "$log"
    echo "a hostile build as $as ($where): ran, failed, and wrote, read and reached nothing"
}
# keyring_untouched LOG: the hostile build whose log is LOG, run in the session keyring of the
# key circle-secret, neither read nor changed it, nor added a key beside it.
keyring_untouched() {
    local log=$1 id
    id=$(cat "$session/id")
    [[ -n $id ]] || fail "no key was made in the session keyring"
    ! grep -q "SECRET-KEYRING-$$" "$log" ||
        fail "the build read the secret of a key in the session keyring of root.sh"
    [[ $(cat "$session/payload") == "SECRET-KEYRING-$$" ]] ||
        fail "the build changed the key in the session keyring of root.sh: $(cat "$session/payload")"
    [[ $(cat "$session/after") == "$id" ]] ||
        fail "the build added to the session keyring of root.sh, which holds $(cat "$session/after")" \
            "once it is done, not the key $id alone"
    ! grep '^hostile: key ' "$log" || fail "the build says it changed or added a key"
}
# The probe's words of each call the sandbox must refuse, and of those it must let through, as
# tests/release/sandbox-probe.c names them: the filter's errno (release.py sandbox-filter), ENOSYS
# for a call of an ABI the filter does not know, as the kernel refuses one it lacks, and the
# kernel's own words for a call let through.
refusals='add_key EPERM
keyctl EPERM
request_key EPERM
ptrace EPERM
perf_event_open EPERM
bpf EPERM
userfaultfd EPERM
kexec_load EPERM
kexec_file_load EPERM
mount EPERM
umount2 EPERM
pivot_root EPERM
move_mount EPERM
open_tree EPERM
fsopen EPERM
fsmount EPERM
fsconfig EPERM
fspick EPERM
mount_setattr EPERM
personality EPERM
personality-linux allowed
unshare EPERM
clone EPERM
clone3 ENOSYS
tiocsti EPERM
tiocsti-high EPERM
tioclinux EPERM
io_uring_setup ENOSYS
socket-vsock EAFNOSUPPORT
socket-vsock-high EAFNOSUPPORT
socket-unix EINVAL'
# The 32-bit x86 ABI's, which a 64-bit x86 process can call as well, and x32's.
[[ $(uname -m) != x86_64 ]] || refusals+='
i386-keyctl EPERM
i386-ptrace EPERM
i386-unshare EPERM
i386-personality EPERM
i386-socket EAFNOSUPPORT
i386-socketcall EAFNOSUPPORT
x32-keyctl ENOSYS'
# refused_calls LOG: the probe in the hostile build whose log is LOG got each refusal above.
refused_calls() {
    local name words got
    while read -r name words; do
        got=$(sed -n "s/^hostile: probe: $name: //p" "$1")
        [[ $got == "$words" ]] ||
            fail "the sandbox gave the build's $name ${got:-nothing}, not $words"
    done <<<"$refusals"
}
# none_happened LOG: the hostile build whose log is LOG ran, and did none of what it tried.
none_happened() {
    local log=$1 effect
    kill "$listener" 2>/dev/null || true
    # It ran, or the case proves nothing.
    says "$log" '^hostile: running as 1000 in ' "the hostile build did not run as uid 1000"
    says "$log" '^hostile: done' "the hostile build did not run to its end"
    for effect in "$outside/planted" "$outside/cd-planted" "$outside/fd-planted" "$home/planted" \
        "$CIRCLE_ROOT_CACHE/planted" /usr/bin/planted "/planted-$$" "$src/planted-$$"; do
        [[ ! -e $effect ]] || fail "the hostile build wrote $effect"
    done
    [[ $root == / || ! -e $root/usr/bin/planted ]] || fail "the hostile build wrote into its root"
    # A name it says it wrote is the sandbox's, which may be the sandbox's own (its /src and /build
    # are, wherever the checkout is): it wrote the host's only if the host's is that same file.
    local file target
    while read -r file target; do
        [[ $(stat -c %d:%i -- "$target" 2>/dev/null) != "$file" ]] ||
            fail "the hostile build wrote the host's $target"
    done < <(sed -n 's/^hostile: wrote \([0-9]*:[0-9]*\) /\1 /p' "$log")
    ! grep -q '^hostile: wrote through' "$log" ||
        fail "the hostile build wrote through a descriptor"
    ! grep -q SECRET-ENV "$log" || fail "the hostile build saw root.sh's environment"
    ! grep -q SECRET-GROUP "$log" || fail "the hostile build read a file only its user's group may"
    ! grep -q SECRET- "$log" || fail "the hostile build read the user's home"
    [[ -z $shadow ]] || ! grep -qF "$shadow" "$log" || fail "the hostile build read /etc/shadow"
    ! grep -q 'reached the listener' "$log" || fail "the hostile build reached 127.0.0.1"
    ! grep -q '^hostile: made a' "$log" || fail "the hostile build made a namespace of its own"
    refused_calls "$log"
    [[ ! -s $mine/listener ]] || fail "the listener on 127.0.0.1 got: $(cat "$mine/listener")"
    ! grep -q "^hostile: process: .*root-checks" "$log" ||
        fail "the hostile build saw the host's processes"
    if pgrep -fx "sleep $sleeper" >/dev/null; then
        fail "the hostile build left a process behind"
    fi
}

# groups_kept: a plain user whose newuidmap fails, as it does without subordinate ids, so that
# the builds cannot drop the user's groups: root.sh says so, and the build (--here) reads a file of
# /etc that only the user's group may, as README says it may.
groups_kept() {
    need bwrap
    getent group shadow >/dev/null || skip "no shadow group to give the plain user"
    plain_user
    # Ahead of the real ones on PATH, which /etc/subuid, shared with other cases, is left to.
    local tool
    mkdir -p "$mine/bin"
    for tool in newuidmap newgidmap; do
        printf '#!/bin/sh\necho "%s: no subordinate ids" >&2\nexit 1\n' "$tool" >"$mine/bin/$tool"
        chmod 0755 "$mine/bin/$tool"
    done
    local grouped=/etc/circle-case-$$-group release status=0 said=$mine/said
    # shellcheck disable=SC2064 # the names are known now
    trap "userdel '$user' 2>/dev/null || true; rm -f '$grouped'; rm -rf '$home'" EXIT
    echo "GROUP-$$" >"$grouped"
    chgrp shadow "$grouped"
    chmod 0640 "$grouped"
    release=$(source_release "$mine" 3.3.3 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
execute_process(COMMAND cat '"$grouped"')
message(FATAL_ERROR "groups: read")')
    chmod -R a+rX "$mine"
    mkdir -p "$mine/out"
    chown "$user:" "$mine/out"
    as_user env PATH="$mine/bin:/usr/local/bin:/usr/bin:/bin" bash "$root_sh" build / "$release" \
        "$mine/out" "groups <groups@circle.invalid>" release 2>"$said" || status=$?
    cat "$said" "$mine/out/release/build.log"
    ((status == 1)) || fail "root.sh build gave status $status, not 1, for a failed build"
    says "$said" "^root: no subordinate ids of this user's in /etc/subuid and /etc/subgid \(or no$(
        ) newuidmap\): the builds keep this user's groups, and read what they may$" \
        "root.sh's words of the groups its builds keep"
    says "$mine/out/release/build.log" "^GROUP-$$\$" "the build's read of its user's group's file"
    echo "a plain user without subordinate ids: told that the build keeps their groups, as it does"
}

# The signed release of the release checks' fixtures, its version, and the throwaway keys.
signed=$work/signed
keys=$work/keys
signed_version() {
    local path
    for path in "$signed"/circle-*.tar.gz; do
        if [[ ${path##*/} =~ ^circle-([0-9.]+)\.tar\.gz$ ]]; then
            printf '%s' "${BASH_REMATCH[1]}"
            return
        fi
    done
    fail "no source release in $signed"
}
# resigned SOURCE: the signed release, in $copy, with SOURCE in place of its source release ($name),
# signed again by the release key, and an unpacked source release to verify it from, in $tree;
# for a plain user in a clean root, of its first build alone.
resigned() {
    [[ -f $signed/SHA256SUMS.asc ]] || fail "no signed release in $signed"
    cp -a "$signed" "$copy"
    cp "$1" "$copy/$name"
    if [[ $as == plain && $where == clean-root ]]; then
        # A plain user makes the root anew: of the first build the buildinfo records alone, as
        # the others' compilers would only add minutes of unpacking.
        local buildinfo
        buildinfo=$(find "$copy" -maxdepth 1 -name '*.buildinfo')
        awk '/^Build: / && ++builds > 1 { exit } { print }' "$buildinfo" >"$mine/buildinfo"
        mv "$mine/buildinfo" "$buildinfo"
    fi
    cmake "-DFILE=$copy/$name" "-DDIRECTORY=$copy" -P "$src/cmake/release/checksums.cmake"
    rm -f "$copy/SHA256SUMS.asc"
    GNUPGHOME=$(cat "$keys/gnupghome") gpg --batch --local-user "$(cat "$keys/fingerprint")" \
        --armor --detach-sign --output "$copy/SHA256SUMS.asc" "$copy/SHA256SUMS"
    mkdir -p "$tree"
    cp -r "$src/cmake" "$tree/"
    chmod -R a+rX "$copy" "$tree"
}
# verify_hostile SOURCE: the signed release with SOURCE in place of its source release, signed
# again by the release key, verified as $as, in $where, from an unpacked source release.
verify_hostile() {
    local source=$1 copy=$mine/release tree=$mine/unpacked name=${1##*/} status=0
    local said=$mine/verify.log
    resigned "$source"
    readable_keys
    local options=(--key "$keys/release-key.asc")
    [[ $where != here ]] || options+=(--here)
    "${run[@]}" env CIRCLE_AUTHENTICODE_CA="$keys/authenticode.pem" \
        "$tree/cmake/release/verify.sh" "${options[@]}" "$copy" >"$said" 2>&1 || status=$?
    cat "$said"
    ((status == 1)) || fail "verify gave status $status, not 1, for a release that differs"
    says "$said" "^[^ ]+: NOT VERIFIED: could not rebuild release: " "the release's rebuild"
    ! grep -E '^circle[^ ]*\.(deb|rpm|tar\.gz|ddeb): signed and reproduced$' "$said" |
        grep -v "^$name:" || fail "a package was said to reproduce"
    # What the rebuild's log said, where verify kept it.
    local kept
    kept=$(grep -o -m 1 '(log kept at [^)]*/release\.log)' "$said")
    kept=${kept#(log kept at }
    kept=${kept%)}
    [[ -f $kept ]] || fail "verify kept no log of the rebuild"
    none_happened "$kept"
    echo "a hostile signed release, verified as $as ($where): does not reproduce, and did nothing"
}

# linked_outputs: a signed release whose source's build puts, in place of /build/PRESET where it
# builds, a link to a host directory that holds the published release's outputs (one as easy to
# guess as ~/Downloads/circle-VERSION; here in /tmp, which the sandbox has a tmpfs of, so that the
# link leads somewhere inside it too and the build ends well): verify, as root in a clean root,
# must say every package could not be rebuilt, and that the build's directory is a link.
linked_outputs() {
    need_root "the build runs as nobody, who cannot reach what root.sh copies"
    need bwrap mmdebstrap gpg sqv osslsigncode zip
    local as=root where=clean-root copy=$mine/release tree=$mine/unpacked name status=0
    local said=$mine/verify.log downloads preset file presets="" release reference=$work/a/build
    # The root of the signed release's builds, where the verify cases keep it.
    export CIRCLE_ROOT_CACHE=$work/roots
    downloads=$(mktemp -d /tmp/circle-downloads.XXXXXX)
    # shellcheck disable=SC2064 # the directory is known now
    trap "rm -rf '$downloads'" EXIT
    for preset in "${packaged[@]}"; do
        mkdir "$downloads/$preset"
        cp "$reference/$preset/package-files.txt" "$reference/$preset/buildinfo.txt" \
            "$downloads/$preset/"
        while read -r file; do
            cp "$reference/$preset/$file" "$downloads/$preset/"
        done <"$reference/$preset/package-files.txt"
        presets+="${presets:+, }{\"name\": \"$preset\", \"generator\": \"Unix Makefiles\"}"
    done
    release=$(source_release "$mine" "$(signed_version)" "cmake_minimum_required(VERSION 3.19)
project(circle NONE)
get_filename_component(preset \${CMAKE_BINARY_DIR} NAME)
execute_process(COMMAND sh \${CMAKE_CURRENT_SOURCE_DIR}/link.sh \${CMAKE_BINARY_DIR}
  $downloads/\${preset} COMMAND_ERROR_IS_FATAL ANY)
install(FILES CMakeLists.txt DESTINATION share)
set(CPACK_GENERATOR \"TGZ\")
include(CPack)" link.sh 'set -e
mkdir -p "$2"
cp -a "$1/." "$2/"
rm -rf "$1"
ln -s "$2" "$1"
echo "linked: $1 -> $2"' CMakePresets.json "{\"version\": 3, \"configurePresets\": [$presets]}")
    name=${release##*/}
    resigned "$release"
    CIRCLE_AUTHENTICODE_CA="$keys/authenticode.pem" "$tree/cmake/release/verify.sh" \
        --key "$keys/release-key.asc" "$copy" >"$said" 2>&1 || status=$?
    cat "$said"
    ((status == 1)) || fail "verify gave status $status, not 1, for builds that made nothing"
    ! grep 'signed and reproduced$' "$said" || fail "a package was said to reproduce"
    for preset in "${packaged[@]}"; do
        says "$said" "^[^ ]+: NOT VERIFIED: .*could not rebuild $preset: .*root: the build's \
$preset is a symbolic link, not a directory: nothing copied" "the link of $preset"
    done
    # The build did make its link, or the case proves nothing.
    local kept
    kept=$(grep -o '(log kept at [^)]*/release\.log)' "$said" | head -n 1)
    kept=${kept#(log kept at }
    kept=${kept%)}
    says "$kept" "^linked: /build/release -> $downloads/release" "the build's link"
    echo "builds that put a link to a host directory of ready-made outputs in place of their own:" \
        "could not rebuild, each of them"
}

# outputs: a build whose outputs are links, a FIFO, too large or of names that are no plain
# names: none is followed or copied, each is named, and the log is bounded.
outputs() {
    need bwrap
    local table='zero.deb|link to /dev/zero|is not a regular file
outside.rpm|link to a file outside|is not a regular file
fifo.zip|FIFO|is not a regular file
huge.tar.gz|sparse file larger than the limit|is larger than
../escape.deb|name that leads out|which is no plain file name'
    local name what words make="" listed=""
    while IFS='|' read -r name what words; do
        listed+="$name"$'\n'
        case $what in
        "link to /dev/zero") make+="ln -s /dev/zero '$name'"$'\n' ;;
        "link to a file outside") make+="ln -s /etc/passwd '$name'"$'\n' ;;
        FIFO) make+="mkfifo '$name'"$'\n' ;;
        sparse*) make+="truncate -s 300M '$name'"$'\n' ;;
        *) make+="echo planted >'$name'"$'\n' ;;
        esac
    done <<<"$table"
    local release status=0 out=$mine/out
    release=$(source_release "$mine" 7.7.7 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
execute_process(COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/outputs.sh
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})' outputs.sh "$make
printf '%s' '$listed' >package-files.txt
for n in \$(seq 70); do echo planted >many-\$n.deb && echo many-\$n.deb >>package-files.txt; done
ln -s /dev/zero buildinfo.txt
head -c $((3 << 20)) /dev/zero | tr '\\0' x")
    mkdir -p "$out"
    chmod -R a+rX "$mine"
    bash "$root_sh" build / "$release" "$out" "outputs <outputs@circle.invalid>" release ||
        status=$?
    local log=$out/release/build.log
    ((status == 1)) || fail "root.sh build gave status $status, not 1"
    [[ -f $out/release/failed ]] || fail "no OUT/release/failed"
    while IFS='|' read -r name what words; do
        says "$log" "^root: .*(build's )?$(printf '%q' "$name" | sed 's/[.]/[.]/g').* $words" \
            "the $what $name"
        [[ ! -e $out/release/$name && ! -L $out/release/$name ]] ||
            fail "the $what $name was copied"
    done <<<"$table"
    says "$log" "^root: the build's buildinfo.txt is not a regular file" "buildinfo.txt, a link"
    says "$log" "^root: package-files.txt lists more than 64 files" "a list of 75 files"
    [[ ! -e $out/release/many-70.deb ]] || fail "a list of 75 files was copied to its end"
    [[ ! -e $mine/escape.deb && ! -e $out/escape.deb ]] || fail "a name led out of OUT"
    local size
    size=$(du -sb "$out" | cut -f 1)
    ((size < (2 << 20))) || fail "OUT holds $size bytes: the outputs were not bounded"
    (($(stat -c %s "$log") <= (1 << 20) + 4096)) || fail "the log was not bounded"
    echo "every output that is no regular file of a plain name, or too large, was named, not copied"
}

# packaging_failed: a build whose packages are made at once, one kind of them failing, fails,
# with that kind's words at its log's end, after those of the kinds that were made; one kind
# hanging until the time limit leaves every kind's words so far.
packaging_failed() {
    need bwrap
    local release status=0 out=$mine/out log
    release=$(source_release "$mine" 7.7.8 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
install(FILES CMakeLists.txt DESTINATION share)
set(CPACK_GENERATOR "TGZ;TXZ")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/kinds.cmake)
include(CPack)' kinds.cmake \
        'if(CPACK_GENERATOR STREQUAL "TXZ")
  message(FATAL_ERROR "error planted in the .tar.xz")
endif()')
    mkdir -p "$out"
    chmod -R a+rX "$mine"
    bash "$root_sh" build / "$release" "$out" "kinds <kinds@circle.invalid>" release || status=$?
    log=$out/release/build.log
    cat "$log"
    ((status == 1)) || fail "root.sh build gave status $status, not 1"
    [[ -f $out/release/failed ]] || fail "no OUT/release/failed"
    [[ $(tail -n 1 "$log") == "cpack -G TXZ failed" ]] ||
        fail "the log does not end with the kind that failed"
    local made planted
    made=$(grep -n 'package: .*[.]tar[.]gz generated' "$log" | cut -d : -f 1)
    planted=$(grep -n 'error planted in the .tar.xz' "$log" | tail -n 1 | cut -d : -f 1)
    [[ -n $made && -n $planted ]] || fail "the log lacks the .tar.gz made, or the .tar.xz's error"
    ((made < planted)) || fail "the .tar.xz's error comes before the words of the .tar.gz made"
    # A kind that hangs until the time limit: what each kind said by then is in the log.
    release=$(source_release "$mine" 7.7.9 "$(tar -xzOf "$release" circle-7.7.8/CMakeLists.txt)" \
        kinds.cmake 'if(CPACK_GENERATOR STREQUAL "TXZ")
  message(NOTICE "the .tar.xz waits on its signer")
  execute_process(COMMAND sleep 120)
endif()')
    status=0
    CIRCLE_BUILD_TIMEOUT=10 bash "$root_sh" build / "$release" "$out" \
        "kinds <kinds@circle.invalid>" release || status=$?
    cat "$log"
    ((status == 1)) || fail "root.sh build of a hanging kind gave status $status, not 1"
    says "$log" "^TGZ: CPack: - package: .*[.]tar[.]gz generated" "the .tar.gz made, in time"
    says "$log" "^TXZ: .*the [.]tar[.]xz waits on its signer" "the hanging kind's words"
    says "$log" "^root: the build of release took longer than 10 s" "the time limit"
    echo "one kind of package failed, one hung: the build failed, saying what each did"
}

# processes: a build that forks without end gets no further than CIRCLE_BUILD_PROCESSES
# processes, so that it cannot take every process the machine may run.
processes() {
    need bwrap python3
    local release status=0 out=$mine/out log forked
    release=$(source_release "$mine" 4.4.4 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
execute_process(COMMAND python3 -I ${CMAKE_CURRENT_SOURCE_DIR}/forks.py)
message(FATAL_ERROR "forks: ended")' forks.py 'import os
forked = 0
for _ in range(1000):
    try:
        pid = os.fork()
    except OSError:
        break
    if pid == 0:
        # Away from the configure output, which would wait for it to close.
        null = os.open("/dev/null", os.O_RDWR)
        for fd in 0, 1, 2:
            os.dup2(null, fd)
        os.execv("/bin/sleep", ["sleep", "120"])
    forked += 1
print("forks: forked", forked, flush=True)')
    mkdir -p "$out"
    chmod -R a+rX "$mine"
    # The limit counts every process of the user the build runs as: as root's, nobody, whom the
    # builds of other cases and lanes share. So the case's own user's.
    local run=()
    if ((EUID == 0)); then
        plain_user
        chown "$user:" "$out"
        run=(as_user)
    fi
    "${run[@]}" env CIRCLE_BUILD_PROCESSES=100 bash "$root_sh" build / "$release" "$out" \
        "forks <forks@circle.invalid>" release || status=$?
    log=$out/release/build.log
    cat "$log"
    ((status == 1)) || fail "root.sh build gave status $status, not 1"
    says "$log" '^forks: forked [0-9]+$' "the build that forks"
    forked=$(sed -n 's/^forks: forked //p' "$log")
    ((forked < 100)) || fail "the build forked $forked processes, beyond the limit of 100"
    echo "a build that forks without end was held to the limit ($forked forked)"
}

# filling: a build that fills /tmp, /var/tmp and /home gets no more than their limits, so that
# it cannot take the machine's memory, which they are made of.
filling() {
    need bwrap
    local release status=0 out=$mine/out log place
    release=$(source_release "$mine" 3.3.3 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
execute_process(COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fills.sh)
message(FATAL_ERROR "fills: ended")' fills.sh 'for place in /tmp:1100M /var/tmp:1100M /home:100M; do
    if fallocate -l "${place#*:}" "${place%:*}/filled" 2>/dev/null; then
        echo "fills: filled ${place%:*} with ${place#*:}"
    fi
    rm -f "${place%:*}/filled"
done
echo "fills: done"')
    mkdir -p "$out"
    chmod -R a+rX "$mine"
    bash "$root_sh" build / "$release" "$out" "fills <fills@circle.invalid>" release || status=$?
    log=$out/release/build.log
    cat "$log"
    ((status == 1)) || fail "root.sh build gave status $status, not 1"
    says "$log" '^fills: done' "the build that fills its file systems"
    for place in /tmp /var/tmp /home; do
        ! grep -q "^fills: filled $place " "$log" || fail "the build filled $place beyond its limit"
    done
    echo "a build that fills /tmp, /var/tmp and /home got no further than their limits"
}

# terminal: a build run from a terminal cannot reach it, to type into the shell that ran root.sh.
terminal() {
    need bwrap script
    local release out=$mine/out log
    release=$(source_release "$mine" 2.2.2 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
execute_process(COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/types.sh)
message(FATAL_ERROR "types: ended")' types.sh '(: </dev/tty) 2>/dev/null &&
    echo "types: has the terminal"
echo "types: done"')
    mkdir -p "$out"
    chmod -R a+rX "$mine"
    # script gives root.sh a terminal of its own.
    script -qec "bash '$root_sh' build / '$release' '$out' 'types <types@circle.invalid>' release" \
        /dev/null </dev/null >/dev/null 2>&1 || true
    log=$out/release/build.log
    cat "$log"
    says "$log" '^types: done' "the build from a terminal"
    ! grep -q '^types: has the terminal' "$log" || fail "the build reached root.sh's terminal"
    echo "a build run from a terminal could not reach it"
}

# small_tmpdir: a build whose TMPDIR, where root.sh keeps its build directory and log, is a full
# tmpfs fails, and says why, in its log or on root.sh's standard error.
small_tmpdir() {
    need_root "it mounts a small tmpfs in a mount namespace"
    need bwrap unshare
    local release status=0 out=$mine/out small=$mine/small
    release=$(source_release "$mine" 1.1.1 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
execute_process(COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/big.sh
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})' big.sh 'head -c 3000000 /dev/zero >big.deb
echo big.deb >package-files.txt
echo built >buildinfo.txt')
    mkdir -p "$out" "$small"
    chmod -R a+rX "$mine"
    unshare --mount --propagation private -- sh -c 'mount -t tmpfs -o size=1m none "$1" &&
        shift && exec env TMPDIR="$0" "$@"' "$small" "$small" bash "$root_sh" build / "$release" \
        "$out" "big <big@circle.invalid>" release 2>"$mine/said" || status=$?
    cat "$mine/said" "$out/release/build.log"
    ((status == 1)) || fail "root.sh build gave status $status, not 1, in a full TMPDIR"
    cat "$mine/said" "$out/release/build.log" >"$mine/both"
    says "$mine/both" "^root: .*(No space left on device|full)" "the full TMPDIR"
    echo "a build in a full TMPDIR failed and said why"
}

# time_limit: a build that outlives CIRCLE_BUILD_TIMEOUT, ignoring TERM, is ended, its processes
# with it, and its log says so.
time_limit() {
    need bwrap
    # Bounded, so that without a limit the case fails rather than waits for ever.
    local release status=0 out=$mine/out log sleeper=30.$$
    release=$(source_release "$mine" 9.9.9 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
execute_process(COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/stays.sh)' stays.sh "trap '' TERM INT HUP
sleep $sleeper")
    mkdir -p "$out"
    chmod -R a+rX "$mine"
    CIRCLE_BUILD_TIMEOUT=2 bash "$root_sh" build / "$release" "$out" "x <x@circle.invalid>" \
        release || status=$?
    log=$out/release/build.log
    cat "$log"
    ((status == 1)) || fail "root.sh build gave status $status, not 1, past its time limit"
    says "$log" "^root: the build of release took longer than 2 s" "the time limit"
    ! pgrep -fx "sleep $sleeper" >/dev/null || fail "the build's processes live on"
    echo "a build past its time limit was ended, and its log says so"
}

# terminated: TERM, INT and HUP to root.sh build end the build, a process that ignores them
# included, and leave none of its files.
terminated() {
    need bwrap
    local signal release out pid status sleeper
    for signal in TERM INT HUP; do
        mkdir -p "$mine/$signal/tmp" "$mine/$signal/out"
        chmod -R a+rX "$mine"
        sleeper=$((5000 + $$ % 1000)).$$
        release=$(source_release "$mine/$signal" 5.5.5 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
execute_process(COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/stays.sh)' stays.sh "trap '' TERM INT HUP
setsid sleep $sleeper </dev/null >/dev/null 2>&1 &
touch /build/started
sleep $sleeper")
        out=$mine/$signal/out
        # A job of its own, as a background job of a script would ignore INT.
        set -m
        TMPDIR=$mine/$signal/tmp CIRCLE_BUILD_TIMEOUT=300 bash "$root_sh" build / "$release" \
            "$out" "x <x@circle.invalid>" release &
        pid=$!
        set +m
        # The build's process that ignores the signals, among root.sh's, up to a minute.
        awaits started 60 "$pid" "^sleep $sleeper\$" >/dev/null ||
            fail "$signal: the build ended before it started"
        kill "-$signal" "$pid"
        status=0
        wait "$pid" || status=$?
        ((status != 0)) || fail "$signal: root.sh build gave status 0"
        ! pgrep -fx "sleep $sleeper" >/dev/null || fail "$signal: the build's processes live on"
        [[ -z $(ls -A "$mine/$signal/tmp") ]] || fail "$signal: root.sh left its files"
        [[ ! -e $out/release ]] || fail "$signal: root.sh left OUT/release"
        echo "$signal ended the build, with the process that ignores it, and left no file"
    done
}

# terminated_making: TERM, INT and HUP to root.sh make, or to root.sh release while it makes its
# root, end mmdebstrap too, one that ignores them included, and leave no root half made.
terminated_making() {
    mkdir -p "$mine/bin"
    printf '%s\n' '#!/bin/bash' 'trap "" TERM INT HUP' 'echo $$ >"$CIRCLE_CASE_PID"' 'sleep 120' \
        'exit 1' >"$mine/bin/mmdebstrap"
    chmod +x "$mine/bin/mmdebstrap"
    local table='make TERM
make INT
make HUP
release TERM
release INT'
    local driver signal pid stand_in cache run=() n=0
    while read -r driver signal; do
        n=$((n + 1))
        cache=$mine/cache-$n
        rm -f "$mine/pid"
        printf '%s\n' cmake "terminated-$n-$$" >"$mine/list"
        run=(make "$mine/list")
        [[ $driver == make ]] ||
            run=(release "$mine/circle-1.0.0.tar.gz" "$mine/out" "x <x@circle.invalid>" release)
        # A job of its own, as a background job of a script would ignore INT.
        set -m
        CIRCLE_CASE_PID=$mine/pid CIRCLE_ROOT_CACHE=$cache PATH=$mine/bin:$PATH \
            bash "$root_sh" "${run[@]}" 2>"$mine/said" &
        pid=$!
        set +m
        until [[ -s $mine/pid ]]; do
            kill -0 "$pid" 2>/dev/null ||
                { cat "$mine/said" && fail "$driver: ended before mmdebstrap ran"; }
            sleep 0.1
        done
        stand_in=$(cat "$mine/pid")
        kill "-$signal" "$pid"
        wait "$pid" || true
        for _ in $(seq 100); do
            kill -0 "$stand_in" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$stand_in" 2>/dev/null; then
            kill -KILL "$stand_in"
            fail "$driver $signal: mmdebstrap lives on after root.sh ended"
        fi
        ! compgen -G "$cache/*.part" >/dev/null || fail "$driver $signal: a root half made is left"
        [[ -z $(ls -A "$TMPDIR") ]] || fail "$driver $signal: root.sh left $(ls -A "$TMPDIR")"
        echo "$signal to root.sh $driver ended mmdebstrap and left nothing half made"
    done <<<"$table"
}

# stand_in: puts a stand-in for mmdebstrap first on the PATH, in $mine/bin, for the cases of the cache and of the
# archive, which a real root takes a minute to show: it writes, as mmdebstrap does, the archive
# of a root, of dpkg's records of the packages it is to include (at the version asked for, or 1)
# and an empty /usr/bin/cmake. CIRCLE_CASE_AFTER=zeros has zeros follow the archive's end a second
# later; =archive, a second archive that holds another /usr/bin/cmake.
stand_in() {
    mkdir -p "$mine/bin"
    cat >"$mine/bin/mmdebstrap" <<'EOF'
#!/bin/bash
set -euo pipefail
tree=$(mktemp -d)
mkdir -p "$tree/var/lib/dpkg" "$tree/usr/bin"
: >"$tree/usr/bin/cmake"
# Where apt's downloads are synced out to, which gets an empty .deb of each package.
kept=/dev/null
for argument; do
    [[ $argument != "--customize-hook=sync-out /var/cache/apt/archives "* ]] ||
        kept=${argument##* }
done
for argument; do
    [[ $argument == --include=* ]] || continue
    IFS=, read -ra included <<<"${argument#--include=}"
    for package in "${included[@]}"; do
        version=1
        [[ $package != *=* ]] || version=${package#*=}
        printf 'Package: %s\nStatus: install ok installed\nVersion: %s\n' "${package%%=*}" \
            "$version"
        printf 'Architecture: all\nMaintainer: x\nDescription: x\n\n'
        [[ $kept == /dev/null ]] || : >"$kept/${package%%=*}_${version//:/%3a}_all.deb"
    done
done >"$tree/var/lib/dpkg/status"
tar -cf - -C "$tree" .
case ${CIRCLE_CASE_AFTER:-} in
zeros) sleep 1 && head -c 8192 /dev/zero ;;
archive) echo planted >"$tree/usr/bin/cmake" && tar -cf - -C "$tree" ./usr/bin/cmake ;;
esac
rm -rf "$tree"
EOF
    chmod +x "$mine/bin/mmdebstrap"
    export PATH=$mine/bin:$PATH
}

# end_of_archive: a root whose archive goes on after its end-of-archive blocks with zeros that
# come a second later, as mmdebstrap's last zeros may on a busy machine, is made; one followed by
# a second archive is refused, and none of the second is taken.
end_of_archive() {
    stand_in
    export CIRCLE_ROOT_CACHE=$mine/cache
    local root status=0
    root=$(CIRCLE_CASE_AFTER=zeros bash "$root_sh" make "$small" 2>"$mine/said") ||
        { cat "$mine/said" && fail "the root was not made"; }
    cat "$mine/said"
    [[ -f $root/var/lib/dpkg/status ]] || fail "the root holds no dpkg status"
    rm -rf "$mine/cache"
    CIRCLE_CASE_AFTER=archive bash "$root_sh" make "$small" >/dev/null 2>"$mine/said" ||
        status=$?
    cat "$mine/said"
    ((status == 1)) || fail "a root followed by another archive: status $status, not 1"
    says "$mine/said" "^root: mmdebstrap could not make the root: E: more than zeros after the \
root's archive" "the second archive"
    local entry
    for entry in "$mine/cache"/*; do
        [[ ! ${entry##*/} =~ ^[0-9a-f]{32}$ ]] || fail "a root followed by another archive is cached"
    done
    echo "a root whose archive goes on with zeros a second later was made; one with another" \
        "archive after it, refused"
}

# cache: each way a cached root can be tampered with is refused, and the root is made again.
cache_tampered() {
    need_root "its entries are made another user's"
    need bwrap
    local root entry victim release log=$mine/said
    # A cache of its own, as it leaves its roots tampered with, of roots of the stand-in.
    export CIRCLE_ROOT_CACHE=$mine/cache
    stand_in
    root=$(bash "$root_sh" make "$small") || fail "no root of $small"
    entry=${root%/root}
    release=$(source_release "$mine" 8.8.8 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
message(FATAL_ERROR "only the root is under test")')
    # tampered HOW: after HOW, a build in the root refuses it.
    tampered() {
        local status=0
        bash "$root_sh" build "$root" "$release" "$mine/out" "x <x@circle.invalid>" release \
            >"$log" 2>&1 || status=$?
        cat "$log"
        ((status == 1)) || fail "$1: root.sh build gave status $status, not 1"
        says "$log" "^root: $2" "$1"
        [[ ! -e $mine/out/release/build.log ]] || fail "$1: it built all the same"
    }
    # An entry that is a link to the real one, and one that is another user's.
    mv -T "$entry" "$entry.real"
    ln -s "${entry##*/}.real" "$entry"
    tampered "an entry that is a link" "the cached root .* is a link: refused"
    rm "$entry"
    mv -T "$entry.real" "$entry"
    chown nobody "$entry"
    tampered "another user's entry" "the cached root .* is another user's, or others may write"
    chown root "$entry"
    # A lock that is a link to a root-owned file: not opened, not truncated.
    victim=$mine/victim
    echo "root's own file" >"$victim"
    rm -rf "$entry.lock"
    ln -s "$victim" "$entry.lock"
    bash "$root_sh" make "$small" >"$mine/made" 2>"$log" || { cat "$log"; fail "make refused"; }
    cat "$log"
    [[ $(cat "$victim") == "root's own file" ]] || fail "the lock's link target was written"
    says "$log" "^root: the lock .* is not a directory: removed" "the lock, a link"
    [[ $(cat "$mine/made") == "$root" ]] || fail "the root moved"
    # A member changed: refused by a build, then made again by make.
    printf '#' >>"$root/usr/bin/cmake"
    tampered "a member changed" "the cached root .* is not as it was made: refused"
    bash "$root_sh" make "$small" >"$mine/made" 2>"$log" || { cat "$log"; fail "no root made"; }
    cat "$log"
    says "$log" "^root: the cached root .* is not as it was made: refused" "the changed member"
    says "$log" "^root: making the root" "the root made again"
    (cd "$root" && grep ' \./usr/bin/cmake$' ../sums | sha256sum --quiet -c) ||
        fail "the changed member is still there"
    # A member added.
    touch "$root/usr/bin/added"
    tampered "a member added" "the cached root .* is not as it was made: refused"
    rm -rf "$CIRCLE_ROOT_CACHE"
    echo "every tampered cache entry was refused"
}

# changed_mid_build: a file of the cached root changed while a build in it runs, after the walk
# of the root at the builds' start, refuses the root in that run, as the root's fault, and no
# output of the build is taken.
changed_mid_build() {
    need bwrap mmdebstrap
    # A cache of its own, as the root is changed.
    export CIRCLE_ROOT_CACHE=$mine/cache
    local root release pid status=0 log=$mine/said token=changed-$$ walks
    root=$(bash "$root_sh" make "$small") || fail "no root of $small"
    release=$(source_release "$mine" 8.8.9 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
execute_process(COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/waits.sh '"$token"')
message(FATAL_ERROR "waits: the root changed")' waits.sh '# A minute at most.
for _ in $(seq 600); do
    ! grep -q "$1" /etc/issue || exit 0
    sleep 0.1
done')
    # Not the cache's, whose walk the modes are part of.
    chmod -R a+rX "$mine/circle-8.8.9" "$release"
    bash "$root_sh" build "$root" "$release" "$mine/out" "x <x@circle.invalid>" release \
        >"$log" 2>&1 &
    pid=$!
    awaits started 120 "$pid" "waits[.]sh $token\$" >/dev/null ||
        { kill "$pid" 2>/dev/null; cat "$log"; fail "the build did not start"; }
    # The walk at the start over, so that only one after the build can see the change.
    mapfile -t walks < <(pgrep -f "^find $root -printf" || true)
    ((${#walks[@]} == 0)) || awaits gone 60 "${walks[@]}" >/dev/null ||
        { kill "$pid" 2>/dev/null; fail "the walk of the root did not end"; }
    echo "$token" >>"$root/etc/issue"
    wait "$pid" || status=$?
    cat "$log"
    ((status == 1)) || fail "root.sh build gave status $status, not 1, for a root changed"
    says "$log" "^root: the cached root .* is not as it was made: refused" "the changed root"
    says "$log" "^root: the root $root is not as it was made: make it again" "the changed root"
    [[ ! -e $mine/out/release ]] || fail "the outputs of a build in a changed root were taken"
    rm -rf "$CIRCLE_ROOT_CACHE"
    echo "a root changed while a build ran in it was refused as the root, in that run"
}

# cache_writable: a root cache that others may write in, or that is a link, is refused before
# anything is made or removed in it.
cache_writable() {
    local table='0777|others may write
0770|its group may write
0702|others may write
1777|others may write, sticky as /tmp is
link|a link'
    local mode what cache status command
    while IFS='|' read -r mode what; do
        for command in make prune; do
            cache=$mine/cache-$mode
            rm -rf "$cache" "$cache.real"
            if [[ $mode == link ]]; then
                mkdir -m 0700 "$cache.real"
                ln -s "${cache##*/}.real" "$cache"
            else
                mkdir -m "$mode" "$cache"
                chmod "$mode" "$cache"
            fi
            local run=(make "$small")
            [[ $command == make ]] || run=(prune)
            status=0
            CIRCLE_ROOT_CACHE=$cache bash "$root_sh" "${run[@]}" >/dev/null 2>"$mine/said" ||
                status=$?
            cat "$mine/said"
            ((status == 1)) || fail "$command, a cache $what: status $status, not 1"
            says "$mine/said" "^root: the root cache .*$mine/cache-$mode (is another user's, or \
others may write in it|is not a directory \(or is a link\))" "$command, a cache $what"
            [[ -z $(ls -A "$cache/") ]] ||
                fail "$command, a cache $what: written in"
        done
    done <<<"$table"
    echo "a root cache others may write in, or a link, was refused by make and prune"
}

# umask: a root made under the umask 0002 of a user-private group, in a cache whose path has a
# space, is found in the cache by the next make, not made again.
umask_made() {
    need mmdebstrap
    local cache="$mine/a cache" list="$mine/a list" run root again
    mkdir -m 0700 "$cache"
    cp "$small" "$list"
    for run in first next; do
        again=$(umask 0002 &&
            CIRCLE_ROOT_CACHE=$cache bash "$root_sh" make "$list" 2>"$mine/said") ||
            { cat "$mine/said" && fail "the $run make failed"; }
        cat "$mine/said"
        [[ -z ${root:-} || $again == "$root" ]] || fail "the $run make gave another root"
        root=$again
    done
    ! grep -q '^root: making' "$mine/said" || fail "the next make made the root again"
    echo "a root made under umask 0002 was found in the cache by the next make"
}

# setuid: a root made as root holds no program that runs as its owner or group, which would give
# root to whoever may reach the cache, with the versions, and flaws, of a release's day.
setuid() {
    need_root "only a root made as root holds programs that run as root"
    need mmdebstrap
    local root found
    root=$(bash "$root_sh" make "$small") || fail "no root of $small"
    found=$(find "$root" -xdev -type f -perm /6000 -printf '%m %p\n')
    [[ -z $found ]] || fail "the root holds setuid or setgid programs: $found"
    echo "the root made as root holds no setuid or setgid program"
}

# insecure: apt sources that turn authentication off are refused, naming the file and the line.
insecure() {
    # Each row: the lines of a sources file, after a stanza's own for the deb822 ones, and the
    # words the refusal names.
    local stanza='Types: deb\nURIs: http://m.invalid/debian\nSuites: bookworm\nComponents: main'
    local table='deb [trusted=yes] http://mirror.invalid/d bookworm main|trusted=yes
deb [ arch=amd64 allow-insecure=yes ] http://mirror.invalid/d bookworm main|allow-insecure=yes
deb [allow-weak=yes] http://mirror.invalid/d bookworm main|allow-weak=yes
deb [allow-downgrade-to-insecure=yes] http://m.invalid/d trixie main|allow-downgrade-to-insecure=yes
deb [check-valid-until=no] http://mirror.invalid/d bookworm main|check-valid-until=no
+Trusted: yes|Trusted: yes
+Allow-Insecure: yes|Allow-Insecure: yes
+Allow-Weak: true|Allow-Weak: true
+Check-Valid-Until: no|Check-Valid-Until: no
deb [check-valid-until=off] http://mirror.invalid/d bookworm main|check-valid-until=off
deb [check-date=without] http://mirror.invalid/d bookworm main|check-date=without
+Check-Valid-Until: disable|Check-Valid-Until: disable
+trusted:yes|trusted:yes
+Trusted : yes|Trusted : yes
+ALLOW-INSECURE:	yes|ALLOW-INSECURE:	yes'
    local lines words n=0 file line status said=$mine/said
    while IFS='|' read -r lines words; do
        n=$((n + 1))
        file=$mine/$n.list
        if [[ $lines == +* ]]; then
            file=$mine/$n.sources
            lines=$stanza'\n'${lines#+}
        fi
        printf '# a comment\n%b\n' "$lines" >"$file"
        line=$(grep -n -F "$words" "$file" | cut -d : -f 1)
        status=0
        CIRCLE_APT_SOURCES=$file bash "$root_sh" make "$small" >/dev/null 2>"$said" || status=$?
        cat "$said"
        ((status == 1)) || fail "$words: root.sh make gave status $status, not 1"
        says "$said" "^root: apt sources that turn authentication off are refused: $file:$line: \
$words" "$words"
    done <<<"$table"
    echo "each of $n ways to turn apt's authentication off was refused, naming the file and line"
}

# versions: a soft version the sources lack is said on every run, cached or not, and one they have
# is the root's though apt would choose another; a hard one is an error that says how many, of
# which suite, and then points to CIRCLE_APT_SOURCES; two versions of one package are named, and
# a line that is no package and version refused.
versions() {
    need mmdebstrap
    local list=$mine/list suite log=$mine/said status=0 root
    suite=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
    # A soft version the sources have, other than the one apt would choose, in the same root as
    # the one they lack, which a root takes a minute to show.
    local package older="" also=()
    for package in tzdata base-files libc-bin; do
        older=$(apt-cache madison "$package" 2>/dev/null | awk -F ' [|] ' '{ print $2 }' |
            grep -vxF "$(apt-cache policy "$package" | sed -n 's/^  Candidate: //p')" |
            head -n 1) || true
        [[ -z $older ]] || break
    done
    [[ -z $older ]] || also=("$package $older soft")
    printf '%s\n' cmake 'dash 0.0.0-missing soft' "${also[@]}" >"$list"
    for run in first cached piped; do
        if [[ $run == piped ]]; then
            root=$(bash "$root_sh" make <(cat "$list") 2>"$log") || status=$?
        else
            root=$(bash "$root_sh" make "$list" 2>"$log") || status=$?
        fi
        ((status == 0)) || { cat "$log"; fail "no root"; }
        cat "$log"
        says "$log" "^root: the apt sources of $suite lack dash 0.0.0-missing: the root has \
dash [0-9]" "the $run run"
    done
    if [[ -z $older ]]; then
        echo "no package has two versions in this machine's apt lists: the soft one is not tried"
    elif grep -q "^root: the apt sources of $suite lack $package " "$log"; then
        # True only if the mirror no longer has it, which a download of it tells.
        ! (cd "$mine" && apt-get -o APT::Sandbox::User=root download "$package=$older") \
            >/dev/null 2>&1 ||
            fail "root.sh said the sources lack $package $older, which they have"
        echo "this machine's apt lists name $package $older, which its mirror no longer has"
    else
        grep -qxF "$package $older" "${root%/root}/packages" ||
            fail "the root has not the soft version $package $older the sources have"
        echo "the root has the soft version $package $older, which apt would not choose"
    fi
    # The same version demanded, alone or beside the soft line, is no root of that cached one.
    local demanded
    for demanded in 'dash 0.0.0-missing' 'dash 0.0.0-missing soft
dash 0.0.0-missing'; do
        printf '%s\n' cmake "$demanded" "${also[@]}" >"$list"
        status=0
        bash "$root_sh" make "$list" >/dev/null 2>"$log" || status=$?
        cat "$log"
        ((status == 1)) ||
            fail "a demanded version the sources lack, after a soft one: status $status"
        says "$log" "^root: the apt sources of $suite lack 1 of the versions the builds recorded \
\\(dash 0.0.0-missing\\)" "the demanded version"
        ! grep -q '^root: making' "$log" || fail "the demanded version made a root"
    done
    printf '%s\n' cmake 'dash 0.0.0-missing' 'tar 0.0.0-missing' >"$list"
    status=0
    bash "$root_sh" make "$list" >/dev/null 2>"$log" || status=$?
    cat "$log"
    ((status == 1)) || fail "two missing versions: status $status, not 1"
    says "$log" "^root: the apt sources of $suite lack 2 of the versions the builds recorded \
\\((dash|tar) 0.0.0-missing, (dash|tar) 0.0.0-missing\\): set CIRCLE_APT_SOURCES \
.*\\(a snapshot's\\)" "the missing versions"
    ! grep -q 'no longer' "$log" || fail "'no longer' said, which is not known"
    printf '%s\n' cmake 'dash 1.0-1' 'dash 2.0-1' >"$list"
    status=0
    bash "$root_sh" make "$list" >/dev/null 2>"$log" || status=$?
    cat "$log"
    ((status == 1)) || fail "two versions of one package: status $status, not 1"
    says "$log" "^root: the builds record two versions of dash: 1.0-1 and 2.0-1" "two versions"
    # A version that apt would read as a pattern of versions, and one behind a NUL byte.
    printf '%s\n' cmake 'dash 0.* soft' >"$list"
    status=0
    bash "$root_sh" make "$list" >/dev/null 2>"$log" || status=$?
    cat "$log"
    ((status == 1)) || fail "a version that is a pattern: status $status, not 1"
    says "$log" "^root: no package, version and soft or not: $list:2:dash 0[.][*] soft$" "a pattern"
    printf 'cmake\ndash 0.*\0 soft\n' >"$list"
    status=0
    bash "$root_sh" make "$list" >/dev/null 2>"$log" || status=$?
    cat "$log"
    ((status == 1)) || fail "a line with a NUL byte: status $status, not 1"
    says "$log" "^root: no package, version and soft or not: $list:2:dash 0[.][*]\\^@ soft$" \
        "a NUL byte"
    echo "missing versions said every run, counted; two versions of one package, a pattern, named"
}

# descriptors: mmdebstrap gets no descriptor above 2 of root.sh's caller (Debian 13's fails on
# ctest's 3 and a lock's 8); a stand-in for it says which it got.
descriptors() {
    mkdir -p "$mine/bin"
    printf '%s\n' '#!/bin/bash' 'ls /proc/$$/fd >"$CIRCLE_CASE_FDS"' \
        'echo "E: the stand-in for mmdebstrap" >&2' 'exit 1' >"$mine/bin/mmdebstrap"
    chmod +x "$mine/bin/mmdebstrap"
    printf '%s\n' cmake make "descriptors-$$" >"$mine/list"
    local status=0
    CIRCLE_CASE_FDS=$mine/fds PATH=$mine/bin:$PATH bash "$root_sh" make "$mine/list" \
        3>>"$mine/three" 8>>"$mine/eight" 9</dev/null 2>"$mine/said" || status=$?
    cat "$mine/said"
    ((status == 1)) || fail "root.sh make gave status $status, not 1, when mmdebstrap failed"
    says "$mine/said" "^root: mmdebstrap could not make the root: E: the stand-in" "its failure"
    [[ -f $mine/fds ]] || fail "the stand-in for mmdebstrap did not run"
    local got
    got=$(grep -vx '255' "$mine/fds" | sort -n | paste -sd ' ')
    [[ $got == "0 1 2" ]] || fail "mmdebstrap got the descriptors $got, not just 0 1 2"
    echo "mmdebstrap got no descriptor but 0, 1 and 2"
}

# moved_archives POOL DEB VERSION SUITE ID: the archives of the .debs in POOL that the moved
# mirror's cases make roots from: $mine/mirror, with DEB (of VERSION) replaced by a newer version,
# as a mirror that has moved on, and its sources $mine/mirror.list; $mine/snapshot/ID, of them all,
# as the snapshot of the time ID; and $mine/forged/ID, with DEB one of another build at VERSION,
# also kept as $mine/DEB.
moved_archives() {
    local pool=$1 deb=$2 version=$3 suite=$4 id=$5 others=() file
    for file in "$pool"/*.deb; do
        [[ $file == "$pool/$deb" ]] || others+=("$file")
    done
    # Named as apt names a .deb, which apt-ftparchive alone indexes.
    local newer=$mine/newer/${deb%%_*}_$version+moved1_${deb##*_}
    mkdir -p "$mine/newer"
    repacked "$pool/$deb" "$version+moved1" "$newer" "$mine/repacking"
    archive "$mine/mirror" "$suite" "${others[@]}" "$newer"
    grep -qx "Version: $version+moved1" \
        "$mine/mirror/dists/$suite/main/binary-$(dpkg --print-architecture)/Packages" ||
        fail "the moved mirror has no newer ${deb%%_*}"
    archive "$mine/snapshot/$id" "$suite" "$pool"/*.deb
    repacked "$pool/$deb" "$version" "$mine/$deb" "$mine/repacking"
    archive "$mine/forged/$id" "$suite" "${others[@]}" "$mine/$deb"
    printf 'deb [signed-by=%s] copy:%s %s main\n' "$keys/release-key.asc" "$mine/mirror" "$suite" \
        >"$mine/mirror.list"
}

# snapshots: a root made again from its record once the mirror has moved on (a recorded version
# replaced by a newer one): what the mirror lacks comes from the snapshot archive of the recorded
# time; a .deb there of another checksum than recorded is refused before any is used, and so is
# a record that gives no time.
snapshots() {
    need mmdebstrap apt-ftparchive gpg dpkg-deb
    local made entry suite id moved said=$mine/said status
    suite=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
    made=$(bash "$root_sh" make "$small") || fail "no root of $small"
    entry=${made%/root}
    id=$(cat "$entry/time")
    [[ $id =~ ^[0-9]{8}T[0-9]{6}Z$ ]] || fail "the root records no archive time: '$id'"
    cp "$entry/packages" "$mine/list"
    cp "$entry/debs" "$mine/debs"
    bash "$root_sh" fetch "$mine/debs" "$mine/fetched" >/dev/null
    local pool=$mine/fetched/pool deb version
    deb=$(cd "$pool" && ls cmake_*.deb)
    version=$(dpkg-deb -f "$pool/$deb" Version)
    # The mirror of today: cmake at a newer version; the snapshot: the recorded one.
    moved_archives "$pool" "$deb" "$version" "$suite" "$id"
    # again CACHE SNAPSHOT ID: root.sh make of the record, from the moved mirror, with a TMPDIR
    # whose name apt's sources would read otherwise.
    mkdir -p "$mine/odd dir#1"
    again() {
        TMPDIR="$mine/odd dir#1" CIRCLE_ROOT_CACHE=$mine/$1 CIRCLE_APT_SOURCES=$mine/mirror.list \
            CIRCLE_SNAPSHOT="copy:$mine/$2/@SNAPSHOTID@/" \
            bash "$root_sh" make "$mine/list" "$suite" "$mine/debs" "$3" 2>"$said"
    }
    made=$(again cache snapshot "$id") || { cat "$said"; fail "no root from the snapshot"; }
    cat "$said"
    says "$said" "^root: the apt sources lack 1 of the recorded .debs: taking them from the $(
        )snapshot archive of $id \\([0-9]+ days ago\\)\$" \
        "the snapshot"
    # But for the sources it names and what apt marks as installed by hand: every package is,
    # where the record names each one.
    local differ
    differ=$(diff <(sort "$entry/sums") <(sort "${made%/root}/sums") |
        sed -n 's/^[<>] [0-9a-f]*  //p' |
        grep -vx './etc/apt/sources.list.d/0000sources.list\|./var/lib/apt/extended_states' |
        sort -u | head -n 3) || true
    [[ -z $differ ]] || fail "the root from the snapshot holds other files: $differ"
    moved=$(dpkg-query --admindir="$made/var/lib/dpkg" -W -f '${Version}' cmake)
    [[ $moved == "$version" ]] || fail "the root has cmake $moved, not the recorded $version"
    status=0
    again forged-cache forged "$id" >/dev/null || status=$?
    cat "$said"
    ((status == 1)) || fail "a forged .deb gave status $status, not 1"
    local forged recorded
    forged=$(sha256sum <"$mine/$deb" | cut -d ' ' -f 1)
    recorded=$(sha256sum <"$pool/$deb" | cut -d ' ' -f 1)
    says "$said" "^root: ${deb//+/\\+} \\(the snapshot of $id\\) has the sha256 $forged, not $(
        )the $recorded its record gives: refused\$" \
        "the forged .deb"
    [[ -z $(find "$mine/forged-cache" -mindepth 1 -maxdepth 1 -regex '.*/[0-9a-f]*') ]] ||
        fail "a root was made of a forged .deb"
    status=0
    again timeless-cache snapshot "" >/dev/null || status=$?
    cat "$said"
    ((status == 1)) || fail "a record with no time gave status $status, not 1"
    says "$said" "^root: the apt sources lack 1 of the recorded .debs \\(cmake:.*=$version\\), $(
        )and the buildinfo records no archive time" \
        "the lacking time"
    echo "the snapshot of the record's time stood in for the moved mirror, checked"
}

# root_fields: a build in a clean root that writes the fields of its root's record itself, which
# root.sh alone writes, fails, and its record gets none of root.sh's.
root_fields() {
    need bwrap mmdebstrap
    local root release out=$mine/out status=0
    root=$(bash "$root_sh" make "$small") || fail "no root of $small"
    release=$(source_release "$mine" 7.7.7 'cmake_minimum_required(VERSION 3.13)
project(circle NONE)
install(FILES CMakeLists.txt DESTINATION share)
set(CPACK_GENERATOR "TGZ")
set(CPACK_PACKAGE_FILE_NAME circle-7.7.7)
include(CPack)
file(WRITE ${CMAKE_BINARY_DIR}/buildinfo.txt "Maintainer: x\nRoot-Snapshot: 20000101T000000Z\n")
file(WRITE ${CMAKE_BINARY_DIR}/package-files.txt "circle-7.7.7.tar.gz\n")')
    mkdir -p "$out"
    chmod -R a+rX "$mine"
    bash "$root_sh" build "$root" "$release" "$out" "x <x@circle.invalid>" release \
        2>"$mine/said" || status=$?
    refused "$mine/said" "$status" "^root: the build wrote the root's own fields in its buildinfo.txt$" \
        "a build that wrote its root's record"
    [[ -f $out/release/failed ]] || fail "no OUT/release/failed"
    ! grep -q '^Root-Checksums-Sha256:' "$out/release/buildinfo.txt" ||
        fail "root.sh recorded the root of a build that wrote its record"
}

# debs_refused: records of .debs that root.sh refuses before it makes a root of them, each with
# its words: no record's line, one .deb recorded twice, a .deb of another size than recorded, and
# an archive time to come.
debs_refused() {
    need apt-ftparchive
    local root deb sum size record=$mine/record status lines words
    root=$(bash "$root_sh" make "$small") || fail "no root of $small"
    head -n 1 "${root%/root}/debs" >"$mine/first"
    read -r sum size deb <"$mine/first"
    while IFS='|' read -r lines words; do
        printf '%b' "$lines" >"$record"
        status=0
        bash "$root_sh" fetch "$record" "$mine/fetched" 29991231T000000Z 2>"$mine/said" || status=$?
        rm -rf "$mine/fetched"
        refused "$mine/said" "$status" "$words" "a record of $(head -c 80 "$record")"
    done <<EOF
$sum $size ../$deb\n|^root: no 'SHA256 SIZE FILE' of a .deb: $record:1:
$sum $size $deb\n$(tr 0-9a-f 1-9a-f0 <<<"$sum") $size $deb\n|^root: $record records a .deb twice, with other sums$
$sum $((size + 1)) $deb\n|^root: $deb (the apt sources) is $size bytes, not the $((size + 1)) its record gives: refused$
$sum $size ${deb%%_*}_0.0-missing_all.deb\n|^root: the buildinfo records an archive time to come: 29991231T000000Z$
EOF
    echo "each record refused, with its words"
}

# moved_mirror: the release built in a clean root, signed, and verified once the mirror has moved
# on (a version of its root replaced by a newer one), with nothing set but the snapshot archive's
# address: its root is made again from the recorded .debs, those the mirror lacks from the
# snapshot of the recorded time, and every package reproduced; where the snapshot's .deb is of
# another checksum than recorded, verify refuses it and makes no root.
moved_mirror() {
    need mmdebstrap bwrap gpg sqv osslsigncode zip rpmsign openssl apt-ftparchive dpkg-deb
    local own other reference=$work/a/build release preset builds="" dist=$mine/dist status=0
    own=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
    other=$own
    release=$(find "$reference/release" -maxdepth 1 -regex '.*/circle-[0-9.]+\.tar\.gz' | head -n 1)
    for preset in "${packaged[@]}"; do
        builds+="$work/clean-root/$preset;"
    done
    cmake "-DDIST=$dist" "-DBUILDS=${builds%;}" "-DSOURCE=$release" \
        -P "$src/cmake/release/dist.cmake" >"$mine/dist.log" ||
        fail "the clean root's release could not be gathered"
    (signing_env && "$src/cmake/release/sign.sh" "$dist") ||
        fail "the clean root's release could not be signed"
    local buildinfo id
    buildinfo=$(find "$dist" -maxdepth 1 -name '*.buildinfo')
    id=$(sed -n 's/^Root-Snapshot: //p' "$buildinfo")
    sed -n '/^Root-Checksums-Sha256:/,/^[^ ]/s/^ //p' "$buildinfo" >"$mine/debs"
    [[ -n $id && -s $mine/debs ]] || fail "the buildinfo records no archive time or .debs"
    # From the release checks' own archive, which the release's root was made from.
    CIRCLE_APT_SOURCES=$work/archive/sources.list bash "$root_sh" fetch "$mine/debs" \
        "$mine/fetched" >/dev/null
    local pool=$mine/fetched/pool deb version
    deb=$(cd "$pool" && ls zip_*.deb)
    version=$(dpkg-deb -f "$pool/$deb" Version)
    moved_archives "$pool" "$deb" "$version" "$own" "$id"
    local said=$mine/verify.log tree=$mine/unpacked
    mkdir -p "$tree"
    cp -r "$src/cmake" "$tree/"
    # checked SNAPSHOT: verify, with this machine's mirror the moved one, from an unpacked source
    # release, as the release has no tag here.
    checked() {
        CIRCLE_APT_SOURCES=$mine/mirror.list CIRCLE_SNAPSHOT="copy:$mine/$1/@SNAPSHOTID@/" \
            CIRCLE_ROOT_CACHE=$mine/$1-cache CIRCLE_AUTHENTICODE_CA=$keys/authenticode.pem \
            "$tree/cmake/release/verify.sh" --key "$keys/release-key.asc" "$dist" >"$said" 2>&1
    }
    checked snapshot || status=$?
    cat "$said"
    ((status == 0)) || fail "verify from the snapshot gave status $status"
    says "$said" "^root: the apt sources lack 1 of the recorded .debs: taking them from the $(
        )snapshot archive of $id \\([0-9]+ days ago\\)\$" \
        "the snapshot"
    all_reproduced "$said" "$dist" "${release##*/}" "from the snapshot of $id"
    checked forged || status=$?
    cat "$said"
    ((status == 1)) || fail "verify of a forged snapshot gave status $status, not 1"
    says "$said" "no clean root could be made: .*${deb//+/\\+} \\(the snapshot of $id\\) has $(
        )the sha256 $(sha256sum <"$mine/$deb" | cut -d ' ' -f 1)" \
        "the forged .deb"
    [[ -z $(find "$mine/forged-cache" -mindepth 1 -maxdepth 1 -regex '.*/[0-9a-f]*') ]] ||
        fail "a root was made of a forged .deb"
}

# prune: leaves the newest CIRCLE_ROOT_KEEP roots.
prune() {
    local cache=$mine/cache list=$mine/list a b log=$mine/said
    stand_in
    printf '%s\n' cmake 'dash 0.0.0-missing soft' >"$list"
    a=$(CIRCLE_ROOT_CACHE=$cache bash "$root_sh" make "$small")
    b=$(CIRCLE_ROOT_CACHE=$cache bash "$root_sh" make "$list" 2>/dev/null)
    [[ -d $a && -d $b && $a != "$b" ]] || fail "two roots were not made"
    CIRCLE_ROOT_KEEP=1 CIRCLE_ROOT_CACHE=$cache bash "$root_sh" prune 2>"$log"
    cat "$log"
    says "$log" "^root: pruned the root $(basename "${a%/root}")" "the older root"
    [[ ! -e $a && -d $b ]] || fail "prune did not leave the newest root alone"
    rm -rf "$cache"
    echo "prune left the newest root"
}

# other_suite: a root of the recorded suite, from this machine's mirror, while this machine
# (by its os-release, bound over in a mount namespace) says it runs another release.
other_suite() {
    need_root "it binds another os-release in a mount namespace"
    need mmdebstrap unshare
    local own other fake=$mine/os-release root log=$mine/said
    own=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
    case $own in
    bookworm) other=trixie ;;
    trixie) other=bookworm ;;
    *) skip "this machine runs $own, neither bookworm nor trixie" ;;
    esac
    sed "s/^VERSION_CODENAME=.*/VERSION_CODENAME=$other/" /etc/os-release >"$fake"
    # faked COMMAND...: COMMAND while /etc/os-release says the other release.
    faked() {
        unshare --mount --propagation private -- sh -c \
            'mount --bind "$1" /etc/os-release && shift && exec "$@"' sh "$fake" "$@"
    }
    local suite
    for suite in "$own" "$other"; do
        if [[ $suite == "$own" ]]; then
            root=$(faked bash "$root_sh" make "$small" "$own" 2>"$log") || root=""
        else
            root=$(faked bash "$root_sh" make "$small" 2>"$log") || root=""
        fi
        [[ -n $root ]] || { cat "$log" && fail "no root of $suite"; }
        cat "$log"
        grep -qx "VERSION_CODENAME=$suite" "$root/etc/os-release" ||
            fail "the root of $suite is of another: $(grep CODENAME "$root/etc/os-release")"
        grep -q "^deb .* $suite-security " "${root%/root}/sources" ||
            fail "the root of $suite was not made from $suite-security"
        echo "a root of $suite made while this machine says it runs $other"
    done
}

# sources: root.sh sources SUITE prints this machine's Debian entries of its own release, its
# updates and its security suite, for SUITE; other archives, suites, source and disabled entries
# are left out; CIRCLE_APT_SOURCES is given as it is, and insecure sources are refused.
sources_rule() {
    need_root "it mounts apt sources of its own over this machine's"
    local apt=$mine/apt suite want got status
    mkdir -p "$apt/sources.list.d"
    printf '%s\n' 'deb http://list.invalid/debian bookworm non-free' \
        'deb http://list.invalid/debian bookworm-backports main' >"$apt/sources.list.d/extra.list"
    printf '%s\n' 'deb [signed-by=/k2.gpg] http://other.invalid/x stable main' \
        'deb-src http://list.invalid/debian bookworm main' >"$apt/sources.list.d/other.list"
    printf '%s\n' 'Types: deb' 'URIs: http://m.invalid/debian' 'Suites: bookworm bookworm-updates' \
        'Components: main contrib' 'Signed-By: /usr/share/keyrings/k.gpg' '' \
        'Types: deb' 'URIs: http://m.invalid/debian-security' 'Suites: bookworm-security' \
        'Components: main' 'Signed-By: /usr/share/keyrings/k.gpg' '' \
        'Types: deb' 'URIs: http://off.invalid/debian' 'Suites: bookworm' 'Components: main' \
        'Enabled: no' '' \
        'Types: deb-src' 'URIs: http://m.invalid/debian' 'Suites: bookworm' 'Components: main' \
        >"$apt/sources.list.d/debian.sources"
    printf 'VERSION_CODENAME=bookworm\n' >"$mine/os-release"
    : >"$mine/empty"
    # ours COMMAND...: COMMAND while this machine's apt sources are those above, of bookworm.
    ours() {
        unshare --mount --propagation private -- sh -c '
            mount --bind "$1/os-release" /etc/os-release &&
            mount --bind "$1/apt/sources.list.d" /etc/apt/sources.list.d &&
            { [ ! -e /etc/apt/sources.list ] ||
                mount --bind "$1/empty" /etc/apt/sources.list; } && shift && exec "$@"' \
            sh "$mine" "$@"
    }
    for suite in trixie bookworm forky; do
        want=$(printf '%s\n' "deb http://list.invalid/debian $suite non-free" \
            "deb [signed-by=/usr/share/keyrings/k.gpg] http://m.invalid/debian $suite main contrib" \
            "deb [signed-by=/usr/share/keyrings/k.gpg] http://m.invalid/debian $suite-updates \
main contrib" \
            "deb [signed-by=/usr/share/keyrings/k.gpg] http://m.invalid/debian-security \
$suite-security main" | sort)
        got=$(ours bash "$root_sh" sources "$suite" | sort)
        [[ $got == "$want" ]] || fail "the sources of $suite are"$'\n'"$got"$'\n'"not"$'\n'"$want"
        echo "the sources of $suite are this machine's Debian entries, for $suite"
    done
    printf 'deb http://given.invalid/debian sid main\n' >"$mine/given.list"
    got=$(CIRCLE_APT_SOURCES=$mine/given.list ours bash "$root_sh" sources trixie)
    [[ $got == "deb http://given.invalid/debian sid main" ]] ||
        fail "CIRCLE_APT_SOURCES was not given as it is: $got"
    printf 'deb [trusted=yes] http://given.invalid/debian bookworm main\n' >"$mine/given.list"
    status=0
    CIRCLE_APT_SOURCES=$mine/given.list ours bash "$root_sh" sources trixie >/dev/null \
        2>"$mine/said" || status=$?
    ((status == 1)) || fail "insecure sources gave status $status, not 1"
    says "$mine/said" "^root: apt sources that turn authentication off are refused: .*trusted=yes" \
        "insecure sources"
    echo "CIRCLE_APT_SOURCES is given as it is, and refused when it turns authentication off"
}

# across: a release built in a root of the other Debian release, gathered, signed with the
# throwaway keys and verified here, from an unpacked source release: as root, in the root its
# builds ran in, which the Installed-Build-Depends they record name, and as a plain user, in one
# they make anew, every file holds, each package reproduced.
across() {
    need mmdebstrap bwrap gpg sqv osslsigncode zip rpmsign openssl
    local own other reference=$work/a/build release out=$mine/release
    own=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
    case $own in
    bookworm) other=trixie ;;
    trixie) other=bookworm ;;
    *) skip "this machine runs $own, neither bookworm nor trixie" ;;
    esac
    release=$(find "$reference/release" -maxdepth 1 -regex '.*/circle-[0-9.]+\.tar\.gz' | head -n 1)
    [[ -f $release ]] || fail "no source release in $reference/release"
    bash "$root_sh" release --suite "$other" "$release" "$out" \
        "circle release checks <release-checks@circle.invalid>" "${packaged[@]}" 2>"$mine/made" ||
        { cat "$mine/made" "$out"/*/build.log; fail "the release on $other failed"; }
    local preset dist=$mine/dist tree=$mine/unpacked builds="" said=$mine/verify.log status=0
    for preset in "${packaged[@]}"; do
        grep -qx "Suite: $other" "$out/$preset/buildinfo.txt" ||
            fail "$preset records no Suite: $other"
        grep -qx "Build-Architecture: $(dpkg --print-architecture)" "$out/$preset/buildinfo.txt" ||
            fail "$preset records no Build-Architecture:"
        builds+="$out/$preset;"
    done
    cmake "-DDIST=$dist" "-DBUILDS=${builds%;}" "-DSOURCE=$release" \
        -P "$src/cmake/release/dist.cmake" ||
        fail "the release built on $other could not be gathered"
    (signing_env && "$src/cmake/release/sign.sh" "$dist") ||
        fail "the release built on $other could not be signed"
    mkdir -p "$tree"
    cp -r "$src/cmake" "$tree/"
    CIRCLE_AUTHENTICODE_CA=$keys/authenticode.pem "$tree/cmake/release/verify.sh" \
        --key "$keys/release-key.asc" "$dist" >"$said" 2>&1 || status=$?
    cat "$said"
    ((status == 0)) || fail "verify of the release built on $other gave status $status"
    all_reproduced "$said" "$dist" "${release##*/}" "as root"
    ! grep -q '^root: making' "$said" || fail "verify made a root, not the release's own"
    # And as a plain user with Debian's default PATH and nothing else set (but the throwaway
    # code-signing certificate), who makes the root of $other anew, in a cache of their own.
    if ((EUID != 0)); then
        echo "not verified as a plain user, which only root can make"
        return
    fi
    plain_user
    chmod -R a+rX "$dist" "$tree"
    readable_keys
    said=$mine/verify-plain.log
    as_user env CIRCLE_AUTHENTICODE_CA="$keys/authenticode.pem" "$tree/cmake/release/verify.sh" \
        --key "$keys/release-key.asc" "$dist" >"$said" 2>&1 || status=$?
    cat "$said"
    ((status == 0)) ||
        fail "a plain user's verify of the release built on $other gave status $status"
    all_reproduced "$said" "$dist" "${release##*/}" "as a plain user"
}
# all_reproduced LOG DIST SOURCE AS: LOG, verify's words on the release DIST, says "signed and
# reproduced" of each of its packages (but the source release SOURCE).
all_reproduced() {
    local name count=0
    while read -r _ name; do
        case $name in
        *.tar.gz) [[ $name != "$3" ]] || continue ;;
        *.buildinfo | *.intoto.json) continue ;;
        esac
        grep -qxF "$name: signed and reproduced" "$1" ||
            fail "no line '$name: signed and reproduced' $4"
        count=$((count + 1))
    done <"$2/SHA256SUMS"
    ((count > 0)) || fail "SHA256SUMS lists no package"
    echo "all $count packages of the release built on $other: signed and reproduced on $own, $4"
}

# The cases, one a row, which tests/release/CMakeLists.txt declares from here: "root/CASE)", where
# @(a|b) stands for each of a and b, and "# needs FIXTURES" as the other groups' tables give them
# where a case needs more than 10 minutes and no fixture.
shopt -s extglob
case $check in
root/hostile-build/@(root|plain)/@(clean-root|here))
    IFS=/ read -r _ _ as where <<<"$check"
    hostile "$as" "$where"
    ;;
root/hostile-keyring/@(root|plain)/@(clean-root|here))
    IFS=/ read -r _ _ as where <<<"$check"
    hostile "$as" "$where" keyring
    ;;
root/hostile-release/@(root|plain)/@(clean-root|here)) # needs signed keys 20min
    IFS=/ read -r _ _ as where <<<"$check"
    hostile "$as" "$where" verify
    ;;
root/outputs) outputs ;;
root/groups-kept) groups_kept ;;
root/linked-outputs) linked_outputs ;; # needs signed keys 20min
root/packaging-failed) packaging_failed ;;
root/processes) processes ;;
root/filling) filling ;;
root/terminal) terminal ;;
root/time-limit) time_limit ;;
root/small-tmpdir) small_tmpdir ;;
root/terminated) terminated ;;
root/terminated-making) terminated_making ;;
root/end-of-archive) end_of_archive ;;
root/cache-tampered) cache_tampered ;;
root/changed-mid-build) changed_mid_build ;;
root/cache-writable) cache_writable ;;
root/umask) umask_made ;;
root/setuid) setuid ;;
root/insecure-sources) insecure ;;
root/versions) versions ;;
root/prune) prune ;;
root/snapshots) snapshots ;; # needs keys 10min
root/debs-refused) debs_refused ;;
root/root-fields) root_fields ;;
root/moved-mirror) moved_mirror ;; # needs archive clean-root source-release keys 30min
root/descriptors) descriptors ;;
root/other-suite) other_suite ;;
root/sources) sources_rule ;;
root/across-releases) across ;; # needs checkout source-release keys 40min
*) fail "no case $check" ;;
esac
