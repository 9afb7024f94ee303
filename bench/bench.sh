#!/usr/bin/env bash
# Measures circle beside reference commands on this machine, in one run: /bin/true, the floor of
# starting any process, and cat of the figure, what a user could run instead. For each it reports
# whole-process instruction counts (callgrind: repeatable on a busy machine, and they include the
# loader and the C runtime's start-up), median wall time (hyperfine), peak resident memory
# (GNU time) and the write(2) calls on standard output (strace), to a file and to a pipe.
#
# usage: bench.sh CIRCLE CIRCLE_DYNAMIC FIGURE     (BENCH_RUNS sets hyperfine's runs, default 1000)
set -euo pipefail

if (($# != 3)); then
    echo "usage: $0 CIRCLE CIRCLE_DYNAMIC FIGURE" >&2
    exit 2
fi
for tool in valgrind hyperfine strace /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench: $tool is missing; on Debian: apt-get install valgrind hyperfine strace time" >&2
        exit 1
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

names=("/bin/true" "cat figure" "circle" "circle, dynamic")
commands=("/bin/true" "$(command -v cat) $3" "$1" "$2")

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *//p'
}
peak_kib() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
writes_to_file() {
    strace -qq -e trace=write -o "$tmp/trace" "$@" >"$tmp/out"
    grep -c '^write(1,' "$tmp/trace" || true
}
writes_to_pipe() {
    strace -qq -e trace=write -o "$tmp/trace" "$@" | cat >/dev/null
    grep -c '^write(1,' "$tmp/trace" || true
}

hyperfine_args=()
for i in "${!commands[@]}"; do
    read -ra words <<<"${commands[$i]}"
    hyperfine_args+=(-n "${names[$i]}" "$(printf '%q ' "${words[@]}")")
done
hyperfine -N --style basic --warmup 100 --runs "${BENCH_RUNS:-1000}" \
    --export-json "$tmp/times.json" "${hyperfine_args[@]}" >"$tmp/hyperfine.log" 2>&1
mapfile -t medians < <(grep -o '"median": *[0-9.e+-]*' "$tmp/times.json" | sed 's/.*: *//')

echo "$(uname -srm), $(nproc) cores; $(valgrind --version), $(hyperfine --version)"
echo
echo "| command | instructions | x /bin/true | median wall time | x /bin/true | peak RSS | write(2) to a file / a pipe |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | :---: |"
base_instructions=""
for i in "${!commands[@]}"; do
    read -ra words <<<"${commands[$i]}"
    n=$(instructions "${words[@]}")
    [[ -n $base_instructions ]] || base_instructions=$n
    awk -v name="${names[$i]}" -v n="$n" -v n0="$base_instructions" \
        -v t="${medians[$i]}" -v t0="${medians[0]}" -v rss="$(peak_kib "${words[@]}")" \
        -v wf="$(writes_to_file "${words[@]}")" -v wp="$(writes_to_pipe "${words[@]}")" \
        'BEGIN { printf "| %s | %d | %.2f | %.0f µs | %.2f | %d KiB | %d / %d |\n",
                 name, n, n / n0, t * 1e6, t / t0, rss, wf, wp }'
done
