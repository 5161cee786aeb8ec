#include "toolbox/vpkc/vpkc.h"

extern "C" void vpkc_app_run(void *)
{
    // No installer ever invokes this build with a hook: nothing to answer.
}
