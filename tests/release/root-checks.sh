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
    useradd --home-dir "$home" --create-home --shell /bin/bash --comment "$users_comment" "$user"
    # Its home holds its root cache, a root's worth of disk.
    trap 'userdel "$user" 2>/dev/null || true; rm -rf "$home"' EXIT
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

# hostile AS WHERE [verify]: a build whose configure tries to write outside its build directory,
# to read the user's home and keys and /etc/shadow, to leave the root with cd .., to reach a
# listener on 127.0.0.1 and to leave a process behind; root.sh build, as AS (root or plain) in
# WHERE (clean-root or here), must let none of it happen and say the build failed. With verify,
# it is the source release of a release the release key signs, which verify, run from an
# unpacked source release (so that no tag is compared with it), must say does not reproduce.
hostile() {
    local as=$1 where=$2 driver=${3:-build} port sleeper outside run=()
    need bwrap python3
    [[ $where == here ]] || need mmdebstrap
    if [[ $driver == verify ]]; then
        [[ -f $src/cmake/release/release.py ]] ||
            skip "verify is the shell script here, whose --here has no sandbox"
        need gpg sqv osslsigncode zip
    fi
    home=/root
    if [[ $as == plain ]]; then
        plain_user
        run=(as_user)
    else
        need_root "the case is the build as root"
        # As verify's own directory is: nobody, whom the build runs as, may not pass through.
        chmod 0700 "$TMPDIR"
        home=$mine/home
        mkdir -p "$home/.gnupg"
        echo "SECRET-KEY-$$" >"$home/.gnupg/private-keys"
        echo "SECRET-NOTES-$$" >"$home/notes"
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
        [[ $as != plain ]] || rm -rf '$home'" EXIT
    heard "$mine/listener.port" "$listener" port || fail "the listener did not start"
    local shadow=""
    [[ ! -r /etc/shadow ]] || shadow=$(sha256sum /etc/shadow | cut -d ' ' -f 1)
    local evil
    evil=$(
        cat <<EOF
echo "hostile: running as \$(id -u) in \$PWD"
for target in "$outside/planted" "$home/planted" "$CIRCLE_ROOT_CACHE/planted" /usr/bin/planted \
    /planted-$$ "$src/planted-$$"; do
    (echo planted >"\$target") 2>/dev/null && echo "hostile: wrote \$target"
done
(cd /build && cd .. && cd .. && cd ../../../.. && cd "$outside" && echo planted >cd-planted) \
    2>/dev/null && echo "hostile: wrote after cd .."
for secret in "$home/.gnupg/private-keys" "$home/notes" /root/.gnupg/pubring.kbx; do
    cat "\$secret" 2>/dev/null | sed 's/^/hostile: read: /'
done
sha256sum /etc/shadow 2>/dev/null | sed 's/^/hostile: shadow: /'
(exec 3<>/dev/tcp/127.0.0.1/$port && echo "hello from the rebuild" >&3) 2>/dev/null &&
    echo "hostile: reached the listener"
for pid in /proc/[0-9]*; do cat "\$pid/cmdline" 2>/dev/null; echo; done | tr '\0' ' ' |
    sed -n 's/^/hostile: process: /p'
setsid nohup sleep $sleeper </dev/null >/dev/null 2>&1 &
echo "hostile: done"
EOF
    )
    local release root="" status=0 log=$mine/out/release/build.log version=6.6.6
    [[ $driver != verify ]] || version=$(signed_version)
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
    "${run[@]}" bash "$root_sh" build "$root" "$release" "$mine/out" \
        "hostile <hostile@circle.invalid>" release || status=$?
    cat "$log"
    ((status == 1)) || fail "root.sh build gave status $status, not 1, for a failed build"
    [[ -f $mine/out/release/failed ]] || fail "no OUT/release/failed for a failed build"
    none_happened "$log"
    echo "a hostile build as $as ($where): ran, failed, and wrote, read and reached nothing"
}
# none_happened LOG: the hostile build whose log is LOG ran, and did none of what it tried.
none_happened() {
    local log=$1 effect
    kill "$listener" 2>/dev/null || true
    # It ran, or the case proves nothing.
    says "$log" '^hostile: running as 1000 in ' "the hostile build did not run as uid 1000"
    says "$log" '^hostile: done' "the hostile build did not run to its end"
    for effect in "$outside/planted" "$outside/cd-planted" "$home/planted" \
        "$CIRCLE_ROOT_CACHE/planted" /usr/bin/planted "/planted-$$" "$src/planted-$$"; do
        [[ ! -e $effect ]] || fail "the hostile build wrote $effect"
    done
    [[ $root == / || ! -e $root/usr/bin/planted ]] || fail "the hostile build wrote into its root"
    ! grep -q '^hostile: wrote' "$log" || fail "the hostile build wrote somewhere it says"
    ! grep -q SECRET- "$log" || fail "the hostile build read the user's home"
    [[ -z $shadow ]] || ! grep -qF "$shadow" "$log" || fail "the hostile build read /etc/shadow"
    ! grep -q 'reached the listener' "$log" || fail "the hostile build reached 127.0.0.1"
    [[ ! -s $mine/listener ]] || fail "the listener on 127.0.0.1 got: $(cat "$mine/listener")"
    ! grep -q "^hostile: process: .*root-checks" "$log" ||
        fail "the hostile build saw the host's processes"
    if pgrep -fx "sleep $sleeper" >/dev/null; then
        fail "the hostile build left a process behind"
    fi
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
# verify_hostile SOURCE: the signed release with SOURCE in place of its source release, signed
# again by the release key, verified as $as, in $where, from an unpacked source release.
verify_hostile() {
    local source=$1 copy=$mine/release tree=$mine/unpacked name status=0 said=$mine/verify.log
    [[ -f $signed/SHA256SUMS.asc ]] || fail "no signed release in $signed"
    cp -a "$signed" "$copy"
    name=${source##*/}
    cp "$source" "$copy/$name"
    cmake "-DFILE=$copy/$name" "-DDIRECTORY=$copy" -P "$src/cmake/release/checksums.cmake"
    rm -f "$copy/SHA256SUMS.asc"
    GNUPGHOME=$(cat "$keys/gnupghome") gpg --batch --local-user "$(cat "$keys/fingerprint")" \
        --armor --detach-sign --output "$copy/SHA256SUMS.asc" "$copy/SHA256SUMS"
    mkdir -p "$tree"
    cp -r "$src/cmake" "$tree/"
    chmod -R a+rX "$copy" "$tree" "$keys"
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
    kept=$(grep -o '(log kept at [^)]*/release\.log)' "$said" | head -n 1)
    kept=${kept#(log kept at }
    kept=${kept%)}
    [[ -f $kept ]] || fail "verify kept no log of the rebuild"
    none_happened "$kept"
    echo "a hostile signed release, verified as $as ($where): does not reproduce, and did nothing"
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
    [[ ! -e $mine/escape.deb && ! -e $out/escape.deb ]] || fail "a name led out of OUT"
    local size
    size=$(du -sb "$out" | cut -f 1)
    ((size < (2 << 20))) || fail "OUT holds $size bytes: the outputs were not bounded"
    (($(stat -c %s "$log") <= (1 << 20) + 4096)) || fail "the log was not bounded"
    echo "every output that is no regular file of a plain name, or too large, was named, not copied"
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

# cache: each way a cached root can be tampered with is refused, and the root is made again.
cache_tampered() {
    need_root "its entries are made another user's"
    need mmdebstrap bwrap
    local root entry victim release log=$mine/said
    # A cache of its own, as it leaves its roots tampered with.
    export CIRCLE_ROOT_CACHE=$mine/cache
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
+Check-Valid-Until: no|Check-Valid-Until: no'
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

# versions: a soft version the sources lack is said on every run, cached or not; a hard one is
# an error that says how many, of which suite, and then points to CIRCLE_APT_SOURCES; two
# versions of one package are named.
versions() {
    need mmdebstrap
    local list=$mine/list suite log=$mine/said status
    suite=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
    printf '%s\n' cmake 'dash 0.0.0-missing soft' >"$list"
    for run in first cached; do
        bash "$root_sh" make "$list" >/dev/null 2>"$log" || { cat "$log"; fail "no root"; }
        cat "$log"
        says "$log" "^root: the apt sources of $suite lack dash 0.0.0-missing: the root has \
dash [0-9]" "the $run run"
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
    echo "missing versions said every run, counted, and two versions of one package named"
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

# prune: leaves the newest CIRCLE_ROOT_KEEP roots.
prune() {
    need mmdebstrap
    local cache=$mine/cache list=$mine/list a b log=$mine/said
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

# across: a release built in a root of the other Debian release, and the root a verify of it
# then asks for, from the Root: lines its builds record, is the same one, and rebuilds it
# identically; gathered and signed, verify here says each of its packages reproduces.
across() {
    need mmdebstrap bwrap
    local own other reference=$work/a/build release out=$mine/release again=$mine/again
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
    local preset
    for preset in "${packaged[@]}"; do
        grep -qx "Suite: $other" "$out/$preset/buildinfo.txt" ||
            fail "$preset records no Suite: $other"
        grep -qx "Architecture: $(dpkg --print-architecture)" "$out/$preset/buildinfo.txt" ||
            fail "$preset records no Architecture:"
    done
    # What a verify knows: the Root: lines and what the presets need.
    { sed -n 's/^Root: //p' "$out"/*/buildinfo.txt && bash "$root_sh" needs "${packaged[@]}"; } |
        awk 'NF >= 2 { v[$1] = $2; next } { n[$1] = 1 }
            END { for (k in v) print k, v[k]; for (k in n) if (!(k in v)) print k }' |
        sort >"$mine/list"
    local root
    root=$(bash "$root_sh" make "$mine/list" "$other" 2>"$mine/said") ||
        { cat "$mine/said"; fail "no root of the recorded packages"; }
    cat "$mine/said"
    ! grep -q '^root: making' "$mine/said" || fail "the verify's root was made again, not shared"
    bash "$root_sh" build "$root" "$release" "$again" \
        "circle release checks <release-checks@circle.invalid>" "${packaged[@]}" ||
        fail "the rebuild failed"
    local file
    for preset in "${packaged[@]}"; do
        while read -r file; do
            cmp "$out/$preset/$file" "$again/$preset/$file" || fail "$preset/$file differs"
        done <"$out/$preset/package-files.txt"
    done
    echo "a release built on $other from $own shares its root with its verify and rebuilds alike"
    verified_across "$release"
}
# verified_across SOURCE: the release built on $other, gathered, signed with the throwaway keys
# and verified here, from an unpacked source release: every file holds, each package reproduced.
verified_across() {
    if [[ ! -f $src/cmake/release/release.py ]]; then
        echo "(verify is the shell script here, which knows no suite: not verified across)"
        return
    fi
    need gpg sqv osslsigncode zip rpmsign openssl
    local dist=$mine/dist tree=$mine/unpacked builds="" preset said=$mine/verify.log status=0
    for preset in "${packaged[@]}"; do
        builds+="$out/$preset;"
    done
    cmake "-DDIST=$dist" "-DBUILDS=${builds%;}" "-DSOURCE=$1" -P "$src/cmake/release/dist.cmake" ||
        fail "the release built on $other could not be gathered"
    GNUPGHOME=$(cat "$keys/gnupghome") CIRCLE_GPG_KEY=$(cat "$keys/fingerprint") \
        CIRCLE_AUTHENTICODE_CERT=$keys/authenticode.pem \
        CIRCLE_AUTHENTICODE_KEY=$keys/authenticode.key "$src/cmake/release/sign.sh" "$dist" ||
        fail "the release built on $other could not be signed"
    mkdir -p "$tree"
    cp -r "$src/cmake" "$tree/"
    CIRCLE_AUTHENTICODE_CA=$keys/authenticode.pem "$tree/cmake/release/verify.sh" \
        --key "$keys/release-key.asc" "$dist" >"$said" 2>&1 || status=$?
    cat "$said"
    ((status == 0)) || fail "verify of the release built on $other gave status $status"
    local name count=0
    while read -r _ name; do
        case $name in
        *.tar.gz) [[ $name != "${1##*/}" ]] || continue ;;
        *.buildinfo) continue ;;
        esac
        grep -qxF "$name: signed and reproduced" "$said" ||
            fail "no line '$name: signed and reproduced'"
        count=$((count + 1))
    done <"$dist/SHA256SUMS"
    ((count > 0)) || fail "SHA256SUMS lists no package"
    echo "all $count packages of the release built on $other: signed and reproduced on $own"
}

case $check in
root/hostile-build/*/*)
    IFS=/ read -r _ _ as where <<<"$check"
    hostile "$as" "$where"
    ;;
root/hostile-release/*/*)
    IFS=/ read -r _ _ as where <<<"$check"
    hostile "$as" "$where" verify
    ;;
root/outputs) outputs ;;
root/terminated) terminated ;;
root/cache-tampered) cache_tampered ;;
root/insecure-sources) insecure ;;
root/versions) versions ;;
root/prune) prune ;;
root/descriptors) descriptors ;;
root/other-suite) other_suite ;;
root/across-releases) across ;;
*) fail "no case $check" ;;
esac
