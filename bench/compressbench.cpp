// One compressFile call, as the agent makes it for an export, so that the
// benchmark can time it and measure its memory against gzip's.
#include "backend/compress/compressFile.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <source> <destination> <level> <mode>\n", argv[0]);
        return 2;
    }
    const int result = compressFile(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                    std::atoi(argv[3]), std::atoi(argv[4]));
    return result == 0 ? 0 : 1;
}
