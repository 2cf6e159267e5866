/*
 * Remaps the palette indices of column-based pictures in place and recognises the markers around
 * sprite records. PIC_Remap first walks the columns and gives the bytes it meets a role, then
 * sends only pixel bytes through the table, so a picture that fails a check stays unchanged.
 * PIC_RecolourSprites applies this to the lumps between markers, with a table its caller supplies.
 * The one from PIC_RecolourTable swaps pairs of ramps, so applying it twice restores a picture.
 */
#include "tools/picture.h"

#include <cctype>
#include <vector>

namespace {

// The two ranges must not overlap. With 176, 112 and 16, index 179 becomes 115 and 115 becomes
// 179.
void SwapRamps(RemapTable& table, int first, int second, int length)
{
    for (int i = 0; i < length; ++i) {
        table[static_cast<size_t>(first + i)] = static_cast<uint8_t>(second + i);
        table[static_cast<size_t>(second + i)] = static_cast<uint8_t>(first + i);
    }
}

// Only the name is upper-cased, so the marker has to be given in capitals. Both must end together:
// s_start matches S_START, S_STAR does not.
bool SameName(const std::string& name, const char* marker)
{
    size_t i = 0;
    for (; i < name.size() && marker[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != marker[i]) {
            return false;
        }
    }
    return i == name.size() && marker[i] == '\0';
}

enum : uint8_t { Unused = 0, Structure = 1, Pixel = 2 };

// Claims bytes [from, from + length) for one role. Bytes claimed twice for
// the same role are fine (columns may share posts); for different roles the
// picture is malformed.
bool Claim(std::vector<uint8_t>& role, size_t from, size_t length, uint8_t as)
{
    for (size_t i = from; i < from + length; ++i) {
        if (role[i] != Unused && role[i] != as) {
            return false;
        }
        role[i] = as;
    }
    return true;
}

} // namespace

RemapTable PIC_RecolourTable()
{
    RemapTable table{};
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<uint8_t>(i);
    }
    SwapRamps(table, 176, 112, 16); // reds <-> greens
    SwapRamps(table, 32, 192, 16);  // dark reds <-> blues
    return table;
}

bool PIC_Remap(uint8_t* picture, size_t size, const RemapTable& table)
{
    if (size < 8) {
        return false;
    }
    const auto width = static_cast<int16_t>(WI_Get16(picture));
    const auto height = static_cast<int16_t>(WI_Get16(picture + 2));
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Eight header bytes, then a four-byte offset per column: a width of 2 gives 16, the lowest
    // offset at which a post may start.
    const size_t tableEnd = 8 + 4 * static_cast<size_t>(width);
    if (tableEnd > size) {
        return false;
    }
    std::vector<uint8_t> role(size, Unused);
    Claim(role, 0, tableEnd, Structure);
    // A post already walked was checked with everything after it, so shared
    // column tails are walked once and the check stays linear in the size.
    std::vector<bool> walked(size, false);
    for (size_t column = 0; column < static_cast<size_t>(width); ++column) {
        size_t at = WI_Get32(picture + 8 + 4 * column);
        for (;;) {
            if (at < tableEnd || at >= size) {
                return false;
            }
            if (walked[at]) {
                if (role[at] != Structure) {
                    return false;
                }
                break;
            }
            walked[at] = true;
            if (picture[at] == 0xFF) {
                if (!Claim(role, at, 1, Structure)) {
                    return false;
                }
                break;
            }
            // topdelta, length, pad, data[length], pad
            if (size - at < 4) {
                return false;
            }
            // A post at 16 with length 3 claims 16 to 18 as structure, 19 to 21 as pixels and 22
            // as structure; the walk goes on at 23.
            const size_t length = picture[at + 1];
            if (size - at - 4 < length) {
                return false;
            }
            if (!Claim(role, at, 3, Structure) || !Claim(role, at + 3, length, Pixel) ||
                !Claim(role, at + 3 + length, 1, Structure)) {
                return false;
            }
            at += 4 + length;
        }
    }
    // Reached only when every column has passed. Going over bytes rather than posts remaps a pixel
    // shared by several columns once; a second trip through a swapping table would undo the first.
    for (size_t i = tableEnd; i < size; ++i) {
        if (role[i] == Pixel) {
            picture[i] = table[picture[i]];
        }
    }
    return true;
}

bool PIC_IsSpriteStart(const std::string& name)
{
    return SameName(name, "S_START") || SameName(name, "SS_START");
}

bool PIC_IsSpriteEnd(const std::string& name)
{
    return SameName(name, "S_END") || SameName(name, "SS_END");
}

RecolourCount PIC_RecolourSprites(WadImage& image, const RemapTable& table)
{
    RecolourCount count;
    bool inSprites = false;
    for (WadLump& lump : image.lumps) {
        if (PIC_IsSpriteStart(lump.name)) {
            inSprites = true;
        } else if (PIC_IsSpriteEnd(lump.name)) {
            inSprites = false;
        } else if (inSprites && !lump.data.empty()) {
            ++count.sprites;
            if (PIC_Remap(lump.data.data(), lump.data.size(), table)) {
                ++count.recoloured;
            }
        } else if (inSprites) {
            // An empty lump between markers shows up in sprites but not in recoloured.
            ++count.sprites;
        }
    }
    return count;
}
