// The journal on small WADs: the restore information's encoding, the order
// of the writes and syncs of a whole install, and playback (undo, and
// completion at the next start) giving DOOM.WAD back byte for byte.
#include "file/faultplan.h"
#include "file/recordinghandler.h"
#include "format/byteorder.h"
#include "format/wadfile.h"
#include "journal/crc32.h"
#include "journal/gapstore.h"
#include "journal/journal.h"
#include "journal/journalfile.h"
#include "journal/marker.h"
#include "journal/match.h"
#include "journal/playback.h"
#include "journal/recovery.h"
#include "journal/restore.h"
#include "journal/transfer.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string Le32(uint32_t value)
{
    std::string bytes(4, '\0');
    LE_Put32(reinterpret_cast<uint8_t*>(bytes.data()), value);
    return bytes;
}

// Header, data, directory last; an empty lump gets offset 0.
std::string MakeWad(const std::vector<std::pair<std::string, std::string>>& lumps)
{
    std::string data;
    std::string directory;
    uint32_t offset = 12;
    for (const auto& [name, bytes] : lumps) {
        std::string field = name;
        field.resize(8, '\0');
        directory += Le32(bytes.empty() ? 0 : offset) + Le32(static_cast<uint32_t>(bytes.size())) + field;
        data += bytes;
        offset += static_cast<uint32_t>(bytes.size());
    }
    return "IWAD" + Le32(static_cast<uint32_t>(lumps.size())) + Le32(offset) + data + directory;
}

struct Frame {
    int16_t record;
    std::string replacement;
};

const std::vector<std::pair<std::string, std::string>> kLumps = {
    {"SHRINK", std::string(40, 's')}, {"EQUAL", std::string(20, 'e')}, {"GROW", std::string(10, 'g')},
    {"EMPTY", ""},                    {"KEEP", std::string(30, 'k')},
};
// Shrunk, equal, grown, a replacement of no data for an empty lump (which
// only gives it a place), and a record replaced twice.
const std::vector<Frame> kFrames = {
    {0, std::string(25, 'S')}, {1, std::string(20, 'E')}, {2, std::string(35, 'G')},
    {3, ""},                   {2, std::string(50, 'H')},
};

class JournalTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        original = MakeWad(kLumps);
        // What the containers' own writes make of the frames, as an install
        // without a journal did.
        testsupport::WriteFileBytes(dir / "PLAIN.WAD", original);
        {
            WadFile plain("PLAIN.WAD", kOpenReadWrite, 0);
            for (const Frame& frame : kFrames) {
                ASSERT_TRUE(plain.WriteRecord(frame.replacement.data(),
                                              static_cast<uint32_t>(frame.replacement.size()), frame.record));
            }
        }
        complete = testsupport::ReadFileBytes(dir / "PLAIN.WAD");
        testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
    }
    void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }

    // The install's steps up to (not with) frame stop; all and the commit
    // when stop is past the last frame.
    // withCrcs: each replacement's CRC given beforehand, as a frame index
    // gives it; shared: a record given as sharing its bytes (-1: none);
    // sourceRecording: sees the source's calls.
    void Install(size_t stop, RecordingHandler* recording = nullptr, bool withCrcs = false, int16_t shared = -1,
                 uint32_t runBytes = 16, RecordingHandler* sourceRecording = nullptr)
    {
        // The replacements one after the other, as a patch set holds them.
        std::string replacements;
        std::vector<int32_t> from;
        for (const Frame& frame : kFrames) {
            from.push_back(static_cast<int32_t>(replacements.size()));
            replacements += frame.replacement;
        }
        testsupport::WriteFileBytes(dir / "SOURCE.BIN", replacements);
        BaseFile source("SOURCE.BIN", kOpenRead, 1,
                        sourceRecording ? static_cast<FileHandler*>(sourceRecording) : &dosFileHandler);
        // The journal reaches BACKUP.WAD through DOOM.WAD's handler.
        FileHandler& handler = recording ? static_cast<FileHandler&>(*recording) : dosFileHandler;
        WadFile doom("DOOM.WAD", kOpenReadWrite, 0, handler);
        WadFile backup;
        Journal journal;
        // By default a bound smaller than a record: a frame moves in pieces.
        journal.Begin(doom, backup, "BACKUP.WAD", static_cast<int16_t>(kFrames.size() + 1), source, runBytes);
        doomHandle = doom.handle;
        backupHandle = backup.handle;
        for (size_t i = 0; i < kFrames.size(); ++i) {
            journal.BackUp(kFrames[i].record, from[i], static_cast<uint32_t>(kFrames[i].replacement.size()), false,
                           kFrames[i].record == shared);
            if (withCrcs) {
                journal.ExpectCrc(JRN_Crc32(0, kFrames[i].replacement.data(), kFrames[i].replacement.size()));
            }
        }
        journal.MakeDurable();
        // The first three frames are one run of consecutive records.
        const size_t run = std::min<size_t>(stop, 3);
        if (run > 0) {
            journal.Replace(0, run);
        }
        for (size_t i = run; i < kFrames.size() && i < stop; ++i) {
            journal.Replace(i);
        }
        if (stop > kFrames.size()) {
            journal.Commit();
        } else if (stop == kFrames.size()) {
            // Every write in, the directory too, but not committed.
            ASSERT_TRUE(doom.Flush());
        }
        // Nothing more may be written: the file is left as a kill leaves it.
        doom.status = 1;
        backup.status = 1;
    }

    std::string Doom() const { return testsupport::ReadFileBytes(dir / "DOOM.WAD"); }

    testsupport::TempDir dir;
    std::string original;
    std::string complete;
    int16_t doomHandle = 0;
    int16_t backupHandle = 0;

private:
    char saved_[4096] = {};
};

// The CRC one bit at a time, as the polynomial defines it.
uint32_t BitwiseCrc(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    return ~crc;
}

// Against the bitwise CRC: every short length and every alignment (where
// the library's folding hands over to its tail), and the combine over cuts.
TEST(Crc32, TakesEveryLengthAndAlignmentAndCombinesAsOneStretch)
{
    std::string bytes(70000, '\0');
    uint32_t seed = 12345;
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    std::vector<size_t> sizes;
    for (size_t size = 0; size <= 600; ++size) {
        sizes.push_back(size);
    }
    for (size_t size : {size_t{1000}, size_t{4097}, size_t{65537}, size_t{69984}}) {
        sizes.push_back(size);
    }
    for (size_t start = 0; start < 16; ++start) {
        for (size_t size : sizes) {
            const std::string stretch = bytes.substr(start, size);
            ASSERT_EQ(JRN_Crc32(0, bytes.data() + start, size), BitwiseCrc(stretch)) << start << " " << size;
        }
    }
    const uint32_t whole = JRN_Crc32(0, bytes.data(), bytes.size());
    for (size_t cut : {size_t{0}, size_t{1}, size_t{16}, size_t{63}, size_t{4097}, size_t{69999}, bytes.size()}) {
        const uint32_t first = JRN_Crc32(0, bytes.data(), cut);
        // Carried on from the first part, or each part alone and combined.
        EXPECT_EQ(JRN_Crc32(first, bytes.data() + cut, bytes.size() - cut), whole) << cut;
        const uint32_t second = JRN_Crc32(0, bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(JRN_Crc32Combine(first, second, bytes.size() - cut), whole) << cut;
    }
    // Lengths far past any record: a shift past a and then b zero bytes is
    // the shift past a + b, whatever digits the sum carries into.
    const uint64_t lengths[][2] = {{0xFull, 1},
                                   {0xFFFFFFFFull, 1},
                                   {0x123456789ABCDEFull, 0xEDCBA9876543211ull},
                                   {0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull}};
    for (const auto& [a, b] : lengths) {
        EXPECT_EQ(JRN_Crc32Combine(JRN_Crc32Combine(whole, 0, a), 0, b), JRN_Crc32Combine(whole, 0, a + b))
            << a << " + " << b;
    }
}

// The journal's transfers on a small file: spans read across small gaps in
// chunks of a bound, and pieces written with their gaps keeping the file's
// bytes, also where a group's gaps outgrow the scratch space.
TEST(Transfers, SpansAndPiecesCrossGapsWithinTheirBounds)
{
    testsupport::TempDir dir;
    std::string bytes(200, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    const std::string path = dir / "FILE.BIN";
    testsupport::WriteFileBytes(path, bytes);
    const int16_t handle = dosFileHandler.Open(path.c_str(), kOpenReadWrite);
    ASSERT_EQ(dosFileHandler.GetError(), 0);

    // Gaps of 2 and of more than kMaxGap; one span larger than the bound.
    const std::vector<jrn::Span> spans = {{0, 4}, {6, 4}, {10, 20}, {30 + jrn::kMaxGap + 1, 5}};
    std::vector<std::string> got(spans.size());
    ASSERT_TRUE(jrn::ReadSpans(dosFileHandler, handle, spans.data(), spans.size(), 16,
                               [&](const jrn::Part* parts, size_t n) {
                                   for (size_t i = 0; i < n; ++i) {
                                       EXPECT_EQ(parts[i].within, got[parts[i].span].size());
                                       got[parts[i].span].append(reinterpret_cast<const char*>(parts[i].bytes),
                                                                 parts[i].size);
                                   }
                                   return true;
                               }));
    for (size_t k = 0; k < spans.size(); ++k) {
        EXPECT_EQ(got[k], bytes.substr(static_cast<size_t>(spans[k].offset), spans[k].size)) << k;
    }
    // Room for all: the gap beyond kMaxGap parts two views, unless the
    // reader asks to read over wider gaps.
    for (const auto& [gap, views] : {std::pair{jrn::kMaxGap, 2u}, std::pair{jrn::kJoinGap, 1u}}) {
        uint32_t uses = 0;
        std::vector<std::string> whole(spans.size());
        ASSERT_TRUE(jrn::ReadSpans(
            dosFileHandler, handle, spans.data(), spans.size(), 1024,
            [&](const jrn::Part* parts, size_t n) {
                ++uses;
                for (size_t i = 0; i < n; ++i) {
                    whole[parts[i].span].append(reinterpret_cast<const char*>(parts[i].bytes), parts[i].size);
                }
                return true;
            },
            nullptr, gap));
        EXPECT_EQ(uses, views) << gap;
        EXPECT_EQ(whole, got) << gap;
    }

    // Pieces over the same places, and one at the end of the file.
    const std::string fill(40, '#');
    std::vector<FilePiece> pieces;
    for (const jrn::Span& span : spans) {
        pieces.push_back({span.offset, fill.data(), span.size});
    }
    pieces.push_back({200, fill.data(), 7});
    std::string expected = bytes + std::string(7, '#');
    for (const jrn::Span& span : spans) {
        expected.replace(static_cast<size_t>(span.offset), span.size, span.size, '#');
    }
    bool readFailed = true;
    ASSERT_TRUE(jrn::WriteFilled(dosFileHandler, handle, pieces.data(), pieces.size(), 16,
                                 readFailed));
    EXPECT_FALSE(readFailed);

    // Many one-byte gaps between pieces: more gap bytes than scratch holds
    // over the whole group, so it is cut into several, each keeping them.
    pieces.clear();
    for (int32_t at = 20; at < 100; at += 4) {
        pieces.push_back({at, fill.data(), 3});
        expected.replace(static_cast<size_t>(at), 3, 3, '#');
    }
    ASSERT_TRUE(jrn::WriteFilled(dosFileHandler, handle, pieces.data(), pieces.size(), 8,
                                 readFailed));
    EXPECT_FALSE(readFailed);
    dosFileHandler.Close(handle);
    EXPECT_EQ(testsupport::ReadFileBytes(path), expected);
}

// Spans far apart, a view each: together hands on the chunks of at most
// that many views at once, however much room the bound leaves.
TEST(Transfers, TogetherHandsOnAtMostItsViewsAtOnce)
{
    testsupport::TempDir dir;
    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i % 23);
    }
    const std::string path = dir / "FILE.BIN";
    testsupport::WriteFileBytes(path, bytes);
    const int16_t handle = dosFileHandler.Open(path.c_str(), kOpenRead);
    ASSERT_EQ(dosFileHandler.GetError(), 0);
    std::vector<jrn::Span> spans;
    for (int32_t at = 0; at < 900; at += 180) {
        spans.push_back({at, 10});
    }
    // Views asked for together, the uses that follow.
    for (const auto& [together, uses] : {std::pair<size_t, size_t>{1, 5}, {2, 3}, {4, 2}, {5, 1}, {12, 1}}) {
        std::vector<size_t> seen;
        std::string got;
        RecordingHandler recording;
        ASSERT_TRUE(jrn::ReadSpans(
            recording, handle, spans.data(), spans.size(), 1024,
            [&](const jrn::Part* parts, size_t n) {
                seen.push_back(n);
                for (size_t i = 0; i < n; ++i) {
                    got.append(reinterpret_cast<const char*>(parts[i].bytes), parts[i].size);
                }
                return true;
            },
            nullptr, jrn::kMaxGap, nullptr, together));
        EXPECT_EQ(recording.Calls(FileCall::Read).size(), spans.size()) << together;
        EXPECT_EQ(seen.size(), uses) << together;
        EXPECT_LE(*std::max_element(seen.begin(), seen.end()), together) << together;
        std::string expected;
        for (const jrn::Span& span : spans) {
            expected += bytes.substr(static_cast<size_t>(span.offset), span.size);
        }
        EXPECT_EQ(got, expected) << together;
    }
    dosFileHandler.Close(handle);
}

// A chunk's worth of pieces with padding between each two: its pieces and
// its gaps go out in one gathered write, not one per few hundred entries.
TEST(Transfers, AChunksPiecesAndItsPaddingGoInOneWrite)
{
    testsupport::TempDir dir;
    constexpr int32_t kPieces = 500;
    constexpr int32_t kStride = 10;
    std::string bytes(static_cast<size_t>(kPieces * kStride), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i % 19);
    }
    const std::string path = dir / "FILE.BIN";
    testsupport::WriteFileBytes(path, bytes);
    const int16_t handle = dosFileHandler.Open(path.c_str(), kOpenReadWrite);
    ASSERT_EQ(dosFileHandler.GetError(), 0);
    // Pieces of 8 bytes, 2 of padding after each.
    jrn::GapStore store;
    for (int32_t at = 0; at < kPieces * kStride; at += kStride) {
        store.AddPiece(at, 8);
    }
    store.Seal();
    FileView view;
    ASSERT_EQ(dosFileHandler.View(handle, 0, static_cast<uint32_t>(bytes.size()), view), 1);
    store.Take(0, view.Bytes(), view.Size());
    const std::string fill(8, '#');
    std::vector<FilePiece> pieces;
    std::string expected = bytes;
    for (int32_t at = 0; at < kPieces * kStride; at += kStride) {
        pieces.push_back({at, fill.data(), 8});
        expected.replace(static_cast<size_t>(at), 8, fill);
    }
    RecordingHandler recording;
    bool readFailed = true;
    ASSERT_TRUE(jrn::WriteFilled(recording, handle, pieces.data(), pieces.size(), jrn::kRunBytes, readFailed, &store));
    EXPECT_FALSE(readFailed);
    const std::vector<RecordedCall> writes = recording.Calls(FileCall::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].pieces, 2 * kPieces - 1);
    EXPECT_EQ(writes[0].count, static_cast<uint32_t>(kPieces * kStride - 2));
    EXPECT_TRUE(recording.Calls(FileCall::Read).empty()) << "the padding was kept";
    view.Release();
    dosFileHandler.Close(handle);
    EXPECT_EQ(testsupport::ReadFileBytes(path), expected);
}

// Gaps kept from a view before the writes: only those no piece lands on and
// that a view held whole; a write then takes them without a view of its own,
// and the file comes out as a write that viewed them would leave it.
TEST(Transfers, KeptGapsAreTheFilesAndSpareTheWritesAView)
{
    testsupport::TempDir dir;
    std::string bytes(300, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('A' + i % 26);
    }
    const std::string path = dir / "GAPS.BIN";
    testsupport::WriteFileBytes(path, bytes);
    const int16_t handle = dosFileHandler.Open(path.c_str(), kOpenReadWrite);
    ASSERT_EQ(dosFileHandler.GetError(), 0);

    // Pieces at 10, 20, 30 (each 8 bytes): gaps at 18 and 28. A third gap at
    // 100 lies under another piece's write, one at 250 outside every view.
    jrn::GapStore store;
    store.Want(18, 2);
    store.Want(28, 2);
    store.Want(100, 4);
    store.Want(250, 3);
    for (int32_t at : {10, 20, 30}) {
        store.Forbid(at, 8);
    }
    store.Forbid(98, 10);
    store.Seal();
    FileView view;
    ASSERT_EQ(dosFileHandler.View(handle, 0, 200, view), 1);
    store.Take(0, view.Bytes(), view.Size());
    ASSERT_NE(store.Find(18, 2), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(store.Find(28, 2)), 2), bytes.substr(28, 2));
    EXPECT_EQ(store.Find(18, 3), nullptr) << "another gap than the one kept";
    EXPECT_EQ(store.Find(100, 4), nullptr) << "a piece lands on it";
    EXPECT_EQ(store.Find(250, 3), nullptr) << "no view held it";

    const std::string fill(8, '#');
    const std::vector<FilePiece> pieces = {{10, fill.data(), 8}, {20, fill.data(), 8}, {30, fill.data(), 8}};
    std::string expected = bytes;
    for (const FilePiece& piece : pieces) {
        expected.replace(static_cast<size_t>(piece.offset), 8, fill);
    }
    FaultPlan plan;
    plan.Install();
    bool readFailed = true;
    ASSERT_TRUE(jrn::WriteFilled(dosFileHandler, handle, pieces.data(), pieces.size(), 1024, readFailed, &store));
    EXPECT_FALSE(readFailed);
    EXPECT_EQ(plan.Count(FileCall::Read), 0u) << "no view: the gaps were kept";
    EXPECT_EQ(plan.Count(FileCall::Write), 1u);
    // A group with a gap the store lacks views the file as before.
    const std::vector<FilePiece> apart = {{240, fill.data(), 8}, {251, fill.data(), 2}};
    expected.replace(240, 8, fill);
    expected.replace(251, 2, fill.substr(0, 2));
    ASSERT_TRUE(jrn::WriteFilled(dosFileHandler, handle, apart.data(), apart.size(), 1024, readFailed, &store));
    EXPECT_EQ(plan.Count(FileCall::Read), 1u);
    plan.Uninstall();
    dosFileHandler.Close(handle);
    EXPECT_EQ(testsupport::ReadFileBytes(path), expected);
}

// A chunk's pieces go out in order of place: the ones a run leaves in place
// join over the wide gaps the store kept (a shrunk record's tail, a moved
// record), in one write, while pieces that overlap keep their order so the
// later still lands last.
TEST(Transfers, MovedPiecesGoInOrderOfPlaceOverKeptWideGaps)
{
    testsupport::TempDir dir;
    std::string bytes(3 * jrn::kJoinGap, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    const std::string path = dir / "DEST.BIN";
    testsupport::WriteFileBytes(path, bytes);
    const std::string source = dir / "SOURCE.BIN";
    testsupport::WriteFileBytes(source, "0123456789ABCDEFGHIJKLMNOPQRSTUV");
    const int16_t handle = dosFileHandler.Open(path.c_str(), kOpenReadWrite);
    const int16_t from = dosFileHandler.Open(source.c_str(), kOpenRead);
    ASSERT_EQ(dosFileHandler.GetError(), 0);

    // Three places: a gap wider than kMaxGap between the first two, one
    // wider than kKeepGap before the third.
    const auto wide = static_cast<int32_t>(jrn::kMaxGap * 10);
    const int32_t places[] = {100, 108 + wide, static_cast<int32_t>(116 + wide + jrn::kKeepGap + 1)};
    jrn::GapStore store;
    for (int32_t at : places) {
        store.AddPiece(at, 8);
    }
    store.Seal();
    FileView view;
    ASSERT_EQ(dosFileHandler.View(handle, 0, static_cast<uint32_t>(bytes.size()), view), 1);
    store.Take(0, view.Bytes(), view.Size());
    ASSERT_NE(store.Find(108, static_cast<uint32_t>(wide)), nullptr);

    // Each case's gathered writes: where the first lands, its entries (pieces
    // and gaps), its bytes.
    struct Write {
        int32_t offset;
        uint16_t entries;
        uint32_t bytes;
    };
    struct Case {
        std::vector<jrn::Span> spans;
        std::vector<int32_t> targets;
        std::vector<Write> writes;
    };
    const std::vector<Case> cases = {
        // Out of place order: the first two over the kept gap, the third
        // beyond kKeepGap on its own.
        {{{0, 8}, {8, 8}, {16, 8}},
         {places[1], places[0], places[2]},
         {{places[0], 4, 24 + static_cast<uint32_t>(wide)}}},
        // The second overlaps the first: written after it, as given.
        {{{0, 8}, {24, 8}}, {places[2] + 104, places[2] + 100}, {{places[2] + 104, 2, 16}}},
    };
    std::string expected = bytes;
    const std::string sourceBytes = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    for (const Case& c : cases) {
        for (size_t k = 0; k < c.spans.size(); ++k) {
            expected.replace(static_cast<size_t>(c.targets[k]), c.spans[k].size,
                             sourceBytes.substr(static_cast<size_t>(c.spans[k].offset), c.spans[k].size));
        }
        RecordingHandler recording;
        EXPECT_EQ(jrn::MoveSpans(dosFileHandler, from, c.spans.data(), c.targets.data(), c.spans.size(), recording,
                                 handle, 1024, &store),
                  jrn::MoveFailure::none);
        const std::vector<RecordedCall> writes = recording.Calls(FileCall::Write);
        ASSERT_EQ(writes.size(), c.writes.size());
        for (size_t k = 0; k < writes.size(); ++k) {
            EXPECT_EQ(writes[k].offset, c.writes[k].offset) << k;
            EXPECT_EQ(writes[k].pieces, c.writes[k].entries) << k;
            EXPECT_EQ(writes[k].count, c.writes[k].bytes) << k;
        }
        EXPECT_TRUE(recording.Calls(FileCall::Read).empty()) << "the wide gap was kept, not viewed";
    }
    dosFileHandler.Close(from);
    dosFileHandler.Close(handle);
    EXPECT_EQ(testsupport::ReadFileBytes(path), expected);
}

TEST(RestoreInfo, RoundTripsAndRefusesDamage)
{
    EXPECT_EQ(JRN_Crc32(0, "123456789", 9), 0xCBF43926u);
    RestoreInfo info;
    info.originalLength = 1234;
    info.finalLength = 2345;
    info.fingerprint = 0xDEADBEEF;
    info.wadPath = "/games/doom/DOOM.WAD";
    info.originalHeader[0] = 'I';
    info.frames = {{3, 100, 20, 12, 10, 100, 10}, {7, 200, 5, 32, 50, 2345, 50}};
    std::string bytes = JRN_EncodeInfo(info);
    RestoreInfo back;
    InfoProblem why = InfoProblem::none;
    ASSERT_TRUE(JRN_DecodeInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back, why))
        << JRN_InfoProblemText(why);
    EXPECT_EQ(back.wadPath, info.wadPath);
    EXPECT_EQ(back.fingerprint, info.fingerprint);
    ASSERT_EQ(back.frames.size(), 2u);
    EXPECT_EQ(back.frames[1].newOffset, 2345);
    EXPECT_EQ(back.frames[0].record, 3);

    // The state is rewritten in place, outside the checksum.
    bytes[4] = static_cast<char>(JournalState::complete);
    ASSERT_TRUE(JRN_DecodeInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back, why));
    EXPECT_EQ(back.state, JournalState::complete);
    for (size_t at : {size_t{13}, size_t{45}, bytes.size() - 1}) {
        std::string damaged = bytes;
        damaged[at] ^= 0x01;
        EXPECT_FALSE(JRN_DecodeInfo(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(), back, why))
            << at;
    }
    EXPECT_FALSE(JRN_DecodeInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 1, back, why));
}

TEST(RestoreInfo, OriginalCrcsFollowTheDetailAndOlderRecordsStillRead)
{
    RestoreInfo info;
    info.wadPath = "/DOOM.WAD";
    info.frames = {{3, 100, 20, 12, 10, 100, 10}, {7, 200, 5, 32, 50, 2345, 50}};
    info.hasDetail = true;
    info.directoryCrc = 0x01020304;
    info.dataCrcs = {0x11111111, 0x22222222};
    const std::string older = JRN_EncodeInfo(info);
    info.originalCrcs = {0xA1A2A3A4, 0xB1B2B3B4};
    const std::string bytes = JRN_EncodeInfo(info);
    // Four bytes a frame more, after the detail; nothing else moves.
    ASSERT_EQ(bytes.size(), older.size() + 8);
    EXPECT_EQ(bytes.substr(12, older.size() - 12), older.substr(12));
    EXPECT_EQ(bytes.substr(older.size()), Le32(0xA1A2A3A4) + Le32(0xB1B2B3B4));

    RestoreInfo back;
    InfoProblem why = InfoProblem::none;
    ASSERT_TRUE(JRN_DecodeInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back, why))
        << JRN_InfoProblemText(why);
    EXPECT_EQ(back.originalCrcs, info.originalCrcs);
    EXPECT_EQ(back.dataCrcs, info.dataCrcs);
    EXPECT_EQ(back.directoryCrc, info.directoryCrc);
    // A record written before the copies had CRCs reads as it did.
    ASSERT_TRUE(JRN_DecodeInfo(reinterpret_cast<const uint8_t*>(older.data()), older.size(), back, why))
        << JRN_InfoProblemText(why);
    EXPECT_TRUE(back.hasDetail);
    EXPECT_TRUE(back.originalCrcs.empty());
    EXPECT_EQ(back.dataCrcs, info.dataCrcs);
    // No CRCs without the detail they follow.
    info.hasDetail = false;
    const std::string plain = JRN_EncodeInfo(info);
    ASSERT_TRUE(JRN_DecodeInfo(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), back, why))
        << JRN_InfoProblemText(why);
    EXPECT_FALSE(back.hasDetail);
    EXPECT_TRUE(back.originalCrcs.empty());
}

// What a backup is made into before JRN_Read reads it, from a committed
// install's.
struct ReadCase {
    const char* name;
    std::string (*make)(const std::string& backup, const std::string& original);
    bool failRead;
    InfoProblem why;
    const char* text;
};

class JournalRead : public JournalTest, public testing::WithParamInterface<ReadCase> {};

// The journal record is the backup's last directory entry.
size_t JournalEntryAt(const std::string& backup)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(backup.data());
    return LE_Get32(bytes + 8) + (LE_Get32(bytes + 4) - 1) * 16;
}

TEST_P(JournalRead, SaysWhyThereIsNoRestoreInformation)
{
    Install(kFrames.size() + 1);
    const std::string made = GetParam().make(testsupport::ReadFileBytes(dir / "BACKUP.WAD"), original);
    std::remove((dir / "BACKUP.WAD").c_str());
    if (made != "-") {
        testsupport::WriteFileBytes(dir / "BACKUP.WAD", made);
    }
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    bool read = false;
    {
        FaultPlan plan;
        if (GetParam().failRead) {
            plan.FailNth(FileCall::Read, 1);
        }
        plan.Install();
        read = JRN_Read(dosFileHandler, "BACKUP.WAD", info, stateAt, why);
    }
    EXPECT_EQ(read, GetParam().why == InfoProblem::none);
    EXPECT_EQ(why, GetParam().why);
    EXPECT_STREQ(JRN_InfoProblemText(why), GetParam().text);
    if (read) {
        EXPECT_EQ(info.state, JournalState::complete);
        EXPECT_EQ(static_cast<size_t>(stateAt), LE_Get32(reinterpret_cast<const uint8_t*>(made.data()) +
                                                         JournalEntryAt(made)) + kJournalStateOffset);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Backups, JournalRead,
    testing::Values(
        ReadCase{"intact", [](const std::string& b, const std::string&) { return b; }, false, InfoProblem::none, ""},
        ReadCase{"noFile", [](const std::string&, const std::string&) { return std::string("-"); }, false,
                 InfoProblem::missing, "no restore information"},
        ReadCase{"shorterThanAHeader", [](const std::string& b, const std::string&) { return b.substr(0, 11); },
                 false, InfoProblem::missing, "no restore information"},
        ReadCase{"aWadWithoutTheRecord", [](const std::string&, const std::string& o) { return o; }, false,
                 InfoProblem::missing, "no restore information"},
        ReadCase{"directoryPastTheEnd",
                 [](const std::string& b, const std::string&) { return b.substr(0, b.size() - 1); }, false,
                 InfoProblem::missing, "no restore information"},
        ReadCase{"recordDamaged",
                 [](const std::string& b, const std::string&) {
                     std::string d = b;
                     d[LE_Get32(reinterpret_cast<const uint8_t*>(d.data()) + JournalEntryAt(d)) + 20] ^= 0x01;
                     return d;
                 },
                 false, InfoProblem::damaged, "the restore information is damaged"},
        ReadCase{"recordPastTheEnd",
                 [](const std::string& b, const std::string&) {
                     std::string d = b;
                     LE_Put32(reinterpret_cast<uint8_t*>(d.data()) + JournalEntryAt(d) + 4,
                              static_cast<uint32_t>(d.size()));
                     return d;
                 },
                 false, InfoProblem::damaged, "the restore information is damaged"},
        ReadCase{"readFails", [](const std::string& b, const std::string&) { return b; }, true,
                 InfoProblem::callFailed, "a file call failed"}),
    [](const testing::TestParamInfo<ReadCase>& c) { return std::string(c.param.name); });

// What is made of the WAD a committed install left (and of its restore
// information) before JRN_Match compares them.
struct MatchCase {
    const char* name;
    void (*change)(std::string& doom, RestoreInfo& info);
    Difference::Kind kind;
    const char* text;
};

class JournalMatch : public JournalTest, public testing::WithParamInterface<MatchCase> {};

// Where record's entry lies in a WAD's bytes.
size_t EntryAt(const std::string& wad, int16_t record)
{
    return LE_Get32(reinterpret_cast<const uint8_t*>(wad.data()) + 8) + static_cast<size_t>(record) * 16;
}

void Put32At(std::string& bytes, size_t at, uint32_t value)
{
    LE_Put32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

TEST_P(JournalMatch, SaysWhatDiffersInAPlayersWords)
{
    Install(kFrames.size() + 1);
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    ASSERT_TRUE(JRN_Read(dosFileHandler, "BACKUP.WAD", info, stateAt, why)) << JRN_InfoProblemText(why);
    std::string doom = Doom();
    GetParam().change(doom, info);
    testsupport::WriteFileBytes(dir / "DOOM.WAD", doom);
    const int16_t handle = dosFileHandler.Open("DOOM.WAD", kOpenRead);
    ASSERT_EQ(dosFileHandler.GetError(), 0);
    Difference difference;
    const MatchResult result = JRN_Match(dosFileHandler, handle, info, difference);
    dosFileHandler.Close(handle);
    EXPECT_EQ(result, GetParam().kind == Difference::Kind::none ? MatchResult::matches : MatchResult::differs);
    EXPECT_EQ(difference.kind, GetParam().kind);
    EXPECT_EQ(JRN_DifferenceText(difference), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Wads, JournalMatch,
    testing::Values(
        MatchCase{"asLeft", [](std::string&, RestoreInfo&) {}, Difference::Kind::none, ""},
        MatchCase{"aByteLonger", [](std::string& d, RestoreInfo&) { d += 'x'; }, Difference::Kind::length,
                  "its length is 278 bytes; the install left it 277 bytes long"},
        MatchCase{"aPwadNow", [](std::string& d, RestoreInfo&) { d[0] = 'P'; }, Difference::Kind::notIwad,
                  "it is no longer an IWAD"},
        MatchCase{"aRecordFewer", [](std::string& d, RestoreInfo&) { Put32At(d, 4, 4); },
                  Difference::Kind::recordCount, "it has 4 records; the install left 5"},
        MatchCase{"theDirectoryElsewhere",
                  [](std::string& d, RestoreInfo&) { Put32At(d, 8, LE_Get32(reinterpret_cast<const uint8_t*>(
                                                                      d.data()) + 8) - 16); },
                  Difference::Kind::directoryMoved, "its directory is no longer where the install left it"},
        MatchCase{"aRecordPastTheEnd", [](std::string& d, RestoreInfo&) { Put32At(d, EntryAt(d, 2), 0x7FFFFF00); },
                  Difference::Kind::outside, "a record it names lies outside the file"},
        MatchCase{"aWrittenRecordShorter",
                  [](std::string& d, RestoreInfo&) { Put32At(d, EntryAt(d, 2) + 4, 1); },
                  Difference::Kind::placeOrSize,
                  "its directory gives record GROW another place or size than the install left"},
        MatchCase{"anotherName", [](std::string& d, RestoreInfo&) { d[EntryAt(d, 4) + 8 + 3] = 'Q'; },
                  Difference::Kind::directory,
                  "its directory differs from the one the install left (a record's name, place or size)"},
        MatchCase{"aWrittenRecordsData",
                  [](std::string& d, RestoreInfo&) { d[LE_Get32(reinterpret_cast<const uint8_t*>(d.data()) +
                                                                EntryAt(d, 0))] ^= 0x01; },
                  Difference::Kind::data, "the data of record SHRINK differ from what the install wrote"},
        MatchCase{"dataWithoutTheDetail",
                  [](std::string& d, RestoreInfo& i) {
                      i.hasDetail = false;
                      d[LE_Get32(reinterpret_cast<const uint8_t*>(d.data()) + EntryAt(d, 1))] ^= 0x01;
                  },
                  Difference::Kind::fingerprint,
                  "its directory or the data of a record the install wrote differ from what the install left"}),
    [](const testing::TestParamInfo<MatchCase>& c) { return std::string(c.param.name); });

TEST_F(JournalTest, APlaybackNeverPutsBackCopiesThatFailTheirCrcs)
{
    Install(2);
    const std::string partial = Doom();
    ASSERT_NE(partial, original);
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    ASSERT_TRUE(JRN_Read(dosFileHandler, "BACKUP.WAD", info, stateAt, why)) << JRN_InfoProblemText(why);
    ASSERT_EQ(info.originalCrcs.size(), kFrames.size());
    const std::string backup = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
    // Each frame's copy damaged in turn (the empty one has no byte to lose).
    for (size_t k = 0; k < info.frames.size(); ++k) {
        if (info.frames[k].size == 0) {
            continue;
        }
        std::string damaged = backup;
        damaged[static_cast<size_t>(info.frames[k].backupOffset) + info.frames[k].size - 1] ^= 0x20;
        testsupport::WriteFileBytes(dir / "BACKUP.WAD", damaged);
        for (const bool mayComplete : {true, false}) {
            EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", mayComplete), PlaybackResult::damaged) << k;
            EXPECT_EQ(Doom(), partial) << "DOOM.WAD is left as it is";
        }
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "BACKUP.WAD"), damaged) << "the journal still says begun";
    }
    testsupport::WriteFileBytes(dir / "BACKUP.WAD", backup);
    EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::undone);
    EXPECT_EQ(Doom(), original);
}

TEST_F(JournalTest, ACommittedInstallIsTheContainersOwnAndItsSyncsComeInOrder)
{
    RecordingHandler recording;
    Install(kFrames.size() + 1, &recording);
    EXPECT_EQ(Doom(), complete);

    long lastBackupSync = -1;
    long firstDoomWrite = -1;
    long doomSync = -1;
    long lastBackupWrite = -1;
    long finalBackupSync = -1;
    for (size_t i = 0; i < recording.log.size(); ++i) {
        const RecordedCall& call = recording.log[i];
        const auto at = static_cast<long>(i);
        if (call.call == FileCall::Write && call.handle == doomHandle && firstDoomWrite < 0) {
            firstDoomWrite = at;
        }
        if (call.call == FileCall::Sync && call.handle == backupHandle && firstDoomWrite < 0) {
            lastBackupSync = at;
        }
        if (call.call == FileCall::Sync && call.handle == doomHandle) {
            doomSync = at;
        }
        if (call.call == FileCall::Write && call.handle == backupHandle) {
            lastBackupWrite = at;
        }
        if (call.call == FileCall::Sync && call.handle == backupHandle) {
            finalBackupSync = at;
        }
    }
    ASSERT_GE(lastBackupSync, 0) << "BACKUP.WAD is synced before DOOM.WAD is written";
    EXPECT_LT(lastBackupSync, firstDoomWrite);
    ASSERT_GE(doomSync, 0);
    EXPECT_LT(doomSync, lastBackupWrite) << "DOOM.WAD is synced before the journal says complete";
    EXPECT_LT(lastBackupWrite, finalBackupSync);

    // Complete: nothing to play back, at the next start or on the way out of
    // another run.
    EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::nothing);
    EXPECT_EQ(Doom(), complete);
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    ASSERT_TRUE(JRN_Read(dosFileHandler, "BACKUP.WAD", info, stateAt, why)) << JRN_InfoProblemText(why);
    EXPECT_EQ(info.state, JournalState::complete);
    EXPECT_EQ(info.originalLength, original.size());
    EXPECT_EQ(info.finalLength, complete.size());
    EXPECT_EQ(info.wadPath, dir.Path() + "/DOOM.WAD");
}

TEST_F(JournalTest, PlaybackOfAnUnfinishedInstallGivesTheOriginalBackByteForByte)
{
    // Stopped before each frame's write in turn.
    for (size_t stop = 0; stop < kFrames.size(); ++stop) {
        testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
        Install(stop);
        EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::undone) << stop;
        EXPECT_EQ(Doom(), original) << stop;
        // Undone once: a second start finds nothing to do.
        EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::nothing) << stop;
    }
}

TEST_F(JournalTest, EveryWriteInButNotCommittedIsKeptAtTheNextStartAndUndoneOnTheWayOut)
{
    Install(kFrames.size());
    ASSERT_EQ(Doom(), complete);
    const std::string backup = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
    EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::completed);
    EXPECT_EQ(Doom(), complete);

    // The exit path of the run itself knows it did not commit.
    testsupport::WriteFileBytes(dir / "BACKUP.WAD", backup);
    EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", false), PlaybackResult::undone);
    EXPECT_EQ(Doom(), original);
}

// The marker goes once nothing about its backup is left: an install that
// has just committed its journal itself may say so, which spares the
// journal's reading but never the side files', and never speaks for a
// marker this process did not write.
TEST_F(JournalTest, AMarkerGoesOnlyWhenNothingAboutItsBackupIsLeft)
{
    struct Case {
        const char* name;
        bool committed;
        bool backupComplete;
        bool sideFile;
        bool markedHere;
        bool gone;
    };
    const Case cases[] = {
        {"CommittedAndSaidSo", true, true, false, true, true},
        {"CommittedAndReadBack", true, false, false, true, true},
        {"BegunAndReadBack", false, false, false, true, false},
        {"SaidSoWithASideFileLeft", true, true, true, true, false},
        {"SaidSoOfAnotherRunsMarker", false, true, false, false, false},
    };
    const std::string marker = JRN_MarkerPath("DOOM.WAD");
    const std::string side = JRN_SidePath("BACKUP.WAD", SideFile::composed);
    for (const Case& c : cases) {
        testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
        std::remove(side.c_str());
        Install(c.committed ? kFrames.size() + 1 : kFrames.size());
        JRN_MarkWad(dosFileHandler, "DOOM.WAD", "BACKUP.WAD", MarkerKind::install);
        if (!c.markedHere) {
            // The last marker this process wrote is another WAD's.
            JRN_MarkWad(dosFileHandler, "OTHER.WAD", "BACKUP.WAD", MarkerKind::install);
        }
        if (c.sideFile) {
            testsupport::WriteFileBytes(side, "a backup being composed");
        }
        EXPECT_EQ(JRN_UnmarkWad(dosFileHandler, "DOOM.WAD", c.backupComplete), c.gone) << c.name;
        EXPECT_EQ(testsupport::PathExists(marker), !c.gone) << c.name;
        std::remove(marker.c_str());
        std::remove(JRN_MarkerPath("OTHER.WAD").c_str());
    }
}

// The power goes once a playback has ended: what it said is on the disk.
// Before an undo the install's writes to DOOM.WAD reached the disk (the
// kernel writes back on its own), so only the undo's syncs keep its own
// writes; an install kept is found in the kernel's cache alone.
TEST_F(JournalTest, APlaybackIsDurableBeforeItsJournalSaysSo)
{
    struct Case {
        size_t stop;
        bool mayComplete;
        PlaybackResult result;
        bool writtenBack;
    };
    for (const Case& c : {Case{2, true, PlaybackResult::undone, true},
                          Case{kFrames.size(), true, PlaybackResult::completed, false},
                          Case{kFrames.size(), false, PlaybackResult::undone, true}}) {
        testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
        std::remove((dir / "BACKUP.WAD").c_str());
        const int status = testsupport::RunInChild([&] {
            FaultPlan plan;
            plan.PowerCutAt(100000);
            plan.Install();
            Install(c.stop);
            if (c.writtenBack) {
                WadFile doom("DOOM.WAD", kOpenReadWrite, 0);
                doom.Sync();
            }
            const PlaybackResult result = JRN_Playback(dosFileHandler, "BACKUP.WAD", c.mayComplete);
            if (result != c.result) {
                _exit(2);
            }
            plan.EndOfRun();
        });
        ASSERT_EQ(status, kFaultDeathStatus) << c.stop;
        RestoreInfo info;
        int32_t stateAt = 0;
        InfoProblem why = InfoProblem::none;
        ASSERT_TRUE(JRN_Read(dosFileHandler, "BACKUP.WAD", info, stateAt, why)) << JRN_InfoProblemText(why);
        const JournalState said = c.result == PlaybackResult::undone ? JournalState::undone : JournalState::complete;
        if (info.state == said) {
            EXPECT_EQ(Doom(), said == JournalState::undone ? original : complete) << c.stop;
        }
        // Said or not, the next start ends where it should.
        JRN_Playback(dosFileHandler, "BACKUP.WAD", true);
        EXPECT_EQ(Doom(), said == JournalState::undone ? original : complete) << c.stop;
    }
}

// The install's journal, the power gone at any call of its making and any
// part of what was not durable kept: the next start never finds a journal
// whose copies are not all there, and DOOM.WAD is as it was.
TEST_F(JournalTest, AnInstallJournalCutAtAnyCallNeverPointsToCopiesItLacks)
{
    FaultPlan count;
    count.Install();
    Install(0);
    count.Uninstall();
    const uint32_t calls = count.Total();
    ASSERT_GT(calls, 5u);
    for (uint32_t n = 1; n <= calls + 1; ++n) {
        for (uint32_t seed = 1; seed <= 16; ++seed) {
            testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
            std::remove((dir / "BACKUP.WAD").c_str());
            ASSERT_EQ(testsupport::RunInChild([&] {
                          FaultPlan plan;
                          plan.PowerCutAt(n, seed);
                          plan.Install();
                          Install(0);
                          plan.EndOfRun();
                      }),
                      kFaultDeathStatus);
            const PlaybackResult result = JRN_Playback(dosFileHandler, "BACKUP.WAD", true);
            ASSERT_TRUE(result == PlaybackResult::nothing || result == PlaybackResult::undone)
                << "cut at " << n << " seed " << seed << ": " << static_cast<int>(result);
            ASSERT_EQ(Doom(), original) << n << " " << seed;
        }
    }
    std::printf("install journal, power cut: %u points, 16 seeds each\n", calls + 1);
}

// A restore, the power gone at any call and any part of what was not
// durable kept: before the backup says restoring, DOOM.WAD is the installed
// file; once it does, the next start's recovery finishes the restore.
TEST_F(JournalTest, ARestoreCutAtAnyCallIsTheInstallOrFinishedByTheNextStart)
{
    Install(kFrames.size() + 1);
    const std::string installed = Doom();
    const std::string backup = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    ASSERT_TRUE(JRN_Read(dosFileHandler, "BACKUP.WAD", info, stateAt, why)) << JRN_InfoProblemText(why);
    auto restore = [&] {
        ExactRestore exact;
        Difference difference;
        if (exact.Begin(dosFileHandler, "DOOM.WAD", "BACKUP.WAD", info, stateAt, difference) !=
            ExactRestore::Check::ready) {
            _exit(3);
        }
        exact.Mark();
        for (size_t k = 0; k < exact.Records();) {
            const size_t end = exact.RunEnd(k);
            exact.PutBack(k, end);
            k = end;
        }
        exact.Finish();
    };
    FaultPlan count;
    count.Install();
    restore();
    count.Uninstall();
    ASSERT_EQ(Doom(), original);
    const uint32_t calls = count.Total();
    ASSERT_GT(calls, 5u);
    unsigned marked = 0;
    for (uint32_t n = 1; n <= calls + 1; ++n) {
        for (uint32_t seed = 0; seed <= 4; ++seed) {
            testsupport::WriteFileBytes(dir / "DOOM.WAD", installed);
            testsupport::WriteFileBytes(dir / "BACKUP.WAD", backup);
            ASSERT_EQ(testsupport::RunInChild([&] {
                          FaultPlan plan;
                          plan.PowerCutAt(n, seed);
                          plan.Install();
                          restore();
                          plan.EndOfRun();
                      }),
                      kFaultDeathStatus);
            RestoreInfo after;
            int32_t afterAt = 0;
            ASSERT_TRUE(JRN_Read(dosFileHandler, "BACKUP.WAD", after, afterAt, why))
                << n << " " << seed << JRN_InfoProblemText(why);
            const bool begun = after.state != JournalState::complete;
            marked += begun ? 1 : 0;
            const Recovery recovery = JRN_Recover(dosFileHandler, "BACKUP.WAD", "DOOM.WAD");
            ASSERT_TRUE(recovery.restore == PlaybackResult::nothing || recovery.restore == PlaybackResult::finished)
                << "cut at " << n << " seed " << seed << ": " << static_cast<int>(recovery.restore);
            ASSERT_EQ(Doom(), begun ? original : installed) << n << " " << seed;
            ASSERT_FALSE(testsupport::PathExists(dir / "BACKUP.WA#"));
        }
    }
    EXPECT_GT(marked, 0u);
}

// The exact restore's put-back: the padding between the originals' places
// comes from the views its measure made, so DOOM.WAD is not viewed again,
// and a run whose originals lie end to end in both files is one kernel copy;
// the file comes back byte for byte either way.
// The same records as kLumps with a few bytes of padding after each, as WADs
// keep; their data in the order given (the directory's by default).
std::string PaddedWad(const std::vector<size_t>& dataOrder = {0, 1, 2, 3, 4})
{
    std::string data;
    std::vector<uint32_t> offsets(kLumps.size(), 0);
    for (const size_t i : dataOrder) {
        const std::string& bytes = kLumps[i].second;
        offsets[i] = bytes.empty() ? 0 : 12 + static_cast<uint32_t>(data.size());
        data += bytes + std::string(1 + i % 3, static_cast<char>('0' + i));
    }
    std::string directory;
    for (size_t i = 0; i < kLumps.size(); ++i) {
        std::string field = kLumps[i].first;
        field.resize(8, '\0');
        directory += Le32(offsets[i]) + Le32(static_cast<uint32_t>(kLumps[i].second.size())) + field;
    }
    return "IWAD" + Le32(static_cast<uint32_t>(kLumps.size())) + Le32(12 + static_cast<uint32_t>(data.size())) + data +
           directory;
}

TEST_F(JournalTest, AnExactRestorePutsBackWithoutViewingDoomAgain)
{
    const std::string padded = PaddedWad();
    for (const bool withPadding : {true, false}) {
        const std::string before = withPadding ? padded : original;
        testsupport::WriteFileBytes(dir / "DOOM.WAD", before);
        std::remove((dir / "BACKUP.WAD").c_str());
        Install(kFrames.size() + 1);
        ASSERT_NE(Doom(), before);
        RestoreInfo info;
        int32_t stateAt = 0;
        InfoProblem why = InfoProblem::none;
        ASSERT_TRUE(JRN_Read(dosFileHandler, "BACKUP.WAD", info, stateAt, why)) << JRN_InfoProblemText(why);

        RecordingHandler recording;
        ExactRestore exact;
        Difference difference;
        ASSERT_EQ(exact.Begin(recording, "DOOM.WAD", "BACKUP.WAD", info, stateAt, difference),
                  ExactRestore::Check::ready);
        int16_t doom = 0;
        for (const RecordedCall& call : recording.Calls(FileCall::Open)) {
            if (call.path == "DOOM.WAD") {
                doom = static_cast<int16_t>(call.result);
            }
        }
        ASSERT_NE(doom, 0);
        exact.Mark();
        recording.Clear();
        for (size_t k = 0; k < exact.Records();) {
            const size_t end = exact.RunEnd(k);
            exact.PutBack(k, end);
            k = end;
        }
        size_t doomReads = 0;
        for (const RecordedCall& call : recording.Calls(FileCall::Read)) {
            doomReads += call.handle == doom ? 1 : 0;
        }
        EXPECT_EQ(doomReads, 0u) << (withPadding ? "padded" : "end to end");
        const std::vector<RecordedCall> copies = recording.Calls(FileCall::Copy);
        if (withPadding) {
            EXPECT_TRUE(copies.empty());
            EXPECT_FALSE(recording.Calls(FileCall::Write).empty());
        } else {
            // The first three records' originals: one stretch in both files.
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(copies[0].toHandle, doom);
            EXPECT_EQ(copies[0].count, 70u);
            EXPECT_TRUE(recording.Calls(FileCall::Write).empty());
        }
        exact.Finish();
        EXPECT_EQ(Doom(), before) << (withPadding ? "padded" : "end to end");
    }
}

// The originals' copies are viewed once for their check and put back from
// that view where the bound holds them all; beyond it they are viewed
// again for the put-back. Either way the padding between the originals'
// places comes from the measure's views, whether the places follow each
// other in the install's order or not, the file comes back byte for byte,
// and a copy damaged before the check is refused with nothing written.
struct HeldCase {
    const char* name;
    uint32_t heldBytes;
    bool held;
    std::vector<size_t> dataOrder;
};
void PrintTo(const HeldCase& c, std::ostream* out)
{
    *out << c.name;
}
class ExactRestoreHeld : public JournalTest, public testing::WithParamInterface<HeldCase> {};

TEST_P(ExactRestoreHeld, ViewsTheCopiesOnceWhereTheBoundHoldsThem)
{
    const std::string padded = PaddedWad(GetParam().dataOrder);
    testsupport::WriteFileBytes(dir / "DOOM.WAD", padded);
    Install(kFrames.size() + 1);
    const std::string installed = Doom();
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    ASSERT_TRUE(JRN_Read(dosFileHandler, "BACKUP.WAD", info, stateAt, why)) << JRN_InfoProblemText(why);
    ASSERT_EQ(info.originalCrcs.size(), info.frames.size());

    RecordingHandler recording;
    size_t doomReads = 0;
    {
        ExactRestore exact(GetParam().heldBytes);
        Difference difference;
        ASSERT_EQ(exact.Begin(recording, "DOOM.WAD", "BACKUP.WAD", info, stateAt, difference),
                  ExactRestore::Check::ready);
        exact.Mark();
        const size_t before = recording.Calls(FileCall::Read).size();
        for (size_t k = 0; k < exact.Records();) {
            const size_t end = exact.RunEnd(k);
            exact.PutBack(k, end);
            k = end;
        }
        int16_t doom = 0;
        for (const RecordedCall& call : recording.Calls(FileCall::Open)) {
            doom = call.path == "DOOM.WAD" ? static_cast<int16_t>(call.result) : doom;
        }
        const std::vector<RecordedCall> reads = recording.Calls(FileCall::Read);
        for (size_t i = before; i < reads.size(); ++i) {
            doomReads += reads[i].handle == doom ? 1 : 0;
        }
        exact.Finish();
    }
    EXPECT_EQ(Doom(), padded);
    EXPECT_EQ(doomReads, 0u) << "the padding viewed again";
    int16_t backup = 0;
    for (const RecordedCall& call : recording.Calls(FileCall::Open)) {
        if (call.path == "BACKUP.WAD" && call.mode == kOpenReadWrite) {
            backup = static_cast<int16_t>(call.result);
        }
    }
    ASSERT_NE(backup, 0);
    size_t backupViews = 0;
    for (const RecordedCall& call : recording.Calls(FileCall::Read)) {
        backupViews += call.handle == backup && call.view ? 1 : 0;
    }
    if (GetParam().held) {
        EXPECT_EQ(backupViews, 1u);
    } else {
        EXPECT_GE(backupViews, 2u);
    }

    // A copy damaged after the install: found by the check of either kind.
    testsupport::WriteFileBytes(dir / "DOOM.WAD", installed);
    std::string damaged = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
    size_t last = 0;
    for (size_t k = 0; k < info.frames.size(); ++k) {
        if (info.frames[k].size > 0 && info.frames[k].backupOffset > info.frames[last].backupOffset) {
            last = k;
        }
    }
    const JournalFrame& frame = info.frames[last];
    damaged[static_cast<size_t>(frame.backupOffset) + frame.size - 1] ^= 0x20;
    testsupport::WriteFileBytes(dir / "BACKUP.WAD", damaged);
    ExactRestore exact(GetParam().heldBytes);
    Difference difference;
    EXPECT_EQ(exact.Begin(dosFileHandler, "DOOM.WAD", "BACKUP.WAD", info, stateAt, difference),
              ExactRestore::Check::damaged);
    EXPECT_EQ(Doom(), installed);
}

INSTANTIATE_TEST_SUITE_P(Bounds, ExactRestoreHeld,
                         testing::Values(HeldCase{"Held", kRestoreHeldBytes, true, {0, 1, 2, 3, 4}},
                                         HeldCase{"ViewedAgain", 16, false, {0, 1, 2, 3, 4}},
                                         HeldCase{"HeldOutOfOrder", kRestoreHeldBytes, true, {2, 0, 1, 3, 4}},
                                         HeldCase{"ViewedAgainOutOfOrder", 16, false, {4, 2, 0, 1, 3}}),
                         [](const testing::TestParamInfo<HeldCase>& param) { return std::string(param.param.name); });

// A restore that has just marked its backup undone vouches for it: the
// marker goes without the backup being read again, but never while a side
// file of the backup is still there to be folded in.
TEST_F(JournalTest, AMarkerVouchedForGoesWithoutReadingTheBackupUnlessASideFileWaits)
{
    Install(kFrames.size() + 1);
    for (const bool sideFile : {false, true}) {
        if (sideFile) {
            testsupport::WriteFileBytes(dir / "BACKUP.WA~", "left by a stacked install");
        }
        RecordingHandler recording;
        JRN_MarkWad(recording, "DOOM.WAD", "BACKUP.WAD", MarkerKind::restore);
        ASSERT_TRUE(testsupport::PathExists(dir / "DOOM.WA%"));
        recording.Clear();
        EXPECT_EQ(JRN_UnmarkWad(recording, "DOOM.WAD", true), !sideFile) << sideFile;
        EXPECT_EQ(testsupport::PathExists(dir / "DOOM.WA%"), sideFile);
        // The marker names the backup by its absolute path.
        for (const RecordedCall& call : recording.Calls(FileCall::Open)) {
            EXPECT_FALSE(call.path.ends_with("/BACKUP.WAD")) << call.path;
        }
        std::remove((dir / "BACKUP.WA~").c_str());
        ASSERT_TRUE(JRN_UnmarkWad(dosFileHandler, "DOOM.WAD"));
        ASSERT_FALSE(testsupport::PathExists(dir / "DOOM.WA%"));
    }
}

// Copies damaged after they were synced, then a failed write into DOOM.WAD:
// the way out leaves DOOM.WAD as it is, and the report says so.
int damageAt = 0;
uint32_t damageOnWrite = 0;
void DamageACopy(FileCall call, uint32_t /*total*/)
{
    if (call == FileCall::Write && activeFaultPlan->Count(FileCall::Write) == damageOnWrite) {
        const char byte = 0x55;
        const int fd = open("BACKUP.WAD", O_WRONLY);
        EXPECT_EQ(pwrite(fd, &byte, 1, damageAt), 1);
        close(fd);
    }
}

TEST_F(JournalTest, AFatalEndOverDamagedCopiesLeavesDoomAsItIsAndSaysSo)
{
    FaultPlan count;
    count.Install();
    Install(0);
    count.Uninstall();
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    ASSERT_TRUE(JRN_Read(dosFileHandler, "BACKUP.WAD", info, stateAt, why)) << JRN_InfoProblemText(why);
    damageAt = info.frames[0].backupOffset;
    // The first write of the run into DOOM.WAD goes in; the second fails.
    damageOnWrite = count.Count(FileCall::Write) + 2;
    // The same run again, from the same start.
    testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
    std::remove((dir / "BACKUP.WAD").c_str());
    const std::string out = dir / "out.txt";
    const int status = testsupport::RunInChild([&] {
        ASSERT_NE(std::freopen(out.c_str(), "w", stdout), nullptr);
        FaultPlan plan;
        plan.FailNth(FileCall::Write, damageOnWrite);
        plan.SetObserver(DamageACopy);
        plan.Install();
        Install(kFrames.size());
    });
    EXPECT_EQ(status, 1);
    const std::string report = testsupport::ReadFileBytes(out);
    EXPECT_NE(report.find("DOOM.WAD is left as it is: its backup is damaged."), std::string::npos) << report;
    EXPECT_NE(Doom(), original) << "the first write went in and stays";
    EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::damaged);
}

TEST_F(JournalTest, APlaybackCutShortAtAnyCallFinishesWhenRunAgain)
{
    Install(kFrames.size() - 1);
    const std::string backup = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
    const std::string partial = Doom();
    FaultPlan count;
    count.Install();
    ASSERT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::undone);
    count.Uninstall();
    const uint32_t calls = count.Total();
    ASSERT_GT(calls, 10u);
    for (uint32_t n = 1; n <= calls; ++n) {
        testsupport::WriteFileBytes(dir / "DOOM.WAD", partial);
        testsupport::WriteFileBytes(dir / "BACKUP.WAD", backup);
        {
            FaultPlan plan;
            plan.FailFromOfAll(n);
            plan.Install();
            // Failed, unless only the closing of a handle failed.
            const PlaybackResult cut = JRN_Playback(dosFileHandler, "BACKUP.WAD", true);
            EXPECT_TRUE(cut == PlaybackResult::failed || cut == PlaybackResult::undone) << n;
        }
        const PlaybackResult again = JRN_Playback(dosFileHandler, "BACKUP.WAD", true);
        EXPECT_TRUE(again == PlaybackResult::undone || again == PlaybackResult::nothing) << n;
        EXPECT_EQ(Doom(), original) << n;
    }
}

// CRCs known beforehand make the same journal, though the fingerprint no
// longer reads the replacements for them: the next start still tells an
// install whose every write is in from one cut short.
TEST_F(JournalTest, KnownCrcsMakeTheSameJournal)
{
    Install(kFrames.size() + 1);
    const std::string backup = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
    testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
    Install(kFrames.size() + 1, nullptr, true);
    EXPECT_EQ(Doom(), complete);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "BACKUP.WAD"), backup);

    testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
    Install(kFrames.size(), nullptr, true);
    EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::completed);
    EXPECT_EQ(Doom(), complete);
    testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
    Install(kFrames.size() - 1, nullptr, true);
    EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::undone);
    EXPECT_EQ(Doom(), original);
}

// The runs' replacements lie together in the source: the view made for the
// first run serves the later ones, whose bytes (checked or not) land as the
// containers' own writes put them; and the runs' originals, two views of
// DOOM.WAD within the bound, reach the backup in one write.
TEST_F(JournalTest, RunsShareOneViewOfTheSourceAndOneWriteOfTheirOriginals)
{
    for (const bool withCrcs : {false, true}) {
        SCOPED_TRACE(withCrcs ? "with CRCs" : "without CRCs");
        testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
        RecordingHandler recording;
        RecordingHandler source;
        Install(kFrames.size() + 1, &recording, withCrcs, -1, 1024, &source);
        EXPECT_EQ(Doom(), complete);
        const std::vector<RecordedCall> views = source.Calls(FileCall::Read);
        // Without CRCs the fingerprint reads the replacements once itself.
        ASSERT_EQ(views.size(), withCrcs ? 1u : 2u);
        const RecordedCall& shared = views.back();
        EXPECT_EQ(shared.offset, 0);
        EXPECT_EQ(shared.count, 130u) << "every replacement, from the first run's on";
        // From the first view of the originals to the sync that follows them.
        size_t originalViews = 0;
        size_t copies = 0;
        for (const RecordedCall& call : recording.log) {
            if (call.call == FileCall::Sync && call.handle == backupHandle && originalViews > 0) {
                break;
            }
            originalViews += call.call == FileCall::Read && call.view && call.handle == doomHandle ? 1 : 0;
            copies += call.call == FileCall::Write && call.handle == backupHandle && originalViews > 0 ? 1 : 0;
        }
        EXPECT_EQ(originalViews, 2u) << "a record written twice is viewed apart";
        EXPECT_EQ(copies, 1u);
        EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::nothing);
    }
}

// A run's writes in place join over what lies between them, up to kJoinGap:
// a moved record's old place, a shrunk one's tail, written again with the
// bytes DOOM.WAD holds there, never with bytes an earlier run changed.
struct JoinFrame {
    int16_t record;
    uint32_t size;
};
struct JoinCase {
    const char* name;
    std::vector<uint32_t> lumps;
    std::vector<JoinFrame> frames;
    // Frames per Replace, in order.
    std::vector<size_t> runs;
    // Bytes of DOOM.WAD the runs write again between their replacements.
    uint32_t rewritten;
};

class JournalJoins : public testing::TestWithParam<JoinCase> {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }

    testsupport::TempDir dir;

private:
    char saved_[4096] = {};
};

// size bytes that differ from place to place and from seed to seed.
std::string Pattern(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed * 31 + static_cast<int>(i % 251));
    }
    return bytes;
}

TEST_P(JournalJoins, RunsWriteAgainOnlyWhatTheWadStillHolds)
{
    const JoinCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> lumps;
    for (size_t i = 0; i < c.lumps.size(); ++i) {
        lumps.emplace_back("L" + std::to_string(i), Pattern(c.lumps[i], static_cast<int>(i) + 1));
    }
    const std::string original = MakeWad(lumps);
    std::string replacements;
    std::vector<int32_t> from;
    uint32_t replaced = 0;
    testsupport::WriteFileBytes(dir / "PLAIN.WAD", original);
    {
        WadFile plain("PLAIN.WAD", kOpenReadWrite, 0);
        for (size_t k = 0; k < c.frames.size(); ++k) {
            const std::string bytes = Pattern(c.frames[k].size, 100 + static_cast<int>(k));
            ASSERT_TRUE(plain.WriteRecord(bytes.data(), c.frames[k].size, c.frames[k].record));
            from.push_back(static_cast<int32_t>(replacements.size()));
            replacements += bytes;
            replaced += c.frames[k].size;
        }
    }
    testsupport::WriteFileBytes(dir / "SOURCE.BIN", replacements);
    testsupport::WriteFileBytes(dir / "DOOM.WAD", original);

    RecordingHandler recording;
    uint32_t written = 0;
    {
        BaseFile source("SOURCE.BIN", kOpenRead, 1);
        WadFile doom("DOOM.WAD", kOpenReadWrite, 0, recording);
        WadFile backup;
        Journal journal;
        journal.Begin(doom, backup, "BACKUP.WAD", static_cast<int16_t>(c.frames.size() + 1), source);
        for (size_t k = 0; k < c.frames.size(); ++k) {
            journal.BackUp(c.frames[k].record, from[k], c.frames[k].size);
        }
        journal.MakeDurable();
        const size_t before = recording.log.size();
        size_t first = 0;
        for (const size_t count : c.runs) {
            journal.Replace(first, count);
            first += count;
        }
        ASSERT_EQ(first, c.frames.size());
        for (size_t i = before; i < recording.log.size(); ++i) {
            const RecordedCall& call = recording.log[i];
            written += call.call == FileCall::Write && call.handle == doom.handle ? call.count : 0;
        }
        journal.Commit();
    }
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "DOOM.WAD"), testsupport::ReadFileBytes(dir / "PLAIN.WAD"));
    EXPECT_EQ(written, replaced + c.rewritten);
    EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", true), PlaybackResult::nothing);
}

constexpr auto kJoin = static_cast<uint32_t>(jrn::kJoinGap);

INSTANTIATE_TEST_SUITE_P(
    Gaps, JournalJoins,
    testing::Values(
        // The middle record grows, so goes to the end: its old place lies
        // between the other two. The last shrinks: past its tail lies the
        // directory, which no view of the originals held.
        JoinCase{"aMovedRecordsOldPlace", {1000, 2048, 1000}, {{0, 1000}, {1, 2100}, {2, 900}}, {3}, 2048},
        JoinCase{"aShrunkRecordsTail", {4000, 500}, {{0, 1000}, {1, 500}}, {2}, 3000},
        JoinCase{"asWideAsTheBound", {1000, kJoin, 1000}, {{0, 1000}, {1, kJoin + 1}, {2, 900}}, {3}, kJoin},
        JoinCase{"widerThanTheBound", {1000, kJoin + 1, 1000}, {{0, 1000}, {1, kJoin + 2}, {2, 900}}, {3}, 0},
        // Moved by a run before: its old place still holds what it held.
        JoinCase{"aPlaceAnEarlierRunLeft", {1000, 2048, 1000}, {{1, 2100}, {0, 1000}, {2, 1000}}, {1, 2}, 2048},
        // The first run shrinks the first record and moves the second; the
        // next shrinks the first again and writes the last: what lies
        // between those two holds some of the first run's bytes, so it is
        // not written again, though one view of the originals held it.
        JoinCase{"bytesAnEarlierRunWrote", {1000, 2048, 1000}, {{0, 600}, {1, 2100}, {0, 300}, {2, 900}}, {2, 2}, 0},
        // The same in one run: the two writes of one place land in order,
        // and what follows the second is not taken from before the first.
        JoinCase{"twoWritesOfOnePlaceInARun", {1000, 2048, 1000}, {{0, 600}, {1, 2100}, {0, 300}, {2, 900}}, {4}, 0}),
    [](const testing::TestParamInfo<JoinCase>& c) { return std::string(c.param.name); });

// A shared record's replacement goes to the end even where it would fit in
// place, so the bytes it shares stay; playback gives the file back.
TEST_F(JournalTest, ASharedRecordsReplacementIsAppended)
{
    Install(kFrames.size(), nullptr, false, 1);
    const std::string after = Doom();
    {
        WadFile doom("DOOM.WAD", kOpenRead, 0);
        EXPECT_GE(doom.RecordOffset(1), static_cast<int32_t>(original.size() - 5 * 16));
        std::string data(20, '\0');
        ASSERT_TRUE(doom.ReadRecord(data.data(), 1));
        EXPECT_EQ(data, std::string(20, 'E'));
    }
    EXPECT_EQ(after.substr(12 + 40, 20), std::string(20, 'e'));
    EXPECT_EQ(JRN_Playback(dosFileHandler, "BACKUP.WAD", false), PlaybackResult::undone);
    EXPECT_EQ(Doom(), original);
}

} // namespace
