// Stands in for the program a launch restarts: writes its arguments, one a
// line, to the file named by TV_RECORD_ARGUMENTS_TO, completely or not at all.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    const char *target = std::getenv("TV_RECORD_ARGUMENTS_TO");
    if (!target)
        return 2;
    const std::string partial = std::string(target) + ".part";
    std::FILE *file = std::fopen(partial.c_str(), "w");
    if (!file)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    if (std::fclose(file) != 0 || std::rename(partial.c_str(), target) != 0)
        return 1;
    return 0;
}
