// Every seed of the installer's fuzz targets through the same checks, in the
// ordinary test run.
#include "tests/app/appfuzz.h"
#include "tests/support/tempdir.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Seeds : public testing::TestWithParam<const char*> {};

TEST_P(Seeds, PassTheFuzzTargetsChecks)
{
    const std::string target = GetParam();
    const std::filesystem::path root = std::filesystem::path(VORTALIS_SOURCE_DIR) / "tests/app/corpus" / target;
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        seeds.push_back(entry.path());
    }
    std::sort(seeds.begin(), seeds.end());
    ASSERT_GE(seeds.size(), 10u);
    for (const auto& seed : seeds) {
        const std::string bytes = testsupport::ReadFileBytes(seed.string());
        // A broken promise aborts; this says which seed it was.
        std::fprintf(stderr, "seed %s\n", seed.filename().c_str());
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
