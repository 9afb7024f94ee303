#!/usr/bin/env bash
# Clean roots for the release's builds, so that the maintainer's builds and a user's rebuilds are
# the same process on any Linux: a Debian root made with mmdebstrap from a list of packages (each
# at a version, where one is given), kept unpacked in a cache, and builds run in it, or with this
# machine's own tools, in a bubblewrap sandbox, as root or as a plain user.
#
#   root.sh needs PRESET...       the Debian packages that those package presets' builds need
#   root.sh sources SUITE         the apt sources that make makes a root of SUITE from
#   root.sh make LIST [SUITE [DEBS [SNAPSHOT]]]
#                                 makes the root of LIST's packages, one "NAME [VERSION [soft]]" a
#                                 line, of the Debian release SUITE (default: this machine's), or
#                                 finds it in the cache, and prints its directory; a soft version
#                                 the apt sources lack is said, on every run, and let go, any other
#                                 is an error; with DEBS ("SHA256 SIZE FILE" a line, as a
#                                 buildinfo's Root-Checksums-Sha256), of those .debs alone, each
#                                 checked before it is used, the ones the sources lack taken from
#                                 the snapshot archive of the time SNAPSHOT (YYYYMMDDTHHMMSSZ)
#   root.sh fetch DEBS DIR [SNAPSHOT]
#                                 downloads each .deb DEBS records into DIR/pool, as make does,
#                                 each checked, and writes DIR/archive.list, an apt source of them
#   root.sh index DIR SUITE       makes DIR an apt archive of SUITE's main of the .debs in
#                                 DIR/pool, unsigned, as fetch makes one
#   root.sh build ROOT SOURCE OUT MAINTAINER PRESET...
#                                 builds each preset's packages from the source release SOURCE in
#                                 the root ROOT that make printed, or with this machine's own tools
#                                 for ROOT /, into OUT/PRESET: its package files, package-files.txt,
#                                 buildinfo.txt and build.log, and "failed" if it failed
#   root.sh release [--suite SUITE] SOURCE OUT MAINTAINER PRESET...
#                                 a root of what the presets need at the mirror's versions, then
#                                 build, as RELEASING.md makes a release
#   root.sh prune                 removes all but the newest roots of the cache
#
#   CIRCLE_APT_SOURCES     an apt sources file to make roots from (e.g. a snapshot archive's, once
#                          a release's versions have left the mirror); else this machine's own
#                          Debian sources, for the suite asked for
#   CIRCLE_SNAPSHOT        the snapshot archive's address, as apt's Acquire::Snapshots::URI
#                          writes it (@PATH@ the entry's path, @SNAPSHOTID@ the time); else the
#                          one apt knows for the host (apt 2.7 and later, for Debian's archives)
#   CIRCLE_ROOT_CACHE      where roots are kept (default ~/.cache/circle-roots)
#   CIRCLE_ROOT_KEEP       how many roots prune, and each new root, leave (default 3)
#   CIRCLE_BUILD_TIMEOUT   seconds a build may take (default 900)
#   CIRCLE_BUILD_PROCESSES processes a build may fork, counted with all others of its user (as
#                          root: nobody) on this machine (default 4096)
#
# The sandbox (bubblewrap) each build runs in prevents: writing anywhere but its own build
# directory; reading the user's home, keys and other files (only the root, or for ROOT / only this
# machine's /usr, /etc without its shadow files, and dpkg's database, are there, read-only); any
# privilege (an unprivileged uid in a user namespace, never the host's root: as root, the build
# runs as nobody; no capabilities, no_new_privs, no nested user namespaces, no supplementary
# groups); the network, the host's processes, IPC and /proc (its own namespaces, its own session);
# the caller's kernel keyrings (an empty session keyring of its own); the system calls its seccomp
# filter refuses (release.py sandbox-filter: the keyrings, ptrace, perf, BPF, userfaultfd, kexec,
# mounts, personalities, new user namespaces, TIOCSTI and TIOCLINUX, io_uring, sockets but Unix,
# IP and netlink ones, for the 32-bit x86 ABI too);
# outliving root.sh or its time limit; forking more than its limit of processes; and reaching
# root.sh's outputs other than as regular files of the expected names within a size limit. It
# does not prevent: use of the kernel's other system calls, so a flaw in one stays a way out;
# using CPU, memory and the build directory's disk until the time limit; reading what any user
# may read of this machine's /usr and /etc (ROOT /), and, as a plain user without subordinate ids
# in /etc/subuid and /etc/subgid (which the groups are dropped with), what the user's groups may
# read, which root.sh then says; making packages that differ, which the comparison of a rebuild
# catches.
set -euo pipefail
# What it writes, in the cache above all, is writable by its owner alone, as the cache's checks
# ask, whatever the caller's umask.
umask 022

here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C
say() {
    echo "root: $*" >&2
}
fail() {
    say "$@"
    exit 1
}
usage() {
    sed -n 's/^#   root.sh /usage: root.sh /p' "$0" >&2
    exit 2
}
(($#)) || usage
command=$1
shift

# The largest output a build may leave (its log keeps its last MiB), and how many package files.
package_limit=$((256 << 20))
log_limit=$((1 << 20))
list_limit=64
# Where a build runs, as the sandbox shows it; the release checks prove the packages do not
# depend on it, but a rebuild and the release's build share it all the same.
build_uid=1000
# As root, builds run as nobody, whom the host grants nothing.
nobody=65534
# mmdebstrap's variant of every root: the Essential packages, apt, and what its list names.
variant=apt

# needs PRESET...: each package preset's compiler and C library, and what every build needs.
needs() {
    local preset triple architecture
    printf '%s\n' cmake make binutils file gzip xz-utils tar zip rpm debugedit elfutils
    for preset in "$@"; do
        case $preset in
        release) printf '%s\n' g++ musl-dev ;;
        windows-*) printf '%s\n' g++-mingw-w64-i686-win32 ;;
        linux-*)
            # Every published Linux package is linked with musl.
            while read -r triple _ architecture _; do
                [[ linux-$architecture == "$preset" ]] || continue
                printf '%s\n' "g++-$triple" "musl-dev:$architecture"
            done < <(cmake -P "$here/../toolchains/linux-targets.cmake" 2>&1)
            ;;
        *) fail "no packages known for the preset $preset" ;;
        esac
    done
}

# close_fds: closes every descriptor above 2 of this (sub)shell, so that none reaches mmdebstrap
# (whose hooks fail on an inherited 3 or 8) or a build (a descriptor of a directory would lead
# out of its sandbox).
close_fds() {
    local fd
    for fd in /proc/"$BASHPID"/fd/*; do
        fd=${fd##*/}
        if ((fd > 2)); then
            eval "exec $fd>&-" 2>/dev/null || true
        fi
    done
}

host_suite() {
    sed -n 's/^VERSION_CODENAME=//p' /etc/os-release 2>/dev/null || true
}
host_architecture() {
    dpkg --print-architecture 2>/dev/null || echo amd64
}

# insecure FILE...: names each line of these apt sources that turns authentication off.
insecure() {
    awk '
        function off(key, value) {
            key = tolower(key)
            value = tolower(value)
            # Every word apt reads as false.
            no = "^(no|false|0|off|without|disable)$"
            if (key ~ /^(trusted|allow-insecure|allow-weak|allow-downgrade-to-insecure)$/)
                return value !~ no
            if (key ~ /^(check-valid-until|check-date)$/)
                return value ~ no
            return 0
        }
        { line = $0; sub(/#.*/, "", line) }
        line ~ /^[ \t]*deb(-src)?[ \t]+\[/ {
            options = line
            sub(/^[^[]*\[/, "", options)
            sub(/\].*/, "", options)
            n = split(options, option, /[ \t]+/)
            for (i = 1; i <= n; i++) {
                split(option[i], kv, "=")
                if (kv[1] != "" && off(kv[1], kv[2]))
                    printf "%s:%d: %s\n", FILENAME, FNR, option[i]
            }
            next
        }
        # apt takes blanks between a field name and its colon.
        line ~ /^[A-Za-z-]+[ \t]*:/ {
            key = line
            sub(/[ \t]*:.*/, "", key)
            value = line
            sub(/^[^:]*:[ \t]*/, "", value)
            sub(/[ \t]+$/, "", value)
            sub(/[ \t]+$/, "", line)
            if (off(key, value))
                printf "%s:%d: %s\n", FILENAME, FNR, line
        }' "$@"
}

# entries FILE...: each Debian package entry ("deb") of these apt sources, one
# "URI SUITE SIGNED-BY COMPONENT..." a line ("-" for no Signed-By file).
entries() {
    awk '
        function flush(   u, s, nu, ns, uri, suite) {
            if (types ~ /(^| )deb( |$)/ && enabled != "no") {
                nu = split(uris, uri, / +/)
                ns = split(suites, suite, / +/)
                for (u = 1; u <= nu; u++)
                    for (s = 1; s <= ns; s++)
                        if (uri[u] != "" && suite[s] != "")
                            print uri[u], suite[s], (signed == "" ? "-" : signed), components
            }
            types = uris = suites = components = signed = enabled = ""
        }
        FILENAME ~ /\.sources$/ {
            if (FNR == 1) flush()
            if ($0 ~ /^[ \t]*$/) { flush(); next }
            if ($0 ~ /^#/ || $0 ~ /^[ \t]/) next
            key = tolower($0); sub(/:.*/, "", key)
            value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "components") components = value
            else if (key == "enabled") enabled = tolower(value)
            else if (key == "signed-by" && value ~ /^\//) signed = value
            next
        }
        {
            if (FNR == 1) flush()
            line = $0; sub(/#.*/, "", line)
            if (line !~ /^[ \t]*deb[ \t]/) next
            signed = "-"
            if (line ~ /\[/) {
                options = line; sub(/^[^[]*\[/, "", options); sub(/\].*/, "", options)
                n = split(options, option, /[ \t]+/)
                for (i = 1; i <= n; i++)
                    if (option[i] ~ /^signed-by=\//) signed = substr(option[i], 11)
                sub(/\[[^]]*\]/, "", line)
            }
            n = split(line, word, /[ \t]+/)
            rest = ""
            for (i = 1; i <= n && word[i] == ""; i++) ;
            first = i
            for (i = first + 3; i <= n; i++) if (word[i] != "") rest = rest " " word[i]
            print word[first + 1], word[first + 2], signed, substr(rest, 2)
        }
        END { flush() }' "$@"
}

# sources SUITE: the apt sources a root of SUITE is made from, on stdout: CIRCLE_APT_SOURCES as it
# is, or this machine's Debian entries with SUITE, SUITE-updates and SUITE-security in place of
# its own release's. Refuses any that turn authentication off.
sources() {
    local suite=$1 files=() file found
    if [[ -n ${CIRCLE_APT_SOURCES:-} ]]; then
        [[ -f $CIRCLE_APT_SOURCES ]] || fail "CIRCLE_APT_SOURCES names no file: $CIRCLE_APT_SOURCES"
        files=("$CIRCLE_APT_SOURCES")
    else
        for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
            /etc/apt/sources.list.d/*.sources; do
            [[ ! -f $file ]] || files+=("$file")
        done
        ((${#files[@]})) || fail "no apt sources here: set CIRCLE_APT_SOURCES"
    fi
    found=$(insecure "${files[@]}")
    [[ -z $found ]] || fail "apt sources that turn authentication off are refused:" \
        "${found//$'\n'/; }"
    if [[ -n ${CIRCLE_APT_SOURCES:-} ]]; then
        cat "$CIRCLE_APT_SOURCES"
        return
    fi
    # This machine's own release is the suite its entries name; os-release may say another (e.g.
    # inside a root), so the first plain suite of the entries stands in for it then.
    entries "${files[@]}" | awk -v own="$(host_suite)" -v suite="$suite" '
        { uri[NR] = $1; name[NR] = $2; signed[NR] = $3
          $1 = $2 = $3 = ""; sub(/^ +/, ""); components[NR] = $0
          base = name[NR]; sub(/-(updates|security)$/, "", base); bases[NR] = base
          if (base == own) mine = own
          if (first == "" && name[NR] !~ /-/) first = name[NR] }
        END {
            if (mine == "") mine = first
            for (i = 1; i <= NR; i++) {
                if (bases[i] != mine) continue
                rest = substr(name[i], length(mine) + 1)
                if (rest != "" && rest != "-updates" && rest != "-security") continue
                printf "deb %s%s %s%s %s\n", (signed[i] == "-" ? "" : "[signed-by=" signed[i] "] "),
                    uri[i], suite, rest, components[i]
            }
        }'
}

# cache: the root cache's directory, made if need be; refused if it is a link, another user's, or
# writable by anyone else.
cache() {
    local dir=${CIRCLE_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/circle-roots}
    if [[ ! -L $dir && ! -e $dir ]]; then
        mkdir -p -- "$(dirname -- "$dir")"
        mkdir -m 0700 -- "$dir"
    fi
    [[ -d $dir && ! -L $dir ]] || fail "the root cache $dir is not a directory (or is a link)"
    owned "$dir" || fail "the root cache $dir is another user's, or others may write in it"
    printf '%s' "$dir"
}
# owned PATH: PATH, not followed if a link, is this user's and writable by no one else.
owned() {
    local owner mode
    read -r owner mode < <(stat -c '%u %a' -- "$1")
    [[ $owner == "$EUID" && ! -L $1 ]] && (((8#$mode & 8#022) == 0))
}
# file_of PATH: PATH is a regular file of this user's, writable by no one else.
file_of() {
    [[ -f $1 && ! -L $1 ]] && owned "$1"
}

# lock PATH [flock option]: locks PATH, a directory made for it, without opening any link; the
# lock's descriptor is lock_fd.
lock_fd=
lock() {
    local path=$1
    shift
    if [[ -L $path || (-e $path && ! -d $path) ]]; then
        say "the lock $path is not a directory: removed"
        rm -f -- "$path"
    fi
    mkdir -m 0700 -- "$path" 2>/dev/null || true
    if [[ ! -d $path || -L $path ]] || ! owned "$path"; then
        fail "the lock $path is not a directory of this user's"
    fi
    exec {lock_fd}<"$path"
    [[ $(stat -L -c %d:%i "/proc/$BASHPID/fd/$lock_fd") == "$(stat -c %d:%i -- "$path")" ]] ||
        fail "the lock $path changed while it was opened"
    flock "$@" "$lock_fd"
}
unlock() {
    [[ -z $lock_fd ]] || exec {lock_fd}>&-
    lock_fd=
}

# walk ROOT: every path of ROOT, its type, mode, size, times, owner and link target, in order; a
# root whose walk is not the one recorded when it was made has changed since.
walk() {
    find "$1" -printf '%y %#m %s %T@ %C@ %U:%G %P -> %l\n' | sort
}

# checked ENTRY: the cache entry ENTRY is what was recorded when it was made; else says why not.
checked() {
    sound "$1" && unchanged "$1"
}
# sound ENTRY: ENTRY is a directory of this user's, no link, that others may not write, with every
# record; else says why not.
sound() {
    local entry=$1 file
    if [[ -L $entry ]]; then
        say "the cached root $entry is a link: refused"
        return 1
    fi
    [[ -d $entry ]] || return 1
    if ! owned "$entry" || ! owned "$entry/root"; then
        say "the cached root $entry is another user's, or others may write in it: refused"
        return 1
    fi
    for file in walk sums packages sources suite substituted debs time used; do
        if [[ ! -e $entry/$file && ($file == debs || $file == time) ]]; then
            say "the cached root $entry was made by an older root.sh, which recorded no $file:" \
                "made again"
            return 1
        elif ! file_of "$entry/$file"; then
            say "the cached root $entry has no record $file of this user's: refused"
            return 1
        fi
    done
}
# unchanged ENTRY: the walk of ENTRY's root is the one recorded; else says so.
unchanged() {
    if ! cmp -s <(walk "$1/root") "$1/walk"; then
        say "the cached root $1 is not as it was made: refused"
        return 1
    fi
}

# refuse ENTRY: moves a refused cache entry out of the way, and removes it where it can.
refuse() {
    local entry=$1 aside
    if [[ -L $entry || -f $entry ]]; then
        rm -f -- "$entry"
        return
    fi
    [[ -e $entry ]] || return 0
    aside=$(mktemp -u "$entry.refused.XXXXXX")
    mv -T -- "$entry" "$aside"
    chmod -R u+rwX -- "$aside" 2>/dev/null || true
    rm -rf -- "$aside" 2>/dev/null || say "the refused root is left at $aside: remove it"
}

# canonical LIST: LIST's packages, one "NAME [VERSION]" a line, sorted, the native architecture's
# qualifier dropped; a package at two versions is an error.
canonical() {
    local native
    native=$(host_architecture)
    awk -v native=":$native" '
        NF { name = $1
             if (substr(name, length(name) - length(native) + 1) == native)
                 name = substr(name, 1, length(name) - length(native))
             if (NF == 1) { named[name] = 1; next }
             if (name in version && version[name] != $2) {
                 two[name] = two[name] (two[name] == "" ? version[name] : "") " and " $2
                 next
             }
             # A version any line demands is demanded.
             soft[name] = (name in version ? soft[name] : 1) && NF >= 3 && $3 == "soft"
             version[name] = $2 }
        END { bad = 0
              for (name in two) {
                  printf "two versions of %s: %s\n", name, two[name] > "/dev/stderr"
                  bad = 1
              }
              if (bad) exit 1
              for (name in version) print name, version[name], (soft[name] ? "soft" : "")
              for (name in named) if (!(name in version)) print name }' "$1" |
        sed 's/ *$//' | sort
}

# key SUITE LIST SOURCES: what names a root: its packages at their versions, the suite, the
# architecture and the apt sources, all of which a verify of the release knows too.
key() {
    { echo "$1 $(host_architecture)" && cut -d ' ' -f 1,2 "$2" && cat "$3"; } |
        sha256sum | cut -c1-32
}

# make_root LIST SUITE [DEBS [SNAPSHOT]]: prints the cached root of LIST, made if need be; says
# every version it lacks, each time. With DEBS, the record of each of its .debs, it is made of
# those alone, each checked before use, from the snapshot archive of SNAPSHOT's time where the
# sources no longer have one.
make_root() {
    local list=$1 suite=$2 debs=${3:-} snapshot=${4:-} cache work key entry
    [[ $suite =~ ^[a-z][a-z0-9-]*$ ]] || fail "no Debian release is called '$suite'"
    cache=$(cache)
    work=$(mktemp -d)
    # shellcheck disable=SC2064 # the directory is known now
    trap "rm -rf '$work'" EXIT
    # Read once, as LIST may be a pipe.
    cat -- "$list" >"$work/given" || fail "cannot read $list"
    # Names and versions as Debian writes them, and no more: apt matches a version in a preference
    # as a shell pattern, or as a regular expression between slashes; every byte is text here.
    local bad
    bad=$(grep -anvxE '[a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)?( [0-9A-Za-z.+~:-]+( soft)?)?|' \
        "$work/given" | head -n 1 | cat -v) || true
    [[ -z $bad ]] || fail "no package, version and soft or not: $list:$bad"
    canonical "$work/given" >"$work/list" 2>"$work/two" ||
        fail "the builds record $(paste -sd ';' "$work/two" | sed 's/;/; /g')"
    : >"$work/want"
    if [[ -n $debs ]]; then
        wanted "$debs" "$snapshot" "$work/want"
        mkdir "$work/fetched"
        printf '%s\n' "$snapshot" >"$work/fetched/snapshot"
    fi
    # mmdebstrap reads a sources file's format from its name.
    local format
    format=$(given_format)
    sources "$suite" >"$work/sources.$format"
    [[ -s $work/sources.$format ]] ||
        fail "this machine's apt sources have no Debian entries for $suite"
    ln -s "sources.$format" "$work/sources"
    local request
    request=$(key "$suite" "$work/list" "$work/sources")
    key=$(aliased "$cache" "$request")
    entry=$cache/$key
    lock "$entry.lock" -s
    if checked "$entry" && recorded "$entry" "$work/want"; then
        demanded "$entry" "$work/list" "$suite"
        touch "$entry/used"
        said "$entry" "$suite"
        unlock
        printf '%s\n' "$entry/root"
        return
    fi
    unlock
    lock "$entry.lock" -x
    if ! { checked "$entry" && recorded "$entry" "$work/want"; } 2>/dev/null; then
        # Another make may have made it, and named it by what it holds, while this one waited.
        local now
        now=$(aliased "$cache" "$request")
        if [[ $now != "$key" ]] && checked "$cache/$now" 2>/dev/null; then
            entry=$cache/$now
        else
            refuse "$entry"
            # Not in a subshell, whose signals root.sh would not see until it ended.
            made "$cache" "$request" "$work" "$suite" "$key" >"$work/entry"
            entry=$(cat "$work/entry")
        fi
    fi
    unlock
    touch "$entry/used"
    said "$entry" "$suite"
    prune_cache "$cache" "${entry##*/}"
    printf '%s\n' "$entry/root"
}

# wanted DEBS SNAPSHOT WANT: DEBS's records, checked and sorted, into WANT; refused where one is
# not "SHA256 SIZE FILE" of a .deb as apt names it, a file is recorded twice, or SNAPSHOT is no
# archive time.
wanted() {
    local bad
    cat -- "$1" >"$3.given" || fail "cannot read $1"
    bad=$(grep -anvxE \
        '[0-9a-f]{64} [0-9]{1,12} [a-z0-9][a-z0-9+.-]*_([0-9A-Za-z.+~-]|%3a)+_[a-z0-9-]+\.deb' \
        "$3.given" | head -n 1 | cat -v) || true
    [[ -z $bad ]] || fail "no 'SHA256 SIZE FILE' of a .deb: $1:$bad"
    sort -u -k 3,3 -k 1,2 "$3.given" >"$3"
    [[ -z $(cut -d ' ' -f 3 "$3" | uniq -d) ]] || fail "$1 records a .deb twice, with other sums"
    [[ -z $2 || $2 =~ ^[0-9]{8}T[0-9]{6}Z$ ]] ||
        fail "no archive time as apt's snapshot IDs write it: $2"
}

# recorded ENTRY WANT: the root ENTRY is made of the .debs WANT records, where it records any.
recorded() {
    [[ ! -s $2 ]] || cmp -s -- "$1/debs" "$2" || {
        say "the cached root $1 holds other .debs than the buildinfo records: made again"
        return 1
    }
}

# aliased CACHE REQUEST: the key of the root REQUEST's list is kept under. A list without versions
# is of the mirror's versions of the day: its root is kept under the key of what it then holds,
# which a verify of the builds made in it asks for.
aliased() {
    local alias=$1/$2.alias key=$2
    if file_of "$alias"; then
        key=$(head -c 64 "$alias")
        [[ $key =~ ^[0-9a-f]{32}$ ]] || key=$2
    fi
    printf '%s' "$key"
}

# demanded ENTRY LIST SUITE: fails unless the root ENTRY has every version LIST demands (not soft):
# a root made of the same versions, soft, lacks those the sources then lacked.
demanded() {
    local lacked=()
    mapfile -t lacked < <(awk 'NR == FNR { lacked[$1 " " $2] = 1; next }
        NF == 2 && ($1 " " $2) in lacked { print $1, $2 }' "$1/substituted" "$2")
    ((${#lacked[@]} == 0)) || lacking "$3" "${lacked[@]}"
}
# lacking SUITE "NAME VERSION"...: fails, as SUITE's apt sources lack these demanded versions.
lacking() {
    local suite=$1 named
    shift
    named=$(printf '%s, ' "${@:1:3}")
    named=${named%, }
    (($# <= 3)) || named+=", ..."
    fail "the apt sources of $suite lack $# of the versions the builds recorded ($named): set" \
        "CIRCLE_APT_SOURCES to an apt sources file of an archive that has them (a snapshot's)"
}

# said ENTRY SUITE: what the root lacks of the recorded versions, on every run.
said() {
    local name recorded has
    while read -r name recorded has; do
        say "the apt sources of $2 lack $name $recorded: the root has $name $has"
    done <"$1/substituted"
}

# unmade PART: ends the mmdebstrap job making the root PART, asking first (so that it may undo
# its own mounts), and removes PART; for the traps of INT, TERM and HUP.
making=
unmade() {
    kill -TERM -- "-$making" 2>/dev/null || true
    settled
    refuse "$1"
    exit 1
}
# settled: waits 5 s at most for every process of the job making the root to end, and kills what
# is left, so that none outlives root.sh: mmdebstrap ends its own group with HUP on a failure, and
# goes on cleaning up after the job's first process has ended.
settled() {
    local _
    for _ in $(seq 50); do
        kill -0 -- "-$making" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "-$making" 2>/dev/null || true
    wait "$making" 2>/dev/null || true
}

# kept DEBS ROOT: the record of the .debs in DEBS, as mmdebstrap's apt kept them, of every
# package dpkg has in ROOT: "SHA256 SIZE FILE" a line, FILE as apt names a downloaded package.
kept() {
    local debs=$1 root=$2 file missing=()
    while read -r file; do
        if [[ -f $debs/$file && ! -L $debs/$file ]]; then
            printf '%s %s %s\n' "$(sha256sum <"$debs/$file" | cut -d ' ' -f 1)" \
                "$(stat -c %s -- "$debs/$file")" "$file"
        else
            missing+=("$file")
        fi
    done < <(dpkg-query --admindir="$root/var/lib/dpkg" -W \
        -f '${Package}_${Version}_${Architecture}.deb\n' | sed 's/:/%3a/g' | sort)
    ((${#missing[@]} == 0)) || fail "apt kept no .deb of ${missing[*]:0:3} (of ${#missing[@]}):" \
        "the root's sources must be fetched from, not read in place (copy: rather than file:)"
}

# private_apt DIR SOURCES NATIVE ARCHITECTURE...: an apt of its own in DIR, for apt-get with
# APT_CONFIG=DIR/apt.conf, as mmdebstrap sets one up: SOURCES its only sources, this machine's
# keyrings, nothing installed.
private_apt() {
    local dir=$1 sources=$2 native=$3 trusted="" parts=""
    shift 3
    [[ $dir != *[\"\\]* ]] || fail "apt cannot be told of a directory named $dir"
    mkdir -p "$dir/etc/apt/apt.conf.d" "$dir/etc/apt/preferences.d" \
        "$dir/etc/apt/sources.list.d" "$dir/var/lib/apt/lists/partial" \
        "$dir/var/cache/apt/archives/partial" "$dir/var/lib/dpkg"
    : >"$dir/var/lib/dpkg/status"
    cp -- "$sources" "$dir/etc/apt/sources.list.d/given.$(sources_format "$sources")"
    # apt-config leaves out a keyring file that does not exist, as on Debian 13.
    eval "$(apt-config shell trusted Dir::Etc::Trusted/f parts Dir::Etc::TrustedParts/d)"
    {
        printf 'Apt::Architecture "%s";\nApt::Architectures {' "$native"
        printf ' "%s";' "$@"
        printf ' };\nDir "%s/";\nDir::State::Status "%s/var/lib/dpkg/status";\n' "$dir" "$dir"
        [[ -z $trusted ]] || printf 'Dir::Etc::Trusted "%s";\n' "$trusted"
        [[ -z $parts ]] || printf 'Dir::Etc::TrustedParts "%s";\n' "$parts"
    } >"$dir/apt.conf"
}
# sources_format FILE: list or sources, the format of the sources file FILE (or of the file it
# links to), by its name, as apt and mmdebstrap read it.
sources_format() {
    [[ $(readlink -f -- "$1") == *.sources ]] && echo sources || echo list
}
# given_format: the format of the apt sources that sources prints, by CIRCLE_APT_SOURCES's own
# name, or of this machine's entries, one a line.
given_format() {
    [[ ${CIRCLE_APT_SOURCES:-} == *.sources ]] && echo sources || echo list
}

# snapshot_sources SOURCES ID: SOURCES's Debian entries, each of the snapshot archive of the time
# ID: CIRCLE_SNAPSHOT, else apt's own address for its host (apt 2.7 and later know Debian's), with
# @PATH@ the entry's path and @SNAPSHOTID@ ID, as apt's Acquire::Snapshots::URI is written.
snapshot_sources() {
    local sources=$1 id=$2 uri suite signed components host path template kept=0
    while read -r uri suite signed components; do
        host=${uri#*://}
        [[ $host != "$uri" ]] || host=
        host=${host%%/*}
        path=${uri#*:}
        path=${path#//"$host"}
        path=${path#/}
        path=${path%/}
        template=${CIRCLE_SNAPSHOT:-}
        if [[ -z $template && -n $host ]]; then
            template=$(apt-config dump 2>/dev/null |
                awk -v key="Acquire::Snapshots::URI::Host::$host" '
                $1 == key { value = $0; sub(/^[^ ]+ "/, "", value); sub(/";$/, "", value)
                            print value; exit }')
        fi
        if [[ -z $template ]]; then
            say "no snapshot archive is known for $uri (CIRCLE_SNAPSHOT names one): left out"
            continue
        fi
        kept=$((kept + 1))
        template=${template//@PATH@/$path}
        # Its Release files have expired since: the .debs' recorded checksums vouch for them.
        [[ $signed == - ]] && signed= || signed="signed-by=$signed "
        printf 'deb [%scheck-valid-until=no] %s %s %s\n' "$signed" \
            "${template//@SNAPSHOTID@/$id}" "$suite" "$components"
    done < <(entries "$sources")
    ((kept)) || fail "no snapshot archive is known for the apt sources: set CIRCLE_SNAPSHOT to" \
        "its address, as apt's Acquire::Snapshots::URI writes it (@PATH@, @SNAPSHOTID@)"
}

# fetch WANT SOURCES DIR SUITE ARCHITECTURE...: downloads each .deb WANT records ("SHA256 SIZE
# FILE", FILE as apt names it) with apt, from SOURCES where they have it, else from the snapshot archive
# of the time DIR/snapshot gives; checks each against its record before anything reads it; and
# makes DIR/archive.list, the sources of an archive of these alone. Fails naming what no archive
# has, and a .deb of another checksum than its record.
fetch() {
    local want=$1 sources=$2 dir=$3 suite=$4 pool=$3/pool native
    shift 4
    native=$(host_architecture)
    mkdir -p -- "$pool"
    # Each file's request: NAME:ARCHITECTURE=VERSION.
    awk '{ split($3, part, "_"); version = part[2]; gsub(/%3a/, ":", version)
           sub(/\.deb$/, "", part[3]); print part[1] ":" part[3] "=" version }' "$want" \
        >"$dir/requests"
    local from="the apt sources" where
    for where in mirror snapshot; do
        [[ -s $dir/requests ]] || break
        if [[ $where == snapshot ]]; then
            local id
            id=$(cat "$dir/snapshot" 2>/dev/null) || true
            [[ $id =~ ^[0-9]{8}T[0-9]{6}Z$ ]] ||
                lacking_files "$dir/requests" "the buildinfo records no archive time"
            # A snapshot of the past alone: the record names its root's time, and the archive
            # then held those versions, whoever signed it.
            local when
            when=$(date -u +%s 2>/dev/null \
                -d "${id:0:4}-${id:4:2}-${id:6:2} ${id:9:2}:${id:11:2}:${id:13:2}") ||
                fail "no archive time: $id"
            ((when <= $(date -u +%s))) || fail "the buildinfo records an archive time to come: $id"
            snapshot_sources "$sources" "$id" >"$dir/snapshot.list"
            say "the apt sources lack $(wc -l <"$dir/requests") of the recorded .debs: taking" \
                "them from the snapshot archive of $id ($((($(date -u +%s) - when) / 86400)) days ago)"
            sources=$dir/snapshot.list
            from="the snapshot of $id"
        fi
        rm -rf -- "$dir/apt"
        private_apt "$dir/apt" "$sources" "$native" "$@"
        APT_CONFIG=$dir/apt/apt.conf apt-get -q update >"$dir/update.log" 2>&1 ||
            fail "apt could not read the sources ($from): $(grep '^E:' "$dir/update.log" |
                head -n 2 | tr '\n' ' ')"
        download "$dir" "$from"
    done
    [[ ! -s $dir/requests ]] || lacking_files "$dir/requests" "nor has the snapshot archive"
    # Every .deb as its record says, before the root is made of them.
    local sum size file has
    while read -r sum size file; do
        [[ -f $pool/$file && ! -L $pool/$file ]] || fail "apt gave no $file"
        has=$(sha256sum <"$pool/$file" | cut -d ' ' -f 1)
        [[ $has == "$sum" ]] ||
            fail "$file ($(cat "$dir/from/$file" 2>/dev/null)) has the sha256 $has, not the" \
                "$sum its record gives: refused"
        has=$(stat -c %s -- "$pool/$file")
        [[ $has == "$size" ]] || fail "$file ($(cat "$dir/from/$file" 2>/dev/null)) is $has" \
            "bytes, not the $size its record gives: refused"
    done <"$want"
    index "$dir" "$suite"
    # Read by mmdebstrap's apt, which in its unshare mode is one of this user's subordinate ids.
    chmod 0711 "$dir"
    chmod -R a+rX "$pool" "$dir/dists"
    # Every file in it checked against the record as it came in, as no signature could vouch; a
    # URI's characters that apt's sources would read otherwise, escaped.
    printf 'deb [trusted=yes] copy:%s %s main\n' \
        "$(sed 's/%/%25/g; s/ /%20/g; s/\t/%09/g; s/#/%23/g; s/\[/%5b/g; s/\]/%5d/g' <<<"$dir")" \
        "$suite" >"$dir/archive.list"
}
# index DIR SUITE: DIR an apt archive of the .debs in DIR/pool, as mmdebstrap reads one: SUITE's
# main, with the Packages of each architecture they are of (and all), and its Release, unsigned.
index() {
    local dir=$1 suite=$2 arch architectures
    command -v apt-ftparchive >/dev/null || fail "apt-ftparchive is missing (Debian: apt-utils)"
    architectures=$(find "$dir/pool" -name '*.deb' -printf '%f\n' |
        sed -n 's/.*_\([a-z0-9-]*\)\.deb$/\1/p' | grep -vx all | sort -u) || true
    for arch in ${architectures:-$(host_architecture)}; do
        mkdir -p "$dir/dists/$suite/main/binary-$arch"
        (cd "$dir" && apt-ftparchive --arch "$arch" packages pool \
            >"dists/$suite/main/binary-$arch/Packages" 2>>"$dir/ftparchive.log") ||
            fail "apt-ftparchive could not index the .debs: $(tail -n 1 "$dir/ftparchive.log")"
    done
    apt-ftparchive -o "APT::FTPArchive::Release::Suite=$suite" \
        -o "APT::FTPArchive::Release::Codename=$suite" \
        -o "APT::FTPArchive::Release::Components=main" release "$dir/dists/$suite" \
        >"$dir/Release" 2>>"$dir/ftparchive.log" ||
        fail "apt-ftparchive could not index the .debs: $(tail -n 1 "$dir/ftparchive.log")"
    mv -- "$dir/Release" "$dir/dists/$suite/Release"
}
# download DIR FROM: downloads DIR/requests with DIR/apt into DIR/pool, leaving in DIR/requests
# those its sources lack.
download() {
    local dir=$1 from=$2 requests=() lacked=() status
    mapfile -t requests <"$dir/requests"
    while ((${#requests[@]})); do
        status=0
        (cd "$dir/pool" && APT_CONFIG=$dir/apt/apt.conf apt-get -q download -- "${requests[@]}") \
            >"$dir/download.log" 2>&1 || status=$?
        ((status != 0)) || break
        mapfile -t lacked < <(sed -n \
            -e "s/^E: Version '\([^']*\)' for '\([^']*\)' was not found\$/\2=\1/p" \
            -e "s/^E: Unable to locate package \(.*\)\$/\1/p" "$dir/download.log")
        ((${#lacked[@]})) || fail "apt could not download the .debs ($from): $(grep '^E:' \
            "$dir/download.log" | head -n 2 | tr '\n' ' ')"
        mapfile -t requests < <(printf '%s\n' "${requests[@]}" |
            awk 'NR == FNR { lacked[$0] = 1; next }
                 # apt names a version it lacks by the package alone, without its architecture.
                 { name = $0; sub(/=.*/, "", name); bare = $0; sub(/:[^=]*=/, "=", bare) }
                 !($0 in lacked) && !(name in lacked) && !(bare in lacked)' \
                <(printf '%s\n' "${lacked[@]}") -)
    done
    mkdir -p "$dir/from"
    local file
    for file in "$dir/pool"/*.deb; do
        [[ -e $dir/from/${file##*/} || ! -e $file ]] || echo "$from" >"$dir/from/${file##*/}"
    done
    comm -23 <(sort "$dir/requests") <(printf '%s\n' "${requests[@]}" | sort) >"$dir/requests.left"
    mv -- "$dir/requests.left" "$dir/requests"
}
# lacking_files REQUESTS WHY: fails, as the sources lack these recorded .debs.
lacking_files() {
    local named
    named=$(head -n 3 "$1" | paste -sd ' ')
    (($(wc -l <"$1") <= 3)) || named+=" ..."
    fail "the apt sources lack $(wc -l <"$1") of the recorded .debs ($named), and $2: set" \
        "CIRCLE_APT_SOURCES to an apt sources file of an archive that has them"
}

# made CACHE REQUEST WORK SUITE KEY: makes the root with mmdebstrap into a new entry, KEY, and
# prints the entry's path: its unpacked root and the records of what it is. A root of a list
# without versions, that lacked none, is named by what it holds instead, and REQUEST's alias
# says so.
made() {
    command -v mmdebstrap >/dev/null || fail "mmdebstrap is missing (Debian: mmdebstrap)"
    local cache=$1 request=$2 work=$3 suite=$4 key=$5 part native
    part=$cache/$key.part
    refuse "$part"
    mkdir -m 0700 "$part"
    native=$(host_architecture)
    local name version soft pins=() architectures=("$native") unversioned=0
    : >"$work/soft.pref"
    while read -r name version soft; do
        [[ -n $version ]] || unversioned=1
        [[ $name != *:* ]] || architectures+=("${name#*:}")
        if [[ $soft == soft ]]; then
            # A soft version is apt's choice where the sources have it, and else the sources' own:
            # a preference, which apt lets go of where it matches nothing, not a demand.
            pins+=("$name")
            printf 'Package: %s\nPin: version %s\nPin-Priority: 1001\n\n' "$name" "$version" \
                >>"$work/soft.pref"
        else
            pins+=("$name${version:+=$version}")
        fi
    done <"$work/list"
    mapfile -t architectures < <(printf '%s\n' "${architectures[@]}" | awk '!seen[$0]++')
    local mode=unshare log=$part/log made_at
    ((EUID != 0)) || mode=root
    # The archive's time, as apt's snapshot IDs write it, that a root of these versions may be
    # made from again once they have left the mirror.
    made_at=$(date -u +%Y%m%dT%H%M%SZ)
    local given=("$work"/sources.*) hooks=()
    if [[ -s $work/want ]]; then
        # The recorded .debs, each checked, are all that apt is given; the root keeps the sources
        # it would have been made from. Its archive is in here, which mmdebstrap's apt, as a
        # subordinate id, must pass through.
        chmod 0711 "$work"
        fetch "$work/want" "$work/sources" "$work/fetched" "$suite" "${architectures[@]}"
        given=("$work/fetched/archive.list")
        local named
        named=$(readlink "$work/sources")
        hooks=(--customize-hook='rm -f -- "$1/etc/apt/sources.list.d/0000archive.list"'
            --customize-hook="upload $named /etc/apt/sources.list.d/0000$named")
    else
        # The .debs apt downloaded are kept until the root is done, each one's checksum recorded.
        mkdir -m 0755 "$work/debs"
        hooks=(--skip=essential/unlink
            --customize-hook='sync-out /var/cache/apt/archives debs')
    fi
    say "making the root of $(wc -l <"$work/list") packages of $suite with mmdebstrap"
    # Unpacked once, as mmdebstrap writes it, owned by this user (mmdebstrap's unshare mode gives
    # subordinate ids), with no device (the sandbox makes /dev).
    mkdir -m 0755 "$part/root"
    # A job of its own, so that a signal to root.sh ends mmdebstrap and tar with it.
    set -m
    # dpkg's sync after every file it unpacks is most of a root's making, and a root cut short is
    # removed and made again in any case. The soft versions' preferences are apt's while it makes
    # the root, not the root's. mmdebstrap's copy-in reads them as this user, which its hooks,
    # run as a subordinate id in unshare mode, could not; by a name relative to where it starts,
    # as copy-in splits its words at spaces. tar stops at the archive's end, and what follows is
    # read to its end too and must be zeros: mmdebstrap, still writing them, would fail on a
    # broken pipe, and nothing after the root's archive may pass for part of it.
    ( (close_fds && cd "$work" && exec mmdebstrap --mode="$mode" --variant="$variant" \
        --dpkgopt=force-unsafe-io \
        --architectures="$(IFS=, && echo "${architectures[*]}")" \
        --include="$(IFS=, && echo "${pins[*]}")" \
        --setup-hook='copy-in soft.pref /etc/apt/preferences.d' \
        --customize-hook='rm -f -- "$1/etc/apt/preferences.d/soft.pref"' "${hooks[@]}" \
        "$suite" - "${given[@]}") </dev/null 2>"$log" |
        { tar -x -C "$part/root" --no-same-owner --exclude='./dev/*' || exit
            [[ $(tr -d '\0' | wc -c) -eq 0 ]] ||
                { echo "E: more than zeros after the root's archive" >&2 && exit 1; }
        } 2>>"$log") &
    making=$!
    set +m
    trap 'unmade "$part"' INT TERM HUP
    local ended=0
    wait "$making" || ended=$?
    # Every process of the job gone and its last words in the log, while a signal still ends all.
    settled
    trap - INT TERM HUP
    if ((ended != 0)); then
        local hard=()
        mapfile -t hard < <(sed -n \
            "s/^E: Version '\([^']*\)' for '\([^']*\)' was not found/\2 \1/p" "$log")
        refuse "$part/root"
        ((${#hard[@]})) || fail "mmdebstrap could not make the root: $(grep '^E:' "$log" |
            head -n 2 | tr '\n' ' ')"
        lacking "$suite" "${hard[@]}"
    fi
    # Nothing in it others may write, and no program that runs as its owner (a build has
    # no_new_privs, so that only a user outside could use it).
    mkdir -p "$part/root/src" "$part/root/build" "$part/root/home"
    chmod -R go-w,u+w,ug-s "$part/root"
    dpkg-query --admindir="$part/root/var/lib/dpkg" -W -f '${binary:Package} ${Version}\n' |
        sort >"$part/packages"
    # Each soft version the root has another of; a package of the native architecture that is
    # Multi-Arch: same is listed qualified.
    while read -r name version soft; do
        [[ $soft == soft ]] || continue
        local has
        has=$(awk -v n="$name" -v q="$name:$native" '$1 == n || $1 == q { print $2; exit }' \
            "$part/packages")
        [[ $has == "$version" ]] || printf '%s %s %s\n' "$name" "$version" "${has:-none}"
    done <"$work/list" >"$part/substituted"
    cp "$work/sources" "$part/sources"
    if [[ -s $work/want ]]; then
        cp "$work/want" "$part/debs"
    else
        kept "$work/debs" "$part/root" >"$part/debs"
    fi
    printf '%s\n' "$made_at" >"$part/time"
    printf '%s\n' "$suite" >"$part/suite"
    (cd "$part/root" && find . -type f -print0 | xargs -0 -r -P 4 -n 256 sha256sum) |
        sort -k 2 >"$part/sums"
    walk "$part/root" >"$part/walk"
    : >"$part/used"
    chmod 0755 "$part"
    local entry=$cache/$key
    if ((unversioned)) && [[ ! -s $part/substituted ]]; then
        # Named by what it holds, as a verify of its builds names it.
        local held
        canonical "$part/packages" >"$work/held"
        held=$(key "$suite" "$work/held" "$work/sources")
        entry=$cache/$held
        printf '%s\n' "$held" >"$cache/$request.alias.part"
        mv -T "$cache/$request.alias.part" "$cache/$request.alias"
        if [[ $held != "$key" ]]; then
            lock "$entry.lock" -x
            if checked "$entry" 2>/dev/null; then
                refuse "$part"
                printf '%s' "$entry"
                return
            fi
            refuse "$entry"
        fi
    fi
    mv -T "$part" "$entry"
    printf '%s' "$entry"
}

# prune_cache CACHE [KEEP_KEY]: leaves the newest roots (CIRCLE_ROOT_KEEP), and none half made.
prune_cache() {
    local cache=$1 keep=${CIRCLE_ROOT_KEEP:-3} entry n=0 name
    # Never the file system's root, which an empty CACHE would glob.
    [[ -n $cache && -d $cache && ! -L $cache ]] || fail "no root cache to prune: '$cache'"
    [[ $keep =~ ^[0-9]+$ ]] || fail "CIRCLE_ROOT_KEEP is no number: $keep"
    while read -r _ entry; do
        name=${entry##*/}
        [[ $name =~ ^[0-9a-f]{32}$ ]] || continue
        n=$((n + 1))
        if ((n <= keep)) || [[ $name == "${2:-}" ]]; then
            continue
        fi
        lock "$entry.lock" -x -n 2>/dev/null || { unlock && continue; }
        refuse "$entry"
        say "pruned the root $name"
        rmdir -- "$entry.lock" 2>/dev/null || true
        unlock
    done < <(find "$cache" -mindepth 2 -maxdepth 2 -name used -type f -printf '%T@ %h\n' |
        sort -rn)
    local alias
    for alias in "$cache"/*.alias; do
        [[ -e $alias ]] || continue
        [[ -d $cache/$(head -c 64 "$alias") ]] || rm -f -- "$alias"
    done
    for entry in "$cache"/*.refused.*; do
        [[ ! -e $entry && ! -L $entry ]] || refuse "$entry"
    done
    for entry in "$cache"/*.part; do
        [[ -e $entry || -L $entry ]] || continue
        # A root being made holds its lock.
        lock "${entry%.part}.lock" -x -n 2>/dev/null || { unlock && continue; }
        refuse "$entry"
        unlock
    done
}

# Debian's python3, which has its seccomp module, before any other on PATH.
python=$(PATH=/usr/bin:$PATH command -v python3 || true)
# The descriptor a build's seccomp filter (release.py sandbox-filter) is on, for bwrap: the
# redirection that opens it in build_in names it too.
filter_fd=3
# The sandbox's part common to every build.
sandbox=(bwrap --unshare-all --unshare-user --uid "$build_uid" --gid "$build_uid"
    --disable-userns --cap-drop ALL --new-session --die-with-parent --hostname build
    --seccomp "$filter_fd"
    --clearenv --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin --setenv HOME /home
    --setenv TMPDIR /tmp --setenv LC_ALL C)
# What runs in it: the source release, from standard input, unpacked; the preset configured
# without its suite (which needs emulators the root does not hold) and packaged, each kind of
# package by a cpack of its own at once, as one cpack makes them in turn, and that was most of the
# build's time; each one's words are said as they come, each line after its kind (so that a build
# cut short by its time limit says what it was doing), and a failed one's again at the end. The
# build is done when cpack runs, so CPack's preinstall step, which makes it again before each of
# the two install components and took half of cpack's time, is left out by naming a CMake
# generator that has none (which CPack uses for that step alone): the same bytes.
inside='set -e
tar -xzf - -C /src
exec </dev/null
configure=(cmake -S "/src/circle-$1" -B "/build/$2" --preset "$2" -DBUILD_TESTING=OFF
    "-DCIRCLE_MAINTAINER=$3")
"${configure[@]}"
cmake --build "/build/$2"
cd "/build/$2"
kinds=$(sed -n "s/^set(CPACK_GENERATOR \"\([A-Z0-9;]*\)\")\$/\1/p" CPackConfig.cmake | tr ";" " ")
[[ -n $kinds ]] || { echo "CPackConfig.cmake names no kind of package" >&2; exit 1; }
packing=(cpack -D CPACK_CMAKE_GENERATOR=Ninja -G)
# The commands, each as bash quotes it, that a rebuild runs where this one did: its buildinfo says.
{ echo "Build-Commands:"
  printf " %s\n" "tar -xzf circle-$1.tar.gz -C /src" "$(printf "%q " "${configure[@]}")" \
      "cmake --build /build/$2" "cd /build/$2"
  for kind in $kinds; do printf " %s\n" "$(printf "%q " "${packing[@]}" "$kind")"; done
} | sed "s/ \$//" >/tmp/commands
for kind in $kinds; do
    { status=0; "${packing[@]}" "$kind" 2>&1 || status=$?
      echo "$status" >"/tmp/cpack-$kind.status"; } |
        tee "/tmp/cpack-$kind.log" | sed -u "s/^/$kind: /" &
done
wait
failed=()
for kind in $kinds; do
    [[ $(cat "/tmp/cpack-$kind.status" 2>/dev/null) == 0 ]] || failed+=("$kind")
done
for kind in "${failed[@]}"; do
    cat "/tmp/cpack-$kind.log"
    echo "cpack -G $kind failed"
done
((${#failed[@]} == 0))
cat /tmp/commands >>buildinfo.txt'

# build_in ROOT SOURCE OUT MAINTAINER PRESET...
build_in() {
    local root=$1 source=$2 out=$3 maintainer=$4
    shift 4
    local version preset limit=${CIRCLE_BUILD_TIMEOUT:-900} processes=${CIRCLE_BUILD_PROCESSES:-4096}
    [[ $limit =~ ^[1-9][0-9]*$ ]] || fail "CIRCLE_BUILD_TIMEOUT is no number of seconds: $limit"
    [[ $processes =~ ^[1-9][0-9]*$ ]] ||
        fail "CIRCLE_BUILD_PROCESSES is no number of processes: $processes"
    command -v bwrap >/dev/null || fail "bwrap is missing (Debian: bubblewrap)"
    command -v python3 >/dev/null || fail "python3 is missing (Debian: python3)"
    [[ -f $source && ! -L $source ]] || fail "no source release $source"
    version=${source##*/circle-}
    version=${version%.tar.gz}
    [[ $version =~ ^[0-9][0-9A-Za-z.+~-]*$ ]] || fail "no version in the name $source"
    for preset in "$@"; do
        [[ $preset =~ ^[a-z0-9][a-z0-9-]*$ ]] || fail "no preset is called '$preset'"
    done
    local entry="" view=()
    if [[ $root == / ]]; then
        # This machine's tools, and nothing of its users'.
        local top
        for top in bin sbin lib lib32 lib64 libx32; do
            if [[ -L /$top ]]; then
                view+=(--symlink "$(readlink "/$top")" "/$top")
            elif [[ -d /$top ]]; then
                view+=(--ro-bind "/$top" "/$top")
            fi
        done
        view+=(--ro-bind /usr /usr --ro-bind /etc /etc)
        [[ ! -d /var/lib/dpkg ]] || view+=(--ro-bind /var/lib/dpkg /var/lib/dpkg)
        for top in /etc/shadow /etc/gshadow /etc/shadow- /etc/gshadow-; do
            [[ ! -e $top ]] || view+=(--ro-bind /dev/null "$top")
        done
    else
        entry=${root%/}
        entry=${entry%/root}
        local cache
        cache=$(cache)
        [[ ${root%/} == "$entry/root" && $(dirname -- "$entry") -ef $cache &&
            ${entry##*/} =~ ^[0-9a-f]{32}$ ]] || fail "$root is no root that root.sh make printed"
        lock "$entry.lock" -s
        sound "$entry" || fail "the root $root is not as it was made: make it again"
    fi
    local dir base
    dir=$(mktemp -d)
    base=$dir
    # Only the names inside it are known to others, so that nobody (as root's build) reaches them.
    chmod 0711 "$dir"
    local pids=() presets=("$@") fds=() fd
    # shellcheck disable=SC2317 # called by the traps
    ended() {
        local pid
        for pid in "${pids[@]}"; do
            kill -KILL -- "-$pid" 2>/dev/null || true
        done
        wait 2>/dev/null || true
        chmod -R u+rwX -- "$dir" 2>/dev/null || true
        rm -rf -- "$dir"
        for preset in "${presets[@]}"; do
            rm -rf -- "${out:?}/$preset"
        done
        exit 1
    }
    trap ended INT TERM HUP
    # shellcheck disable=SC2064 # the directory is known now
    trap "chmod -R u+rwX -- '$dir' 2>/dev/null; rm -rf -- '$dir'" EXIT
    # A plain user without subordinate ids (or newuidmap) cannot drop their groups: said once.
    local drop_groups=0
    if ((EUID != 0)); then
        if unshare --map-root-user --map-auto -- setpriv --clear-groups -- true 2>/dev/null; then
            drop_groups=1
        elif [[ -n $(id -G | cut -s -d ' ' -f 2-) ]]; then
            say "no subordinate ids of this user's in /etc/subuid and /etc/subgid (or no" \
                "newuidmap): the builds keep this user's groups, and read what they may"
        fi
    fi
    # Compiled once for all the builds, which each read it on their own descriptor.
    [[ -n $python ]] || fail "python3 is missing (Debian: python3)"
    "$python" -I -B "$here/release.py" sandbox-filter "$dir/seccomp.bpf" ||
        fail "no seccomp filter for the builds (Debian: python3-seccomp)"
    # Each build a job of its own, so that its whole process group can be ended.
    set -m
    for preset in "$@"; do
        mkdir -p "$dir/$preset/src" "$dir/$preset/build" "$dir/$preset/view"
        ((EUID != 0)) || chown "$nobody:$nobody" "$dir/$preset/src" "$dir/$preset/build"
        # Its outputs are taken through this descriptor, opened before the build may put a link
        # anywhere beneath it.
        exec {fd}<"$dir/$preset/build"
        fds+=("$fd")
        # A limit of the processes the build's user runs, set before its user namespace is made,
        # which keeps it as the limit of the namespace's processes at the host's level too.
        # A session keyring of its own, so that the caller's keys are not within its reach.
        local run=("$python" -I -B "$here/release.py" new-session
            prlimit "--nproc=$processes:$processes" -- timeout --foreground -k 1 "$limit")
        local where=()
        if ((EUID == 0)); then
            # nobody cannot reach root's cache or TMPDIR: both are bound where nobody can, on
            # /mnt in a mount namespace of this build alone.
            base=/mnt
            run+=(unshare --mount --propagation private -- sh -c \
                'mount --bind "$1" /mnt && { [ -z "$2" ] || mount --bind "$2" "$3"; } &&
                shift 3 && exec "$@"' sh "$dir" "${entry:+$entry/root}" "$base/$preset/view")
        fi
        if [[ -n $entry ]]; then
            where=(--ro-bind "$entry/root" /)
            ((EUID != 0)) || where=(--ro-bind "$base/$preset/view" /)
            where+=(--setenv CIRCLE_CLEAN_ROOT 1 --setenv CIRCLE_ROOT_VARIANT "$variant")
        else
            where=("${view[@]}")
        fi
        if ((EUID == 0)); then
            run+=(setpriv "--reuid=$nobody" "--regid=$nobody" --clear-groups --)
        elif ((drop_groups)); then
            # The user's supplementary groups dropped, as root of a user namespace that
            # newuidmap maps the user and their subordinate ids into, where setgroups is allowed.
            run+=(unshare --map-root-user --map-auto -- setpriv --clear-groups --)
        fi
        run+=("${sandbox[@]}" "${where[@]}" --proc /proc --dev /dev
            --size $((1 << 30)) --tmpfs /tmp --size $((1 << 30)) --tmpfs /var/tmp
            --size $((64 << 20)) --tmpfs /home
            --bind "$base/$preset/src" /src --bind "$base/$preset/build" /build
            --setenv CMAKE_BUILD_PARALLEL_LEVEL "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
        [[ -n $entry ]] || run+=(--remount-ro /)
        run+=(bash -c "$inside" sh "$version" "$preset" "$maintainer")
        (
            set +m
            close_fds
            set +e
            "${run[@]}" < <(cat -- "$source") 3<"$dir/seccomp.bpf" 2>&1 |
                tail -c "$log_limit" >"$dir/$preset.log"
            local statuses=("${PIPESTATUS[@]}")
            # A full TMPDIR fails the build and its log alike, which then cannot say so.
            ((statuses[1] == 0)) || say "the build of $preset could not keep its log in $dir:" \
                "TMPDIR is full, or not writable ($(df -h --output=avail -- "$dir" | tail -n 1 |
                    tr -d ' ') free)"
            exit $((statuses[0] ? statuses[0] : statuses[1]))
        ) &
        pids+=($!)
    done
    set +m
    # Its walk against the record while the builds run, which see it read-only: most of the time
    # a build waited for before it started.
    if [[ -n $entry ]] && ! unchanged "$entry"; then
        say "the root $root is not as it was made: make it again"
        ended
    fi
    local i status all=0 statuses=()
    for i in "${!presets[@]}"; do
        status=0
        wait "${pids[$i]}" || status=$?
        ((status != 124 && status != 137)) ||
            echo "root: the build of ${presets[$i]} took longer than $limit s" \
                >>"$dir/${presets[$i]}.log"
        statuses+=("$status")
    done
    # Each one reaped, so that no other process may have its number by now.
    pids=()
    # And again once they have ended, before their outputs are taken: a root changed while they
    # ran is the root's fault, not the release's.
    if [[ -n $entry ]] && ! unchanged "$entry"; then
        say "the root $root is not as it was made: make it again"
        ended
    fi
    local taken=()
    for i in "${!presets[@]}"; do
        taken+=("${fds[$i]}" "${presets[$i]}" "$dir/${presets[$i]}.log" "${statuses[$i]}")
    done
    # All at once, as Python takes a while to start.
    python3 -I -B "$here/release.py" outputs "$out" "$log_limit" "$package_limit" "$list_limit" \
        "${taken[@]}" || all=1
    for fd in "${fds[@]}"; do
        exec {fd}<&-
    done
    # What the root was made of, which root.sh alone writes: its time and each .deb's checksum,
    # that a rebuild's root is made again from.
    if [[ -n $entry ]]; then
        local info
        for preset in "${presets[@]}"; do
            info=$out/$preset/buildinfo.txt
            [[ -f $info && ! -L $info ]] || continue
            if grep -q '^Root-\(Snapshot\|Checksums-Sha256\):' -- "$info"; then
                echo "root: the build wrote the root's own fields in its buildinfo.txt" |
                    tee -a "$out/$preset/build.log" >&2
                : >"$out/$preset/failed"
                all=1
                continue
            fi
            { printf 'Root-Snapshot: %s\nRoot-Checksums-Sha256:\n' "$(cat -- "$entry/time")"
                sed 's/^/ /' -- "$entry/debs"; } >>"$info"
        done
    fi
    trap - INT TERM HUP
    unlock
    return "$all"
}

case $command in
needs)
    (($#)) || usage
    needs "$@" | sort -u
    ;;
sources)
    (($# == 1)) || usage
    sources "$1"
    ;;
make)
    (($# >= 1 && $# <= 4)) || usage
    suite=${2:-$(host_suite)}
    make_root "$1" "${suite:-stable}" "${3:-}" "${4:-}"
    ;;
fetch)
    (($# == 2 || $# == 3)) || usage
    [[ ! -e $2 || -z $(ls -A -- "$2") ]] || fail "$2 is not empty"
    mkdir -p -- "$2"
    set -- "$1" "$(cd -- "$2" && pwd)" "${3:-}"
    wanted "$1" "${3:-}" "$2/want"
    printf '%s\n' "${3:-}" >"$2/snapshot"
    # The sources a root is made from, and the architectures the .debs are of.
    format=$(given_format)
    sources "$(host_suite)" >"$2/sources.$format"
    mapfile -t architectures < <({ host_architecture &&
        sed -n 's/.*_\([a-z0-9-]*\)\.deb$/\1/p' "$2/want"; } | grep -vx all | awk '!seen[$0]++')
    fetch "$2/want" "$2/sources.$format" "$2" "$(host_suite)" "${architectures[@]}"
    ;;
index)
    (($# == 2)) || usage
    index "$1" "$2"
    ;;
build)
    (($# >= 5)) || usage
    build_in "$@"
    ;;
release)
    suite=$(host_suite)
    if [[ ${1:-} == --suite=* ]]; then
        suite=${1#--suite=}
        shift
    elif [[ ${1:-} == --suite ]]; then
        (($# >= 2)) || usage
        suite=$2
        shift 2
    fi
    (($# >= 4)) || usage
    source=$1 out=$2 maintainer=$3
    shift 3
    list=$(mktemp)
    needs "$@" | sort -u >"$list"
    # The root is made by a job of its own, which a signal to root.sh is passed on to.
    make_root "$list" "${suite:-stable}" >"$list.root" &
    making_root=$!
    trap 'kill -TERM "$making_root" 2>/dev/null; wait "$making_root" || true
        rm -f "$list" "$list.root"; exit 1' INT TERM HUP
    status=0
    wait "$making_root" || status=$?
    trap - INT TERM HUP
    root=$(cat "$list.root")
    rm -f "$list" "$list.root"
    ((status == 0)) || exit "$status"
    build_in "$root" "$source" "$out" "$maintainer" "$@" ||
        fail "a build failed; its log is in $out/PRESET/build.log"
    ;;
prune)
    (($# == 0)) || usage
    # An assignment of its own, so that a refused cache ends root.sh rather than naming "".
    dir=$(cache)
    prune_cache "$dir"
    ;;
*) usage ;;
esac
