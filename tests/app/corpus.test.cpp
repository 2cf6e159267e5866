// Every seed of the installer's fuzz targets through the same checks, in the
// ordinary test run.
#include "tests/app/appfuzz.h"
#include "tests/support/tempdir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Seeds : public testing::TestWithParam<const char*> {};

TEST_P(Seeds, PassTheFuzzTargetsChecks)
{
    const std::string target = GetParam();
    const std::vector<std::string> seeds = testsupport::SeedFiles("app", target);
    ASSERT_GE(seeds.size(), 10u) << target;
    for (const std::string& seed : seeds) {
        const std::string bytes = testsupport::ReadFileBytes(seed);
        // A broken promise aborts; this says which seed it was.
        std::fprintf(stderr, "seed %s\n", seed.c_str());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        if (target == "patchcheck") {
            FUZZ_PatchCheck(data, bytes.size());
        } else {
            FUZZ_Config(data, bytes.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Seeds, testing::Values("patchcheck", "config"),
                         [](const auto& p) { return std::string(p.param); });

} // namespace
