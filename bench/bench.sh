#!/usr/bin/env bash
# Measures circle beside reference commands on this machine, in one run: /bin/true, the floor of
# starting any process, cat of the figure, what a user could run instead, and the builds of circle
# it is given: the floor of the job itself (the figure in one write and exit, no C library), the
# program as it ships, against glibc, and linked dynamically. For each it reports whole-process
# instruction counts (callgrind: repeatable on a busy machine, and they include the loader and the
# C runtime's start-up), the system calls of the whole process (strace -f -c), the size of the
# executable stripped, median wall time (hyperfine), peak resident memory (GNU time) and the
# writes on standard output (write(2) and writev(2), strace) to a file, a pipe and a terminal.
# Given a circle.exe, it also counts the WriteFile and WriteConsole calls that the .exe makes under
# Wine to a console, a file and a pipe (Wine's relay log), and times its run on the console.
#
# usage: bench.sh FIGURE NAME=PROGRAM...
#        BENCH_RUNS sets hyperfine's runs (default 1000); CIRCLE_EXE names the .exe, if any, and
#        WINEPREFIX the prefix it runs in; STRIP the strip that reads the programs (default strip).
set -euo pipefail

if (($# < 2)); then
    echo "usage: $0 FIGURE NAME=PROGRAM..." >&2
    exit 2
fi
for tool in valgrind hyperfine strace script /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench: $tool is missing; on Debian: apt-get install valgrind hyperfine strace" \
            "util-linux time" >&2
        exit 1
    fi
done
figure=$1
shift

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each command is one string of shell words, quoted by printf %q, so that paths with spaces stay
# whole; eval turns it back into its words.
names=("/bin/true" "cat figure")
commands=(/bin/true "$(printf '%q ' "$(command -v cat)" "$figure")")
for named in "$@"; do
    names+=("${named%%=*}")
    commands+=("$(printf '%q ' "${named#*=}")")
done

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *//p'
}
peak_kib() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
system_calls() { # the calls column of strace's total; the call that ends the process is not in it
    strace -f -c -o "$tmp/calls" "$@" >/dev/null 2>&1
    awk '$NF == "total" { print $4 }' "$tmp/calls"
}
stripped_size() {
    "${STRIP:-strip}" -o "$tmp/stripped" "$(command -v "$1")"
    stat -c %s "$tmp/stripped"
}
count_writes() { # count_writes file|pipe|terminal COMMAND...
    local to=$1
    shift
    local trace=(strace -qq -e trace=write,writev -o "$tmp/trace")
    case $to in
    file) "${trace[@]}" "$@" >"$tmp/out" ;;
    pipe) "${trace[@]}" "$@" | cat >/dev/null ;;
    terminal) script -qec "$(printf '%q ' "${trace[@]}" "$@")" /dev/null </dev/null >/dev/null ;;
    esac
    grep -cE '^writev?\(1,' "$tmp/trace" || true
}

hyperfine_args=()
for i in "${!commands[@]}"; do
    hyperfine_args+=(-n "${names[$i]}" "${commands[$i]}")
done
hyperfine -N --style basic --warmup 100 --runs "${BENCH_RUNS:-1000}" \
    --export-json "$tmp/times.json" "${hyperfine_args[@]}" >"$tmp/hyperfine.log" 2>&1
mapfile -t medians < <(grep -o '"median": *[0-9.e+-]*' "$tmp/times.json" | sed 's/.*: *//')

echo "$(uname -srm), $(nproc) cores; $(valgrind --version), $(hyperfine --version)"
echo
echo "| command | instructions | x /bin/true | system calls | stripped size | median wall time |" \
    "x /bin/true | peak RSS | writes to a file / a pipe / a terminal |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | :---: |"
base_instructions=""
for i in "${!commands[@]}"; do
    eval "words=(${commands[$i]})"
    n=$(instructions "${words[@]}")
    [[ -n $base_instructions ]] || base_instructions=$n
    writes="$(count_writes file "${words[@]}") / $(count_writes pipe "${words[@]}")"
    writes+=" / $(count_writes terminal "${words[@]}")"
    awk -v name="${names[$i]}" -v n="$n" -v n0="$base_instructions" \
        -v calls="$(system_calls "${words[@]}")" -v size="$(stripped_size "${words[0]}")" \
        -v t="${medians[$i]}" -v t0="${medians[0]}" -v rss="$(peak_kib "${words[@]}")" \
        -v writes="$writes" \
        'BEGIN { printf "| %s | %d | %.2f | %d | %d B | %.0f µs | %.2f | %d KiB | %s |\n",
                 name, n, n / n0, calls, size, t * 1e6, t / t0, rss, writes }'
done

exe=${CIRCLE_EXE:-}
if [[ -z $exe ]]; then
    exit 0
fi
echo
if [[ ! -f $exe ]] || ! command -v wine >/dev/null; then
    echo "(no Wine table: $exe is not built, or Wine is missing)"
    exit 0
fi
# The relay log holds the calls of Wine's helper processes too; the program's are those of the
# thread that asks msvcrt for its arguments. The log goes to a file of its own, not to the console.
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=
wine wineboot --init >/dev/null 2>&1
relay_writes() { # relay_writes console|file|pipe
    local run=(env WINEDEBUG=+relay wine "$exe")
    case $1 in
    console) script -qec "$(printf '%q ' "${run[@]}") 2>$(printf '%q' "$tmp/relay")" /dev/null \
        </dev/null >/dev/null ;;
    file) "${run[@]}" >"$tmp/out" 2>"$tmp/relay" ;;
    pipe) "${run[@]}" 2>"$tmp/relay" | cat >/dev/null ;;
    esac
    awk -F: '/Call msvcrt.__getmainargs/ && !tid { tid = $1 }
             tid && $1 == tid && /Call KERNEL32\.Write(File|Console[AW])\(/ { n++ }
             END { print n + 0 }' "$tmp/relay"
}
console_seconds() {
    local start end
    start=$(date +%s.%N)
    script -qec "$(printf '%q ' wine "$exe")" /dev/null </dev/null >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
times=()
for _ in 1 2 3 4 5; do
    times+=("$(console_seconds)")
done
mapfile -t times < <(printf '%s\n' "${times[@]}" | sort -n)
echo "$(wine --version) on $(uname -m)"
echo
echo "| program | WriteFile or WriteConsole calls to a console / a file / a pipe |" \
    "wall time on a console (median of 5) |"
echo "| --- | :---: | ---: |"
echo "| circle.exe | $(relay_writes console) / $(relay_writes file) / $(relay_writes pipe) |" \
    "${times[2]} s |"
