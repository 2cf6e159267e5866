#pragma once
#include "file/basefile.h"
#include "format/wadcodec.h"

#include <cstdint>
#include <memory>
#include <vector>

// Two 8-byte name fields (each to its first NUL) name the same record, by
// the rule that finds records by name.
bool WAD_SameNameField(const char* a, const char* b);

// What Open makes of a header it has read. Open and the fuzz targets share
// it, so both refuse exactly the same files.
enum class WadHeaderCheck : uint8_t {
    ok,
    notWad,        // "... is not a WAD file: it starts with ..."
    noNewSize,     // a new directory without a size
    tooManyRecords // over the limit, or far more than the file could hold
};
WadHeaderCheck WAD_CheckHeader(const WadHeader& header, int16_t directorySize, int32_t fileLength);

class WadFile : public BaseFile {
public:
    WadFile() = default;
    WadFile(const char* path, int16_t openMode, int16_t directorySize, FileHandler& fileHandler = dosFileHandler);
    ~WadFile() override;

    virtual void Close();
    // The file is reached through fileHandler until it closes.
    virtual int16_t Open(const char* path, int16_t openMode, int16_t directorySize,
                         FileHandler& fileHandler = dosFileHandler);

    int16_t FindRecord(const char* name) const;
    int16_t AddRecord(const char* name);
    void DeleteRecord(const char* name);
    // The buffer must hold RecordSize(index) bytes; false unless all came.
    bool ReadRecord(void* buffer, int16_t index);
    // In place when the data fit the record's old size, else at the end of
    // the file; the directory in memory changes only once the data are
    // wholly written. False when a call failed (a short write is reported).
    bool WriteRecord(const void* buffer, uint32_t size, int16_t index);
    // The directory and the header written now when the directory changed;
    // false when a call failed.
    bool Flush();
    // WriteRecord, then Flush: where the directory follows the record's
    // data in the file, both go out in one write.
    bool WriteRecordAndFlush(const void* buffer, uint32_t size, int16_t index);

    // The 8-byte name field (not terminated when 8 characters long), valid
    // while the directory is held; null for an invalid index.
    const char* RecordName(int16_t index) const;
    uint32_t RecordSize(int16_t index) const;
    int32_t RecordOffset(int16_t index) const;
    void SetRecordName(int16_t index, const char* name);
    void SetRecordSize(int16_t index, uint32_t size);
    void SetRecordOffset(int16_t index, int32_t offset);

    // The header.recordCount entries of the directory in memory, from Open
    // to Close.
    const WadRecord* Records() const { return directory.get(); }
    // Whether the directory in memory is not yet the file's.
    bool DirectoryChanged() const { return directoryChanged != 0; }
    // The directory written at the next Flush or Close, whatever changed it
    // (the setters above leave that to their caller).
    void MarkDirectoryChanged() { directoryChanged = 1; }
    // A record's data written to offset by other means than WriteRecord (a
    // gathered write of many records): its entry follows, as WriteRecord's
    // own would, once they are wholly written. The directory counts as
    // changed when data were written or the size changed; a new place
    // alone, for no data, does not.
    void PlaceRecord(int16_t index, int32_t offset, uint32_t size, bool written);

    WadHeader header{};
    // Set before Open: a PWAD is read as an IWAD (make mode's source).
    bool takesPwad = false;

private:
    // recordCount records from Open to Close. Names change only through
    // SetRecordName, AddRecord and DeleteRecord, which FindRecord's index follows.
    // The one writer of the directory in memory: these methods alone.
    std::unique_ptr<WadRecord[]> directory;
    int16_t directoryChanged = 0;

    // "... is not a WAD file" with the first got bytes, or "... is a PWAD".
    [[noreturn]] void ReportNotWad(uint32_t got, bool pwad) const;
    // The one writer of the directory and the header; lead, when given, is
    // a record's data that go out with the directory, the file then ending
    // at end before them.
    bool WriteDirectory(const FilePiece* lead = nullptr, int32_t end = 0);
    void IndexNames() const;
    bool Valid(int16_t index) const;
    // For a valid index only.
    WadRecord& At(int16_t index) const { return directory[static_cast<size_t>(index)]; }

    // FindRecord's open-addressing table: record index (-1 empty) and name key.
    mutable std::vector<int16_t> nameSlots;
    mutable std::vector<uint64_t> nameKeys;
    mutable bool namesIndexed = false;
};
