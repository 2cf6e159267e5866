// vortalis-benchcount: the program itself, run as vortalis is, with an empty
// fault plan installed so that the seam counts every file call it makes. At
// the end "calls: N" and the count of each kind go to standard error.
#include "app/app.h"
#include "core/error.h"
#include "core/exitlist.h"
#include "file/faultplan.h"

#include <cstdio>

namespace {
FaultPlan plan;

void AtEnd()
{
    std::fprintf(stderr, "calls: %u", plan.Total());
    for (int i = 0; i < kFileCallKinds; ++i) {
        const auto call = static_cast<FileCall>(i);
        if (plan.Count(call) > 0) {
            std::fprintf(stderr, " %s: %u", FileCallName(call), plan.Count(call));
        }
    }
    std::fprintf(stderr, "\n");
}
} // namespace

int main(int argc, char** argv)
{
    plan.Install();
    EXIT_Add(exitList, AtEnd);
    APP_Run(argc, argv);
}
