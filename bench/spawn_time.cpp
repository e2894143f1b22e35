// Times whole processes for bench/run.sh's start-up row: the wall-clock time
// from the spawn of a command to the end of its wait, in milliseconds, as the
// median of several runs after two untimed ones. The shell's own fork of itself, which costs some
// milliseconds a run, would otherwise be counted in every language's figure.
//
//   spawn_time <runs> <command> [args...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    int runs = argc >= 3 ? std::atoi(argv[1]) : 0;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: %s <runs> <command> [args...]\n", argv[0]);
        return 2;
    }
    // the command's output goes nowhere, as a terminal's drawing is not timed
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    std::vector<double> ms;
    // Two runs first, not timed: right after a program that used much memory
    // (the benchmarks before this row), the first starts of any program pay
    // for pages the system takes back, which is not its own start-up.
    constexpr int WARM_UP = 2;
    for (int k = -WARM_UP; k < runs; k++) {
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t pid;
        if (posix_spawn(&pid, argv[2], &quiet, nullptr, argv + 2, environ) != 0) {
            std::fprintf(stderr, "cannot run %s\n", argv[2]);
            return 1;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {}
        clock_gettime(CLOCK_MONOTONIC, &end);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "failed: %s\n", argv[2]);
            return 1;
        }
        if (k >= 0) ms.push_back(double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f\n", ms[(ms.size() - 1) / 2]);
    return 0;
}
