// vortalis-wadgen: makes the demo's and the benchmark's data.
//   config IWAD [PREFIX...]       configuration of the IWAD's sprite runs
//   spread IWAD COUNT             configuration of COUNT one-record runs
//   sample OUT                    a small IWAD with a few sprite runs
//   numbered OUT COUNT SIZE       an IWAD of COUNT records of SIZE bytes
//   subset IN OUT BYTES NAME N    the run NAME (N records) and other records
//                                 of IN up to BYTES bytes of data
//   named WAD                     the number of records that have a name
//   sprites IN OUT                the sprite markers of IN and the records
//                                 between them (a peer tool's patch)
//   spreadset TARGET SOURCE BYTES RUNS FRAMES
//                                 an IWAD TARGET of about BYTES bytes with
//                                 RUNS runs of FRAMES frames spread over it,
//                                 SOURCE the same with the frames' data
//                                 smaller, equal and larger in turn; the
//                                 configuration of the runs on stdout
#include "tools/datagen.h"
#include "tools/picture.h"
#include "tools/wadimage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: vortalis-wadgen config IWAD [PREFIX...]\n"
                 "       vortalis-wadgen spread IWAD COUNT\n"
                 "       vortalis-wadgen sample OUT\n"
                 "       vortalis-wadgen numbered OUT COUNT SIZE\n"
                 "       vortalis-wadgen subset IN OUT BYTES NAME FRAMES\n"
                 "       vortalis-wadgen named WAD\n"
                 "       vortalis-wadgen sprites IN OUT\n"
                 "       vortalis-wadgen spreadset TARGET SOURCE BYTES RUNS FRAMES\n");
    return 2;
}

bool Number(const char* text, long long low, long long high, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

bool Load(const char* path, WadImage& image)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!WI_ReadFile(path, bytes, error) || !WI_Decode(bytes, image, error)) {
        std::fprintf(stderr, "vortalis-wadgen: %s: %s\n", path, error.c_str());
        return false;
    }
    return true;
}

int Save(const char* path, const WadImage& image)
{
    std::string error;
    if (!WI_WriteFile(path, WI_Encode(image), error)) {
        std::fprintf(stderr, "vortalis-wadgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int PrintConfig(const std::vector<SpriteRun>& runs)
{
    if (runs.empty()) {
        std::fprintf(stderr, "vortalis-wadgen: no runs found\n");
        return 1;
    }
    std::fputs(GEN_ConfigText(runs).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    WadImage image;
    long long a = 0;
    long long b = 0;
    if (command == "config" && argc >= 3) {
        if (!Load(argv[2], image)) {
            return 1;
        }
        return PrintConfig(GEN_SpriteRuns(image, std::vector<std::string>(argv + 3, argv + argc)));
    }
    if (command == "spread" && argc == 4 && Number(argv[3], 1, 5041, a)) {
        if (!Load(argv[2], image)) {
            return 1;
        }
        return PrintConfig(GEN_SpreadRuns(image, static_cast<int32_t>(a)));
    }
    if (command == "sample" && argc == 3) {
        return Save(argv[2], GEN_SampleWad());
    }
    if (command == "numbered" && argc == 5 && Number(argv[3], 1, 32767, a) &&
        Number(argv[4], 0, 65536, b)) {
        return Save(argv[2], GEN_NumberedWad(static_cast<int32_t>(a), static_cast<uint32_t>(b)));
    }
    if (command == "subset" && argc == 7 && Number(argv[4], 0, 1LL << 31, a) &&
        Number(argv[6], 1, 32767, b)) {
        if (!Load(argv[2], image)) {
            return 1;
        }
        WadImage subset;
        std::string error;
        if (!GEN_Subset(image, {argv[5], static_cast<int32_t>(b)}, static_cast<uint64_t>(a), subset,
                        error)) {
            std::fprintf(stderr, "vortalis-wadgen: %s\n", error.c_str());
            return 1;
        }
        return Save(argv[3], subset);
    }
    if (command == "spreadset" && argc == 7 && Number(argv[4], 0, 1LL << 31, a) &&
        Number(argv[5], 1, 1000, b)) {
        long long frames = 0;
        if (!Number(argv[6], 1, 1000, frames) || b * frames > 32767 - 8 * (b + 1)) {
            return Usage();
        }
        const SpreadSet set = GEN_SpreadSet(static_cast<uint64_t>(a), static_cast<int32_t>(b),
                                            static_cast<int32_t>(frames));
        const int saved = Save(argv[2], set.target);
        return saved != 0 ? saved : Save(argv[3], set.source) != 0 ? 1 : PrintConfig(set.runs);
    }
    if (command == "sprites" && argc == 4) {
        if (!Load(argv[2], image)) {
            return 1;
        }
        WadImage sprites;
        bool inside = false;
        for (const WadLump& lump : image.lumps) {
            inside = inside || PIC_IsSpriteStart(lump.name);
            if (inside) {
                sprites.lumps.push_back(lump);
            }
            inside = inside && !PIC_IsSpriteEnd(lump.name);
        }
        return Save(argv[3], sprites);
    }
    if (command == "named" && argc == 3) {
        if (!Load(argv[2], image)) {
            return 1;
        }
        size_t named = 0;
        for (const WadLump& lump : image.lumps) {
            named += lump.name.empty() ? 0 : 1;
        }
        std::printf("%zu\n", named);
        return 0;
    }
    return Usage();
}
