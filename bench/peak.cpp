// Reports the memory a command's own process used, for the benchmark: its peak resident set (VmHWM)
// and its minor page faults from exec to exit. GNU time's figures include the timer's own: the
// kernel carries the forked child's high-water mark and fault count across exec. Here the child
// stops at exec and at exit under ptrace, and both are read from /proc there; nothing else touches
// its memory. Neither is one number: where the kernel puts the stack, at random, decides how many
// pages the program's first frames touch, so the command runs many times and each figure is given
// as its median and its range.
//
// usage: peak RUNS COMMAND [ARG...]
// prints: the peak resident set in KiB, then the minor faults, each as median, least and most
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The minor faults of a stopped process, the 10th field of /proc/PID/stat, which follows the name
// in parentheses that may itself hold spaces.
long minor_faults(pid_t pid)
{
    char line[1024] = {};
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE *stat = std::fopen(path.c_str(), "r");
    if (stat == nullptr || std::fgets(line, sizeof line, stat) == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(stat);
    const char *field = std::strrchr(line, ')');
    long faults = -1;
    // After ")": state, ppid, pgrp, session, tty, tpgid, flags, then minflt.
    std::sscanf(field, ") %*c %*d %*d %*d %*d %*d %*u %ld", &faults);
    return faults;
}

long peak_kib(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE *status = std::fopen(path.c_str(), "r");
    char line[256];
    long kib = -1;
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        std::sscanf(line, "VmHWM: %ld kB", &kib);
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return kib;
}

struct usage {
    long peak_kib;
    long faults;
};

// One run of the command, stopped at exec and at its exit.
usage measure(char **command)
{
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(command[0], command);
        _exit(127);
    }
    int status = 0;
    // The first stop is the SIGTRAP that exec sends a traced process.
    waitpid(child, &status, 0);
    if (!WIFSTOPPED(status)) {
        std::fprintf(stderr, "peak: %s did not start\n", command[0]);
        std::exit(1);
    }
    const long faults_at_exec = minor_faults(child);
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    waitpid(child, &status, 0);
    if (!WIFSTOPPED(status) || status >> 8 != (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        std::fprintf(stderr, "peak: %s did not stop at its exit\n", command[0]);
        std::exit(1);
    }
    const usage used{peak_kib(child), minor_faults(child) - faults_at_exec};
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "peak: %s failed\n", command[0]);
        std::exit(1);
    }
    return used;
}

void print_spread(std::vector<long> &values)
{
    std::sort(values.begin(), values.end());
    std::printf("%ld %ld %ld", values[values.size() / 2], values.front(), values.back());
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 2 ? std::atoi(argv[1]) : 0;
    if (runs < 1) {
        std::fprintf(stderr, "usage: peak RUNS COMMAND [ARG...]\n");
        return 2;
    }
    std::vector<long> peaks;
    std::vector<long> faults;
    for (int run = 0; run < runs; ++run) {
        const usage used = measure(argv + 2);
        peaks.push_back(used.peak_kib);
        faults.push_back(used.faults);
    }
    print_spread(peaks);
    std::printf(" ");
    print_spread(faults);
    std::printf("\n");
    return 0;
}
