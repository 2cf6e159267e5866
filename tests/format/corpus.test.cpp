// Every seed of the fuzz targets through the same checks, in the ordinary
// test run.
#include "tests/format/formattest.h"
#include "tests/format/fuzzing.h"
#include "tests/support/tempdir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace formattest;

namespace {

class Seeds : public InTempDir, public testing::WithParamInterface<const char*> {};

TEST_P(Seeds, PassTheFuzzTargetsChecks)
{
    const std::string target = GetParam();
    const std::vector<std::string> seeds = testsupport::SeedFiles("format", target);
    ASSERT_GE(seeds.size(), 10u) << target;
    for (const std::string& seed : seeds) {
        const std::string bytes = Slurp(seed);
        // A failed check aborts; this says which seed it was.
        std::fprintf(stderr, "seed %s\n", seed.c_str());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        if (target == "wad") {
            FUZZ_Wad("SEED.WAD", data, bytes.size());
        } else {
            FUZZ_Flex("SEED.FUN", data, bytes.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Seeds, testing::Values("wad", "flex"),
                         [](const auto& p) { return std::string(p.param); });

} // namespace
