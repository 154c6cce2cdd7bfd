/*
 * Small helpers shared by the benchmark programs: wall and CPU clocks for timing runs, a median
 * over repeated timings, a child-process launcher, a temporary folder and reproducible payload
 * bytes.
 */
#include "bench/support/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    // The two microsecond parts are added before dividing, so fractions above one second carry
    // into the total.
    return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Needs at least one value; for an even count it takes the upper middle, e.g. {4,1,3,2} sorts
    // to {1,2,3,4} and index 2 gives 3.
    return values[values.size() / 2];
}

bool RunTool(std::vector<std::string> argv, bool quietOutput) {
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quietOutput)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // args point into argv's strings, which stay alive until the spawn returns; a launch failure
    // returns before any wait.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string MakeScratchFolder(const std::string& prefix) {
    std::string folder = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp rewrites the XXXXXX in place in folder's buffer, so the returned string names the
    // folder made.
    return mkdtemp(folder.data()) ? folder : std::string();
}

std::string PatternBytes(size_t size, uint64_t seed) {
    std::string bytes(size, '\0');
    uint64_t x = seed;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&bytes[i], &x, 8);
    }
    return bytes;
}

} // namespace bench
