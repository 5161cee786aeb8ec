// tolvane-apply-update: installed next to the program, started by it to apply
// a downloaded update once the program has ended (see UpdateApplier).
#include "toolbox/vpkc/UpdateApplier.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const auto applier = vpkc::UpdateApplier::fromArguments(QCoreApplication::arguments().mid(1));
    if (!applier) {
        std::fprintf(stderr, "tolvane-apply-update: started only by the program, to apply an update\n");
        return 2;
    }
    return applier->run() ? 0 : 1;
}
