// vortalis-recolour IN OUT: writes a copy of the IWAD IN to OUT in which
// every sprite picture has its palette indices remapped. Both files go
// through the program's own WadFile; OUT is made anew.
#include "core/error.h"
#include "format/wadfile.h"
#include "tools/picture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Compares device and inode, so another spelling of the path, a symbolic link or a hard link still
// counts as the same file. A path that cannot be examined, such as an OUT that does not exist yet,
// gives false.
bool SameFile(const char* a, const char* b)
{
    struct stat sa {};
    struct stat sb {};
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int Fail(const char* text, const char* path)
{
    std::fprintf(stderr, "vortalis-recolour: %s: %s\n", path, text);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vortalis-recolour IN.WAD OUT.WAD\n");
        return 2;
    }
    const char* in = argv[1];
    const char* out = argv[2];
    for (const char* path : {in, out}) {
        if (std::strlen(path) >= static_cast<size_t>(BaseFile::kFileNameSize)) {
            return Fail("path too long for the WAD file layer; give it relative", path);
        }
    }
    // Must precede the unlink below: given the same path twice, that would delete the input.
    if (SameFile(in, out)) {
        return Fail("is the input; the copy must be another file", out);
    }
    WadFile source;
    source.Open(in, 0, 0);
    if (source.status != 0) {
        return Fail("cannot be read whole", in);
    }
    const int32_t length = source.Size();
    const auto count = static_cast<int16_t>(source.header.recordCount);
    // Made anew: a read/write open of an existing WAD would keep its directory.
    unlink(out);
    WadFile copy;
    if (copy.Open(out, 2, count) != 0) {
        return Fail("cannot be created", out);
    }
    const RemapTable table = PIC_RecolourTable();
    RecolourCount counted;
    bool inSprites = false;
    std::vector<uint8_t> buffer;
    for (int16_t i = 0; i < count; ++i) {
        // Nine zeroed bytes keep a terminator behind a name that fills all eight.
        char name[9] = {};
        std::memcpy(name, source.RecordName(i), 8);
        const uint32_t size = source.RecordSize(i);
        // Held in 64 bits so that the sum below cannot wrap: offset 2147483000 with size 4000
        // gives 2147487000, beyond any int32_t length, and is refused. Empty records skip the
        // test.
        const int64_t offset = source.RecordOffset(i);
        if (size != 0 && (offset < 0 || offset + size > length)) {
            return Fail("a record lies outside the file", in);
        }
        buffer.assign(size, 0);
        source.ReadRecord(buffer.data(), i);
        if (PIC_IsSpriteStart(name)) {
            inSprites = true;
        } else if (PIC_IsSpriteEnd(name)) {
            inSprites = false;
        } else if (inSprites) {
            // Empty and malformed records count as sprites too; PIC_Remap returns false for them
            // and leaves the buffer untouched, so they are copied as they were.
            ++counted.sprites;
            if (PIC_Remap(buffer.data(), buffer.size(), table)) {
                ++counted.recoloured;
            }
        }
        // Markers and records outside the sprite runs are written too, under their old index, so
        // record numbers agree between both files.
        copy.SetRecordName(i, name);
        copy.WriteRecord(buffer.data(), size, i);
    }
    copy.Close();
    source.Close();
    std::printf("%u sprites, %u recoloured, %u left as they were (not pictures)\n",
                counted.sprites, counted.recoloured, counted.sprites - counted.recoloured);
    return 0;
}
