// The configuration reader, the install and the build on real files, run
// in-process with keys on standard input.
#include "app/app.h"
#include "app/build.h"
#include "app/install.h"
#include "app/mainwindow.h"
#include "app/memory.h"
#include "screen/screentext.h"
#include "tests/app/session.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace apptest;

namespace {

class Procedures : public Session {
protected:
    void Install(const std::string& keys = " ")
    {
        Keys(keys);
        EXPECT_EQ(window.Install(), 1);
    }

    void Build(const std::string& config, const std::string& keys)
    {
        makeMode = 1;
        Put("VORTALIS.CFG", config);
        Keys(keys);
        window.ReadConfig();
        EXPECT_EQ(window.Install(), 1);
    }

    InstallWindow window;
};

// What a procedure tells, one string per call.
class RecordingSink final : public ProgressSink {
public:
    void Reading(const char* name) override { calls.push_back("Reading " + std::string(name, strnlen(name, 8))); }
    void Writing() override { calls.push_back("Writing"); }
    void NotFound(const char* name) override { calls.push_back("NotFound " + std::string(name, strnlen(name, 8))); }
    void Pause() override { calls.push_back("Pause"); }
    void Done() override { calls.push_back("Done"); }

    std::vector<std::string> calls;
};

const std::vector<Lump> kSmall = {
    {"A", "aaaaaaaaaa"}, {"B", std::string(20, 'b')}, {"C", std::string(30, 'c')},
    {"D", ""},           {"E", std::string(40, 'e')}, {"F", std::string(15, 'f')},
};

TEST_F(Procedures, InstallOfTheEdgeCasesOfOnePatchSet)
{
    const std::string doom = MakeWad(kSmall);
    Put("DOOM.WAD", doom);
    const std::string table = MakeFrameTable({{"NOTBUILT", 2, -1},
                                              {"b", 3, 1},   // lower case: B, C and D
                                              {"ZZZ", 1, 4},  // not in this Doom WAD
                                              {"E", 0, 5},    // no frames: no line at all
                                              {"F", 2, 5}});  // reaches past the end
    const std::string grown(25, 'B');
    const std::string shrunk(10, 'C');
    const std::string filled(5, 'D');
    Put("VORTALIS.FUN", MakeFlex({table, grown, shrunk, filled, "unused", "", ""}));

    Install();

    const ParsedWad after = ParseWad(Get("DOOM.WAD"));
    const ParsedWad before = ParseWad(doom);
    ASSERT_TRUE(after.valid) << after.why;
    EXPECT_EQ(after.records[0].data, before.records[0].data);
    EXPECT_EQ(after.records[1].data, grown);
    EXPECT_EQ(after.records[1].offset, doom.size());  // larger: appended at the end
    EXPECT_EQ(after.records[2].data, shrunk);
    EXPECT_EQ(after.records[2].offset, before.records[2].offset);  // smaller: in place
    EXPECT_EQ(after.records[3].data, filled);
    EXPECT_EQ(after.records[4].data, before.records[4].data);
    EXPECT_EQ(after.records[5].data, before.records[5].data);  // an entry of size 0 leaves it
    EXPECT_EQ(after.directoryOffset, before.directoryOffset);  // rewritten in place

    const ParsedWad backup = ParseWad(Get("BACKUP.WAD"));
    ASSERT_TRUE(backup.valid) << backup.why;
    ASSERT_EQ(backup.records.size(), 7u);  // one slot per index entry
    const char* names[] = {"B", "C", "D", "F"};
    for (size_t i = 0; i < 4; ++i) {
        const int original = before.Find(names[i]);
        EXPECT_EQ(backup.records[i].name, names[i]);
        EXPECT_EQ(backup.records[i].size, before.records[static_cast<size_t>(original)].size);
        EXPECT_EQ(backup.records[i].data, before.records[static_cast<size_t>(original)].data);
    }
    // The restore information follows the originals.
    EXPECT_EQ(backup.records[4].name, "~JOURNAL");
    EXPECT_EQ(backup.records[4].data.substr(0, 4), "VRJ1");
    for (size_t i = 5; i < 7; ++i) {
        EXPECT_EQ(backup.records[i].name, "");
        EXPECT_EQ(backup.records[i].offset, 0u);
    }
    EXPECT_EQ(Get("VORTALIS.FUN").size(), MakeFlex({table, grown, shrunk, filled, "unused", "", ""}).size());
}

TEST_F(Procedures, RecordsAndEntriesLargerThanTheTransferBufferGoWhole)
{
    const std::string big = Pattern(100000, 1);
    const std::string bigger = Pattern(150000, 2);
    const std::string doom = MakeWad({{"SMALL", "s"}, {"BIG", big}, {"BIG2", Pattern(90000, 3)}});
    Put("DOOM.WAD", doom);
    const std::string inPlace = Pattern(80000, 4);
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"BIG", 2, 1}}), bigger, inPlace}));
    Install();
    const ParsedWad after = ParseWad(Get("DOOM.WAD"));
    ASSERT_TRUE(after.valid);
    EXPECT_EQ(after.records[1].data, bigger);
    EXPECT_EQ(after.records[2].data, inPlace);
    const ParsedWad backup = ParseWad(Get("BACKUP.WAD"));
    ASSERT_TRUE(backup.valid);
    EXPECT_EQ(backup.records[0].data, big);
    EXPECT_EQ(backup.records[1].data, Pattern(90000, 3));
}

// The second install finds the first's backup matching the file: the
// backup keeps the true original, not the first run's record, and once.
TEST_F(Procedures, InstallingTwiceKeepsTheTrueOriginals)
{
    Put("DOOM.WAD", MakeWad(kSmall));
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"C", 1, 1}}), "new C"}));
    Install();
    Install();
    const ParsedWad backup = ParseWad(Get("BACKUP.WAD"));
    ASSERT_TRUE(backup.valid);
    ASSERT_EQ(backup.records.size(), 2u);
    EXPECT_EQ(backup.records[0].name, "C");
    EXPECT_EQ(backup.records[0].data, ParseWad(MakeWad(kSmall)).records[2].data);
    EXPECT_EQ(backup.records[1].name, "~JOURNAL");
    EXPECT_EQ(ParseWad(Get("DOOM.WAD")).records[2].data, "new C");
}

TEST_F(Procedures, ATableOfNoRecordsChangesNothingButMakesTheBackup)
{
    const std::string doom = MakeWad(kSmall);
    Put("DOOM.WAD", doom);
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({})}));
    Install();
    EXPECT_EQ(Get("DOOM.WAD"), doom);
    // Nothing was copied, so the new backup is its header alone.
    EXPECT_EQ(Get("BACKUP.WAD"), "IWAD" + Le32(1) + Le32(0));
}

TEST_F(Procedures, ConfigurationListing)
{
    makeMode = 1;
    Put("VORTALIS.CFG", "3\nTROOA1 3 sarga1\n0\nLONGERTHANEIGHT -2\n");
    Keys(" ");
    window.ReadConfig();
    ASSERT_FALSE(window.frameTable.Empty());
    EXPECT_EQ(window.entryCount, 3);
    ASSERT_EQ(window.frameTable.Size(), 2u + 3 * 13);  // the count and every record, nothing more
    const std::string table(reinterpret_cast<const char*>(window.frameTable.Data()), 2 + 3 * 13);
    std::vector<TableRecord> records;
    ASSERT_TRUE(ParseFrameTable(table, records));
    EXPECT_EQ(records[1].name, "sarga1");
    EXPECT_EQ(records[2].name, "LONGERTH");
    EXPECT_EQ(records[2].frameCount, -2);
    EXPECT_EQ(table[2 + 2 * 13 + 8], '\0');

    auto listRow = [](int row) {
        std::string text;
        for (int column = 27; column <= 52; ++column) {
            text += static_cast<char>(VP_CellChar(column, 6 + row));
        }
        return text;
    };
    EXPECT_EQ(listRow(0), "Files:3                   ");
    EXPECT_EQ(listRow(1), std::string(26, '-'));
    EXPECT_EQ(listRow(2), "FILE:TROOA1   - Frames:3  ");
    EXPECT_EQ(listRow(3), "FILE:sarga1   - Frames:0  ");
    EXPECT_EQ(listRow(4), "FILE:LONGERTHANEIGHT - Fra");  // listed whole, wrapping
    EXPECT_EQ(listRow(5), "mes:-2                    ");
    EXPECT_EQ(listRow(7), "[HIT A KEY]               ");
    EXPECT_EQ(VP_CellAttr(27, 6), 0x30);
}

// The first record's line in the list, as the list shows it: padded to
// eight, a long word cut after 90 characters, a control byte shown as '?',
// the counts at their ends.
struct ListedRecord {
    const char* label;
    std::string config;
    std::string line;
};

class ConfigurationLine : public Procedures, public ::testing::WithParamInterface<ListedRecord> {};

TEST_P(ConfigurationLine, ShowsTheRecordAsItsLine)
{
    makeMode = 1;
    Put("VORTALIS.CFG", GetParam().config);
    Keys(" ");
    window.ReadConfig();
    // The list's rows from the first record's on, 26 cells wide, the line
    // wrapping over them.
    const std::string& line = GetParam().line;
    std::string shown;
    for (int row = 2; shown.size() < line.size(); ++row) {
        for (int column = 27; column <= 52; ++column) {
            shown += static_cast<char>(VP_CellChar(column, 6 + row));
        }
    }
    EXPECT_EQ(shown.substr(0, line.size()), line);
    EXPECT_EQ(shown.find_first_not_of(' ', line.size()), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, ConfigurationLine,
    ::testing::Values(ListedRecord{"Short", "1 A 1", "FILE:A        - Frames:1"},
                      ListedRecord{"EightExactly", "1 ABCDEFGH 7", "FILE:ABCDEFGH - Frames:7"},
                      ListedRecord{"NinetyKeptWhole", "1 " + std::string(90, 'N') + " 2",
                                   "FILE:" + std::string(90, 'N') + " - Frames:2"},
                      ListedRecord{"LongerCut", "1 " + std::string(95, 'L') + " 3",
                                   "FILE:" + std::string(90, 'L') + "... - Frames:3"},
                      ListedRecord{"ControlBytes", std::string("1 A\x01\x7F") + std::string(1, '\0') + "B 4",
                                   "FILE:A???B    - Frames:4"},
                      ListedRecord{"LowestCount", "2 LOW -32768 A 1", "FILE:LOW      - Frames:-32768"},
                      ListedRecord{"MostFrames", "1 HIGH 32765", "FILE:HIGH     - Frames:32765"}),
    [](const ::testing::TestParamInfo<ListedRecord>& p) { return std::string(p.param.label); });

TEST_F(Procedures, BuildOfTwoRunsBothFound)
{
    const std::string doom = MakeWad(kSmall);
    Put("DOOM.WAD", doom);
    Build("2 A 3 C 2", "  ");
    EXPECT_EQ(Get("DOOM.WAD"), doom);
    const ParsedFlex flex = ParseFlex(Get("VORTALIS.FUN"));
    ASSERT_TRUE(flex.valid) << flex.why;
    ASSERT_EQ(flex.entries.size(), 7u);
    EXPECT_EQ(CheckFrameIndex(flex, {"A", "B", "C", "C", "D"}, 6), "");
    EXPECT_EQ(flex.entries[1].data, kSmall[0].data);
    EXPECT_EQ(flex.entries[2].data, kSmall[1].data);
    EXPECT_EQ(flex.entries[3].data, kSmall[2].data);
    EXPECT_EQ(flex.entries[4].data, kSmall[2].data);
    EXPECT_EQ(flex.entries[5].data, kSmall[3].data);
    EXPECT_EQ(flex.entries[5].size, 0u);  // a record of size 0: a place, no data
    EXPECT_EQ(flex.entries[0].size, 28u);
    EXPECT_GT(flex.entries[0].offset, flex.entries[4].offset);  // the table is written last
    EXPECT_EQ(flex.entries[0].data, MakeFrameTable({{"A", 3, 1}, {"C", 2, 4}}));
    EXPECT_FALSE(Exists("VORTALIS.FU$"));
}

TEST_F(Procedures, BuildWaitsAtANameItCannotFind)
{
    const std::string doom = MakeWad(kSmall);
    Put("DOOM.WAD", doom);
    Build("2\nNOPE 3\nc 2\n", "   ");
    const ParsedFlex flex = ParseFlex(Get("VORTALIS.FUN"));
    ASSERT_TRUE(flex.valid);
    ASSERT_EQ(flex.entries.size(), 7u);
    EXPECT_EQ(CheckFrameIndex(flex, {"C", "D"}, 6), "");
    EXPECT_EQ(flex.entries[0].data, MakeFrameTable({{"NOPE", 3, -1}, {"c", 2, 1}}));
    EXPECT_EQ(flex.entries[1].data, kSmall[2].data);
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(flex.entries[i].offset, 0u);
        EXPECT_EQ(flex.entries[i].size, 0u);
    }
}

TEST_F(Procedures, ZeroFrameRunsShareTheNextEntryAndRunsEndAtTheDirectory)
{
    Put("DOOM.WAD", MakeWad(kSmall));
    Build("3 B 0 E 5 a 1", "  ");
    const ParsedFlex flex = ParseFlex(Get("VORTALIS.FUN"));
    ASSERT_TRUE(flex.valid);
    ASSERT_EQ(flex.entries.size(), 8u);
    EXPECT_EQ(CheckFrameIndex(flex, {"E", "F", "A"}, 6), "");
    // E takes E and F only, and says so; A follows right behind.
    EXPECT_EQ(flex.entries[0].data, MakeFrameTable({{"B", 0, 1}, {"E", 2, 1}, {"a", 1, 3}}));
    EXPECT_EQ(flex.entries[2].data, kSmall[5].data);
    EXPECT_EQ(flex.entries[3].data, kSmall[0].data);
}

TEST_F(Procedures, BuildingTwiceGivesTheSamePatchSet)
{
    Put("DOOM.WAD", MakeWad({{"BIG", Pattern(100000, 9)}, {"X", "xx"}}));
    Build("1 big 2", "  ");
    const std::string first = Get("VORTALIS.FUN");
    Build("1 big 2", "  ");
    EXPECT_EQ(Get("VORTALIS.FUN"), first);
    const ParsedFlex flex = ParseFlex(first);
    ASSERT_TRUE(flex.valid);
    EXPECT_EQ(flex.entries[1].data, Pattern(100000, 9));
}

TEST_F(Procedures, ABuiltPatchSetInstallsItsOwnRecordsBack)
{
    // Built from one WAD, installed into another of the same names.
    Put("DOOM.WAD", MakeWad({{"A", "new a"}, {"B", Pattern(80000, 5)}, {"C", "new c"}}));
    Build("1 a 3", "  ");
    makeMode = 0;
    const std::string target = MakeWad({{"A", "old a"}, {"B", "old b"}, {"C", "old c"}});
    Put("DOOM.WAD", target);
    Install();
    const ParsedWad after = ParseWad(Get("DOOM.WAD"));
    ASSERT_TRUE(after.valid);
    EXPECT_EQ(after.records[0].data, "new a");
    EXPECT_EQ(after.records[1].data, Pattern(80000, 5));
    EXPECT_EQ(after.records[2].data, "new c");
    const ParsedWad backup = ParseWad(Get("BACKUP.WAD"));
    ASSERT_TRUE(backup.valid);
    EXPECT_EQ(backup.records[1].data, "old b");
    EXPECT_EQ(backup.records.size(), 4u);
}


// The install's first pass as the sink hears it: the count of originals in
// the backup from 0 up to all of them, never back, then its end, all before
// the first record's line.
class PassSink final : public ProgressSink {
public:
    void Saving(int32_t done, int32_t total) override
    {
        calls.push_back("Saving " + std::to_string(done) + "/" + std::to_string(total));
        counts.push_back(done);
    }
    void Saved() override { calls.push_back("Saved"); }
    void Reading(const char* name) override { calls.push_back("Reading " + std::string(name, strnlen(name, 8))); }
    void Writing() override {}
    void NotFound(const char* name) override { calls.push_back("NotFound " + std::string(name, strnlen(name, 8))); }
    void Pause() override {}
    void Done() override { calls.push_back("Done"); }

    std::vector<std::string> calls;
    std::vector<int32_t> counts;
};

TEST_F(Procedures, TheFirstPassTellsHowManyOriginalsAreSavedBeforeTheLinesBegin)
{
    // Originals of 600 KiB: the copy goes in chunks of at most 1 MiB, so the
    // count moves on between them.
    std::vector<Lump> lumps;
    for (char name = 'A'; name <= 'E'; ++name) {
        lumps.push_back({std::string(1, name), Pattern(600 * 1024, static_cast<unsigned>(name))});
    }
    Put("DOOM.WAD", MakeWad(lumps));
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"NOPE", 1, -1}, {"A", 5, 1}}), "1", "2", "3", "4", "5"}));
    PassSink sink;
    INS_Run(sink, window.paths);
    ASSERT_GE(sink.calls.size(), 4u);
    EXPECT_EQ(sink.calls.front(), "Saving 0/5");
    const auto saved = std::find(sink.calls.begin(), sink.calls.end(), "Saved");
    ASSERT_NE(saved, sink.calls.end());
    EXPECT_EQ(*(saved - 1), "Saving 5/5");
    EXPECT_EQ(*(saved + 1), "NotFound NOPE");
    EXPECT_EQ(std::count(sink.calls.begin(), sink.calls.end(), "Saved"), 1);
    EXPECT_TRUE(std::is_sorted(sink.counts.begin(), sink.counts.end()));
    EXPECT_TRUE(std::any_of(sink.counts.begin(), sink.counts.end(), [](int32_t n) { return n > 0 && n < 5; }))
        << "no count between the first and the last";
    EXPECT_EQ(sink.calls.back(), "Done");
}

TEST_F(Procedures, AnInstallWithNoFrameFoundHasNoFirstPass)
{
    Put("DOOM.WAD", MakeWad(kSmall));
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"NOPE", 1, -1}}), "x"}));
    PassSink sink;
    INS_Run(sink, window.paths);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"NotFound NOPE", "Done"}));
}

} // namespace

// The build moves a run a piece at a time, whatever the order and the gaps
// its records lie in: records out of order and apart, one of no data, one
// that shares another's bytes, a run longer than the build's bound, and a
// record longer than that bound alone. The patch set is laid out as ever:
// each entry right behind the one before, the table last.
TEST_F(Procedures, BuildMovesRunsWhereverTheirRecordsLie)
{
    struct Placed {
        const char* name;
        std::string data;
        int order;  // where in the file its bytes go; -1: no data (offset 0), -2: A0's bytes
    };
    const std::vector<Placed> records = {
        {"A0", Pattern(5000, 1), 2},    {"A1", "", -1},       {"A2", Pattern(3000, 2), 1},
        {"A3", Pattern(5000, 1), -2},   {"A4", Pattern(700000, 3), 0}, {"A5", Pattern(600000, 4), 5},
        {"A6", Pattern(1100000, 5), 3}, {"A7", Pattern(10, 6), 4},     {"Z", "zz", 6},
    };
    std::string body;
    std::vector<uint32_t> offsets(records.size(), 0);
    for (int order = 0; order <= 6; ++order) {
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].order == order) {
                body += "gap";
                offsets[i] = static_cast<uint32_t>(12 + body.size());
                body += records[i].data;
            }
        }
    }
    offsets[3] = offsets[0];
    std::string doom = "IWAD" + Le32(static_cast<uint32_t>(records.size())) + Le32(static_cast<uint32_t>(12 + body.size()));
    doom += body;
    for (size_t i = 0; i < records.size(); ++i) {
        std::string name(records[i].name);
        name.resize(8, '\0');
        doom += Le32(offsets[i]) + Le32(static_cast<uint32_t>(records[i].data.size())) + name;
    }
    Put("DOOM.WAD", doom);
    Build("1 A0 8", "  ");
    EXPECT_EQ(Get("DOOM.WAD"), doom);
    const std::string built = Get("VORTALIS.FUN");
    const ParsedFlex flex = ParseFlex(built);
    ASSERT_TRUE(flex.valid) << flex.why;
    ASSERT_EQ(flex.entries.size(), 10u);
    uint32_t at = 64 + 8 * 10;
    for (size_t k = 1; k <= 8; ++k) {
        EXPECT_EQ(flex.entries[k].data, records[k - 1].data) << records[k - 1].name;
        EXPECT_EQ(flex.entries[k].offset, at) << records[k - 1].name;
        at += static_cast<uint32_t>(records[k - 1].data.size());
    }
    EXPECT_EQ(flex.entries[0].offset, at);
    EXPECT_EQ(flex.entries[0].data, MakeFrameTable({{"A0", 8, 1}}));
    // The frame index right behind the table, last.
    EXPECT_EQ(flex.entries[9].offset, at + flex.entries[0].size);
    EXPECT_EQ(CheckFrameIndex(flex, {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7"}, 9), "");
    EXPECT_EQ(built.size(), at + flex.entries[0].size + flex.entries[9].size);
}

// The procedures without a window: what they tell the sink, in order. Only
// the build waits at a name it cannot find; each ends in Done.
TEST_F(Procedures, TheProceduresTellTheSinkEachRecordInTurn)
{
    Put("DOOM.WAD", MakeWad(kSmall));
    makeMode = 1;
    Put("VORTALIS.CFG", "2\nNOPE 3\nc 2\n");
    Keys(" ");
    window.ReadConfig();
    RecordingSink built;
    TransferBuffer buffer;
    BLD_Run(built, window.paths, buffer, window.frameTable, window.entryCount);
    EXPECT_EQ(built.calls, (std::vector<std::string>{"NotFound NOPE", "Pause", "Reading C", "Writing", "Reading D",
                                                      "Writing", "Done"}));

    makeMode = 0;
    Put("VORTALIS.FUN", MakeFlex({MakeFrameTable({{"NOTBUILT", 2, -1}, {"b", 2, 1}, {"ZZZ", 1, 3}, {"E", 0, 4},
                                                  {"F", 2, 4}}),
                                  "new b", "new c", "zzz", "new f", "unused"}));
    RecordingSink installed;
    INS_Run(installed, window.paths);
    EXPECT_EQ(installed.calls, (std::vector<std::string>{"NotFound NOTBUILT", "Reading B", "Writing", "Reading C",
                                                          "Writing", "NotFound ZZZ", "Reading F", "Writing", "Done"}));
    EXPECT_EQ(ParseWad(Get("DOOM.WAD")).records[5].data, "new f");
}
