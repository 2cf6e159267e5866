#include "format/flexfile.h"

#include "core/error.h"
#include "format/byteorder.h"
#include "format/explain.h"
#include "format/storage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

FlexHeaderCheck FLEX_CheckHeader(const FlexHeader& header, int16_t indexSize, int32_t fileLength)
{
    if (header.magic[0] != 'F' || header.magic[1] != 'L') {
        return FlexHeaderCheck::notFlex;
    }
    if (header.indexSize == 0) {
        return indexSize > 0 ? FlexHeaderCheck::ok : FlexHeaderCheck::noNewSize;
    }
    // A file cut short inside its index is still read as far as it goes; a
    // size above the file's length in bytes claims eight times what the
    // whole file could hold, and is refused before anything is allocated.
    if (header.indexSize < 0 || fileLength < header.indexSize) {
        return FlexHeaderCheck::badIndexSize;
    }
    return FlexHeaderCheck::ok;
}

FlexFile::FlexFile(const char* path, int16_t openMode, int16_t indexSize, FileHandler& fileHandler)
{
    Open(path, openMode, indexSize, fileHandler);
}

FlexFile::~FlexFile()
{
    Close();
}

int16_t FlexFile::Open(const char* path, int16_t openMode, int16_t indexSize, FileHandler& fileHandler)
{
    index.reset();
    indexChanged = 0;
    BaseFile::Open(path, openMode, &fileHandler);

    // A file shorter than the header keeps the rest of this one.
    header = FLEX_NewHeader(indexSize);
    uint8_t raw[kFlexHeaderSize];
    FLEX_EncodeHeader(header, raw);
    Read(raw, kFlexHeaderSize);
    header = FLEX_DecodeHeader(raw);

    const bool fresh = header.indexSize == 0;
    const int32_t length = fresh ? 0 : Seek(0, kSeekEnd);
    switch (FLEX_CheckHeader(header, indexSize, length)) {
    case FlexHeaderCheck::ok:
        break;
    case FlexHeaderCheck::notFlex:
        ReportError("Invalid Flex Format");
    case FlexHeaderCheck::noNewSize:
        FMT_ExplainEmpty(*this, kFlexHeaderSize, "entries");
        ReportError("No Index size of New Flex file.");
    case FlexHeaderCheck::badIndexSize:
        ReportError("Invalid Flex index size.");
    }
    if (fresh) {
        header.indexSize = indexSize;
    }

    const auto count = static_cast<uint32_t>(header.indexSize);
    const uint32_t indexBytes = count * kFlexEntrySize;
    index.reset(new (std::nothrow) FlexEntry[count]());
    if (!index) {
        ERR_OutOfMemory();
    }
    if (!fresh) {
        // Zeroed, so entries past the end of a short file stay cleared.
        std::unique_ptr<uint8_t[]> raws(new (std::nothrow) uint8_t[indexBytes]());
        if (!raws) {
            ERR_OutOfMemory();
        }
        // Back to where the header ends; for a file shorter than the header
        // this reads nothing, as reading on from its end would.
        Seek(kFlexHeaderSize, kSeekStart);
        Read(raws.get(), indexBytes);
        for (uint32_t i = 0; i < count; ++i) {
            index[i] = FLEX_DecodeEntry(raws.get() + i * kFlexEntrySize);
        }
    } else if (status == 0 && mode != 0) {
        // Header and the cleared index in one write.
        std::unique_ptr<uint8_t[]> raws(new (std::nothrow) uint8_t[kFlexHeaderSize + indexBytes]());
        if (!raws) {
            ERR_OutOfMemory();
        }
        FLEX_EncodeHeader(header, raws.get());
        Seek(0, kSeekStart);
        Write(raws.get(), kFlexHeaderSize + indexBytes);
    }
    indexChanged = 0;
    return RefreshStatus();
}

void FlexFile::Close()
{
    if (status != 0) {
        return;
    }
    if (mode != 0 && indexChanged) {
        WriteIndex();
    }
    index.reset();
    BaseFile::Close();
}

bool FlexFile::Flush()
{
    return !indexChanged || (mode != 0 && WriteIndex());
}

bool FlexFile::WriteIndex()
{
    const auto count = static_cast<uint32_t>(header.indexSize < 0 ? 0 : header.indexSize);
    const uint32_t bytes = kFlexHeaderSize + count * kFlexEntrySize;
    std::unique_ptr<uint8_t[]> raws(new (std::nothrow) uint8_t[bytes]);
    if (!raws) {
        ERR_OutOfMemory();
    }
    FLEX_EncodeHeader(header, raws.get());
    for (uint32_t i = 0; i < count; ++i) {
        FLEX_EncodeEntry(index[i], raws.get() + kFlexHeaderSize + i * kFlexEntrySize);
    }
    if (!FMT_WriteAt(*this, 0, raws.get(), bytes)) {
        return false;
    }
    indexChanged = 0;
    return true;
}

bool FlexFile::Valid(int16_t entry) const
{
    // Entry numbers reach here from the patch set's own frame table, so
    // they are tested like the WAD file's record indexes.
    return index && entry >= 0 && entry < header.indexSize;
}

int32_t FlexFile::IndexSize() const
{
    return header.indexSize;
}

uint32_t FlexFile::EntrySize(int16_t entry) const
{
    return Valid(entry) ? At(entry).size : 0;
}

int32_t FlexFile::EntryOffset(int16_t entry) const
{
    return Valid(entry) ? At(entry).offset : 0;
}

uint32_t FlexFile::ReadEntry(void* buffer, int16_t entry)
{
    if (!Valid(entry)) {
        return 0;
    }
    const FlexEntry& e = At(entry);
    if (e.offset == 0 || e.size == 0) {
        return 0;
    }
    // A failed seek (a negative offset) would read from wherever the file
    // stood; the buffer keeps its bytes, as after a short read.
    if (Seek(e.offset, kSeekStart) != e.offset && status == 0) {
        return 0;
    }
    return Read(buffer, e.size);
}

uint32_t FlexFile::WriteEntry(const void* buffer, int16_t entry, uint32_t size)
{
    if (!Valid(entry) || !FMT_WriteSlot(*this, At(entry), buffer, size, indexChanged)) {
        return 0;
    }
    return size;
}

void FlexFile::SetEntrySize(int16_t entry, int32_t size)
{
    if (!Valid(entry)) {
        return;
    }
    FlexEntry& e = At(entry);
    if (static_cast<int32_t>(e.size) < size) {
        e.offset = Size();
    }
    e.size = static_cast<uint32_t>(size);
    // The new size must reach the file, or a CopyEntry's data would lie
    // there unindexed.
    indexChanged = 1;
}

void FlexFile::ClearEntry(int16_t entry)
{
    if (!Valid(entry)) {
        return;
    }
    At(entry) = FlexEntry{0, 0};
    indexChanged = 1;
}

void FlexFile::SetText(const char* text)
{
    for (size_t i = 0; text && i < kFlexTextSize && text[i] != '\0'; ++i) {
        header.text[i] = text[i];
    }
    indexChanged = 1;
}

void FlexFile::CopyEntry(FlexFile& source, int16_t sourceEntry, FlexFile& destination,
                         int16_t destinationEntry)
{
    if (destinationEntry == -1) {
        destinationEntry = sourceEntry;
    }
    if (!source.Valid(sourceEntry) || !destination.Valid(destinationEntry)) {
        return;
    }
    // The copy's seeks would fail on a negative offset and move the bytes
    // wherever the files stood.
    if (source.At(sourceEntry).offset < 0 || destination.At(destinationEntry).offset < 0) {
        return;
    }
    const uint32_t size = source.At(sourceEntry).size;
    destination.SetEntrySize(destinationEntry, static_cast<int32_t>(size));
    const int32_t from = source.At(sourceEntry).offset;
    const int32_t to = destination.At(destinationEntry).offset;
    destination.CopyRange(from, to, static_cast<int32_t>(size), &source);
}

bool FlexAppender::Fail(Failure side)
{
    failure = side;
    return false;
}

bool FlexAppender::Begin()
{
    int32_t end = 0;
    if (to_.status != 0 || to_.mode == 0 || !FMT_End(to_, end)) {
        return Fail(Failure::destination);
    }
    blockAt_ = end;
    if (planned_ > 0 && int64_t{end} + planned_ <= INT32_MAX) {
        to_.handler->Reserve(to_.handle, end, planned_);
    }
    // The first block ends where the file's later blocks begin, at a multiple
    // of the block's size: the kernel's cache then takes each write in large
    // pieces.
    limit_ = capacity_ - static_cast<uint32_t>(blockAt_ % capacity_);
    begun_ = true;
    return true;
}

bool FlexAppender::Add(int16_t entry, int32_t offset, uint32_t size)
{
    if (failure != Failure::none || (!begun_ && !Begin())) {
        return false;
    }
    if (!to_.Valid(entry) || to_.At(entry).offset != 0) {
        return Fail(Failure::destination);
    }
    const int64_t at = blockAt_ + filled_ + stretchLength_;
    // DOS positions are 32 bits, in both files.
    if (at + size > INT32_MAX) {
        return Fail(Failure::destination);
    }
    if (offset < 0 || int64_t{offset} + size > INT32_MAX) {
        return Fail(Failure::source);
    }
    FlexEntry& slot = to_.At(entry);
    slot.offset = static_cast<int32_t>(at);
    if (size == 0) {
        // As WriteEntry: a place, and nothing for the index to tell yet.
        return true;
    }
    slot.size = size;
    to_.indexChanged = 1;
    if (watch_) {
        pending_.emplace_back(entry, size);
    }
    int64_t from = offset;
    for (uint32_t left = size; left > 0;) {
        if (stretchLength_ > 0 && from != stretchFrom_ + stretchLength_ && !ReadStretch()) {
            return false;
        }
        if (filled_ + stretchLength_ == limit_ && (!ReadStretch() || !WriteBlock())) {
            return false;
        }
        if (stretchLength_ == 0) {
            stretchFrom_ = from;
        }
        const uint32_t taken = std::min(left, limit_ - filled_ - stretchLength_);
        stretchLength_ += taken;
        from += taken;
        left -= taken;
    }
    return true;
}

bool FlexAppender::ReadStretch()
{
    const uint32_t count = stretchLength_;
    if (count == 0) {
        return true;
    }
    stretchLength_ = 0;
    // Short stretches near each other (records apart by a WAD's padding,
    // runs close together) cost a call each unless the source's read-ahead
    // serves them; one far from the one before, or long, goes straight to
    // the block, with no window of bytes it does not need. So does the rest
    // of a stretch read straight whose block was full: a window would bring
    // bytes past it that the next stretch, as far as anything tells, does
    // not need.
    const auto at = static_cast<int32_t>(stretchFrom_);
    const bool rest = stretchFrom_ == readEnd_ && !windowed_;
    const bool near = readEnd_ < 0 || (stretchFrom_ >= readEnd_ && !rest &&
                                       stretchFrom_ - readEnd_ < int64_t{BaseFile::kReadAheadPieceSize});
    readEnd_ = stretchFrom_ + count;
    const bool windowed = near && count < BaseFile::kReadAheadPieceSize && from_.ReadsAhead();
    windowed_ = windowed;
    if (windowed ? !FMT_ReadAt(from_, at, block_ + filled_, count)
                 : from_.ReadAt(at, block_ + filled_, count) != count) {
        return Fail(Failure::source);
    }
    filled_ += count;
    return true;
}

bool FlexAppender::WriteBlock()
{
    const uint32_t count = filled_;
    if (count == 0) {
        return true;
    }
    filled_ = 0;
    for (uint32_t at = 0; watch_ && at < count && !pending_.empty();) {
        auto& [entry, left] = pending_.front();
        const uint32_t taken = std::min(left, count - at);
        watch_(entry, block_ + at, taken);
        at += taken;
        left -= taken;
        if (left == 0) {
            pending_.pop_front();
        }
    }
    if (to_.WriteAt(static_cast<int32_t>(blockAt_), block_, count) != count) {
        return Fail(Failure::destination);
    }
    blockAt_ += count;
    limit_ = capacity_;
    return true;
}

bool FlexAppender::Finish()
{
    return failure == Failure::none && ReadStretch() && WriteBlock();
}
