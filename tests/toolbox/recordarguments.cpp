// Stands in for the program a launch or an update restarts: writes its
// arguments, one a line, to the file named by TV_RECORD_ARGUMENTS_TO,
// completely or not at all. When TV_RECORD_VARIABLE names an environment
// variable, a first line "NAME=value" (or "NAME unset") tells what it held.
// Started by the update helper, it then says it has started, as the program
// does once its window is made (TV_UPDATE_STARTED_FD names the helper's pipe).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char **argv)
{
    const char *target = std::getenv("TV_RECORD_ARGUMENTS_TO");
    if (!target)
        return 2;
    const std::string partial = std::string(target) + ".part";
    std::FILE *file = std::fopen(partial.c_str(), "w");
    if (!file)
        return 1;
    if (const char *variable = std::getenv("TV_RECORD_VARIABLE")) {
        if (const char *value = std::getenv(variable))
            std::fprintf(file, "%s=%s\n", variable, value);
        else
            std::fprintf(file, "%s unset\n", variable);
    }
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    if (std::fclose(file) != 0 || std::rename(partial.c_str(), target) != 0)
        return 1;
    if (const char *started = std::getenv("TV_UPDATE_STARTED_FD")) {
        const int fd = std::atoi(started);
        if (fd <= 2 || ::write(fd, "started\n", 8) != 8)
            return 1;
        ::close(fd);
    }
    return 0;
}
