// Times commands in rounds for the benchmark: each round starts every command once, in an order
// shuffled anew, and waits for it. A machine that drifts between a fast and a slow mode then slows
// every command of a round alike, so what is reported is each command's difference to the first
// command within a round: its median over the rounds, and the quartiles around it. hyperfine times
// each command in a batch of its own, so such a drift lands on whichever command it overlaps.
//
// usage: rounds ROUNDS -- COMMAND [ARG...] [-- COMMAND [ARG...]]...
// prints, for each command in order: median, first and third quartile of the difference, and the
// median of its own time, in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Starts the command with nothing on standard input and output, and returns the seconds until it
// has exited.
double run(char *const *command)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, command[0], &actions, nullptr, command, environ) != 0) {
        std::perror(command[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "rounds: %s failed\n", command[0]);
        std::exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double part = at - static_cast<double>(below);
    return values[below] + (part * (values[above] - values[below]));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: rounds ROUNDS -- COMMAND [ARG...] [-- COMMAND [ARG...]]...\n");
        return 2;
    }
    const long rounds = std::strtol(argv[1], nullptr, 10);
    // Each command's words end where the next "--" stands; that becomes its argv's terminator.
    std::vector<char **> commands;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            argv[i] = nullptr;
            commands.push_back(argv + i + 1);
        }
    }
    const std::size_t count = commands.size();

    std::vector<std::vector<double>> times(count);
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    std::mt19937 shuffle(std::random_device{}());
    // The first rounds only warm the caches.
    const long warm_up = 10;
    for (long round = 0; round < warm_up + rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const std::size_t i : order) {
            const double seconds = run(commands[i]);
            if (round >= warm_up) {
                times[i].push_back(seconds);
            }
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        std::vector<double> differences(times[i].size());
        for (std::size_t round = 0; round < differences.size(); ++round) {
            differences[round] = (times[i][round] - times[0][round]) * 1e6;
        }
        std::printf("%.1f %.1f %.1f %.1f\n", quantile(differences, 0.5),
                    quantile(differences, 0.25), quantile(differences, 0.75),
                    quantile(times[i], 0.5) * 1e6);
    }
    return 0;
}
