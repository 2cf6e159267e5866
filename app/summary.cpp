/*
 * Holds the result of a finished run in one static slot until it can be printed as a single line.
 * SUM_Complete fills the slot and SUM_Print empties it, so a run that ends before SUM_Complete
 * prints nothing here. SUM_Line only formats what it is given, and SUM_TableFrames counts from a
 * table's bytes without touching the slot.
 */
#include "app/summary.h"

#include "app/frametable.h"
#include "core/error.h"

#include <cstdio>
#include <optional>

namespace {
std::optional<RunSummary> completed;

std::string Frames(int32_t count)
{
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

// Paths come from the player's typing; nothing but printable text goes out.
std::string Printable(const std::string& text)
{
    std::string shown = text;
    for (char& c : shown) {
        if (c < 0x20 || c > 0x7E) {
            c = '?';
        }
    }
    return shown;
}
} // namespace

std::string SUM_Line(const RunSummary& summary)
{
    const std::string notFound = std::to_string(summary.notFound) + " not found";
    if (summary.kind == RunKind::kRestore) {
        std::string line = "vortalis: " + std::to_string(summary.frames) +
                           (summary.frames == 1 ? " record" : " records") + " restored into " +
                           Printable(summary.target) + " from " + Printable(summary.other);
        if (summary.notFound > 0) {
            line += ", " + notFound;
        }
        // With notFound 1 and left 2 the line ends ", 1 not found; BACKUP.WAD kept: 2 records of
        // it not put back".
        if (summary.left > 0) {
            line += "; " + Printable(summary.other) + " kept: " + std::to_string(summary.left) +
                    (summary.left == 1 ? " record" : " records") + " of it not put back";
        }
        return line;
    }
    if (summary.kind == RunKind::kBuild) {
        return "vortalis: " + Frames(summary.frames) + " from " + Printable(summary.other) + " built into " +
               Printable(summary.target) + ", " + notFound;
    }
    return "vortalis: " + Frames(summary.frames) + " installed into " + Printable(summary.target) + ", " +
           notFound + "; originals in " + Printable(summary.other);
}

int32_t SUM_TableFrames(const uint8_t* table)
{
    int32_t frames = 0;
    const int16_t count = FrameTableCount(table);
    for (int16_t i = 0; i < count; ++i) {
        const FrameRecord record = ReadFrameRecord(FrameRecordAt(table, i));
        // Runs of 3, -1 and 2 frames give 5; adding the -1 as it stands would give 4.
        frames += record.frameCount > 0 ? record.frameCount : 0;
    }
    return frames;
}

void SUM_Complete(const RunSummary& summary)
{
    completed = summary;
    ERR_BreakEndsNormally();
}

void SUM_Print()
{
    if (completed) {
        std::printf("%s\n", SUM_Line(*completed).c_str());
        completed.reset();
    }
}
