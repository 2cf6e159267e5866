/*
 * Runs APP_ParseArgs over a table of command lines and compares the two globals it sets, makeMode
 * and restoreMode, with the values each case expects. The globals outlive a test, so the body
 * clears them before the call.
 */
#include "app/app.h"

#include <cctype>
#include <ostream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// argv starts with the program's name, as main receives it. Cases that leave out restoreMode
// expect 0.
struct ArgsCase {
    std::vector<const char*> argv;
    int16_t makeMode;
    int16_t restoreMode = 0;
};

// GoogleTest finds this by argument type and uses it to print a case; "M" shows as "vortalis" "M"
// -> 10, the two modes side by side.
void PrintTo(const ArgsCase& c, std::ostream* out)
{
    for (const char* arg : c.argv) {
        *out << '"' << arg << "\" ";
    }
    *out << "-> " << c.makeMode << c.restoreMode;
}

class ParseArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArgs, OnlyTheFirstCharacterOfTheFirstArgumentCounts)
{
    makeMode = 0;
    restoreMode = 0;
    const ArgsCase& c = GetParam();
    APP_ParseArgs(static_cast<int16_t>(c.argv.size()), c.argv.data());
    EXPECT_EQ(makeMode, c.makeMode);
    EXPECT_EQ(restoreMode, c.restoreMode);
    restoreMode = 0;
}

// The long options match as a whole: --make counts, --makes does not. A mode given as the second
// argument is ignored.
INSTANTIATE_TEST_SUITE_P(
    App, ParseArgs,
    testing::Values(ArgsCase{{"vortalis"}, 0},
                    ArgsCase{{"vortalis", "M"}, 1},
                    ArgsCase{{"vortalis", "m"}, 1},
                    ArgsCase{{"vortalis", "make"}, 1},
                    ArgsCase{{"vortalis", "Mxyz", "extra"}, 1},
                    ArgsCase{{"vortalis", "-M"}, 0},
                    ArgsCase{{"vortalis", "/m"}, 0},
                    ArgsCase{{"vortalis", ""}, 0},
                    ArgsCase{{"vortalis", "x", "M"}, 0},
                    ArgsCase{{"vortalis", "normal"}, 0},
                    ArgsCase{{"vortalis", "R"}, 0, 1},
                    ArgsCase{{"vortalis", "restore"}, 0, 1},
                    ArgsCase{{"vortalis", "-r"}, 0, 0},
                    ArgsCase{{"vortalis", "x", "R"}, 0, 0},
                    ArgsCase{{"vortalis", "--make"}, 1},
                    ArgsCase{{"vortalis", "--restore"}, 0, 1},
                    ArgsCase{{"vortalis", "--makes"}, 0},
                    ArgsCase{{"vortalis", "x", "--restore"}, 0, 0}),
    [](const testing::TestParamInfo<ArgsCase>& p) {
        std::string name = "args";
        for (size_t i = 1; i < p.param.argv.size(); ++i) {
            name += "_";
            for (const char* ch = p.param.argv[i]; *ch; ++ch) {
                // Test names may hold only letters, digits and underscores, so "-M" becomes xM.
                name += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : 'x';
            }
        }
        // The index keeps names unique even where replaced characters make two alike; "-M" ends up
        // as args_xM_5.
        return name + "_" + std::to_string(p.index);
    });

} // namespace
