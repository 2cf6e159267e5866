#pragma once
#include "file/basefile.h"
#include "format/flexcodec.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

// What Open makes of a header it has read; shared with the fuzz targets so
// both refuse exactly the same files.
enum class FlexHeaderCheck : uint8_t {
    ok,
    notFlex,      // "Invalid Flex Format"
    noNewSize,    // a new index without a size
    badIndexSize  // negative, or far more than the file could hold
};
FlexHeaderCheck FLEX_CheckHeader(const FlexHeader& header, int16_t indexSize, int32_t fileLength);

class FlexFile : public BaseFile {
public:
    FlexFile() = default;
    FlexFile(const char* path, int16_t openMode, int16_t indexSize, FileHandler& fileHandler = dosFileHandler);
    ~FlexFile() override;

    virtual void Close();
    // The file is reached through fileHandler until it closes.
    virtual int16_t Open(const char* path, int16_t openMode, int16_t indexSize,
                         FileHandler& fileHandler = dosFileHandler);
    // The buffer must hold EntrySize(entry) bytes.
    virtual uint32_t ReadEntry(void* buffer, int16_t entry);
    // Placed as WadFile::WriteRecord places a record: size when wholly
    // written, else 0 (a short write is reported).
    virtual uint32_t WriteEntry(const void* buffer, int16_t entry, uint32_t size);
    virtual void SetEntrySize(int16_t entry, int32_t size);
    // The header and the index written now when they changed; false when a
    // call failed.
    bool Flush();

    int32_t IndexSize() const;
    uint32_t EntrySize(int16_t entry) const;
    int32_t EntryOffset(int16_t entry) const;
    void ClearEntry(int16_t entry);
    void SetText(const char* text);
    // destinationEntry -1: the source entry's number.
    static void CopyEntry(FlexFile& source, int16_t sourceEntry, FlexFile& destination,
                          int16_t destinationEntry = -1);

    FlexHeader header{};
    // indexSize entries from Open to Close.
    std::unique_ptr<FlexEntry[]> index;
    int16_t indexChanged = 0;

private:
    friend class FlexAppender;
    // The one writer of the header and the index.
    bool WriteIndex();
    bool Valid(int16_t entry) const;
    // For a valid entry only.
    FlexEntry& At(int16_t entry) const { return index[static_cast<size_t>(entry)]; }
};

// Entries added to the end of a patch set from another file, through a block
// of memory: bytes that follow each other in the source are read with one
// call, and the block goes out with one write once full, so the calls follow
// the megabytes rather than the entries. Each entry gets the place WriteEntry
// would have given it; only entries without a place yet are taken (those of
// a new index). Nothing else may write the patch set until Finish. Entries
// are placed as they are added, so after a failure the index may claim bytes
// that never came: for a new patch set, which goes when the build fails.
class FlexAppender {
public:
    enum class Failure : uint8_t { none, source, destination };

    // planned: the bytes the entries will bring, set aside in the patch set
    // before the first of them comes (a hint to the file system).
    FlexAppender(FlexFile& to, BaseFile& from, uint8_t* block, uint32_t capacity, uint32_t planned = 0)
        : to_(to), from_(from), block_(block), capacity_(capacity), planned_(planned)
    {
    }
    FlexAppender(const FlexAppender&) = delete;
    FlexAppender& operator=(const FlexAppender&) = delete;

    // The entry's size bytes lie in the source at offset. False when a call
    // failed (its error left, the side in failure) or the entry cannot be
    // taken (a destination failure).
    bool Add(int16_t entry, int32_t offset, uint32_t size);
    // What waits is read and written; false as for Add.
    bool Finish();

    // Told each entry's bytes, in order and in pieces, as they leave the
    // block: whoever wants a checksum of them needs no second read.
    using EntryBytes = std::function<void(int16_t entry, const uint8_t* bytes, uint32_t size)>;
    void WatchBytes(EntryBytes watch) { watch_ = std::move(watch); }

    Failure failure = Failure::none;

private:
    bool Fail(Failure side);
    bool Begin();
    // The source stretch that waits is read in behind the block's bytes.
    bool ReadStretch();
    bool WriteBlock();

    FlexFile& to_;
    BaseFile& from_;
    uint8_t* const block_;
    const uint32_t capacity_;
    const uint32_t planned_;
    bool begun_ = false;
    // Where the block's first byte goes: the patch set's end.
    int64_t blockAt_ = 0;
    // Bytes in the block, and behind them a stretch of the source still to
    // be read into it.
    uint32_t filled_ = 0;
    uint32_t limit_ = 0;
    int64_t stretchFrom_ = 0;
    uint32_t stretchLength_ = 0;
    // Where the last stretch read from the source ended (-1: none yet, and
    // the first is taken as near), and whether it came through the window.
    int64_t readEnd_ = -1;
    bool windowed_ = false;
    EntryBytes watch_;
    // The entries whose bytes are still to leave the block, and how many.
    std::deque<std::pair<int16_t, uint32_t>> pending_;
};
