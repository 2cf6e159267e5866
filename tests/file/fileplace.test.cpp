#include "file/fileplace.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <vector>

namespace {

// One thing a level learns of its handle, then the seeks it could answer
// itself.
enum class Step { SoughtHead, SoughtStart, SoughtEnd, Read, Wrote, Forget, ForgetEnd };

struct PlaceCase {
    const char* name;
    std::vector<Step> steps;
    std::optional<int64_t> current;  // Target(0, kSeekCurrent)
    std::optional<int64_t> end;      // Target(0, kSeekEnd)
    bool atEnd;
};

class Place : public testing::TestWithParam<PlaceCase> {};

void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

// SoughtHead puts the handle at 0, the other seeks at 100, in a file of 100
// bytes; Read and Wrote move it 30 bytes on.
TEST_P(Place, KnowsWhatItsCallsTaught)
{
    const PlaceCase& c = GetParam();
    FilePlace place;
    for (Step step : c.steps) {
        switch (step) {
        case Step::SoughtHead:
            place.Sought(0, 0, kSeekStart);
            break;
        case Step::SoughtStart:
            place.Sought(100, 100, kSeekStart);
            break;
        case Step::SoughtEnd:
            place.Sought(100, 0, kSeekEnd);
            break;
        case Step::Read:
            place.Moved(30, false);
            break;
        case Step::Wrote:
            place.Moved(30, true);
            break;
        case Step::Forget:
            place.Forget();
            break;
        case Step::ForgetEnd:
            place.ForgetEnd();
            break;
        }
    }
    EXPECT_EQ(place.Target(0, kSeekCurrent), c.current);
    EXPECT_EQ(place.Target(0, kSeekEnd), c.end);
    EXPECT_EQ(place.AtEnd(), c.atEnd);
    // A seek from the start never needs the place; a bad origin is never known.
    EXPECT_EQ(place.Target(7, kSeekStart), 7);
    EXPECT_EQ(place.Target(0, 3), std::nullopt);
    EXPECT_EQ(place.Known(), c.current.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Place,
    testing::Values(PlaceCase{"Nothing", {}, std::nullopt, std::nullopt, false},
                    PlaceCase{"SeekFromTheStartTeachesNoEnd", {Step::SoughtStart}, 100, std::nullopt, false},
                    PlaceCase{"SeekToTheEnd", {Step::SoughtEnd}, 100, 100, true},
                    PlaceCase{"ReadPastTheEndKeepsTheEnd", {Step::SoughtEnd, Step::Read}, 130, 100, false},
                    PlaceCase{"WriteAtTheEndExtendsIt", {Step::SoughtEnd, Step::Wrote}, 130, 130, true},
                    PlaceCase{"WriteInsideKeepsTheEnd",
                              {Step::SoughtEnd, Step::SoughtHead, Step::Wrote}, 30, 100, false},
                    PlaceCase{"AnotherHandleChangedTheLength", {Step::SoughtEnd, Step::ForgetEnd}, 100,
                              std::nullopt, false},
                    PlaceCase{"Forgotten", {Step::SoughtEnd, Step::Forget}, std::nullopt, std::nullopt, false},
                    PlaceCase{"AMoveFromNowhereTeachesNothing", {Step::Wrote}, std::nullopt, std::nullopt, false}),
    [](const testing::TestParamInfo<PlaceCase>& param) { return param.param.name; });

} // namespace
