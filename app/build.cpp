#include "app/build.h"

#include "app/frametable.h"
#include "app/memory.h"
#include "app/paths.h"
#include "app/patchcheck.h"
#include "app/procedure.h"
#include "app/summary.h"
#include "core/error.h"
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "file/newfilemode.h"
#include "file/replacement.h"
#include "format/explain.h"
#include "format/flexfile.h"
#include "format/storage.h"
#include "format/wadfile.h"
#include "journal/crc32.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {
// The block the new patch set's entries pass through: the records of a whole
// build lie mostly together in the WAD, so they are read and written in
// pieces of this size, whatever the runs. Larger blocks measured slower:
// this one stays in the processor's cache between its read and its write.
constexpr uint32_t kBuildBlock = 256 * 1024;

// The new patch set is made beside the old one, under the same name with its
// last character changed, so it never needs a longer path. The name is taken
// by making the file where none is, so a file the user keeps under it is left
// alone and the next last character is tried. 0 once temporary names a new
// empty file of ours, else the DOS code (kDosFileExists: every name taken).
int16_t ClaimTemporaryFor(const char* path, char (&temporary)[BaseFile::kFileNameSize])
{
    const size_t length = std::min(std::strlen(path), sizeof temporary - 1);
    std::memcpy(temporary, path, length);
    temporary[length] = '\0';
    if (length == 0) {
        return dosFileHandler.CreateNewFile(temporary);
    }
    int16_t code = kDosFileExists;
    for (const char last : std::string_view("$~0123456789")) {
        if (last == path[length - 1]) {
            continue;
        }
        temporary[length - 1] = last;
        code = dosFileHandler.CreateNewFile(temporary);
        if (code != kDosFileExists) {
            break;
        }
    }
    return code;
}
} // namespace

void BLD_Run(ProgressSink& sink, const RunPaths& paths, TransferBuffer& transferBuffer, FrameTable& frameTable,
             int16_t entryCount)
{
    // Ends after the files below are closed.
    DosLookupScope lookups;
    // Destroyed in the reverse order: the patch set, the Doom WAD.
    WadFile doom;
    FlexFile patchSet;
    APP_RefuseSameFile(paths.wad, paths.patchSet);
    // The WAD the frames come from: not while another run writes it, and
    // whole (an install of it cut short finished first).
    APP_Claim(paths.wad, nullptr, "is not yet as it was before an install cut short");
    char temporary[BaseFile::kFileNameSize] = {};
    // The WAD's frames; an old patch set's place gives its own mode.
    const NewFilesLike newFiles(paths.wad);
    const int16_t claimed = ClaimTemporaryFor(paths.patchSet, temporary);
    if (claimed == kDosFileExists) {
        ERR_Fatal("No free name for the new patch set beside %s.", paths.patchSet);
    }
    if (claimed == kDosAccessDenied) {
        char shownTemporary[BaseFile::kFileNameSize];
        char shownPath[BaseFile::kFileNameSize];
        ERR_PrintableCopy(temporary, shownTemporary, sizeof shownTemporary);
        ERR_PrintableCopy(paths.patchSet, shownPath, sizeof shownPath);
        ERR_SetCause("Cannot create %s beside %s: read-only folder.", shownTemporary, shownPath);
    }
    if (claimed != 0) {
        ERR_Fatal("Filename:%s - Error:%s", temporary, "Write Error");
    }

    // The old patch set stays as it is until the new one is complete.
    Replacement replacement(dosFileHandler, temporary, paths.patchSet);
    // The frames' entries, entry 0 for the table, and the frame index last.
    const auto indexSize = static_cast<int16_t>(entryCount + 2);
    const auto indexEntry = static_cast<int16_t>(indexSize - 1);
    patchSet.Open(temporary, kOpenReadWrite, indexSize);
    if (patchSet.status != 0 || patchSet.IndexSize() != indexSize) {
        patchSet.ReportError("Write Error");
    }
    // A PWAD of sprites is what a modder has: its records are taken as an
    // IWAD's would be.
    doom.takesPwad = true;
    doom.Open(paths.wad, kOpenRead, 0);
    if (doom.status != 0) {
        FMT_ExplainCutShort(doom);
        doom.ReportError("Read Error");
    }
    // Nothing writes the WAD while the build reads it: records that lie
    // apart but near each other come from one window; without the memory
    // they are read one by one.
    doom.BufferReads(BaseFile::kReadAheadPieceSize);
    int32_t doomSize = 0;
    if (!FMT_End(doom, doomSize)) {
        doom.ReportError("Read Error");
    }

    const auto recordCount = static_cast<int32_t>(doom.header.recordCount);
    const int32_t named = SUM_TableFrames(frameTable.Data());
    const int16_t count = frameTable.Count();
    // Each run's first record, looked up once; and room for all their bytes
    // set aside in the new file before they come.
    std::vector<int16_t> firstRecords(static_cast<size_t>(std::max<int16_t>(count, 0)));
    uint64_t planned = 0;
    for (int16_t i = 0; i < count; ++i) {
        const FrameRecord record = ReadFrameRecord(frameTable.Record(i));
        const int16_t recordIndex = doom.FindRecord(record.name);
        firstRecords[static_cast<size_t>(i)] = recordIndex;
        const int32_t length = recordIndex < 0 ? 0 : RunLength(record.frameCount, recordIndex, recordCount);
        for (int32_t k = 0; k < length; ++k) {
            planned += doom.RecordSize(static_cast<int16_t>(recordIndex + k));
        }
    }
    // The temporary file is deleted on any early end, so its entries may
    // wait in memory and reach it in large writes.
    APP_Reserve(transferBuffer, kBuildBlock);
    FlexAppender entries(patchSet, doom, transferBuffer.Data(), kBuildBlock,
                         planned <= UINT32_MAX ? static_cast<uint32_t>(planned) : 0);
    // Each frame's name and checksum for the index, the checksum taken as its
    // bytes leave for the new file.
    FrameIndex frameIndex;
    frameIndex.sourceRecords = doom.header.recordCount;
    entries.WatchBytes([&frameIndex](int16_t entry, const uint8_t* bytes, uint32_t size) {
        IndexedFrame& frame = frameIndex.frames[static_cast<size_t>(entry - frameIndex.firstEntry)];
        frame.crc = JRN_Crc32(frame.crc, bytes, size);
    });
    auto reportFailure = [&] {
        (entries.failure == FlexAppender::Failure::source ? static_cast<BaseFile&>(doom) : patchSet)
            .ReportError(entries.failure == FlexAppender::Failure::source ? "Read Error" : "Write Error");
    };
    int16_t entryIndex = 1;
    for (int16_t i = 0; i < count; ++i) {
        uint8_t* const recordBytes = frameTable.Record(i);
        const FrameRecord record = ReadFrameRecord(recordBytes);
        const int16_t recordIndex = firstRecords[static_cast<size_t>(i)];
        if (recordIndex < 0) {
            sink.NotFound(record.name);
            SetFirstEntry(recordBytes, -1);
            sink.Pause();
            continue;
        }
        SetFirstEntry(recordBytes, entryIndex);
        // A run ends at the directory's last record, and the table says how
        // many frames it took, so that table and entries agree.
        const int32_t length = RunLength(record.frameCount, recordIndex, recordCount);
        if (record.frameCount > 0 && length < record.frameCount) {
            SetFrameCount(recordBytes, static_cast<int16_t>(length));
        }
        for (int32_t k = 0; k < length; ++k) {
            const auto index = static_cast<int16_t>(recordIndex + k);
            const uint32_t size = doom.RecordSize(index);
            const int32_t offset = doom.RecordOffset(index);
            sink.Reading(doom.RecordName(index));
            if (size > 0 && uint64_t{static_cast<uint32_t>(offset)} + size > static_cast<uint32_t>(doomSize)) {
                doom.ReportError("WadRecord lies outside the file");
            }
            sink.Writing();
            IndexedFrame& frame = frameIndex.frames.emplace_back();
            std::memcpy(frame.name, doom.RecordName(index), sizeof frame.name);
            frame.size = size;
            if (!entries.Add(static_cast<int16_t>(entryIndex + k), offset, size)) {
                reportFailure();
            }
        }
        entryIndex = static_cast<int16_t>(entryIndex + length);
    }
    if (!entries.Finish()) {
        reportFailure();
    }

    const uint32_t tableSize = FrameTableSize(count);
    const std::string encodedIndex = EncodeFrameIndex(frameIndex);
    const auto indexBytes = static_cast<uint32_t>(encodedIndex.size());
    // Durable before the rename puts it in the old one's place.
    if (patchSet.WriteEntry(frameTable.Data(), 0, tableSize) != tableSize ||
        patchSet.WriteEntry(encodedIndex.data(), indexEntry, indexBytes) != indexBytes || !patchSet.Flush() ||
        !patchSet.Sync()) {
        patchSet.ReportError("Write Error");
    }
    patchSet.Close();
    if (dosFileHandler.GetError() != 0) {
        patchSet.ReportError("Write Error");
    }
    doom.Close();
    // The rename durable before the build is said to be done.
    switch (replacement.PutInPlace()) {
    case Replacement::Put::notRenamed:
        ERR_Fatal("Filename:%s - Error:%s", paths.patchSet, "cannot be replaced");
    case Replacement::Put::notDurable:
        ERR_Fatal("Filename:%s - Error:%s", paths.patchSet, "Write Error");
    case Replacement::Put::placed:
        break;
    }
    const int32_t built = entryIndex - 1;
    SUM_Complete({RunKind::kBuild, built, named - built, paths.patchSet, paths.wad});
    sink.Done();
}
