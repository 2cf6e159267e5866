#pragma once
#include "file/basefile.h"

#include <cstdint>
#include <memory>

// The patch-set container: a 64-byte header, an index of 8-byte entries
// right behind it, and entry data anywhere after that. Little-endian in the
// file; the structs are the decoded form and never go to disk as they are.
struct FlexHeader {
    char magic[4];       // "FLIP"; only "FL" is tested
    int16_t version;     // 1
    int16_t indexSize;   // 0: the index is still to be made
    uint32_t dataOffset; // where entry data begin; written, never read
    char text[52];
};

struct FlexEntry {
    int32_t offset;  // 0: no data
    uint32_t size;   // 0: no data
};

constexpr uint32_t kFlexHeaderSize = 64;
constexpr uint32_t kFlexEntrySize = 8;
constexpr uint32_t kFlexTextSize = 52;

void FLEX_EncodeHeader(const FlexHeader& header, uint8_t* bytes);
FlexHeader FLEX_DecodeHeader(const uint8_t* bytes);
void FLEX_EncodeEntry(const FlexEntry& entry, uint8_t* bytes);
FlexEntry FLEX_DecodeEntry(const uint8_t* bytes);
// The header Open starts from before it reads the file's own.
FlexHeader FLEX_NewHeader(int16_t indexSize);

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
    FlexFile(const char* path, int16_t openMode, int16_t indexSize);
    ~FlexFile() override;

    virtual void Close();
    virtual int16_t Open(const char* path, int16_t openMode, int16_t indexSize);
    // The buffer must hold EntrySize(entry) bytes.
    virtual uint32_t ReadEntry(void* buffer, int16_t entry);
    // Placed as WadFile::WriteRecord places a record: size when wholly
    // written, else 0 (a short write is reported).
    virtual uint32_t WriteEntry(const void* buffer, int16_t entry, uint32_t size);
    // Entries first to first + count - 1 written as WriteEntry would write
    // each in turn, their data (sizes[i] bytes each) taken from source at
    // offsets[i]. When every one goes to the end of the file, as a new patch
    // set's do, the bytes go file to file (in the kernel where it can), one
    // copy for each stretch of source where they lie together; else one by
    // one through memory. False when a call failed, its error left.
    bool CopyEntries(int16_t first, int16_t count, const uint32_t* sizes, BaseFile& source, const int32_t* offsets);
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
    // The one writer of the header and the index.
    bool WriteIndex();
    bool Valid(int16_t entry) const;
    // For a valid entry only.
    FlexEntry& At(int16_t entry) const { return index[static_cast<size_t>(entry)]; }
};
