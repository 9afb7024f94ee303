#!/usr/bin/env bash
# Measures circle beside reference commands on this machine, in one run: /bin/true, the floor of
# starting any process, cat of the figure, what a user could run instead, the floor of the job
# itself (the figure in one write and exit, no C library) where there is one, and the builds of
# circle it is given: the program as it ships, against glibc, and linked dynamically. For each it
# reports whole-process instruction counts (callgrind: they include the loader and the C runtime's
# start-up), the system calls of the whole process (strace -f -c), the size of the executable
# stripped, wall time over the floor (rounds), the peak resident memory and minor faults of the
# process itself (peak), and the writes on standard output (write(2) and writev(2), strace) to a
# file, a pipe and a terminal. Given a circle.exe, it also counts the WriteFile and WriteConsole
# calls that the .exe makes under Wine to a console, a file and a pipe (Wine's relay log), and times
# its run on the console.
#
# usage: bench.sh FIGURE NAME=PROGRAM...
#        ROUNDS and PEAK are the benchmark's timer and memory probe (rounds.cpp, peak.cpp); FLOOR
#        the floor of the job, if any; BENCH_RUNS the rounds (default 1000); CIRCLE_EXE names the
#        .exe, if any, and WINEPREFIX the prefix it runs in; STRIP the strip that reads the programs
#        (default strip).
set -euo pipefail

if (($# < 2)); then
    echo "usage: $0 FIGURE NAME=PROGRAM..." >&2
    exit 2
fi
for tool in valgrind strace script; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench: $tool is missing; on Debian: apt-get install valgrind strace bsdutils" >&2
        exit 1
    fi
done
figure=$1
shift
rounds_tool=${ROUNDS:?names the timer, rounds.cpp}
peak_tool=${PEAK:?names the memory probe, peak.cpp}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each command is its program and its arguments; the reference for wall time is the first.
names=("/bin/true" "cat figure")
programs=(/bin/true "$(command -v cat)")
arguments=("" "$figure")
reference=/bin/true
if [[ -n ${FLOOR:-} ]]; then
    reference="the floor"
    names=("floor: one write, no C library" "${names[@]}")
    programs=("$FLOOR" "${programs[@]}")
    arguments=("" "${arguments[@]}")
fi
for named in "$@"; do
    names+=("${named%%=*}")
    programs+=("${named#*=}")
    arguments+=("")
done
command_of() { # command_of I: the words of command I
    words=("${programs[$1]}")
    [[ -z ${arguments[$1]} ]] || words+=("${arguments[$1]}")
}

# Instructions grow with the environment and the length of argv[0] (musl's start-up walks both):
# each program runs as ./prog, from a directory of its own, with an empty environment.
fixed=$tmp/fixed
mkdir "$fixed"
cp "$figure" "$fixed/figure"
instructions() { # instructions I
    cp "${programs[$1]}" "$fixed/prog"
    local run=(./prog)
    [[ -z ${arguments[$1]} ]] || run+=(figure)
    (cd "$fixed" && env -i "$(command -v valgrind)" --tool=callgrind \
        --callgrind-out-file=/dev/null "${run[@]}" 2>&1 >/dev/null) |
        sed -n 's/.*Collected : *//p'
}
system_calls() { # the calls column of strace's total; the call that ends the process is not in it
    strace -f -c -o "$tmp/calls" "$@" >/dev/null 2>&1
    awk '$NF == "total" { print $4 }' "$tmp/calls"
}
stripped_size() {
    "${STRIP:-strip}" -o "$tmp/stripped" "$1"
    stat -c %s "$tmp/stripped"
}
count_writes() { # count_writes file|pipe|terminal COMMAND...
    local to=$1
    shift
    local trace=(strace -qq -e 'trace=write,writev' -o "$tmp/trace")
    case $to in
    file) "${trace[@]}" "$@" >"$tmp/out" ;;
    pipe) "${trace[@]}" "$@" | cat >/dev/null ;;
    terminal) script -qec "$(printf '%q ' "${trace[@]}" "$@")" /dev/null </dev/null >/dev/null ;;
    esac
    grep -cE '^writev?\(1,' "$tmp/trace" || true
}

runs=${BENCH_RUNS:-1000}
# Peak memory and faults vary with where the stack lands: peak gives each as a median and range.
peak_runs=$runs
rounds=()
for i in "${!programs[@]}"; do
    command_of "$i"
    rounds+=(-- "${words[@]}")
done
mapfile -t times < <("$rounds_tool" "$runs" "${rounds[@]}")

echo "$(uname -srm), $(nproc) cores; $(valgrind --version), $(strace -V | head -n 1)"
echo "Instructions: callgrind, as ./prog with no environment. Wall time: $runs rounds of every" \
    "command in shuffled order; each round's difference to $reference, its median (quartiles)." \
    "Peak memory and minor faults: of the process from exec to exit, the median of $runs runs" \
    "(the least to the most)."
echo
echo "| command | instructions | x /bin/true | system calls | stripped size |" \
    "wall time over $reference | its own median | peak memory | minor faults |" \
    "writes to a file / a pipe / a terminal |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | :---: |"
true_instructions=""
for i in "${!programs[@]}"; do
    command_of "$i"
    n=$(instructions "$i")
    [[ ${names[$i]} != /bin/true ]] || true_instructions=$n
    writes="$(count_writes file "${words[@]}") / $(count_writes pipe "${words[@]}")"
    writes+=" / $(count_writes terminal "${words[@]}")"
    read -r median low high own <<<"${times[$i]}"
    read -r peak peak_low peak_high faults faults_low faults_high < \
        <("$peak_tool" "$peak_runs" "${words[@]}")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${names[$i]}" "$n" \
        "$(system_calls "${words[@]}")" "$(stripped_size "${words[0]}")" "$median" "$low" \
        "$high" "$own" "$peak KiB ($peak_low to $peak_high)" \
        "$faults ($faults_low to $faults_high)" "$writes" >>"$tmp/rows"
done
awk -F '\t' -v n0="$true_instructions" \
    '{ printf "| %s | %d | %.2f | %d | %d B | %+.0f µs (%+.0f to %+.0f) | %.0f µs | %s |",
           $1, $2, $2 / n0, $3, $4, $5, $6, $7, $8, $9
       printf " %s | %s |\n", $10, $11 }' "$tmp/rows"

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
wine=$(dirname "$0")/../cmake/toolchains/wine.sh
# One server for every run, as the tests have: each run is then the program's alone, not a
# server's start with the services wineboot starts, which in a prefix made before is a second under
# Wine 10. Status 2 is a server of the prefix that runs already (the tests', say), which serves as
# well; one started here ends with the benchmark. Without TMPDIR, as wine.sh says.
mkdir -p "$WINEPREFIX"
server=0
env -u TMPDIR wineserver --persistent=60 || server=$?
if ((server == 0)); then
    trap 'env -u TMPDIR wineserver -k 2>/dev/null; rm -rf "$tmp"' EXIT
elif ((server != 2)); then
    echo "bench: wineserver could not start (status $server)" >&2
    exit 1
fi
"$wine" wineboot --init >/dev/null 2>&1
relay_writes() { # relay_writes console|file|pipe
    local run=(env WINEDEBUG=+relay "$wine" "$exe")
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
    script -qec "$(printf '%q ' "$wine" "$exe")" /dev/null </dev/null >/dev/null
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
