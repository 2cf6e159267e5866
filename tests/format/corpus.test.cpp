// Every seed of the fuzz targets through the same checks, in the ordinary
// test run.
#include "tests/format/formattest.h"
#include "tests/format/fuzzing.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace formattest;

namespace {

class Seeds : public InTempDir, public testing::WithParamInterface<const char*> {};

TEST_P(Seeds, PassTheFuzzTargetsChecks)
{
    const std::string target = GetParam();
    const std::filesystem::path root = std::filesystem::path(VORTALIS_SOURCE_DIR) / "tests/format/corpus" / target;
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        seeds.push_back(entry.path());
    }
    std::sort(seeds.begin(), seeds.end());
    ASSERT_GE(seeds.size(), 10u);
    for (const auto& seed : seeds) {
        const std::string bytes = Slurp(seed.string());
        // A failed check aborts; this says which seed it was.
        std::fprintf(stderr, "seed %s\n", seed.filename().c_str());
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
