#pragma once
#include "tools/wadimage.h"

#include <cstdint>
#include <string>
#include <vector>

// Data for the demo and the benchmark, made from a real IWAD or from nothing.

struct SpriteRun {
    std::string first; // name of the run's first record
    int32_t frames = 0;
};

// The sprite records grouped into runs of consecutive records that share
// their first four characters, in directory order. With prefixes given, only
// the runs of those prefixes.
std::vector<SpriteRun> GEN_SpriteRuns(const WadImage& image,
                                      const std::vector<std::string>& prefixes);
// count single-record runs spread evenly over the whole directory, so that
// lookups reach every part of it.
std::vector<SpriteRun> GEN_SpreadRuns(const WadImage& image, int32_t count);
// The text of a configuration file naming the runs.
std::string GEN_ConfigText(const std::vector<SpriteRun>& runs);

// A small IWAD of the project's own: a text record, an empty PNAMES and a few
// sprite runs of hand-drawn pictures between S_START and S_END.
WadImage GEN_SampleWad();
// count records named R0000000, R0000001, ... each of size bytes.
WadImage GEN_NumberedWad(int32_t count, uint32_t size);
// The records of one run of source, then other records of source in
// directory order while the data stay within maxBytes.
bool GEN_Subset(const WadImage& source, const SpriteRun& run, uint64_t maxBytes,
                WadImage& subset, std::string& error);
// An unfriendly data set: runs of frames spread evenly over an IWAD of
// about totalBytes, with filler records between them. target is the IWAD
// to install into; source holds the same directory with the frames' data
// changed, a third each smaller, of the same size and larger than target's
// (so a patch set built from it writes some in place and appends others).
struct SpreadSet {
    WadImage target;
    WadImage source;
    std::vector<SpriteRun> runs;
};
SpreadSet GEN_SpreadSet(uint64_t totalBytes, int32_t runs, int32_t framesPerRun);
// A picture in the Doom format: width columns of one post each.
std::vector<uint8_t> GEN_Picture(int16_t width, int16_t height, uint8_t firstColour,
                                 uint8_t colours);
