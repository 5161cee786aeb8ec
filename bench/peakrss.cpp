// Runs a command and prints one line about it to stderr:
//   wall=<seconds> user=<seconds> sys=<seconds> maxrss_kb=<kB> exit=<code>
// The figures come from wait4() for that one child, so a program and gzip are
// measured the same way, with nothing to install (/usr/bin/time is not part of
// the build system).
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *output = nullptr;
    int first = 1;
    if (first + 1 < argc && std::strcmp(argv[first], "-o") == 0) {
        output = argv[first + 1];
        first += 2;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [-o file] -- command [args...]\n", argv[0]);
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        if (output) {
            const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
                std::perror(output);
                _exit(127);
            }
            close(fd);
        }
        execvp(argv[first], argv + first);
        std::perror(argv[first]);
        _exit(127);
    }

    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 2;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(stderr, "wall=%.3f user=%.3f sys=%.3f maxrss_kb=%ld exit=%d\n", wall, seconds(usage.ru_utime),
                 seconds(usage.ru_stime), usage.ru_maxrss, code);
    return code;
}
