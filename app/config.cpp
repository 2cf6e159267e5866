#include "app/configparse.h"
#include "app/frametable.h"
#include "app/mainwindow.h"
#include "core/break_posix.h"
#include "core/error.h"
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "format/flexfile.h"
#include "format/wadfile.h"
#include "screen/tvport.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {
// The configuration file is read with buffered text input, not through the
// file handler; a break request is still taken at each byte read.
class CheckedFileInput final : public ConfigInput {
public:
    explicit CheckedFileInput(std::FILE* file) : input_(file) {}
    int Get() override
    {
        BRK_Check();
        return input_.Get();
    }

private:
    FileConfigInput input_;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Long enough for any real name, short enough for the window's format
// buffer with the rest of the line.
constexpr size_t kShownWordLength = 90;

// A record's line in the list, as "FILE:%-8s - Frames:%d\n\r" prints the
// word made fit to be shown and the count, without the formatting machinery:
// the build's list has a line for every record.
struct RecordLine {
    RecordLine(const std::string& word, int16_t frameCount)
    {
        char* at = text;
        const auto put = [&at](const char* from, size_t length) {
            std::memcpy(at, from, length);
            at += length;
        };
        put("FILE:", 5);
        const size_t shown = std::min(word.size(), kShownWordLength);
        for (size_t i = 0; i < shown; ++i) {
            *at++ = ShownChar(static_cast<unsigned char>(word[i]));
        }
        size_t width = shown;
        if (word.size() > kShownWordLength) {
            put("...", 3);
            width += 3;
        }
        for (; width < 8; ++width) {
            *at++ = ' ';
        }
        put(" - Frames:", 10);
        at = std::to_chars(at, text + sizeof text, frameCount).ptr;
        put("\n\r", 3);
    }
    // "FILE:", the word and its "...", " - Frames:", the count, "\n\r" and
    // the NUL: within a window's print.
    char text[5 + kShownWordLength + 3 + 10 + 6 + 3];
};
} // namespace

int32_t APP_MaxPatchFrames()
{
    // The index holds the frame table's entry and the frame index beside the
    // frames, and the backup takes one slot per index entry.
    constexpr int32_t kMaxIndex = INT16_MAX < kWadMaxRecords ? INT16_MAX : int32_t{kWadMaxRecords};
    return kMaxIndex - 2;
}

void InstallWindow::ReadConfig()
{
    Window list(Rect(27, 6, 54, 24), 0x30);
    if (!dosFileHandler.FileExists(kConfigName)) {
        ERR_Fatal("VORTALIS.CFG does not exist!");
    }
    BRK_Check();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(ResolveDosPath(kConfigName).c_str(), "r"));
    if (!file) {
        ERR_Fail();
    }
    CheckedFileInput input(file.get());
    ConfigParser parser(input, APP_MaxPatchFrames());

    int16_t count = 0;
    if (!parser.ReadCount(count)) {
        ERR_Fatal("%s", parser.Error().c_str());
    }
    list.Draw();
    list.Print("Files:%d\n\r", count);
    list.Print("--------------------------");

    if (!frameTable.Allocate(FrameTableSize(count))) {
        ERR_OutOfMemory();
    }
    SetFrameTableCount(frameTable.Data(), count);
    entryCount = 0;

    std::string word;
    for (int16_t i = 0; i < count; ++i) {
        FrameRecord record;
        if (!parser.ReadRecord(i, count, word, record.frameCount)) {
            ERR_Fatal("%s", parser.Error().c_str());
        }
        // Counts of 0 or less own no entries, so they take no room in the
        // index either.
        entryCount = static_cast<int16_t>(parser.FrameTotal());
        list.Write(RecordLine(word, record.frameCount).text);
        StoreFrameName(record.name, word.c_str());
        WriteFrameRecord(frameTable.Record(i), record);
    }
    if (!parser.ReadEnd(count)) {
        ERR_Fatal("%s", parser.Error().c_str());
    }
    file.reset();

    list.Print("\n\r[HIT A KEY]");
    WaitKey();
}
