/*
 * Builds WAD images in memory and picks runs of lumps from them. GEN_SpriteRuns and GEN_SpreadRuns
 * turn an image into a list of runs, which GEN_ConfigText writes out as text; GEN_Subset cuts an
 * image down around one run. The sample, numbered and spread images are made from scratch, with
 * pictures drawn by GEN_Picture or bytes from a fixed sequence. Nothing depends on time or outside
 * state, so equal arguments give equal images.
 */
#include "tools/datagen.h"

#include "tools/picture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Compares the first four characters without regard to case. A name shorter than four matches
// nothing, not even itself, so it always stands as a run of its own.
bool SamePrefix(const std::string& a, const std::string& b)
{
    if (a.size() < 4 || b.size() < 4) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool Wanted(const std::string& name, const std::vector<std::string>& prefixes)
{
    if (prefixes.empty()) {
        return true;
    }
    for (const std::string& prefix : prefixes) {
        if (SamePrefix(name, prefix)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Walks the directory once. A run is a stretch of neighbouring records with the same prefix, so a
// marker, an unwanted lump or another prefix ends it, and the same prefix later on starts a new
// run. An empty prefix list accepts every lump between the markers.
std::vector<SpriteRun> GEN_SpriteRuns(const WadImage& image,
                                      const std::vector<std::string>& prefixes)
{
    std::vector<SpriteRun> runs;
    bool inSprites = false;
    bool extending = false; // the last record went into runs.back()
    std::string last;
    for (const WadLump& lump : image.lumps) {
        if (PIC_IsSpriteStart(lump.name)) {
            inSprites = true;
            extending = false;
            continue;
        }
        if (PIC_IsSpriteEnd(lump.name) || !inSprites) {
            inSprites = false;
            extending = false;
            continue;
        }
        // While extending is set, runs is not empty and last was wanted. Wanted looks at the same
        // four characters as SamePrefix, so this lump needs no check of its own.
        if (extending && SamePrefix(lump.name, last)) {
            ++runs.back().frames;
        } else if (Wanted(lump.name, prefixes)) {
            runs.push_back({lump.name, 1});
            extending = true;
        } else {
            extending = false;
        }
        last = lump.name;
    }
    return runs;
}

// Gives one-frame runs at even distances over the whole directory, markers included: 10 lumps and
// a count of 5 pick the indices 1, 3, 5, 7 and 9.
std::vector<SpriteRun> GEN_SpreadRuns(const WadImage& image, int32_t count)
{
    std::vector<SpriteRun> runs;
    const size_t total = image.lumps.size();
    if (count <= 0 || total == 0) {
        return runs;
    }
    for (int32_t i = 0; i < count; ++i) {
        // The last of each of count equal stretches, so the deepest lookup
        // reaches the directory's end.
        const size_t index = (static_cast<size_t>(i) + 1) * total / static_cast<size_t>(count) - 1;
        runs.push_back({image.lumps[index].name, 1});
    }
    return runs;
}

// The first line holds the number of runs, then comes one line of name and frame count for each;
// an empty list gives just "0".
std::string GEN_ConfigText(const std::vector<SpriteRun>& runs)
{
    std::string text = std::to_string(runs.size()) + "\n";
    for (const SpriteRun& run : runs) {
        text += run.first + " " + std::to_string(run.frames) + "\n";
    }
    return text;
}

// Lays out an 8-byte header, one 4-byte offset per column, then the columns. Width and height must
// be positive, and height at most 255, because a post stores its top and length in single bytes.
std::vector<uint8_t> GEN_Picture(int16_t width, int16_t height, uint8_t firstColour,
                                 uint8_t colours)
{
    std::vector<uint8_t> out;
    WI_Put16(out, static_cast<uint16_t>(width));
    WI_Put16(out, static_cast<uint16_t>(height));
    WI_Put16(out, static_cast<uint16_t>(width / 2)); // left offset: centred
    WI_Put16(out, static_cast<uint16_t>(height - 4)); // top offset: on the floor
    // A column's offset is known only once the columns before it are written, so the table is
    // reserved here and filled in by the loop. Offsets count from the start of the picture.
    const size_t columns = out.size();
    out.resize(columns + 4 * static_cast<size_t>(width));
    for (int16_t x = 0; x < width; ++x) {
        const auto offset = static_cast<uint32_t>(out.size());
        for (size_t k = 0; k < 4; ++k) {
            out[columns + 4 * static_cast<size_t>(x) + k] =
                static_cast<uint8_t>((offset >> (8 * k)) & 0xFF);
        }
        // A lozenge: each column one post, shaded from light to dark.
        const int half = width / 2;
        const int distance = x < half ? half - x : x - half;
        // For a 24 by 48 picture, column 0 has distance 12, top 12 * 48 / 26 = 22 and length 4,
        // while column 12 has top 0 and length 48. The + 1 keeps top below half the height, so
        // length never reaches 0 and the division by it below holds.
        const int top = distance * height / (2 * (half + 1));
        const int length = height - 2 * top;
        out.push_back(static_cast<uint8_t>(top));
        out.push_back(static_cast<uint8_t>(length));
        // The format has one unused byte before and one after a post's pixels. The 0xFF stands
        // where the next post's top would be and ends the column.
        out.push_back(0);
        for (int y = 0; y < length; ++y) {
            // The step runs from 0 to at most colours - 1, so the pixels stay within the ramp:
            // with 16 colours and length 48, each colour covers three pixels.
            out.push_back(static_cast<uint8_t>(firstColour + y * colours / length));
        }
        out.push_back(0);
        out.push_back(0xFF);
    }
    return out;
}

WadImage GEN_SampleWad()
{
    WadImage image;
    const std::string text = "Sample IWAD made by the vortalis demo tools.\n";
    image.lumps.push_back({"DEMOTEXT", std::vector<uint8_t>(text.begin(), text.end())});
    // An empty list of patch names: readers such as deutex want one in an IWAD.
    image.lumps.push_back({"PNAMES", {0, 0, 0, 0}});
    image.lumps.push_back({"S_START", {}});
    struct Monster {
        const char* prefix;
        int frames;
        uint8_t colour;
    };
    // Red, dark red and green ramps, so the recolouring shows on each.
    const Monster monsters[] = {{"POSS", 4, 176}, {"TROO", 4, 32}, {"SARG", 3, 112}};
    for (const Monster& monster : monsters) {
        for (int frame = 0; frame < monster.frames; ++frame) {
            char name[9];
            std::snprintf(name, sizeof name, "%s%c1", monster.prefix, 'A' + frame);
            image.lumps.push_back(
                {name, GEN_Picture(static_cast<int16_t>(24 + 4 * frame), 48, monster.colour, 16)});
        }
    }
    image.lumps.push_back({"S_END", {}});
    return image;
}

// Names count up from R0000000 and start over after ten million, which keeps them at 8 characters.
// A count of zero or less gives an image without lumps.
WadImage GEN_NumberedWad(int32_t count, uint32_t size)
{
    WadImage image;
    image.lumps.reserve(static_cast<size_t>(count < 0 ? 0 : count));
    for (int32_t i = 0; i < count; ++i) {
        char name[9];
        std::snprintf(name, sizeof name, "R%07d", static_cast<int>(i % 10000000));
        std::vector<uint8_t> data(size);
        for (uint32_t k = 0; k < size; ++k) {
            // Neighbouring lumps start 31 apart, and as 31 is odd, 256 lumps in a row all begin
            // with a different byte, so a mixed-up lump shows in its data.
            data[k] = static_cast<uint8_t>((static_cast<uint32_t>(i) * 31 + k) & 0xFF);
        }
        image.lumps.push_back({name, std::move(data)});
    }
    return image;
}

// Puts the run first and then the other lumps in source order, as long as they fit. maxBytes
// counts lump data only, not header or directory. The subset is cleared before the source is read,
// so the two must be different objects, and its contents count only when the result is true.
bool GEN_Subset(const WadImage& source, const SpriteRun& run, uint64_t maxBytes,
                WadImage& subset, std::string& error)
{
    subset.lumps.clear();
    size_t first = source.lumps.size();
    for (size_t i = 0; i < source.lumps.size(); ++i) {
        if (source.lumps[i].name == run.first) {
            first = i;
            break;
        }
    }
    // The negative test must come before the cast to size_t, which would turn -1 into a huge
    // number. Subtracting first from the size cannot wrap, as first is at most the size.
    if (first == source.lumps.size() || run.frames < 0 ||
        source.lumps.size() - first < static_cast<size_t>(run.frames)) {
        error = "run " + run.first + " not found whole";
        return false;
    }
    const size_t end = first + static_cast<size_t>(run.frames);
    uint64_t bytes = 0;
    for (size_t i = first; i < end; ++i) {
        subset.lumps.push_back(source.lumps[i]);
        bytes += source.lumps[i].data.size();
    }
    if (bytes > maxBytes) {
        error = "the run alone is larger than the size asked for";
        return false;
    }
    for (size_t i = 0; i < source.lumps.size(); ++i) {
        const WadLump& lump = source.lumps[i];
        if (i >= first && i < end) {
            continue;
        }
        // Stops at the first lump that does not fit instead of trying smaller ones further on, so
        // what is added is an unbroken beginning of the remaining lumps.
        if (bytes + lump.data.size() > maxBytes) {
            break;
        }
        subset.lumps.push_back(lump);
        bytes += lump.data.size();
    }
    return true;
}

namespace {
// A fixed sequence (xorshift32), so the same data come every time.
class Sequence {
public:
    // From state 0 xorshift would give 0 for ever, so that seed is replaced.
    explicit Sequence(uint32_t seed) : state_(seed == 0 ? 1 : seed) {}
    uint32_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::vector<uint8_t> Bytes(size_t size)
    {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& byte : bytes) {
            // Each byte uses up one step, so the order and sizes of all requests decide the data;
            // an extra call changes everything after it.
            byte = static_cast<uint8_t>(Next() >> 24);
        }
        return bytes;
    }

private:
    uint32_t state_;
};

constexpr int32_t kFillersPerGap = 8;
constexpr uint32_t kFrameLow = 600;
constexpr uint32_t kFrameSpread = 5200;
} // namespace

// Makes two images with the same names in the same order, where only the frames' contents differ.
// Eight fillers stand before, between and after the runs. Each run is named after its first frame,
// so framesPerRun must be at least 1 when there are runs.
SpreadSet GEN_SpreadSet(uint64_t totalBytes, int32_t runs, int32_t framesPerRun)
{
    SpreadSet set;
    Sequence sequence(0x5EEDu);
    // All target frames are made before anything is laid out, because the fillers' size depends on
    // the frames' total.
    std::vector<std::vector<WadLump>> frames(static_cast<size_t>(std::max(runs, 0)));
    uint64_t frameBytes = 0;
    for (int32_t r = 0; r < runs; ++r) {
        for (int32_t f = 0; f < framesPerRun; ++f) {
            char name[9];
            std::snprintf(name, sizeof name, "R%03dF%03d", static_cast<int>(r % 1000), static_cast<int>(f % 1000));
            const uint32_t size = kFrameLow + sequence.Next() % kFrameSpread;
            frames[static_cast<size_t>(r)].push_back({name, sequence.Bytes(size)});
            frameBytes += size;
        }
    }
    const uint64_t records = static_cast<uint64_t>(std::max(runs, 0)) * static_cast<uint64_t>(std::max(framesPerRun, 0)) +
                             static_cast<uint64_t>(runs + 1) * kFillersPerGap;
    // The encoded size without filler data: a 12-byte header and 16 bytes per record. Two runs of
    // 3 frames have 6 + 3 * 8 = 30 records, so 492 bytes plus the frames. If that already exceeds
    // totalBytes, the fillers are empty and the target comes out larger than asked.
    const uint64_t fixed = 12 + 16 * records + frameBytes;
    const uint64_t fillerBytes = totalBytes > fixed ? totalBytes - fixed : 0;
    const uint64_t fillers = static_cast<uint64_t>(runs + 1) * kFillersPerGap;
    int32_t filler = 0;
    auto addFillers = [&] {
        for (int32_t k = 0; k < kFillersPerGap; ++k, ++filler) {
            char name[9];
            std::snprintf(name, sizeof name, "X%07d", static_cast<int>(filler));
            // The remainder goes to the last filler, so the total comes out exact.
            const uint64_t size = fillerBytes / fillers +
                                  (static_cast<uint64_t>(filler) + 1 == fillers ? fillerBytes % fillers : 0);
            WadLump lump{name, std::vector<uint8_t>(static_cast<size_t>(size), static_cast<uint8_t>(filler))};
            // The copy must come before the move, which leaves lump without its data.
            set.target.lumps.push_back(lump);
            set.source.lumps.push_back(std::move(lump));
        }
    };
    addFillers();
    for (int32_t r = 0; r < runs; ++r) {
        set.runs.push_back({frames[static_cast<size_t>(r)].front().name, framesPerRun});
        for (size_t f = 0; f < frames[static_cast<size_t>(r)].size(); ++f) {
            const WadLump& frame = frames[static_cast<size_t>(r)][f];
            set.target.lumps.push_back(frame);
            // A frame of 1000 bytes becomes 750, 1000 or 1266 in the source, so only the target
            // has the exact total size.
            const size_t size = frame.data.size();
            // Smaller, the same, larger, in turn.
            const size_t changed = f % 3 == 0 ? size * 3 / 4 : f % 3 == 1 ? size : size + size / 4 + 16;
            set.source.lumps.push_back({frame.name, sequence.Bytes(changed)});
        }
        addFillers();
    }
    return set;
}
